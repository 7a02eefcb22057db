// A connection's place in the connection table, shared by the threads: the listener admits on
// the home thread, each connection proves and releases itself on its own thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "core/connections.h"

namespace qv::dispatch {

// The connection table, shared by the threads: the listener admits on the home thread, each
// connection proves and releases itself on its own thread. What ends a connection is called
// with the lock held and only posts to the connection's thread.
struct SharedConnections {
  explicit SharedConnections(ConnectionCaps caps) : table(caps) {}
  std::mutex mutex;
  ConnectionTable table;
};

// A connection's place in the connection table, given back when the connection is gone
// (which may be after the server stopped: the table lives as long as its last connection).
class Slot {
 public:
  Slot(std::shared_ptr<SharedConnections> shared, ConnectionTable::Id id)
      : shared_(std::move(shared)), id_(id) {}
  Slot(Slot&& other) noexcept : shared_(std::move(other.shared_)), id_(other.id_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->table.release(id_);
  }
  void prove() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->table.prove(id_);
  }
  // The server is closing the connection: it may make room for a newer one again.
  void withdraw() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->table.withdraw(id_);
  }
  // False when the server ended the connection before it could say how (see set_end).
  [[nodiscard]] bool on_end(std::function<void()> end) {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->table.set_end(id_, std::move(end));
  }

 private:
  std::shared_ptr<SharedConnections> shared_;
  ConnectionTable::Id id_ = 0;
};

// Tells the connection table that the server ends `session` by closing its socket on its net
// thread `io`. A connection the table let go of before it could say so (to make room for a
// newer one) is closed here and now, and the answer is false: the session goes no further.
template <class Session>
bool close_when_ended(Slot& slot, Session& session, boost::asio::io_context& io) {
  bool counted = slot.on_end([weak = session.weak_from_this(), &io] {
    boost::asio::post(io, [weak] {
      if (auto self = weak.lock()) self->close_socket();
    });
  });
  if (!counted) session.close_socket();
  return counted;
}

}  // namespace qv::dispatch
