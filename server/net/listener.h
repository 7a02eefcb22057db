// The listening socket on the home thread: admits each new connection to the connection table
// and hands it to an I/O thread, or refuses it at once.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "net/common.h"
#include "net/home.h"

namespace qv::dispatch {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Home& home, tcp::acceptor&& acceptor)
      : home_(home), acceptor_(std::move(acceptor)), retry_timer_(home.io) {}

  void run() { do_accept(); }

 private:
  void do_accept();
  void on_accept(beast::error_code ec, IoThread& thread, tcp::socket socket);
  void refuse(tcp::socket socket);

  Home& home_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
};

}  // namespace qv::dispatch
