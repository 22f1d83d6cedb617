// Where the decoder's process-wide state lives: the tables of InitDecoderTables and the
// frame state of SetupFrame. One instance of each, touched only under the library's lock.
#pragma once

namespace kly::decoder {

struct DecoderTables;
struct FrameState;

DecoderTables& Tables() noexcept;
FrameState& Frame() noexcept;

}  // namespace kly::decoder
