// The trace viewer's window: a top-level window titled "VIDezodar" that takes every
// WM_COPYDATA the library sends and hands it on. Used by VIDezodar.exe and by
// klycam.exe's trace command.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace videzodar {

// The text of a message: its bytes up to the first zero within cbData.
std::string LineOf(const COPYDATASTRUCT& copy);
// Whether the last of the cbData bytes is the terminating zero.
bool Terminated(const COPYDATASTRUCT& copy);

// Makes the window and runs its message loop until it is closed (WM_CLOSE, Ctrl+C in
// the console) or, when limit is not negative, until `limit` messages have arrived.
// `onMessage` is called for each one, with the window's list showing its line.
// Returns 0, or 1 when the window could not be made.
int RunTraceWindow(const std::function<void(const COPYDATASTRUCT&)>& onMessage, long limit);

}  // namespace videzodar
