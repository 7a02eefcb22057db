/*
 * Follows push-to-talk from raw input to the page. PttState turns key and mouse reports into
 * press, release and capture messages, depending on binding, capture mode and whether reporting is
 * enabled, and puts them into a PttChannel. The state tests drain that channel themselves, while
 * start_push_to_talk forwards it to the application as events. The command tests add saving and
 * announcing the binding, and the last test runs input and commands on several threads at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "main/commands.h"
#include "ptt/ptt_commands.h"
#include "ptt/ptt_state.h"
#include "settings/settings_store.h"
#include "support/fake_shell.h"

namespace qv::ptt {
namespace {

using testing::FakeApp;

// The input calls take the kind as a bare number, and the bind step casts it to BindingKind, so
// these two values must agree with that enum.
constexpr uint32_t K = 0;  // key
constexpr uint32_t M = 1;  // mouse

PttMessage press(uint32_t kind, uint32_t code) {
  return {PttMessageKind::press, kind, code};
}
PttMessage release(uint32_t kind, uint32_t code) {
  return {PttMessageKind::release, kind, code};
}
PttMessage capture(uint32_t kind, uint32_t code) {
  return {PttMessageKind::capture, kind, code};
}

// A state wired to a channel the test drains itself.
struct Wired {
  Wired() {
    // The state keeps a pointer to the channel. It is attached before any input, since messages
    // sent without a channel are lost.
    state.set_sender(&channel);
    state.store_binding(kDefaultBinding);
  }
  std::vector<PttMessage> drain() {
    std::vector<PttMessage> out;
    while (auto m = channel.try_receive()) out.push_back(*m);
    return out;
  }
  // Declared before the state so that it is destroyed after it, and the state's pointer stays
  // valid for the state's whole life.
  PttChannel channel;
  PttState state;
};

TEST(PttState, PressCyclesAndCaptures) {
  struct Step {
    // Steps that name no input, such as enable or capture_off, leave kind and code at zero.
    enum Op { down, up, enable, disable, capture_on, capture_off, bind } op;
    uint32_t kind = 0;
    uint32_t code = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<PttMessage> expected;
  };
  // Key 84 is the default binding, so it is the talk key until a row rebinds it. A press that has
  // been sent is owed one release, whatever ends it: letting go, disabling, entering capture mode
  // or rebinding. For instance, down 84, disable, up 84 sends the release at the disable, and the
  // later up finds nothing held.
  const Case cases[] = {
      {"auto-repeat sends one press and one release",
       {{Step::down, K, 84}, {Step::down, K, 84}, {Step::down, K, 84}, {Step::up, K, 84}},
       {press(K, 84), release(K, 84)}},
      {"other keys send nothing", {{Step::down, K, 85}, {Step::up, K, 85}, {Step::down, M, 1}}, {}},
      {"disabled reports nothing", {{Step::disable}, {Step::down, K, 84}, {Step::up, K, 84}}, {}},
      {"disabling while held releases once",
       {{Step::down, K, 84}, {Step::disable}, {Step::up, K, 84}},
       {press(K, 84), release(K, 84)}},
      {"enabling while held presses on the next repeat",
       {{Step::disable}, {Step::down, K, 84}, {Step::enable}, {Step::down, K, 84}},
       {press(K, 84)}},
      {"capture: held key once, again after release, two keys two captures",
       {{Step::capture_on},
        {Step::down, K, 65},
        {Step::down, K, 65},
        {Step::up, K, 65},
        {Step::down, K, 65},
        {Step::down, M, 2},
        {Step::up, M, 2}},
       {capture(K, 65), capture(K, 65), capture(M, 2)}},
      {"capture while held releases first, then captures the talk key",
       {{Step::down, K, 84}, {Step::capture_on}, {Step::down, K, 84}, {Step::up, K, 84}},
       {press(K, 84), release(K, 84), capture(K, 84)}},
      {"capture needs reporting enabled",
       {{Step::disable}, {Step::capture_on}, {Step::down, K, 65}},
       {}},
      {"leaving capture mode emits nothing",
       {{Step::capture_on}, {Step::down, K, 65}, {Step::capture_off}, {Step::capture_off}},
       {capture(K, 65)}},
      {"new binding releases the old press; old key's release sends nothing",
       {{Step::down, K, 84}, {Step::bind, M, 2}, {Step::up, K, 84}, {Step::down, M, 2}},
       {press(K, 84), release(K, 84), press(M, 2)}},
      {"a refused binding changes nothing",
       {{Step::down, K, 84}, {Step::bind, M, 3}, {Step::up, K, 84}},
       {press(K, 84), release(K, 84)}},
      {"key 16 is installable but never fires",
       {{Step::bind, K, 16}, {Step::down, K, 160}, {Step::down, K, 161}},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh state per case, so that no key stays held from the case before.
    Wired w;
    for (const auto& s : c.steps) {
      switch (s.op) {
        case Step::down:
          w.state.on_input_down(s.kind, s.code);
          break;
        case Step::up:
          w.state.on_input_up(s.kind, s.code);
          break;
        case Step::enable:
          w.state.set_enabled(true);
          break;
        case Step::disable:
          w.state.set_enabled(false);
          break;
        case Step::capture_on:
          w.state.set_capture_mode(true);
          break;
        case Step::capture_off:
          w.state.set_capture_mode(false);
          break;
        // The result is ignored because the messages show the outcome: after the refused mouse
        // button 3, letting go of key 84 still sends its release, so the old binding and its press
        // are intact.
        case Step::bind:
          (void)w.state.install_binding({static_cast<BindingKind>(s.kind), s.code});
          break;
      }
    }
    EXPECT_EQ(w.drain(), c.expected) << c.name;
  }
}

TEST(PttState, InstallRefusesOutOfRangeAndKeepsBinding) {
  Wired w;
  EXPECT_EQ(w.state.install_binding({BindingKind::mouse, 3}).error(),
            "mouse button 3 is not bindable; only 1 (button 4) and 2 (button 5) are");
  EXPECT_EQ(w.state.binding(), kDefaultBinding);
  EXPECT_EQ(w.state.install_binding({BindingKind::key, 85}), (Binding{BindingKind::key, 85}));
  EXPECT_EQ(w.state.binding(), (Binding{BindingKind::key, 85}));
}

TEST(PttChannel, HoldsSixtyFourInOrderAndDropsTheRest) {
  PttChannel channel;
  // The channel holds 64, so sends 0 to 63 succeed and the one with i = 64 is refused.
  for (uint32_t i = 0; i < 65; ++i) {
    EXPECT_EQ(channel.try_send(press(K, i)), i < 64) << i;
  }
  // The overflow loses the newest message, not the oldest: all 64 earlier ones come out unharmed.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(channel.try_receive(), press(K, i));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  // The slots are reused after wrapping around.
  EXPECT_TRUE(channel.try_send(release(K, 7)));
  channel.close();
  // Closing does not discard what is queued. The waiting message is still delivered, and after it
  // receive reports the end instead of waiting for more.
  EXPECT_EQ(channel.receive(), release(K, 7));
  EXPECT_EQ(channel.receive(), std::nullopt);
  EXPECT_FALSE(channel.try_send(press(K, 1)));
}

TEST(PttState, MessagesBeforeAChannelAreDropped) {
  PttState state;
  state.store_binding(kDefaultBinding);
  state.on_input_down(K, 84);  // no channel yet: nothing to deliver, nothing breaks
  PttChannel channel;
  state.set_sender(&channel);
  // The press was recorded even though its message was lost, so the release is sent once a channel
  // exists, and a consumer attached late can see a release first.
  state.on_input_up(K, 84);
  EXPECT_EQ(channel.try_receive(), release(K, 84));
}

TEST(PushToTalk, StartsOnceAndEmitsEventsToEveryListener) {
  FakeApp app;
  EXPECT_EQ(get_ptt_binding(app), "null");
  std::atomic<int> raw_runs{0};
  start_push_to_talk(app, [&] { ++raw_runs; });
  EXPECT_EQ(get_ptt_binding(app), R"({"kind":"key","code":84})");
  ASSERT_TRUE(ptt_state(app).install_binding({BindingKind::mouse, 1}));
  // Had the second start done its work again, the binding would be back at key 84 and the
  // raw-input body would run twice.
  start_push_to_talk(app, [&] { ++raw_runs; });  // changes nothing
  EXPECT_EQ(get_ptt_binding(app), R"({"kind":"mouse","code":1})");

  auto& state = ptt_state(app);
  state.on_input_down(M, 1);
  state.on_input_up(M, 1);
  state.emit_ptt_message({PttMessageKind::toggle_overlay, 0, 0});
  // The events come by way of the application's main queue, so the test has to pump it until they
  // arrive.
  ASSERT_TRUE(app.pump_main_until([&] { return app.events().size() == 3; }));
  // Set after the first three events have arrived; any earlier and they would fail as well.
  app.fail("emit", "web view gone");
  testing::LogCapture logs;
  state.set_capture_mode(true);
  state.on_input_down(K, 161);
  ASSERT_TRUE(app.pump_main_until([&] { return logs.lines().size() == 1; }));
  EXPECT_EQ(logs.lines()[0], "[ptt] emit ptt://capture failed: web view gone");
  // Still three events: the failed capture was logged and not recorded, and the failure did not
  // disturb those before it.
  EXPECT_EQ(app.events(), (std::vector<testing::EmittedEvent>{
                              {"", "ptt://press", R"({"kind":"mouse","code":1})"},
                              {"", "ptt://release", R"({"kind":"mouse","code":1})"},
                              {"", "overlay://toggle", "null"}}));
  // The raw-input body runs on a thread of its own: wait for it before counting its runs.
  EXPECT_TRUE(app.pump_main_until([&] { return raw_runs.load() == 1; }));
  EXPECT_EQ(raw_runs.load(), 1);
}

class PttCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_config_dir(dir.path());
    // The empty body stands in for the raw-input loop, since these tests go through the commands
    // and need no input.
    start_push_to_talk(app, [] {});
  }
  std::string file_text() {
    // Binary mode keeps line endings as they are, so two readings can be compared byte for byte.
    std::ifstream in(dir.path() / "settings.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Declared before the app, so the folder is removed after the app is gone.
  testing::TempDir dir;
  FakeApp app;
};

TEST_F(PttCommands, BindingIsInstalledSavedAndAnnounced) {
  auto r = set_ptt_binding(app, {BindingKind::mouse, 2});
  EXPECT_EQ(r, R"({"kind":"mouse","code":2})");
  EXPECT_EQ(settings::read_settings_file(dir.path() / "settings.json")["pttBinding"],
            nlohmann::json::parse(R"({"kind":"mouse","code":2})"));
  EXPECT_EQ(app.events_named("settings://changed").size(), 1u);

  const std::string before = file_text();
  EXPECT_EQ(set_ptt_binding(app, {BindingKind::mouse, 3}).error(),
            "mouse button 3 is not bindable; only 1 (button 4) and 2 (button 5) are");
  // A refused binding must not even rewrite the file with equal content in another form.
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(get_ptt_binding(app), R"({"kind":"mouse","code":2})");
}

TEST_F(PttCommands, BindingWorksWhenItCannotBeSaved) {
  // A folder occupying the temporary file's name makes the save fail on any platform, without
  // touching permissions.
  std::filesystem::create_directory(dir.path() / "settings.json.tmp");
  testing::LogCapture logs;
  EXPECT_EQ(set_ptt_binding(app, {BindingKind::key, 20}), R"({"kind":"key","code":20})");
  EXPECT_EQ(get_ptt_binding(app), R"({"kind":"key","code":20})");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(
      logs.lines()[0].starts_with("[ptt] could not persist binding: settings: write "
                                  "failed: "));
  // The change is announced only once it is saved; the binding itself works either way.
  EXPECT_TRUE(app.events_named("settings://changed").empty());
}

TEST(PttCatalog, SevenEntriesInOrder) {
  // Compared as text, so the order of entries and members matters. The TILDE row needs the longer
  // raw-string delimiter because its label contains )", which would end a plain one.
  EXPECT_EQ(get_ptt_catalog(), R"([{"binding":{"kind":"key","code":84},"label":"T"},)"
                               R"({"binding":{"kind":"mouse","code":1},"label":"MOUSE4"},)"
                               R"({"binding":{"kind":"mouse","code":2},"label":"MOUSE5"},)"
                               R"x({"binding":{"kind":"key","code":192},"label":"` (TILDE)"},)x"
                               R"({"binding":{"kind":"key","code":20},"label":"CAPS"},)"
                               R"({"binding":{"kind":"key","code":45},"label":"INSERT"},)"
                               R"({"binding":{"kind":"key","code":220},"label":"\\"}])");
}

// Key events from one thread race with enabling, capture mode and rebinding from others;
// every Press must be followed by exactly one Release of the same input, never two Presses
// in a row and never a Release first.
TEST(PttConcurrency, EveryPressGetsExactlyOneRelease) {
  FakeApp app;  // no configuration folder: bindings are saved in memory only
  auto& state = ptt_state(app);
  PttChannel channel;
  state.set_sender(&channel);
  state.store_binding(kDefaultBinding);

  std::vector<PttMessage> received;
  std::atomic<bool> done{false};
  // The channel is tried first, then done, then the size. A message may slip in between the failed
  // receive and the look at done; checking the size again sends the loop round once more instead
  // of losing it.
  std::thread consumer([&] {
    while (true) {
      if (auto m = channel.try_receive()) {
        received.push_back(*m);
      } else if (done.load()) {
        if (channel.size() == 0) break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  // Producers keep well below the channel's room so that nothing is dropped.
  auto throttle = [&] {
    while (channel.size() > 32) std::this_thread::yield();
  };

  // The command threads run a fixed number of changes; the key thread runs until they are
  // done, so the keys race with every change.
  constexpr int kChanges = 3000;
  // Must equal the number of command threads started below. A larger number would keep the key
  // thread running forever, a smaller one would let it stop too early.
  std::atomic<int> commands_left{3};
  std::thread keys([&] {
    // Runs at least 1000 rounds even if the commands finish first.
    for (int i = 0; commands_left.load() > 0 || i < 1000; ++i) {
      // The binding flips between 84 and 85 meanwhile, so the same key is the talk key in some
      // rounds and an ordinary one in others.
      uint32_t code = i % 3 == 0 ? 85 : 84;
      state.on_input_down(K, code);
      if (i % 2) state.on_input_down(K, code);  // auto-repeat
      state.on_input_up(K, code);
      throttle();
    }
  });
  auto command = [&](auto change) {
    // change is copied into the thread because the parameter is gone once command returns, while
    // the thread keeps running. The rest is captured by reference and lives until the joins.
    return std::thread([&, change] {
      for (int i = 0; i < kChanges; ++i) {
        change(i);
        throttle();
        std::this_thread::yield();
      }
      --commands_left;
    });
  };
  std::vector<std::thread> commands;
  // The changes end at i = 2999, and 2999 % 4 is 3, so reporting finishes enabled and capture mode
  // off.
  commands.push_back(command([&](int i) { set_ptt_enabled(app, i % 4 != 0); }));
  commands.push_back(command([&](int i) { set_ptt_capture_mode(app, i % 4 == 0); }));
  commands.push_back(command([&](int i) {
    EXPECT_TRUE(set_ptt_binding(app, {BindingKind::key, i % 2 ? 85u : 84u}));
  }));
  keys.join();
  for (auto& t : commands) t.join();
  // Comes after the producers are joined and before done is set, so any release still owed is in
  // the channel before the consumer may stop.
  state.release_if_pressed();
  done = true;
  // After this join no other thread touches received, so it can be read without a lock.
  consumer.join();

  // Holds the press still waiting for its release. Capture messages are passed over, as they may
  // fall between pairs.
  std::optional<PttMessage> open;
  size_t presses = 0;
  for (size_t i = 0; i < received.size(); ++i) {
    const auto& m = received[i];
    if (m.kind == PttMessageKind::press) {
      ASSERT_FALSE(open) << "second press at message " << i;
      open = m;
      ++presses;
    } else if (m.kind == PttMessageKind::release) {
      ASSERT_TRUE(open) << "release without a press at message " << i;
      EXPECT_EQ(m.code, open->code) << "release names another input at message " << i;
      open.reset();
    }
  }
  EXPECT_FALSE(open) << "a press was never released";
  // Without a single press the pairing checks above would pass while proving nothing.
  EXPECT_GT(presses, 0u);
}

}  // namespace
}  // namespace qv::ptt
