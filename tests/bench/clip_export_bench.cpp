// KLY_GetAVIFile for a clip that fills most of the WorkBuffer, from the emulated camera,
// beside what it is made of: the camera transfer alone (ReadCameraMemory256 of the
// whole run into the WorkBuffer) and one plain copy of the data. The writer's share is
// the export less the transfer; the target is that it costs less than one copy.
//
//   build-<dir>/tests/clip_export_bench --benchmark_min_time=1
//
// Output goes nowhere (writes dropped above the system: the writer's own work), to
// /dev/null (plus a system call per write) and to a file in the temporary folder (plus
// the system's cost of storing it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/library_state.h"
#include "builder/clip_builder.h"
#include "device/memory_transfer.h"
#include "emulator/camera_emulator.h"
#include "kly4qzt/host.h"
#include "kly4qzt/kly4qzt.h"
#include "platform/delegating_platform.h"
#include "support/test_platform.h"

namespace {

constexpr std::uint32_t kFrameBytes = 20000;  // a 320 x 240 frame at a fine setting
constexpr int kFrames = 620;                  // 12.4 MB of the 14 MiB WorkBuffer

struct Camera {
  kly::test::TestPlatform os;  // a virtual clock: KLY_Open's waits are not slept
  kly::sim::CameraEmulator emulator;
  kly::sim::BuiltClip clip;
  Camera() {
    std::vector<std::vector<std::uint8_t>> frames(kFrames, std::vector<std::uint8_t>(kFrameBytes));
    std::uint32_t seed = 1;
    for (auto& f : frames)
      for (auto& b : f) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    clip = kly::sim::AddClipFrames(emulator.memory(), {.durationMs = 41000}, frames);
    emulator.recordTranscript = false;
    kly::host::AttachDeviceBus(&emulator);
    KLY_Open();
    StorageMediaInfo media{};
    KLY_GetStorageMediaInfo(&media);
  }
  ~Camera() {
    KLY_Close();
    kly::host::AttachDeviceBus(nullptr);
  }
};

Camera& TheCamera() {
  static auto* camera = new Camera;  // kept to the end of the program
  return *camera;
}

void Export(benchmark::State& state, const std::string& path) {
  Camera& c = TheCamera();
  for (auto _ : state) {
    if (KLY_GetAVIFile(1, path.c_str()) != KLY_OK) state.SkipWithError("export failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * c.clip.dataLength);
  state.counters["MB"] = c.clip.dataLength / 1e6;
}

void BM_ExportToDevNull(benchmark::State& state) { Export(state, "/dev/null"); }
void BM_ExportToTempFile(benchmark::State& state) {
  Export(state, TheCamera().os.tempPath + "bench.avi");
}

// Writes that are taken and dropped at once: what is left is the writer's own work
// (headers, frame blocks, index) without the system's.
class DiscardingWrites : public kly::DelegatingPlatform {
 public:
  explicit DiscardingWrites(kly::Platform& inner) : DelegatingPlatform(inner) {}
  bool WriteFile(kly::OsHandle, const void*, std::uint32_t bytes, std::uint32_t* written) override {
    *written = bytes;
    return true;
  }
};

void BM_ExportWritesDiscarded(benchmark::State& state) {
  Camera& c = TheCamera();
  DiscardingWrites discard(static_cast<kly::Platform&>(c.os));
  kly::SetPlatform(&discard);
  Export(state, "/dev/null");
  kly::SetPlatform(&c.os);
}

void BM_TransferOnly(benchmark::State& state) {
  Camera& c = TheCamera();
  for (auto _ : state) {
    if (kly::ReadCameraMemory256(c.clip.startBlock * 128, c.clip.dataLength, kly::WorkBuffer()) !=
        KLY_OK)
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * c.clip.dataLength);
}

void BM_OneCopy(benchmark::State& state) {
  Camera& c = TheCamera();
  std::vector<std::uint8_t> to(c.clip.dataLength);
  const std::uint8_t* from = kly::WorkBuffer();
  for (auto _ : state) {
    std::memcpy(to.data(), from, c.clip.dataLength);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * c.clip.dataLength);
}

BENCHMARK(BM_TransferOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWritesDiscarded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToDevNull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToTempFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
