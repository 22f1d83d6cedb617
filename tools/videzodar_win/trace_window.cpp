/*
 * Shows a window whose list displays the text of each WM_COPYDATA message, after passing the
 * message to a callback. RunTraceWindow sets up one shared Viewer, which the window procedure and
 * the console handler reach through a global pointer, and then runs the message loop. Reaching the
 * limit, Ctrl+C and closing the window all lead through WM_CLOSE to WM_DESTROY, whose quit message
 * ends the loop.
 */
#include "trace_window.h"

#include <cstring>

namespace videzodar {
namespace {

constexpr char kTitle[] = "VIDezodar";  // what the library looks for
constexpr char kClass[] = "KlyVIDezodar";
constexpr int kListId = 1;
constexpr int kShownLines = 1000;

struct Viewer {
  std::function<void(const COPYDATASTRUCT&)> onMessage;
  // Messages still to take; a negative value never counts down and so means no limit.
  long left = -1;
  HWND window = nullptr;
  HWND list = nullptr;
};
Viewer* viewer = nullptr;

void ShowInList(const std::string& line) {
  if (viewer->list == nullptr) return;
  // At 1000 lines the oldest goes before the new one is added, so the list stops growing.
  if (SendMessageA(viewer->list, LB_GETCOUNT, 0, 0) >= kShownLines) {
    SendMessageA(viewer->list, LB_DELETESTRING, 0, 0);
  }
  const LRESULT at = SendMessageA(viewer->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  SendMessageA(viewer->list, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Created with no size; WM_SIZE fits it to the window.
      viewer->list = CreateWindowExA(
          0, "LISTBOX", nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0,
          0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)),
          GetModuleHandleA(nullptr), nullptr);
      return 0;
    case WM_SIZE:
      if (viewer->list != nullptr) MoveWindow(viewer->list, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_COPYDATA:
      if (lParam != 0) {
        const auto& copy = *reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Must finish with the data before returning, as the sender's buffer is valid only while
        // this message is handled.
        viewer->onMessage(copy);
        ShowInList(LineOf(copy));
        // The sender waits for this message; the window goes only after it is answered.
        if (viewer->left > 0 && --viewer->left == 0) PostMessageA(window, WM_CLOSE, 0, 0);
      }
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

BOOL WINAPI OnConsoleControl(DWORD) {
  // Windows calls this handler on a thread of its own, and a window can be destroyed only by the
  // thread that made it, hence a posted message.
  if (viewer != nullptr && viewer->window != nullptr) PostMessageA(viewer->window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

std::string LineOf(const COPYDATASTRUCT& copy) {
  if (copy.lpData == nullptr || copy.cbData == 0) return std::string();
  const char* data = static_cast<const char*>(copy.lpData);
  const void* zero = std::memchr(data, 0, copy.cbData);
  // Six bytes "ab", zero, "xyz" give "ab"; with no zero all cbData bytes are taken, and nothing
  // past them is read.
  const std::size_t n = zero != nullptr ? static_cast<const char*>(zero) - data : copy.cbData;
  return std::string(data, n);
}

bool Terminated(const COPYDATASTRUCT& copy) {
  return copy.lpData != nullptr && copy.cbData != 0 &&
         static_cast<const char*>(copy.lpData)[copy.cbData - 1] == 0;
}

int RunTraceWindow(const std::function<void(const COPYDATASTRUCT&)>& onMessage, long limit) {
  if (limit == 0) return 0;
  static Viewer v;  // the window procedure's state, for the one window there is
  v = Viewer{};
  v.onMessage = onMessage;
  v.left = limit;
  // Has to be set before CreateWindowExA, which sends WM_CREATE to the window procedure before it
  // returns.
  viewer = &v;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls{};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = kClass;
  if (RegisterClassA(&cls) == 0) return 1;
  v.window = CreateWindowExA(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             480, 320, nullptr, nullptr, instance, nullptr);
  if (v.window == nullptr) return 1;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  ShowWindow(v.window, SW_SHOWNORMAL);
  MSG msg;
  // GetMessageA gives 0 for the quit message and -1 on an error; both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  return 0;
}

}  // namespace videzodar
