/*
 * Takes a code from `start` through `approve` and `hand_over` to the `poll` that carries its claim
 * away. `codes_`, `ranges_` and `by_count_` describe the same codes from three sides, so a code
 * leaves through `erase`, which keeps them in step. Time is checked when a code is looked up by
 * `live` and in `sweep`.
 */
#include "core/pairing.h"

#include "core/secrets.h"

namespace qv::dispatch {

// The set is ordered by count, so a change means removing the old pair while `r.count` still names
// it: from 3 to 2, {3, range} goes and {2, range} comes. A range at zero has no pair.
void Pairing::set_count(const std::string& range, Range& r, std::size_t count) {
  if (r.count > 0) by_count_.erase({r.count, range});
  r.count = count;
  if (count > 0) by_count_.insert({count, range});
}

void Pairing::erase(const std::string& code) {
  auto it = codes_.find(code);
  if (it == codes_.end()) return;
  // A claim still here was never polled, so its device is reported through `take_lapsed`.
  if (it->second.claim) lapsed_.push_back(it->second.claim->device_id);
  auto range = ranges_.find(it->second.range);
  set_count(range->first, range->second, range->second.count - 1);
  if (range->second.count == 0) ranges_.erase(range);
  codes_.erase(it);
}

// Ends the range's oldest code that nobody approved yet.
bool Pairing::evict_from(const std::string& range) {
  auto r = ranges_.find(range);
  if (r == ranges_.end()) return false;
  auto& order = r->second.order;
  while (!order.empty()) {
    std::string code = std::move(order.front());
    order.pop_front();
    auto it = codes_.find(code);
    // `order` is not updated when a code ends, so its front may name a code that is gone or now
    // belongs to another range.
    if (it == codes_.end() || it->second.range != range || it->second.approved) continue;
    erase(code);
    return true;
  }
  return false;
}

std::optional<std::string> Pairing::start(std::string_view range_name, SteadyTime now) {
  std::string range(range_name);
  if (held_by(range) >= max_per_range_) {
    // Expired codes go first, so that a live one gives way only if the range is still full.
    sweep(now);
    if (held_by(range) >= max_per_range_ && !evict_from(range)) return std::nullopt;
  }
  if (codes_.size() >= max_pending_) {
    sweep(now);
    if (codes_.size() >= max_pending_ &&
        (by_count_.empty() || !evict_from(by_count_.rbegin()->second)))
      return std::nullopt;
  }
  for (;;) {
    std::string code = new_code(kPairingCodeLength);
    auto [it, inserted] =
        codes_.try_emplace(code, Entry{now + lifetime_, false, std::nullopt, range});
    // The code is already in use; draw another.
    if (!inserted) continue;
    Range& r = ranges_[range];
    r.order.push_back(code);
    set_count(range, r, r.count + 1);
    return code;
  }
}

std::size_t Pairing::held_by(std::string_view range) const {
  auto it = ranges_.find(std::string(range));
  return it == ranges_.end() ? 0 : it->second.count;
}

Pairing::Entry* Pairing::live(std::string_view code, SteadyTime now) {
  auto it = codes_.find(std::string(code));
  if (it == codes_.end()) return nullptr;
  if (now >= it->second.expires) {
    erase(it->first);
    return nullptr;
  }
  return &it->second;
}

Pairing::Status Pairing::poll(std::string_view code, SteadyTime now) {
  Entry* entry = live(code, now);
  if (!entry) return {};
  if (!entry->claim) return {State::kPending, std::nullopt};
  Status status{State::kClaimed, std::move(entry->claim)};
  // Moving from the optional leaves it engaged; without the reset, `erase` would list the
  // delivered device as lapsed.
  entry->claim.reset();
  erase(std::string(code));
  return status;
}

Pairing::Approval Pairing::approve(std::string_view code, SteadyTime now) {
  Entry* entry = live(code, now);
  if (!entry) return Approval::kUnknown;
  if (entry->approved) return Approval::kAlreadyApproved;
  entry->approved = true;
  return Approval::kApproved;
}

bool Pairing::hand_over(std::string_view code, Claim claim) {
  auto it = codes_.find(std::string(code));
  if (it == codes_.end()) return false;
  // Expiry is not checked here: if the time has run out, the next `poll` or `sweep` ends the code
  // and its device lapses.
  it->second.claim = std::move(claim);
  return true;
}

void Pairing::release(std::string_view code) {
  auto it = codes_.find(std::string(code));
  if (it != codes_.end()) it->second.approved = false;
}

void Pairing::sweep(SteadyTime now) {
  for (auto it = codes_.begin(); it != codes_.end();) {
    // Taken before `erase`, which invalidates `it`.
    auto next = std::next(it);
    if (now >= it->second.expires) erase(it->first);
    it = next;
  }
  for (auto& [name, r] : ranges_) {
    std::erase_if(r.order, [&, &range = name](const std::string& code) {
      auto it = codes_.find(code);
      return it == codes_.end() || it->second.range != range;
    });
  }
}

}  // namespace qv::dispatch
