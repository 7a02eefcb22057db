/*
 * Assembles the context the shell runs from: constants for identity, window and updates, plus the
 * policy text, the grants, the icon and a lookup into the embedded files. The version text is
 * parsed before anything is filled in, and a text that fails ends the process. The parsed numbers
 * are dropped there; the context carries the text itself.
 */
#include "main/app_config.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "main/grants.h"

namespace qv {

namespace {

constexpr std::string_view kVersionText = "0.6.0";
// The update key (the minisign public key file in base64), set in community.json.
constexpr std::string_view kUpdatePublicKey = QV_UPDATE_PUBLIC_KEY;

// The text is printed with an explicit length because a string_view need not end in a null
// character.
[[noreturn]] void build_defect(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The loop fills the fields through these pointers in reading order, so "0.6.0" gives major 0,
  // minor 6, patch 0.
  uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // No leading zeros, no sign, digits only.
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < end && p[1] != '.')) {
      return std::nullopt;
    }
    // from_chars stops at the first non-digit and reports a number too large for 32 bits, so
    // "4294967296.0.0" gives none.
    const auto [next, error] = std::from_chars(p, end, *parts[i]);
    if (error != std::errc{}) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return version;
}

std::string content_security_policy() {
  const std::string host(kDispatchHost);
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "img-src 'self' data: blob: asset: http://asset.localhost",
      "media-src 'self' blob: data:",
      "worker-src 'self' blob:",
      "connect-src 'self' ipc: http://ipc.localhost https://" + host + " wss://" + host +
          " https: wss:",
  };
  std::string text;
  // The separator goes in front of each directive but the first, so the policy does not end in ";
  // ".
  for (const std::string& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive;
  }
  return text;
}

shell::AppContext build_app_context(EmbeddedTable files) {
  if (!parse_semantic_version(kVersionText)) {
    build_defect("the built-in version text is not a semantic version");
  }
  shell::AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersionText);
  context.identifier = std::string(kAppIdentifier);
  shell::WindowConfig& window = context.window;
  window.label = std::string(kMainWindowLabel);
  window.title = std::string(kProductName);
  window.url = "index.html";
  window.width = 240;
  window.height = 660;
  window.resizable = false;
  window.maximizable = false;
  window.minimizable = false;
  window.closable = true;
  window.visible = true;
  window.focus_on_create = false;
  window.transparent = true;
  window.decorations = false;
  window.shadow = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  // The page's audio and its link's heartbeats run on timers while the overlay is hidden.
  window.throttle_hidden_timers = false;
  context.content_security_policy = content_security_policy();
  context.updater = shell::UpdaterConfig{
      .endpoints = {std::string(kUpdateOrigin) +
                    "/updates/{{target}}/{{arch}}/{{current_version}}"},
      .public_key = std::string(kUpdatePublicKey),
      .install_mode = "passive",
  };
  context.grants = command_grants();
  context.default_icon = default_window_icon();
  // The closure captures the table by value, since it is called after this function has returned
  // and its parameter is gone.
  context.embedded_file = [files](std::string_view path) { return get_embedded_file(files, path); };
  return context;
}

}  // namespace qv
