// What the parts of the Linux shell share about the process and its surroundings: the command
// line and the user's folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace qv::linux_shell {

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

// Sets, unless the user did, the variables that WebKit's processes read at their start (they
// inherit the host's environment). Programs the host starts get the user's environment
// without them: `without_web_view_variables` lists the ones to take out for a child.
void set_web_view_variables();
const std::vector<std::string>& without_web_view_variables();

}  // namespace qv::linux_shell
