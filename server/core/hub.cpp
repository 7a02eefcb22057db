/*
 * Carries out what radios and dispatchers ask for, and passes on their audio. Sessions are looked
 * up by id on entry, and a message from an unknown id or the wrong kind of session is dropped. A
 * radio's `tuned` says which channel it chose and its `room` whether it may take part there; the
 * room's floor then decides whose audio relay sends on. Dispatchers' mutes and ended emergencies
 * take effect at once, but the answer waits in send_when_kept until the keeper has replied. Rooms
 * and whispers point at sessions, so leave has to detach a session before removing it.
 */
#include "core/hub.h"

#include <algorithm>
#include <set>

#include "core/frequency.h"
#include "core/whispers.h"

namespace qv::dispatch {
namespace {

// A speaker id: a tag letter and a number. Appended rather than `"d" + std::to_string(n)`, on
// which g++ 12 at -O3 raises a false -Wrestrict.
template <typename Number>
std::string speaker_tag(char tag, Number n) {
  std::string id(1, tag);
  id += std::to_string(n);
  return id;
}

// One department in common with the access list is enough. A channel that is not open and has an
// empty list admits nobody.
bool may_use(const Session& s, const Channel& channel) {
  if (channel.open) return true;
  return std::any_of(s.departments.begin(), s.departments.end(), [&](const std::string& d) {
    return std::find(channel.access.begin(), channel.access.end(), d) != channel.access.end();
  });
}

// "authorized" and "floor" are read from r.room, so a radio has to be in its room before this is
// built; without a room the floor is null.
Json tuned_json(const RadioSession& r, const Channel& channel) {
  return Json{{"freq", display_freq(channel.freq_khz)},
              {"freq_khz", channel.freq_khz},
              {"label", channel.name},
              {"secure", !channel.open},
              {"authorized", r.room != nullptr},
              {"callsign", r.callsign},
              {"floor", r.room ? Rooms::floor_json(*r.room) : Json()}};
}

void send_error(const Session& s, std::string_view code) {
  s.send("error", Json{{"code", code}});
}

// A dispatcher's order was carried out, or could not be kept by the store.
void send_kept(const Session& d, std::string_view op, bool kept) {
  if (kept) {
    d.send("ok", Json{{"op", op}});
  } else {
    d.send("error", Json{{"code", "storage_busy"}, {"op", op}});
  }
}

}  // namespace

// mutes_ and emergencies_ are handed sessions_, so it has to stay declared before them in the
// class: members are built in that order and destroyed in reverse.
Hub::Hub(HubConfig config, ChannelLoader loader, UnitCheck has_unit, Keeper* keeper)
    : config_(config),
      has_unit_(std::move(has_unit)),
      keeper_(keeper),
      rooms_(std::move(loader)),
      pings_(config.ping_interval),
      mutes_(sessions_, keeper),
      emergencies_(sessions_, keeper) {}

// Belongs before the first join, since join_radio tells a radio of its mute and emergency from
// this state.
void Hub::restore(const std::vector<MuteRecord>& mutes,
                  const std::vector<EmergencyRecord>& emergencies) {
  mutes_.restore(mutes);
  emergencies_.restore(emergencies);
}

SessionId Hub::join_radio(Outlet* out, const Identity& who, const Now& now) {
  auto radio = std::make_unique<RadioSession>(out, who.device_id, who.community.id,
                                              who.unit.callsign, who.unit.departments);
  radio->speaker_id = speaker_tag('d', who.device_id);
  // The older session goes before the new one is added, so a device never has two. Its floor and
  // whispers end with it, but its emergency stays, because leave does not touch emergencies_.
  if (RadioSession* older = sessions_.radio_of(who.device_id)) replace(*older, now);
  RadioSession& r = sessions_.add(std::move(radio));
  pings_.add(r.out, r.ping);
  r.send("ping", Json{{"t", now.wall}});
  // What is still being written is told once the store holds it.
  mutes_.tell(r);
  // A radio that comes back during its emergency shows it again, and so do its transmissions.
  if (in_emergency(r) && !emergencies_.pending(r.device_id)) emergencies_.ack(r);
  return r.id;
}

SessionId Hub::join_dispatcher(Outlet* out, const Unit& who, const Now& now) {
  auto dispatcher = std::make_unique<DispatcherSession>(out, who.id, who.community_id, who.callsign,
                                                        who.departments);
  // A setting of 0 counts as 1: with a cap of 0 the loop below would also run for an empty desk
  // and call front() on nothing.
  std::size_t cap = std::max<std::size_t>(1, config_.dispatcher_sessions);
  // The list is read again on each turn because replace removes a session. With a cap of 4 and
  // four sessions held, one goes, three stay and the newcomer is the fourth.
  for (auto desk = sessions_.desk(who.id); desk.size() >= cap; desk = sessions_.desk(who.id))
    replace(*sessions_.find(desk.front()), now);
  DispatcherSession& d = sessions_.add(std::move(dispatcher));
  // Built from the session id, so two sessions of one dispatcher have different speaker ids, while
  // a radio's is built from its device id and survives a reconnect.
  d.speaker_id = speaker_tag('x', d.id);
  return d.id;
}

// The session leaves as if its socket had gone, and its connection is closed.
void Hub::replace(Session& older, const Now& now) {
  // The outlet is copied first, because leave removes the session and `older` must not be used
  // after it. A later leave for the same id finds nothing and returns.
  Outlet* out = older.out;
  leave(older.id, now);
  out->close(kCloseReplaced);
}

void Hub::leave(SessionId id, const Now& now) {
  Session* s = sessions_.find(id);
  if (!s) return;
  if (DispatcherSession* d = s->desk()) {
    whisper_end(*d, "disconnect");
    // With `active` false, talk does not read the frequency, so 0 is just a filler.
    talk(*d, 0, false, now);
  } else if (RadioSession* r = s->radio()) {
    untune(*r, "disconnect");
    whispers_lost(*r);
    pings_.remove(r->ping);
  }
  // Comes last: until the calls above have detached it, a room's members, its floor or a radio's
  // whisperers can still point at this session.
  sessions_.remove(*s);
}

void Hub::send_when_kept(Session& s, std::function<void(Session&)> then) {
  if (!keeper_) {
    then(s);
    return;
  }
  // The session's id is captured, not its reference, since the session may be gone when the keeper
  // answers; then nothing is sent.
  keeper_->after_kept([this, id = s.id, then = std::move(then)] {
    if (Session* s = sessions_.find(id)) then(*s);
  });
}

void Hub::on_message(SessionId id, const ClientMessage& message, const Now& now) {
  Session* s = sessions_.find(id);
  RadioSession* r = s ? s->radio() : nullptr;
  if (!r) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Tune>) {
          tune(*r, m.freq);
        } else if constexpr (std::is_same_v<M, msg::TxStart>) {
          tx_start(*r, m.emergency, now);
        } else if constexpr (std::is_same_v<M, msg::TxStop>) {
          // A stop from a radio that does not hold the floor is ignored, so a late one cannot cut
          // off the next talker.
          if (r->room && r->room->floor && r->room->floor->holder == r)
            rooms_.end_floor(*r->room, "stop");
        } else if constexpr (std::is_same_v<M, msg::Emergency>) {
          emergencies_.set(*r, m.active);
        } else if constexpr (std::is_same_v<M, msg::Deafen>) {
          r->deafened = m.active;
          r->send("deafen_ack", Json{{"active", m.active}});
        } else {
          send_error(*r, m.code);
        }
      },
      message);
}

