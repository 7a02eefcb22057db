/*
 * Fills the options struct from a scan of the command line past the program's name.
 */
#include "shell/shell_options.h"

namespace qv::shell {

ShellOptions parse_shell_options(const std::vector<std::string>& args) {
  return ShellOptions{.trust_loopback_cert = loopback_cert_option(args)};
}

std::string loopback_cert_option(const std::vector<std::string>& args) {
  std::string file;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trust-loopback-cert" && i + 1 < args.size()) {
      file = args[++i];
    } else if (args[i].starts_with("--trust-loopback-cert=")) {
      // Cuts at the first '=', so "--trust-loopback-cert=a=b" gives "a=b".
      file = args[i].substr(args[i].find('=') + 1);
    }
  }
  return file;
}

}  // namespace qv::shell
