#include "lasting_names.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "kly4qzt/kly4qzt.h"

namespace kly::names {
namespace {

constexpr int kMaxFiles = 255;  // the camera counts its files in one byte

FileRecord RecordOf(const FileInfo& info) {
  FileRecord r;
  r.kind = info.kind;
  r.size = info.fileSize;
  r.width = info.width;
  r.height = info.height;
  r.deliveredWidth = info.deliveredWidth;
  r.deliveredHeight = info.deliveredHeight;
  r.resolutionClass = info.resolutionClass;
  return r;
}

// Whether `known` (records of numbered files) begins `now`.
bool Begins(const std::vector<NumberedRecord>& known, const std::vector<FileRecord>& now) {
  if (known.size() > now.size()) return false;
  for (std::size_t i = 0; i < known.size(); ++i)
    if (!(known[i].record == now[i])) return false;
  return true;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A new file's number: never one given before on this camera, whatever left it.
int NextNumber(NameState* state) { return state->next++; }

}  // namespace

std::string NameFor(int number, std::int32_t kind) {
  char name[32];
  std::snprintf(name, sizeof name, "Pict%04d.%s", number, kind == 2 ? "avi" : "jpg");
  return name;
}

int NumberIn(const std::string& name) {
  if (name.size() < 12 || name.size() > 17 || name.compare(0, 4, "Pict") != 0) return 0;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot < 8 || name.size() != dot + 4) return 0;
  const std::string ext = name.substr(dot + 1);
  if (ext != "jpg" && ext != "avi") return 0;
  long long n = 0;
  for (std::size_t i = 4; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  // Only the one way of writing each number: Pict00012.jpg names nothing.
  if (n < 1 || n > kLargestNumber ||
      NameFor(static_cast<int>(n), 1).substr(0, dot) != name.substr(0, dot))
    return 0;
  return static_cast<int>(n);
}

std::string ImageCameraId(const std::string& canonicalPath) { return "image " + canonicalPath; }
std::string SampleCameraId() { return kSampleCamera; }

std::string UsbCameraId(std::uint16_t vendor, std::uint16_t product, std::uint8_t bus,
                        std::uint8_t address, const std::string& port) {
  char id[32];
  std::snprintf(id, sizeof id, "usb %04x:%04x", vendor, product);
  std::string text = id;
  std::string serial, where = port;
#if !defined(_WIN32)
  // sysfs names devices by port path; the one with this bus and address is ours.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    const std::string dir = entry.path().string();
    if (ReadSmallFile(dir + "/busnum") != std::to_string(bus) ||
        ReadSmallFile(dir + "/devnum") != std::to_string(address))
      continue;
    serial = ReadSmallFile(dir + "/serial");
    where = entry.path().filename().string();
    break;
  }
#else
  (void)bus;
  (void)address;
#endif
  // Without a serial number, the port it is plugged into tells two alike cameras apart
  // (the same camera in another port starts its names again, above all earlier ones).
  if (!serial.empty())
    text += " serial " + serial;
  else if (!where.empty())
    text += " port " + where;
  return text;
}

std::vector<int> MatchFiles(NameState* state, const std::vector<FileRecord>& now) {
  const std::vector<NumberedRecord>& known = state->files;
  std::vector<int> numbers(now.size(), 0);
  const auto take = [&](const std::vector<NumberedRecord>& from) {
    for (std::size_t i = 0; i < from.size(); ++i) numbers[i] = from[i].number;
  };
  bool matched = false;
  if (state->pendingDelete != 0) {
    std::vector<NumberedRecord> without;
    for (const NumberedRecord& f : known)
      if (f.number != state->pendingDelete) without.push_back(f);
    // Nothing is taken between a delete and the listing after it, so its outcome shows
    // as the camera with or without that file.
    if (Begins(known, now)) {
      take(known);
      matched = true;
    } else if (Begins(without, now)) {
      take(without);
      matched = true;
    }
  }
  if (!matched && Begins(known, now)) {
    take(known);
    matched = true;
  }
  if (!matched) {
    // Changed by someone who did not say what: the files at the front that are as they
    // were keep their numbers; behind them, a file keeps its number only when its
    // description is found once among the old files and once among the new, in order.
    std::size_t front = 0;
    while (front < known.size() && front < now.size() && known[front].record == now[front]) {
      ++front;
    }
    // Within a run of alike files next to where the lists part, the one that went may be
    // any of them: those keep no number.
    while (front > 0 && front < known.size() && known[front - 1].record == known[front].record)
      --front;
    for (std::size_t i = 0; i < front; ++i) numbers[i] = known[i].number;
    const auto countIn = [](const auto& list, std::size_t from, const FileRecord& r, auto get) {
      int n = 0;
      for (std::size_t i = from; i < list.size(); ++i) n += get(list[i]) == r ? 1 : 0;
      return n;
    };
    const auto oldRecord = [](const NumberedRecord& f) { return f.record; };
    const auto newRecord = [](const FileRecord& r) { return r; };
    std::size_t after = front;  // old files before this one are taken or passed
    for (std::size_t j = front; j < now.size(); ++j) {
      if (countIn(now, front, now[j], newRecord) != 1 ||
          countIn(known, front, now[j], oldRecord) != 1)
        continue;
      for (std::size_t i = after; i < known.size(); ++i) {
        if (known[i].record == now[j]) {
          numbers[j] = known[i].number;
          after = i + 1;
          break;
        }
      }
    }
  }
  std::vector<NumberedRecord> files;
  for (std::size_t j = 0; j < now.size(); ++j) {
    NumberedRecord f;
    if (numbers[j] != 0) {
      // What is kept of a file goes with its number.
      for (const NumberedRecord& k : known)
        if (k.number == numbers[j]) f = k;
    } else {
      numbers[j] = NextNumber(state);
    }
    f.number = numbers[j];
    f.record = now[j];
    files.push_back(std::move(f));
  }
  const bool same = files.size() == known.size() &&
                    std::equal(files.begin(), files.end(), known.begin(),
                               [](const NumberedRecord& a, const NumberedRecord& b) {
                                 return a.number == b.number && a.record == b.record;
                               });
  if (!same) ++state->generation;
  state->files = std::move(files);
  state->pendingDelete = 0;
  return numbers;
}

LastingNames::LastingNames(std::string camera, Warn warn)
    : camera_(std::move(camera)), warn_(std::move(warn)) {
  state_.camera = camera_;
  std::string why;
  stateUsable_ = file_.Open(camera_, &why);
  if (!stateUsable_) {
    // Names for this run, above every number given before as far as can be read.
    state_.lineage = NewLineage();
    state_.next = camera_ == kSampleCamera ? 1 : file_.HighestGiven() + 1;
    if (!why.empty())
      WarnOnce("file names hold for this run only (" + why + ")" +
               (state_.next > 1 ? "; they start at " + NameFor(state_.next, 1) +
                                      ", above every name given before"
                                : ""));
  }
}

LastingNames::~LastingNames() = default;

void LastingNames::WarnOnce(const std::string& message) {
  if (warned_ && message.rfind("file names hold", 0) == 0) return;
  if (message.rfind("file names hold", 0) == 0) warned_ = true;
  if (warn_) warn_(message);
}

void LastingNames::Hold() {
  if (holds_++ > 0 || !stateUsable_) return;
  std::string why;
  bool busy = false;
  busy_ = false;
  if (!file_.Lock(waitSeconds_, &busy, &why)) {
    if (busy) {
      busy_ = true;  // names given now could clash with the other run's
      busyWhy_ = why;
      return;
    }
    stateUsable_ = false;
    WarnOnce("file names hold for this run only (" + why + ")");
  }
}

void LastingNames::Release() {
  if (holds_ == 0 || --holds_ > 0) return;
  busy_ = false;
  file_.Unlock();
  listed_ = false;
}

void LastingNames::StartAgain(const std::string& why) {
  const bool fixed = camera_ == kSampleCamera;
  const int highest = fixed ? 0 : std::max(file_.HighestGiven(), markKnown_);
  markKnown_ = highest;
  stored_ = false;
  state_ = NameState{};
  state_.camera = camera_;
  state_.lineage = NewLineage();
  state_.next = highest + 1;
  // The very first numbering of this user starts at 1 without a word.
  if (restartTold_ || (why.empty() && highest == 0) || fixed) return;
  restartTold_ = true;
  if (warn_)
    warn_("the file names of this camera start again at " + NameFor(state_.next, 1) + ", above " +
          "every name given before, so no new file takes an earlier download's name: " +
          (why.empty() ? "no names were kept for it (a camera or camera image not seen "
                         "before, moved or renamed, or its state was removed)"
                       : why));
}

bool LastingNames::Load() {
  if (!stateUsable_) return false;
  std::string text, why;
  bool missing = false;
  NameState loaded;
  if (!file_.Read(&text, &missing, &why)) {
    StartAgain(missing ? "" : "cannot read " + file_.path() + " (" + why + ")");
  } else if (!ParseNameState(text, &loaded, &why)) {
    StartAgain(file_.path() + " is damaged (" + why + ")");
  } else if (loaded.camera != camera_) {
    StartAgain(file_.path() + " belongs to another camera");
  } else if (camera_ != kSampleCamera && loaded.next - 1 < file_.CameraMark()) {
    // Restored from a copy, or written by another: numbers given since would come back.
    StartAgain(file_.path() + " was taken back to an earlier state");
  } else if (!medium_.empty() && !loaded.medium.empty() && loaded.medium != medium_) {
    StartAgain(
        "the camera image was changed by another program since (put back from a copy, "
        "or made anew?)");
  } else {
    state_ = std::move(loaded);
    stored_ = true;
    return true;
  }
  return true;
}

void LastingNames::Save() {
  if (!stateUsable_ || busy_) return;
  std::string why;
  if (!medium_.empty()) state_.medium = medium_;
  // The mark first: a numbering lost after this write still leaves its numbers marked.
  if (camera_ != kSampleCamera && state_.next - 1 > markKnown_ &&
      file_.RaiseMark(state_.next - 1, &why))
    markKnown_ = state_.next - 1;
  if (file_.Write(FormatNameState(state_), &why)) {
    stored_ = true;
  } else {
    stateUsable_ = false;
    file_.Unlock();
    WarnOnce("file names hold for this run only (" + why + ")");
  }
}

bool LastingNames::List(std::int32_t* result, std::string* error) {
  if (!Read(result, error)) return false;
  seen_.valid = true;
  seen_.lineage = state_.lineage;
  seen_.generation = state_.generation;
  seen_.files = state_.files;
  return true;
}

bool LastingNames::Read(std::int32_t* result, std::string* error) {
  Hold();
  if (busy_) {
    *result = KLY_ERR_FAIL;
    *error = "cannot name the camera's files: " + busyWhy_;
    listed_ = false;
    Release();
    return false;
  }
  std::vector<FileRecord> now;
  StorageMediaInfo media{};
  std::int32_t r = KLY_GetStorageMediaInfo(&media);
  bool ok = r == KLY_OK;
  if (!ok) *error = "cannot read the camera's directory";
  if (ok && (media.fileCount < 0 || media.fileCount > kMaxFiles)) {
    r = KLY_ERR_FAIL;
    *error = "the camera reports an impossible file count";
    ok = false;
  }
  std::vector<FileInfo> infos;
  for (int n = 1; ok && n <= media.fileCount; ++n) {
    FileInfo info{};
    r = KLY_GetFileInfo(n, &info);
    if (r != KLY_OK) {
      *error = "cannot describe file " + std::to_string(n);
      ok = false;
    } else {
      now.push_back(RecordOf(info));
    }
  }
  if (ok) {
    Load();
    if (state_.next > kLargestNumber - kMaxFiles) {
      r = KLY_ERR_FAIL;
      *error = "this camera's file names are used up (" + file_.path() + ")";
      ok = false;
    }
  }
  if (!ok) {
    *result = r;
    listed_ = false;
    Release();
    return false;
  }
  media_ = media;
  const std::string before = FormatNameState(state_);
  const std::vector<int> numbers = MatchFiles(&state_, now);
  if (FormatNameState(state_) != before || !stored_) Save();
  files_.clear();
  for (std::size_t i = 0; i < now.size(); ++i) {
    files_.push_back({static_cast<int>(i) + 1, numbers[i], now[i], NameFor(numbers[i], now[i].kind),
                      state_.files[i].length, state_.files[i].downloaded});
  }
  listedGeneration_ = state_.generation;
  listedLineage_ = state_.lineage;
  haveListing_ = true;
  listed_ = true;
  *result = KLY_OK;
  Release();
  if (holds_ > 0) listed_ = true;
  return true;
}

const NamedFile* LastingNames::Find(int number) const {
  for (const NamedFile& f : files_)
    if (f.number == number) return &f;
  return nullptr;
}

bool LastingNames::SeenAs(int number, const FileRecord& record) const {
  // Names of another numbering, or of one taken back to an earlier state, mean nothing
  // here: what the caller saw may have been named otherwise since.
  if (!seen_.valid) return true;
  if (state_.lineage != seen_.lineage || state_.generation < seen_.generation) return false;
  for (const NumberedRecord& f : seen_.files)
    if (f.number == number) return f.record == record;
  return false;
}

int LastingNames::Locate(int number, std::int32_t* result, std::string* error) {
  Hold();
  bool current = listed_ && !busy_;
  if (!current && haveListing_ && stateUsable_) {
    // No tool of ours changed the camera since this listing: it still holds.
    Load();
    current = state_.generation == listedGeneration_ && state_.lineage == listedLineage_;
  }
  if (!current && !Read(result, error)) {
    Release();
    return -1;
  }
  listed_ = true;
  const NamedFile* f = Find(number);
  const int position = f != nullptr && SeenAs(number, f->record) ? f->position : 0;
  Release();
  return position;
}

int LastingNames::Delete(int number, std::int32_t* result, std::string* error) {
  Hold();
  const int position = Locate(number, result, error);
  if (position <= 0) {
    Release();
    return position;
  }
  // Noted before it is sent: a delete the camera carries out but reports as failed must
  // not leave the numbers behind it one off. The hold keeps the state as Locate read it.
  const std::int32_t kind = Find(number)->record.kind;
  state_.pendingDelete = number;
  ++state_.generation;
  Save();
  const std::int32_t r = KLY_DeleteFile(position);
  listed_ = false;
  std::int32_t listed = KLY_OK;
  std::string listError;
  Read(&listed, &listError);
  // Gone, or not known to be there: a second delete by this name acts on nothing.
  std::erase_if(seen_.files, [&](const NumberedRecord& f) { return f.number == number; });
  Release();
  if (r != KLY_OK) {
    *result = r;
    *error = "cannot delete " + NameFor(number, kind);
    return -1;
  }
  return 1;
}

void LastingNames::KeepLength(int number, std::uint64_t length) {
  NamedFile* f = nullptr;
  for (NamedFile& n : files_)
    if (n.number == number) f = &n;
  if (f == nullptr || f->length == length) return;
  f->length = length;
  // Not worth a wait: a length not kept costs a later run one read of the file.
  const double wait = waitSeconds_;
  waitSeconds_ = 0;
  Hold();
  waitSeconds_ = wait;
  if (!busy_) {
    Load();  // another run may have changed the state meanwhile
    for (NumberedRecord& k : state_.files)
      if (k.number == number && k.record == f->record && k.length != length) {
        k.length = length;
        Save();
      }
  }
  Release();
}

bool LastingNames::MarkDownloaded(int number) {
  Hold();
  std::int32_t r = KLY_OK;
  std::string why;
  bool marked = false;
  if (Locate(number, &r, &why) > 0) {
    for (NumberedRecord& f : state_.files) {
      if (f.number != number || f.downloaded) continue;
      f.downloaded = true;
      Save();
    }
    for (NamedFile& f : files_)
      if (f.number == number) f.downloaded = true;
    marked = true;
  }
  Release();
  return marked;
}

void LastingNames::MediumWritten(const std::string& stamp) {
  Hold();
  Load();  // as the image was before this run's write
  medium_ = stamp;
  Save();
  Release();
}

void LastingNames::Changed() {
  Hold();
  listed_ = false;
  // The listing after the change tells every other program; when the camera cannot be
  // read, a new generation alone says that theirs is out of date.
  std::int32_t r = KLY_OK;
  std::string why;
  if (!Read(&r, &why)) {
    Load();
    ++state_.generation;
    Save();
  }
  Release();
}

}  // namespace kly::names
