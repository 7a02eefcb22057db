// The tray icon on Windows: a click on the icon opens its menu, and the chosen items reach the
// menu handler; a notification area that is not there yet gets the icon once it appears.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "desktop.h"
#include "platform/windows/tray.h"
#include "shell/log.h"

namespace qv::wintest {
namespace {

// What the notification area sends the icon's window for a click (its callback message).
constexpr UINT kIconMessage = WM_APP + 1;

shell::RgbaImage amber_square() {
  shell::RgbaImage image{32, 32, {}};
  for (int i = 0; i < 32 * 32; ++i) image.pixels.insert(image.pixels.end(), {255, 176, 0, 255});
  return image;
}

struct Clicks {
  std::mutex mutex;
  std::vector<std::string> ids;
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// Clicks the menu entry at `index` of the open pop-up menu, as the player does.
shell::Status choose(int index) {
  HWND popup = nullptr;
  if (!wait_until([&] {
        return (popup = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(popup);
      })) {
    return shell::error("no menu opened");
  }
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  RECT item{};
  if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(index), &item)) {
    return shell::error("no such menu entry");
  }
  int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
  auto clicked =
      run_unix("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  if (!clicked) return shell::error(clicked.error());
  if (!wait_until([&] { return !IsWindow(popup) || !IsWindowVisible(popup); })) {
    return shell::error("the menu stayed open");
  }
  return {};
}

TEST(Tray, TheChosenItemsReachTheHandler) {
  auto show = app().create_menu_item("show", "Show");
  auto lock = app().create_check_menu_item("lock", "Lock position", false);
  auto separator = app().create_separator();
  auto quit = app().create_menu_item("quit", "Quit");
  ASSERT_TRUE(show && lock && separator && quit);
  auto menu = app().create_menu({*show, *lock, *separator, *quit});
  ASSERT_TRUE(menu);
  Clicks clicks;
  auto tray =
      app().create_tray(shell::TrayConfig{"overlay-tray", "Quenvale Radio", *menu, amber_square(),
                                          [&](shell::App&, const std::string& id) {
                                            std::lock_guard guard(clicks.mutex);
                                            clicks.ids.push_back(id);
                                          }});
  ASSERT_TRUE(tray);
  EXPECT_EQ(app().tray_by_id("overlay-tray"), *tray);
  EXPECT_TRUE((*tray)->set_tooltip("Quenvale Radio - diagnostics copied"));
  HWND owner = FindWindowW(L"QuenvaleRadioTray", nullptr);
  ASSERT_NE(owner, nullptr);
  const struct {
    UINT button;
    int index;
    const char* id;
  } cases[] = {{WM_RBUTTONUP, 0, "show"}, {WM_LBUTTONUP, 1, "lock"}, {WM_RBUTTONUP, 3, "quit"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(PostMessageW(owner, kIconMessage, 1, c.button));
    auto chosen = choose(c.index);
    ASSERT_TRUE(chosen) << chosen.error();
    expected.push_back(c.id);
    EXPECT_TRUE(wait_until([&] { return clicks.taken() == expected; }));
  }
}

// Stands for a notification area that is not there yet: the first icon added is refused.
std::atomic<int> g_adds{0};
std::atomic<int> g_added{0};
BOOL WINAPI notification_area_later(DWORD message, PNOTIFYICONDATAW data) {
  if (message == NIM_ADD && g_adds++ == 0) return FALSE;
  BOOL done = Shell_NotifyIconW(message, data);
  if (message == NIM_ADD && done) ++g_added;
  return done;
}

TEST(Tray, ANotificationAreaNotThereYetGetsTheIconWhenItAppears) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  shell::set_log_sink([&](std::string_view line) {
    std::lock_guard guard(lines_mutex);
    lines.emplace_back(line);
  });
  windows_shell::NotifyTray trays(app(), notification_area_later);
  auto item = trays.create_item("quit", "Quit", shell::MenuItem::Kind::item, false);
  ASSERT_TRUE(item);
  auto menu = trays.create_menu({*item});
  ASSERT_TRUE(menu);
  auto tray = trays.create_tray(
      shell::TrayConfig{"late-tray", "Quenvale Radio", *menu, std::nullopt, nullptr});
  shell::set_log_sink({});
  // The tray is made and the program goes on; the icon waits.
  ASSERT_TRUE(tray);
  EXPECT_EQ(lines, std::vector<std::string>{"[tray] the notification area is not there yet; the "
                                            "icon late-tray is added when it appears"});
  EXPECT_EQ(g_added.load(), 0);
  // What Explorer broadcasts once its taskbar is up.
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(wait_until([] { return g_added.load() == 1; }));
  ASSERT_TRUE(app().run_main_and_wait([&] { trays.remove_icons(); }));
}

}  // namespace
}  // namespace qv::wintest
