/*
 * Builds the tray icon with its menu and carries out what a click asks for. Clicks arrive by item
 * id in handle_tray_menu_event, which acts on the settings, the overlay window or start at login,
 * or passes an event to the page. The two check items are held both by the click handler and in
 * the application's managed state, so refresh_tray_checks can mark them again later. A failure
 * while building is returned to the caller; a failure while serving a click is at most logged.
 */
#include "main/tray.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "main/app_config.h"
#include "main/quit.h"
#include "settings/settings_store.h"
#include "shell/log.h"
#include "shell/platform_words.h"
#include "window/overlay.h"
#include "window/position.h"

namespace qv {

namespace {

// The JSON value true, and nothing else, counts as set.
bool flag(const settings::RadioSettings& snapshot, const char* key) {
  // A missing key, the text "true" and the number 1 all read as false. The type is tested first,
  // so the value is only taken as a bool when it is one.
  const auto it = snapshot.find(key);
  return it != snapshot.end() && it->is_boolean() && it->get<bool>();
}

// The new value is the opposite of the stored setting, not of the item's mark. The mark is then
// set explicitly on both paths, so it ends up matching the settings whatever it showed before.
void toggle_lock(shell::App& app, shell::MenuItem& item) {
  const bool current = flag(settings::settings_snapshot(app), "positionLocked");
  if (auto updated = settings::update_settings(app, {{"positionLocked", !current}}); !updated) {
    shell::log_line("[tray] lock failed: " + updated.error());
    (void)item.set_checked(current);
    return;
  }
  (void)item.set_checked(!current);
}

// Switches the system's start at login first and saves the setting second. If the switch fails,
// nothing is saved and the mark goes back to the old value.
void toggle_autostart(shell::App& app, shell::MenuItem& item) {
  const bool enable = !flag(settings::settings_snapshot(app), "autostart");
  shell::Autostart& autostart = app.autostart();
  if (auto switched = enable ? autostart.enable() : autostart.disable(); !switched) {
    shell::log_line("[tray] autostart toggle failed: " + switched.error());
    (void)item.set_checked(!enable);
    return;
  }
  // By now the system has been switched, so a failed save is only logged and the mark still shows
  // the new state.
  if (auto updated = settings::update_settings(app, {{"autostart", enable}}); !updated) {
    shell::log_line("[tray] autostart persisted badly: " + updated.error());
  }
  (void)item.set_checked(enable);
}

void open_settings_folder(shell::App& app) {
  const auto path = settings::settings_path(app);
  if (!path) return;
  const std::filesystem::path folder = path->has_parent_path() ? path->parent_path() : *path;
  std::error_code ignored;
  // Created first so that there is a folder to show even before any settings were saved.
  std::filesystem::create_directories(folder, ignored);
  std::error_code unreadable;
  const bool exists = std::filesystem::exists(*path, unreadable) && !unreadable;
  // The file itself is revealed when it exists; if it is missing or cannot be checked, the folder
  // is revealed instead.
  const std::filesystem::path item = exists ? *path : folder;
  shell::Opener& opener = app.opener();
  if (auto revealed = opener.reveal_item_in_dir(item); !revealed) {
    shell::log_line("[tray] reveal failed, opening folder: " + revealed.error());
    (void)opener.open_path(item.has_parent_path() ? item.parent_path() : item);
  }
}

void reset_position(shell::App& app) {
  if (const auto path = window_position_path(app)) {
    // Only a file goes: a folder standing in its place is left alone.
    std::error_code ignored;
    // The test is needed because remove would also delete an empty folder. symlink_status does not
    // follow links, so a link that points to a folder is not taken for one, and remove deletes
    // just the link.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(*path, ignored))) {
      std::filesystem::remove(*path, ignored);
    }
  }
  place_bottom_right(app);
  apply_topmost(app);
  if (auto shown = set_overlay_visible_impl(app, true); !shown) {
    shell::log_line("[tray] show after reset failed: " + shown.error());
  }
}

// The two check items, kept for marking them again when the settings are taken in late.
struct TrayCheckItems {
  // Both pointers stay empty until build_tray fills them, which it does only after the tray
  // exists.
  shell::MenuItemPtr lock;
  shell::MenuItemPtr autostart;
};

}  // namespace

