#include "platform/windows/single_instance.h"

#include <chrono>
#include <thread>

#include "platform/windows/win32_error.h"
#include "shell/instance_key.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// How long a later start looks for the running instance's window: the running instance may be
// between taking its mutex and making its window.
constexpr int kKnockAttempts = 30;
constexpr auto kKnockPause = std::chrono::milliseconds(100);

UINT show_message() {
  static const UINT message = RegisterWindowMessageW(L"QuenvaleRadioShowInstance");
  return message;
}

// Asks the running instance to show itself, letting it take the foreground.
void knock(const std::wstring& class_name) {
  for (int attempt = 0; attempt < kKnockAttempts; ++attempt) {
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      if (process != 0) AllowSetForegroundWindow(process);
      PostMessageW(window, show_message(), 0, 0);
      return;
    }
    std::this_thread::sleep_for(kKnockPause);
  }
}

}  // namespace

shell::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(
    std::string_view identifier, const std::filesystem::path& config_dir) {
  const std::string key = std::string(identifier) + "-" + shell::instance_key(config_dir);
  const std::wstring mutex_name = L"Local\\" + shell::to_utf16_lossy(key);
  std::wstring class_name = L"QuenvaleRadioInstance-" + shell::to_utf16_lossy(key);

  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) return shell::error("CreateMutexW failed: " + last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    knock(class_name);
    return std::unique_ptr<SingleInstance>();
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance(mutex, std::move(class_name)));
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = instance->class_name_.c_str();
  if (RegisterClassW(&window_class) == 0) {
    return shell::error("RegisterClassW failed: " + last_error_text());
  }
  instance->window_ = CreateWindowExW(0, instance->class_name_.c_str(), L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, module, instance.get());
  if (instance->window_ == nullptr) {
    return shell::error("CreateWindowExW failed: " + last_error_text());
  }
  return instance;
}

SingleInstance::SingleInstance(HANDLE mutex, std::wstring class_name)
    : mutex_(mutex), class_name_(std::move(class_name)) {}

SingleInstance::~SingleInstance() {
  if (window_ != nullptr) DestroyWindow(window_);
  CloseHandle(mutex_);
}

void SingleInstance::listen(std::function<void()> on_request) {
  on_request_ = std::move(on_request);
  if (asked_ && on_request_) {
    asked_ = false;
    on_request_();
  }
}

LRESULT CALLBACK SingleInstance::window_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == show_message()) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (self->on_request_) {
        self->on_request_();
      } else {
        self->asked_ = true;
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace qv::windows_shell
