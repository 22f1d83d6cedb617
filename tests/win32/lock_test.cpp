// The ApiLock: the named mutex made on load and closed on unload, serialising threads
// and Wine processes, and taken over when its holder died.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "check.h"
#include "child_process.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "test_camera.h"

namespace {

constexpr char kLockName[] = "KAPI4QZTMUTEXLOCKOUT";
constexpr DWORD kPatience = 20000;  // upper bound for anything that should happen at once

std::string UniquePrefix(const char* what) {
  return std::string("kly-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount());
}

// Holds the lock inside KLY_Open's settling wait until `go` is set.
void HoldInsideOpen(wt::EmulatedDriver& driver, HANDLE held, HANDLE go) {
  driver.SetOnSleep([held, go](std::uint32_t) {
    SetEvent(held);
    WaitForSingleObject(go, kPatience);
  });
}

// Runs a call of the DLL on its own thread; remembers whether `go` was set by the time
// it returned.
struct Caller {
  std::int32_t result = -1;
  bool goWasSet = false;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread thread;
  ~Caller() {
    if (thread.joinable()) thread.join();
    CloseHandle(done);
  }
  template <typename F>
  void Start(F call, HANDLE go) {
    thread = std::thread([this, call, go] {
      result = call();
      goWasSet = WaitForSingleObject(go, 0) == WAIT_OBJECT_0;
      SetEvent(done);
    });
  }
};

WIN_TEST(MutexIsCreatedOnLoadAndClosedOnUnload) {
  HANDLE before = OpenMutexA(SYNCHRONIZE, FALSE, kLockName);
  CHECK(before == nullptr);
  if (before != nullptr) CloseHandle(before);
  {
    wt::LoadedDll dll(nullptr);
    REQUIRE(dll.loaded());
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, kLockName);
    CHECK(m != nullptr);
    if (m != nullptr) {
      // Not owned by anyone between calls.
      CHECK_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
      ReleaseMutex(m);
      CloseHandle(m);
    }
  }
  HANDLE after = OpenMutexA(SYNCHRONIZE, FALSE, kLockName);
  CHECK(after == nullptr);
  if (after != nullptr) CloseHandle(after);
}

WIN_TEST(LockSerialisesTwoThreads) {
  auto camera = wt::CameraWithPictures(0);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HoldInsideOpen(driver, held, go);
  std::int32_t opened = -1;
  std::thread opener([&] { opened = dll->Open(); });
  REQUIRE(WaitForSingleObject(held, kPatience) == WAIT_OBJECT_0);
  {
    Caller other;
    std::int32_t type = 0;
    auto d = dll.operator->();
    other.Start([d, &type] { return d->GetStorageMediaType(&type); }, go);
    // Still waiting for the lock while KLY_Open holds it.
    CHECK_EQ(WaitForSingleObject(other.done, 300), WAIT_TIMEOUT);
    SetEvent(go);
    CHECK_EQ(WaitForSingleObject(other.done, kPatience), WAIT_OBJECT_0);
    CHECK_EQ(other.result, KLY_OK);
    CHECK(other.goWasSet);
  }
  opener.join();
  CHECK_EQ(opened, KLY_OK);
  driver.SetOnSleep(nullptr);
  dll->Close();
  CloseHandle(held);
  CloseHandle(go);
}

// The child side: KLY_Open on an emulated camera, holding the lock in its settling wait
// until the parent sets "<prefix>go" (or, for the abandon case, until it is killed).
WIN_CHILD(hold_lock) {
  if (argc < 1) return 90;
  const std::string prefix = argv[0];
  HANDLE held = wt::SharedEvent(prefix + "held");
  HANDLE go = wt::SharedEvent(prefix + "go");
  auto camera = wt::CameraWithPictures(0);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  if (!dll.loaded()) return 91;
  HoldInsideOpen(driver, held, go);
  const std::int32_t r = dll->Open();
  driver.SetOnSleep(nullptr);
  dll->Close();
  return r == KLY_OK ? 0 : 92;
}

WIN_TEST(LockSerialisesTwoProcesses) {
  const std::string prefix = UniquePrefix("serialise");
  HANDLE held = wt::SharedEvent(prefix + "held");
  HANDLE go = wt::SharedEvent(prefix + "go");
  HANDLE child = wt::StartChild("hold_lock", {prefix});
  REQUIRE(child != nullptr);
  HANDLE first[2] = {held, child};
  REQUIRE(WaitForMultipleObjects(2, first, FALSE, kPatience) == WAIT_OBJECT_0);

  wt::LoadedDll dll(nullptr);
  REQUIRE(dll.loaded());
  {
    Caller caller;
    std::int32_t type = 0;
    auto d = dll.operator->();
    caller.Start([d, &type] { return d->GetStorageMediaType(&type); }, go);
    CHECK_EQ(WaitForSingleObject(caller.done, 300), WAIT_TIMEOUT);
    SetEvent(go);
    CHECK_EQ(WaitForSingleObject(caller.done, kPatience), WAIT_OBJECT_0);
    CHECK_EQ(caller.result, KLY_OK);
    CHECK(caller.goWasSet);
    CHECK_EQ(type, 2);
  }
  CHECK_EQ(WaitForSingleObject(child, kPatience), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(child, &code);
  CHECK_EQ(code, 0u);
  CloseHandle(child);
  CloseHandle(held);
  CloseHandle(go);
}

WIN_TEST(LockAbandonedByAKilledProcessIsTakenOver) {
  const std::string prefix = UniquePrefix("abandon");
  HANDLE held = wt::SharedEvent(prefix + "held");
  HANDLE go = wt::SharedEvent(prefix + "go");
  HANDLE child = wt::StartChild("hold_lock", {prefix});
  REQUIRE(child != nullptr);
  HANDLE first[2] = {held, child};
  REQUIRE(WaitForMultipleObjects(2, first, FALSE, kPatience) == WAIT_OBJECT_0);
  // Killed inside an export, with the lock held.
  TerminateProcess(child, 7);
  CHECK_EQ(WaitForSingleObject(child, kPatience), WAIT_OBJECT_0);

  auto camera = wt::CameraWithPictures(1);
  wt::EmulatedDriver driver(camera.get());
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  {
    Caller caller;
    StorageMediaInfo media{};
    auto d = dll.operator->();
    caller.Start([d, &media] { return d->GetStorageMediaInfo(&media); }, go);
    CHECK_EQ(WaitForSingleObject(caller.done, kPatience), WAIT_OBJECT_0);
    CHECK_EQ(caller.result, KLY_OK);
    CHECK_EQ(media.fileCount, 1);
  }
  // Taken over and released again: free for anyone.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, kLockName);
  REQUIRE(m != nullptr);
  CHECK_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
  dll->Close();
  CloseHandle(child);
  CloseHandle(held);
  CloseHandle(go);
}

}  // namespace
