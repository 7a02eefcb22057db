// The HTTP side of the server: pairing start and poll, the approval page, the profile and
// the built front end's files. Pure request-to-response; the sockets live in net/.
#pragma once

#include <boost/beast/http.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/pairing.h"
#include "core/rate_limit.h"
#include "core/store.h"

namespace qv::dispatch {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct RateLimits {
  RateLimit pair_start{10, 20};  // burst, then per minute, per address
  RateLimit poll{120, 600};
  RateLimit approve{5, 10};  // approval attempts and dispatcher sign-ins
  void sweep(RateLimit::Time now) {
    pair_start.sweep(now);
    poll.sweep(now);
    approve.sweep(now);
  }
};

class Api {
 public:
  Api(Store& store, Pairing& pairing, RateLimits& limits,
      std::optional<std::filesystem::path> web_root)
      : store_(store), pairing_(pairing), limits_(limits), web_root_(std::move(web_root)) {}

  Response handle(const Request& req, std::string_view remote, SteadyTime now);

 private:
  Response pair_start(const Request& req, std::string_view remote, SteadyTime now);
  Response pair_poll(const Request& req, std::string_view remote, SteadyTime now);
  Response profile(const Request& req);
  Response approval_page(const Request& req);
  Response approve(const Request& req, std::string_view remote, SteadyTime now);
  Response static_file(const Request& req);

  Store& store_;
  Pairing& pairing_;
  RateLimits& limits_;
  std::optional<std::filesystem::path> web_root_;
};

}  // namespace qv::dispatch
