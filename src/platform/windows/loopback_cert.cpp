/*
 * Takes the base64 text out of a PEM certificate file and recognises https addresses of 127.0.0.1.
 * Reading a file ends in pem_body, whose empty result becomes an error; the address check stands
 * apart from both.
 */
#include "platform/windows/loopback_cert.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/wide_text.h"

namespace qv::windows_shell {

std::string pem_body(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return {};
  begin += kBegin.size();
  // Searched from behind the opening marker, so an earlier closing marker is ignored.
  size_t end = pem.find(kEnd, begin);
  if (end == std::string_view::npos) return {};
  std::string body;
  for (char c : pem.substr(begin, end - begin)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body.push_back(c);
  }
  return body;
}

bool is_loopback_https(std::string_view uri) {
  constexpr std::string_view kHost = "https://127.0.0.1";
  return uri.starts_with(kHost) &&
         (uri.size() == kHost.size() || uri[kHost.size()] == ':' || uri[kHost.size()] == '/');
}

shell::Result<std::string> read_trusted_certificate(const std::string& file) {
  std::ifstream in(std::filesystem::path(shell::to_utf16_lossy(file)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Also catches a file that could not be opened, as the stream stays failed.
  if (!in) return shell::error("cannot read the loopback certificate " + file);
  std::string body = pem_body(text.str());
  if (body.empty())
    return shell::error("the loopback certificate " + file + " holds no certificate");
  return body;
}

}  // namespace qv::windows_shell
