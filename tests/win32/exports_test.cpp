// The DLL file as it ships: its export table and the DLLs it needs.
#include <algorithm>
#include <cctype>

#include "check.h"
#include "emulated_driver.h"
#include "kly_dll.h"
#include "pe_file.h"

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, and a plain char above 127 can be negative.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

WIN_TEST(ExportTableHasTheThirteenNamesWithOrdinalsInNameOrder) {
  const wt::PeFile pe = wt::ReadPeFile(wt::DllPath());
  REQUIRE(pe.valid);
#if defined(_WIN64)
  CHECK_EQ(pe.machine, 0x8664);  // x86-64
#else
  CHECK_EQ(pe.machine, 0x14C);  // i386
#endif
  CHECK_EQ(pe.exportDllName, std::string("Kly4qzt.dll"));
  const char* expected[] = {"KLY_Close",         "KLY_DeleteAllFiles",      "KLY_DeleteFile",
                            "KLY_GetAVIFile",    "KLY_GetConnectModel",     "KLY_GetFWVersion",
                            "KLY_GetFileInfo",   "KLY_GetImage",            "KLY_GetStorageMediaInfo",
                            "KLY_GetStorageMediaType", "KLY_GetThumbnail",  "KLY_Open",
                            "KLY_Snap"};
  CHECK_EQ(pe.exportedFunctions, 13u);  // no export by ordinal only
  REQUIRE(pe.exports.size() == 13);
  for (std::uint32_t i = 0; i < 13; ++i) {
    CHECK_EQ(pe.exports[i].name, std::string(expected[i]));
    CHECK_EQ(pe.exports[i].ordinal, i + 1);
  }
}

WIN_TEST(DllImportsOnlySystemDlls) {
  const wt::PeFile pe = wt::ReadPeFile(wt::DllPath());
  REQUIRE(pe.valid);
  // Keep these in lower case, since each import is lowered before it is compared.
  const std::string system[] = {"kernel32.dll", "user32.dll", "setupapi.dll", "msvcrt.dll"};
  // With an empty list the loop below would pass without checking anything.
  CHECK(!pe.imports.empty());
  for (const wt::PeImport& imp : pe.imports) {
    const bool known = std::find(std::begin(system), std::end(system), Lower(imp.dll)) != std::end(system);
    if (!known) wt::Fail(__FILE__, __LINE__, "imports from " + imp.dll);
  }
}

WIN_TEST(DeviceCallsAndSleepGoThroughTheImportTable) {
  // Otherwise the emulated driver would not see them.
  wt::EmulatedDriver driver(nullptr);
  wt::LoadedDll dll(&driver);
  REQUIRE(dll.loaded());
  for (const std::string& name : dll.notImported()) {
    wt::Fail(__FILE__, __LINE__, "not imported: " + name);
  }
}

WIN_TEST(EachLoadStartsAFreshLibrary) {
  {
    // The inner scope unloads the DLL before the check. A module still mapped would keep its
    // globals, and the next LoadLibrary would only raise its reference count.
    wt::LoadedDll dll(nullptr);
    REQUIRE(dll.loaded());
  }
  CHECK(GetModuleHandleA("Kly4qzt.dll") == nullptr);
}

}  // namespace
