// klycam --usb get --all on a camera filling most of its memory, through the virtual USB
// camera, beside a raw libusb reader that sends the same control requests and bulk reads
// of the same sizes (the traffic the library made, replayed) in the same run. Also the
// library's part alone in this process, on the virtual clock.
//
//   LD_PRELOAD=libumockdev-preload.so.0 build/tests/usb_bus/usb_get_all_bench
//
// klycam sleeps the camera's fixed settling waits for real (2500 ms to open, 1100 ms
// before the directory); they are taken off its wall time, which is then transfer and
// work. CPU per MiB: klycam's own (user + system, from wait4), the others this thread's.
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builder/clip_builder.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/usb/libusb_access.h"
#include "platform/usb/usb_device_bus.h"
#include "support/camera_fixture.h"
#include "support/host_block.h"
#include "support/test_platform.h"
#include "usb/virtual_usb_camera.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFixedWaitsSeconds = 3.6;  // KLY_Open 2500 ms, the directory's 1000 + 100
constexpr double kMiB = 1024.0 * 1024.0;

struct Bench {
  kly::test::TestPlatform os;
  std::unique_ptr<kly::sim::usb::VirtualUsbCamera> vcam;
  std::unique_ptr<kly::usb::LibusbAccess> access;
  std::unique_ptr<kly::usb::UsbDeviceBus> bus;
  std::vector<kly::sim::usb::UsbTransfer> traffic;  // of one library get --all
  double bytes = 0;                                 // delivered by the bulk reads

  Bench() {
    kly::sim::CameraEmulator emulator(kly::test::SampleCameraMemory());
    std::vector<std::vector<std::uint8_t>> frames(500, std::vector<std::uint8_t>(20000));
    std::uint32_t seed = 1;
    for (auto& f : frames)
      for (auto& b : f) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    kly::sim::AddClipFrames(emulator.memory(), {.durationMs = 50000, .framesPerRecord = {}},
                            frames);
    emulator.recordTranscript = false;
    std::string error;
    vcam = kly::sim::usb::VirtualUsbCamera::Create(std::move(emulator), {}, &error);
    if (!vcam) std::abort();
    for (const auto& [name, value] : vcam->ChildEnvironment())
      setenv(name.c_str(), value.c_str(), 1);
    access = kly::usb::LibusbAccess::Create(&error);
    kly::usb::UsbCameraId id;
    id.vendor = vcam->ids().vendor;
    id.product = vcam->ids().product;
    bus = std::make_unique<kly::usb::UsbDeviceBus>(*access, std::vector{id});
    kly::host::AttachDeviceBus(bus.get());
    vcam->ClearTraffic();
    if (!LibraryGetAll()) std::abort();
    traffic = vcam->Traffic();
    for (const auto& t : traffic)
      if (t.kind == kly::sim::usb::UsbTransfer::Kind::kBulk) bytes += t.actual;
  }

  // What klycam get --all does: the directory, then every file to a file.
  bool LibraryGetAll() {
    const fs::path out = fs::path(os.tempPath) / "bench-get";
    fs::create_directories(out);
    bool ok = KLY_Open() == KLY_OK;
    StorageMediaInfo media{};
    ok = ok && KLY_GetStorageMediaInfo(&media) == KLY_OK;
    for (std::int32_t n = 1; ok && n <= media.fileCount; ++n) {
      FileInfo info{};
      ok = KLY_GetFileInfo(n, &info) == KLY_OK;
      if (ok && info.kind == 1) {
        kly::test::HostBlock image(info.fileSize);
        ok = KLY_GetImage(n, image.handle()) == KLY_OK;
        const auto bytes = image.Bytes();
        std::FILE* f = std::fopen((out / info.name).c_str(), "wb");
        ok = ok && f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f != nullptr) std::fclose(f);
      } else if (ok) {
        ok = KLY_GetAVIFile(n, (out / info.name).c_str()) == KLY_OK;
      }
    }
    KLY_Close();
    return ok;
  }
};

Bench& TheBench() {
  static auto* bench = new Bench;  // kept to the end of the program
  return *bench;
}

void Report(benchmark::State& state, double cpuSeconds) {
  const Bench& b = TheBench();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
  state.counters["MiB"] = b.bytes / kMiB;
  state.counters["cpu_ms_per_MiB"] = cpuSeconds * 1e3 / state.iterations() / (b.bytes / kMiB);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The same control requests and bulk reads, of the same sizes, with plain libusb.
void BM_RawLibusbReader(benchmark::State& state) {
  Bench& b = TheBench();
  libusb_context* context = nullptr;
  libusb_init(&context);
  libusb_device_handle* h =
      libusb_open_device_with_vid_pid(context, b.vcam->ids().vendor, b.vcam->ids().product);
  if (h == nullptr || libusb_claim_interface(h, 0) != 0) {
    state.SkipWithError("cannot open the camera");
    return;
  }
  std::vector<std::uint8_t> buffer(4096);
  double cpu = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    for (const auto& t : b.traffic) {
      int got = 0;
      if (t.kind == kly::sim::usb::UsbTransfer::Kind::kControl) {
        got = libusb_control_transfer(h, t.requestType, t.request, t.value, t.index, buffer.data(),
                                      t.length, 5000);
      } else if (libusb_bulk_transfer(h, t.endpoint, buffer.data(), static_cast<int>(t.asked), &got,
                                      5000) != 0) {
        got = -1;
      }
      if (got < 0) state.SkipWithError("a transfer failed");
    }
    cpu += ThreadCpuSeconds() - start;
  }
  Report(state, cpu);
  libusb_release_interface(h, 0);
  libusb_close(h);
  libusb_exit(context);
}

// The library and the bus in this process, waits on the virtual clock.
void BM_LibraryGetAll(benchmark::State& state) {
  Bench& b = TheBench();
  double cpu = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    if (!b.LibraryGetAll()) state.SkipWithError("get --all failed");
    cpu += ThreadCpuSeconds() - start;
    b.vcam->ClearTraffic();
  }
  Report(state, cpu);
}

// The real tool as a user runs it; its fixed waits taken off.
void BM_KlycamGetAll(benchmark::State& state) {
  Bench& b = TheBench();
  const fs::path out = fs::path(b.os.tempPath) / "klycam-get";
  double cpu = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(KLYCAM_PATH, KLYCAM_PATH, "--usb", "--quiet", "get", "--all", "-o", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("klycam failed");
    state.SetIterationTime(wall - kFixedWaitsSeconds);
    cpu += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
    b.vcam->ClearTraffic();
  }
  Report(state, cpu);
}

BENCHMARK(BM_RawLibusbReader)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryGetAll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KlycamGetAll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
