// A long random run of exports against a camera that fails at random: control
// requests (refused, or carried out with the answer lost on the way back), bulk reads
// (refused, short, never completing), allocations and file operations, several faults
// in one call. After every call the library must keep its promises: a failure closes
// the connection, the lock is free, nothing is held that its state does not name, a
// failed call writes nothing where it promises not to, a call without faults gives the
// answer and the bytes of a run that never failed; and after every delete and snap the
// camera holds what the call could have left (the file named, or one new picture, or
// nothing changed; success meaning it was done).
//
// The seed is fixed so that ctest repeats one run; KLY_FAULT_SEED picks another and
// KLY_FAULT_CALLS the length (scripts/test-all.sh adds 100,000 calls on a seed of its
// own). The run prints its seed, counts and rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "byte_order.h"
#include "device/device_connection.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "support/riff_reader.h"
#include "thumbs/thumbnail_bitmap.h"
#include "thumbs/thumbnail_cache.h"

namespace kly {
namespace {

using test::HostBlock;

constexpr std::uint32_t kDefaultSeed = 20261223;
constexpr std::uint32_t kDefaultCalls = 3000;
constexpr std::size_t kRecentCalls = 12;  // shown when an invariant breaks
constexpr std::uint8_t kUntouched = 0xA5;

std::uint32_t FromEnvironment(const char* name, std::uint32_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
}

enum class Export {
  kOpen,
  kClose,
  kGetStorageMediaInfo,
  kGetStorageMediaType,
  kGetConnectModel,
  kGetFileInfo,
  kGetThumbnail,
  kGetImage,
  kGetAVIFile,
  kDeleteFile,
  kDeleteAllFiles,
  kSnap,
  kGetFWVersion,
};

struct ExportDraw {
  Export which;
  const char* name;
  double weight;
};

// How often each is drawn: the file-level calls most, the ones that empty or grow the
// camera seldom.
constexpr ExportDraw kExports[] = {
    {Export::kOpen, "KLY_Open", 1.0},
    {Export::kClose, "KLY_Close", 0.3},
    {Export::kGetStorageMediaInfo, "KLY_GetStorageMediaInfo", 2.5},
    {Export::kGetStorageMediaType, "KLY_GetStorageMediaType", 0.2},
    {Export::kGetConnectModel, "KLY_GetConnectModel", 0.2},
    {Export::kGetFileInfo, "KLY_GetFileInfo", 1.5},
    {Export::kGetThumbnail, "KLY_GetThumbnail", 3.0},
    {Export::kGetImage, "KLY_GetImage", 1.5},
    {Export::kGetAVIFile, "KLY_GetAVIFile", 1.0},
    {Export::kDeleteFile, "KLY_DeleteFile", 0.3},
    {Export::kDeleteAllFiles, "KLY_DeleteAllFiles", 0.05},
    {Export::kSnap, "KLY_Snap", 0.2},
    {Export::kGetFWVersion, "KLY_GetFWVersion", 0.8},
};

bool TakesFileNumber(Export e) {
  return e == Export::kGetFileInfo || e == Export::kGetThumbnail || e == Export::kGetImage ||
         e == Export::kGetAVIFile || e == Export::kDeleteFile;
}

// What a call delivered: its result and each output it may write.
struct Outcome {
  std::int32_t result = -1;
  std::vector<std::uint8_t> bytes;  // the block, record or file the export fills
};

// The kinds of fault one call may get. The first five are the test platform's plans,
// which take several points at once; the emulator takes one of each of its own. An
// answer lost is a control request the camera carried out whose success never reached
// the host.
enum class FaultKind {
  kAllocation,
  kFileOp,
  kControl,
  kBulkRead,
  kAnswerLost,
  kCameraControl,
  kCameraRead
};
constexpr FaultKind kFaultKinds[] = {
    FaultKind::kAllocation, FaultKind::kFileOp,        FaultKind::kControl,   FaultKind::kBulkRead,
    FaultKind::kAnswerLost, FaultKind::kCameraControl, FaultKind::kCameraRead};
constexpr int kPlatformKinds = 5;
constexpr int kKinds = 7;
constexpr const char* kFaultNames[] = {"allocation",  "file op",        "control",    "bulk read",
                                       "answer lost", "camera control", "camera read"};

// A file as the camera holds it, wherever it lies: its records without their block
// numbers (a delete moves the files behind it), and a digest of its bytes.
struct HeldFile {
  std::vector<std::uint8_t> records;
  std::uint64_t digest;
  std::uint32_t first;  // its first record's number
  bool operator==(const HeldFile& o) const { return records == o.records && digest == o.digest; }
};

std::uint64_t Digest(const std::uint8_t* data, std::size_t bytes) {
  std::uint64_t h = 0xCBF29CE484222325u;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    h = (h ^ word) * 0x100000001B3u;
  }
  for (; i < bytes; ++i) h = (h ^ data[i]) * 0x100000001B3u;
  return h;
}

std::vector<HeldFile> FilesHeld(const sim::CameraMemory& m) {
  std::vector<HeldFile> files;
  const std::uint32_t records = m.RecordCount();
  for (std::uint32_t k = 1; k <= records;) {
    HeldFile file{{}, 0, k};
    std::uint32_t last = k;
    if (m.Record(k)[record::kType] == 0x08) last = m.LastRecordOf(k);
    for (std::uint32_t j = k; j <= last; ++j) {
      std::uint8_t rec[kDirectoryRecordBytes];
      std::memcpy(rec, m.Record(j), sizeof rec);
      std::memset(rec + record::kStartBlock, 0, 2);
      std::memset(rec + record::kThumbBlock, 0, 2);
      file.records.insert(file.records.end(), rec, rec + sizeof rec);
    }
    const std::size_t from = std::size_t{LoadLe16(m.Record(k) + record::kStartBlock)} * kBlockBytes;
    const std::size_t to = std::size_t{m.EndBlockOf(last)} * kBlockBytes;
    if (from < to && to <= m.bytes().size())
      file.digest = Digest(m.bytes().data() + from, to - from);
    files.push_back(std::move(file));
    k = last + 1;
  }
  return files;
}

// The files the camera holds after a delete of the file at record `first`: as before
// when it was not carried out, else without that file (the others unchanged wherever
// they moved to). `carried` tells which.
bool HeldAfterDelete(const std::vector<HeldFile>& before, const std::vector<HeldFile>& after,
                     std::uint32_t first, bool* carried) {
  *carried = false;
  if (after == before) return true;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].first != first) continue;
    std::vector<HeldFile> without = before;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    *carried = after == without;
    return *carried;
  }
  return false;
}

