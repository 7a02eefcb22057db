// One WebSocket connection, a radio or a dispatcher, taken over from its HTTP session.
#pragma once

#include <optional>

#include <boost/asio/io_context.hpp>

#include "core/api.h"
#include "core/hub.h"
#include "core/rate_limit.h"
#include "core/store_thread.h"
#include "net/channel_lists.h"
#include "net/common.h"
#include "net/io_thread.h"
#include "net/slot.h"

namespace qv::dispatch {

enum class WsKind { kRadio, kDispatch };

// What a WebSocket session reaches on the home thread, and touches only there.
struct WsHandles {
  boost::asio::io_context& io;
  Hub& hub;
  RateLimit& sign_ins;     // dispatchers' sign-in attempts per address
  StoreThread& reads;      // a dispatcher's sign-in is read here
  ChannelLists& channels;  // what a signed-in dispatcher's community has
};

// Starts the WebSocket session on `stream` with the upgrade request `req`, on its I/O thread.
// A radio comes with its identity when its token was valid; a dispatcher signs in with its
// first message.
void start_ws_session(const WsHandles& home, IoThread& thread, PlainStream&& stream, WsKind kind,
                      Peer peer, Slot&& slot, Request req, std::optional<Identity> identity);
void start_ws_session(const WsHandles& home, IoThread& thread, TlsStream&& stream, WsKind kind,
                      Peer peer, Slot&& slot, Request req, std::optional<Identity> identity);

}  // namespace qv::dispatch
