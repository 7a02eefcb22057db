// The page's link takeover: which clicked links the host opens with the system's handler
// instead of navigating the window.
#pragma once

#include <string_view>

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

}  // namespace qv::shell
