#include "core/hub.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace qv::dispatch {
namespace {

// Slots of the ping cycle: a tick pings the radios of the slots whose time has come.
constexpr std::size_t kPingSlots = 100;

Payload make_payload(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A frequency as the radio shows it: whole megahertz, a dot, three kHz digits (106900 gives
// "106.900", 92600 "92.600"). "tuned" carries this form, and the radio sends it back in "tune".
std::string display_freq(int64_t khz) {
  std::string rest = std::to_string(khz % 1000);
  return std::to_string(khz / 1000) + "." + std::string(3 - rest.size(), '0') + rest;
}

std::optional<int64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A "tune" frequency: 1 to 7 decimal digits of kHz, or the display form (1 to 4 digits of
// megahertz, a dot and exactly three digits of kHz), and nothing else.
std::optional<int64_t> parse_freq(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    if (text.size() > 7 || text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return parse_digits(text);
  }
  std::string_view mhz = text.substr(0, dot), khz = text.substr(dot + 1);
  if (mhz.size() > 4 || khz.size() != 3 ||
      mhz.find_first_not_of("0123456789") != std::string_view::npos ||
      khz.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto whole = parse_digits(mhz), part = parse_digits(khz);
  if (!whole || !part) return std::nullopt;
  return *whole * 1000 + *part;
}

// A speaker id: a tag letter and a number. Appended rather than `"d" + std::to_string(n)`, on
// which g++ 12 at -O3 raises a false -Wrestrict.
template <typename Number>
std::string speaker_tag(char tag, Number n) {
  std::string id(1, tag);
  id += std::to_string(n);
  return id;
}

uint32_t frame_seq(std::string_view frame) {
  return static_cast<uint32_t>(static_cast<unsigned char>(frame[1])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[3])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[4]));
}

Json callsigns_json(const std::vector<std::string>& callsigns) {
  Json list = Json::array();
  for (const auto& c : callsigns) list.push_back(c);
  return list;
}

}  // namespace

Hub::Session* Hub::find(SessionId id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

SessionId Hub::add(std::unique_ptr<Session> session) {
  session->id = next_id_++;
  SessionId id = session->id;
  sessions_.emplace(id, std::move(session));
  return id;
}

SessionId Hub::join_radio(Outlet* out, const Identity& who, const Now& now) {
  auto s = std::make_unique<Session>();
  s->out = out;
  s->device_id = who.device_id;
  s->community_id = who.community.id;
  s->callsign = who.unit.callsign;
  s->departments = who.unit.departments;
  s->speaker_id = speaker_tag('d', who.device_id);
  if (auto older = radios_.find(who.device_id); older != radios_.end())
    replace(*older->second, now);
  Session& ref = *s;
  SessionId id = add(std::move(s));
  radios_[ref.device_id] = &ref;
  add_to_ping_cycle(ref);
  send(ref, "ping", Json{{"t", now.wall}});
  // What is still being written is told once the store holds it.
  send_mute_state(ref);
  // A radio that comes back during its emergency shows it again, and so do its transmissions.
  if (in_emergency(ref) && !emergency_pending(ref.device_id)) emergency_ack(ref);
  return id;
}

void Hub::restore(const std::vector<MuteRecord>& mutes,
                  const std::vector<EmergencyRecord>& emergencies) {
  for (const auto& m : mutes) {
    UnitKey key{m.community_id, m.callsign};
    mutes_[key] = Mute{m.until};
    held_mutes_[key].record = Mute{m.until};
    held_mutes_[key].told_on = true;
  }
  for (const auto& e : emergencies) {
    emergencies_[e.device_id] = e;
    held_emergencies_[e.device_id].record = e;
  }
}

SessionId Hub::join_dispatcher(Outlet* out, const Unit& who, const Now& now) {
  auto s = std::make_unique<Session>();
  s->out = out;
  s->dispatcher = true;
  s->unit_id = who.id;
  s->community_id = who.community_id;
  s->callsign = who.callsign;
  s->departments = who.departments;
  std::size_t cap = std::max<std::size_t>(1, config_.dispatcher_sessions);
  for (auto desk = desks_.find(who.id); desk != desks_.end() && desk->second.size() >= cap;
       desk = desks_.find(who.id))
    replace(*find(desk->second.front()), now);
  SessionId id = add(std::move(s));
  desks_[who.id].push_back(id);
  find(id)->speaker_id = speaker_tag('x', id);
  return id;
}

// The session leaves as if its socket had gone, and its connection is closed.
void Hub::replace(Session& older, const Now& now) {
  Outlet* out = older.out;
  leave(older.id, now);
  out->close(kCloseReplaced);
}

// A radio joins the slot with the fewest radios, so the cycle stays even as radios come and go.
void Hub::add_to_ping_cycle(Session& s) {
  if (ping_slots_.empty()) ping_slots_.resize(kPingSlots);
  std::size_t best = next_ping_slot_;
  for (std::size_t i = 0; i < kPingSlots; ++i) {
    std::size_t slot = (next_ping_slot_ + i) % kPingSlots;
    if (ping_slots_[slot].size() < ping_slots_[best].size()) best = slot;
  }
  next_ping_slot_ = (best + 1) % kPingSlots;
  s.ping_slot = best;
  s.ping_pos = ping_slots_[best].size();
  ping_slots_[best].push_back(&s);
}

void Hub::remove_from_ping_cycle(Session& s) {
  std::vector<Session*>& slot = ping_slots_[s.ping_slot];
  Session* last = slot.back();
  slot[s.ping_pos] = last;
  last->ping_pos = s.ping_pos;
  slot.pop_back();
}

void Hub::leave(SessionId id, const Now& now) {
  Session* s = find(id);
  if (!s) return;
  if (s->dispatcher) {
    whisper_end(*s, "disconnect");
    talk(*s, 0, false, now);
  } else {
    untune(*s, now, "disconnect");
    for (Session* d : s->whisperers) {
      d->whisper_to = nullptr;
      send(*d, "whisper_end", Json{{"device", s->device_id}, {"reason", "disconnect"}});
    }
    s->whisperers.clear();
    remove_from_ping_cycle(*s);
    if (auto it = radios_.find(s->device_id); it != radios_.end() && it->second == s)
      radios_.erase(it);
  }
  if (s->dispatcher) {
    auto desk = desks_.find(s->unit_id);
    std::erase(desk->second, id);
    if (desk->second.empty()) desks_.erase(desk);
  }
  sessions_.erase(id);
}

const std::vector<Channel>* Hub::community_channels(int64_t community_id) {
  auto it = channels_.find(community_id);
  if (it != channels_.end()) return &it->second;
  auto loaded = loader_(community_id);
  if (!loaded) return nullptr;
  return &channels_.emplace(community_id, std::move(*loaded)).first->second;
}

bool Hub::may_use(const Session& s, const Channel& channel) const {
  if (channel.open) return true;
  return std::any_of(s.departments.begin(), s.departments.end(), [&](const std::string& d) {
    return std::find(channel.access.begin(), channel.access.end(), d) != channel.access.end();
  });
}

Json Hub::floor_json(const Room& room) const {
  if (!room.floor) return nullptr;
  std::vector<std::string> callsigns;
  for (const Session* sp : room.floor->speakers) callsigns.push_back(sp->callsign);
  return Json{{"callsign", room.floor->holder->callsign},
              {"callsigns", callsigns_json(callsigns)},
              {"emergency", room.floor->emergency},
              {"speaker_id", room.floor->holder->speaker_id}};
}

Json Hub::tuned_json(const Session& s, const Channel& channel, const Room* room) const {
  return Json{{"freq", display_freq(channel.freq_khz)},
              {"freq_khz", channel.freq_khz},
              {"label", channel.name},
              {"secure", !channel.open},
              {"authorized", room != nullptr},
              {"callsign", s.callsign},
              {"floor", room ? floor_json(*room) : Json()}};
}

void Hub::send(Session& s, std::string_view type, const Json& data) {
  s.out->send_text(make_payload(encode(type, data)));
}

void Hub::send_when_kept(Session& s, std::function<void(Session&)> then) {
  if (!keeper_) {
    then(s);
    return;
  }
  keeper_->after_kept([this, id = s.id, then = std::move(then)] {
    if (Session* s = find(id)) then(*s);
  });
}

void Hub::broadcast(Room& room, const Payload& text) {
  for (Session* member : room.members) member->out->send_text(text);
}

void Hub::send_error(Session& s, std::string_view code) {
  send(s, "error", Json{{"code", code}});
}

void Hub::on_message(SessionId id, const ClientMessage& message, const Now& now) {
  Session* s = find(id);
  if (!s || s->dispatcher) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Tune>) {
          tune(*s, m.freq, now);
        } else if constexpr (std::is_same_v<M, msg::TxStart>) {
          tx_start(*s, m.emergency, now);
        } else if constexpr (std::is_same_v<M, msg::TxStop>) {
          if (s->room && s->room->floor && s->room->floor->holder == s) end_floor(*s->room, "stop");
        } else if constexpr (std::is_same_v<M, msg::Emergency>) {
          set_emergency(*s, m.active);
        } else if constexpr (std::is_same_v<M, msg::Deafen>) {
          s->deafened = m.active;
          send(*s, "deafen_ack", Json{{"active", m.active}});
        } else {
          send_error(*s, m.code);
        }
      },
      message);
}

