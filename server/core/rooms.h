// The channels' rooms and floors: which radios are tuned to each channel and may use it, and
// who holds its floor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/session.h"
#include "core/store.h"

namespace qv::dispatch {

struct Floor {
  Session* holder = nullptr;
  std::vector<Session*> speakers;  // the holder first, then dispatchers talking over it
  bool emergency = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_frame;
};

struct Room {
  int64_t community_id = 0;
  Channel channel;
  std::vector<RadioSession*> members;  // sessions tuned here that may use the channel
  std::optional<Floor> floor;
};

class Rooms {
 public:
  // Loads a community's channel list (the store in the server, a table in tests).
  using ChannelLoader = std::function<Result<std::vector<Channel>>(int64_t community_id)>;

  explicit Rooms(ChannelLoader loader) : loader_(std::move(loader)) {}

  // The community's channel on that frequency; none when it has none or its list cannot be
  // loaded. The list is loaded once and kept until `reload`.
  const Channel* channel(int64_t community_id, int64_t freq_khz);
  // Loads the community's list again. Each room whose channel went away or changed is
  // dissolved: its floor ends with "channel_changed", then `dissolved` runs for it before it
  // goes. False, changing nothing, when the list cannot be loaded.
  bool reload(int64_t community_id, const std::function<void(Room&)>& dissolved);

  // The channel's room, opened on first use.
  Room& room(int64_t community_id, const Channel& channel);
  void enter(Room& room, RadioSession& radio);
  // The radio leaves its room, and the floor it held ends with `reason`.
  void leave(RadioSession& radio, std::string_view reason);

  // `holder` takes the free floor; the rest of the room hears "tx_begin".
  void take_floor(Room& room, Session& holder, bool emergency, const Now& now);
  void end_floor(Room& room, std::string_view reason);
  // The dispatcher speaks on the room's floor: it takes it when free, else talks over it.
  void speak(DispatcherSession& d, Room& room, const Now& now);
  // The dispatcher stops speaking; the floor ends with `reason` when it held it.
  void stop_speaking(DispatcherSession& d, std::string_view reason);
  // Floors whose talker fell silent or talked too long end.
  void expire(const Now& now, std::chrono::milliseconds silence,
              std::chrono::milliseconds max_talk);

  // The transmission in progress as "tuned" and "tx_begin" carry it, or null.
  static Json floor_json(const Room& room);

 private:
  const std::vector<Channel>* channels(int64_t community_id);
  void tell_speakers(Room& room);

  ChannelLoader loader_;
  std::map<RoomKey, std::unique_ptr<Room>> rooms_;
  std::unordered_map<int64_t, std::vector<Channel>> channels_;
};

}  // namespace qv::dispatch
