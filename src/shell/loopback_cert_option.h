// The command-line option that trusts the local dispatch server's certificate for the loopback
// host alone: "--trust-loopback-cert FILE" or "--trust-loopback-cert=FILE".
#pragma once

#include <string>
#include <vector>

namespace qv::shell {

// The option's file (PEM) from the program's command line (its first entry the program), or
// the empty text when it is not given; the last one given counts.
std::string loopback_cert_option(const std::vector<std::string>& args);

}  // namespace qv::shell
