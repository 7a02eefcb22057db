/*
 * Drives the window's toggle shortcut against a fake app: combinations are registered, replaced
 * and refused, then pressed. Outcomes are checked from two sides, the fake's table of held
 * shortcuts and the text that registered_toggle_shortcut reports, because the two must change
 * together. The fixture hands the app its ToggleShortcut state before a test body runs. Failures
 * are switched on by operation name, and presses are seen through the fake window's state.
 */
#include "window/toggle_shortcut.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_shell.h"

namespace {

using qv::shell::parse_accelerator;
using qv::shell::ShortcutState;
using qv::testing::FakeApp;
using qv::testing::LogCapture;

class ToggleShortcutTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so a test starts with a fresh app and an empty
  // ToggleShortcut, and no registration carries over.
  ToggleShortcutTest() { app.states().manage(std::make_shared<qv::ToggleShortcut>()); }
  bool registered(const char* text) {
    // Looks up the id, not the text, so spelling does not matter. The parse result is dereferenced
    // unchecked: pass only text that parses.
    return app.shortcuts.registered.contains(parse_accelerator(text)->id());
  }
  FakeApp app;
};

TEST_F(ToggleShortcutTest, NoneBeforeTheFirstRegistration) {
  EXPECT_EQ(qv::registered_toggle_shortcut(app), std::nullopt);
}

TEST_F(ToggleShortcutTest, SameCombinationStaysAsRegistered) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "CommandOrControl+Shift+R").has_value());
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "CommandOrControl+Shift+R").has_value());
  // Another spelling of the same combination. It succeeds without a second system registration,
  // and the reported text stays the one given first.
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Ctrl+Shift+R").has_value());
  EXPECT_EQ(app.count_calls("shortcut.register"), 1u);
  EXPECT_EQ(app.count_calls("shortcut.unregister"), 0u);
  EXPECT_EQ(qv::registered_toggle_shortcut(app), "CommandOrControl+Shift+R");
}

TEST_F(ToggleShortcutTest, ReplacesADifferentCombination) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "CommandOrControl+Shift+R").has_value());
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Alt+F9").has_value());
  EXPECT_FALSE(registered("CommandOrControl+Shift+R"));
  EXPECT_TRUE(registered("Alt+F9"));
  EXPECT_EQ(qv::registered_toggle_shortcut(app), "Alt+F9");
}

TEST_F(ToggleShortcutTest, InvalidTextLeavesTheCurrentOneActive) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Alt+F9").has_value());
  const auto result = qv::register_toggle_shortcut(app, "Ctrl+Shift+");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("'Ctrl+Shift+' is not a valid accelerator: "))
      << result.error();
  // The prefix check alone would pass with nothing after the colon. A longer text means that a
  // reason follows, whose wording is left open.
  EXPECT_GT(result.error().size(),
            std::string("'Ctrl+Shift+' is not a valid accelerator: ").size());
  EXPECT_TRUE(registered("Alt+F9"));
  EXPECT_EQ(qv::registered_toggle_shortcut(app), "Alt+F9");
}

// The old shortcut is given up before the new one is tried, so a refusal ends with neither active.
// Invalid text differs: it is turned down earlier, while the old one is still in place.
TEST_F(ToggleShortcutTest, RefusedCombinationLeavesNoShortcut) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Alt+F9").has_value());
  app.shortcuts.held_elsewhere.insert(parse_accelerator("Ctrl+Alt+P")->id());
  const auto result = qv::register_toggle_shortcut(app, "Ctrl+Alt+P");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "could not register 'Ctrl+Alt+P': the shortcut KeyP is already registered");
  EXPECT_FALSE(registered("Alt+F9")) << "the old one is gone too";
  EXPECT_EQ(qv::registered_toggle_shortcut(app), std::nullopt);
}

TEST_F(ToggleShortcutTest, FailedUnregisterIsIgnoredUnreachableMainIsRefused) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Alt+F9").has_value());
  app.fail("shortcut.unregister", "gone");
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "Alt+F10").has_value());
  EXPECT_EQ(qv::registered_toggle_shortcut(app), "Alt+F10");
  // Alt+F10 is on record at this point. When the main queue cannot be reached, the call fails and
  // that record is cleared too.
  app.fail("main_queue", "loop ended");
  const auto result = qv::register_toggle_shortcut(app, "Alt+F11");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "could not register 'Alt+F11': loop ended");
  EXPECT_EQ(qv::registered_toggle_shortcut(app), std::nullopt);
}

TEST_F(ToggleShortcutTest, RegistersFromAnotherThreadThroughTheMainThread) {
  auto done = std::async(std::launch::async,
                         [&] { return qv::register_toggle_shortcut(app, "Alt+F9").has_value(); });
  // The registration runs on the main thread, whose part this thread plays. It must keep pumping
  // until the future is ready; waiting in get() first would leave the queued work unserved.
  ASSERT_TRUE(app.pump_main_until(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(registered("Alt+F9"));
}

TEST_F(ToggleShortcutTest, PressTogglesReleaseDoesNothing) {
  ASSERT_TRUE(qv::register_toggle_shortcut(app, "CommandOrControl+Shift+R").has_value());
  const auto shortcut = *parse_accelerator("CommandOrControl+Shift+R");
  app.press_shortcut(shortcut, ShortcutState::pressed);
  EXPECT_FALSE(app.window()->state.visible);
  app.press_shortcut(shortcut, ShortcutState::released);
  EXPECT_FALSE(app.window()->state.visible);
  app.press_shortcut(shortcut, ShortcutState::pressed);
  EXPECT_TRUE(app.window()->state.visible);
  // Showing must also put the window back on top, not merely make it visible.
  EXPECT_TRUE(app.topmost[app.window()->state.handle]) << "shown with topmost re-applied";

  LogCapture logs;
  app.fail("window.is_visible", "query failed");
  app.press_shortcut(shortcut, ShortcutState::pressed);
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[window] toggle shortcut failed: query failed"});
}

}  // namespace
