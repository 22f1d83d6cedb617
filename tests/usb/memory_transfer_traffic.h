// One memory transfer on the wire: 100 bytes from word address 0x140000 (byte 0x280000),
// as the chip expects it. The library sends it so, and so does our own libusb client.
#pragma once

#include <string>
#include <vector>

namespace kly::test {

inline const std::vector<std::string> kHundredBytesAt140000Traffic = {
    "ctrl c0 00 0000 2000 0001 -> 1",  // transfer mode read first
    "ctrl 40 00 0004 2000 0000 -> 0",
    "ctrl 40 00 0064 2710 0000 -> 0",  // byte count, lowest byte first
    "ctrl 40 00 0000 2711 0000 -> 0",
    "ctrl 40 00 0000 2712 0000 -> 0",
    "ctrl c0 00 0000 2713 0001 -> 1",  // the address saved
    "ctrl c0 00 0000 2714 0001 -> 1",
    "ctrl c0 00 0000 2715 0001 -> 1",
    "ctrl 40 00 0000 2713 0000 -> 0",
    "ctrl 40 00 0000 2714 0000 -> 0",
    "ctrl 40 00 0014 2715 0000 -> 0",
    "ctrl 40 00 0013 2301 0000 -> 0",
    "ctrl 40 00 0002 27a1 0000 -> 0",  // start
    "bulk 81 128 -> 128",              // whole 64-byte packets
    "ctrl 40 00 0000 2713 0000 -> 0",  // the address restored
    "ctrl 40 00 0000 2714 0000 -> 0",
    "ctrl 40 00 0000 2715 0000 -> 0",
    "ctrl 40 00 0000 2000 0000 -> 0",
};

}  // namespace kly::test
