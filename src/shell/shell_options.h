// The shell's options from the program's command line. The one there is trusts the local
// dispatch server's certificate for the loopback host alone: "--trust-loopback-cert FILE" or
// "--trust-loopback-cert=FILE".
#pragma once

#include <string>
#include <vector>

namespace qv::shell {

struct ShellOptions {
  // A loopback certificate (PEM) trusted for the loopback host alone; empty: none.
  std::string trust_loopback_cert;
};

// The options from the program's command line (its first entry the program).
ShellOptions parse_shell_options(const std::vector<std::string>& args);

// The certificate option's file (PEM), or the empty text when it is not given; the last one
// given counts.
std::string loopback_cert_option(const std::vector<std::string>& args);

}  // namespace qv::shell
