// One scenario through all thirteen exports, written once and run by both builds: the
// host build (tests/win32/host) and the Windows DLL under Wine (scenario_test.cpp), on
// the same camera image. Everything the exports deliver goes into files of an output
// folder; the two folders must be equal byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kly4qzt/kly4qzt.h"

namespace wt {

struct ScenarioApi {
  int32_t(KLY_CALL* Close)();
  int32_t(KLY_CALL* DeleteAllFiles)();
  int32_t(KLY_CALL* DeleteFile)(int32_t);
  int32_t(KLY_CALL* GetAVIFile)(int32_t, const char*);
  int32_t(KLY_CALL* GetConnectModel)();
  int32_t(KLY_CALL* GetFWVersion)(char*);
  int32_t(KLY_CALL* GetFileInfo)(int32_t, FileInfo*);
  int32_t(KLY_CALL* GetImage)(int32_t, KLY_HGLOBAL);
  int32_t(KLY_CALL* GetStorageMediaInfo)(StorageMediaInfo*);
  int32_t(KLY_CALL* GetStorageMediaType)(int32_t*);
  int32_t(KLY_CALL* GetThumbnail)(int32_t, KLY_HGLOBAL);
  int32_t(KLY_CALL* Open)();
  int32_t(KLY_CALL* Snap)();

  // The platform's moveable blocks (GlobalAlloc on Windows, KLY_HostAlloc on the host).
  KLY_HGLOBAL (*Alloc)(std::size_t bytes);  // zero-filled
  void* (*Lock)(KLY_HGLOBAL block);
  void (*Unlock)(KLY_HGLOBAL block);
  void (*Free)(KLY_HGLOBAL block);
};

// Runs the scenario, writing into `folder` (which ends in the path separator and
// exists). The log of every call and result goes to results.txt there. False when a
// file could not be written.
bool RunScenario(const ScenarioApi& api, const std::string& folder);

// Writes lines (each ended by "\n") or bytes to folder + name.
bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines);
bool WriteBytesFile(const std::string& path, const void* data, std::size_t size);

// The names of the files the scenario writes, in the order it writes them (after a run).
const std::vector<std::string>& ScenarioFiles();

}  // namespace wt
