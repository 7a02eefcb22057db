// The application context: the fixed description of the program that the host hands to
// the shell when it runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.h"

namespace qv::shell {

// The one window the shell creates at start.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;     // the entry page, relative to the application's scheme
  uint32_t width = 0;  // inner size, logical pixels
  uint32_t height = 0;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = true;
  bool visible = true;
  bool focus_on_create = false;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Whether the page's timers may be slowed down while the window is hidden. Off, they keep
  // their pace: each backend tells its web engine so its own way.
  bool throttle_hidden_timers = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // may hold {{target}}, {{arch}}, {{current_version}}
  std::string public_key;              // base64 of a minisign public key file
  std::string install_mode;
};

// Which of the shell's own commands (event, window, tray, opener, updater, process, ...)
// page scripts may call: each grant names the command, the window label it applies to,
// and only pages served from the embedded files are granted anything.
struct CommandGrants {
  std::string window_label;
  std::vector<std::string> commands;  // "plugin:command", e.g. "window:show"
  // Whether a page in the window `label` may call `command`; `local` tells whether the
  // page was served from the embedded files.
  bool allows(std::string_view label, std::string_view command, bool local) const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // joined to the user's configuration home: the config folder
  WindowConfig window;
  std::string content_security_policy;
  UpdaterConfig updater;
  CommandGrants grants;
  std::optional<RgbaImage> default_icon;
  // The embedded front-end file at `path` ("/index.html"), whole, or none.
  std::function<std::optional<std::vector<uint8_t>>(std::string_view path)> embedded_file;
};

}  // namespace qv::shell
