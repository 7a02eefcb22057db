/*
 * Drives the hub with parsed messages from made-up radios and dispatchers and checks what it sends
 * back to each connection. A fixture owns a hub whose channel list, unit lookup, store and clock
 * are all held by the test, so nothing depends on real time, sockets or files. Messages go in
 * through the fixture's helpers, and the answers pile up in one recording outlet per connection.
 * Time moves only when a test advances it, which also ticks the hub. Store writes succeed at once
 * unless a test holds them back to look at the state between a change and its confirmation.
 */
#include "core/hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace qv::dispatch {
namespace {

using std::chrono::milliseconds;

// Records what the hub sends to one connection.
struct FakeOutlet : Outlet {
  std::vector<Json> texts;
  std::vector<std::string> frames;
  // Empty until the hub closes the connection, so a test can tell an open connection from a closed
  // one and see the code. Closing does not stop the recording.
  std::optional<uint16_t> closed;
  // Parsing here means that text which is not valid JSON throws and fails the test at the moment
  // it is sent.
  void send_text(Payload text) override { texts.push_back(Json::parse(*text)); }
  void send_audio(Payload frame) override { frames.push_back(*frame); }
  void close(uint16_t code) override { closed = code; }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(t["type"]);
    return out;
  }
  // The last message of that type; fails the test when there is none.
  Json last(const std::string& type) const {
    // Searches from the newest message back, so an older one of the same type is hidden. A message
    // without "data" gives a null value, which is how an open-ended mute is recognised.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      if ((*it)["type"] == type) return it->contains("data") ? (*it)["data"] : Json();
    }
    ADD_FAILURE() << "no " << type << " message";
    return Json();
  }
  bool got(const std::string& type) const {
    for (const auto& t : texts) {
      if (t["type"] == type) return true;
    }
    return false;
  }
  void clear() {
    texts.clear();
    frames.clear();
  }
};

// Keeps nothing; says a change is kept at once, or when `confirm` is called while `hold` is
// on (`confirm(false)`: the writes failed).
struct FakeKeeper : Keeper {
  // While this is on, completions queue up in `waiting` in the order the hub asked for them.
  // Confirming does not switch it off, so later changes are held as well.
  bool hold = false;
  // Logs each request when it is made, not when it is confirmed, so a test can see a write that is
  // still pending or that fails later.
  std::vector<std::string> kept;
  std::vector<Done> waiting;
  // With `hold` off the completion runs inside the hub's own call to the keeper, before that call
  // returns. Tests that leave it off therefore see the answers as soon as the message is handled.
  void answer(Done done) {
    if (hold) {
      waiting.push_back(std::move(done));
    } else {
      done(true);
    }
  }
  void keep_mute(const MuteRecord& mute, Done done) override {
    kept.push_back("mute " + mute.callsign);
    answer(std::move(done));
  }
  void drop_mute(int64_t, const std::string& callsign, Done done) override {
    kept.push_back("unmute " + callsign);
    answer(std::move(done));
  }
  void keep_emergency(const EmergencyRecord& e, Done done) override {
    kept.push_back("emergency " + e.callsign);
    answer(std::move(done));
  }
  void drop_emergency(int64_t, Done done) override {
    kept.push_back("emergency over");
    answer(std::move(done));
  }
  // Shares the queue with the writes, so `then` runs after those requested before it. The result
  // is ignored: it runs even when the confirmation says the writes failed.
  void after_kept(std::function<void()> then) override {
    answer([then = std::move(then)](bool) { then(); });
  }
  void confirm(bool held = true) {
    // The queue is emptied before the first completion runs. A completion that asks for another
    // write then adds to the fresh queue, not to the list being walked, and that write waits for
    // the next confirm.
    for (auto& done : std::exchange(waiting, {})) done(held);
  }
};

// The length is given because the frame contains zero bytes, where a plain C string would end
// after the first byte. Five bytes come before the packet, which is the last two.
const std::string kFrame("\x01\x00\x00\x00\x05\xAB\xCD", 7);

class HubTest : public ::testing::Test {
 protected:
  // The three durations are the ping cycle of 10 s, the silence of 1 s that ends a transmission,
  // and the longest transmission of 60 s. The hub keeps callbacks into this fixture, so the maps
  // and the keeper they use are declared before it.
  HubTest()
      : hub_(
            HubConfig{milliseconds(10000), milliseconds(1000), milliseconds(60000)},
            [this](int64_t community) -> Result<std::vector<Channel>> {
              // A community that was not set up gets an empty channel list here, not an error.
              return channels_[community];
            },
            [this](int64_t community, std::string_view callsign) {
              return units_.contains({community, std::string(callsign)});
            },
            &keeper_) {
    channels_[1] = {Channel{"LEO RTO", 106900, true, {}, false},
                    Channel{"TAC", 155000, false, {"LEO"}, false},
                    Channel{"FD RTO", 92600, true, {}, false}};
    // The steady clock only needs some starting point, while the wall clock starts at a round
    // number so that expected times can be written out: a mute of 30 s ends at 1000030.0.
    t_.steady = std::chrono::steady_clock::now();
    t_.wall = 1000000.0;
  }

