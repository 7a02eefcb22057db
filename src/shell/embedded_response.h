// The answer to a web view's request for one of the embedded front-end files under the
// application's origin: the file with its content type (an HTML page under the
// content-security policy), or "not found"; never stored by the web view's cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace qv::shell {

struct EmbeddedResponse {
  int status = 200;
  std::string reason;  // "OK", "Not Found"
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};

// The answer for `path` ("/index.html"; "" and "/" are the entry page).
EmbeddedResponse serve_embedded(const AppContext& context, std::string_view path);

// The content type served for a file, from its name's extension.
std::string_view content_type_for(std::string_view path);

// Whether the path names an HTML page (served under the content-security policy).
bool is_html_page(std::string_view path);

}  // namespace qv::shell
