#include "core/pairing.h"

#include "core/secrets.h"

namespace qv::dispatch {

std::optional<std::string> Pairing::start(SteadyTime now) {
  if (codes_.size() >= max_pending_) sweep(now);
  if (codes_.size() >= max_pending_) return std::nullopt;
  for (;;) {
    std::string code = new_code(kPairingCodeLength);
    auto [it, inserted] = codes_.try_emplace(code, Entry{now + lifetime_, std::nullopt});
    if (inserted) return code;
  }
}

Pairing::Entry* Pairing::live(std::string_view code, SteadyTime now) {
  auto it = codes_.find(std::string(code));
  if (it == codes_.end()) return nullptr;
  if (now >= it->second.expires) {
    codes_.erase(it);
    return nullptr;
  }
  return &it->second;
}

Pairing::Status Pairing::poll(std::string_view code, SteadyTime now) {
  Entry* entry = live(code, now);
  if (!entry) return {};
  if (entry->unit_id) return {State::kApproved, *entry->unit_id};
  return {State::kPending, 0};
}

Pairing::Approval Pairing::approve(std::string_view code, int64_t unit_id, SteadyTime now) {
  Entry* entry = live(code, now);
  if (!entry) return Approval::kUnknown;
  if (entry->unit_id) return Approval::kAlreadyApproved;
  entry->unit_id = unit_id;
  return Approval::kApproved;
}

void Pairing::sweep(SteadyTime now) {
  std::erase_if(codes_, [now](const auto& item) { return now >= item.second.expires; });
}

}  // namespace qv::dispatch