  // Each call takes the next device number, starting from 1. Tests name devices by these numbers,
  // as in a whisper to device 1 or the speaker "d1", so the order in which radios are made
  // matters.
  SessionId radio(const std::string& callsign, std::vector<std::string> departments = {"LEO"},
                  int64_t community = 1) {
    return device_radio(++device_, callsign, std::move(departments), community);
  }
  // A connection of a device already seen, as a radio that connects again makes.
  SessionId device_radio(int64_t device, const std::string& callsign,
                         std::vector<std::string> departments = {"LEO"}, int64_t community = 1) {
    // The outlet must exist before joining, because the hub already sends a ping, and possibly a
    // mute, during the join.
    FakeOutlet* out = fresh_outlet(callsign);
    // Makes the callsign known to the community, without which a mute of it would be answered
    // "no_target".
    units_.insert({community, callsign});
    // The device number doubles as the unit's id, so two radios made under one callsign differ in
    // id and share only the callsign and community.
    Identity who{device, Unit{device, community, callsign, std::move(departments), false},
                 Community{community, "c" + std::to_string(community), "C", std::nullopt, 0}};
    return hub_.join_radio(out, who, t_);
  }
  // Joins community 1. Calls that leave out `unit` share unit 99 and so count as sessions of the
  // same dispatcher key.
  SessionId dispatcher(const std::string& callsign, int64_t unit = 99) {
    return hub_.join_dispatcher(fresh_outlet(callsign), Unit{unit, 1, callsign, {}, true}, t_);
  }
  void say(SessionId id, const std::string& text) {
    // The parse result goes to the hub even when parsing failed, since answering bad input is part
    // of what is tested.
    hub_.on_message(id, parse_client_message(text), t_);
  }
  void order(SessionId id, const std::string& text) {
    hub_.on_dispatch(id, parse_dispatch_message(text), t_);
  }
  void tune(SessionId id, const std::string& freq) {
    // The frequency is pasted into the JSON unescaped, so it must not contain quotes or
    // backslashes.
    say(id, R"({"type":"tune","data":{"freq":")" + freq + "\"}}");
  }
  // Moves both clocks by the same amount and then ticks once. A large step therefore acts as one
  // late tick, and a test that needs the ticks in between must take small steps.
  void advance(milliseconds ms) {
    t_.steady += ms;
    t_.wall += static_cast<double>(ms.count()) / 1000.0;
    hub_.tick(t_);
  }
  // The outlet of the latest connection made under that callsign.
  FakeOutlet& out(const std::string& callsign) { return *latest_[callsign]; }
  FakeOutlet* fresh_outlet(const std::string& callsign) {
    // Older outlets stay alive until the fixture ends, because the hub and the tests may still
    // point to them after a newer connection takes the callsign. Growing the vector moves the
    // owning pointers but not the outlets.
    outlets_.push_back(std::make_unique<FakeOutlet>());
    return latest_[callsign] = outlets_.back().get();
  }

  std::map<int64_t, std::vector<Channel>> channels_;
  std::set<std::pair<int64_t, std::string>> units_;  // the communities' units
  FakeKeeper keeper_;
  Hub hub_;
  Now t_;
  int64_t device_ = 0;
  std::vector<std::unique_ptr<FakeOutlet>> outlets_;
  std::map<std::string, FakeOutlet*> latest_;
};

TEST_F(HubTest, JoiningSendsAPingWithTheServerTime) {
  radio("A");
  ASSERT_EQ(out("A").types(), std::vector<std::string>{"ping"});
  EXPECT_EQ(out("A").last("ping")["t"], 1000000.0);
  advance(milliseconds(10000));
  EXPECT_EQ(out("A").types().size(), 2u);
  // At 19.9 s after joining, one 100 ms step short of a second full cycle, the count must still be
  // two.
  advance(milliseconds(9900));
  EXPECT_EQ(out("A").types().size(), 2u);
}

// Spreading the pings keeps a large number of radios from being pinged in the same tick.
TEST_F(HubTest, EachRadioHasItsOwnPhaseInThePingCycle) {
  constexpr int kRadios = 1000;
  for (int i = 0; i < kRadios; ++i) radio("R" + std::to_string(i));
  auto pings = [&] {
    std::vector<std::size_t> counts;
    for (int i = 0; i < kRadios; ++i) {
      const auto types = out("R" + std::to_string(i)).types();
      counts.push_back(static_cast<std::size_t>(std::count(types.begin(), types.end(), "ping")));
    }
    return counts;
  };
  // Counts the pings sent since `before`. The subtraction cannot wrap below zero, because this
  // test does not clear the outlets and the counts only grow.
  auto pinged_now = [&](const std::vector<std::size_t>& before) {
    auto after = pings();
    std::size_t n = 0;
    for (std::size_t i = 0; i < after.size(); ++i) n += after[i] - before[i];
    return n;
  };
  // Over one cycle of 100 ms ticks every radio is pinged once, a hundredth of them a tick.
  std::size_t most = 0;
  for (int tick = 0; tick < 100; ++tick) {
    auto before = pings();
    advance(milliseconds(100));
    most = std::max(most, pinged_now(before));
  }
  // 1000 radios over 100 ticks average 10 a tick, so a highest count of 10 means the load was
  // spread evenly. The two pings checked next are the one from joining and the one from this
  // cycle.
  EXPECT_EQ(most, static_cast<std::size_t>(kRadios / 100));
  for (std::size_t count : pings()) EXPECT_EQ(count, 2u);
  // A tick that comes late pings the slots it missed, each radio once.
  auto before = pings();
  // 25 s covers two and a half cycles, yet the total must be 1000 and not 2000 or more: missed
  // cycles are not made up one by one.
  advance(milliseconds(25000));
  EXPECT_EQ(pinged_now(before), static_cast<std::size_t>(kRadios));
}