void Hub::tune(RadioSession& r, std::string_view freq_text) {
  auto freq = parse_freq(freq_text);
  const Channel* channel = freq ? rooms_.channel(r.community_id, *freq) : nullptr;
  if (!channel) {
    // Text that is no frequency, such as "106.9" with one kHz digit, gives "bad_freq"; "106.900"
    // is read as 106900 and gives "not_a_channel" if the community lacks it. Either way the radio
    // stays where it was tuned.
    r.send("tune_rejected", Json{{"reason", freq ? "not_a_channel" : "bad_freq"}});
    return;
  }
  RoomKey key{r.community_id, channel->freq_khz};
  // Tuning to the current channel only repeats the answer. Leaving and entering the room again
  // would cost a talking radio its floor.
  if (r.tuned == key) {
    send_tuned(r, *channel);
    return;
  }
  untune(r, "retune");
  // Set after untune, which clears it. A radio without access keeps `tuned` but gets no room,
  // which tx_start reports as "no_access".
  r.tuned = key;
  if (may_use(r, *channel)) rooms_.enter(rooms_.room(r.community_id, *channel), r);
  send_tuned(r, *channel);
}

// The radio takes "tuned" as a fresh start: it forgets its mute notice and its private audio.
// Both are told again when they go on.
void Hub::send_tuned(RadioSession& r, const Channel& channel) {
  r.send("tuned", tuned_json(r, channel));
  mutes_.tell(r);
  retell_whispers(r);
}

