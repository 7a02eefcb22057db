#include "platform/linux/environment.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/loopback_cert_option.h"

namespace qv::linux_shell {

ShellOptions parse_options(const std::vector<std::string>& args) {
  return ShellOptions{.trust_loopback_cert = shell::loopback_cert_option(args)};
}

bool is_app_uri(std::string_view uri) {
  std::string_view origin(kAppOrigin);
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::filesystem::path xdg_home(const char* variable, const char* fallback_under_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::filesystem::path(home) / fallback_under_home;
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace qv::linux_shell