void Hub::tune(Session& s, std::string_view freq_text, const Now& now) {
  auto freq = parse_freq(freq_text);
  const std::vector<Channel>* channels = community_channels(s.community_id);
  const Channel* channel = nullptr;
  if (freq && channels) {
    auto it = std::find_if(channels->begin(), channels->end(),
                           [&](const Channel& c) { return c.freq_khz == *freq; });
    if (it != channels->end()) channel = &*it;
  }
  if (!channel) {
    send(s, "tune_rejected", Json{{"reason", freq ? "not_a_channel" : "bad_freq"}});
    return;
  }
  RoomKey key{s.community_id, channel->freq_khz};
  if (s.tuned == key) {
    send_tuned(s, *channel);
    return;
  }
  untune(s, now, "retune");
  s.tuned = key;
  if (may_use(s, *channel)) {
    auto& slot = rooms_[key];
    if (!slot) slot = std::make_unique<Room>(Room{s.community_id, *channel, {}, std::nullopt});
    Room& room = *slot;
    s.room = &room;
    s.room_pos = room.members.size();
    room.members.push_back(&s);
  }
  send_tuned(s, *channel);
}

// The radio takes "tuned" as a fresh start: it forgets its mute notice and its private audio.
// Both are told again when they go on.
void Hub::send_tuned(Session& s, const Channel& channel) {
  send(s, "tuned", tuned_json(s, channel, s.room));
  send_mute_state(s);
  for (const Session* d : s.whisperers)
    send(s, "whisper_begin", Json{{"speaker_id", d->speaker_id}, {"callsign", d->callsign}});
}

