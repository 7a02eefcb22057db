// What the parts of the Linux shell share about the process and its surroundings: the options
// read from the command line, the application's web origin and the user's folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace qv::linux_shell {

// Options of the Linux shell read from the program's command line.
struct ShellOptions {
  // A loopback certificate (PEM) trusted for the loopback host alone.
  std::string trust_loopback_cert;
};

ShellOptions parse_options(const std::vector<std::string>& args);

// The application's web origin: the embedded files are served under it. It never changes:
// the page's local storage belongs to it.
inline constexpr const char* kAppScheme = "quenvale";
inline constexpr const char* kAppOrigin = "quenvale://localhost";

// Whether `uri` lies under the application's origin.
bool is_app_uri(std::string_view uri);

// The user's home folder: HOME when it is an absolute path, else the user's entry in the
// password database; empty when neither gives one.
std::filesystem::path home_folder();

// The user's folders by the XDG base-directory rules ("config", "data", "cache"): the variable
// when it holds an absolute path, else the folder under the home folder; empty without either.
std::filesystem::path xdg_home(const char* variable, const char* fallback_under_home);

// The program's configuration folder: the user's configuration home joined with `identifier`.
shell::Result<std::filesystem::path> config_folder(std::string_view identifier);

// The program's command line (from /proc/self/cmdline), its first entry the program.
std::vector<std::string> own_command_line();

}  // namespace qv::linux_shell
