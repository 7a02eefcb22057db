#include "main/app_config.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "main/grants.h"

namespace qv {

namespace {

constexpr std::string_view kVersionText = "0.6.0";
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDI1QUFBMDgyRTY3MjIzOQpSV1E1SW1jdUNLcGFB"
    "c1ZmSkRwdjhkdGVvQlNHYy9sSjVxM0Mwb1ZPQmdPenN5d25LL3EwaDZuMgo=";

[[noreturn]] void build_defect(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

// The 32-pixel window icon: a near-black tile with soft corners, a dark grey hand-held radio with
// an amber-outlined black screen over three grille bars, and an amber antenna with a ball tip
// sending two wave arcs up to the right.
shell::RgbaImage default_window_icon() {
  constexpr uint32_t kSize = 32;
  shell::RgbaImage icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= int{kSize} || y >= int{kSize}) return;
    uint8_t* p = &icon.pixels[(static_cast<size_t>(y) * kSize + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  auto inside_rounded = [](int x, int y, int x0, int y0, int x1, int y1, int radius) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const int cx = x < x0 + radius ? x0 + radius : (x > x1 - radius ? x1 - radius : x);
    const int cy = y < y0 + radius ? y0 + radius : (y > y1 - radius ? y1 - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  const uint8_t amber[3] = {245, 166, 35};
  for (int y = 0; y < int{kSize}; ++y) {
    for (int x = 0; x < int{kSize}; ++x) {
      if (inside_rounded(x, y, 0, 0, 31, 31, 6)) put(x, y, 20, 20, 22);
      if (inside_rounded(x, y, 9, 11, 22, 29, 2)) put(x, y, 62, 62, 66);
      const bool screen_edge = x >= 11 && x <= 20 && y >= 13 && y <= 18;
      if (screen_edge) put(x, y, amber[0], amber[1], amber[2]);
      if (x >= 12 && x <= 19 && y >= 14 && y <= 17) put(x, y, 0, 0, 0);
      if (x >= 12 && x <= 19 && (y == 21 || y == 24 || y == 27)) put(x, y, 34, 34, 38);
      if (x >= 19 && x <= 20 && y >= 5 && y <= 10) put(x, y, amber[0], amber[1], amber[2]);
      const int bx = x - 20, by = y - 4;
      if (bx * bx + by * by <= 2) put(x, y, amber[0], amber[1], amber[2]);
      // Wave arcs in the upper-right quarter around the ball.
      const double d = std::sqrt(double(bx * bx + by * by));
      if (bx > 0 && by < 0 && (std::fabs(d - 4.5) < 0.6 || std::fabs(d - 7.5) < 0.6)) {
        put(x, y, amber[0], amber[1], amber[2]);
      }
    }
  }
  return icon;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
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
  context.content_security_policy = content_security_policy();
  context.updater = shell::UpdaterConfig{
      .endpoints = {std::string(kUpdateOrigin) +
                    "/updates/{{target}}/{{arch}}/{{current_version}}"},
      .public_key = std::string(kUpdatePublicKey),
      .install_mode = "passive",
  };
  context.grants = command_grants();
  context.default_icon = default_window_icon();
  context.embedded_file = [files](std::string_view path) { return get_embedded_file(files, path); };
  return context;
}

}  // namespace qv