void Hub::untune(Session& s, const Now&, std::string_view reason) {
  s.tuned.reset();
  Room* room = s.room;
  if (!room) return;
  if (room->floor && room->floor->holder == &s) end_floor(*room, reason);
  Session* last = room->members.back();
  room->members[s.room_pos] = last;
  last->room_pos = s.room_pos;
  room->members.pop_back();
  s.room = nullptr;
}

bool Hub::muted(const Session& s) const {
  return mutes_.contains({s.community_id, s.callsign});
}

void Hub::tx_start(Session& s, bool emergency, const Now& now) {
  const char* refusal = nullptr;
  if (!s.tuned) {
    refusal = "no_target";
  } else if (!s.room) {
    refusal = "no_access";
  } else if (muted(s)) {
    refusal = "muted";
  } else if (s.room->floor && s.room->floor->holder != &s) {
    refusal = "busy";
  }
  if (refusal) {
    send(s, "tx_denied", Json{{"reason", refusal}});
    return;
  }
  Room& room = *s.room;
  if (!room.floor) {
    room.floor = Floor{&s, {&s}, emergency || in_emergency(s), now.steady, now.steady};
    send(s, "tx_granted", Json::object());
    begin_floor(room, &s);
    return;
  }
  send(s, "tx_granted", Json::object());  // a repeated request of the talker
}

void Hub::end_floor(Room& room, std::string_view reason) {
  if (!room.floor) return;
  Floor floor = *room.floor;
  room.floor.reset();
  for (Session* speaker : floor.speakers) {
    if (speaker->dispatcher) speaker->talking_in = nullptr;
  }
  Json data{{"reason", reason}, {"speaker_id", floor.holder->speaker_id}};
  Payload text = make_payload(encode("tx_end", data));
  broadcast(room, text);
  for (Session* speaker : floor.speakers) {
    if (speaker->dispatcher) speaker->out->send_text(text);
  }
}

// Tells the channel a transmission begins. A radio hearing nothing private starts its player
// afresh on "tx_begin", so its stream may start from the talker's own numbers.
void Hub::begin_floor(Room& room, const Session* except) {
  Payload text = make_payload(encode("tx_begin", floor_json(room)));
  for (Session* member : room.members) {
    if (member == except) continue;
    if (member->whisperers.empty()) member->feed.voice = 0;
    member->out->send_text(text);
  }
}