class RandomFaultRun : public test::CameraTest {
 protected:
  void SetUp() override {
    camera.memory() = test::SampleCameraMemory();
    avi = os.tempPath + "clip.avi";
  }

  test::FaultPlan& PlatformPlan(FaultKind kind) {
    switch (kind) {
      case FaultKind::kAllocation:
        return os.allocations;
      case FaultKind::kFileOp:
        return os.fileOps;
      case FaultKind::kControl:
      case FaultKind::kCameraControl:
        return os.controls;
      case FaultKind::kAnswerLost:
        return os.controlAnswers;
      case FaultKind::kBulkRead:
      case FaultKind::kCameraRead:
        break;
    }
    return os.bulkReads;
  }

  Outcome Call(Export e, std::int32_t n) {
    Outcome out;
    switch (e) {
      case Export::kOpen:
        out.result = KLY_Open();
        break;
      case Export::kClose:
        out.result = KLY_Close();
        break;
      case Export::kGetStorageMediaInfo: {
        StorageMediaInfo media{};
        out.result = KLY_GetStorageMediaInfo(&media);
        break;
      }
      case Export::kGetStorageMediaType: {
        std::int32_t type = 0;
        out.result = KLY_GetStorageMediaType(&type);
        out.bytes.assign(reinterpret_cast<std::uint8_t*>(&type),
                         reinterpret_cast<std::uint8_t*>(&type) + sizeof type);
        break;
      }
      case Export::kGetConnectModel:
        out.result = KLY_GetConnectModel();
        break;
      case Export::kGetFileInfo: {
        FileInfo info;
        std::memset(&info, kUntouched, sizeof info);
        out.result = KLY_GetFileInfo(n, &info);
        out.bytes.assign(reinterpret_cast<std::uint8_t*>(&info),
                         reinterpret_cast<std::uint8_t*>(&info) + sizeof info);
        break;
      }
      case Export::kGetThumbnail:
        thumb.Fill(kUntouched);
        out.result = KLY_GetThumbnail(n, thumb.handle());
        out.bytes = thumb.Bytes();
        break;
      case Export::kGetImage:
        image->Fill(kUntouched);
        out.result = KLY_GetImage(n, image->handle());
        out.bytes = image->Bytes();
        break;
      case Export::kGetAVIFile:
        std::filesystem::remove(avi);
        out.result = KLY_GetAVIFile(n, avi.c_str());
        out.bytes = test::ReadWholeFile(avi);
        break;
      case Export::kDeleteFile:
        out.result = KLY_DeleteFile(n);
        break;
      case Export::kDeleteAllFiles:
        out.result = KLY_DeleteAllFiles();
        break;
      case Export::kSnap:
        out.result = KLY_Snap();
        break;
      case Export::kGetFWVersion: {
        char version[5] = {};
        out.result = KLY_GetFWVersion(version);
        out.bytes.assign(version, version + sizeof version);
        break;
      }
    }
    return out;
  }

