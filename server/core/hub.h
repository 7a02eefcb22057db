// The radio's live state: who is connected, who is tuned where, who holds each channel's
// floor, who is deafened, muted or in an emergency, which dispatcher is on duty and whom it
// whispers to. It knows nothing of sockets: every connection is an Outlet, and time comes
// in through the calls, so all of it runs in tests without a network. One thread owns it.
//
// The hub takes the messages and hands each to the part it concerns: the rooms and floors
// (rooms.h), whispers (whispers.h), emergencies and mutes (emergencies.h, mutes.h, both
// written behind to the keeper through write_behind.h), the ping cycle (ping_cycle.h) and
// the renumbering of each radio's audio (audio_feed.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/emergencies.h"
#include "core/keeper.h"
#include "core/mutes.h"
#include "core/outlet.h"
#include "core/ping_cycle.h"
#include "core/protocol.h"
#include "core/rooms.h"
#include "core/sessions.h"
#include "core/store.h"

namespace qv::dispatch {

struct HubConfig {
  std::chrono::milliseconds ping_interval{10000};
  std::chrono::milliseconds silence{1000};  // a talker sending nothing this long loses the floor
  // The longest transmission: the radio counts down to the same 45 s mark.
  std::chrono::milliseconds max_talk{45000};
  // Sessions one dispatcher key holds at once; a further sign-in replaces the oldest.
  std::size_t dispatcher_sessions = 4;
};

class Hub {
 public:
  using ChannelLoader = Rooms::ChannelLoader;

  // Whether the community has a unit of that callsign (a dispatcher mutes only those).
  using UnitCheck = std::function<bool(int64_t community_id, std::string_view callsign)>;

  Hub(HubConfig config, ChannelLoader loader, UnitCheck has_unit, Keeper* keeper = nullptr);

  // What the keeper held when the process started.
  void restore(const std::vector<MuteRecord>& mutes,
               const std::vector<EmergencyRecord>& emergencies);

  // A radio device whose token was checked. Sends it a first "ping", "muted" when its unit is
  // muted and "emergency_ack" when its emergency is still on. A device holds one session: an
  // older one of the same device (most often the radio's own, left behind by a lost network)
  // is closed with kCloseReplaced.
  SessionId join_radio(Outlet* out, const Identity& who, const Now& now);
  // A dispatcher whose key was checked. Past `dispatcher_sessions` of the same unit, the
  // oldest is closed with kCloseReplaced.
  SessionId join_dispatcher(Outlet* out, const Unit& who, const Now& now);
  // The connection is gone; the floor and whispers it held end, an emergency stays on until
  // the radio or a dispatcher ends it. Unknown ids are ignored.
  void leave(SessionId id, const Now& now);

  void on_message(SessionId id, const ClientMessage& message, const Now& now);
  void on_dispatch(SessionId id, const DispatchMessage& message, const Now& now);
  void on_binary(SessionId id, std::string_view bytes, const Now& now);

  // Pings, silent talkers, over-long transmissions and timed mutes; call it often (100 ms).
  void tick(const Now& now);

  // A community's channel list changed: reload it, tell its radios "channels" with the new
  // revision, and re-tune every radio on a channel that changed.
  void channels_changed(int64_t community_id, int64_t rev, const Now& now);
  // Closes the sessions of these devices with 4401 and ends their emergencies.
  void revoke(const std::vector<int64_t>& device_ids, const Now& now);

  // Devices connected now or with an emergency still on.
  std::vector<int64_t> devices_in_use() const;
  std::vector<int64_t> connected_communities() const;
  std::size_t session_count() const { return sessions_.size(); }

 private:
  void replace(Session& older, const Now& now);
  // Sends once the keeper answered every change made so far, if the session is still there.
  void send_when_kept(Session& s, std::function<void(Session&)> send);

  // A radio's side.
  void tune(RadioSession& r, std::string_view freq);
  void untune(RadioSession& r, std::string_view reason);
  void send_tuned(RadioSession& r, const Channel& channel);
  void tx_start(RadioSession& r, bool emergency, const Now& now);
  bool in_emergency(const RadioSession& r) const { return emergencies_.on(r.device_id); }

  // A dispatcher's side.
  void whisper(DispatcherSession& d, int64_t device_id);
  void talk(DispatcherSession& d, int64_t freq_khz, bool active, const Now& now);
  void mute(DispatcherSession& d, const dmsg::Mute& m, const Now& now);
  void unmute(DispatcherSession& d, const std::string& callsign);
  void end_emergency(DispatcherSession& d, const std::string& callsign);
  Json units_json(int64_t community_id) const;

  // Audio.
  void relay(Room& room, const Session& from, std::string_view bytes);
  const Session* voice_for(const RadioSession& radio) const;

  HubConfig config_;
  UnitCheck has_unit_;
  Keeper* keeper_ = nullptr;
  Sessions sessions_;
  Rooms rooms_;
  PingCycle pings_;
  Mutes mutes_;
  Emergencies emergencies_;
};

}  // namespace qv::dispatch