// The radio hears how its emergency stands once the store holds it: while a change is being
// written, the answer waits for it.
void Hub::set_emergency(Session& s, bool active) {
  if (!active) {
    if (!end_emergency(s.device_id) && !emergency_pending(s.device_id)) send(s, "emergency_end");
    return;
  }
  if (!s.tuned) {
    send(s, "emergency_denied", Json{{"reason", "no_channel"}});
    return;
  }
  if (in_emergency(s)) {
    if (!emergency_pending(s.device_id)) emergency_ack(s);
    return;
  }
  EmergencyRecord record{s.device_id, s.community_id, s.callsign, s.tuned->second};
  emergencies_[s.device_id] = record;
  notify_dispatchers(s.community_id, "emergency",
                     Json{{"callsign", s.callsign},
                          {"device", s.device_id},
                          {"active", true},
                          {"freq_khz", s.tuned->second}});
  keep_emergency(s.device_id);
}

void Hub::emergency_ack(Session& s) {
  send(s, "emergency_ack",
       Json{{"cad", dispatcher_on_duty(s.community_id)},
            {"scope", "community"},
            {"air", s.room != nullptr}});
}

bool Hub::emergency_pending(int64_t device_id) const {
  auto it = held_emergencies_.find(device_id);
  return it != held_emergencies_.end() && it->second.answered != it->second.handed;
}

void Hub::keep_emergency(int64_t device_id) {
  std::optional<EmergencyRecord> want;
  if (auto it = emergencies_.find(device_id); it != emergencies_.end()) want = it->second;
  ++held_emergencies_[device_id].handed;
  auto done = [this, device_id, want](bool held) {
    Held<EmergencyRecord>& h = held_emergencies_[device_id];
    ++h.answered;
    if (held) h.record = want;
    if (h.answered != h.handed) return;  // a later change is on its way
    bool raise_failed = false;
    if (!held) {
      // Back to what the store holds, and the dispatchers hear of it.
      auto it = emergencies_.find(device_id);
      if (h.record && it == emergencies_.end()) {
        emergencies_[device_id] = *h.record;
        notify_dispatchers(h.record->community_id, "emergency",
                           Json{{"callsign", h.record->callsign},
                                {"device", device_id},
                                {"active", true},
                                {"freq_khz", h.record->freq_khz}});
      } else if (!h.record && it != emergencies_.end()) {
        EmergencyRecord gone = std::move(it->second);
        emergencies_.erase(it);
        notify_dispatchers(
            gone.community_id, "emergency",
            Json{{"callsign", gone.callsign}, {"device", device_id}, {"active", false}});
      }
      raise_failed = want.has_value() && !h.record;
    }
    if (!h.record) held_emergencies_.erase(device_id);
    emergency_settled(device_id, raise_failed);
  };
  if (!keeper_) {
    done(true);
  } else if (want) {
    keeper_->keep_emergency(*want, std::move(done));
  } else {
    keeper_->drop_emergency(device_id, std::move(done));
  }
}

void Hub::emergency_settled(int64_t device_id, bool raise_failed) {
  bool on = emergencies_.contains(device_id);
  for (auto& [id, s] : sessions_) {
    if (s->dispatcher || s->device_id != device_id) continue;
    if (on) {
      emergency_ack(*s);
    } else if (raise_failed) {
      send(*s, "emergency_denied", Json{{"reason", "storage_busy"}});
    } else {
      send(*s, "emergency_end");
    }
  }
}

bool Hub::mute_pending(const UnitKey& unit) const {
  auto it = held_mutes_.find(unit);
  return it != held_mutes_.end() && it->second.answered != it->second.handed;
}

void Hub::send_mute_state(Session& s) {
  UnitKey unit{s.community_id, s.callsign};
  if (mute_pending(unit)) return;  // told once the store holds it
  auto mute = mutes_.find(unit);
  if (mute != mutes_.end())
    send(s, "muted", mute->second.until ? Json{{"until", *mute->second.until}} : Json());
}

