// What the USB benchmarks on the virtual camera share: the camera (the sample camera's
// pictures and clips, and clips of 150 frames more) behind umockdev, and the figures of
// the timed link (sim/usb/usb_link_model.h) for a run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builder/clip_builder.h"
#include "support/camera_fixture.h"
#include "usb/virtual_usb_camera.h"

namespace kly::test {

inline constexpr double kMiB = 1024.0 * 1024.0;

// The camera with `clips` clips of 150 frames of 20000 noise bytes behind the sample's
// files; the process's environment is set so that children see it.
inline std::unique_ptr<sim::usb::VirtualUsbCamera> LinkBenchCamera(
    int clips, sim::usb::VirtualUsbCameraOptions options = {}) {
  sim::CameraEmulator emulator(SampleCameraMemory());
  std::vector<std::vector<std::uint8_t>> frames(150, std::vector<std::uint8_t>(20000));
  std::uint32_t seed = 1;
  for (int c = 0; c < clips; ++c) {
    for (auto& f : frames)
      for (auto& b : f) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    if (sim::AddClipFrames(emulator.memory(), {.durationMs = 15000, .framesPerRecord = {}}, frames)
            .firstRecord == 0)
      std::abort();  // the camera is full
  }
  emulator.recordTranscript = false;
  std::string error;
  auto vcam = sim::usb::VirtualUsbCamera::Create(std::move(emulator), options, &error);
  if (!vcam) std::abort();
  vcam->SetRecordTraffic(false);
  for (const auto& [name, value] : vcam->ChildEnvironment()) setenv(name.c_str(), value.c_str(), 1);
  return vcam;
}

// The figures of the link over the state's iterations: the link time the client took,
// the best the link allows for the same transfers, and their ratio (1: the link never
// waited for the host).
struct LinkFigures {
  double takenMs = 0;
  double bestMs = 0;
  void Add(const sim::usb::LinkTimes& t) {
    takenMs += t.takenMs;
    bestMs += t.bestMs;
  }
  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["link_s"] = takenMs / 1000 / n;
    state.counters["best_s"] = bestMs / 1000 / n;
    state.counters["best_over_taken"] = takenMs > 0 ? bestMs / takenMs : 0;
  }
};

inline const char* TimingLabel(sim::usb::LinkTiming timing) {
  return timing == sim::usb::LinkTiming::kFrame ? "frame" : "xhci";
}

// A benchmark of one download on both kinds of host, timed by the link model, once.
inline benchmark::internal::Benchmark* OnBothHosts(benchmark::internal::Benchmark* b) {
  return b->ArgName("timing")
      ->Arg(static_cast<int>(sim::usb::LinkTiming::kFrame))
      ->Arg(static_cast<int>(sim::usb::LinkTiming::kXhci))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseManualTime();
}

}  // namespace kly::test
