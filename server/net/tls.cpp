#include "net/tls.h"

#include "net/common.h"

namespace qv::dispatch {

Result<ssl::context> make_tls(const std::filesystem::path& cert, const std::filesystem::path& key) {
  ssl::context ctx(ssl::context::tls_server);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  beast::error_code ec;
  ctx.use_certificate_chain_file(cert.string(), ec);
  if (ec)
    return std::unexpected("tls: cannot use certificate " + cert.string() + ": " + ec.message());
  ctx.use_private_key_file(key.string(), ssl::context::pem, ec);
  if (ec) return std::unexpected("tls: cannot use key " + key.string() + ": " + ec.message());
  return ctx;
}

}  // namespace qv::dispatch
