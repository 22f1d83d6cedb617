// Reads a PE file from disk: its export table and the DLLs it imports from, so that the
// tests check the DLL as it ships rather than what the loader makes of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wt {

struct PeExport {
  std::string name;
  std::uint32_t ordinal;
};

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  // by name; "#n" for an import by ordinal
};

struct PeFile {
  bool valid = false;
  std::uint16_t machine = 0;
  std::string exportDllName;
  std::uint32_t exportedFunctions = 0;  // slots in the address table, named or not
  std::vector<PeExport> exports;        // in the order of the name table
  std::vector<PeImport> imports;
};

PeFile ReadPeFile(const std::string& path);

}  // namespace wt