shell::Status build_tray(shell::App& app, const settings::RadioSettings& snapshot) {
  struct Entry {
    const char* id;  // nullptr: a separator
    const char* text;
    const char* check_setting;  // for the two check items
  };
  // The order here is the order in the menu. The third column is both the sign of a check item and
  // the settings key its first mark is read from: "lock" starts checked when positionLocked is
  // true.
  static constexpr Entry kEntries[] = {
      {"show", "Show", nullptr},
      {"hide", "Hide", nullptr},
      {"reset", "Reset position", nullptr},
      {nullptr, nullptr, nullptr},
      {"lock", "Lock position", "positionLocked"},
      {"autostart", shell::kAutostartLabel, "autostart"},
      {"folder", "Open settings folder", nullptr},
      {"diag", "Copy diagnostics", nullptr},
      {"repair", "Re-pair", nullptr},
      {nullptr, nullptr, nullptr},
      {"quit", "Quit", nullptr},
  };
  std::vector<shell::MenuItemPtr> items;
  shell::MenuItemPtr lock, autostart;
  for (const Entry& entry : kEntries) {
    shell::Result<shell::MenuItemPtr> item =
        !entry.id ? app.create_separator()
        : entry.check_setting
            ? app.create_check_menu_item(entry.id, entry.text, flag(snapshot, entry.check_setting))
            : app.create_menu_item(entry.id, entry.text);
    if (!item) return shell::error(item.error());
    // The null test comes first because a string_view must not be built from a separator's null
    // id. Both check items are in the table, so both pointers are set once the loop has finished.
    if (entry.id && std::string_view(entry.id) == "lock") lock = *item;
    if (entry.id && std::string_view(entry.id) == "autostart") autostart = *item;
    items.push_back(*item);
  }
  auto menu = app.create_menu(std::move(items));
  if (!menu) return shell::error(menu.error());
  shell::TrayConfig config;
  config.id = kTrayId;
  config.tooltip = kTrayTooltip;
  config.menu = *menu;
  config.icon = default_window_icon();
  // The handler keeps its own copies of the two pointers, since the local variables are gone by
  // the time a click arrives.
  config.on_menu_event = [lock, autostart](shell::App& app, const std::string& id) {
    handle_tray_menu_event(app, id, *lock, *autostart);
  };
  auto tray = app.create_tray(std::move(config));
  if (!tray) return shell::error(tray.error());
  // Recorded last: when any creation above fails, no record is left behind for refresh_tray_checks
  // to find.
  TrayCheckItems& checks = app.states().get_or_create<TrayCheckItems>();
  checks.lock = lock;
  checks.autostart = autostart;
  return {};
}

void refresh_tray_checks(shell::App& app, const settings::RadioSettings& snapshot) {
  // Uses try_get rather than get_or_create, which would make a record with empty pointers for the
  // lines below to follow.
  const TrayCheckItems* checks = app.states().try_get<TrayCheckItems>();
  if (!checks) return;
  (void)checks->lock->set_checked(flag(snapshot, "positionLocked"));
  (void)checks->autostart->set_checked(flag(snapshot, "autostart"));
}

// An id that matches no branch is ignored. The ids must stay the same as those in build_tray's
// table, as nothing else ties a menu item to its action.
void handle_tray_menu_event(shell::App& app, const std::string& id, shell::MenuItem& lock,
                            shell::MenuItem& autostart) {
  if (id == "show") {
    if (auto shown = set_overlay_visible_impl(app, true); !shown) {
      shell::log_line("[tray] show failed: " + shown.error());
    }
  } else if (id == "hide") {
    if (auto hidden = set_overlay_visible_impl(app, false); !hidden) {
      shell::log_line("[tray] hide failed: " + hidden.error());
    }
  } else if (id == "reset") {
    reset_position(app);
  } else if (id == "lock") {
    toggle_lock(app, lock);
  } else if (id == "autostart") {
    toggle_autostart(app, autostart);
  } else if (id == "folder") {
    open_settings_folder(app);
  } else if (id == "diag") {
    if (auto sent = emit_to_main_window(app, "diagnostics://request"); !sent) {
      shell::log_line("[tray] diagnostics request failed: " + sent.error());
    }
  } else if (id == "repair") {
    // A failed request is logged, and the overlay is shown either way.
    if (auto sent = emit_to_main_window(app, "pairing://reset"); !sent) {
      shell::log_line("[tray] re-pair request failed: " + sent.error());
    }
    (void)set_overlay_visible_impl(app, true);
  } else if (id == "quit") {
    quit_program(app);
  }
}

shell::Status emit_to_main_window(shell::App& app, const std::string& event) {
  return app.emit_to(kMainWindowLabel, event, "null");
}

shell::TrayIconPtr tray_by_id_overlay(shell::App& app) {
  return app.tray_by_id(kTrayId);
}

// Blocks its thread for the whole delay, so it must not run on the main thread. The tray is looked
// up after the sleep, because it may have gone in the meantime.
void tray_tooltip_refresh_thread(shell::App& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (shell::TrayIconPtr tray = tray_by_id_overlay(app)) (void)tray->set_tooltip(kTrayTooltip);
}

}  // namespace qv
