// The program's one running instance per user and configuration folder on Windows: a named
// mutex in the session's namespace, held for the process's life (the system lets go of it
// however the process ends), and a message-only window of a class named after the same key, to
// which later starts post a request to show the running instance.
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

  // From now on `on_request` runs on the main thread for every later start that asks; a
  // request that came before runs at once.
  void listen(std::function<void()> on_request);

 private:
  SingleInstance(HANDLE mutex, std::wstring class_name);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  std::wstring class_name_;
  HWND window_ = nullptr;
  bool asked_ = false;
  std::function<void()> on_request_;
};

}  // namespace qv::windows_shell
