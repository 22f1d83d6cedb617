// VIDezodar for Windows: the trace viewer. Its top-level window is titled "VIDezodar";
// every line that arrives as WM_COPYDATA is printed to standard output (and shown in
// the window's list).
//
//   VIDezodar.exe            one line per message, as received
//   VIDezodar.exe --sizes    each line preceded by "[dwData cbData] ", and followed by
//                            " (no terminating zero)" when the last of the cbData bytes
//                            is not 0
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kTitle[] = "VIDezodar";
constexpr char kClass[] = "KlyVIDezodar";
constexpr int kListId = 1;
constexpr int kShownLines = 1000;

bool showSizes = false;
HWND list = nullptr;

// The text of a message: up to its first zero within cbData bytes.
std::string LineOf(const COPYDATASTRUCT& copy) {
  if (copy.lpData == nullptr || copy.cbData == 0) return std::string();
  const char* data = static_cast<const char*>(copy.lpData);
  const void* zero = std::memchr(data, 0, copy.cbData);
  const std::size_t n = zero != nullptr ? static_cast<const char*>(zero) - data : copy.cbData;
  return std::string(data, n);
}

void Show(const COPYDATASTRUCT& copy) {
  const std::string line = LineOf(copy);
  if (showSizes) {
    const bool terminated =
        copy.lpData != nullptr && copy.cbData != 0 && static_cast<const char*>(copy.lpData)[copy.cbData - 1] == 0;
    std::printf("[%lu %lu] %s%s\n", static_cast<unsigned long>(copy.dwData),
                static_cast<unsigned long>(copy.cbData), line.c_str(),
                terminated ? "" : " (no terminating zero)");
  } else {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  if (list != nullptr) {
    if (SendMessageA(list, LB_GETCOUNT, 0, 0) >= kShownLines) SendMessageA(list, LB_DELETESTRING, 0, 0);
    const LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      list = CreateWindowExA(0, "LISTBOX", nullptr,
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0,
                             window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)),
                             GetModuleHandleA(nullptr), nullptr);
      return 0;
    case WM_SIZE:
      if (list != nullptr) MoveWindow(list, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_COPYDATA:
      if (lParam != 0) Show(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") == 0) {
      showSizes = true;
    } else {
      std::fprintf(stderr, "usage: VIDezodar [--sizes]\n");
      return 2;
    }
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls{};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = kClass;
  if (RegisterClassA(&cls) == 0) return 1;
  HWND window = CreateWindowExA(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 480, 320, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
