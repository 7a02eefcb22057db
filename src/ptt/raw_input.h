// The raw-input record as the system's raw input reports one keyboard or mouse event, and its
// decoding into talk-key transitions and the fixed Right Shift overlay toggle.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

inline constexpr uint32_t kRawInputTypeMouse = 0;
inline constexpr uint32_t kRawInputTypeKeyboard = 1;

// Keyboard flags.
inline constexpr uint16_t kRiKeyBreak = 0x1;  // the key was released
inline constexpr uint16_t kRiKeyE0 = 0x2;     // E0 prefix: the right-hand Ctrl and Alt

// Mouse button flags (side buttons only; nothing else is read).
inline constexpr uint16_t kRiMouseButton4Down = 0x40;
inline constexpr uint16_t kRiMouseButton4Up = 0x80;
inline constexpr uint16_t kRiMouseButton5Down = 0x100;
inline constexpr uint16_t kRiMouseButton5Up = 0x200;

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

struct RawMouse {
  uint16_t usButtonFlags = 0;
};

struct RawKeyboard {
  uint16_t MakeCode = 0;
  uint16_t Flags = 0;
  uint16_t VKey = 0;
};

struct RawInputRecord {
  uint32_t dwType = 0;  // kRawInputTypeMouse, kRawInputTypeKeyboard or another device
  RawMouse mouse;
  RawKeyboard keyboard;
};

// Where decoded events go. Kinds are the binding kind numbers (0 key, 1 mouse).
struct RawInputSink {
  void (*input_down)(uint32_t kind, uint32_t code);
  void (*input_up)(uint32_t kind, uint32_t code);
  bool (*capture_mode)();
  void (*toggle_overlay)();
};

// Decodes one record. `rshift_held` keeps a held Right Shift from toggling again on auto-repeat.
// No allocation, lock or wait.
void dispatch_raw_input(const RawInputRecord& record, const RawInputSink& sink,
                        std::atomic<bool>& rshift_held);

}  // namespace qv
