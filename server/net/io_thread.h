// A thread that carries sockets, and what the radio state hands over to a connection on it.
#pragma once

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/outlet.h"

namespace qv::dispatch {

// What goes out on a WebSocket connection, in order: a text message, an audio frame (which a
// connection that has fallen behind drops) or the close.
struct Outgoing {
  enum class Kind : uint8_t { kText, kAudio, kClose };
  Payload payload;
  Kind kind = Kind::kText;
  uint16_t close_code = 0;
  std::string_view close_reason;  // a literal
};

// A connection's sending side as its own thread sees it.
class Wire {
 public:
  virtual ~Wire() = default;
  virtual void put(Outgoing&& message) = 0;
};

// A thread that carries sockets ("dispatch-io-N"). Its io_context is run by this one thread,
// which is the strand of every connection on it: they need no lock among themselves. The home
// thread hands over what the radio state sends with `deliver`; the messages of one burst (a
// frame to every listener on this thread) go over in one batch, shared bytes and all, and the
// two batch vectors keep their capacity, so a frame costs no allocation per listener.
class IoThread {
 public:
  explicit IoThread(int number)
      : guard_(boost::asio::make_work_guard(io)), thread_([this, number] {
          std::string name = "dispatch-io-" + std::to_string(number);
          pthread_setname_np(pthread_self(), name.c_str());
          io.run();
        }) {}
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  ~IoThread() { stop(); }

  // Ends the thread; what it still holds is dropped when the context goes.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io.stop();
    thread_.join();
  }

  // Any thread.
  void deliver(std::shared_ptr<Wire> to, Outgoing message) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({std::move(to), std::move(message)});
      wake = !woken_;
      woken_ = true;
    }
    if (wake) boost::asio::post(io, [this] { drain(); });
  }

  // Which batch the thread is handing over now; the thread's own.
  uint64_t round() const { return round_; }

  boost::asio::io_context io{1};

 private:
  struct Delivery {
    std::shared_ptr<Wire> to;
    Outgoing message;
  };
  void drain() {
    {
      std::lock_guard lock(mutex_);
      draining_.swap(pending_);
      woken_ = false;
    }
    ++round_;
    for (Delivery& d : draining_) d.to->put(std::move(d.message));
    draining_.clear();
  }

  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  std::vector<Delivery> pending_;   // guarded by mutex_
  bool woken_ = false;              // guarded by mutex_: a drain is on its way
  std::vector<Delivery> draining_;  // the thread's own
  uint64_t round_ = 0;
  std::thread thread_;
};

}  // namespace qv::dispatch
