// The listening socket on the home thread: admits each new connection to the connection table
// and hands it to a net thread, or refuses it at once.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "net/app.h"
#include "net/common.h"

namespace qv::dispatch {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(App& app, tcp::acceptor&& acceptor)
      : app_(app), acceptor_(std::move(acceptor)), retry_timer_(app.io) {}

  void run() { do_accept(); }

 private:
  void do_accept();
  void on_accept(beast::error_code ec, NetThread& net, tcp::socket socket);
  void refuse(tcp::socket socket);

  App& app_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
};

}  // namespace qv::dispatch
