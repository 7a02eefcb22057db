// The store's side of the radio state: what the hub must keep across a restart is written to
// the store, on the writer's thread, and each write is answered on the home thread, in order.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/hub.h"
#include "core/store_thread.h"

namespace qv::dispatch {

// Writes what the hub must keep across a restart to the store, on the writer's thread. A write
// the writer's queue refuses (it is full) is answered as failed, never dropped; the answers
// reach the hub in the order of the writes, whichever came back first.
class StoreKeeper : public Keeper {
 public:
  StoreKeeper(boost::asio::io_context& home, StoreThread& writes) : home_(home), writes_(writes) {}
  void keep_mute(const MuteRecord& mute, Done done) override;
  void drop_mute(int64_t community_id, const std::string& callsign, Done done) override;
  void keep_emergency(const EmergencyRecord& emergency, Done done) override;
  void drop_emergency(int64_t device_id, Done done) override;
  void after_kept(std::function<void()> then) override;

  // Writes handed over and not yet answered.
  std::size_t unanswered() const { return answers_.size(); }

 private:
  struct Answer {
    Done done;
    std::optional<bool> held;  // none while the write is on its way
  };
  template <typename Job>
  void write(Job job, Done done);
  void answer(uint64_t number, bool held);

  boost::asio::io_context& home_;
  StoreThread& writes_;
  std::deque<Answer> answers_;  // every write not yet answered to the hub, oldest first
  uint64_t first_ = 0;          // the number of answers_.front()
};

}  // namespace qv::dispatch
