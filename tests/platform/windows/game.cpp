// The backend tests' stand-in for a game: a large ordinary window that takes the focus, as a
// game in the foreground does. It sets the event named by its first argument once its window is
// in front, and with "--hold-hotkey MODIFIERS KEY" (numbers, as RegisterHotKey takes them) it
// first takes that hot key for itself, as another program holding a shortcut would. It runs
// until its window is closed or the test ends it.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK game_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE module, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  for (int i = 2; i + 2 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--hold-hotkey") == 0) {
      if (!RegisterHotKey(nullptr, 1, static_cast<UINT>(std::wcstoul(argv[i + 1], nullptr, 0)),
                          static_cast<UINT>(std::wcstoul(argv[i + 2], nullptr, 0)))) {
        return 3;
      }
    }
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = game_proc;
  window_class.hInstance = module;
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  window_class.lpszClassName = L"QuenvaleTestGame";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"QuenvaleTestGame", L"Quenvale test game", WS_POPUP, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                nullptr, nullptr, module, nullptr);
  if (window == nullptr) return 4;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  bool told = false;
  MSG message;
  while (true) {
    // Ready once the window is in front: the window system confirms it asynchronously.
    while (!told && PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) == FALSE) {
      if (GetForegroundWindow() == window) {
        if (ready != nullptr) SetEvent(ready);
        told = true;
      } else {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      }
    }
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
