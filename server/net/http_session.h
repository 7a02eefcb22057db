// One HTTP connection, on its net thread, until it is answered and closed or upgraded to a
// WebSocket.
#pragma once

#include <atomic>
#include <memory>

#include "core/address.h"
#include "net/app.h"
#include "net/common.h"
#include "net/net_thread.h"
#include "net/slot.h"

namespace qv::dispatch {

// Hands the accepted connection to its net thread `net`, where its HTTP session runs. With
// `refusing` (a count the session holds up by one while it lives), the server is full: the
// session reads the request, answers 503 with Retry-After and closes cleanly.
void start_http_session(App& app, NetThread& net, PlainStream&& stream, Peer peer, Slot&& slot,
                        std::shared_ptr<std::atomic<std::size_t>> refusing = nullptr);
void start_http_session(App& app, NetThread& net, TlsStream&& stream, Peer peer, Slot&& slot,
                        std::shared_ptr<std::atomic<std::size_t>> refusing = nullptr);

}  // namespace qv::dispatch
