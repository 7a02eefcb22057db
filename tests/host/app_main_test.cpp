#include "main/app_main.h"

#include <gtest/gtest.h>

#include "shell/browser_arguments.h"
#include "shell/environment.h"
#include "support/fake_shell.h"
#include "window/overlay.h"
#include "window/toggle_shortcut.h"

namespace {

using qv::testing::FakeBuilder;
using qv::testing::TempDir;

TEST(AppMain, AssemblesTheShellAndRunsSetUp) {
  qv::testing::unset_environment_variable(qv::shell::kBrowserArgumentsVariable);
  TempDir dir;
  FakeBuilder builder;
  builder.app->set_config_dir(dir.path());
  EXPECT_EQ(qv::app_main(builder), 0);

  // The page's timers keep their pace while the overlay is hidden: the window's configuration
  // says so, and the start-up leaves the web view's variables to the backend.
  ASSERT_TRUE(builder.context.has_value());
  EXPECT_FALSE(builder.context->window.throttle_hidden_timers);
  EXPECT_EQ(qv::shell::environment_variable(qv::shell::kBrowserArgumentsVariable), std::nullopt);
  ASSERT_NE(builder.states().try_get<qv::ToggleShortcut>(), nullptr);
  ASSERT_TRUE(builder.command_handler);
  ASSERT_EQ(builder.window_listeners.size(), 1u);
  ASSERT_TRUE(builder.context.has_value());
  EXPECT_EQ(builder.context->window.label, "main");
  EXPECT_FALSE(builder.context->grants.commands.empty());

  // The set-up ran: the tray exists and the toggle shortcut is registered.
  qv::testing::FakeApp& app = *builder.app;
  EXPECT_TRUE(app.tray_by_id("overlay-tray"));
  EXPECT_EQ(qv::registered_toggle_shortcut(app), "CommandOrControl+Shift+R");
  // Commands reach the handler; window events reach the window-event handler.
  EXPECT_EQ(app.invoke(builder.command_handler, "get_toggle_key_label", "{}"), "\"RSHIFT\"");
  qv::shell::WindowEvent close;
  close.kind = qv::shell::WindowEvent::Kind::close_requested;
  EXPECT_TRUE(app.window_event(builder.window_listeners[0], "main", close).close_prevented);
  EXPECT_FALSE(app.window()->state.visible);
  qv::testing::unset_environment_variable(qv::shell::kBrowserArgumentsVariable);
}

TEST(AppMain, ContextIsBuiltOnItsOwnThread) {
  const qv::shell::AppContext context = qv::build_context_on_large_stack();
  EXPECT_EQ(context.product_name, "Quenvale Radio");
  ASSERT_TRUE(context.embedded_file);
  EXPECT_TRUE(context.embedded_file("/index.html").has_value());
}

// A second start while the radio runs shows the running one and ends before it builds
// anything of its own: no window, no tray, no toggle shortcut that would find itself taken.
TEST(AppMain, ASecondStartShowsTheFirstAndEnds) {
  FakeBuilder second;
  second.claim_answer = false;
  qv::testing::LogCapture logs;
  EXPECT_EQ(qv::app_main(second), 0);
  EXPECT_EQ(second.claimed_identifier, "net.quenvale.radio.overlay");
  EXPECT_FALSE(second.context.has_value());
  EXPECT_FALSE(second.setup);
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[app] the radio is already running; showing it"});

  // The first start asked for the show: its overlay comes back from hidden.
  TempDir dir;
  FakeBuilder first;
  first.app->set_config_dir(dir.path());
  ASSERT_EQ(qv::app_main(first), 0);
  ASSERT_TRUE(first.activation_handler);
  ASSERT_TRUE(qv::set_overlay_visible_impl(*first.app, false));
  first.activation_handler(*first.app);
  EXPECT_TRUE(first.app->window()->state.visible);

  // When the platform cannot tell, the radio starts all the same and says why.
  FakeBuilder unsure;
  unsure.app->set_config_dir(dir.path());
  unsure.claim_answer = qv::shell::error("no runtime folder");
  qv::testing::LogCapture unsure_logs;
  EXPECT_EQ(qv::app_main(unsure), 0);
  EXPECT_TRUE(unsure.context.has_value());
  EXPECT_EQ(unsure_logs.count(
                "[app] cannot tell whether the radio already runs (no runtime folder); starting "
                "anyway"),
            1u);
  qv::testing::unset_environment_variable(qv::shell::kBrowserArgumentsVariable);
}

// A builder whose run fails.
class FailingBuilder : public FakeBuilder {
 public:
  qv::shell::Status run(qv::shell::AppContext) override { return qv::shell::error("no display"); }
};

TEST(AppMainDeathTest, RunFailureEndsTheProcessWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FailingBuilder builder;
  EXPECT_EXIT(qv::app_main(builder), ::testing::ExitedWithCode(1),
              "error while running the Quenvale radio overlay: no display");
}

}  // namespace
