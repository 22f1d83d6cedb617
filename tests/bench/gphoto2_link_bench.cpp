// The libgphoto2 driver against the link's best: the stock gphoto2 and gphotofs with
// CAMLIBS on this build's driver, on the virtual USB camera with its link timed as one
// full-speed link (sim/usb/usb_link_model.h), for both ways a host reports completions.
// The camera holds about 10 MiB of files. klycam --usb get --all on the same camera is
// the reference, and its files are the oracle: every file gphoto2 or gphotofs writes
// must have klycam's bytes (the run is marked failed otherwise).
//
//   build/tests/gphoto2/gphoto2_link_bench
//
// - get_all: gphoto2 --get-all-files, with no state of earlier runs;
// - gphotofs_cp: gphotofs mounted, cp of every file, unmounted;
// - list_first: gphoto2 --list-files with sizes, with no state of earlier runs (each
//   picture is read once for its exact size);
// - list_again: the same in a new process after it: the sizes are known, only the
//   directory is read.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/link_bench_camera.h"
#include "gphoto2/driver_client_environment.h"
#include "support/child_program.h"

namespace {

namespace fs = std::filesystem;
using kly::sim::usb::LinkTiming;
using kly::test::ChildRun;
using kly::test::Environment;

// libgphoto2 never matches vendor 0: test ids, no real product's.
constexpr kly::sim::usb::UsbIds kBenchIds{0xFFFF, 0x4B51};

struct Bench {
  kly::test::ScratchFolder scratch;
  std::unique_ptr<kly::sim::usb::VirtualUsbCamera> vcam;
  std::string oracle;  // klycam's files
  std::vector<std::string> names;

  Bench() {
    kly::sim::usb::VirtualUsbCameraOptions options;
    options.ids = kBenchIds;
    // The sample camera's files and three clips of 150 frames: 13 files, about 10 MiB.
    vcam = kly::test::LinkBenchCamera(3, options);
    oracle = scratch / "oracle";
    const ChildRun r = Klycam(oracle);
    if (r.status != 0) {
      std::fprintf(stderr, "klycam failed:\n%s\n", r.all().c_str());
      std::abort();
    }
    names = kly::test::FilesIn(oracle);
  }

  ChildRun Klycam(const std::string& folder) {
    fs::remove_all(folder);
    return kly::test::RunChild({KLYCAM_PATH, "--usb", "--quiet", "get", "--all", "-o", folder},
                               {{"XDG_STATE_HOME", scratch / "klycam-state"}}, scratch.path(), 600);
  }

  // A fresh home (no lasting names, no sizes known) unless `keepState`.
  Environment Env(bool keepState) {
    const fs::path home = scratch / "home";
    if (!keepState) fs::remove_all(home);
    fs::create_directories(home);
    fs::create_directories(scratch / "tmp");
    return kly::test::DriverClientEnvironment(*vcam, scratch.path(), false);
  }

  // Whether `folder` holds exactly klycam's files, byte for byte.
  bool SameAsKlycam(const std::string& folder) const {
    if (kly::test::FilesIn(folder) != names) return false;
    for (const std::string& n : names)
      if (kly::test::FileBytes(folder + "/" + n) != kly::test::FileBytes(oracle + "/" + n))
        return false;
    return true;
  }

  double MiB(const std::string& folder) const {
    double bytes = 0;
    for (const auto& e : fs::directory_iterator(folder))
      bytes += static_cast<double>(e.file_size());
    return bytes / kly::test::kMiB;
  }
};

Bench& TheBench() {
  static auto* bench = new Bench;  // kept to the end of the program
  return *bench;
}

bool Mounted(const std::string& folder, const std::string& parent) {
  struct stat a {
  }, b{};
  return stat(folder.c_str(), &a) == 0 && stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

enum class Job { kKlycamGetAll, kGetAll, kGphotofsCp, kListFirst, kListAgain };

// Runs the job once; false with *why when it failed or its files are not klycam's.
bool RunJob(Bench& b, Job job, std::string* why) {
  const std::string out = b.scratch / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  switch (job) {
    case Job::kKlycamGetAll: {
      const ChildRun r = b.Klycam(out);
      *why = r.all();
      return r.status == 0 && b.SameAsKlycam(out);
    }
    case Job::kGetAll: {
      const ChildRun r =
          kly::test::RunChild({"gphoto2", "--get-all-files"}, b.Env(false), out, 600);
      *why = r.all();
      return r.status == 0 && b.SameAsKlycam(out);
    }
    case Job::kListFirst:
    case Job::kListAgain: {
      const ChildRun r =
          kly::test::RunChild({"gphoto2", "--list-files"}, b.Env(job == Job::kListAgain), out, 600);
      *why = r.all();
      return r.status == 0 && r.out.find(b.names.back()) != std::string::npos;
    }
    case Job::kGphotofsCp: {
      const std::string mount = b.scratch / "mnt";
      fs::create_directories(mount);
      const std::string log = b.scratch / "gphotofs.log";
      const pid_t pid =
          kly::test::StartChild({"gphotofs", "-f", mount}, b.Env(false), b.scratch.path(), log);
      for (int i = 0; i < 3000 && !Mounted(mount, b.scratch.path()); ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!Mounted(mount, b.scratch.path())) {
        *why = "gphotofs could not mount";
        return false;
      }
      std::vector<std::string> cp = {"cp"};
      for (const std::string& n : b.names) cp.push_back(mount + "/DCIM/100KLY4Q/" + n);
      cp.push_back(out);
      const ChildRun r = kly::test::RunChild(cp, {}, b.scratch.path(), 600);
      kly::test::RunChild({"fusermount", "-u", mount}, {}, b.scratch.path());
      const int status = kly::test::WaitChild(pid, 60);
      *why = r.all();
      return r.status == 0 && status == 0 && b.SameAsKlycam(out);
    }
  }
  return false;
}

void BM_Link(benchmark::State& state, Job job) {
  Bench& b = TheBench();
  const auto timing = static_cast<LinkTiming>(state.range(0));
  kly::test::LinkFigures link;
  for (auto _ : state) {
    // The second listing follows a first one of its own, untimed.
    std::string why;
    if (job == Job::kListAgain && !RunJob(b, Job::kListFirst, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    b.vcam->SetLinkTiming(timing);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunJob(b, job, &why);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    link.Add(b.vcam->linkTimes());
    b.vcam->SetLinkTiming(LinkTiming::kOff);
    if (!ok) {
      state.SkipWithError(("failed or not klycam's bytes: " + why).c_str());
      break;
    }
  }
  link.Report(state);
  if (job != Job::kListFirst && job != Job::kListAgain)
    state.counters["files_MiB"] = b.MiB(b.scratch / "out");
  state.SetLabel(kly::test::TimingLabel(timing));
}

const bool registered = [] {
  const struct {
    const char* name;
    Job job;
  } jobs[] = {{"klycam_get_all", Job::kKlycamGetAll},
              {"get_all", Job::kGetAll},
              {"gphotofs_cp", Job::kGphotofsCp},
              {"list_first", Job::kListFirst},
              {"list_again", Job::kListAgain}};
  for (const auto& j : jobs) {
    kly::test::OnBothHosts(benchmark::RegisterBenchmark(j.name, BM_Link, j.job));
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
