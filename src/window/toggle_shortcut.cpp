/*
 * Keeps one global shortcut that toggles the overlay. Registering parses the text first, then
 * holds the state's mutex while the old combination is given up and the new one claimed, both
 * through the main thread, and records the new one only on success. The getter reads that record
 * under the same mutex; the press handler takes no lock and goes straight to the overlay.
 */
#include "window/toggle_shortcut.h"

#include "shell/log.h"
#include "window/overlay.h"

namespace qv {

shell::Result<shell::Shortcut> register_toggle_shortcut(shell::App& app,
                                                        const std::string& accelerator) {
  auto parsed = shell::parse_accelerator(accelerator);
  if (!parsed) {
    // A text too long to be one is not repeated whole in the answer and the log.
    const std::string shown = accelerator.size() > shell::kMaxAcceleratorLength
                                  ? accelerator.substr(0, shell::kMaxAcceleratorLength) + "..."
                                  : accelerator;
    return shell::error("'" + shown + "' is not a valid accelerator: " + parsed.error());
  }
  ToggleShortcut& state = app.state<ToggleShortcut>();
  std::lock_guard lock(state.mutex);
  // A moved-from optional still counts as engaged, hence the `reset`. From here on the state holds
  // none unless a branch below puts a record back.
  std::optional<ToggleShortcut::Registered> old = std::move(state.registered);
  state.registered.reset();
  if (old && old->shortcut.id() == parsed->id()) {
    state.registered = std::move(old);
    return *parsed;
  }
  shell::GlobalShortcuts& shortcuts = app.global_shortcuts();
  if (old) {
    // A failure to unregister, or to reach the main thread, is ignored.
    (void)app.ask_main([&] { return shortcuts.unregister_shortcut(old->shortcut); });
  }
  auto registered =
      app.ask_main([&] { return shortcuts.register_shortcut(*parsed, on_toggle_shortcut); });
  // Folds two failures into one: the outer result tells whether the main thread ran the call, the
  // inner one whether the combination was accepted.
  shell::Status outcome =
      registered ? *registered : shell::Status(shell::error(registered.error()));
  if (!outcome) {
    return shell::error("could not register '" + accelerator + "': " + outcome.error());
  }
  state.registered = ToggleShortcut::Registered{*parsed, accelerator};
  return *parsed;
}

std::optional<std::string> registered_toggle_shortcut(shell::App& app) {
  ToggleShortcut& state = app.state<ToggleShortcut>();
  std::lock_guard lock(state.mutex);
  if (!state.registered) return std::nullopt;
  return state.registered->accelerator;
}

void on_toggle_shortcut(shell::App& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::pressed) return;
  if (auto toggled = toggle_overlay_visibility(app); !toggled) {
    shell::log_line("[window] toggle shortcut failed: " + toggled.error());
  }
}

}  // namespace qv
