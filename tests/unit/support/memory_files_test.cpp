// The fuzzers' files in memory against the host's own: each sequence of calls runs on
// the real backend in a fresh temporary folder and on a MemoryFiles rooted at the same
// name, and every call must give the same result on both.
#include "fuzz/memory_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kly::fuzz {
namespace {

// What a step does. RunSequence turns each step into one line of results, except kClose, whose
// call gives nothing to compare.
enum class Op {
  kMakeFolder,
  kRemoveFolder,
  kList,   // a whole search of the folder, names sorted (the system's order is its own)
  kSweep,  // a search that deletes every file it meets, as KLY_Close does
  kCreateCache,
  kCreateOutput,
  kOpen,
  kWrite,
  kRead,
  kSeek,
  kClose,
  kIdentify,
  kDelete,
};

// One call of a sequence, with the fields that its operation does not use left at harmless values.
// The slot is used as an index without a check, even for steps that need no handle, so it must be
// 0, 1 or 2.
struct Step {
  Op op;
  std::string name;          // below the root
  int slot = 0;              // the handle it makes or uses
  std::string text;          // what a write writes
  std::size_t count = 1024;  // what a read asks for; a search's name capacity
};

// The capacity matters to kList and kSweep alone, where it is the size of the buffer that the
// search writes names into.
Step Folder(Op op, std::string name, std::size_t capacity = 1024) {
  return {op, std::move(name), 0, {}, capacity};
}
// The new handle overwrites whatever the slot held. A sequence must close an open slot before
// using it again, or the old handle is lost and MemoryFilesTest finds it still open at the end.
Step File(Op op, std::string name, int slot) { return {op, std::move(name), slot, {}}; }
Step On(Op op, int slot) { return {op, {}, slot, {}}; }
Step Write(int slot, std::string text) { return {Op::kWrite, {}, slot, std::move(text)}; }
Step Read(int slot, std::size_t bytes) { return {Op::kRead, {}, slot, {}, bytes}; }
Step Delete(std::string name) { return {Op::kDelete, std::move(name), 0, {}}; }

// The name becomes part of the GoogleTest test name, so it must be unique in the table and made of
// letters and digits.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// What each call gave, in words. Identities tell files apart by volume and number in the
// order met, and say whether anything changed since the last look at the same file.
template <class Files>
std::vector<std::string> RunSequence(Files& files, const std::string& root,
                                     const Sequence& sequence) {
  // Slots start out invalid, so a step that uses a slot before opening it passes kInvalidHandle,
  // the same value on both backends.
  std::array<OsHandle, 3> slot;
  slot.fill(kInvalidHandle);
  // A file's position in seen is the number it is reported under, and last keeps its latest
  // identity under that number. Raw volume and index values differ between the host and memory, so
  // they must not get into the results.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::map<std::size_t, FileIdentity> last;
  std::vector<std::string> out;
  auto path = [&](const Step& s) { return root + kPathSeparator + s.name; };
  auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  for (const Step& s : sequence.steps) {
    OsHandle& h = slot[s.slot];
    switch (s.op) {
      case Op::kMakeFolder:
        out.push_back(yes(files.CreateCacheDirectory(path(s).c_str())));
        break;
      case Op::kRemoveFolder:
        out.push_back(yes(files.RemoveDirectory(path(s).c_str())));
        break;
      case Op::kList:
      case Op::kSweep: {
        std::vector<std::string> names;
        std::vector<char> name(s.count);
        const FindHandle search =
            files.FindFirstFile((path(s) + "/*.*").c_str(), name.data(), name.size());
        // A search that cannot start has no handle, so there is nothing to step through or close.
        if (search == 0) {
          out.push_back("no search");
          break;
        }
        // FindFirstFile has already delivered the first name, so the body must run once before
        // FindNextFile is asked for another.
        do {
          std::string entry = name.data();
          // The file is deleted while the search is still open, so the comparison also covers how
          // a running search copes with entries that vanish. The two dot entries are listed but
          // not offered for deletion.
          if (s.op == Op::kSweep && entry != "." && entry != "..")
            entry += files.DeleteFile((path(s) + "/" + entry).c_str()) ? " deleted" : " kept";
          names.push_back(entry);
        } while (files.FindNextFile(search, name.data(), name.size()));
        files.FindClose(search);
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& n : names) all += n + ";";
        out.push_back(all);
        break;
      }
      case Op::kCreateCache:
      case Op::kCreateOutput:
      case Op::kOpen:
        // A failed call leaves kInvalidHandle in the slot. Later steps may still use it, and what
        // they then return is compared as well.
        h = s.op == Op::kCreateCache    ? files.CreateCacheFile(path(s).c_str())
            : s.op == Op::kCreateOutput ? files.CreateOutputFile(path(s).c_str())
                                        : files.OpenCacheFile(path(s).c_str());
        out.push_back(h != kInvalidHandle ? "open" : "not open");
        break;
      case Op::kWrite: {
        // 99 is a marker that no write in the table can produce as a count. If a failing call
        // leaves the count alone, the result says "false 99", so a backend that sets it to 0
        // instead is told apart.
        std::uint32_t written = 99;
        const bool ok =
            files.WriteFile(h, s.text.data(), static_cast<std::uint32_t>(s.text.size()), &written);
        out.push_back(yes(ok) + " " + std::to_string(written));
        break;
      }
      case Op::kRead: {
        std::string got(s.count, '\0');
        std::uint32_t n = 99;
        const bool ok = files.ReadFile(h, got.data(), static_cast<std::uint32_t>(s.count), &n);
        // The count may still be the marker 99 after a failure, so it is limited to the buffer's
        // size. With a request for 3 bytes, an untouched count yields the buffer's three zero
        // bytes. A short read shows just the bytes that arrived.
        out.push_back(yes(ok) + " " + got.substr(0, std::min<std::size_t>(n, s.count)));
        break;
      }
      case Op::kSeek:
        out.push_back(yes(files.SeekToStart(h)));
        break;
      case Op::kClose:
        files.CloseFile(h);
        // Forgetting the handle keeps the loop at the end from closing it a second time, which
        // MemoryFiles would count as a misuse.
        h = kInvalidHandle;
        break;
      case Op::kIdentify: {
        FileIdentity id;
        if (!files.IdentifyFile(h, &id)) {
          out.push_back("unknown");
          break;
        }
        const std::pair<std::uint64_t, std::uint64_t> file{id.volume, id.index};
        const auto it = std::find(seen.begin(), seen.end(), file);
        // For a file not met before, the search ends at seen.end(), so k equals the old size,
        // which is the position that push_back then fills. The first file is 0, the next new one
        // 1.
        const std::size_t k = static_cast<std::size_t>(it - seen.begin());
        if (it == seen.end()) seen.push_back(file);
        // Each identity is compared with the earlier one from the same backend, because write
        // times cannot agree between the two. The first look at a file has nothing to compare with
        // and is not called unchanged. The count test comes first so that last[k] does not create
        // an empty entry.
        const bool same = last.count(k) != 0 && last[k] == id;
        last[k] = id;
        out.push_back("file " + std::to_string(k) + " size " + std::to_string(id.size) +
                      (same ? " unchanged" : ""));
        break;
      }
      case Op::kDelete:
        out.push_back(yes(files.DeleteFile(path(s).c_str())));
        break;
    }
  }
  // Closes what the sequence left open, so that sequences need not end with closes and the count
  // of open handles can be checked afterwards. Unused slots pass kInvalidHandle here, which must
  // not count as a misuse.
  for (OsHandle h : slot) files.CloseFile(h);
  return out;
}

