// vcam_client: the libusb client as a program, for runs under klycam-vcam or as a child
// of a test. Finds the camera by KLY4QZT_USB (the first pair), then:
//   vcam_client read WORD COUNT UNIT FILE [MS]  a memory transfer (bulk reads time out
//                                              after MS, 1000 by default) into FILE
//   vcam_client register REG                    prints the register's byte in hex
//   vcam_client command REQUEST VALUE INDEX     a camera command (numbers in hex)
// Exit status: 0 done, 2 usage, 3 no camera, 4 a request or read failed (its libusb
// error on stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "usb/usb_client.h"

namespace {

bool Ids(std::uint16_t* vendor, std::uint16_t* product) {
  const char* ids = std::getenv("KLY4QZT_USB");
  unsigned v = 0, p = 0;
  if (ids == nullptr || std::sscanf(ids, "%4x:%4x", &v, &p) != 2) return false;
  *vendor = static_cast<std::uint16_t>(v);
  *product = static_cast<std::uint16_t>(p);
  return true;
}

int Failed(int r) {
  std::fprintf(stderr, "vcam_client: %s\n", r == 1 ? "short read" : libusb_error_name(r));
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t vendor = 0, product = 0;
  if (!Ids(&vendor, &product)) {
    std::fprintf(stderr, "vcam_client: KLY4QZT_USB is not set\n");
    return 2;
  }
  const bool read = (argc == 6 || argc == 7) && std::strcmp(argv[1], "read") == 0;
  const bool reg = argc == 3 && std::strcmp(argv[1], "register") == 0;
  const bool command = argc == 5 && std::strcmp(argv[1], "command") == 0;
  if (!read && !reg && !command) {
    std::fprintf(stderr,
                 "usage: vcam_client read WORD COUNT UNIT FILE [MS] | register REG | "
                 "command REQUEST VALUE INDEX\n");
    return 2;
  }
  std::string error;
  auto client = kly::test::UsbClient::Open(vendor, product, &error);
  if (client == nullptr) {
    std::fprintf(stderr, "vcam_client: %s\n", error.c_str());
    return 3;
  }
  if (reg) {
    std::uint8_t value = 0;
    const auto number = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
    if (int r = client->RegisterRead(number, &value); r != 0) return Failed(r);
    std::printf("%02x\n", value);
    return 0;
  }
  if (command) {
    auto hex = [&](int i) { return std::strtoul(argv[i], nullptr, 16); };
    const int r =
        client->Command(static_cast<std::uint8_t>(hex(2)), static_cast<std::uint16_t>(hex(3)),
                        static_cast<std::uint16_t>(hex(4)));
    return r != 0 ? Failed(r) : 0;
  }
  const unsigned timeoutMs =
      argc == 7 ? static_cast<unsigned>(std::strtoul(argv[6], nullptr, 0)) : 1000;
  std::vector<std::uint8_t> bytes;
  const int r = client->ReadMemory(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16)),
                                   static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                                   static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0)),
                                   &bytes, timeoutMs);
  if (r != 0) return Failed(r);
  FILE* out = std::fopen(argv[5], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "vcam_client: cannot write %s\n", argv[5]);
    return 4;
  }
  return 0;
}