void Hub::keep_mute(const UnitKey& unit) {
  std::optional<Mute> want;
  if (auto it = mutes_.find(unit); it != mutes_.end()) want = it->second;
  ++held_mutes_[unit].handed;
  auto done = [this, unit, want](bool held) {
    Held<Mute>& h = held_mutes_[unit];
    ++h.answered;
    if (held) h.record = want;
    if (h.answered != h.handed) return;  // a later change is on its way
    if (!held) {
      if (h.record) {
        mutes_[unit] = *h.record;
      } else {
        mutes_.erase(unit);
      }
    }
    // A change that failed is told only when it leaves the radios with a wrong picture.
    bool on = mutes_.contains(unit);
    bool tell = held || on || h.told_on;
    h.told_on = tell ? on : h.told_on;
    if (!h.record && !h.told_on) held_mutes_.erase(unit);
    if (tell) mute_settled(unit);
  };
  if (!keeper_) {
    done(true);
  } else if (want) {
    keeper_->keep_mute(MuteRecord{unit.first, unit.second, want->until}, std::move(done));
  } else {
    keeper_->drop_mute(unit.first, unit.second, std::move(done));
  }
}

void Hub::mute_settled(const UnitKey& unit) {
  auto mute = mutes_.find(unit);
  Payload text = make_payload(
      mute == mutes_.end()
          ? encode("unmuted", nullptr)
          : encode("muted", mute->second.until ? Json{{"until", *mute->second.until}} : Json()));
  for (auto& [id, s] : sessions_) {
    if (!s->dispatcher && s->community_id == unit.first && s->callsign == unit.second)
      s->out->send_text(text);
  }
}

bool Hub::in_emergency(const Session& s) const {
  return !s.dispatcher && emergencies_.contains(s.device_id);
}

// Ends a device's emergency everywhere: its radio, if connected, and the dispatchers.
bool Hub::end_emergency(int64_t device_id) {
  auto it = emergencies_.find(device_id);
  if (it == emergencies_.end()) return false;
  EmergencyRecord record = std::move(it->second);
  emergencies_.erase(it);
  notify_dispatchers(record.community_id, "emergency",
                     Json{{"callsign", record.callsign}, {"device", device_id}, {"active", false}});
  keep_emergency(device_id);  // its radios hear "emergency_end" once the store holds it
  return true;
}

bool Hub::dispatcher_on_duty(int64_t community_id) const {
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& item) {
    return item.second->dispatcher && item.second->on_duty &&
           item.second->community_id == community_id;
  });
}

void Hub::notify_dispatchers(int64_t community_id, std::string_view type, const Json& data) {
  Payload text;
  for (auto& [id, s] : sessions_) {
    if (!s->dispatcher || s->community_id != community_id) continue;
    if (!text) text = make_payload(encode(type, data));
    s->out->send_text(text);
  }
}

void Hub::on_binary(SessionId id, std::string_view bytes, const Now& now) {
  Session* s = find(id);
  if (!s || !is_audio_frame(bytes)) return;
  if (s->dispatcher) {
    if (s->whisper_to) {
      Payload shared;
      if (voice_for(*s->whisper_to) == s) deliver(*s->whisper_to, *s, bytes, shared);
    } else if (s->talking_in && s->talking_in->floor) {
      if (s->talking_in->floor->holder == s) s->talking_in->floor->last_frame = now.steady;
      relay(*s->talking_in, *s, bytes);
    }
    return;
  }
  if (!s->room || !s->room->floor || s->room->floor->holder != s) return;
  s->room->floor->last_frame = now.steady;
  relay(*s->room, *s, bytes);
}

void Hub::relay(Room& room, const Session& from, std::string_view bytes) {
  Payload shared;
  for (Session* member : room.members) {
    // Deafen silences the other units; a dispatcher's voice still comes through.
    if (member != &from && (!member->deafened || from.dispatcher) && voice_for(*member) == &from)
      deliver(*member, from, bytes, shared);
  }
}

// A radio hears one voice at a time: private audio first, then a dispatcher talking on its
// channel, then whoever holds the channel's floor.
const Hub::Session* Hub::voice_for(const Session& radio) const {
  if (!radio.whisperers.empty()) return radio.whisperers.front();
  if (!radio.room || !radio.room->floor) return nullptr;
  const Floor& floor = *radio.room->floor;
  for (const Session* speaker : floor.speakers) {
    if (speaker->dispatcher) return speaker;
  }
  return floor.holder;
}

