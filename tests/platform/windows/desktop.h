// What the backend tests share: the running application, the stand-in game in front of it,
// commands of the X desktop under Wine (xdotool, xclip), and waiting for the work of other
// threads and processes.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/app.h"

namespace qv::wintest {

// The application the test program runs (set before the first test).
shell::App& app();
// The overlay window's handle.
HWND overlay();

// Waits up to `timeout` for `done` to hold, checking every 10 ms; true when it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a command of the X desktop through /bin/sh (Wine starts Unix programs, but cannot wait
// for them: the command leaves a mark when it is done) and returns its standard output, or
// the reason it did not finish in time.
shell::Result<std::string> run_unix(const std::string& command);

// A folder of this test program under /tmp, reached from here as Z:\tmp\....
std::filesystem::path scratch_dir();

// The stand-in game, started in front of the overlay: it has the focus while a test runs.
// Ended when the object goes.
class Game {
 public:
  // `extra` goes on the game's command line (for example "--hold-hotkey 6 0x59").
  explicit Game(const std::wstring& extra = L"");
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Whether the game's window came to the front.
  bool ready() const { return ready_; }
  HWND window() const;
  // Whether `window` belongs to the game's process.
  bool owns(HWND window) const;

 private:
  PROCESS_INFORMATION process_{};
  bool ready_ = false;
};

// The path of a file beside this test program (the helper programs are built there).
std::filesystem::path beside_program(const std::wstring& name);

}  // namespace qv::wintest
