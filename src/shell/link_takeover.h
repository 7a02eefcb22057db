// The page's link takeover: which clicked links the host opens with the system's handler
// instead of navigating the window.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/result.h"

namespace qv::shell {

struct LinkClick {
  std::string_view url;
  bool link = false;        // a click on a link (not a script's navigation)
  bool new_window = false;  // the link opens a new window (target "_blank")
  int button = 0;           // 1 is the left button
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  bool alt = false;
};

// A left click without Meta or Alt, on a link that opens a new window or is clicked with Ctrl
// or Shift, leading to a web page, a mail address or a telephone number.
bool takes_over_link(const LinkClick& click);

// Opens `url` with the system's handler and calls `done` (when given) with the outcome, on any
// thread. A failure is also said in the host's log with the address, for a player who then opens
// it by hand (the page may show it too).
void open_outside(App& app, const std::string& url, std::function<void(Status)> done = {});

// Opens a clicked link outside when `takes_over_link` says so, reporting a failure as
// `open_outside` does. A click that is not taken over is left alone.
void take_over_link(App& app, const LinkClick& click);

}  // namespace qv::shell
