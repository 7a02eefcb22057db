// One HTTP connection, on its net thread, until it is answered and closed or upgraded to a
// WebSocket.
#pragma once

#include "core/address.h"
#include "net/app.h"
#include "net/common.h"
#include "net/net_thread.h"
#include "net/slot.h"

namespace qv::dispatch {

// Hands the accepted connection to its net thread `net`, where its HTTP session runs.
void start_http_session(App& app, NetThread& net, PlainStream&& stream, Peer peer, Slot&& slot);
void start_http_session(App& app, NetThread& net, TlsStream&& stream, Peer peer, Slot&& slot);

}  // namespace qv::dispatch
