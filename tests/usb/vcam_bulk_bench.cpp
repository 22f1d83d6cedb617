// Raw libusb reads of camera memory through the virtual USB camera: what the umockdev
// path costs per byte, the floor under any USB client of the camera. Run it under
// klycam-vcam (docs/virtual-usb-camera.md):
//   build/tools/klycam_vcam/klycam-vcam -- build/tests/usb/vcam_bulk_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "usb/usb_client.h"

namespace {

constexpr std::uint32_t kWordAddress = 0x140000;  // the first file
constexpr std::uint32_t kBytes = 1 << 20;

kly::test::UsbClient* Client() {
  static std::unique_ptr<kly::test::UsbClient> client = [] {
    unsigned v = 0, p = 0;
    const char* ids = std::getenv("KLY4QZT_USB");
    std::string error;
    std::unique_ptr<kly::test::UsbClient> c;
    if (ids != nullptr && std::sscanf(ids, "%4x:%4x", &v, &p) == 2)
      c = kly::test::UsbClient::Open(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p),
                                     &error);
    if (c == nullptr) std::fprintf(stderr, "no virtual camera (%s)\n", error.c_str());
    return c;
  }();
  return client.get();
}

// One memory transfer of 1 MiB in bulk reads of the given unit, as the library makes them.
void BM_ReadMemory(benchmark::State& state) {
  kly::test::UsbClient* client = Client();
  if (client == nullptr) {
    state.SkipWithError("no virtual camera: run under klycam-vcam");
    return;
  }
  const auto unit = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (client->ReadMemory(kWordAddress, kBytes, unit, &out) != 0) {
      state.SkipWithError("transfer failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
// Wall time: most of the cost is the other process answering the ioctls.
BENCHMARK(BM_ReadMemory)->Arg(4096)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
