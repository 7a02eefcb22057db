/*
 * Turns each raw record into calls on the `TalkKeyInput` function table, keeping no state of its
 * own: the caller owns `rshift_held` and must pass the same flag for successive keyboard records.
 */
#include "ptt/raw_input.h"

namespace qv::ptt {

namespace {

constexpr uint32_t kKindKey = 0;
constexpr uint32_t kKindMouse = 1;

// The E0 flag marks the right-hand Ctrl and Alt, but Right Shift does not carry it, so Shift is
// told apart by its make code.
uint32_t key_code(const shell::RawKeyboard& keyboard) {
  const bool e0 = (keyboard.flags & shell::raw_key_e0) != 0;
  switch (keyboard.vkey) {
    case kVkMenu:
      return e0 ? kVkRMenu : kVkLMenu;
    case kVkControl:
      return e0 ? kVkRControl : kVkLControl;
    case kVkShift:
      return keyboard.make_code == kRightShiftMakeCode ? kVkRShift : kVkLShift;
    default:
      return keyboard.vkey;
  }
}

}  // namespace

void decode_mouse(const shell::RawMouse& mouse, const TalkKeyInput& input) {
  const uint16_t flags = mouse.button_flags;
  // The tests are independent, so one record carrying both down and up flags yields both calls,
  // down first.
  if (flags & shell::raw_mouse_button4_down) input.input_down(kKindMouse, 1);
  if (flags & shell::raw_mouse_button4_up) input.input_up(kKindMouse, 1);
  if (flags & shell::raw_mouse_button5_down) input.input_down(kKindMouse, 2);
  if (flags & shell::raw_mouse_button5_up) input.input_up(kKindMouse, 2);
}

void decode_keyboard(const shell::RawKeyboard& keyboard, const TalkKeyInput& input,
                     std::atomic<bool>& rshift_held) {
  if (keyboard.vkey == kVkNone) return;
  const uint32_t code = key_code(keyboard);
  const bool released = (keyboard.flags & shell::raw_key_break) != 0;
  if (code == kVkRShift) {
    if (released) {
      // Clearing the flag lets the next press toggle again.
      rshift_held.store(false);
      input.input_up(kKindKey, code);
      return;
    }
    // The toggle goes out before the talk-key decision for the same event.
    if (!input.capture_mode() && !rshift_held.exchange(true)) input.toggle_overlay();
    input.input_down(kKindKey, code);
    return;
  }
  if (released) {
    input.input_up(kKindKey, code);
  } else {
    input.input_down(kKindKey, code);
  }
}

}  // namespace qv::ptt
