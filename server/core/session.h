// A connection of the hub: a radio's or a dispatcher's session, and the keys the hub files
// them under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audio_feed.h"
#include "core/outlet.h"
#include "core/ping_cycle.h"
#include "core/protocol.h"

namespace qv::dispatch {

using SessionId = uint64_t;
using UnitKey = std::pair<int64_t, std::string>;  // community, callsign
using RoomKey = std::pair<int64_t, int64_t>;      // community, kHz

struct Room;
struct RadioSession;
struct DispatcherSession;

// What a radio's and a dispatcher's session have in common.
struct Session {
  enum class Kind : uint8_t { kRadio, kDispatcher };

  Session(Kind kind, Outlet* out, int64_t community_id, std::string callsign,
          std::vector<std::string> departments)
      : kind(kind),
        out(out),
        community_id(community_id),
        callsign(std::move(callsign)),
        departments(std::move(departments)) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool dispatcher() const { return kind == Kind::kDispatcher; }
  // The session as a radio's or a dispatcher's, or none when it is the other.
  RadioSession* radio();
  const RadioSession* radio() const;
  DispatcherSession* desk();
  const DispatcherSession* desk() const;
  UnitKey unit() const { return {community_id, callsign}; }
  void send(std::string_view type, const Json& data = nullptr) const {
    out->send_text(make_payload(encode(type, data)));
  }

  const Kind kind;
  SessionId id = 0;
  Outlet* out;
  int64_t community_id;
  std::string callsign;
  std::vector<std::string> departments;
  std::string speaker_id;
};

struct RadioSession : Session {
  RadioSession(Outlet* out, int64_t device_id, int64_t community_id, std::string callsign,
               std::vector<std::string> departments)
      : Session(Kind::kRadio, out, community_id, std::move(callsign), std::move(departments)),
        device_id(device_id) {}

  int64_t device_id;
  std::optional<RoomKey> tuned;  // set also when tuned to a channel it may not use
  Room* room = nullptr;          // set only when it may use the tuned channel
  std::size_t room_pos = 0;
  bool deafened = false;
  std::vector<DispatcherSession*> whisperers;  // dispatchers whispering to this radio
  AudioFeed feed;
  PingCycle::Place ping;
};

struct DispatcherSession : Session {
  DispatcherSession(Outlet* out, int64_t unit_id, int64_t community_id, std::string callsign,
                    std::vector<std::string> departments)
      : Session(Kind::kDispatcher, out, community_id, std::move(callsign), std::move(departments)),
        unit_id(unit_id) {}

  int64_t unit_id;
  bool on_duty = false;
  RadioSession* whisper_to = nullptr;
  Room* talking_in = nullptr;  // the room whose floor it speaks on
};

inline RadioSession* Session::radio() {
  return kind == Kind::kRadio ? static_cast<RadioSession*>(this) : nullptr;
}
inline const RadioSession* Session::radio() const {
  return kind == Kind::kRadio ? static_cast<const RadioSession*>(this) : nullptr;
}
inline DispatcherSession* Session::desk() {
  return kind == Kind::kDispatcher ? static_cast<DispatcherSession*>(this) : nullptr;
}
inline const DispatcherSession* Session::desk() const {
  return kind == Kind::kDispatcher ? static_cast<const DispatcherSession*>(this) : nullptr;
}

}  // namespace qv::dispatch
