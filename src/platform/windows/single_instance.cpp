// The program's one running instance per user and configuration folder on Windows: a named
// mutex in the session's namespace, held for the process's life (the system lets go of it
// however the process ends), and a message-only window of a class named after the same key, to
// which later starts post a request to show the running instance, or (the installer's start with
// "--quit") to end as its tray's Quit does.
#include "shell/single_instance.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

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

UINT quit_message() {
  static const UINT message = RegisterWindowMessageW(L"QuenvaleRadioQuitInstance");
  return message;
}

// The names of one program's instance for one configuration folder: its mutex in the session's
// namespace and its window's class.
struct InstanceNames {
  std::wstring mutex;
  std::wstring window_class;
};

InstanceNames instance_names(std::string_view identifier, const std::filesystem::path& config_dir) {
  const std::wstring key =
      shell::to_utf16_lossy(std::string(identifier) + "-" + shell::instance_key(config_dir));
  return {L"Local\\" + key, L"QuenvaleRadioInstance-" + key};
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

// The user a process runs as, compared with this process's: the quit request goes to the same
// user's radio only.
bool runs_as_this_user(DWORD process_id) {
  auto user_of = [](HANDLE process, std::vector<unsigned char>& buffer) -> PSID {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read =
        size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
  };
  const HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (other == nullptr) return false;
  std::vector<unsigned char> theirs, ours;
  const PSID their_user = user_of(other, theirs);
  CloseHandle(other);
  const PSID our_user = user_of(GetCurrentProcess(), ours);
  return their_user != nullptr && our_user != nullptr && EqualSid(their_user, our_user);
}

class InstanceMutex final : public shell::SingleInstance {
 public:
  // Takes the mutex for the configuration folder `config_dir` of the program `identifier`
  // (main thread: the window belongs to it). None when another process holds it; that
  // process has then been asked to show itself.
  static shell::Result<std::unique_ptr<shell::SingleInstance>> claim(
      std::string_view identifier, const std::filesystem::path& config_dir);
  ~InstanceMutex() override;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;

  // Asks the running instance of the same program, configuration folder and user to end as its
  // tray's Quit does. False when none runs (or it belongs to another user, which is never asked);
  // an error when the platform cannot tell.
  static shell::Result<bool> ask_to_quit(std::string_view identifier,
                                         const std::filesystem::path& config_dir);

  // From now on `on_request` runs on the main thread for every later start that asks to show,
  // and `on_quit` for a request to end; requests that came before run at once.
  void listen(std::function<void()> on_request, std::function<void()> on_quit) override;

 private:
  InstanceMutex(HANDLE mutex, std::wstring class_name);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  std::wstring class_name_;
  HWND window_ = nullptr;
  bool asked_ = false;
  bool asked_to_quit_ = false;
  std::function<void()> on_request_;
  std::function<void()> on_quit_;
};

}  // namespace

shell::Result<bool> InstanceMutex::ask_to_quit(std::string_view identifier,
                                               const std::filesystem::path& config_dir) {
  const InstanceNames names = instance_names(identifier, config_dir);
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
  if (mutex == nullptr) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    return shell::error("OpenMutexW failed: " + last_error_text());
  }
  CloseHandle(mutex);
  for (int attempt = 0; attempt < kKnockAttempts; ++attempt) {
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, names.window_class.c_str(), nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      if (process == 0 || !runs_as_this_user(process)) return false;
      if (!PostMessageW(window, quit_message(), 0, 0)) {
        return shell::error("PostMessageW failed: " + last_error_text());
      }
      return true;
    }
    std::this_thread::sleep_for(kKnockPause);
  }
  return false;
}

shell::Result<std::unique_ptr<shell::SingleInstance>> InstanceMutex::claim(
    std::string_view identifier, const std::filesystem::path& config_dir) {
  InstanceNames names = instance_names(identifier, config_dir);
  const std::wstring& mutex_name = names.mutex;
  std::wstring class_name = std::move(names.window_class);

  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) return shell::error("CreateMutexW failed: " + last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    knock(class_name);
    return std::unique_ptr<shell::SingleInstance>();
  }

  std::unique_ptr<InstanceMutex> instance(new InstanceMutex(mutex, std::move(class_name)));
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

InstanceMutex::InstanceMutex(HANDLE mutex, std::wstring class_name)
    : mutex_(mutex), class_name_(std::move(class_name)) {}

InstanceMutex::~InstanceMutex() {
  if (window_ != nullptr) DestroyWindow(window_);
  CloseHandle(mutex_);
}

void InstanceMutex::listen(std::function<void()> on_request, std::function<void()> on_quit) {
  on_request_ = std::move(on_request);
  on_quit_ = std::move(on_quit);
  if (asked_to_quit_ && on_quit_) {
    asked_to_quit_ = false;
    on_quit_();
    return;
  }
  if (asked_ && on_request_) {
    asked_ = false;
    on_request_();
  }
}

LRESULT CALLBACK InstanceMutex::window_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == show_message() || message == quit_message()) {
    auto* self = reinterpret_cast<InstanceMutex*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      const bool quit = message == quit_message();
      const std::function<void()>& handler = quit ? self->on_quit_ : self->on_request_;
      if (handler) {
        handler();
      } else {
        (quit ? self->asked_to_quit_ : self->asked_) = true;
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace qv::windows_shell

namespace qv::shell {

Result<std::unique_ptr<SingleInstance>> claim_single_instance(
    std::string_view identifier, const std::filesystem::path& config_dir) {
  return windows_shell::InstanceMutex::claim(identifier, config_dir);
}

Result<bool> ask_single_instance_to_quit(std::string_view identifier,
                                         const std::filesystem::path& config_dir) {
  return windows_shell::InstanceMutex::ask_to_quit(identifier, config_dir);
}

}  // namespace qv::shell