  // Fault points each export reached without faults, per kind of plan: where a random
  // fault is worth placing. Grows with what the run sees.
  std::uint32_t& Points(Export e, FaultKind kind) {
    return points[{static_cast<int>(e), static_cast<int>(kind)}];
  }
  void LearnPoints(Export e) {
    for (FaultKind kind : kFaultKinds) {
      std::uint32_t& p = Points(e, kind);
      p = std::max(p, PlatformPlan(kind).calls);
    }
  }

  // The answers of a run without faults on the sample camera, with the library opened
  // and the table read: by export and file number.
  void Reference() {
    os.DisarmAll();
    ASSERT_EQ(KLY_Open(), KLY_OK);
    LearnPoints(Export::kOpen);
    StorageMediaInfo media{};
    os.DisarmAll();
    ASSERT_EQ(KLY_GetStorageMediaInfo(&media), KLY_OK);
    LearnPoints(Export::kGetStorageMediaInfo);
    fileCount = media.fileCount;
    ASSERT_GT(fileCount, 0);
    std::size_t largest = 0;
    for (std::int32_t n = 1; n <= fileCount; ++n) {
      FileInfo info{};
      ASSERT_EQ(KLY_GetFileInfo(n, &info), KLY_OK);
      if (info.kind == kKindPicture) largest = std::max<std::size_t>(largest, info.fileSize);
    }
    image = std::make_unique<HostBlock>(largest);
    for (std::int32_t n = 0; n <= fileCount + 1; ++n) {
      for (Export e :
           {Export::kGetFileInfo, Export::kGetThumbnail, Export::kGetImage, Export::kGetAVIFile}) {
        os.DisarmAll();
        reference[{static_cast<int>(e), n}] = Call(e, n);
        LearnPoints(e);
      }
    }
    for (Export e : {Export::kGetFWVersion, Export::kSnap, Export::kDeleteFile,
                     Export::kDeleteAllFiles, Export::kClose}) {
      os.DisarmAll();
      reference[{static_cast<int>(e), 1}] = Call(e, 1);
      LearnPoints(e);
    }
    os.DisarmAll();
    KLY_Close();
    camera.memory() = test::SampleCameraMemory();
  }

  // Nothing held beyond what the library's state names; the lock free.
  void ExpectOnlyNamedStateHeld() {
    const LibraryState& lib = Library();
    EXPECT_EQ(os.lockDepth, 0);
    EXPECT_EQ(os.openFiles, 0);
    EXPECT_EQ(os.openDevices, ConnectionOpen() ? 1 : 0);
    EXPECT_EQ(os.liveBlocks, int{lib.workBuffer.held()} + int{lib.directoryBuffer.held()});
    EXPECT_EQ(os.liveHeap, int{lib.fileTable.held()} + int{ConnectionLink() != nullptr});
    // A failed discovery may leave its link behind, closed, until the next one.
    if (ConnectionOpen()) EXPECT_NE(ConnectionLink(), nullptr);
  }

  HostBlock thumb{kThumbnailBitmapBytes};
  std::unique_ptr<HostBlock> image;  // of the largest picture's size
  std::string avi;
  std::int32_t fileCount = 0;
  std::map<std::pair<int, std::int32_t>, Outcome> reference;
  std::map<std::pair<int, int>, std::uint32_t> points;
};

