#include "platform/windows/raw_input.h"

#include <string>

#include "platform/windows/win32_error.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kClassName[] = L"QuenvaleRadioRawInput";
constexpr wchar_t kWindowTitle[] = L"Quenvale Radio PTT";
constexpr USHORT kGenericDesktop = 1;
constexpr USHORT kMouse = 2;
constexpr USHORT kKeyboard = 6;
constexpr USHORT kSideButtons =
    RI_MOUSE_BUTTON_4_DOWN | RI_MOUSE_BUTTON_4_UP | RI_MOUSE_BUTTON_5_DOWN | RI_MOUSE_BUTTON_5_UP;

// The sink of the loop running on this thread (the window has no creation parameter).
thread_local shell::RawInputSink* t_sink = nullptr;

// One record per WM_INPUT, read into a zeroed stack buffer of one RAWINPUT (48 bytes); a
// record that does not fit, or fails to read, is ignored. No allocation, lock or wait: this
// runs for every key and mouse report of the desktop.
LRESULT CALLBACK raw_input_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INPUT && t_sink != nullptr) {
    RAWINPUT record{};
    static_assert(sizeof(record) == 48);
    UINT size = sizeof(record);
    UINT read = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, &record, &size,
                                sizeof(RAWINPUTHEADER));
    if (read != 0 && read != static_cast<UINT>(-1)) {
      if (record.header.dwType == RIM_TYPEMOUSE) {
        const USHORT buttons = record.data.mouse.usButtonFlags & kSideButtons;
        if (buttons != 0) t_sink->on_mouse(shell::RawMouse{buttons});
      } else if (record.header.dwType == RIM_TYPEKEYBOARD) {
        const RAWKEYBOARD& key = record.data.keyboard;
        t_sink->on_keyboard(shell::RawKeyboard{
            .make_code = key.MakeCode,
            .flags = static_cast<uint16_t>(key.Flags & (RI_KEY_BREAK | RI_KEY_E0)),
            .vkey = key.VKey,
        });
      }
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

static_assert(shell::raw_key_break == RI_KEY_BREAK && shell::raw_key_e0 == RI_KEY_E0);
static_assert(shell::raw_mouse_button4_down == RI_MOUSE_BUTTON_4_DOWN &&
              shell::raw_mouse_button5_up == RI_MOUSE_BUTTON_5_UP);

}  // namespace

shell::Status Win32RawInput::run(shell::RawInputSink& sink) {
  thread_id_.exchange(GetCurrentThreadId());
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return shell::error("GetModuleHandleW failed: " + last_error_text());
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = raw_input_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  if (RegisterClassW(&window_class) == 0) {
    return shell::error("RegisterClassW failed: " + last_error_text());
  }
  HWND window = CreateWindowExW(0, kClassName, kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                module, nullptr);
  if (window == nullptr) return shell::error("CreateWindowExW failed: " + last_error_text());
  RAWINPUTDEVICE devices[2] = {
      {kGenericDesktop, kKeyboard, RIDEV_INPUTSINK, window},
      {kGenericDesktop, kMouse, RIDEV_INPUTSINK, window},
  };
  if (!register_devices_(devices, 2, sizeof(RAWINPUTDEVICE))) {
    std::string why = last_error_text();
    DestroyWindow(window);
    return shell::error("RegisterRawInputDevices failed: " + why);
  }
  t_sink = &sink;
  // The thread has its message queue now (the window made it): a stop from here on reaches the
  // loop. One that came before found no queue; the flag it left ends the run here.
  if (!stopped_.load()) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  t_sink = nullptr;
  RAWINPUTDEVICE removal[2] = {
      {kGenericDesktop, kKeyboard, RIDEV_REMOVE, nullptr},
      {kGenericDesktop, kMouse, RIDEV_REMOVE, nullptr},
  };
  register_devices_(removal, 2, sizeof(RAWINPUTDEVICE));
  DestroyWindow(window);
  return {};
}

void Win32RawInput::stop() {
  stopped_.store(true);
  if (uint32_t thread = thread_id_.load(); thread != 0) {
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }
}

}  // namespace qv::windows_shell