TEST_F(HubTest, ANewSessionOfADeviceReplacesItsOlderOne) {
  SessionId stale = device_radio(7, "A");
  // Taken before the device joins again, since the callsign then leads to the new connection's
  // outlet.
  FakeOutlet& old = out("A");
  tune(stale, "106900");
  SessionId b = radio("B");
  tune(b, "106900");
  say(stale, R"({"type":"tx_start","data":{"emergency":false}})");
  SessionId fresh = device_radio(7, "A");
  EXPECT_EQ(old.closed, kCloseReplaced);
  EXPECT_FALSE(out("A").closed);
  EXPECT_EQ(out("B").last("tx_end")["reason"], "disconnect");  // the old one's floor ends
  // The old socket's own end comes later and leaves the new session as it is.
  hub_.leave(stale, t_);
  tune(fresh, "106900");
  say(fresh, R"({"type":"tx_start","data":{"emergency":false}})");
  EXPECT_TRUE(out("A").got("tx_granted"));
  // The two are the new session and B. The replaced one no longer counts, and its late leave must
  // not take another away.
  EXPECT_EQ(hub_.session_count(), 2u);
  SessionId d = dispatcher("DISPATCH");
  // Finding device 7 shows that the late leave of the old session did not remove the device's link
  // to the new one.
  order(d, R"({"type":"whisper_begin","data":{"device":7}})");
  EXPECT_TRUE(out("A").got("whisper_begin"));
}

TEST_F(HubTest, ADispatcherKeyHoldsFewSessionsAndTheOldestGivesWay) {
  // Collects the outlets one by one, because the callsign gives only the latest of them.
  std::vector<FakeOutlet*> desks;
  for (int i = 0; i < 6; ++i) {
    dispatcher("DISPATCH");
    desks.push_back(&out("DISPATCH"));
  }
  // Four sessions fit under one key. The fifth join closes the first desk and the sixth closes the
  // second, which leaves desks 2 to 5. With the other unit's session that makes five.
  EXPECT_EQ(desks[0]->closed, kCloseReplaced);
  EXPECT_EQ(desks[1]->closed, kCloseReplaced);
  for (int i = 2; i < 6; ++i) EXPECT_FALSE(desks[static_cast<std::size_t>(i)]->closed) << i;
  dispatcher("OTHER", 98);  // another unit's key counts apart
  EXPECT_FALSE(out("OTHER").closed);
  EXPECT_EQ(hub_.session_count(), 5u);
}

TEST_F(HubTest, TuneAnswersTunedOrRejected) {
  SessionId a = radio("A");
  // Without a department this radio may tune to the restricted channel but not talk there: the
  // answer is "tuned" with "authorized" false, not a rejection.
  SessionId civ = radio("CIV", {});
  tune(a, "106900");
  Json tuned = out("A").last("tuned");
  EXPECT_EQ(tuned, (Json{{"freq", "106.900"},
                         {"freq_khz", 106900},
                         {"label", "LEO RTO"},
                         {"secure", false},
                         {"authorized", true},
                         {"callsign", "A"},
                         {"floor", nullptr}}));
  tune(civ, "155000");
  EXPECT_EQ(out("CIV").last("tuned")["secure"], true);
  EXPECT_EQ(out("CIV").last("tuned")["authorized"], false);
  // Well formed but not in the list, so the reason differs from that for text which cannot be read
  // as a frequency.
  tune(a, "99999");
  EXPECT_EQ(out("A").last("tune_rejected")["reason"], "not_a_channel");
  // With a decimal point there must be digits before it and exactly three after it. Signs, spaces,
  // a second point and five digits of megahertz are refused too.
  for (const char* bad :
       {"10.69", "106.9000", ".900", "106.", "1.2.3", "-5", "+5", "12345.000", "1 06900"}) {
    tune(a, bad);
    EXPECT_EQ(out("A").last("tune_rejected")["reason"], "bad_freq") << bad;
  }
  // A rejected tune leaves the radio where it was.
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  EXPECT_TRUE(out("A").got("tx_granted"));
}

// The radio shows the frequency of "tuned" and sends it back in "tune" after a reconnect.
TEST_F(HubTest, TunedCarriesTheDisplayFormWhichTuneAccepts) {
  SessionId a = radio("A");
  tune(a, "155000");
  EXPECT_EQ(out("A").last("tuned")["freq"], "155.000");
  tune(a, "106.900");
  EXPECT_EQ(out("A").last("tuned")["freq_khz"], 106900);
  EXPECT_EQ(out("A").last("tuned")["freq"], "106.900");
  tune(a, "155.000");
  EXPECT_EQ(out("A").last("tuned")["freq_khz"], 155000);
  // A leading zero is accepted, although it makes four digits before the point.
  tune(a, "0106.900");
  EXPECT_EQ(out("A").last("tuned")["freq_khz"], 106900);
  // Below 100 MHz the display form has two digits of megahertz; the keypad's six digits tune too.
  tune(a, "092600");
  EXPECT_EQ(out("A").last("tuned")["freq"], "92.600");
  tune(a, "92.600");
  EXPECT_EQ(out("A").last("tuned")["freq_khz"], 92600);
  tune(a, "092.600");
  EXPECT_EQ(out("A").last("tuned")["freq_khz"], 92600);
}

