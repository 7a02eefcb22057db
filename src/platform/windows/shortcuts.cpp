/*
 * Keeps a list that ties each hot key's number, as Windows reports it, to its shortcut and
 * handler. Registering and unregistering run on the main thread through the app and change the
 * list together with the system's registration; a press looks its number up in the same list. The
 * mutex guards the list during each of these steps.
 */
#include "platform/windows/shortcuts.h"

#include <algorithm>

#include "platform/windows/keys.h"
#include "platform/windows/win32_error.h"

namespace qv::windows_shell {
namespace {

// Shift with control, for example, gives MOD_NOREPEAT | MOD_SHIFT | MOD_CONTROL.
UINT hotkey_modifiers(uint8_t modifiers) {
  UINT out = MOD_NOREPEAT;
  if (modifiers & shell::mod_shift) out |= MOD_SHIFT;
  if (modifiers & shell::mod_control) out |= MOD_CONTROL;
  if (modifiers & shell::mod_alt) out |= MOD_ALT;
  if (modifiers & shell::mod_super) out |= MOD_WIN;
  return out;
}

}  // namespace

shell::Status HotkeyShortcuts::register_shortcut(const shell::Shortcut& shortcut,
                                                 shell::ShortcutHandler handler) {
  auto vkey = virtual_key_for_key_name(shortcut.key);
  if (!vkey) return shell::error("the key " + shortcut.key + " has no Windows key code");
  // A hot key belongs to the thread of its window: it is registered on the main thread.
  auto done = app_.ask_main([&]() -> shell::Status {
    std::lock_guard lock(mutex_);
    for (const auto& h : hotkeys_) {
      if (h.shortcut == shortcut) return shell::error("the key combination is already registered");
    }
    int id = next_id_;
    if (!RegisterHotKey(window_, id, hotkey_modifiers(shortcut.modifiers), *vkey)) {
      return shell::error(last_error_text());
    }
    // The number advances only after a success and is not reused after a removal, so a late
    // message cannot reach a newer shortcut.
    ++next_id_;
    hotkeys_.push_back(Hotkey{id, shortcut, std::move(handler)});
    return {};
  });
  // Two layers of failure: the outer one means that the main thread gave no answer, the inner
  // status is the registration's own result.
  if (!done) return shell::error(done.error());
  return *done;
}

shell::Status HotkeyShortcuts::unregister_shortcut(const shell::Shortcut& shortcut) {
  auto done = app_.ask_main([&]() -> shell::Status {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(hotkeys_.begin(), hotkeys_.end(),
                           [&](const Hotkey& h) { return h.shortcut == shortcut; });
    if (it == hotkeys_.end()) return shell::error("the key combination is not registered");
    UnregisterHotKey(window_, it->id);
    hotkeys_.erase(it);
    return {};
  });
  if (!done) return shell::error(done.error());
  return *done;
}

void HotkeyShortcuts::on_hotkey(int id) {
  shell::ShortcutHandler handler;
  shell::Shortcut shortcut;
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(hotkeys_.begin(), hotkeys_.end(), [&](const Hotkey& h) { return h.id == id; });
    // A press that was still queued when its shortcut was removed finds no entry and is dropped.
    if (it == hotkeys_.end()) return;
    // Copied out because the handler may change the list, which could move or destroy this entry
    // while it runs.
    handler = it->handler;
    shortcut = it->shortcut;
  }
  // The handler may register or unregister shortcuts itself: it runs without the lock.
  handler(app_, shortcut, shell::ShortcutState::pressed);
}

}  // namespace qv::windows_shell