void Hub::untune(RadioSession& r, std::string_view reason) {
  r.tuned.reset();
  rooms_.leave(r, reason);
}

void Hub::tx_start(RadioSession& r, bool emergency, const Now& now) {
  const char* refusal = nullptr;
  if (!r.tuned) {
    refusal = "no_target";
  } else if (!r.room) {
    // This check has to come before the ones below that read r.room->floor.
    refusal = "no_access";
  } else if (mutes_.muted(r.unit())) {
    refusal = "muted";
  } else if (r.room->floor && r.room->floor->holder != &r) {
    refusal = "busy";
  }
  if (refusal) {
    r.send("tx_denied", Json{{"reason", refusal}});
    return;
  }
  // When the talker itself already holds the floor, it is granted again but take_floor is skipped,
  // so the running transmission is not started anew.
  bool free = !r.room->floor;
  r.send("tx_granted", Json::object());  // to a repeated request of the talker too
  if (free) rooms_.take_floor(*r.room, r, emergency || in_emergency(r), now);
}

void Hub::on_binary(SessionId id, std::string_view bytes, const Now& now) {
  Session* s = sessions_.find(id);
  if (!s || !is_audio_frame(bytes)) return;
  if (DispatcherSession* d = s->desk()) {
    if (d->whisper_to) {
      Payload shared;
      // While a dispatcher whispers, its frames go to that one radio and not to a channel. If
      // several whisper to the same radio, voice_for lets only the first in its list through.
      // Deafen is not checked here.
      if (voice_for(*d->whisper_to) == d)
        d->whisper_to->out->send_audio(d->whisper_to->feed.frame(d->id, bytes, shared));
    } else if (d->talking_in && d->talking_in->floor) {
      // Only the holder's own frames count as signs of life, so another dispatcher speaking on the
      // channel does not keep a silent holder's floor.
      if (d->talking_in->floor->holder == d) d->talking_in->floor->last_frame = now.steady;
      relay(*d->talking_in, *d, bytes);
    }
    return;
  }
  RadioSession& r = *s->radio();
  // Frames from a radio without the floor are dropped, including those still arriving after it
  // lost it.
  if (!r.room || !r.room->floor || r.room->floor->holder != &r) return;
  r.room->floor->last_frame = now.steady;
  relay(*r.room, r, bytes);
}

void Hub::relay(Room& room, const Session& from, std::string_view bytes) {
  Payload shared;
  // Comparing with voice_for keeps two voices from mixing: if a unit holds the floor and a
  // dispatcher speaks too, the unit's frames reach no member, while the dispatcher's reach those
  // not being whispered to.
  for (RadioSession* member : room.members) {
    // Deafen silences the other units; a dispatcher's voice still comes through.
    if (member != &from && (!member->deafened || from.dispatcher()) && voice_for(*member) == &from)
      member->out->send_audio(member->feed.frame(from.id, bytes, shared));
  }
}

// A radio hears one voice at a time: private audio first, then a dispatcher talking on its
// channel, then whoever holds the channel's floor.
const Session* Hub::voice_for(const RadioSession& radio) const {
  // Null means the radio should hear nobody, so no sender matches it in relay.
  if (!radio.whisperers.empty()) return radio.whisperers.front();
  if (!radio.room || !radio.room->floor) return nullptr;
  const Floor& floor = *radio.room->floor;
  for (const Session* speaker : floor.speakers) {
    if (speaker->dispatcher()) return speaker;
  }
  return floor.holder;
}

void Hub::tick(const Now& now) {
  pings_.ping_due(now);
  rooms_.expire(now, config_.silence, config_.max_talk);
  // Mutes run on wall time, the clock their `until` is computed from, whereas a floor's last frame
  // is stamped with steady time.
  mutes_.expire(now.wall);
}