TEST_F(HubTest, TalkRequestsAreGrantedOrDeniedWithTheirReason) {
  SessionId a = radio("A"), b = radio("B"), civ = radio("CIV", {}), lost = radio("LOST");
  tune(a, "106900");
  tune(b, "106900");
  tune(civ, "155000");
  // The same request meets four situations: a free floor, a floor already taken by A, a channel
  // the radio has no access to, and a radio that has not tuned.
  const std::string start = R"({"type":"tx_start","data":{"emergency":false}})";
  say(a, start);
  say(b, start);
  say(civ, start);
  say(lost, start);
  EXPECT_TRUE(out("A").got("tx_granted"));
  EXPECT_EQ(out("B").last("tx_denied")["reason"], "busy");
  EXPECT_EQ(out("CIV").last("tx_denied")["reason"], "no_access");
  EXPECT_EQ(out("LOST").last("tx_denied")["reason"], "no_target");
  EXPECT_EQ(
      out("B").last("tx_begin"),
      (Json{{"callsign", "A"}, {"callsigns", {"A"}}, {"emergency", false}, {"speaker_id", "d1"}}));
  // The talker learns of its own transmission from "tx_granted" alone, but it does get the
  // "tx_end" that goes to all on the channel.
  EXPECT_FALSE(out("A").got("tx_begin"));
  // A radio that tunes in during the transmission learns of it from "tuned".
  SessionId c = radio("C");
  tune(c, "106900");
  EXPECT_EQ(out("C").last("tuned")["floor"]["callsign"], "A");
  say(a, R"({"type":"tx_stop"})");
  for (const char* who : {"A", "B", "C"})
    EXPECT_EQ(out(who).last("tx_end"), (Json{{"reason", "stop"}, {"speaker_id", "d1"}})) << who;
  say(b, start);
  EXPECT_TRUE(out("B").got("tx_granted"));
}

TEST_F(HubTest, AudioGoesToEveryOtherListenerThatIsNotDeafened) {
  SessionId a = radio("A"), b = radio("B"), c = radio("C"), d = radio("D"), civ = radio("CIV", {});
  for (SessionId s : {a, b, c, d}) tune(s, "106900");
  tune(civ, "106900");
  say(d, R"({"type":"deafen","data":{"active":true}})");
  EXPECT_EQ(out("D").last("deafen_ack")["active"], true);
  // If this frame were passed on, A would hold a frame and C would hold two, which the checks
  // below rule out.
  hub_.on_binary(b, kFrame, t_);  // not the talker: dropped
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  hub_.on_binary(a, kFrame, t_);
  // Has only the five leading bytes. The lengths are explicit here for the same reason as in
  // kFrame, as the zero bytes would cut the strings short.
  hub_.on_binary(a, std::string("\x01\x00\x00\x00\x05", 5), t_);      // no packet: dropped
  hub_.on_binary(a, std::string("\x02\x00\x00\x00\x05\xAB", 6), t_);  // not audio: dropped
  EXPECT_EQ(out("B").frames, std::vector<std::string>{kFrame});
  EXPECT_EQ(out("C").frames, std::vector<std::string>{kFrame});
  // Listening on an open channel needs no department.
  EXPECT_EQ(out("CIV").frames, std::vector<std::string>{kFrame});
  EXPECT_TRUE(out("A").frames.empty());
  EXPECT_TRUE(out("D").frames.empty());
  EXPECT_TRUE(out("D").got("tx_begin"));  // a deafened radio still sees who talks
  say(d, R"({"type":"deafen","data":{"active":false}})");
  hub_.on_binary(a, kFrame, t_);
  // Only the frame sent after the deafening ended arrives. The earlier one is not delivered late.
  EXPECT_EQ(out("D").frames.size(), 1u);
}

// B's frame count tells the voices apart: one after dispatch on the free channel, still one after
// A's own frame, and two once dispatch talks over A.
TEST_F(HubTest, ADeafenedRadioStillHearsADispatcherOnItsChannel) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  say(b, R"({"type":"deafen","data":{"active":true}})");
  SessionId d = dispatcher("DISPATCH");
  // Dispatch on a free channel, then over a radio's transmission.
  order(d, R"({"type":"talk","data":{"freq_khz":106900,"active":true}})");
  hub_.on_binary(d, kFrame, t_);
  EXPECT_EQ(out("B").frames.size(), 1u);
  order(d, R"({"type":"talk","data":{"active":false}})");
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  hub_.on_binary(a, kFrame, t_);
  EXPECT_EQ(out("B").frames.size(), 1u);  // the radio's own voice stays silenced
  order(d, R"({"type":"talk","data":{"freq_khz":106900,"active":true}})");
  hub_.on_binary(d, kFrame, t_);
  EXPECT_EQ(out("B").frames.size(), 2u);
}

