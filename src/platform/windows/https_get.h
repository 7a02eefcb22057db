// A GET over https with WinHTTP: the answer's status and its whole body, which must be as long
// as the answer said (WinHTTP ends a connection cut short as if the body were complete) and is
// held to the transfer's limits while it comes in.
#pragma once

#include <string>

#include "shell/result.h"
#include "shell/signed_updater.h"
#include "shell/transfer_watch.h"

namespace qv::windows_shell {

// `trusted_loopback` is empty, or the base64 body of a certificate (loopback_cert.h) that is
// accepted for the host 127.0.0.1 alone, where the system does not trust it: there the server's
// certificate must be exactly that one. Every other host's certificate is checked by the system.
// Errors begin "update request failed: ".
shell::Result<shell::HttpAnswer> https_get(const std::string& url,
                                           const shell::TransferLimits& limits,
                                           const std::string& trusted_loopback);

}  // namespace qv::windows_shell
