#include "pe_file.h"

#include <fstream>
#include <iterator>

#include "byte_order.h"

namespace wt {
namespace {

using kly::LoadLe16;
using kly::LoadLe32;

struct Image {
  std::vector<std::uint8_t> bytes;
  struct Section {
    std::uint32_t rva, size, raw, rawSize;
  };
  std::vector<Section> sections;

  // File offset of an RVA, or 0 when no section holds it.
  std::size_t Offset(std::uint32_t rva) const {
    for (const Section& s : sections) {
      // Memory size and file size of a section can differ; only bytes present in the file count.
      // With rva 0x1000, size 0x300, raw 0x400 and rawSize 0x200, RVA 0x1010 gives offset 0x410,
      // while 0x1250 gives 0.
      const std::uint32_t extent = s.size > s.rawSize ? s.size : s.rawSize;
      if (rva >= s.rva && rva < s.rva + extent && rva - s.rva < s.rawSize) return s.raw + (rva - s.rva);
    }
    return 0;
  }
  bool Has(std::size_t offset, std::size_t n) const {
    // Offset 0 means "not found", which is unambiguous because the file starts with its DOS
    // header.
    return offset != 0 && offset + n <= bytes.size();
  }
  std::uint32_t Le32(std::uint32_t rva) const {
    const std::size_t o = Offset(rva);
    return Has(o, 4) ? LoadLe32(&bytes[o]) : 0;
  }
  std::uint32_t Le16(std::uint32_t rva) const {
    const std::size_t o = Offset(rva);
    return Has(o, 2) ? LoadLe16(&bytes[o]) : 0;
  }
  std::string String(std::uint32_t rva) const {
    std::string s;
    for (std::size_t o = Offset(rva); o != 0 && o < bytes.size() && bytes[o] != 0; ++o) {
      s.push_back(static_cast<char>(bytes[o]));
    }
    return s;
  }
};

}  // namespace

PeFile ReadPeFile(const std::string& path) {
  PeFile pe;
  Image img;
  std::ifstream in(path, std::ios::binary);
  if (!in) return pe;
  img.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = img.bytes;
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return pe;
  const std::size_t nt = LoadLe32(&b[0x3C]);
  if (nt + 24 > b.size() || LoadLe32(&b[nt]) != 0x00004550) return pe;  // "PE\0\0"
  const std::size_t coff = nt + 4;
  pe.machine = static_cast<std::uint16_t>(LoadLe16(&b[coff]));
  const std::uint32_t sectionCount = LoadLe16(&b[coff + 2]);
  const std::uint32_t optionalSize = LoadLe16(&b[coff + 16]);
  const std::size_t opt = coff + 20;
  if (opt + optionalSize > b.size()) return pe;
  // PE32 (32-bit) or PE32+ (64-bit): the data directories sit further on in the latter,
  // and the import lookup entries are 8 bytes wide.
  const std::uint32_t magic = LoadLe16(&b[opt]);
  if (magic != 0x10B && magic != 0x20B) return pe;
  const bool wide = magic == 0x20B;
  const std::size_t dirs = opt + (wide ? 112 : 96);
  const std::uint32_t exportRva = LoadLe32(&b[dirs]);
  const std::uint32_t importRva = LoadLe32(&b[dirs + 8]);
  const std::size_t table = opt + optionalSize;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::size_t s = table + 40 * i;
    if (s + 40 > b.size()) return pe;
    img.sections.push_back(
        {LoadLe32(&b[s + 12]), LoadLe32(&b[s + 8]), LoadLe32(&b[s + 20]), LoadLe32(&b[s + 16])});
  }

  if (exportRva != 0) {
    pe.exportDllName = img.String(img.Le32(exportRva + 12));
    const std::uint32_t base = img.Le32(exportRva + 16);
    pe.exportedFunctions = img.Le32(exportRva + 20);
    const std::uint32_t names = img.Le32(exportRva + 24);
    const std::uint32_t nameTable = img.Le32(exportRva + 32);
    const std::uint32_t ordinalTable = img.Le32(exportRva + 36);
    for (std::uint32_t i = 0; i < names && i < 4096; ++i) {
      pe.exports.push_back(
          {img.String(img.Le32(nameTable + 4 * i)), base + img.Le16(ordinalTable + 2 * i)});
    }
  }

  if (importRva != 0) {
    for (std::uint32_t d = importRva;; d += 20) {
      const std::uint32_t lookup = img.Le32(d);
      const std::uint32_t name = img.Le32(d + 12);
      const std::uint32_t thunks = img.Le32(d + 16);
      if (name == 0 && thunks == 0) break;
      PeImport imp;
      imp.dll = img.String(name);
      for (std::uint32_t t = lookup != 0 ? lookup : thunks;; t += wide ? 8 : 4) {
        const std::uint32_t entry = img.Le32(t);
        const bool byOrdinal =
            wide ? (img.Le32(t + 4) & 0x80000000u) != 0 : (entry & 0x80000000u) != 0;
        if (entry == 0 && !byOrdinal) break;
        if (byOrdinal) {
          imp.functions.push_back("#" + std::to_string(entry & 0xFFFF));
        } else {
          imp.functions.push_back(img.String(entry + 2));  // after the hint
        }
      }
      pe.imports.push_back(std::move(imp));
    }
  }
  pe.valid = true;
  return pe;
}

}  // namespace wt
