// The shell's plugins as the host's code uses them. Each operation returns the platform's
// error text on failure.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/accelerator.h"
#include "shell/result.h"

namespace qv::shell {

class App;

enum class ShortcutState { pressed, released };

// Called on the main thread for each press and release of a registered shortcut.
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

// System-wide keyboard shortcuts. Operations run on the main thread; callers elsewhere reach
// it through App::ask_main.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the system refuses the combination (for example another program holds it).
  virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
};

// Start at login for the current user, without extra launch arguments.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Writes `text` as plain text, exactly as given.
  virtual Status write_text(const std::string& text) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL, whole and unaltered, with the system's default handler for its scheme, and
  // calls `done` once with the outcome (on any thread; the caller's thread is not held while a
  // browser starts).
  virtual void open_url(const std::string& url, std::function<void(Status)> done) = 0;
  // Opens the file manager on the item's folder with the item selected.
  virtual Status reveal_item_in_dir(const std::filesystem::path& path) = 0;
  // Opens a file or folder with the system's default handler.
  virtual Status open_path(const std::filesystem::path& path) = 0;
};

// Self-update and process control. The host's code never calls them: page scripts reach
// them through the shell's own granted commands. Listed so that a backend offers them.
class Updater {
 public:
  virtual ~Updater() = default;
  // Checks the configured endpoint; the text names the available version, or is empty.
  virtual Result<std::string> check() = 0;
  // Downloads the update, verifies its signature against the configured key and installs it.
  virtual Status download_and_install() = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Starts the program anew and ends this process.
  virtual void restart() = 0;
};

}  // namespace qv::shell
