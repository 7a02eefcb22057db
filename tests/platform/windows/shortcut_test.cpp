// The toggle shortcut on Windows: pressed while the game has the focus it hides and shows the
// overlay, and a combination another program holds is refused with the system's reason.
#include <gtest/gtest.h>

#include "desktop.h"
#include "window/toggle_shortcut.h"

namespace qv::wintest {
namespace {

TEST(ToggleShortcut, PressedWhileTheGameHasTheFocusHidesAndShowsTheOverlay) {
  auto window = app().get_window("main");
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(wait_until([] { return IsWindowVisible(overlay()) != FALSE; }));
  ASSERT_TRUE(register_toggle_shortcut(app(), "CommandOrControl+Shift+R"));
  Game game;
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(run_unix("xdotool key ctrl+shift+r"));
  EXPECT_TRUE(wait_until([] { return !IsWindowVisible(overlay()); }));
  ASSERT_TRUE(run_unix("xdotool key ctrl+shift+r"));
  EXPECT_TRUE(wait_until([] { return IsWindowVisible(overlay()) != FALSE; }));
  // Shown again without taking the focus from the game.
  EXPECT_TRUE(game.owns(GetForegroundWindow()));
}

TEST(ToggleShortcut, ACombinationAnotherProgramHoldsIsRefused) {
  // The game holds Ctrl+Shift+Y (MOD_CONTROL | MOD_SHIFT, 'Y').
  Game game(L"--hold-hotkey 6 0x59");
  ASSERT_TRUE(game.ready());
  auto registered = register_toggle_shortcut(app(), "Ctrl+Shift+Y");
  ASSERT_FALSE(registered);
  // The system's message ("Hot key is already registered"; Wine words it its own way) and the
  // code of ERROR_HOTKEY_ALREADY_REGISTERED.
  EXPECT_TRUE(registered.error().starts_with("could not register 'Ctrl+Shift+Y': "))
      << registered.error();
  EXPECT_TRUE(registered.error().ends_with(" (0x80070581)")) << registered.error();
  EXPECT_EQ(registered_toggle_shortcut(app()), std::nullopt);
  // The program goes on: a free combination is taken.
  EXPECT_TRUE(register_toggle_shortcut(app(), "Ctrl+Shift+R"));
}

}  // namespace
}  // namespace qv::wintest