// Sends one frame of `from` to a radio, numbered so that the radio's stream never goes back
// nor jumps when the voice changes. Frames that keep their number share one payload.
void Hub::deliver(Session& radio, const Session& from, std::string_view bytes, Payload& shared) {
  auto& feed = radio.feed;
  uint32_t seq = frame_seq(bytes);
  if (feed.voice != from.id) {
    feed.shift = feed.voice == 0 ? 0 : feed.last + 1 - seq;
    if (feed.voice == 0) feed.last = seq;
    feed.voice = from.id;
  }
  uint32_t out = seq + feed.shift;
  feed.last = std::max(feed.last, out);
  if (feed.shift == 0) {
    if (!shared) shared = make_payload(std::string(bytes));
    radio.out->send_audio(shared);
    return;
  }
  std::string frame(bytes);
  for (int i = 0; i < 4; ++i)
    frame[static_cast<std::size_t>(1 + i)] = static_cast<char>(out >> (24 - 8 * i));
  radio.out->send_audio(make_payload(std::move(frame)));
}

// Pings the radios of every slot whose time has come since the last tick; after a late tick
// each radio is still pinged once, never twice.
void Hub::ping_due(const Now& now) {
  if (!ping_epoch_) ping_epoch_ = now.steady;
  auto slot_time = std::max<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(1), config_.ping_interval / kPingSlots);
  uint64_t due = static_cast<uint64_t>((now.steady - *ping_epoch_) / slot_time) + 1;
  if (due - slots_pinged_ > kPingSlots) slots_pinged_ = due - kPingSlots;
  if (ping_slots_.empty()) {
    slots_pinged_ = due;
    return;
  }
  Payload ping;
  for (; slots_pinged_ < due; ++slots_pinged_) {
    for (Session* s : ping_slots_[slots_pinged_ % kPingSlots]) {
      if (!ping) ping = make_payload(encode("ping", Json{{"t", now.wall}}));
      s->out->send_text(ping);
    }
  }
}

void Hub::tick(const Now& now) {
  ping_due(now);
  for (auto& [key, room] : rooms_) {
    if (!room->floor) continue;
    if (now.steady - room->floor->last_frame >= config_.silence) {
      end_floor(*room, "silence");
    } else if (now.steady - room->floor->started >= config_.max_talk) {
      end_floor(*room, "max_length");
    }
  }
  for (auto it = mutes_.begin(); it != mutes_.end();) {
    if (it->second.until && *it->second.until <= now.wall) {
      auto [community, callsign] = it->first;
      it = mutes_.erase(it);
      unmute(community, callsign);
    } else {
      ++it;
    }
  }
}

// The unit's radios hear "unmuted" once the store no longer holds the mute.
void Hub::unmute(int64_t community_id, const std::string& callsign) {
  keep_mute({community_id, callsign});
}

void Hub::channels_changed(int64_t community_id, int64_t rev, const Now& now) {
  auto loaded = loader_(community_id);
  if (!loaded) return;
  const std::vector<Channel>& channels = channels_[community_id] = std::move(*loaded);
  auto current = [&](int64_t khz) -> const Channel* {
    auto it = std::find_if(channels.begin(), channels.end(),
                           [&](const Channel& c) { return c.freq_khz == khz; });
    return it == channels.end() ? nullptr : &*it;
  };
  // Rooms whose channel went away or changed are dissolved; their radios tune again below.
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    Room& room = *it->second;
    const Channel* now_channel = current(room.channel.freq_khz);
    bool same = now_channel && now_channel->name == room.channel.name &&
                now_channel->open == room.channel.open &&
                now_channel->access == room.channel.access &&
                now_channel->bridged == room.channel.bridged;
    if (room.community_id != community_id || same) {
      ++it;
      continue;
    }
    end_floor(room, "channel_changed");
    for (Session* member : room.members) member->room = nullptr;
    for (auto& [id, s] : sessions_) {
      if (s->talking_in == &room) s->talking_in = nullptr;
    }
    it = rooms_.erase(it);
  }
  Payload notice = make_payload(encode("channels", Json{{"rev", rev}}));
  for (auto& [id, s] : sessions_) {
    if (s->dispatcher || s->community_id != community_id) continue;
    s->out->send_text(notice);
    if (!s->tuned || s->room) continue;
    std::string freq = std::to_string(s->tuned->second);
    s->tuned.reset();
    tune(*s, freq, now);
  }
}

