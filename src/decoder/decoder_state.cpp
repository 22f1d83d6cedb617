#include "decoder/decoder_state.h"

#include "decoder/decoder_tables.h"
#include "decoder/frame_setup.h"

namespace kly::decoder {

// Zero until InitDecoderTables and SetupFrame fill them.
DecoderTables& Tables() noexcept {
  static DecoderTables tables{};
  return tables;
}

FrameState& Frame() noexcept {
  static FrameState frame{};
  return frame;
}

}  // namespace kly::decoder
