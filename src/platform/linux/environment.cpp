#include "platform/linux/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv::linux_shell {

ShellOptions parse_options(const std::vector<std::string>& args) {
  ShellOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trust-loopback-cert" && i + 1 < args.size()) {
      options.trust_loopback_cert = args[++i];
    } else if (args[i].starts_with("--trust-loopback-cert=")) {
      options.trust_loopback_cert = args[i].substr(args[i].find('=') + 1);
    }
  }
  return options;
}

bool is_app_uri(std::string_view uri) {
  std::string_view origin(kAppOrigin);
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // A start without HOME (a service, `env -i`): the home the system records for the user.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

std::filesystem::path xdg_home(const char* variable, const char* fallback_under_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  std::filesystem::path home = home_folder();
  if (home.empty()) return {};
  return home / fallback_under_home;
}

shell::Result<std::filesystem::path> config_folder(std::string_view identifier) {
  std::filesystem::path base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return shell::error("neither XDG_CONFIG_HOME nor HOME is set");
  return base / identifier;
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