void Hub::revoke(const std::vector<int64_t>& device_ids, const Now& now) {
  std::set<int64_t> revoked(device_ids.begin(), device_ids.end());
  std::vector<SessionId> closing;
  for (auto& [id, s] : sessions_) {
    if (!s->dispatcher && revoked.contains(s->device_id)) closing.push_back(id);
  }
  for (SessionId id : closing) {
    Outlet* out = find(id)->out;
    leave(id, now);
    out->close(kCloseUnauthorized);
  }
  for (int64_t device : revoked) end_emergency(device);
}

std::vector<int64_t> Hub::devices_in_use() const {
  std::set<int64_t> out;
  for (const auto& [id, s] : sessions_) {
    if (!s->dispatcher) out.insert(s->device_id);
  }
  for (const auto& [device, record] : emergencies_) out.insert(device);
  return {out.begin(), out.end()};
}

std::vector<int64_t> Hub::connected_communities() const {
  std::set<int64_t> out;
  for (const auto& [id, s] : sessions_) out.insert(s->community_id);
  return {out.begin(), out.end()};
}

// Dispatcher side.

void Hub::on_dispatch(SessionId id, const DispatchMessage& message, const Now& now) {
  Session* d = find(id);
  if (!d || !d->dispatcher) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, dmsg::Auth>) {
          send_error(*d, "already_authenticated");
        } else if constexpr (std::is_same_v<M, dmsg::Duty>) {
          d->on_duty = m.on;
          send(*d, "duty", Json{{"on", m.on}});
        } else if constexpr (std::is_same_v<M, dmsg::Units>) {
          send(*d, "units", units_json(d->community_id));
        } else if constexpr (std::is_same_v<M, dmsg::Mute>) {
          mute(*d, m, now);
        } else if constexpr (std::is_same_v<M, dmsg::Unmute>) {
          UnitKey unit{d->community_id, m.callsign};
          if (mutes_.erase(unit)) unmute(d->community_id, m.callsign);
          send_when_kept(*d, [this, unit](Session& d) {
            if (mutes_.contains(unit)) {
              send(d, "error", Json{{"code", "storage_busy"}, {"op", "unmute"}});
            } else {
              send(d, "ok", Json{{"op", "unmute"}});
            }
          });
        } else if constexpr (std::is_same_v<M, dmsg::EndEmergency>) {
          std::vector<int64_t> ending;
          for (const auto& [device, e] : emergencies_) {
            if (e.community_id == d->community_id && e.callsign == m.callsign)
              ending.push_back(device);
          }
          for (int64_t device : ending) end_emergency(device);
          send_when_kept(*d, [this, ending](Session& d) {
            bool kept = std::none_of(ending.begin(), ending.end(),
                                     [&](int64_t device) { return emergencies_.contains(device); });
            if (kept) {
              send(d, "ok", Json{{"op", "emergency_end"}});
            } else {
              send(d, "error", Json{{"code", "storage_busy"}, {"op", "emergency_end"}});
            }
          });
        } else if constexpr (std::is_same_v<M, dmsg::WhisperBegin>) {
          whisper_begin(*d, m.device);
        } else if constexpr (std::is_same_v<M, dmsg::WhisperEnd>) {
          whisper_end(*d, "ended");
          send(*d, "ok", Json{{"op", "whisper_end"}});
        } else if constexpr (std::is_same_v<M, dmsg::Talk>) {
          talk(*d, m.freq_khz, m.active, now);
        } else {
          send_error(*d, m.code);
        }
      },
      message);
}

Json Hub::units_json(int64_t community_id) const {
  Json list = Json::array();
  for (const auto& [id, s] : sessions_) {
    if (s->dispatcher || s->community_id != community_id) continue;
    list.push_back(Json{{"callsign", s->callsign},
                        {"device", s->device_id},
                        {"freq_khz", s->tuned ? Json(s->tuned->second) : Json()},
                        {"authorized", s->room != nullptr},
                        {"deafened", s->deafened},
                        {"emergency", in_emergency(*s)},
                        {"muted", muted(*s)},
                        {"connected", true}});
  }
  // An emergency stays on the dispatchers' list while its radio's link is down.
  for (const auto& [device, e] : emergencies_) {
    bool connected = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& item) {
      return !item.second->dispatcher && item.second->device_id == device;
    });
    if (e.community_id != community_id || connected) continue;
    list.push_back(Json{{"callsign", e.callsign},
                        {"device", device},
                        {"freq_khz", e.freq_khz},
                        {"authorized", false},
                        {"deafened", false},
                        {"emergency", true},
                        {"muted", mutes_.contains({community_id, e.callsign})},
                        {"connected", false}});
  }
  return Json{{"units", std::move(list)}};
}

