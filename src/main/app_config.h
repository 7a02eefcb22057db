// The application's fixed description: identity, the overlay window, the content-security
// policy, self-update settings, icons and version data, and the embedded front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/embedded_files.h"

namespace qv {

inline constexpr std::string_view kProductName = "Quenvale Radio";
inline constexpr std::string_view kAppIdentifier = "net.quenvale.radio.overlay";
inline constexpr std::string_view kMainWindowLabel = "main";
// Host of the built-in dispatch server (the front end's default origin) and of the update server.
inline constexpr std::string_view kDispatchHost = "dispatch.quenvale.net";
inline constexpr std::string_view kUpdateOrigin = "https://updates.quenvale.net";

struct SemanticVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct Identity {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the application
  std::string title;
  double width = 0;   // inner size, logical pixels
  double height = 0;  //
  bool center = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus_on_create = false;
  bool focusable = true;
  bool transparent = true;
  bool decorations = false;
  bool shadow = false;
  bool always_on_top = true;
  bool always_on_bottom = false;
  bool skip_taskbar = true;
  bool content_protected = false;
  bool drag_drop = true;
  bool https_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool scripts = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public key file
  std::string windows_install_mode;
};

// Raw pixels: rows from the top, four bytes red, green, blue, alpha (not premultiplied).
struct WindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct VersionBlock {
  std::string company_name;
  std::string file_description;
  std::string file_version;
  std::string product_name;
  std::string product_version;
  std::string legal_copyright;
  uint16_t fixed_version[4] = {0, 0, 0, 0};
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  std::string content_security_policy;
  UpdaterConfig updater;
  WindowIcon default_window_icon;
  VersionBlock version_block;
  std::vector<std::string> bundle_icons;  // packaging icons, relative to the host's source folder
  std::string dev_url;
  std::string front_end_dist;
  EmbeddedTable embedded_files;
};

// The whole context, from constants. A constant that does not parse is a defect of the build and
// ends the process.
AppContext build_app_context(EmbeddedTable files);

// The policy text: eight directives joined by "; ".
std::string content_security_policy();

// "1.2.3" → version; none for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace qv
