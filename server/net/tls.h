// The TLS context of a server that has a certificate.
#pragma once

#include <boost/asio/ssl.hpp>
#include <filesystem>

#include "core/store.h"

namespace qv::dispatch {

Result<boost::asio::ssl::context> make_tls(const std::filesystem::path& cert,
                                           const std::filesystem::path& key);

}  // namespace qv::dispatch
