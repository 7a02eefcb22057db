/*
 * Numbers each store write as it is queued and holds early results back until older ones are in,
 * so callbacks run in call order; the four keep and drop methods differ only in their job.
 */
#include "net/store_keeper.h"

#include <boost/asio/post.hpp>
#include <iostream>

namespace qv::dispatch {

template <typename Job>
void StoreKeeper::write(Job job, Done done) {
  // Taken before the push, so it names the new entry; it stays valid as older entries leave the
  // front.
  uint64_t number = first_ + answers_.size();
  answers_.push_back({std::move(done), std::nullopt});
  auto stored = [this, number](const Result<void>& result) {
    if (!result) std::cerr << "[dispatch] " << result.error() << "\n";
    answer(number, result.has_value());
  };
  if (!writes_.run(std::move(job), std::move(stored))) {
    // Answered as failed, after the hub's call has returned.
    boost::asio::post(home_, [this, number] { answer(number, false); });
  }
}

// With first_ at 5, a result for 6 sets answers_[1] and waits; when 5 arrives both go out and
// first_ becomes 7.
void StoreKeeper::answer(uint64_t number, bool held) {
  answers_[number - first_].held = held;
  while (!answers_.empty() && answers_.front().held) {
    // Entry and count are settled before the callback, which may queue another write.
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    ++first_;
    if (next.done) next.done(*next.held);
  }
}

void StoreKeeper::keep_mute(const MuteRecord& mute, Done done) {
  // The job runs later on another thread, so it captures a copy.
  write([mute](Store& store) { return store.save_mute(mute); }, std::move(done));
}

void StoreKeeper::drop_mute(int64_t community_id, const std::string& callsign, Done done) {
  write([community_id, callsign](Store& store) { return store.drop_mute(community_id, callsign); },
        std::move(done));
}

void StoreKeeper::keep_emergency(const EmergencyRecord& emergency, Done done) {
  write([emergency](Store& store) { return store.save_emergency(emergency); }, std::move(done));
}

void StoreKeeper::drop_emergency(int64_t device_id, Done done) {
  write([device_id](Store& store) { return store.drop_emergency(device_id); }, std::move(done));
}

void StoreKeeper::after_kept(std::function<void()> then) {
  // Nothing to write: answered once every write before it is.
  uint64_t number = first_ + answers_.size();
  // The flag is ignored: earlier writes may have failed.
  answers_.push_back({[then = std::move(then)](bool) { then(); }, std::nullopt});
  boost::asio::post(home_, [this, number] { answer(number, true); });
}

}  // namespace qv::dispatch