TEST_F(HubTest, TheFloorIsReleasedBySilenceByLengthAndByLeaving) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  const std::string start = R"({"type":"tx_start","data":{"emergency":false}})";
  say(a, start);
  // The frame at 600 ms restarts the silence count. At 1500 ms only 900 ms have passed since it,
  // so the floor is kept, and the next 100 ms complete the 1000 ms.
  advance(milliseconds(600));
  hub_.on_binary(a, kFrame, t_);
  advance(milliseconds(900));
  EXPECT_FALSE(out("B").got("tx_end"));
  advance(milliseconds(100));
  EXPECT_EQ(out("B").last("tx_end")["reason"], "silence");

  say(a, start);
  // A frame every 20 ms keeps the silence limit from being reached, so only the length limit can
  // end this transmission: 3000 times 20 ms is 60 s.
  for (int i = 0; i < 3000; ++i) {  // 60 s of frames at 50 a second
    hub_.on_binary(a, kFrame, t_);
    advance(milliseconds(20));
  }
  EXPECT_EQ(out("A").last("tx_end")["reason"], "max_length");

  say(b, start);
  // Removes the earlier "tx_end" messages, so the next check can only be met by the one that B's
  // leaving causes.
  out("A").clear();
  hub_.leave(b, t_);
  EXPECT_EQ(out("A").last("tx_end")["reason"], "disconnect");
  hub_.leave(b, t_);  // a second leave is harmless
  say(a, start);
  EXPECT_TRUE(out("A").got("tx_granted"));
}

TEST_F(HubTest, RetuningReleasesTheFloor) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  tune(a, "155000");
  EXPECT_EQ(out("B").last("tx_end")["reason"], "retune");
  // The radio has a new channel but no floor there, so its late frame reaches neither the old
  // channel nor the new one.
  hub_.on_binary(a, kFrame, t_);
  EXPECT_TRUE(out("B").frames.empty());
}

TEST_F(HubTest, EmergencyIsAcknowledgedAndEndedByTheRadioOrADispatcher) {
  SessionId a = radio("A"), lost = radio("LOST");
  tune(a, "106900");
  // An emergency needs a channel, so a radio that has not tuned is refused.
  say(lost, R"({"type":"emergency","data":{"active":true}})");
  EXPECT_EQ(out("LOST").last("emergency_denied")["reason"], "no_channel");
  say(a, R"({"type":"emergency","data":{"active":true}})");
  EXPECT_EQ(out("A").last("emergency_ack"),
            (Json{{"cad", false}, {"scope", "community"}, {"air", true}}));
  say(a, R"({"type":"emergency","data":{"active":false}})");
  EXPECT_TRUE(out("A").got("emergency_end"));

  SessionId d = dispatcher("DISPATCH");
  // The acknowledgement's "cad" was false with no dispatcher connected. With one joined and on
  // duty it becomes true, and the dispatcher is sent the emergency as well.
  order(d, R"({"type":"duty","data":{"on":true}})");
  say(a, R"({"type":"emergency","data":{"active":true}})");
  EXPECT_EQ(out("A").last("emergency_ack")["cad"], true);
  EXPECT_EQ(out("DISPATCH").last("emergency")["callsign"], "A");
  EXPECT_EQ(out("DISPATCH").last("emergency")["active"], true);
  // An emergency radio's transmissions are marked as such.
  SessionId b = radio("B");
  tune(b, "106900");
  // The request itself says "emergency" false. The mark on the transmission comes from the state
  // the hub holds for the radio.
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  EXPECT_EQ(out("B").last("tx_begin")["emergency"], true);
  // A has an "emergency_end" from its own ending above, which would satisfy the check below by
  // itself.
  out("A").clear();
  order(d, R"({"type":"emergency_end","data":{"callsign":"A"}})");
  EXPECT_TRUE(out("A").got("emergency_end"));
  EXPECT_EQ(out("DISPATCH").last("emergency")["active"], false);
}

// A crash right after an acknowledgement must not take back what it said: the radio hears
// "emergency_ack" and the dispatcher "ok" only once the keeper holds the change.
TEST_F(HubTest, EmergenciesAndMutesAreAcknowledgedOnceKept) {
  SessionId a = radio("A"), gone = radio("GONE");
  tune(a, "106900");
  tune(gone, "106900");
  SessionId d = dispatcher("DISPATCH");
  // Set only after joining and tuning, so that just the three changes below are left waiting.
  keeper_.hold = true;
  say(a, R"({"type":"emergency","data":{"active":true}})");
  order(d, R"({"type":"mute","data":{"callsign":"A","seconds":30}})");
  say(gone, R"({"type":"emergency","data":{"active":true}})");
  // The session ends while its write is still pending. The later confirmation must cope with that
  // and send nothing to its outlet, though the emergency was handed to the keeper.
  hub_.leave(gone, t_);
  EXPECT_EQ(keeper_.kept, (std::vector<std::string>{"emergency A", "mute A", "emergency GONE"}));
  EXPECT_FALSE(out("A").got("emergency_ack"));
  EXPECT_FALSE(out("A").got("muted"));  // told once kept, like the acknowledgement
  EXPECT_FALSE(out("DISPATCH").got("ok"));
  keeper_.confirm();
  EXPECT_TRUE(out("A").got("emergency_ack"));
  EXPECT_TRUE(out("A").got("muted"));
  EXPECT_EQ(out("DISPATCH").last("ok")["op"], "mute");
  EXPECT_FALSE(out("GONE").got("emergency_ack"));

  order(d, R"({"type":"unmute","data":{"callsign":"A"}})");
  order(d, R"({"type":"emergency_end","data":{"callsign":"A"}})");
  EXPECT_EQ(out("DISPATCH").types().back(), "emergency");  // told of the end, not yet "ok"
  keeper_.confirm();
  // The last two messages are the two "ok" answers, in the order the orders were given.
  EXPECT_EQ(out("DISPATCH").texts.at(out("DISPATCH").texts.size() - 2)["data"]["op"], "unmute");
  EXPECT_EQ(out("DISPATCH").last("ok")["op"], "emergency_end");
}

