// One WebSocket connection, a radio or a dispatcher, taken over from its HTTP session.
#pragma once

#include <optional>

#include "core/api.h"
#include "core/hub.h"
#include "net/app.h"
#include "net/common.h"
#include "net/net_thread.h"
#include "net/slot.h"

namespace qv::dispatch {

enum class WsKind { kRadio, kDispatch };

// Starts the WebSocket session on `stream` with the upgrade request `req`, on its net thread.
// A radio comes with its identity when its token was valid; a dispatcher signs in with its
// first message.
void start_ws_session(App& app, NetThread& net, PlainStream&& stream, WsKind kind, Peer peer,
                      Slot&& slot, Request req, std::optional<Identity> identity);
void start_ws_session(App& app, NetThread& net, TlsStream&& stream, WsKind kind, Peer peer,
                      Slot&& slot, Request req, std::optional<Identity> identity);

}  // namespace qv::dispatch
