#include "ptt/raw_input.h"

namespace qv {

namespace {

constexpr uint32_t kKindKey = 0;
constexpr uint32_t kKindMouse = 1;

uint32_t key_code(const RawKeyboard& keyboard) {
  const bool e0 = (keyboard.Flags & kRiKeyE0) != 0;
  switch (keyboard.VKey) {
    case kVkMenu:
      return e0 ? kVkRMenu : kVkLMenu;
    case kVkControl:
      return e0 ? kVkRControl : kVkLControl;
    case kVkShift:
      return keyboard.MakeCode == kRightShiftMakeCode ? kVkRShift : kVkLShift;
    default:
      return keyboard.VKey;
  }
}

void dispatch_mouse(const RawMouse& mouse, const RawInputSink& sink) {
  const uint16_t flags = mouse.usButtonFlags;
  if (flags & kRiMouseButton4Down) sink.input_down(kKindMouse, 1);
  if (flags & kRiMouseButton4Up) sink.input_up(kKindMouse, 1);
  if (flags & kRiMouseButton5Down) sink.input_down(kKindMouse, 2);
  if (flags & kRiMouseButton5Up) sink.input_up(kKindMouse, 2);
}

void dispatch_keyboard(const RawKeyboard& keyboard, const RawInputSink& sink,
                       std::atomic<bool>& rshift_held) {
  if (keyboard.VKey == kVkNone) return;
  const uint32_t code = key_code(keyboard);
  const bool released = (keyboard.Flags & kRiKeyBreak) != 0;
  if (code == kVkRShift) {
    if (released) {
      rshift_held.store(false);
      sink.input_up(kKindKey, code);
      return;
    }
    // The toggle goes out before the talk-key decision for the same event.
    if (!sink.capture_mode() && !rshift_held.exchange(true)) sink.toggle_overlay();
    sink.input_down(kKindKey, code);
    return;
  }
  if (released) {
    sink.input_up(kKindKey, code);
  } else {
    sink.input_down(kKindKey, code);
  }
}

}  // namespace

void dispatch_raw_input(const RawInputRecord& record, const RawInputSink& sink,
                        std::atomic<bool>& rshift_held) {
  switch (record.dwType) {
    case kRawInputTypeMouse:
      dispatch_mouse(record.mouse, sink);
      break;
    case kRawInputTypeKeyboard:
      dispatch_keyboard(record.keyboard, sink, rshift_held);
      break;
    default:
      break;
  }
}

}  // namespace qv
