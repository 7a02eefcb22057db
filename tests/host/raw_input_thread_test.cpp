/*
 * Runs the real raw-input thread against a fake application and follows records from delivery to
 * the events sent to the front end. Each test pumps the main loop until a condition holds, because
 * the thread works alongside the test and its results do not appear at once. The tests cover the
 * normal path, stopping, and a failed open.
 */
#include "ptt/raw_input_thread.h"

#include <gtest/gtest.h>

#include "ptt/ptt_state.h"
#include "ptt/raw_decoder.h"
#include "support/fake_shell.h"

namespace {

using qv::shell::raw_key_break;
using qv::shell::RawKeyboard;
using qv::testing::EmittedEvent;
using qv::testing::FakeApp;
using qv::testing::LogCapture;

// Starts push-to-talk with the real raw-input thread and waits until it runs.
void start(FakeApp& app) {
  qv::ptt::PttState& state = qv::ptt::ptt_state(app);
  qv::ptt::start_push_to_talk(app, [&app, &state] { qv::ptt::ptt_rawinput_thread(app, state); });
  // A failed ASSERT here only leaves start(); the calling test goes on.
  ASSERT_TRUE(app.pump_main_until([&app] { return app.raw.running(); }));
}

// The pump's result is dropped: if too few events come, the list is returned as it stands and the
// caller's comparison fails.
std::vector<EmittedEvent> wait_for_events(FakeApp& app, size_t count) {
  app.pump_main_until([&] { return app.events().size() >= count; });
  return app.events();
}

// Six records give three events: the repeated key press and the repeated right Shift are
// swallowed, and mouse button 4 sends nothing while key 84 is the trigger.
TEST(RawInputThread, RecordsReachTheFrontEndAsEvents) {
  FakeApp app;
  start(app);
  const RawKeyboard rshift{qv::ptt::kRightShiftMakeCode, 0, qv::ptt::kVkShift};
  ASSERT_TRUE(app.raw.deliver(RawKeyboard{0x14, 0, 84}));
  ASSERT_TRUE(app.raw.deliver(RawKeyboard{0x14, 0, 84}));  // auto-repeat
  ASSERT_TRUE(app.raw.deliver(RawKeyboard{0x14, raw_key_break, 84}));
  ASSERT_TRUE(app.raw.deliver(rshift));
  ASSERT_TRUE(app.raw.deliver(rshift));
  ASSERT_TRUE(app.raw.deliver(qv::shell::RawMouse{qv::shell::raw_mouse_button4_down}));
  const std::string t = R"({"kind":"key","code":84})";
  EXPECT_EQ(wait_for_events(app, 3), (std::vector<EmittedEvent>{{"", "ptt://press", t},
                                                                {"", "ptt://release", t},
                                                                {"", "overlay://toggle", "null"}}));
}

TEST(RawInputThread, StopEndsTheThreadAndIsHarmlessBefore) {
  FakeApp before;
  qv::ptt::stop_rawinput_thread(before);  // nothing started in this process yet may be
  FakeApp app;
  start(app);
  qv::ptt::stop_rawinput_thread(app);
  EXPECT_TRUE(app.pump_main_until([&app] { return !app.raw.running(); }));
  qv::ptt::stop_rawinput_thread(app);  // again: ignored
}

TEST(RawInputThread, FailedOpenIsLoggedAndTheThreadEnds) {
  FakeApp app;
  LogCapture logs;
  // Set before the thread starts, so that its open already meets the failure.
  app.fail("raw_input.open", "XOpenDisplay failed: cannot open display");
  qv::ptt::PttState& state = qv::ptt::ptt_state(app);
  qv::ptt::start_push_to_talk(app, [&app, &state] { qv::ptt::ptt_rawinput_thread(app, state); });
  EXPECT_TRUE(app.pump_main_until([&logs] { return !logs.lines().empty(); }));
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[ptt] XOpenDisplay failed: cannot open display"});
}

}  // namespace
