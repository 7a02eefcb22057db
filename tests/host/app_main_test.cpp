#include "main/app_main.h"

#include <gtest/gtest.h>

#include "main/browser_arguments.h"
#include "shell/environment.h"
#include "support/fake_shell.h"
#include "window/toggle_shortcut.h"

namespace {

using qv::shell::Plugin;
using qv::testing::FakeBuilder;
using qv::testing::TempDir;

TEST(AppMain, AssemblesTheShellAndRunsSetUp) {
  qv::testing::unset_environment_variable(qv::kBrowserArgumentsVariable);
  TempDir dir;
  FakeBuilder builder;
  builder.app->set_config_dir(dir.path());
  EXPECT_EQ(qv::app_main(builder), 0);

  EXPECT_EQ(qv::shell::environment_variable(qv::kBrowserArgumentsVariable),
            "--disable-background-timer-throttling");
  EXPECT_EQ(builder.plugins,
            (std::vector<Plugin>{Plugin::global_shortcut, Plugin::opener, Plugin::autostart,
                                 Plugin::clipboard, Plugin::updater, Plugin::process}));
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
  qv::testing::unset_environment_variable(qv::kBrowserArgumentsVariable);
}

TEST(AppMain, ContextIsBuiltOnItsOwnThread) {
  const qv::shell::AppContext context = qv::build_context_on_large_stack();
  EXPECT_EQ(context.product_name, "Quenvale Radio");
  ASSERT_TRUE(context.embedded_file);
  EXPECT_TRUE(context.embedded_file("/index.html").has_value());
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
