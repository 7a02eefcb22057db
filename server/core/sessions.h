// The hub's sessions: every connection by its id, radios by device, dispatchers by unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/session.h"

namespace qv::dispatch {

class Sessions {
 public:
  Session* find(SessionId id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
  }
  // The radio session of a device, if connected.
  RadioSession* radio_of(int64_t device_id) {
    auto it = radios_.find(device_id);
    return it == radios_.end() ? nullptr : it->second;
  }
  // The sessions of a dispatcher unit, oldest first.
  std::vector<SessionId> desk(int64_t unit_id) const {
    auto it = desks_.find(unit_id);
    return it == desks_.end() ? std::vector<SessionId>() : it->second;
  }

  // Numbers the session and files it.
  RadioSession& add(std::unique_ptr<RadioSession> radio);
  DispatcherSession& add(std::unique_ptr<DispatcherSession> dispatcher);
  void remove(Session& s);

  template <typename F>
  void each_radio(F f) {
    each_radio_of(*this, f);
  }
  template <typename F>
  void each_radio(F f) const {
    each_radio_of(*this, f);
  }
  template <typename F>
  void each_dispatcher(F f) {
    for (auto& [id, s] : sessions_) {
      if (DispatcherSession* d = s->desk()) f(*d);
    }
  }
  template <typename F>
  void each(F f) const {
    for (const auto& [id, s] : sessions_) f(*s);
  }

  bool dispatcher_on_duty(int64_t community_id) const;
  // Tells every dispatcher of the community.
  void notify_dispatchers(int64_t community_id, std::string_view type, const Json& data);
  std::size_t size() const { return sessions_.size(); }

 private:
  // `self` const hands out const radios.
  template <typename Self, typename F>
  static void each_radio_of(Self& self, F& f) {
    for (auto& item : self.sessions_) {
      std::conditional_t<std::is_const_v<Self>, const Session&, Session&> s = *item.second;
      if (auto* r = s.radio()) f(*r);
    }
  }

  SessionId next_id_ = 1;
  std::unordered_map<SessionId, std::unique_ptr<Session>> sessions_;
  std::unordered_map<int64_t, RadioSession*> radios_;          // by device
  std::unordered_map<int64_t, std::vector<SessionId>> desks_;  // dispatchers by unit, oldest first
};

}  // namespace qv::dispatch
