// klycam --usb get --all on a camera of pictures and clips, through the virtual USB
// camera with its link timed as one full-speed link (sim/usb/usb_link_model.h), for both
// ways a host reports completions. What counts is best_over_taken: the best time the link
// allows for the same transfers (control requests one at a time, bulk packets back to
// back) over the link time klycam took. The wall time is the real elapsed time of the
// run, the camera's fixed settling waits (3.6 s, slept for real on USB) included.
//
//   build/tests/usb_bus/usb_get_all_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/link_bench_camera.h"
#include "support/test_platform.h"

namespace {

namespace fs = std::filesystem;
using kly::sim::usb::LinkTiming;
using kly::test::kMiB;

struct Bench {
  kly::test::TestPlatform os;  // a private temporary folder
  // The sample camera's pictures and clips, and a clip of 150 frames more.
  std::unique_ptr<kly::sim::usb::VirtualUsbCamera> vcam = kly::test::LinkBenchCamera(1);
};

Bench& TheBench() {
  static auto* bench = new Bench;  // kept to the end of the program
  return *bench;
}

void BM_KlycamGetAll(benchmark::State& state) {
  Bench& b = TheBench();
  const auto timing = static_cast<LinkTiming>(state.range(0));
  const fs::path out = fs::path(b.os.tempPath) / "klycam-get";
  kly::test::LinkFigures link;
  std::size_t inFlight = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    b.vcam->SetLinkTiming(timing);
    b.vcam->ResetMostBulkInFlight();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(KLYCAM_PATH, KLYCAM_PATH, "--usb", "--quiet", "get", "--all", "-o", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("klycam failed");
    link.Add(b.vcam->linkTimes());
    inFlight = b.vcam->mostBulkInFlight();
  }
  double bytes = 0;
  for (const auto& e : fs::directory_iterator(out)) bytes += static_cast<double>(e.file_size());
  state.counters["files_MiB"] = bytes / kMiB;
  link.Report(state);
  state.counters["most_in_flight"] = static_cast<double>(inFlight);
  state.SetLabel(kly::test::TimingLabel(timing));
}

BENCHMARK(BM_KlycamGetAll)->Apply([](benchmark::internal::Benchmark* b) {
  kly::test::OnBothHosts(b);
});

}  // namespace

BENCHMARK_MAIN();