void Hub::channels_changed(int64_t community_id, int64_t rev, const Now&) {
  // Rooms whose channel went away or changed are dissolved; their radios tune again below.
  bool loaded = rooms_.reload(community_id, [this](Room& room) {
    // These pointers are cleared while the room still exists. `tuned` is left set, and the loop
    // below finds the radios to tune again by having it without a room.
    for (RadioSession* member : room.members) member->room = nullptr;
    sessions_.each_dispatcher([&](DispatcherSession& d) {
      if (d.talking_in == &room) d.talking_in = nullptr;
    });
  });
  if (!loaded) return;
  Payload notice = make_payload(encode("channels", Json{{"rev", rev}}));
  sessions_.each_radio([&](RadioSession& r) {
    if (r.community_id != community_id) return;
    r.out->send_text(notice);
    // Radios that had no access are in this state too, so they are checked against the new list as
    // well.
    if (!r.tuned || r.room) return;
    std::string freq = std::to_string(r.tuned->second);
    // Without this reset, tune would see the same channel, answer at once and never enter the new
    // room. If the channel is gone, the radio gets "tune_rejected" and stays untuned.
    r.tuned.reset();
    tune(r, freq);
  });
}

void Hub::revoke(const std::vector<int64_t>& device_ids, const Now& now) {
  std::set<int64_t> revoked(device_ids.begin(), device_ids.end());
  // Ids are collected first because leave removes sessions, which must not happen while each_radio
  // is walking them.
  std::vector<SessionId> closing;
  sessions_.each_radio([&](RadioSession& r) {
    if (revoked.contains(r.device_id)) closing.push_back(r.id);
  });
  for (SessionId id : closing) {
    Outlet* out = sessions_.find(id)->out;
    leave(id, now);
    out->close(kCloseUnauthorized);
  }
  // Runs over the devices rather than the closed sessions, so an emergency whose radio is not
  // connected ends too.
  for (int64_t device : revoked) emergencies_.end(device);
}

std::vector<int64_t> Hub::devices_in_use() const {
  // The set merges both sources: a connected device with an emergency on is listed once, and the
  // result is in ascending order.
  std::set<int64_t> out;
  sessions_.each_radio([&](const RadioSession& r) { out.insert(r.device_id); });
  for (const auto& [device, record] : emergencies_.all()) out.insert(device);
  return {out.begin(), out.end()};
}

std::vector<int64_t> Hub::connected_communities() const {
  std::set<int64_t> out;
  sessions_.each([&](const Session& s) { out.insert(s.community_id); });
  return {out.begin(), out.end()};
}

// Dispatcher side.

void Hub::on_dispatch(SessionId id, const DispatchMessage& message, const Now& now) {
  Session* s = sessions_.find(id);
  DispatcherSession* d = s ? s->desk() : nullptr;
  if (!d) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, dmsg::Auth>) {
          send_error(*d, "already_authenticated");
        } else if constexpr (std::is_same_v<M, dmsg::Duty>) {
          d->on_duty = m.on;
          d->send("duty", Json{{"on", m.on}});
        } else if constexpr (std::is_same_v<M, dmsg::Units>) {
          d->send("units", units_json(d->community_id));
        } else if constexpr (std::is_same_v<M, dmsg::Mute>) {
          mute(*d, m, now);
        } else if constexpr (std::is_same_v<M, dmsg::Unmute>) {
          unmute(*d, m.callsign);
        } else if constexpr (std::is_same_v<M, dmsg::EndEmergency>) {
          end_emergency(*d, m.callsign);
        } else if constexpr (std::is_same_v<M, dmsg::WhisperBegin>) {
          whisper(*d, m.device);
        } else if constexpr (std::is_same_v<M, dmsg::WhisperEnd>) {
          whisper_end(*d, "ended");
          // Answered even when no whisper was going on, unlike the end of a talk, which is
          // confirmed only if there was one.
          d->send("ok", Json{{"op", "whisper_end"}});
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
  sessions_.each_radio([&](const RadioSession& r) {
    if (r.community_id != community_id) return;
    list.push_back(Json{{"callsign", r.callsign},
                        {"device", r.device_id},
                        {"freq_khz", r.tuned ? Json(r.tuned->second) : Json()},
                        {"authorized", r.room != nullptr},
                        {"deafened", r.deafened},
                        {"emergency", in_emergency(r)},
                        {"muted", mutes_.muted(r.unit())},
                        {"connected", true}});
  });
  // An emergency stays on the dispatchers' list while its radio's link is down.
  for (const auto& [device, e] : emergencies_.all()) {
    // A connected device is already in the list with its live state, so its emergency record is
    // skipped to keep it from appearing twice.
    bool connected = false;
    sessions_.each_radio([&](const RadioSession& r) { connected |= r.device_id == device; });
    if (e.community_id != community_id || connected) continue;
    list.push_back(Json{{"callsign", e.callsign},
                        {"device", device},
                        {"freq_khz", e.freq_khz},
                        {"authorized", false},
                        {"deafened", false},
                        {"emergency", true},
                        {"muted", mutes_.muted({community_id, e.callsign})},
                        {"connected", false}});
  }
  return Json{{"units", std::move(list)}};
}