void Hub::mute(Session& d, const dmsg::Mute& m, const Now& now) {
  if (!has_unit_(d.community_id, m.callsign)) {
    send_error(d, "no_target");
    return;
  }
  Mute entry;
  if (m.seconds) entry.until = now.wall + *m.seconds;
  UnitKey unit{d.community_id, m.callsign};
  mutes_[unit] = entry;
  // The mute holds at once; the unit's radios hear "muted" once the store holds it.
  for (auto& [id, s] : sessions_) {
    if (s->dispatcher || s->community_id != d.community_id || s->callsign != m.callsign) continue;
    if (s->room && s->room->floor && s->room->floor->holder == s.get())
      end_floor(*s->room, "muted");
  }
  keep_mute(unit);
  send_when_kept(d, [this, unit, entry](Session& d) {
    auto it = mutes_.find(unit);
    if (it != mutes_.end() && it->second == entry) {
      send(d, "ok", Json{{"op", "mute"}});
    } else {
      send(d, "error", Json{{"code", "storage_busy"}, {"op", "mute"}});
    }
  });
}

void Hub::whisper_begin(Session& d, int64_t device_id) {
  auto radio = radios_.find(device_id);
  Session* target = radio == radios_.end() || radio->second->community_id != d.community_id
                        ? nullptr
                        : radio->second;
  if (!target) {
    send_error(d, "no_target");
    return;
  }
  whisper_end(d, "ended");
  d.whisper_to = target;
  target->whisperers.push_back(&d);
  send(*target, "whisper_begin", Json{{"speaker_id", d.speaker_id}, {"callsign", d.callsign}});
  send(d, "ok", Json{{"op", "whisper_begin"}});
}

void Hub::whisper_end(Session& d, std::string_view reason) {
  Session* target = d.whisper_to;
  if (!target) return;
  d.whisper_to = nullptr;
  std::erase(target->whisperers, &d);
  send(*target, "whisper_end", Json{{"reason", reason}, {"speaker_id", d.speaker_id}});
}

void Hub::drop_speaker(Session& speaker, std::string_view reason) {
  Room* room = speaker.talking_in;
  speaker.talking_in = nullptr;
  if (!room || !room->floor) return;
  Floor& floor = *room->floor;
  if (floor.holder == &speaker) {
    end_floor(*room, reason);
    return;
  }
  std::erase(floor.speakers, &speaker);
  std::vector<std::string> callsigns;
  for (const Session* sp : floor.speakers) callsigns.push_back(sp->callsign);
  broadcast(*room,
            make_payload(encode("tx_speakers", Json{{"callsigns", callsigns_json(callsigns)}})));
}

void Hub::talk(Session& d, int64_t freq_khz, bool active, const Now& now) {
  if (!active) {
    bool was_talking = d.talking_in != nullptr;
    drop_speaker(d, "stop");
    if (was_talking) send(d, "ok", Json{{"op", "talk"}});
    return;
  }
  const std::vector<Channel>* channels = community_channels(d.community_id);
  bool known = channels && std::any_of(channels->begin(), channels->end(),
                                       [&](const Channel& c) { return c.freq_khz == freq_khz; });
  if (!known) {
    send_error(d, "not_a_channel");
    return;
  }
  drop_speaker(d, "stop");
  RoomKey key{d.community_id, freq_khz};
  auto& slot = rooms_[key];
  if (!slot) {
    auto it = std::find_if(channels->begin(), channels->end(),
                           [&](const Channel& c) { return c.freq_khz == freq_khz; });
    slot = std::make_unique<Room>(Room{d.community_id, *it, {}, std::nullopt});
  }
  Room& room = *slot;
  d.talking_in = &room;
  if (!room.floor) {
    room.floor = Floor{&d, {&d}, false, now.steady, now.steady};
    begin_floor(room, nullptr);
  } else {
    room.floor->speakers.push_back(&d);
    std::vector<std::string> callsigns;
    for (const Session* sp : room.floor->speakers) callsigns.push_back(sp->callsign);
    broadcast(room,
              make_payload(encode("tx_speakers", Json{{"callsigns", callsigns_json(callsigns)}})));
  }
  send(d, "ok", Json{{"op", "talk"}});
}

}  // namespace qv::dispatch
