/*
 * Checks the two key translations of the Linux shell: X keycodes to Windows virtual keys with
 * their scan codes, and accelerator key names to X keysyms. Both lookups give an empty result for
 * what they do not know.
 */
#include "platform/linux/keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace qv::linux_shell {
namespace {

// X keycodes are the evdev codes plus 8.
constexpr uint32_t x(uint32_t evdev) {
  return evdev + 8;
}

TEST(X11Keys, KeysCarryTheirWindowsCodes) {
  struct Case {
    const char* name;
    uint32_t keycode;
    WindowsKey want;
  };
  // Left and right ctrl share virtual key 17 and make code 0x1D, and only e0 tells them apart; the
  // two shifts differ in make code instead. In the rows without e0 the make code equals the evdev
  // code, as for T: 20 is 0x14.
  const Case cases[] = {
      {"T", x(20), {84, 0x14, false}},           {"left shift", x(42), {16, 0x2A, false}},
      {"right shift", x(54), {16, 0x36, false}}, {"left ctrl", x(29), {17, 0x1D, false}},
      {"right ctrl", x(97), {17, 0x1D, true}},   {"left alt", x(56), {18, 0x38, false}},
      {"right alt", x(100), {18, 0x38, true}},   {"grave", x(41), {192, 0x29, false}},
      {"caps lock", x(58), {20, 0x3A, false}},   {"insert", x(110), {45, 0x52, true}},
      {"backslash", x(43), {220, 0x2B, false}},  {"F12", x(88), {123, 0x58, false}},
      {"keypad enter", x(96), {13, 0x1C, true}},
  };
  for (const auto& c : cases) {
    auto key = windows_key_for_keycode(c.keycode);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->vkey, c.want.vkey) << c.name;
    EXPECT_EQ(key->make_code, c.want.make_code) << c.name;
    EXPECT_EQ(key->e0, c.want.e0) << c.name;
  }
  // Keycode 0 lies below the offset of 8, so an unsigned subtraction would wrap around.
  EXPECT_FALSE(windows_key_for_keycode(0));
  EXPECT_FALSE(windows_key_for_keycode(x(240)));
}

TEST(X11Keys, AcceleratorKeyNamesHaveKeysyms) {
  EXPECT_EQ(keysym_for_key_name("KeyR"), XK_r);
  EXPECT_EQ(keysym_for_key_name("Digit0"), XK_0);
  EXPECT_EQ(keysym_for_key_name("F1"), XK_F1);
  EXPECT_EQ(keysym_for_key_name("F24"), XK_F24);
  EXPECT_EQ(keysym_for_key_name("Numpad7"), XK_KP_7);
  EXPECT_EQ(keysym_for_key_name("Space"), XK_space);
  EXPECT_EQ(keysym_for_key_name("ArrowLeft"), XK_Left);
  EXPECT_EQ(keysym_for_key_name("AudioVolumeMute"), XF86XK_AudioMute);
  // The names end at F24, need a number after the F, and are matched with their case.
  EXPECT_FALSE(keysym_for_key_name("F25"));
  EXPECT_FALSE(keysym_for_key_name("Fx"));
  EXPECT_FALSE(keysym_for_key_name("keyr"));
}

}  // namespace
}  // namespace qv::linux_shell
