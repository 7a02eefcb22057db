// WebView2's extra browser switches, carried in an environment variable its runtime reads when
// the web view starts. The Windows backend extends it when the window's page keeps its timers'
// pace while hidden.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kNoTimerThrottlingSwitch =
    "--disable-background-timer-throttling";

// The variable's new value: the old one trimmed of Unicode white space, with the switch appended
// after one space unless a white-space separated token already is exactly the switch. A value
// that is absent or not valid UTF-8 counts as empty.
std::string with_timer_throttling_disabled(std::optional<std::string_view> value);

// Reads, extends and writes back the variable; a failed write ends the process.
void apply_browser_arguments();

}  // namespace qv::shell
