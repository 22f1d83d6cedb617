/*
 * Decodes a JPEG held in memory to RGB through libjpeg and turns the library's fatal errors into
 * an ordinary result. DecodeJpeg installs OnError and Quiet in an ErrorTrap, which carries the
 * jump target, message and warning counts between the callbacks and the decode.
 */
#include "support/jpeg_decode.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <cstdio>

namespace kly::test {
namespace {

// mgr must stay the first member: libjpeg hands back only info->err, and the callbacks cast that
// pointer to the whole trap.
struct ErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  long extraneous = 0;
};

// libjpeg requires that error_exit never return, so this formats the message and jumps back into
// DecodeJpeg.
void OnError(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  info->err->format_message(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// Prints nothing, but counts warnings as libjpeg's own emit_message does; bytes left
// between the end of the scan and the next marker are counted apart.
void Quiet(j_common_ptr info, int level) {
  // Negative levels are warnings; zero and up are trace messages.
  if (level >= 0) return;
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  if (info->err->msg_code == JWRN_EXTRANEOUS_DATA)
    ++trap->extraneous;
  else
    ++info->err->num_warnings;
}

}  // namespace

DecodedJpeg DecodeJpeg(const std::uint8_t* data, std::size_t size) {
  DecodedJpeg out;
  jpeg_decompress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = OnError;
  trap.mgr.emit_message = Quiet;
  // Set before the decompressor is created, since creation itself can fail; destroying the zeroed
  // struct is then harmless.
  if (setjmp(trap.jump) != 0) {
    out.ok = false;
    out.error = trap.message;
    jpeg_destroy_decompress(&info);
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  out.width = static_cast<int>(info.image_width);
  out.height = static_cast<int>(info.image_height);
  out.components = info.num_components;
  out.hSampY = info.comp_info[0].h_samp_factor;
  out.vSampY = info.comp_info[0].v_samp_factor;
  out.baseline = !info.progressive_mode && !info.arith_code;
  for (int i = 0; i < 64; ++i) {
    // Indexed by table slot, not by component; an undefined slot leaves its zeros.
    if (info.quant_tbl_ptrs[0] != nullptr) out.lumaQuant[i] = info.quant_tbl_ptrs[0]->quantval[i];
    if (info.quant_tbl_ptrs[1] != nullptr) out.chromaQuant[i] = info.quant_tbl_ptrs[1]->quantval[i];
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The output dimensions are valid only after jpeg_start_decompress. A 3 x 2 picture takes 18
  // bytes, its second row starting at 9.
  out.rgb.resize(static_cast<std::size_t>(info.output_width) * info.output_height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Read after the finish, which scans on to the end marker and may warn again.
  out.warnings = trap.mgr.num_warnings;
  out.extraneousData = trap.extraneous;
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

}  // namespace kly::test
