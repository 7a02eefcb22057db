// The tray icon "overlay-tray" with its nine-item menu, and the tooltip that confirms copied
// diagnostics.
#pragma once

#include <chrono>
#include <string>

#include "settings/settings_record.h"
#include "shell/app.h"

namespace qv {

inline constexpr const char* kTrayId = "overlay-tray";
inline constexpr const char* kTrayTooltip = "Quenvale Radio";
inline constexpr const char* kDiagnosticsCopiedTooltip = "Quenvale Radio - diagnostics copied";

// Builds the menu and the tray icon; the check marks start from `snapshot`. Any failed creation
// is returned.
shell::Status build_tray(shell::App& app, const settings::RadioSettings& snapshot);

// Marks the two check items from `snapshot` again, for settings taken in after the tray was
// built (nothing without a tray).
void refresh_tray_checks(shell::App& app, const settings::RadioSettings& snapshot);

// Serves a click on a menu item; `lock` and `autostart` are the two check items.
void handle_tray_menu_event(shell::App& app, const std::string& item_id, shell::MenuItem& lock,
                            shell::MenuItem& autostart);

// Emits `event` with the payload null to the window "main".
shell::Status emit_to_main_window(shell::App& app, const std::string& event);

// The tray icon "overlay-tray", or nullptr.
shell::TrayIconPtr tray_by_id_overlay(shell::App& app);

// Body of the one-shot thread started after diagnostics were copied: after `delay` the tray
// tooltip reads "Quenvale Radio" again (a missing tray or a failure is ignored).
void tray_tooltip_refresh_thread(shell::App& app,
                                 std::chrono::milliseconds delay = std::chrono::seconds(4));

}  // namespace qv
