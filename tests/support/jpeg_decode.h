// libjpeg-turbo as the test oracle: decodes a JPEG file image and reports what its
// headers said, so that tests never judge our JPEGs with our own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kly::test {

struct DecodedJpeg {
  bool ok = false;
  std::string error;  // libjpeg's message when not ok
  long warnings = 0;  // corrupt-data warnings (libjpeg carries on past them)
  // Warnings of bytes between the end of the scan and the next marker: what a download
  // of a picture gives by design (its scan is copied rounded up to 64 bytes).
  long extraneousData = 0;
  int width = 0;
  int height = 0;
  int components = 0;
  int hSampY = 0, vSampY = 0;                 // sampling factors of the first component
  std::array<std::uint16_t, 64> lumaQuant{};  // natural order, as libjpeg holds them
  std::array<std::uint16_t, 64> chromaQuant{};
  bool baseline = false;          // SOF0, not progressive
  std::vector<std::uint8_t> rgb;  // width x height x 3, top row first
};

// Full decode with libjpeg's defaults (islow IDCT, fancy upsampling), RGB out.
DecodedJpeg DecodeJpeg(const std::uint8_t* data, std::size_t size);

}  // namespace kly::test
