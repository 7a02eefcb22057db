/*
 * Runs the store's jobs on one named thread: the work guard keeps run() from returning while no
 * job waits, and stop() abandons jobs not yet begun.
 */
#include "core/store_thread.h"

#include <pthread.h>

namespace qv::dispatch {

StoreThread::StoreThread(boost::asio::io_context& home, Store&& store, std::size_t max_waiting)
    : home_(home),
      store_(std::move(store)),
      max_waiting_(max_waiting),
      guard_(boost::asio::make_work_guard(worker_)),
      thread_([this] {
        pthread_setname_np(pthread_self(), "dispatch-store");
        worker_.run();
      }) {}

StoreThread::~StoreThread() {
  guard_.reset();
  worker_.stop();
  thread_.join();
}

}  // namespace qv::dispatch
