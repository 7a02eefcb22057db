// A connection as the radio state sees it, and the time the radio state is told: what every
// part of the hub shares, and the socket side implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::dispatch {

using Payload = std::shared_ptr<const std::string>;

inline Payload make_payload(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// One connection as the hub sees it. Sends never block; the connection decides what to do
// when its queue is full (audio may be dropped, see net/).
class Outlet {
 public:
  virtual ~Outlet() = default;
  virtual void send_text(Payload text) = 0;
  virtual void send_audio(Payload frame) = 0;
  // Ends the connection with a WebSocket close code; the hub has forgotten it already.
  virtual void close(uint16_t code) = 0;
};

struct Now {
  std::chrono::steady_clock::time_point steady;
  double wall = 0;  // seconds since 1970-01-01 UTC
};

// Close codes the server uses.
inline constexpr uint16_t kCloseUnauthorized = 4401;  // unknown or revoked token
inline constexpr uint16_t kCloseTryAgain = 1013;      // the connection fell too far behind
// A newer sign-in of the same device (or one too many of a dispatcher key) took its place.
// The radio reads this code as a reason to check its token and to wait longest before it
// connects again, so two pages that share a token take turns slowly instead of fighting.
inline constexpr uint16_t kCloseReplaced = 1008;
// The reason sent with kCloseReplaced: a radio that reads it knows that it is open elsewhere and
// stays off instead of taking the place back.
inline constexpr std::string_view kCloseReplacedReason = "replaced";

}  // namespace qv::dispatch
