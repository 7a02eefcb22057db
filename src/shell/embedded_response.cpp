/*
 * Builds the whole answer to a request for an embedded file. serve_embedded settles the file name
 * first, then uses that same name for the lookup, the content type and the choice of policy
 * header. A missing file becomes a complete 404 answer, so callers need no separate error path.
 */
#include "shell/embedded_response.h"

namespace qv::shell {

namespace {

std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension, while
  // "/a/b.min.js" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

EmbeddedResponse serve_embedded(const AppContext& context, std::string_view path) {
  const std::string file = path.empty() || path == "/" ? "/index.html" : std::string(path);
  // Calling an empty std::function would throw, so a context without a file source is treated as
  // having no such file.
  auto bytes = context.embedded_file ? context.embedded_file(file) : std::nullopt;
  EmbeddedResponse response;
  if (bytes) {
    response.reason = "OK";
    response.headers.emplace_back("Content-Type", content_type_for(file));
    // The test uses `file`, not `path`: for "/" it sees "/index.html", so the entry page gets its
    // policy too.
    if (is_html_page(file)) {
      response.headers.emplace_back("Content-Security-Policy", context.content_security_policy);
    }
    response.body = std::move(*bytes);
  } else {
    static constexpr std::string_view kMissing = "not found";
    response.status = 404;
    response.reason = "Not Found";
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body.assign(kMissing.begin(), kMissing.end());
  }
  // Added after both branches, so "not found" answers are kept out of the cache as well.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"txt", "text/plain; charset=utf-8"},
      {"map", "application/json"},
  };
  const std::string_view extension = extension_of(path);
  for (const Type& type : kTypes) {
    // The comparison is exact and case-sensitive; "PNG" or an empty extension matches no row and
    // falls through to the general binary type.
    if (type.extension == extension) return type.content_type;
  }
  return "application/octet-stream";
}

bool is_html_page(std::string_view path) {
  return extension_of(path) == "html";
}

}  // namespace qv::shell
