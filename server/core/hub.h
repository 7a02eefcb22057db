// The radio's live state: who is connected, who is tuned where, who holds each channel's
// floor, who is deafened, muted or in an emergency, which dispatcher is on duty and whom it
// whispers to. It knows nothing of sockets: every connection is an Outlet, and time comes
// in through the calls, so all of it runs in tests without a network. One thread owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol.h"
#include "core/store.h"

namespace qv::dispatch {

using Payload = std::shared_ptr<const std::string>;

// One connection as the hub sees it. Sends never block; the connection decides what to do
// when its queue is full (audio may be dropped, see net/).
class Outlet {
 public:
  virtual ~Outlet() = default;
  virtual void send_text(Payload text) = 0;
  virtual void send_audio(Payload frame) = 0;
  // Ends the connection with a WebSocket close code; the hub has forgotten it already.
  virtual void close(uint16_t code) = 0;
};

struct Now {
  std::chrono::steady_clock::time_point steady;
  double wall = 0;  // seconds since 1970-01-01 UTC
};

struct HubConfig {
  std::chrono::milliseconds ping_interval{10000};
  std::chrono::milliseconds silence{1000};  // a talker sending nothing this long loses the floor
  // The longest transmission: the radio counts down to the same 45 s mark.
  std::chrono::milliseconds max_talk{45000};
  // Sessions one dispatcher key holds at once; a further sign-in replaces the oldest.
  std::size_t dispatcher_sessions = 4;
};

// Where the hub keeps what must outlive the process: the store, in the server. Every call
// follows a change of the hub's own state and says, through `done`, whether the store now
// holds it: true once it does, false when the write failed or could not even be queued (the
// store busy). `done` runs on the hub's thread, never within the call itself (but see a
// keeper that holds everything at once, as in tests), and the answers come in the order the
// calls were made. The hub tells a radio or a dispatcher of a change only once it is held,
// so a crash cannot take back what they were told; a change that failed is taken back.
class Keeper {
 public:
  using Done = std::function<void(bool held)>;
  virtual ~Keeper() = default;
  virtual void keep_mute(const MuteRecord& mute, Done done) = 0;
  virtual void drop_mute(int64_t community_id, const std::string& callsign, Done done) = 0;
  virtual void keep_emergency(const EmergencyRecord& emergency, Done done) = 0;
  virtual void drop_emergency(int64_t device_id, Done done) = 0;
  // Runs `then` once every change handed over before has been answered.
  virtual void after_kept(std::function<void()> then) = 0;
};

// Close codes the server uses.
inline constexpr uint16_t kCloseUnauthorized = 4401;  // unknown or revoked token
inline constexpr uint16_t kCloseTryAgain = 1013;      // the connection fell too far behind
// A newer sign-in of the same device (or one too many of a dispatcher key) took its place.
// The radio reads this code as a reason to check its token and to wait longest before it
// connects again, so two pages that share a token take turns slowly instead of fighting.
inline constexpr uint16_t kCloseReplaced = 1008;
// The reason sent with kCloseReplaced: a radio that reads it knows that it is open elsewhere and
// stays off instead of taking the place back.
inline constexpr std::string_view kCloseReplacedReason = "replaced";

using SessionId = uint64_t;

class Hub {
 public:
  // Loads a community's channel list (the store in the server, a table in tests).
  using ChannelLoader = std::function<Result<std::vector<Channel>>(int64_t community_id)>;

  // Whether the community has a unit of that callsign (a dispatcher mutes only those).
  using UnitCheck = std::function<bool(int64_t community_id, std::string_view callsign)>;

  Hub(HubConfig config, ChannelLoader loader, UnitCheck has_unit, Keeper* keeper = nullptr)
      : config_(config),
        loader_(std::move(loader)),
        has_unit_(std::move(has_unit)),
        keeper_(keeper) {}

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
  // Each radio has its own slot in the ping cycle, so a tick pings a share of them, not all.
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
  struct Mute {
    std::optional<double> until;
    bool operator==(const Mute&) const = default;
  };
  using UnitKey = std::pair<int64_t, std::string>;  // community, callsign
  struct Session;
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
    std::vector<Session*> members;  // sessions tuned here that may use the channel
    std::optional<Floor> floor;
  };
  using RoomKey = std::pair<int64_t, int64_t>;  // community, kHz
  struct Session {
    SessionId id = 0;
    Outlet* out = nullptr;
    bool dispatcher = false;
    int64_t device_id = 0;
    int64_t community_id = 0;
    std::string callsign;
    std::vector<std::string> departments;
    std::string speaker_id;
    // A radio's state.
    std::optional<RoomKey> tuned;  // set also when tuned to a channel it may not use
    Room* room = nullptr;          // set only when it may use the tuned channel
    std::size_t room_pos = 0;
    bool deafened = false;
    std::vector<Session*> whisperers;  // dispatchers whispering to this radio
    // The audio this radio receives is one stream: when the voice it hears changes, the new
    // voice's sequence numbers are shifted to follow on from the last one sent.
    struct Feed {
      SessionId voice = 0;  // none yet, or since the radio's player starts afresh
      uint32_t shift = 0;
      uint32_t last = 0;
    } feed;
    std::size_t ping_slot = 0;
    std::size_t ping_pos = 0;
    // A dispatcher's state.
    int64_t unit_id = 0;
    bool on_duty = false;
    Session* whisper_to = nullptr;
    Room* talking_in = nullptr;
  };

