/*
 * Tells the application's own URIs from foreign ones and reduces them to file paths; app_path
 * drops the origin by length alone, so it expects a URI that is_app_uri accepts.
 */
#include "shell/app_origin.h"

namespace qv::shell {

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

std::string app_path(std::string_view uri) {
  std::string_view path = uri.substr(kAppOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

}  // namespace qv::shell
