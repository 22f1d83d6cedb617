// Where a camera clip frame ends. The camera's AVI keeps each frame padded to 512 bytes
// with whatever followed it in camera memory, and no marker ends a frame, so the only
// way to know its length from the file is to walk its Huffman codes to the end of the
// last MCU. The walk only counts bits; nothing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klycam {

// The bytes that the MCUs of a 4:2:0 frame of width x height pixels (multiples of 16)
// take from `data`: up to and including the byte of the last MCU's last bit. 0 when the
// data ends first or holds a code that the typical Huffman tables do not have.
std::size_t FrameScanLength420(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                               std::uint32_t height);

}  // namespace klycam
