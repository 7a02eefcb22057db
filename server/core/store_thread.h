// The store on a thread of its own ("dispatch-store"), so the home thread never waits on
// SQLite: a job runs there with the store and its result is posted back to the home thread.
// Jobs run one at a time in the order given. Only so many may wait; past that a request is
// refused at once instead of queueing behind a stalled database.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/store.h"

namespace qv::dispatch {

class StoreThread {
 public:
  // `home` is the home thread's context, where every result lands.
  StoreThread(boost::asio::io_context& home, Store&& store, std::size_t max_waiting = 1024);
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs `job(store)` on the store's thread, then `done(result)` on the home thread. Returns
  // false, running neither, when too many jobs are waiting already. Call it on the home thread.
  template <typename Job, typename Done>
  bool run(Job job, Done done) {
    if (waiting_ >= max_waiting_) return false;
    ++waiting_;
    boost::asio::post(worker_, [this, job = std::move(job), done = std::move(done)]() mutable {
      auto result = job(store_);
      boost::asio::post(home_,
                        [this, done = std::move(done), result = std::move(result)]() mutable {
                          --waiting_;
                          done(std::move(result));
                        });
    });
    return true;
  }

  std::size_t waiting() const { return waiting_; }

 private:
  boost::asio::io_context& home_;
  Store store_;
  std::size_t max_waiting_;
  std::size_t waiting_ = 0;  // touched on the home thread only
  boost::asio::io_context worker_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace qv::dispatch