// No expected results stand here, since the run on the host supplies them; a sequence just picks
// calls worth comparing. The capacities 11 and 2 in the search sequence sit on the edge:
// "Thumb1.bmp" with its terminator takes 11 bytes and "Thumb12.bmp" takes 12, while "." takes 2
// and ".." takes 3.
const Sequence kSequences[] = {
    {"FolderMadeTwiceIsUsableAndRemovedOnlyEmpty",
     {Folder(Op::kMakeFolder, "d"), Folder(Op::kMakeFolder, "d"), File(Op::kCreateCache, "d/f", 0),
      On(Op::kClose, 0), Folder(Op::kRemoveFolder, "d"), Delete("d/f"), Delete("d/f"),
      Folder(Op::kRemoveFolder, "d"), Folder(Op::kRemoveFolder, "d")}},
    {"NothingInAMissingFolder",
     {Folder(Op::kMakeFolder, "x/y"), File(Op::kCreateCache, "x/f", 0),
      File(Op::kCreateOutput, "x/f", 1), File(Op::kOpen, "f", 2), Delete("f"),
      Folder(Op::kRemoveFolder, "x")}},
    {"FoldersAndFilesKeepTheirKind",
     {Folder(Op::kMakeFolder, "d"), File(Op::kCreateCache, "d", 0), File(Op::kCreateOutput, "d", 1),
      Delete("d"), File(Op::kCreateCache, "f", 2), On(Op::kClose, 2), Folder(Op::kMakeFolder, "f"),
      Folder(Op::kRemoveFolder, "f"), Folder(Op::kList, "f")}},
    {"CreatingTruncatesTheSameFile",
     {File(Op::kCreateCache, "f", 0), Write(0, "hello"), On(Op::kClose, 0), File(Op::kOpen, "f", 1),
      On(Op::kIdentify, 1), On(Op::kClose, 1), File(Op::kCreateCache, "f", 0), On(Op::kIdentify, 0),
      Write(0, "ab"), On(Op::kClose, 0), File(Op::kCreateOutput, "f", 0), Write(0, "xyz"),
      On(Op::kClose, 0), File(Op::kOpen, "f", 1), On(Op::kIdentify, 1), Read(1, 10)}},
    {"HandleHoldsItsFileNotItsName",
     {File(Op::kCreateCache, "f", 0), Write(0, "old"), On(Op::kClose, 0), File(Op::kOpen, "f", 1),
      On(Op::kIdentify, 1), Delete("f"), File(Op::kOpen, "f", 2), File(Op::kCreateCache, "f", 0),
      Write(0, "new!"), On(Op::kIdentify, 0), Read(1, 10), On(Op::kIdentify, 1), On(Op::kClose, 0),
      File(Op::kOpen, "f", 2), Read(2, 10)}},
    {"ReadAndWriteAsOpenedFromTheStart",
     {File(Op::kCreateOutput, "f", 0), Write(0, "abcdef"), Read(0, 3), On(Op::kSeek, 0),
      Write(0, "XY"), Write(0, ""), On(Op::kClose, 0), File(Op::kOpen, "f", 1), Write(1, "z"),
      Read(1, 4), Read(1, 10), Read(1, 10), On(Op::kSeek, 1), Read(1, 2)}},
    {"IdentityChangesWithAWriteOnly",
     {File(Op::kCreateCache, "f", 0), Write(0, "abc"), On(Op::kIdentify, 0),
      File(Op::kOpen, "f", 1), On(Op::kIdentify, 1), On(Op::kIdentify, 1), Write(0, "de"),
      On(Op::kIdentify, 1)}},
    {"SearchListsEveryEntryThatFits",
     {Folder(Op::kMakeFolder, "d"), File(Op::kCreateCache, "d/Thumb1.bmp", 0), On(Op::kClose, 0),
      File(Op::kCreateCache, "d/Thumb12.bmp", 0), On(Op::kClose, 0),
      Folder(Op::kMakeFolder, "d/sub"), File(Op::kCreateCache, "d/sub/deep", 0), On(Op::kClose, 0),
      Folder(Op::kList, "d"), Folder(Op::kList, "d", 11), Folder(Op::kList, "d", 2),
      Folder(Op::kList, "d/sub"), Folder(Op::kList, "missing"), Folder(Op::kList, "d/sub/deep")}},
    {"SweepDeletesFilesNotFolders",
     {Folder(Op::kMakeFolder, "d"), File(Op::kCreateCache, "d/Thumb1.bmp", 0), On(Op::kClose, 0),
      File(Op::kCreateCache, "d/Thumb2.bmp", 0), On(Op::kClose, 0),
      Folder(Op::kMakeFolder, "d/sub"), Folder(Op::kSweep, "d"), Folder(Op::kList, "d"),
      Folder(Op::kRemoveFolder, "d"), Folder(Op::kRemoveFolder, "d/sub"), Folder(Op::kSweep, "d"),
      Folder(Op::kRemoveFolder, "d"), Folder(Op::kList, "d")}},
};

