// The set-up routine: wires every long-lived part of the host once, when the shell is ready.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "settings/settings_record.h"
#include "shell/app.h"

namespace qv {

// The threads "overlay-cursor" and "overlay-topmost", kept in the application's managed state.
// They run for the life of the application; dropping the state stops and joins them.
struct OverlayThreads {
  std::stop_source stop;
  std::thread cursor;
  std::thread topmost;
  ~OverlayThreads();
};

// How often a settings file that another program holds is read again.
inline constexpr std::chrono::milliseconds kHeldSettingsRetry{1000};

// The thread "settings-retry", which reads a held settings file again until it is free; dropping
// the state stops and joins it.
struct HeldSettingsRetry {
  std::stop_source stop;
  std::thread thread;
  ~HeldSettingsRetry();
};

// Microphone permission, settings, tray, window position, topmost, the overlay threads,
// push-to-talk, the saved talk key, the toggle shortcut and start at login, in this order (while
// another program holds the settings file, start at login waits for it to be read). Only
// a failed tray is returned; a thread that cannot start ends the program; everything else is
// logged and set-up goes on.
shell::Status setup_app(shell::App& app);

// Set-up step: installs the snapshot's `pttBinding` over the default talk key; an unreadable or
// refused value is logged and the default stays.
void install_saved_binding(shell::App& app, const settings::RadioSettings& snapshot);

}  // namespace qv
