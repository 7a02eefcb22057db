/*
 * Files sessions under fresh ids and keeps the lookups by device and by unit in step with the
 * owning map. Removing a session destroys it, so the reference passed to remove is dead
 * afterwards.
 */
#include "core/sessions.h"

#include <algorithm>

namespace qv::dispatch {

RadioSession& Sessions::add(std::unique_ptr<RadioSession> radio) {
  RadioSession& ref = *radio;
  ref.id = next_id_++;
  sessions_.emplace(ref.id, std::move(radio));
  radios_[ref.device_id] = &ref;
  return ref;
}

DispatcherSession& Sessions::add(std::unique_ptr<DispatcherSession> dispatcher) {
  DispatcherSession& ref = *dispatcher;
  ref.id = next_id_++;
  sessions_.emplace(ref.id, std::move(dispatcher));
  desks_[ref.unit_id].push_back(ref.id);
  return ref;
}

void Sessions::remove(Session& s) {
  if (RadioSession* r = s.radio()) {
    // A later session of the same device takes over the radios_ entry, and removing the earlier
    // one must leave that entry alone.
    if (auto it = radios_.find(r->device_id); it != radios_.end() && it->second == r)
      radios_.erase(it);
  } else if (DispatcherSession* d = s.desk()) {
    auto desk = desks_.find(d->unit_id);
    std::erase(desk->second, d->id);
    if (desk->second.empty()) desks_.erase(desk);
  }
  sessions_.erase(s.id);
}

bool Sessions::dispatcher_on_duty(int64_t community_id) const {
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& item) {
    const DispatcherSession* d = item.second->desk();
    return d && d->on_duty && d->community_id == community_id;
  });
}

void Sessions::notify_dispatchers(int64_t community_id, std::string_view type, const Json& data) {
  Payload text;
  for (auto& [id, s] : sessions_) {
    if (!s->dispatcher() || s->community_id != community_id) continue;
    // Encoded at the first match only; later recipients share the payload, and with no match
    // nothing is encoded.
    if (!text) text = make_payload(encode(type, data));
    s->out->send_text(text);
  }
}

}  // namespace qv::dispatch
