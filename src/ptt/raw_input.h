// Decoding of raw keyboard and mouse records into talk-key transitions and the fixed Right Shift
// overlay toggle, and the thread "ptt-rawinput" that receives the records.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/app.h"
#include "shell/raw_input.h"

namespace qv::ptt {

// Virtual-key codes the decoding tells apart.
inline constexpr uint16_t kVkShift = 16;
inline constexpr uint16_t kVkControl = 17;
inline constexpr uint16_t kVkMenu = 18;
inline constexpr uint16_t kVkLShift = 160;
inline constexpr uint16_t kVkRShift = 161;
inline constexpr uint16_t kVkLControl = 162;
inline constexpr uint16_t kVkRControl = 163;
inline constexpr uint16_t kVkLMenu = 164;
inline constexpr uint16_t kVkRMenu = 165;
inline constexpr uint16_t kVkNone = 255;
inline constexpr uint16_t kRightShiftMakeCode = 0x36;

// Where decoded events go. Kinds are the binding kind numbers (0 key, 1 mouse).
struct TalkKeyInput {
  void (*input_down)(uint32_t kind, uint32_t code);
  void (*input_up)(uint32_t kind, uint32_t code);
  bool (*capture_mode)();
  void (*toggle_overlay)();
};

// Decode one record. `rshift_held` keeps a held Right Shift from toggling again on auto-repeat.
// No allocation, lock or wait.
void decode_keyboard(const shell::RawKeyboard& keyboard, const TalkKeyInput& input,
                     std::atomic<bool>& rshift_held);
void decode_mouse(const shell::RawMouse& mouse, const TalkKeyInput& input);

}  // namespace qv::ptt
