// Environment variables as UTF-8 text; on Windows through the process's UTF-16 environment
// block, which the web view's processes inherit.
#include "shell/environment.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "shell/browser_arguments.h"
#include "support/fake_shell.h"

namespace {

constexpr const char* kVariable = "QV_ENVIRONMENT_TEST";

TEST(Environment, ValuesRoundTripAsUtf8) {
  const std::string values[] = {
      "", "--lang=de",
      "Zo\xc3\xab \xe2\x9c\x93 \xf0\x9d\x84\x9e",  // two-, three- and four-byte characters
      std::string(5000, 'x') + "\xc3\xa9",         // longer than a first guess of the size
  };
  for (const std::string& value : values) {
    ASSERT_TRUE(qv::shell::set_environment_variable(kVariable, value));
    EXPECT_EQ(qv::shell::environment_variable(kVariable), value) << value.substr(0, 40);
  }
  qv::testing::unset_environment_variable(kVariable);
  EXPECT_EQ(qv::shell::environment_variable(kVariable), std::nullopt);
}

#ifdef _WIN32

std::wstring wide_variable(const wchar_t* name) {
  wchar_t buffer[256];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 256);
  return std::wstring(buffer, length < 256 ? length : 0);
}

TEST(Environment, WindowsValueThatIsNotUnicodeCountsAsUnset) {
  const wchar_t* name = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  // An unpaired high surrogate, and a low one before its high one.
  for (const wchar_t* value : {L"--foo \xd800", L"\xdc00\xd800 --foo"}) {
    ASSERT_TRUE(SetEnvironmentVariableW(name, value));
    EXPECT_EQ(qv::shell::environment_variable(qv::shell::kBrowserArgumentsVariable), std::nullopt);
    qv::shell::apply_browser_arguments();
    EXPECT_EQ(wide_variable(name), L"--disable-background-timer-throttling");
  }
  // What the web view's processes read is UTF-16: non-ASCII text arrives whole.
  ASSERT_TRUE(SetEnvironmentVariableW(name, L"--lang=zo\x00eb\x3000"));
  qv::shell::apply_browser_arguments();
  EXPECT_EQ(wide_variable(name), L"--lang=zo\x00eb --disable-background-timer-throttling");
  SetEnvironmentVariableW(name, nullptr);
}

#endif

}  // namespace
