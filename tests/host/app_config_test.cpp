/*
 * Pins the program's fixed configuration: security policy, identity, window settings, embedded
 * files, updater settings, icon and version parser. The tests of the context build a fresh one
 * from the embedded front end and compare its fields with literals, so a wanted change of a value
 * has to be made here as well. The base64 decoder serves the updater test, which unwraps the
 * public key in two layers.
 */
#include "main/app_config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Collects six bits per character and emits a byte whenever eight are pending: `TWFu` gives `Man`.
// Used-up bits stay in `bits`, but the mask keeps them out of the output. Decoding ends at the
// first `=`; a character outside the alphabet, a line break included, gives `<invalid>`.
std::string base64_decode(std::string_view text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t value = alphabet.find(c);
    if (value == std::string::npos) return "<invalid>";
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

TEST(AppConfig, ContentSecurityPolicyText) {
  EXPECT_EQ(qv::content_security_policy(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob: asset: "
            "http://asset.localhost; media-src 'self' blob: data:; worker-src 'self' blob:; "
            "connect-src 'self' ipc: http://ipc.localhost https://dispatch.quenvale.net "
            "wss://dispatch.quenvale.net https: wss:");
}

TEST(AppConfig, IdentityAndWindow) {
  const qv::shell::AppContext context = qv::build_app_context(qv::embedded_front_end());
  EXPECT_EQ(context.product_name, "Quenvale Radio");
  EXPECT_EQ(context.version, "0.6.0");
  int dots = 0;
  for (char c : context.identifier) dots += c == '.';
  EXPECT_EQ(dots, 3) << "a reverse-domain name of four labels";

  const qv::shell::WindowConfig& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quenvale Radio");
  EXPECT_EQ(w.width, 240u);
  EXPECT_EQ(w.height, 660u);
  EXPECT_TRUE(w.visible && w.closable && w.transparent && w.always_on_top && w.skip_taskbar);
  EXPECT_FALSE(w.resizable || w.maximizable || w.minimizable || w.focus_on_create ||
               w.decorations || w.shadow);
  EXPECT_EQ(context.content_security_policy, qv::content_security_policy());
}

TEST(AppConfig, EmbeddedFilesAreServedFromTheTable) {
  // Read just before the build, so files decompressed by earlier tests in the process do not
  // count.
  const uint64_t before = qv::embedded_decompressions();
  const qv::shell::AppContext context = qv::build_app_context(qv::embedded_front_end());
  EXPECT_EQ(qv::embedded_decompressions(), before) << "building decompresses nothing";
  const auto index = context.embedded_file("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, *qv::get_embedded_file("/index.html"));
  // The lookup needs the leading slash; the bare name finds nothing.
  EXPECT_FALSE(context.embedded_file("index.html").has_value());
}

TEST(AppConfig, SelfUpdateSettings) {
  const qv::shell::AppContext context = qv::build_app_context(qv::embedded_front_end());
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  std::string url = context.updater.endpoints[0];
  ASSERT_TRUE(url.starts_with("https://"));
  // Fills in the placeholders for version 0.6.0 on Windows. Each one has to occur: otherwise
  // `find` gives `npos`, and `replace` throws and fails the test.
  for (auto [from, to] : {std::pair{"{{target}}", "windows"},
                          {"{{arch}}", "x86_64"},
                          {"{{current_version}}", "0.6.0"}}) {
    url.replace(url.find(from), std::string_view(from).size(), to);
  }
  EXPECT_TRUE(url.ends_with("/updates/windows/x86_64/0.6.0")) << url;
  EXPECT_EQ(context.updater.install_mode, "passive");
  ASSERT_EQ(context.updater.public_key.size(), 152u);
  const std::string key_file = base64_decode(context.updater.public_key);
  EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key ")) << key_file;
  // The decoded key is a comment line followed by a second base64 text. Its last character is cut
  // off first, because a line break there would make the decoder answer `<invalid>`.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1);
  EXPECT_TRUE(base64_decode(key_line.substr(0, key_line.size() - 1)).starts_with("Ed"));
}

TEST(AppConfig, WindowIcon) {
  const qv::shell::AppContext context = qv::build_app_context(qv::embedded_front_end());
  ASSERT_TRUE(context.default_icon.has_value());
  const qv::shell::RgbaImage& icon = *context.default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  EXPECT_EQ(icon.pixels[3], 0) << "soft corner is transparent";
  // Four bytes a pixel with alpha last: row 16, column 16 is pixel 528, whose alpha is byte 2115
  // of the 4096.
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255) << "centre is opaque";
}

TEST(AppConfig, SemanticVersionParsing) {
  EXPECT_EQ(qv::parse_semantic_version("0.6.0"), (qv::SemanticVersion{0, 6, 0}));
  EXPECT_EQ(qv::parse_semantic_version("10.20.30"), (qv::SemanticVersion{10, 20, 30}));
  // Covers missing, extra and empty parts, a prefix, a leading zero, a letter, a sign, a trailing
  // blank and a number beyond 32 bits.
  for (const char* bad : {"", "0.6", "0.6.0.0", "v0.6.0", "0.06.0", "0.6.x", "0..0", "-1.0.0",
                          "0.6.0 ", "99999999999.0.0"}) {
    EXPECT_FALSE(qv::parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