class MemoryFilesTest : public testing::TestWithParam<Sequence> {};

TEST_P(MemoryFilesTest, GivesWhatTheHostGives) {
  std::string pattern = testing::TempDir() + "kly-memory-files-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the root can be
  // copied out only after it has succeeded.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern;
  const std::vector<std::string> host = RunSequence(DefaultPlatform(), root, GetParam());
  std::error_code ignored;
  // The real folder is gone before the run in memory starts, so that run cannot lean on anything
  // left on disk. Errors go into a code that is ignored, since a failed clean-up says nothing
  // about the comparison.
  std::filesystem::remove_all(root, ignored);

  // The same root is used again so that both runs get identical paths.
  MemoryFiles memory(root);
  EXPECT_EQ(RunSequence(memory, root, GetParam()), host);
  EXPECT_EQ(memory.OpenHandles(), 0u);
  EXPECT_EQ(memory.misuses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sequences, MemoryFilesTest, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                           // Replaces the default numeric suffix, so that a failure names its
                           // sequence.
                           return std::string(info.param.name);
                         });

TEST(MemoryFiles, WriteTimeAdvancesOnEveryWrite) {
  // Within one tick of the host's clock a rewrite may keep its time; here none does, so
  // nothing the fuzzers find depends on the tick.
  MemoryFiles files("/m");
  const OsHandle f = files.CreateCacheFile("/m/f");
  std::uint32_t written = 0;
  FileIdentity before, after;
  ASSERT_TRUE(files.WriteFile(f, "ab", 2, &written) && files.IdentifyFile(f, &before));
  // Going back to the start makes the second write cover the first. The size stays 2 and the bytes
  // stay the same, which leaves the write time as the one sign of a change.
  ASSERT_TRUE(files.SeekToStart(f) && files.WriteFile(f, "ab", 2, &written));
  ASSERT_TRUE(files.IdentifyFile(f, &after));
  EXPECT_EQ(after.size, before.size);
  EXPECT_GT(after.writeTime, before.writeTime);
  files.CloseFile(f);
}

