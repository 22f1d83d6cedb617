// The camera memory's page tracking: every way the emulator, the builder and the image
// loader write memory marks the pages written, so clearing, comparing and saving a
// camera, which look at marked pages only, miss no byte.
#include "emulator/camera_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builder/clip_builder.h"
#include "builder/picture_placement.h"
#include "builder/scene.h"
#include "byte_order.h"
#include "emulator/camera_commands.h"
#include "emulator/camera_image_file.h"

namespace kly::sim::test {
namespace {

// The first page that is not marked yet holds a byte other than zero; -1 when none.
long UnmarkedPageWithData(const CameraMemory& memory) {
  // The const parameter selects the read-only bytes(). The writable one lets a caller change any
  // byte and so has to mark pages, which would leave this check nothing to find.
  const std::vector<std::uint8_t>& bytes = memory.bytes();
  for (std::size_t page = 0; page < kMemoryPages; ++page) {
    // A marked page may well be all zeros; only data in an unmarked page breaks the rule.
    if (memory.PageMayHoldData(page)) continue;
    for (std::size_t i = 0; i < kMemoryPageBytes; ++i)
      if (bytes[page * kMemoryPageBytes + i] != 0) return static_cast<long>(page);
  }
  return -1;
}

// Our image of memory laid by hand: one fill chunk across three pages, one data chunk
// at the very end of memory.
std::vector<std::uint8_t> HandImage() {
  // Bytes 12 to 15 stay 0, so the image lists no registers and the chunks follow the 24-byte
  // header directly.
  std::vector<std::uint8_t> file(24, 0);
  std::memcpy(file.data(), kCameraImageMagic, 8);
  StoreLe16(file.data() + 8, kCameraImageVersion);
  file[10] = 4;
  StoreLe32(file.data() + 16, 2);
  const auto chunk = [&](std::uint8_t kind, std::uint8_t fill, std::uint32_t at, std::uint32_t n) {
    std::uint8_t head[12] = {kind, fill};
    StoreLe32(head + 4, at);
    StoreLe32(head + 8, n);
    file.insert(file.end(), head, head + 12);
    // Only a data chunk carries bytes. They count 1, 2, 3 and wrap, so byte 255 is 0 and the last
    // of 300 is 44.
    for (std::uint32_t i = 0; kind == 'D' && i < n; ++i)
      file.push_back(static_cast<std::uint8_t>(i + 1));
  };
  // Covers 0x300F00 up to but not including 0x303100, so neither end lies on a 0x1000 boundary and
  // the partly filled pages there must be marked too.
  chunk('F', 0x77, 0x300F00, 0x2200);
  chunk('D', 0, kCameraMemoryBytes - 300, 300);
  return file;
}

struct Writer {
  const char* what;
  std::function<void(CameraMemory&)> write;
};

// The list is built once and shared by both tests that walk it. The writers capture nothing and
// work only on the memory passed in. A failing ASSERT inside one leaves that writer, not the test.
const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"a span across a page boundary",
       [](CameraMemory& m) { std::memset(m.Span(0x2FFE, 4), 0x11, 4); }},
      {"a span at the end of memory",
       [](CameraMemory& m) { m.Span(kCameraMemoryBytes - 1, 1)[0] = 0x22; }},
      {"directory records, configuration 3",
       [](CameraMemory& m) {
         m.memoryConfiguration = 3;
         // Records are 256 bytes and run downwards from the top, so 16 of them fill 0x1000 bytes
         // and record 17 is the first one below. Index 255 is the last byte of each record.
         for (std::uint32_t k : {1u, 2u, 17u, kMaxDirectoryRecords}) m.Record(k)[255] = 0x33;
       }},
      {"the whole memory writable", [](CameraMemory& m) { m.bytes()[0x654321] = 0x44; }},
      {"placeholder pictures, one deleted, the rest moved down",
       [](CameraMemory& m) {
         ASSERT_TRUE(TakePlaceholderPicture(m));
         ASSERT_TRUE(TakePlaceholderPicture(m));
         ASSERT_TRUE(TakePlaceholderPicture(m));
         ASSERT_TRUE(DeleteCameraFile(m, 1));
       }},
      {"a built picture and clip",
       [](CameraMemory& m) {
         std::string error;
         ASSERT_TRUE(AddPicture(m, RenderScene(320, 240, 3), {320, 240, 0x5, 0}, &error)) << error;
         // Records count from 1, so a firstRecord of 0 means that no clip was added.
         ASSERT_NE(
             AddAnimationClip(
                 m, {.widthUnits = 5, .heightUnits = 4, .quantByte = 2, .framesPerRecord = {}}, 3)
                 .firstRecord,
             0u);
       }},
      {"a raw dump",
       [](CameraMemory& m) {
         std::vector<std::uint8_t> dump(kCameraMemoryBytes, 0);
         dump[64 * kMemoryPageBytes - 1] = 0x55;  // the last byte of a run of pages
         // With the bytes before and after, this covers the end of a run of pages, the first byte
         // of a page and the end of memory.
         dump[0x280000] = 0x56;
         dump[kCameraMemoryBytes - 1] = 0x57;
         m.MakeDump(dump);
       }},
      {"our image",
       [](CameraMemory& m) {
         // The decoder works on a camera, so the memory is moved into one and back out. The page
         // marks must travel with the bytes, as the caller inspects m afterwards.
         CameraEmulator camera(std::move(m));
         ASSERT_TRUE(DecodeCameraImage(HandImage(), camera));
         m = std::move(camera.memory());
       }},
  };
  return writers;
}

