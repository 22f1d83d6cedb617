// No exception leaves an export of the DLL: with the C runtime's malloc failing inside
// the DLL (its import rewritten), operator new throws in the library's own code, the
// static C++ runtime of the DLL unwinds it, and the export returns a result code.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "check.h"
#include "emulated_driver.h"
#include "iat_patch.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

// Refuses the next `mallocsToRefuse` requests; the runtime's own (the exception object,
// its unwinding) then find memory again, as they would after one large request failed.
std::atomic<int> mallocsToRefuse{0};
std::atomic<int> mallocsRefused{0};

void* __cdecl FailingMalloc(std::size_t bytes) {
  if (mallocsToRefuse.load() > 0) {
    --mallocsToRefuse;
    ++mallocsRefused;
    return nullptr;
  }
  return std::malloc(bytes);
}

WIN_TEST(OutOfMemoryInsideAnExportBecomesAResultCode) {
  auto camera = wt::CameraWithPictures(2);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  REQUIRE(wt::PatchImports(dll.module(), {{"malloc", reinterpret_cast<void*>(&FailingMalloc)}})
              .empty());
  REQUIRE(dll->Open() == KLY_OK);
  StorageMediaInfo media{};
  REQUIRE(dll->GetStorageMediaInfo(&media) == KLY_OK);

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KLY_THUMBNAIL_SIZE);
  // Remembering the cached number needs memory of the C++ runtime.
  mallocsToRefuse = 1;
  const std::int32_t r = dll->GetThumbnail(1, block);
  CHECK_EQ(mallocsToRefuse.load(), 0);
  CHECK_EQ(mallocsRefused.load(), 1);
  CHECK_EQ(r, KLY_ERR_FAIL);
  CHECK_EQ(driver.OpenDevices(), 0);  // the failure's way out closed the connection

  // Nothing is left broken: the lock is free and the next call works.
  CHECK_EQ(dll->GetThumbnail(1, block), KLY_OK);
  GlobalFree(block);
  CHECK_EQ(dll->Close(), KLY_OK);
}

}  // namespace
