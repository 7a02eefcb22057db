#include "platform/linux/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv::linux_shell {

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

namespace {
std::vector<std::string>& set_for_web_view() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

void set_web_view_variables() {
  struct Variable {
    const char* name;
    const char* value;
  };
  static constexpr Variable kVariables[] = {
      // WebKit paints the page with the GPU by default. Under software GL its painting
      // threads never rest (most of a core with nothing changing) and their buffers double the
      // web process's memory; painting on the CPU, the small, mostly still overlay costs next to
      // nothing while it does not change, and keeps its clear parts clear (the other two ways
      // out, without DMA-BUF buffers or without compositing, lose the transparency).
      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
      // JavaScriptCore recompiles WebAssembly that runs hot with its optimizing tier, on
      // several threads: the codec turns hot in the first transmission, and that compile takes
      // 0.6-0.9 s of CPU within the transmission's first 1.5 s, on two cores nearly all of
      // them, while the capture, the page and the sound server wait for a turn. Without that
      // tier the codec keeps the code compiled before it turned hot, and the page's main
      // thread takes about a tenth more CPU while transmitting.
      {"JSC_useOMGJIT", "false"},
  };
  // A value set by the user is kept, and handed on to the programs the host starts.
  for (const auto& [name, value] : kVariables) {
    if (std::getenv(name) != nullptr) continue;
    setenv(name, value, 1);
    set_for_web_view().emplace_back(name);
  }
}

const std::vector<std::string>& without_web_view_variables() {
  return set_for_web_view();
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
