// The Windows headers as the backend uses them. windows.h turns several names of the
// Platform table (FindFirstFile, DeleteFile, RemoveDirectory, ...) into macros for their
// A/W variants; they are undone here and the backend calls the A functions by name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

#undef FindFirstFile
#undef FindNextFile
#undef DeleteFile
#undef RemoveDirectory
#undef CreateFile
#undef GetTempPath
