// The global shortcut that shows and hides the overlay, kept in the managed state
// `ToggleShortcut`.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "shell/accelerator.h"
#include "shell/app.h"

namespace qv {

// Managed state: the registered shortcut, with the accelerator text exactly as it was given
// when its combination was registered; empty while none is registered.
struct ToggleShortcut {
  struct Registered {
    shell::Shortcut shortcut;
    std::string accelerator;
  };
  std::mutex mutex;
  std::optional<Registered> registered;
};

// Registers `accelerator` as the toggle shortcut in place of the current one. The same
// combination (however spelled) stays registered as it is. After a refused registration no
// toggle shortcut is active.
shell::Result<shell::Shortcut> register_toggle_shortcut(shell::App& app,
                                                        const std::string& accelerator);

// The registered accelerator text, or none.
std::optional<std::string> registered_toggle_shortcut(shell::App& app);

// The handler of the registered shortcut: a press toggles the overlay.
void on_toggle_shortcut(shell::App& app, const shell::Shortcut& shortcut,
                        shell::ShortcutState state);

}  // namespace qv
