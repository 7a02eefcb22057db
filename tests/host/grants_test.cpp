/*
 * Pins down which shell commands a page may call. A command is allowed only when its name is
 * listed, the window is "main" and the content is local, so the tests vary one of these three at a
 * time.
 */
#include "main/grants.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

TEST(CommandGrants, GrantsTheListedShellCommandsToLocalMainOnly) {
  auto grants = command_grants();
  std::set<std::string> distinct(grants.commands.begin(), grants.commands.end());
  // Equal sizes of the set and the list show that no command is listed twice. Adding or removing a
  // grant means changing both numbers.
  EXPECT_EQ(distinct.size(), 103u);
  EXPECT_EQ(grants.commands.size(), 103u);
  for (const char* granted :
       {"event:listen", "event:unlisten", "app:version", "resources:close", "window:show",
        "window:hide", "window:set_always_on_top", "window:set_ignore_cursor_events",
        "window:start_dragging", "window:toggle_maximize", "opener:open_url", "process:restart",
        "updater:check", "updater:download", "updater:install", "updater:download_and_install"}) {
    EXPECT_TRUE(grants.allows("main", granted, true)) << granted;
    EXPECT_FALSE(grants.allows("main", granted, false)) << granted << " from remote content";
    EXPECT_FALSE(grants.allows("other", granted, true)) << granted << " from another window";
  }
  for (const char* refused :
       {"window:set_position", "window:set_size", "window:close", "window:set_focus",
        "clipboard:write_text", "global_shortcut:register", "autostart:enable",
        "opener:reveal_item_in_dir", "opener:open_path", "process:exit", "app:default_window_icon",
        "webview:set_webview_size", "quit_app"}) {
    // Window and origin are the accepted ones here, so only the name can cause the refusal.
    EXPECT_FALSE(grants.allows("main", refused, true)) << refused;
  }
}

}  // namespace
}  // namespace qv
