/*
 * Picks one file name out of the arguments, a later option replacing an earlier one.
 */
#include "shell/loopback_cert_option.h"

namespace qv::shell {

std::string loopback_cert_option(const std::vector<std::string>& args) {
  std::string file;
  for (size_t i = 1; i < args.size(); ++i) {
    // Without a following argument the bare option is ignored.
    if (args[i] == "--trust-loopback-cert" && i + 1 < args.size()) {
      file = args[++i];
    } else if (args[i].starts_with("--trust-loopback-cert=")) {
      file = args[i].substr(args[i].find('=') + 1);
    }
  }
  return file;
}

}  // namespace qv::shell
