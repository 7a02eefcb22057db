// The HTTP side of the server: pairing start and poll, the approval page, the profile and
// the built front end's files. Request in, answer out through a callback: what needs the
// store is answered once the store's thread is done, on the home thread. The sockets live in
// net/.
#pragma once

#include <boost/beast/http.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/address.h"
#include "core/approval_page.h"
#include "core/pairing.h"
#include "core/rate_limit.h"
#include "core/store_thread.h"

namespace qv::dispatch {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Answer = std::variant<Response, FileResponse>;
using Reply = std::function<void(Answer)>;

struct RateLimits {
  RateLimit pair_start{10, 20};         // burst, then per minute, per client
  RateLimit pair_start_range{60, 120};  // the same per address range
  RateLimit poll{120, 600};
  RateLimit approve{5, 10};  // approval attempts per client
  RateLimit sign_in{5, 10};  // dispatcher sign-ins per client
  void sweep(RateLimit::Time now) {
    for (RateLimit* limit : {&pair_start, &pair_start_range, &poll, &approve, &sign_in})
      limit->sweep(now);
  }
};

// What a device token stands for, with its community's channel list.
struct Profile {
  Identity identity;
  std::vector<Channel> channels;
};
// None for an unknown or revoked token. Runs on a store thread.
Result<std::optional<Profile>> load_profile(Store& store, const std::string& token);

// A plain answer with the server's headers.
Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type);

class Api {
 public:
  // `reads` runs the reads that must not wait behind the store's writes (the profile's
  // token check) on a connection of their own; it may be `writes` itself.
  Api(StoreThread& writes, StoreThread& reads, Pairing& pairing, RateLimits& limits,
      std::optional<std::filesystem::path> web_root)
      : writes_(writes),
        reads_(reads),
        pairing_(pairing),
        limits_(limits),
        web_root_(std::move(web_root)) {}

  // Answers `req` through `reply`, at once or after the store's work; `req` need not outlive
  // the call. Call it on the thread that owns the pairing codes and the rate limits.
  void handle(const Request& req, const Peer& peer, SteadyTime now, Reply reply);
  // The answer to a request that needs none of that state (the front end's files, preflights,
  // unknown routes), on any thread; none when `handle` must answer it.
  std::optional<Answer> answer_alone(const Request& req) const;
  // Revokes devices that approvals stored for codes that ended unclaimed (Pairing::take_lapsed).
  void revoke_lapsed(std::vector<int64_t> device_ids);

 private:
  Response pair_start(const Request& req, const Peer& peer, SteadyTime now);
  void pair_poll(const Request& req, const Peer& peer, SteadyTime now, Reply reply);
  void profile(const Request& req, Reply reply);
  Response approval_page(const Request& req, SteadyTime now);
  void approve(const Request& req, const Peer& peer, SteadyTime now, Reply reply);
  // What an approval's unit key stands for.
  struct Approver {
    Unit unit;
    std::string community_name;
    bool has_channels = false;
  };
  void store_pairing(const std::shared_ptr<const Request>& head, const std::string& code,
                     Approver approver, const ApprovalForm& typed, const Reply& reply);
  Response refusal_page(const Request& req, http::status status, std::string_view title,
                        std::string_view reason_html, ApprovalForm form, ApprovalForm::Focus focus);
  Answer static_file(const Request& req) const;

  StoreThread& writes_;
  StoreThread& reads_;
  Pairing& pairing_;
  RateLimits& limits_;
  std::optional<std::filesystem::path> web_root_;
};

}  // namespace qv::dispatch