TEST_F(HubTest, MutedUnitsCannotTalkUntilTheMuteEnds) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  SessionId d = dispatcher("DISPATCH");
  const std::string start = R"({"type":"tx_start","data":{"emergency":false}})";
  say(a, start);
  // Muting a unit that is talking also takes the floor from it, which B hears as a "tx_end" with
  // the reason "muted".
  order(d, R"({"type":"mute","data":{"callsign":"A","seconds":30}})");
  EXPECT_EQ(out("A").last("muted")["until"], 1000030.0);
  EXPECT_EQ(out("B").last("tx_end")["reason"], "muted");
  say(a, start);
  EXPECT_EQ(out("A").last("tx_denied")["reason"], "muted");
  // A radio of the muted unit that connects now hears of the mute at once.
  SessionId again = radio("A");
  EXPECT_EQ(out("A").last("muted")["until"], 1000030.0);
  // The mute lasts 30 s: after 29.9 s it must still hold, and the tick at exactly 30 s ends it.
  advance(milliseconds(29900));
  EXPECT_FALSE(out("A").got("unmuted"));
  advance(milliseconds(100));
  EXPECT_TRUE(out("A").got("unmuted"));
  tune(again, "106900");
  say(again, start);
  EXPECT_TRUE(out("A").got("tx_granted"));

  // A callsign the community does not have is no target, as a whisper to an unknown radio
  // is; nothing is kept. A unit of another community is as unknown.
  radio("C", {"LEO"}, 2);
  // The keeper's log still has the first mute. Cleared, it shows whether the refused orders asked
  // for any write.
  keeper_.kept.clear();
  for (const char* callsign : {"B-TYPO", "C"}) {
    out("DISPATCH").clear();
    order(d, std::string(R"({"type":"mute","data":{"callsign":")") + callsign + "\"}}");
    EXPECT_EQ(out("DISPATCH").types(), std::vector<std::string>{"error"}) << callsign;
    EXPECT_EQ(out("DISPATCH").last("error")["code"], "no_target") << callsign;
  }
  EXPECT_TRUE(keeper_.kept.empty());
  EXPECT_FALSE(out("C").got("muted"));

  // Without "seconds" the mute has no end time, so the radio's message carries no data and only an
  // unmute lifts it.
  order(d, R"({"type":"mute","data":{"callsign":"B"}})");
  EXPECT_TRUE(out("B").last("muted").is_null());  // open-ended: no data
  order(d, R"({"type":"unmute","data":{"callsign":"B"}})");
  EXPECT_TRUE(out("B").got("unmuted"));
}

TEST_F(HubTest, WhisperReachesOneRadioEvenWhenDeafened) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  say(a, R"({"type":"deafen","data":{"active":true}})");
  SessionId d = dispatcher("DISPATCH");
  // Devices 1 and 2 are A and B, numbered by the order they joined. B shares A's channel, yet gets
  // neither the whisper's messages nor its audio.
  order(d, R"({"type":"whisper_begin","data":{"device":1}})");
  Json begin = out("A").last("whisper_begin");
  EXPECT_EQ(begin["callsign"], "DISPATCH");
  hub_.on_binary(d, kFrame, t_);
  EXPECT_EQ(out("A").frames, std::vector<std::string>{kFrame});
  EXPECT_TRUE(out("B").frames.empty());
  EXPECT_FALSE(out("B").got("whisper_begin"));
  order(d, R"({"type":"whisper_end"})");
  EXPECT_EQ(out("A").last("whisper_end"),
            (Json{{"reason", "ended"}, {"speaker_id", begin["speaker_id"]}}));
  order(d, R"({"type":"whisper_begin","data":{"device":77}})");
  EXPECT_EQ(out("DISPATCH").last("error")["code"], "no_target");
  // The dispatcher leaves in the middle of this whisper, and the radio must be told, or it would
  // go on showing a whisper that is over.
  order(d, R"({"type":"whisper_begin","data":{"device":2}})");
  hub_.leave(d, t_);
  EXPECT_EQ(out("B").last("whisper_end")["reason"], "disconnect");
}