// Each writer starts from a memory that a dump filled and MakeEmpty cleared, as a
// loader reusing its camera does.
CameraMemory UsedThenEmptied() {
  CameraMemory m;
  // 0x5A in every byte puts data in every page, so MakeEmpty has all of memory to clear.
  m.MakeDump(std::vector<std::uint8_t>(kCameraMemoryBytes, 0x5A));
  m.MakeEmpty(4);
  return m;
}

TEST(CameraMemoryPages, EveryWrittenPageIsMarked) {
  for (const Writer& w : Writers()) {
    CameraMemory m = UsedThenEmptied();
    // as_const matters: the writable bytes() would mark pages before the writer runs, and the
    // check after it would pass whatever the writer did.
    ASSERT_TRUE(std::as_const(m).bytes() == CameraMemory::Empty(4).bytes()) << w.what;
    w.write(m);
    EXPECT_EQ(UnmarkedPageWithData(m), -1) << w.what;
  }
}

TEST(CameraMemoryPages, ClearingSavingAndComparingSeeEveryWrittenByte) {
  for (const Writer& w : Writers()) {
    CameraMemory m = UsedThenEmptied();
    w.write(m);
    // A plain copy of the bytes that does not depend on page marks, used as the reference for
    // everything below.
    const std::vector<std::uint8_t> written = std::as_const(m).bytes();
    // The writer must have changed something, or the comparisons below would prove nothing. The
    // configuration is taken from m because a writer may have changed it.
    ASSERT_FALSE(written == CameraMemory::Empty(m.memoryConfiguration).bytes()) << w.what;

    EXPECT_FALSE(m.SameBytes(CameraMemory::Empty(m.memoryConfiguration))) << w.what;
    EXPECT_TRUE(m.SameBytes(CameraMemory(written))) << w.what;

    // Works on a copy, since m is cleared further down. The braces are needed: with parentheses
    // the line would declare a function.
    CameraEmulator camera{CameraMemory(m)};
    CameraEmulator back;
    ASSERT_TRUE(DecodeCameraImage(EncodeCameraImage(camera), back)) << w.what;
    EXPECT_TRUE(std::as_const(back.memory()).bytes() == written) << w.what;

    const std::uint8_t configuration = m.memoryConfiguration;
    // A written page without a mark would be passed over here and keep its old bytes.
    m.MakeEmpty(configuration);
    EXPECT_TRUE(std::as_const(m).bytes() == CameraMemory::Empty(configuration).bytes()) << w.what;
  }
}

TEST(CameraMemoryPages, SameBytesFindsOneByteInAPageEitherSideWrote) {
  struct Case {
    const char* what;
    bool writeA, writeB;
    std::uint8_t a, b;
    bool same;
  } cases[] = {
      {"only one side wrote the page", true, false, 1, 0, false},
      {"only the other side wrote it", false, true, 0, 1, false},
      {"both wrote different bytes", true, true, 1, 2, false},
      {"both wrote the same byte", true, true, 3, 3, true},
      {"one side wrote a zero", true, false, 0, 0, true},
  };
  // Each pair is compared in both directions, because a comparison that looked at one side's marks
  // only would miss a page written on the other. In the last row a marked page holding only zeros
  // must equal a page never written.
  for (const Case& c : cases) {
    CameraMemory a, b;
    // The last byte before a 0x1000 boundary and the last byte of memory. Both memories are kept
    // between the two rounds, so the second compares them with the first write still in place.
    for (std::size_t at : {std::size_t{0x1FFF}, std::size_t{kCameraMemoryBytes - 1}}) {
      if (c.writeA) a.Span(at, 1)[0] = c.a;
      if (c.writeB) b.Span(at, 1)[0] = c.b;
      EXPECT_EQ(a.SameBytes(b), c.same) << c.what;
      EXPECT_EQ(b.SameBytes(a), c.same) << c.what;
    }
  }
}

}  // namespace
}  // namespace kly::sim::test
