/*
 * Feeds hand-made keyboard and mouse records to the decoder and compares the calls it makes on its
 * sink, written down as text. The fixture owns the sink and the right-Shift flag: the event list
 * is emptied for each batch, while the flag and the capture setting last for a whole test. That
 * split lets a test spread one key hold over several batches and see which of them toggles the
 * overlay.
 */
#include "ptt/raw_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the decoder asked for, as text: "down 0 84", "up 1 2", "toggle".
struct Recorder {
  void on_input_down(uint32_t kind, uint32_t code) {
    events.push_back("down " + std::to_string(kind) + " " + std::to_string(code));
  }
  void on_input_up(uint32_t kind, uint32_t code) {
    events.push_back("up " + std::to_string(kind) + " " + std::to_string(code));
  }
  bool capture_mode() const { return capture; }
  void toggle_overlay() { events.push_back("toggle"); }
  std::vector<std::string> events;
  bool capture = false;
};

using qv::shell::raw_key_break;
using qv::shell::raw_key_e0;
using qv::shell::RawKeyboard;
using qv::shell::RawMouse;

// The argument order differs from the record's own: the initialiser puts the make code first and
// the virtual key last, so key(84, 0x14) becomes {0x14, 0, 84}.
RawKeyboard key(uint16_t vkey, uint16_t make_code = 0, uint16_t flags = 0) {
  return {make_code, flags, vkey};
}

class RawInputDecode : public ::testing::Test {
 protected:
  // rshift_held_ goes in by reference and is not reset here, so a right Shift held at the end of
  // one batch is still held at the start of the next.
  std::vector<std::string> feed(std::initializer_list<RawKeyboard> records) {
    recorder_.events.clear();
    for (const auto& record : records) qv::ptt::decode_keyboard(record, recorder_, rshift_held_);
    return recorder_.events;
  }
  std::vector<std::string> feed_mouse(uint16_t button_flags) {
    recorder_.events.clear();
    qv::ptt::decode_mouse(RawMouse{button_flags}, recorder_);
    return recorder_.events;
  }
  std::atomic<bool> rshift_held_{false};
  Recorder recorder_;
};

using Events = std::vector<std::string>;

// The generic Shift code is split by make code (0x2a gives 160, 0x36 gives 161), while Control and
// Menu are split by the E0 flag (162 or 163, 164 or 165). Right Shift appears only as a release,
// since its press would also record a toggle.
TEST_F(RawInputDecode, KeysAreToldApartLeftAndRight) {
  const struct {
    RawKeyboard record;
    Events expected;
  } cases[] = {
      {key(84), {"down 0 84"}},
      {key(84, 0x14, raw_key_break), {"up 0 84"}},
      {key(qv::ptt::kVkShift, 0x2a), {"down 0 160"}},
      {key(qv::ptt::kVkShift, 0x2a, raw_key_break), {"up 0 160"}},
      {key(qv::ptt::kVkShift, 0x36, raw_key_break), {"up 0 161"}},
      {key(qv::ptt::kVkRShift, 0, raw_key_break), {"up 0 161"}},
      {key(qv::ptt::kVkControl, 0x1d), {"down 0 162"}},
      {key(qv::ptt::kVkControl, 0x1d, raw_key_e0), {"down 0 163"}},
      {key(qv::ptt::kVkControl, 0x1d, raw_key_e0 | raw_key_break), {"up 0 163"}},
      {key(qv::ptt::kVkMenu, 0x38), {"down 0 164"}},
      {key(qv::ptt::kVkMenu, 0x38, raw_key_e0), {"down 0 165"}},
      // E0 does not matter for other keys; the already-sided codes pass through.
      {key(qv::ptt::kVkLShift, 0, raw_key_e0), {"down 0 160"}},
      {key(qv::ptt::kVkRControl), {"down 0 163"}},
      {key(45, 0x52, raw_key_e0), {"down 0 45"}},
      {key(qv::ptt::kVkNone, 0x2a), {}},
      {key(qv::ptt::kVkNone, 0x2a, raw_key_break), {}},
      {key(1), {"down 0 1"}},
      {key(254, 0, raw_key_break), {"up 0 254"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed({c.record}), c.expected)
        << "VKey " << c.record.vkey << " flags " << c.record.flags;
  }
}

// One record can carry several button bits: 0x3c0 sets all four side-button flags and gives four
// calls, button 4 before button 5 and down before up.
TEST_F(RawInputDecode, SideButtonsInFlagOrderOthersIgnored) {
  const struct {
    uint16_t flags;
    Events expected;
  } cases[] = {
      {qv::shell::raw_mouse_button4_down, {"down 1 1"}},
      {qv::shell::raw_mouse_button4_up, {"up 1 1"}},
      {qv::shell::raw_mouse_button5_down, {"down 1 2"}},
      {qv::shell::raw_mouse_button5_up, {"up 1 2"}},
      {qv::shell::raw_mouse_button4_down | qv::shell::raw_mouse_button5_down,
       {"down 1 1", "down 1 2"}},
      {0x3c0, {"down 1 1", "up 1 1", "down 1 2", "up 1 2"}},
      {0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0400 | 0x0800, {}},  // left, right, middle, wheels
      {0, {}},                                                    // movement only
  };
  for (const auto& c : cases) EXPECT_EQ(feed_mouse(c.flags), c.expected) << c.flags;
}

TEST_F(RawInputDecode, RightShiftTogglesOncePerHold) {
  const auto down = key(qv::ptt::kVkShift, 0x36);
  const auto up = key(qv::ptt::kVkShift, 0x36, raw_key_break);
  EXPECT_EQ(feed({down, down, down}), (Events{"toggle", "down 0 161", "down 0 161", "down 0 161"}));
  // The release clears the held flag, so the next press toggles again, here with the already-sided
  // code.
  EXPECT_EQ(feed({up, key(qv::ptt::kVkRShift)}), (Events{"up 0 161", "toggle", "down 0 161"}));
}

TEST_F(RawInputDecode, RightShiftIsCapturedNotToggledInCaptureMode) {
  recorder_.capture = true;
  const auto down = key(qv::ptt::kVkRShift);
  EXPECT_EQ(feed({down, down}), (Events{"down 0 161", "down 0 161"}));
  // Still held when capture mode ends: its next auto-repeat toggles, since no toggle was counted.
  recorder_.capture = false;
  EXPECT_EQ(feed({down, down}), (Events{"toggle", "down 0 161", "down 0 161"}));
}

TEST_F(RawInputDecode, LeftShiftNeverToggles) {
  EXPECT_EQ(feed({key(qv::ptt::kVkShift, 0x2a), key(qv::ptt::kVkLShift)}),
            (Events{"down 0 160", "down 0 160"}));
}

}  // namespace