TEST_F(HubTest, ADispatcherTalkingOverATransmissionChangesTheSpeakers) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  SessionId d = dispatcher("DISPATCH");
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  order(d, R"({"type":"talk","data":{"freq_khz":106900,"active":true}})");
  EXPECT_EQ(out("B").last("tx_speakers")["callsigns"], (Json{"A", "DISPATCH"}));
  // The dispatcher's voice also reaches A, which is transmitting at that moment. A talker is left
  // out only of its own audio.
  hub_.on_binary(d, kFrame, t_);
  EXPECT_EQ(out("A").frames.size(), 1u);
  EXPECT_EQ(out("B").frames.size(), 1u);
  // A still holds the floor, so the listeners get a shorter list of speakers and not the end of
  // the transmission.
  order(d, R"({"type":"talk","data":{"active":false}})");
  EXPECT_EQ(out("B").last("tx_speakers")["callsigns"], (Json{"A"}));
  // On a free channel the dispatcher holds the floor itself.
  say(a, R"({"type":"tx_stop"})");
  order(d, R"({"type":"talk","data":{"freq_khz":106900,"active":true}})");
  EXPECT_EQ(out("B").last("tx_begin")["callsign"], "DISPATCH");
  order(d, R"({"type":"talk","data":{"active":false}})");
  EXPECT_EQ(out("B").last("tx_end")["reason"], "stop");
}

TEST_F(HubTest, ChannelListChangesReachTheCommunity) {
  SessionId a = radio("A"), b = radio("B"), other = radio("X", {"LEO"}, 2);
  tune(a, "155000");
  tune(b, "106900");
  // A is talking on the channel about to be removed, so the change has to deal with a transmission
  // in progress.
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  // Changing the map does not tell the hub. It learns of the new list from channels_changed, which
  // also passes on the revision 7.
  channels_[1] = {Channel{"LEO RTO", 106900, true, {}, false},
                  Channel{"TAC 2", 156000, true, {}, false}};
  out("B").clear();
  hub_.channels_changed(1, 7, t_);
  EXPECT_EQ(out("A").last("channels")["rev"], 7);
  EXPECT_EQ(out("A").last("tune_rejected")["reason"], "not_a_channel");
  EXPECT_EQ(out("B").types(), std::vector<std::string>{"channels"});  // its channel stayed
  EXPECT_FALSE(out("X").got("channels"));
  // A is left without a channel after the removal, so asking for the floor gives "no_target" until
  // it tunes again.
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  EXPECT_EQ(out("A").last("tx_denied")["reason"], "no_target");
  (void)other;
}

TEST_F(HubTest, RevokedDevicesAreClosedWith4401) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  // Device 1 is A. Its session is gone at once, before the socket reports its end: the floor is
  // released, and only device 2 remains in use.
  hub_.revoke({1}, t_);
  EXPECT_EQ(out("A").closed, kCloseUnauthorized);
  EXPECT_FALSE(out("B").closed);
  EXPECT_EQ(out("B").last("tx_end")["reason"], "disconnect");
  EXPECT_EQ(hub_.devices_in_use(), std::vector<int64_t>{2});
  hub_.leave(a, t_);  // the socket's own end, later
}

TEST_F(HubTest, BadRequestsAreAnsweredWithError) {
  SessionId a = radio("A");
  say(a, "{");
  say(a, R"({"type":"warp"})");
  say(a, R"({"type":"deafen","data":{}})");
  // The first message is the ping from joining, so the errors start at index 1. They stand for
  // broken JSON, an unknown type and a missing field, and the connection goes on after each.
  EXPECT_EQ(out("A").types(), (std::vector<std::string>{"ping", "error", "error", "error"}));
  EXPECT_EQ(out("A").texts[1]["data"]["code"], "bad_json");
  EXPECT_EQ(out("A").texts[2]["data"]["code"], "unknown_type");
  EXPECT_EQ(out("A").texts[3]["data"]["code"], "bad_request");
}

// The ends, too, are told once kept: a crash right after "emergency_end" or "unmuted" must
// not bring the emergency or the mute back.
TEST_F(HubTest, EndsAreToldOnceKept) {
  SessionId a = radio("A");
  tune(a, "106900");
  SessionId d = dispatcher("DISPATCH");
  // Both changes are kept at once here, so the part with held writes starts from an emergency and
  // a mute that are already in force.
  say(a, R"({"type":"emergency","data":{"active":true}})");
  order(d, R"({"type":"mute","data":{"callsign":"A"}})");
  ASSERT_TRUE(out("A").got("emergency_ack"));
  ASSERT_TRUE(out("A").got("muted"));
  out("A").clear();
  keeper_.hold = true;
  say(a, R"({"type":"emergency","data":{"active":false}})");
  order(d, R"({"type":"unmute","data":{"callsign":"A"}})");
  EXPECT_FALSE(out("A").got("emergency_end"));
  EXPECT_FALSE(out("A").got("unmuted"));
  keeper_.confirm();
  EXPECT_TRUE(out("A").got("emergency_end"));
  EXPECT_TRUE(out("A").got("unmuted"));
  // A dispatcher's end and a timed mute's end wait for the store the same way.
  say(a, R"({"type":"emergency","data":{"active":true}})");
  order(d, R"({"type":"mute","data":{"callsign":"A","seconds":1}})");
  // Both have to be kept before their ends are tested. The keeper is still holding, so this step
  // is needed.
  keeper_.confirm();
  out("A").clear();
  order(d, R"({"type":"emergency_end","data":{"callsign":"A"}})");
  // The 1 s mute runs out in this tick. No order or message ends it, yet "unmuted" still waits for
  // the keeper.
  advance(milliseconds(1000));
  EXPECT_FALSE(out("A").got("emergency_end"));
  EXPECT_FALSE(out("A").got("unmuted"));
  keeper_.confirm();
  EXPECT_TRUE(out("A").got("emergency_end"));
  EXPECT_TRUE(out("A").got("unmuted"));
}

