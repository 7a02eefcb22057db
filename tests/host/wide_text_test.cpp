// The Windows text conversions: the strict ones refuse what is not valid, the lossy ones put
// U+FFFD in its place, and an error code reads as the system's message with the code.
#ifdef _WIN32

#include "shell/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::shell {
namespace {

TEST(WideText, StrictRefusesAndLossyReplacesWhatIsNotValid) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
    bool valid;
  };
  const Case cases[] = {
      {"", L"", true},
      {"Quenvale \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xBB", L"Quenvale \u00e9t\u00e9 \U0001F4FB", true},
      {"a\xFF"
       "b",
       L"a\uFFFDb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf16(c.utf8).has_value(), c.valid) << c.utf8;
    if (c.valid) {
      EXPECT_EQ(*to_utf16(c.utf8), c.utf16);
    }
    EXPECT_EQ(to_utf16_lossy(c.utf8), c.utf16) << c.utf8;
  }
  const std::wstring unpaired =
      L"a\xD800"
      L"b";
  EXPECT_FALSE(to_utf8(unpaired).has_value());
  EXPECT_EQ(to_utf8_lossy(unpaired),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy(L"\u00e9"), "\xC3\xA9");
}

TEST(WideText, ErrorTextIsTheSystemsMessageAndTheCode) {
  const std::string denied = windows_error_text(5);
  EXPECT_TRUE(denied.ends_with(" (error 5)")) << denied;
  EXPECT_EQ(denied, system_message(5) + " (error 5)");
  EXPECT_EQ(system_message(5).find('\n'), std::string::npos);
  EXPECT_EQ(windows_error_text(0x2FFFFFFF), "(error 805306367)");
}

}  // namespace
}  // namespace qv::shell

#endif
