/*
 * Builds the server-side TLS context from a certificate chain and a PEM key, with the protocol
 * versions before TLS 1.2 switched off. A file that is refused or fails to load comes back as an
 * error text naming it.
 */
#include "net/tls.h"

#include "net/common.h"

namespace qv::dispatch {

Result<ssl::context> make_tls(const std::filesystem::path& cert, const std::filesystem::path& key) {
  ssl::context ctx(ssl::context::tls_server);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  // A FIFO or a device would be read until it ends, which may be never: only plain files.
  for (const auto& [what, file] : {std::pair{"certificate", &cert}, std::pair{"key", &key}}) {
    std::error_code fs_ec;
    auto status = std::filesystem::status(*file, fs_ec);
    // A path that is missing or cannot be examined passes this check, and the load below reports
    // it.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
      return std::unexpected(std::string("tls: cannot use ") + what + " " + file->string() +
                             ": not a regular file");
  }
  beast::error_code ec;
  ctx.use_certificate_chain_file(cert.string(), ec);
  if (ec)
    return std::unexpected("tls: cannot use certificate " + cert.string() + ": " + ec.message());
  // With the chain already loaded, OpenSSL also compares a key of the same type with the
  // certificate, so a mismatched pair fails here.
  ctx.use_private_key_file(key.string(), ssl::context::pem, ec);
  if (ec) return std::unexpected("tls: cannot use key " + key.string() + ": " + ec.message());
  return ctx;
}

}  // namespace qv::dispatch
