// The talk key as the player meets it on Windows: keys and side buttons pressed while another
// program (the stand-in game) has the focus reach the push-to-talk state through the raw-input
// thread, and Right Shift toggles the overlay once per press.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "desktop.h"
#include "ptt/ptt_channel.h"
#include "ptt/ptt_state.h"
#include "ptt/raw_input_thread.h"

namespace qv::wintest {
namespace {

using ptt::Binding;
using ptt::BindingKind;
using ptt::PttMessage;
using ptt::PttMessageKind;

std::optional<PttMessage> next_message(ptt::PttChannel& channel) {
  std::optional<PttMessage> got;
  wait_until([&] { return (got = channel.try_receive()).has_value(); }, std::chrono::seconds(5));
  return got;
}

PttMessage press(BindingKind kind, uint32_t code) {
  return PttMessage{PttMessageKind::press, static_cast<uint32_t>(kind), code};
}
PttMessage release(BindingKind kind, uint32_t code) {
  return PttMessage{PttMessageKind::release, static_cast<uint32_t>(kind), code};
}
const PttMessage kToggle{PttMessageKind::toggle_overlay, 0, 0};

// The raw-input thread of the shell running with a push-to-talk state of the test's own.
class TalkKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new ptt::PttState();
    channel_ = new ptt::PttChannel();
    state_->set_sender(channel_);
    thread_ = new std::thread([] { ptt::ptt_rawinput_thread(app(), *state_); });
  }
  static void TearDownTestSuite() {
    ptt::stop_rawinput_thread(app());
    thread_->join();
  }
  void SetUp() override {
    ASSERT_TRUE(game_.ready());
    while (channel_->try_receive()) {
    }
  }
  // The messages until (and with) the `count`-th one, or fewer when no more come.
  std::vector<PttMessage> messages(size_t count) {
    std::vector<PttMessage> out;
    while (out.size() < count) {
      auto next = next_message(*channel_);
      if (!next) break;
      out.push_back(*next);
    }
    return out;
  }

  static ptt::PttState* state_;
  static ptt::PttChannel* channel_;
  static std::thread* thread_;
  Game game_;
};

ptt::PttState* TalkKey::state_ = nullptr;
ptt::PttChannel* TalkKey::channel_ = nullptr;
std::thread* TalkKey::thread_ = nullptr;

TEST_F(TalkKey, ReachesThePushToTalkStateWhileTheGameHasTheFocus) {
  struct Case {
    const char* what;
    Binding binding;
    const char* xdotool;
    std::vector<PttMessage> expected;
  };
  const Case cases[] = {
      {"key T",
       {BindingKind::key, 84},
       "xdotool keydown t keyup t",
       {press(BindingKind::key, 84), release(BindingKind::key, 84)}},
      {"left Ctrl",
       {BindingKind::key, 162},
       "xdotool keydown Control_L keyup Control_L",
       {press(BindingKind::key, 162), release(BindingKind::key, 162)}},
      {"right Alt",
       {BindingKind::key, 165},
       "xdotool keydown Alt_R keyup Alt_R",
       {press(BindingKind::key, 165), release(BindingKind::key, 165)}},
      {"back side button",
       {BindingKind::mouse, 1},
       "xdotool mousedown 8 mouseup 8",
       {press(BindingKind::mouse, 1), release(BindingKind::mouse, 1)}},
      {"forward side button",
       {BindingKind::mouse, 2},
       "xdotool mousedown 9 mouseup 9",
       {press(BindingKind::mouse, 2), release(BindingKind::mouse, 2)}},
      // Right Shift as the talk key: the overlay toggle comes first.
      {"right Shift",
       {BindingKind::key, 161},
       "xdotool keydown Shift_R keyup Shift_R",
       {kToggle, press(BindingKind::key, 161), release(BindingKind::key, 161)}},
  };
  ASSERT_TRUE(run_unix("xdotool mousemove 400 300"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_->store_binding(c.binding);
    ASSERT_TRUE(run_unix(c.xdotool));
    EXPECT_EQ(messages(c.expected.size()), c.expected);
  }
}

TEST_F(TalkKey, RightShiftHeldTogglesTheOverlayOnce) {
  state_->store_binding({BindingKind::key, 84});
  // A second press while held, as the key's auto-repeat sends it; then T, whose press and
  // release show that everything before them was read.
  ASSERT_TRUE(
      run_unix("xdotool keydown Shift_R; xdotool keydown Shift_R; xdotool keyup Shift_R; "
               "xdotool keydown t keyup t"));
  EXPECT_EQ(messages(3), (std::vector<PttMessage>{kToggle, press(BindingKind::key, 84),
                                                  release(BindingKind::key, 84)}));
  // Released and pressed again: one more toggle.
  ASSERT_TRUE(run_unix("xdotool keydown Shift_R keyup Shift_R"));
  EXPECT_EQ(messages(1), std::vector<PttMessage>{kToggle});
}

}  // namespace
}  // namespace qv::wintest