TEST(MemoryFiles, CountsWhatIsHeldAndHandlesUsedWhenNotOpen) {
  MemoryFiles files("/m");
  const OsHandle f = files.CreateCacheFile("/m/f");
  char name[16];
  const FindHandle search = files.FindFirstFile("/m/*.*", name, sizeof name);
  ASSERT_NE(search, 0u);
  // An open search counts like an open file, so the file and the search make 2.
  EXPECT_EQ(files.OpenHandles(), 2u);
  files.FindClose(search);
  files.CloseFile(f);
  EXPECT_EQ(files.OpenHandles(), 0u);
  EXPECT_EQ(files.misuses(), 0u);

  std::uint32_t n = 0;
  // From here both handles are stale. The close, the write, the search step and the search's close
  // each add one misuse, 4 in all, and the file itself must survive them.
  files.CloseFile(f);
  EXPECT_FALSE(files.WriteFile(f, "x", 1, &n));
  EXPECT_FALSE(files.FindNextFile(search, name, sizeof name));
  files.FindClose(search);
  EXPECT_EQ(files.misuses(), 4u);
  EXPECT_EQ(files.Entries(), 1u);
  EXPECT_NE(files.Contents("/m/f"), nullptr);
}

}  // namespace
}  // namespace kly::fuzz
