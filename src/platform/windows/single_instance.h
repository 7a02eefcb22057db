// The program's one running instance per user and configuration folder on Windows: a named
// mutex in the session's namespace, held for the process's life (the system lets go of it
// however the process ends), and a message-only window of a class named after the same key, to
// which later starts post a request to show the running instance, or (the installer's start with
// "--quit") to end as its tray's Quit does.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::windows_shell {

class SingleInstance {
 public:
  // Takes the mutex for the configuration folder `config_dir` of the program `identifier`
  // (main thread: the window belongs to it). None when another process holds it; that
  // process has then been asked to show itself.
  static shell::Result<std::unique_ptr<SingleInstance>> claim(
      std::string_view identifier, const std::filesystem::path& config_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Asks the running instance of the same program, configuration folder and user to end as its
  // tray's Quit does. False when none runs (or it belongs to another user, which is never asked);
  // an error when the platform cannot tell.
  static shell::Result<bool> ask_to_quit(std::string_view identifier,
                                         const std::filesystem::path& config_dir);

  // From now on `on_request` runs on the main thread for every later start that asks to show,
  // and `on_quit` for a request to end; requests that came before run at once.
  void listen(std::function<void()> on_request, std::function<void()> on_quit);

 private:
  SingleInstance(HANDLE mutex, std::wstring class_name);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  std::wstring class_name_;
  HWND window_ = nullptr;
  bool asked_ = false;
  bool asked_to_quit_ = false;
  std::function<void()> on_request_;
  std::function<void()> on_quit_;
};

}  // namespace qv::windows_shell
