// One HTTP connection, on its I/O thread, until it is answered and closed or upgraded to a
// WebSocket.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "core/address.h"
#include "core/api.h"
#include "core/store_thread.h"
#include "core/token_index.h"
#include "net/channel_lists.h"
#include "net/common.h"
#include "net/downloads.h"
#include "net/io_thread.h"
#include "net/slot.h"
#include "net/ws_session.h"

namespace qv::dispatch {

// What an HTTP session reaches on the home thread, and touches only there, but for the
// downloads, which its own thread counts.
struct HttpHandles {
  boost::asio::io_context& io;
  Api& api;
  TokenIndex& tokens;      // a connecting radio's token, checked without a read when known
  ChannelLists& channels;  // a radio is let in without a read when its community's are here
  StoreThread& reads;      // the token checked here when the index does not know it
  std::shared_ptr<Downloads> downloads;
  const WsHandles& ws;  // for the WebSocket session an upgrade hands over to
};

// Hands the accepted connection to its I/O thread `thread`, where its HTTP session runs. With
// `refusing` (a count the session holds up by one while it lives), the server is full: the
// session reads the request, answers 503 with Retry-After and closes cleanly.
void start_http_session(const HttpHandles& home, IoThread& thread, PlainStream&& stream, Peer peer,
                        Slot&& slot, std::shared_ptr<std::atomic<std::size_t>> refusing = nullptr);
void start_http_session(const HttpHandles& home, IoThread& thread, TlsStream&& stream, Peer peer,
                        Slot&& slot, std::shared_ptr<std::atomic<std::size_t>> refusing = nullptr);

}  // namespace qv::dispatch
