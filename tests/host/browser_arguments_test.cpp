/*
 * Checks that the web view's argument text ends up with the timer switch exactly when it lacked
 * it. The first test runs the text function alone over a table; the second goes through the real
 * environment variable, which the whole process shares, and removes it at the end.
 */
#include "shell/browser_arguments.h"

#include <gtest/gtest.h>

#include "shell/environment.h"
#include "support/fake_shell.h"

namespace {

constexpr const char* kSwitch = "--disable-background-timer-throttling";

TEST(BrowserArguments, ExtendsTheVariableOnce) {
  const std::string s = kSwitch;
  // The switch counts as present only as a whole word in the same case: with `=1` behind it, an
  // `x` before it or capitals, it is added. The ends are trimmed, but white space between the
  // words stays as it was, tab and line break included.
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, s},
      {"", s},
      {" \t\n ", s},
      {"  --foo  ", "--foo " + s},
      {"--foo\t" + s + "  ", "--foo\t" + s},
      {s, s},
      {"--a  " + s + "\n--b", "--a  " + s + "\n--b"},
      {s + "=1", s + "=1 " + s},
      {"--DISABLE-background-timer-throttling", "--DISABLE-background-timer-throttling " + s},
      {"x" + s, "x" + s + " " + s},
      // Unicode white space: no-break space and ideographic space trim and split too.
      {"\u00a0--foo\u3000" + s + "\u2029", "--foo\u3000" + s},
      {"\u00a0--foo\u00a0", "--foo " + s},
      // Not valid UTF-8: treated as empty.
      {"--foo \xff", s},
      {"--foo \xc0\xaf", s},
      {"--foo \xed\xa0\x80", s},
      {"--foo \xe2\x82", s},
      {"--caf\xc3\xa9", "--caf\xc3\xa9 " + s},
  };
  for (const auto& c : cases) {
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(qv::shell::with_timer_throttling_disabled(value), c.expected)
        << (c.value ? *c.value : "<unset>");
  }
}

TEST(BrowserArguments, WritesTheVariableBackEvenWhenUnchanged) {
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"  --x --disable-background-timer-throttling ", "--x --disable-background-timer-throttling"},
      {std::nullopt, kSwitch},
      {"\u00a0--lang=zo\u00eb\u3000", "--lang=zo\u00eb " + std::string(kSwitch)},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_TRUE(
          qv::shell::set_environment_variable(qv::shell::kBrowserArgumentsVariable, *c.value));
    } else {
      // Clears what the case before wrote, or this one would not start from an unset variable.
      qv::testing::unset_environment_variable(qv::shell::kBrowserArgumentsVariable);
    }
    qv::shell::apply_browser_arguments();
    EXPECT_EQ(qv::shell::environment_variable(qv::shell::kBrowserArgumentsVariable), c.expected);
  }
  qv::testing::unset_environment_variable(qv::shell::kBrowserArgumentsVariable);
}

}  // namespace