  Session* find(SessionId id);
  SessionId add(std::unique_ptr<Session> session);
  void replace(Session& older, const Now& now);
  void add_to_ping_cycle(Session& s);
  void remove_from_ping_cycle(Session& s);
  void ping_due(const Now& now);
  const std::vector<Channel>* community_channels(int64_t community_id);
  bool may_use(const Session& s, const Channel& channel) const;
  Json floor_json(const Room& room) const;
  Json tuned_json(const Session& s, const Channel& channel, const Room* room) const;
  void send_tuned(Session& s, const Channel& channel);

  void send(Session& s, std::string_view type, const Json& data = nullptr);
  // Sends once the keeper answered every change made so far, if the session is still there.
  void send_when_kept(Session& s, std::function<void(Session&)> send);
  void broadcast(Room& room, const Payload& text);
  void send_error(Session& s, std::string_view code);

  void tune(Session& s, std::string_view freq, const Now& now);
  void untune(Session& s, const Now& now, std::string_view reason);
  void tx_start(Session& s, bool emergency, const Now& now);
  void begin_floor(Room& room, const Session* except);
  void end_floor(Room& room, std::string_view reason);
  void drop_speaker(Session& speaker, std::string_view reason);
  void set_emergency(Session& s, bool active);
  // Hands the device's emergency as it is now to the keeper; once the store answered the last
  // change handed over for it, the device's radios are told how it stands (a raise that
  // could not be kept is denied with "storage_busy").
  void keep_emergency(int64_t device_id);
  void emergency_settled(int64_t device_id, bool raise_failed);
  bool emergency_pending(int64_t device_id) const;
  void keep_mute(const UnitKey& unit);
  void mute_settled(const UnitKey& unit);
  bool mute_pending(const UnitKey& unit) const;
  void send_mute_state(Session& s);
  bool in_emergency(const Session& s) const;
  bool end_emergency(int64_t device_id);
  void emergency_ack(Session& s);
  void notify_dispatchers(int64_t community_id, std::string_view type, const Json& data);
  bool dispatcher_on_duty(int64_t community_id) const;
  void whisper_begin(Session& d, int64_t device_id);
  void whisper_end(Session& d, std::string_view reason);
  void talk(Session& d, int64_t freq_khz, bool active, const Now& now);
  void mute(Session& d, const dmsg::Mute& m, const Now& now);
  void unmute(int64_t community_id, const std::string& callsign);
  bool muted(const Session& s) const;
  Json units_json(int64_t community_id) const;
  void relay(Room& room, const Session& from, std::string_view bytes);
  const Session* voice_for(const Session& radio) const;
  void deliver(Session& radio, const Session& from, std::string_view bytes, Payload& shared);

  HubConfig config_;
  ChannelLoader loader_;
  UnitCheck has_unit_;
  Keeper* keeper_ = nullptr;
  SessionId next_id_ = 1;
  std::unordered_map<SessionId, std::unique_ptr<Session>> sessions_;
  std::unordered_map<int64_t, Session*> radios_;               // by device
  std::unordered_map<int64_t, std::vector<SessionId>> desks_;  // dispatchers by unit, oldest first
  std::map<RoomKey, std::unique_ptr<Room>> rooms_;
  std::unordered_map<int64_t, std::vector<Channel>> channels_;
  std::map<UnitKey, Mute> mutes_;
  std::map<int64_t, EmergencyRecord> emergencies_;  // by device
  // What the store holds of each device's emergency and each unit's mute, as far as the
  // keeper's answers tell, and how many changes to it are still unanswered: a change that
  // fails while no later one is waiting takes the hub back to what the store holds.
  template <typename Record>
  struct Held {
    std::optional<Record> record;
    uint64_t handed = 0;    // changes handed to the keeper
    uint64_t answered = 0;  // of those, answered
    bool told_on = false;   // what the radios were told last: on (muted), or off
  };
  std::map<int64_t, Held<EmergencyRecord>> held_emergencies_;
  std::map<UnitKey, Held<Mute>> held_mutes_;
  std::vector<std::vector<Session*>> ping_slots_;  // radios by their slot in the ping cycle
  std::size_t next_ping_slot_ = 0;                 // where the search for the emptiest starts
  std::optional<std::chrono::steady_clock::time_point> ping_epoch_;  // the cycle's first tick
  uint64_t slots_pinged_ = 0;  // slots whose time has come, since the epoch
};

}  // namespace qv::dispatch
