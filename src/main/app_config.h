// The application's fixed description: identity, the overlay window, the content-security
// policy, self-update settings, the window icon and the embedded front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/embedded_files.h"
#include "main/window_icon.h"
#include "shell/context.h"

namespace qv {

inline constexpr std::string_view kProductName = "Quenvale Radio";
inline constexpr std::string_view kAppIdentifier = "net.quenvale.radio.overlay";
inline constexpr std::string_view kMainWindowLabel = "main";
// The community's servers, set when the program is built in community.json (which
// src/CMakeLists.txt passes in): the host of the built-in dispatch server (the front end's
// default origin) and the update server's origin.
inline constexpr std::string_view kDispatchHost = QV_DISPATCH_HOST;
inline constexpr std::string_view kUpdateOrigin = QV_UPDATE_ORIGIN;

struct SemanticVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// The whole context, from constants. A constant that does not parse is a defect of the build and
// ends the process.
shell::AppContext build_app_context(EmbeddedTable files);

// The policy text: eight directives joined by "; ".
std::string content_security_policy();

// "1.2.3" → version; none for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace qv