void Hub::mute(DispatcherSession& d, const dmsg::Mute& m, const Now& now) {
  if (!has_unit_(d.community_id, m.callsign)) {
    send_error(d, "no_target");
    return;
  }
  Mute entry;
  // At wall time 1000, a mute of 60 seconds gets `until` 1060; without seconds, `until` keeps its
  // default.
  if (m.seconds) entry.until = now.wall + *m.seconds;
  UnitKey unit{d.community_id, m.callsign};
  // The mute holds at once; the unit's radios hear "muted" once the store holds it.
  sessions_.each_radio([&](RadioSession& r) {
    if (r.unit() == unit && r.room && r.room->floor && r.room->floor->holder == &r)
      rooms_.end_floor(*r.room, "muted");
  });
  mutes_.mute(unit, entry);
  send_when_kept(d, [this, unit, entry](Session& d) {
    // Looked up again when the keeper has answered: the order succeeded if the mute now in force
    // equals the one asked for. If it was taken back, the dispatcher gets "storage_busy".
    const Mute* kept = mutes_.find(unit);
    send_kept(d, "mute", kept && *kept == entry);
  });
}

// The unit's radios hear "unmuted" once the store no longer holds the mute.
void Hub::unmute(DispatcherSession& d, const std::string& callsign) {
  UnitKey unit{d.community_id, callsign};
  mutes_.unmute(unit);
  // Success means the unit is not muted by then, so unmuting a unit that had no mute is answered
  // with "ok".
  send_when_kept(d, [this, unit](Session& d) { send_kept(d, "unmute", !mutes_.muted(unit)); });
}

void Hub::end_emergency(DispatcherSession& d, const std::string& callsign) {
  // Collected first because ending an emergency changes the map being walked. Several devices can
  // share the callsign.
  std::vector<int64_t> ending;
  for (const auto& [device, e] : emergencies_.all()) {
    if (e.community_id == d.community_id && e.callsign == callsign) ending.push_back(device);
  }
  for (int64_t device : ending) emergencies_.end(device);
  send_when_kept(d, [this, ending](Session& d) {
    // An emergency that is on again by now was not kept as ended and gives "storage_busy". With
    // nothing to end, none_of is true and the answer is "ok".
    send_kept(d, "emergency_end", std::none_of(ending.begin(), ending.end(), [&](int64_t device) {
                return emergencies_.on(device);
              }));
  });
}

void Hub::whisper(DispatcherSession& d, int64_t device_id) {
  RadioSession* target = sessions_.radio_of(device_id);
  // A device of another community gets the same answer as one that is not connected.
  if (!target || target->community_id != d.community_id) {
    send_error(d, "no_target");
    return;
  }
  whisper_begin(d, *target);
  d.send("ok", Json{{"op", "whisper_begin"}});
}

void Hub::talk(DispatcherSession& d, int64_t freq_khz, bool active, const Now& now) {
  if (!active) {
    // Read before stop_speaking, which ends the talk this asks about.
    bool was_talking = d.talking_in != nullptr;
    rooms_.stop_speaking(d, "stop");
    if (was_talking) d.send("ok", Json{{"op", "talk"}});
    return;
  }
  const Channel* channel = rooms_.channel(d.community_id, freq_khz);
  if (!channel) {
    send_error(d, "not_a_channel");
    return;
  }
  // Follows the channel check, so an unknown frequency leaves the current talk running. A valid
  // one ends it first, as a dispatcher talks on one channel at a time.
  rooms_.stop_speaking(d, "stop");
  rooms_.speak(d, rooms_.room(d.community_id, *channel), now);
  d.send("ok", Json{{"op", "talk"}});
}

}  // namespace qv::dispatch