TEST_F(RandomFaultRun, InvariantsHoldAfterEveryCall) {
  const std::uint32_t seed = FromEnvironment("KLY_FAULT_SEED", kDefaultSeed);
  const std::uint32_t calls = FromEnvironment("KLY_FAULT_CALLS", kDefaultCalls);
  Reference();
  ASSERT_FALSE(HasFailure());

  std::mt19937 rng(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto upTo = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(1, n)(rng);
  };
  std::vector<double> weights;
  for (const ExportDraw& d : kExports) weights.push_back(d.weight);
  std::discrete_distribution<std::size_t> drawExport(weights.begin(), weights.end());

  // Whether the camera holds the sample as it was, and the table was read from it since.
  bool cameraIsSample = true;
  bool tableFromSample = false;
  // Whether the library's table was read from the camera as it is now.
  bool tableFromCamera = false;
  std::uint64_t faultsInjected = 0;
  std::uint64_t faultyCalls = 0;
  std::uint64_t failures = 0;
  std::deque<std::string> recent;
  std::uint32_t made = 0;
  std::uint32_t compared = 0;  // successes whose output was held against the reference
  std::uint64_t firedByKind[kKinds] = {};
  std::uint64_t deletesCarriedButFailed = 0;

  const auto started = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < calls && !HasFailure(); ++i) {
    if (!cameraIsSample && chance(0.2)) {  // a fresh card, as it were
      camera.memory() = test::SampleCameraMemory();
      cameraIsSample = true;
      tableFromSample = false;
      tableFromCamera = false;
    }
    // Other processes of the user share the cache folder: one's KLY_Close takes the
    // cached thumbnails, one on another camera writes its own under the same number.
    const std::string folder = os.tempPath + "4qzt";
    if (chance(0.03)) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    if (chance(0.05)) {
      std::vector<std::int32_t> cached;
      for (std::int32_t k = 1; k <= fileCount; ++k)
        if (IsCached(k)) cached.push_back(k);
      if (!cached.empty()) {
        const std::int32_t k = cached[upTo(static_cast<std::uint32_t>(cached.size())) - 1];
        std::ofstream(folder + "/Thumb" + std::to_string(k) + ".bmp", std::ios::binary)
            << std::string(kThumbnailBitmapBytes, '\x5A');
      }
    }
    const ExportDraw& draw = kExports[drawExport(rng)];
    const Export e = draw.which;
    const std::int32_t n =
        TakesFileNumber(e)
            ? static_cast<std::int32_t>(upTo(static_cast<std::uint32_t>(fileCount) + 2)) - 1
            : 0;

    // The plan: nothing, or one to four faults at points this export reaches.
    os.DisarmAll();
    camera.faults().Clear();
    std::vector<std::uint32_t> planned[kPlatformKinds];
    std::optional<std::uint32_t> cameraControlAt, cameraReadAt;
    std::string plan;
    if (chance(0.6)) {
      const std::uint32_t count = upTo(4);
      for (std::uint32_t f = 0; f < count; ++f) {
        const FaultKind kind = kFaultKinds[upTo(kKinds) - 1];
        const std::uint32_t reach = Points(e, kind);
        if (reach == 0) continue;
        const std::uint32_t k = upTo(reach);
        plan += std::string(" ") + kFaultNames[static_cast<int>(kind)] + "@" + std::to_string(k);
        if (kind == FaultKind::kCameraControl) {
          cameraControlAt = k;
        } else if (kind == FaultKind::kCameraRead) {
          cameraReadAt = k;
        } else {
          planned[static_cast<int>(kind)].push_back(k);
        }
      }
    }
    const bool faultFree = plan.empty();
    for (int k = 0; k < kPlatformKinds; ++k) PlatformPlan(kFaultKinds[k]).ArmEach(planned[k]);
    if (cameraControlAt) camera.faults().FailControl(*cameraControlAt);
    if (cameraReadAt) {
      const sim::ReadFault how[] = {sim::ReadFault::kRefused, sim::ReadFault::kShort,
                                    sim::ReadFault::kNever};
      camera.faults().FailRead(*cameraReadAt, how[upTo(3) - 1], upTo(64) - 1);
    }

    // What the library holds before the call decides what a call without faults gives.
    const FileEntry* entry = LookupFileEntry(n);
    const bool workBuffer = WorkBuffer() != nullptr;
    const bool pristine = cameraIsSample && tableFromSample;
    const bool current = tableFromCamera;
    const bool changesFiles = e == Export::kDeleteFile || e == Export::kSnap;
    const std::uint32_t deleted = entry != nullptr ? static_cast<std::uint32_t>(entry->first) : 0;
    std::vector<HeldFile> held;
    if (changesFiles) held = FilesHeld(camera.memory());

    const Outcome out = Call(e, n);
    ++made;

    std::uint64_t fired = 0;
    for (int k = 0; k < kPlatformKinds; ++k) {
      firedByKind[k] += PlatformPlan(kFaultKinds[k]).injected;
      fired += PlatformPlan(kFaultKinds[k]).injected;
    }
    if (cameraControlAt && camera.faults().controlsSeen() >= *cameraControlAt) {
      ++firedByKind[static_cast<int>(FaultKind::kCameraControl)];
      ++fired;
    }
    if (cameraReadAt && camera.faults().readsSeen() >= *cameraReadAt) {
      ++firedByKind[static_cast<int>(FaultKind::kCameraRead)];
      ++fired;
    }
    faultsInjected += fired;
    faultyCalls += fired > 0;
    failures += out.result != KLY_OK;
    if (faultFree) LearnPoints(e);
    os.DisarmAll();
    camera.faults().Clear();

    recent.push_back("#" + std::to_string(i) + " " + draw.name +
                     (TakesFileNumber(e) ? "(" + std::to_string(n) + ")" : "") +
                     (plan.empty() ? "" : " faults" + plan) + " -> " + std::to_string(out.result));
    if (recent.size() > kRecentCalls) recent.pop_front();
    std::string history;
    for (const std::string& line : recent) history += "\n  " + line;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", last calls:" + history);

    // Results an export can give at all; every failure closes the connection.
    const bool kindMatters = e == Export::kGetImage || e == Export::kGetAVIFile;
    if (e == Export::kGetConnectModel) {
      EXPECT_EQ(out.result, KLY_ERR_NOT_SUPPORTED);
    } else if (out.result != KLY_OK) {
      EXPECT_TRUE(out.result == KLY_ERR_FAIL || (kindMatters && out.result == KLY_ERR_WRONG_KIND))
          << out.result;
      EXPECT_FALSE(ConnectionOpen());
    }
    ExpectOnlyNamedStateHeld();

    // What the camera holds: a delete takes the file at the record it names or nothing,
    // and has been carried out when it reports success; a snap adds one picture behind
    // the others or nothing. The other files keep their records and bytes.
    if (changesFiles) {
      const std::vector<HeldFile> now = FilesHeld(camera.memory());
      if (e == Export::kDeleteFile) {
        bool carried = false;
        EXPECT_TRUE(HeldAfterDelete(held, now, deleted, &carried))
            << "the delete changed other files than the one at record " << deleted;
        // Through a table read from this camera, a delete reported done was done.
        if (out.result == KLY_OK && current) {
          EXPECT_TRUE(carried) << "a delete reported done was not";
        }
        deletesCarriedButFailed += carried && out.result != KLY_OK;
      } else {
        const bool added =
            now.size() == held.size() + 1 && std::equal(held.begin(), held.end(), now.begin());
        EXPECT_TRUE(now == held || added) << "the snap changed the files held";
        if (out.result == KLY_OK) EXPECT_TRUE(added) << "a snap reported done took no picture";
      }
    }

    // Promised outputs: nothing written by a failed thumbnail, picture or file record;
    // a success delivers what a run without faults delivers.
    const bool untouchedOnFailure =
        e == Export::kGetThumbnail || e == Export::kGetImage || e == Export::kGetFileInfo;
    if (out.result != KLY_OK && untouchedOnFailure) {
      bool untouched = true;
      for (std::uint8_t b : out.bytes) untouched = untouched && b == kUntouched;
      EXPECT_TRUE(untouched) << "a failed call wrote its output";
    }
    const auto ref = reference.find({static_cast<int>(e), TakesFileNumber(e) ? n : 1});
    const bool sameOutput = ref != reference.end() && out.bytes == ref->second.bytes;
    if (out.result == KLY_OK && pristine && ref != reference.end() && e != Export::kDeleteFile &&
        e != Export::kClose) {
      EXPECT_TRUE(sameOutput) << "success with other output";
      ++compared;
    }

    // Without faults the answer is known wherever the state decides it.
    if (faultFree) {
      std::optional<std::int32_t> expected;
      const bool needsWorkBuffer =
          (e == Export::kGetThumbnail && entry != nullptr && entry->kind == kKindClip) ||
          e == Export::kGetImage || e == Export::kGetAVIFile;
      switch (e) {
        case Export::kOpen:
        case Export::kClose:
        case Export::kGetStorageMediaInfo:
        case Export::kGetStorageMediaType:
        case Export::kDeleteAllFiles:
        case Export::kSnap:
        case Export::kGetFWVersion:
          expected = KLY_OK;
          break;
        case Export::kGetConnectModel:
          expected = KLY_ERR_NOT_SUPPORTED;
          break;
        case Export::kGetFileInfo:
        case Export::kDeleteFile:
          expected = entry != nullptr ? KLY_OK : KLY_ERR_FAIL;
          break;
        case Export::kGetThumbnail:
        case Export::kGetImage:
        case Export::kGetAVIFile:
          if (entry == nullptr) {
            expected = KLY_ERR_FAIL;
          } else if (kindMatters &&
                     entry->kind != (e == Export::kGetImage ? kKindPicture : kKindClip)) {
            expected = KLY_ERR_WRONG_KIND;
          } else if (needsWorkBuffer && !workBuffer) {
            expected = KLY_ERR_FAIL;
          } else if (pristine) {
            expected = ref->second.result;
          }
          break;
      }
      if (expected) EXPECT_EQ(out.result, *expected) << "a call without faults";
      if (e == Export::kGetFWVersion) EXPECT_TRUE(sameOutput);
    }

    // How the run's model of the camera follows the call.
    if (e == Export::kDeleteFile || e == Export::kDeleteAllFiles || e == Export::kSnap) {
      cameraIsSample = false;  // a failed call may have reached the camera too
    }
    if (e == Export::kGetStorageMediaInfo) {
      tableFromSample = out.result == KLY_OK && cameraIsSample;
      tableFromCamera = out.result == KLY_OK;
    }
    if (e == Export::kDeleteFile || e == Export::kDeleteAllFiles || e == Export::kSnap)
      tableFromCamera = false;
    if (e == Export::kDeleteFile || e == Export::kDeleteAllFiles || e == Export::kSnap)
      tableFromSample = false;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // At the end, one call that opens the connection (dropping any link a failed
  // discovery left) and the close: nothing may be held after it.
  os.DisarmAll();
  camera.faults().Clear();
  char version[5] = {};
  EXPECT_EQ(KLY_GetFWVersion(version), KLY_OK);
  EXPECT_EQ(KLY_Close(), KLY_OK);
  EXPECT_EQ(os.liveBlocks, 0);
  EXPECT_EQ(os.liveHeap, 0);
  EXPECT_EQ(os.openDevices, 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(os.tempPath) + "4qzt"));

  std::string byKind;
  for (FaultKind kind : kFaultKinds) {
    const auto k = static_cast<int>(kind);
    byKind += std::string(byKind.empty() ? "" : ", ") + kFaultNames[k] + " " +
              std::to_string(firedByKind[k]);
    EXPECT_GT(firedByKind[k], 0u) << kFaultNames[k] << " never failed";
  }
  std::printf(
      "random fault run: seed %u, %u calls (%llu with faults, %llu failed, %u outputs compared, "
      "%llu deletes carried out but failed), %llu faults (%s) in %.2f s: %.0f calls/s, "
      "%.0f faults/s\n",
      seed, made, static_cast<unsigned long long>(faultyCalls),
      static_cast<unsigned long long>(failures), compared,
      static_cast<unsigned long long>(deletesCarriedButFailed),
      static_cast<unsigned long long>(faultsInjected), byKind.c_str(), seconds, made / seconds,
      static_cast<double>(faultsInjected) / seconds);
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("faults", std::to_string(faultsInjected));
}

}  // namespace
}  // namespace kly
