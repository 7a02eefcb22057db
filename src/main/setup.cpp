#include "main/setup.h"

#include "main/tray.h"
#include "main/webview_permission.h"
#include "ptt/binding.h"
#include "ptt/ptt_state.h"
#include "ptt/raw_input_thread.h"
#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include "shell/log.h"
#include "shell/thread.h"
#include "window/click_through.h"
#include "window/overlay.h"
#include "window/position.h"
#include "window/toggle_shortcut.h"

namespace qv {

namespace {

std::thread spawn_or_die(const char* name, std::function<void()> body) {
  auto thread = shell::spawn_named_thread(name, std::move(body));
  if (!thread) shell::fatal(std::string("failed to spawn ") + name + " thread: " + thread.error());
  return std::move(*thread);
}

void start_overlay_threads(shell::App& app) {
  OverlayThreads& threads = app.states().get_or_create<OverlayThreads>();
  const std::stop_token stop = threads.stop.get_token();
  // A window that shapes its own input needs nobody to follow the cursor.
  if (needs_cursor_thread(app)) {
    threads.cursor =
        spawn_or_die("overlay-cursor", [&app, stop] { overlay_cursor_thread(app, stop); });
  }
  threads.topmost =
      spawn_or_die("overlay-topmost", [&app, stop] { overlay_topmost_thread(app, stop); });
}

void register_saved_toggle_shortcut(shell::App& app, const settings::RadioSettings& snapshot) {
  const std::string fallback = settings::kDefaultToggleShortcut;
  std::string text = fallback;
  if (const auto saved = snapshot.find("toggleShortcut");
      saved != snapshot.end() && saved->is_string() && !saved->get<std::string>().empty()) {
    text = saved->get<std::string>();
  }
  auto registered = register_toggle_shortcut(app, text);
  if (registered) return;
  shell::log_line("[settings] toggle shortcut '" + text + "' unavailable: " + registered.error());
  if (text == fallback) return;
  if (auto retried = register_toggle_shortcut(app, fallback); !retried) {
    shell::log_line("[settings] default toggle shortcut unavailable too: " + retried.error());
  }
}

void sync_autostart(shell::App& app, const settings::RadioSettings& snapshot) {
  const auto saved = snapshot.find("autostart");
  const bool wanted = saved != snapshot.end() && saved->is_boolean() && saved->get<bool>();
  shell::Autostart& autostart = app.autostart();
  const bool current = autostart.is_enabled().value_or(false);
  if (wanted == current) return;
  if (auto synced = wanted ? autostart.enable() : autostart.disable(); !synced) {
    shell::log_line("[settings] autostart sync failed: " + synced.error());
  }
}

// The settings that act on the host beside the front end: the talk key, the toggle shortcut and
// start at login.
void apply_host_settings(shell::App& app, const settings::RadioSettings& snapshot) {
  install_saved_binding(app, snapshot);
  register_saved_toggle_shortcut(app, snapshot);
  sync_autostart(app, snapshot);
}

// Reads a settings file that another program holds again and again until it is free; then the
// settings act on the host as at the start and mark the tray's check items (on the main thread),
// and the front end is told.
void keep_reading_held_settings(shell::App& app) {
  HeldSettingsRetry& retry = app.states().get_or_create<HeldSettingsRetry>();
  retry.thread = spawn_or_die("settings-retry", [&app, stop = retry.stop.get_token()] {
    Pacer pacer(stop);
    do {
      if (!pacer.sleep(kHeldSettingsRetry)) return;
    } while (!settings::take_in_held_settings(app));
    (void)app.post_main([&app] {
      const settings::RadioSettings snapshot = settings::settings_snapshot(app);
      apply_host_settings(app, snapshot);
      refresh_tray_checks(app, snapshot);
    });
  });
}

}  // namespace

HeldSettingsRetry::~HeldSettingsRetry() {
  stop.request_stop();
  if (thread.joinable()) thread.join();
}

void install_saved_binding(shell::App& app, const settings::RadioSettings& snapshot) {
  const auto saved = snapshot.find("pttBinding");
  if (saved == snapshot.end()) return;
  auto binding = ptt::binding_from_json_value(*saved);
  if (!binding) {
    shell::log_line("[settings] pttBinding unreadable: " + binding.error());
    return;
  }
  if (auto installed = ptt::ptt_state(app).install_binding(*binding); !installed) {
    shell::log_line("[settings] saved PTT binding refused, keeping default: " + installed.error());
  }
}

OverlayThreads::~OverlayThreads() {
  stop.request_stop();
  if (cursor.joinable()) cursor.join();
  if (topmost.joinable()) topmost.join();
}

shell::Status setup_app(shell::App& app) {
  install_microphone_permission(app);
  (void)settings::load_settings(app);
  if (auto tray = build_tray(app, settings::settings_snapshot(app)); !tray) return tray;
  restore_window_position(app);
  apply_topmost(app);
  start_overlay_threads(app);
  ptt::PttState& talk_key = ptt::ptt_state(app);
  ptt::start_push_to_talk(app, [&app, &talk_key] { ptt::ptt_rawinput_thread(app, talk_key); });
  const settings::RadioSettings snapshot = settings::settings_snapshot(app);
  if (settings::settings_held_elsewhere(app)) {
    // The defaults stand in for settings not read yet: start at login is left as the player
    // set it, and everything is applied once the file has been read.
    install_saved_binding(app, snapshot);
    register_saved_toggle_shortcut(app, snapshot);
    keep_reading_held_settings(app);
  } else {
    apply_host_settings(app, snapshot);
  }
  return {};
}

}  // namespace qv