// A change the store could not keep is taken back and answered as failed, never acknowledged.
TEST_F(HubTest, WritesThatFailAreTakenBackAndAnsweredAsFailed) {
  SessionId a = radio("A"), b = radio("B");
  tune(a, "106900");
  tune(b, "106900");
  SessionId d = dispatcher("DISPATCH");
  order(d, R"({"type":"duty","data":{"on":true}})");
  keeper_.hold = true;
  say(a, R"({"type":"emergency","data":{"active":true}})");
  // Dispatchers on duty see an emergency before it is kept, while the radio waits for its answer.
  // That is why a failed write must also send them a correction with "active" false.
  EXPECT_EQ(out("DISPATCH").last("emergency")["active"], true);
  keeper_.confirm(false);
  EXPECT_FALSE(out("A").got("emergency_ack"));
  EXPECT_EQ(out("A").last("emergency_denied")["reason"], "storage_busy");
  EXPECT_EQ(out("DISPATCH").last("emergency")["active"], false);
  // A mute that failed: the dispatcher hears so, the radio nothing, and it may talk.
  order(d, R"({"type":"mute","data":{"callsign":"A"}})");
  keeper_.confirm(false);
  EXPECT_FALSE(out("A").got("muted"));
  EXPECT_EQ(out("DISPATCH").last("error")["code"], "storage_busy");
  // Being granted the floor shows that the failed mute is really gone, not merely left
  // unannounced.
  say(a, R"({"type":"tx_start","data":{"emergency":false}})");
  EXPECT_TRUE(out("A").got("tx_granted"));
  say(a, R"({"type":"tx_stop"})");
  // An end that failed leaves the emergency on, and the radio is told it is still on.
  say(a, R"({"type":"emergency","data":{"active":true}})");
  keeper_.confirm();
  out("A").clear();
  say(a, R"({"type":"emergency","data":{"active":false}})");
  keeper_.confirm(false);
  EXPECT_FALSE(out("A").got("emergency_end"));
  // The radio asked for an end and gets "emergency_ack" instead, which tells it that the emergency
  // is still on. The dispatcher gets the same state with "active" true.
  EXPECT_TRUE(out("A").got("emergency_ack"));
  EXPECT_EQ(out("DISPATCH").last("emergency")["active"], true);
}

// An emergency ended and raised again on another channel, both unkept, goes back to the one the
// store holds, channel and all: that is what the dispatchers' list shows once the radio is gone.
TEST_F(HubTest, AFailedEndAndRaiseGoBackToTheStoredEmergency) {
  SessionId a = radio("A");
  tune(a, "106900");
  say(a, R"({"type":"emergency","data":{"active":true}})");
  keeper_.hold = true;
  say(a, R"({"type":"emergency","data":{"active":false}})");
  tune(a, "92600");
  say(a, R"({"type":"emergency","data":{"active":true}})");
  out("A").clear();
  // Fails both the end and the new raise. The radio is told once, not twice, that its emergency
  // stands.
  keeper_.confirm(false);
  EXPECT_EQ(out("A").types(), (std::vector<std::string>{"emergency_ack"}));
  // With the radio gone, the list can only show what the hub holds for the emergency. Had only the
  // on state been put back, the frequency would be 92600, the channel of the raise that failed.
  hub_.leave(a, t_);
  keeper_.hold = false;
  SessionId d = dispatcher("DISPATCH");
  order(d, R"({"type":"units"})");
  Json units = out("DISPATCH").last("units")["units"];
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]["freq_khz"], 106900);
  EXPECT_EQ(units[0]["connected"], false);
}

// A burst of on and off from one radio is answered once, with how it stands when the last
// change is kept, and a failed change in the middle takes nothing back.
TEST_F(HubTest, ABurstOfEmergencyChangesIsAnsweredWithTheLastState) {
  SessionId a = radio("A");
  tune(a, "106900");
  // Drops the messages from joining and tuning, so an empty list later means that the burst has
  // had no answer yet.
  out("A").clear();
  keeper_.hold = true;
  for (int i = 0; i < 1000; ++i) {
    say(a, R"({"type":"emergency","data":{"active":true}})");
    say(a, R"({"type":"emergency","data":{"active":false}})");
  }
  say(a, R"({"type":"emergency","data":{"active":true}})");
  // Only the answers are merged, not the writes: 1000 pairs and the final raise each ask the
  // keeper, which makes 2001.
  ASSERT_EQ(keeper_.waiting.size(), 2001u);
  EXPECT_TRUE(out("A").texts.empty());
  // Even places are the raises, which are kept, and odd places are the ends, which fail. Each is
  // older than the last change, so none of them may bring an answer or alter the state.
  for (std::size_t i = 0; i < 2000; ++i) keeper_.waiting[i](i % 2 == 0);
  // Completions called by index stay in the queue, and confirm would run them a second time. Only
  // the final raise is left for it.
  keeper_.waiting.erase(keeper_.waiting.begin(), keeper_.waiting.begin() + 2000);
  EXPECT_TRUE(out("A").texts.empty());
  keeper_.confirm();
  EXPECT_EQ(out("A").types(), (std::vector<std::string>{"emergency_ack"}));
}

}  // namespace
}  // namespace qv::dispatch
