// The loopback certificate that "--trust-loopback-cert FILE" trusts for 127.0.0.1 alone, as the
// web view and the updater compare a server's certificate with it.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::windows_shell {

// The base64 body of the first certificate in PEM text, without white space; empty without one.
std::string pem_body(std::string_view pem);

// Whether `uri` is an https address of the host 127.0.0.1.
bool is_loopback_https(std::string_view uri);

// The base64 body of the certificate in the PEM file `file`.
shell::Result<std::string> read_trusted_certificate(const std::string& file);

}  // namespace qv::windows_shell
