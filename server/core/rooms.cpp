/*
 * Keeps the channel lists, the rooms radios sit in and the floor, meaning who is talking in a
 * room. A radio or dispatcher takes the floor through `take_floor`, further dispatchers join it
 * through `speak`, and each way it ends passes through `end_floor`, which tells everyone
 * concerned. Radios and rooms point at each other, as do dispatchers and the rooms they talk in,
 * so both sides must change together.
 */
#include "core/rooms.h"

#include <algorithm>

namespace qv::dispatch {
namespace {

Json speaker_callsigns(const Floor& floor) {
  Json list = Json::array();
  for (const Session* speaker : floor.speakers) list.push_back(speaker->callsign);
  return list;
}

}  // namespace

const std::vector<Channel>* Rooms::channels(int64_t community_id) {
  auto it = channels_.find(community_id);
  if (it != channels_.end()) return &it->second;
  auto loaded = loader_(community_id);
  // A failed load is not cached, so the next call tries again.
  if (!loaded) return nullptr;
  return &channels_.emplace(community_id, std::move(*loaded)).first->second;
}

const Channel* Rooms::channel(int64_t community_id, int64_t freq_khz) {
  const std::vector<Channel>* list = channels(community_id);
  if (!list) return nullptr;
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const Channel& c) { return c.freq_khz == freq_khz; });
  return it == list->end() ? nullptr : &*it;
}

bool Rooms::reload(int64_t community_id, const std::function<void(Room&)>& dissolved) {
  auto loaded = loader_(community_id);
  // On failure the old list and the rooms stay as they were.
  if (!loaded) return false;
  // Replaces the list, so pointers handed out earlier by `channels` or `channel` for this
  // community must not be used afterwards.
  channels_[community_id] = std::move(*loaded);
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    Room& room = *it->second;
    const Channel* now_channel =
        room.community_id == community_id ? channel(community_id, room.channel.freq_khz) : nullptr;
    bool same = now_channel && now_channel->name == room.channel.name &&
                now_channel->open == room.channel.open &&
                now_channel->access == room.channel.access &&
                now_channel->bridged == room.channel.bridged;
    if (room.community_id != community_id || same) {
      ++it;
      continue;
    }
    // Ended while the members are still in the room, so they hear why. The room is destroyed right
    // after `dissolved`, which is the last chance to clear the radios' `room` pointers.
    end_floor(room, "channel_changed");
    dissolved(room);
    it = rooms_.erase(it);
  }
  return true;
}

Room& Rooms::room(int64_t community_id, const Channel& channel) {
  // An existing room is returned with the channel it was made with. Rooms sit behind pointers, so
  // a reference stays good while others are added.
  auto& slot = rooms_[RoomKey{community_id, channel.freq_khz}];
  if (!slot) slot = std::make_unique<Room>(Room{community_id, channel, {}, std::nullopt});
  return *slot;
}

// The radio must have left its former room first, since its `room` and `room_pos` are overwritten
// here.
void Rooms::enter(Room& room, RadioSession& radio) {
  radio.room = &room;
  radio.room_pos = room.members.size();
  room.members.push_back(&radio);
}

void Rooms::leave(RadioSession& radio, std::string_view reason) {
  Room* room = radio.room;
  if (!room) return;
  // Done before the radio is taken out of `members`, so it hears the "tx_end" too.
  if (room->floor && room->floor->holder == &radio) end_floor(*room, reason);
  RadioSession* last = room->members.back();
  // The last member takes the vacant place: when A leaves [A, B, C], the result is [C, B].
  room->members[radio.room_pos] = last;
  last->room_pos = radio.room_pos;
  room->members.pop_back();
  radio.room = nullptr;
}

// A radio hearing nothing private starts its player afresh on "tx_begin", so its stream may
// start from the talker's own numbers.
void Rooms::take_floor(Room& room, Session& holder, bool emergency, const Now& now) {
  // Set before encoding, because `floor_json` reads it. Both clocks start now, so a holder who
  // never sends a frame still runs into the silence limit.
  room.floor = Floor{&holder, {&holder}, emergency, now.steady, now.steady};
  Payload text = make_payload(encode("tx_begin", floor_json(room)));
  for (RadioSession* member : room.members) {
    if (member == &holder) continue;
    if (member->whisperers.empty()) member->feed.restart();
    member->out->send_text(text);
  }
}

void Rooms::end_floor(Room& room, std::string_view reason) {
  if (!room.floor) return;
  // Copied because the reset destroys the original, and the speakers and holder are needed below.
  Floor floor = *room.floor;
  room.floor.reset();
  for (Session* speaker : floor.speakers) {
    if (DispatcherSession* d = speaker->desk()) d->talking_in = nullptr;
  }
  Json data{{"reason", reason}, {"speaker_id", floor.holder->speaker_id}};
  Payload text = make_payload(encode("tx_end", data));
  for (RadioSession* member : room.members) member->out->send_text(text);
  // Dispatchers are not among `members`, so those who were speaking are told separately.
  for (Session* speaker : floor.speakers) {
    if (speaker->dispatcher()) speaker->out->send_text(text);
  }
}

void Rooms::speak(DispatcherSession& d, Room& room, const Now& now) {
  d.talking_in = &room;
  if (!room.floor) {
    take_floor(room, d, false, now);
    return;
  }
  room.floor->speakers.push_back(&d);
  tell_speakers(room);
}

void Rooms::stop_speaking(DispatcherSession& d, std::string_view reason) {
  Room* room = d.talking_in;
  d.talking_in = nullptr;
  if (!room || !room->floor) return;
  Floor& floor = *room->floor;
  // The floor belongs to its holder: when the holder stops, it ends for the other speakers as
  // well. Anyone else only drops out of the list.
  if (floor.holder == &d) {
    end_floor(*room, reason);
    return;
  }
  std::erase(floor.speakers, &d);
  tell_speakers(*room);
}

void Rooms::tell_speakers(Room& room) {
  Payload text =
      make_payload(encode("tx_speakers", Json{{"callsigns", speaker_callsigns(*room.floor)}}));
  for (RadioSession* member : room.members) member->out->send_text(text);
}

void Rooms::expire(const Now& now, std::chrono::milliseconds silence,
                   std::chrono::milliseconds max_talk) {
  for (auto& [key, room] : rooms_) {
    if (!room->floor) continue;
    // Silence is tested first, so a floor that reaches both limits at once ends with "silence".
    if (now.steady - room->floor->last_frame >= silence) {
      end_floor(*room, "silence");
    } else if (now.steady - room->floor->started >= max_talk) {
      end_floor(*room, "max_length");
    }
  }
}

Json Rooms::floor_json(const Room& room) {
  if (!room.floor) return nullptr;
  return Json{{"callsign", room.floor->holder->callsign},
              {"callsigns", speaker_callsigns(*room.floor)},
              {"emergency", room.floor->emergency},
              {"speaker_id", room.floor->holder->speaker_id}};
}

}  // namespace qv::dispatch
