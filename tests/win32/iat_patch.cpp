/*
 * Walks the import descriptors of a module already mapped into this process and compares each
 * imported name with the hooks. A match has its address slot overwritten, so later calls through
 * that slot land in the replacement.
 */
#include "iat_patch.h"

#include <cstring>

namespace wt {

std::vector<std::string> PatchImports(HMODULE module, const std::vector<ImportHook>& hooks) {
  std::vector<bool> found(hooks.size(), false);
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress != 0) {
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
      // The loader has filled FirstThunk with addresses, so the names are read from the parallel
      // OriginalFirstThunk table. Both pointers advance together, which keeps each name beside its
      // own slot.
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
          base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        // An import by ordinal carries no name to compare.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        const char* name = reinterpret_cast<const char*>(byName->Name);
        for (std::size_t h = 0; h < hooks.size(); ++h) {
          if (std::strcmp(name, hooks[h].function) != 0) continue;
          DWORD old = 0;
          // The slot may lie in a read-only page, where the write would fault.
          VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
          slots->u1.Function = reinterpret_cast<ULONG_PTR>(hooks[h].replacement);
          VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
          found[h] = true;
        }
      }
    }
  }
  std::vector<std::string> missing;
  for (std::size_t h = 0; h < hooks.size(); ++h) {
    if (!found[h]) missing.push_back(hooks[h].function);
  }
  return missing;
}

}  // namespace wt
