/*
 * Tests which link clicks the shell opens itself instead of leaving them to the web view. The
 * decision looks at the address scheme, the mouse button, the modifier keys and whether the link
 * asks for a new window. Taking a link over applies that decision, hands the address to the opener
 * and logs a line only if opening fails.
 */
#include "shell/link_takeover.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace {

using qv::shell::LinkClick;
using qv::shell::takes_over_link;

// A click that is accepted as it stands; the tests change single fields from here.
LinkClick blank(const char* url) {
  LinkClick click;
  click.url = url;
  click.link = true;
  click.new_window = true;
  click.button = 1;
  return click;
}

TEST(LinkTakeover, OpensNewWindowLinksToWebMailAndPhoneWithAPlainLeftClick) {
  for (const char* url : {"https://example.test/", "http://a.test", "mailto:x@y.test", "tel:+1"})
    EXPECT_TRUE(takes_over_link(blank(url))) << url;
  LinkClick ctrl = blank("https://example.test/");
  // Ctrl, and Shift below, make up for a link that does not itself ask for a new window.
  ctrl.new_window = false;
  ctrl.ctrl = true;
  EXPECT_TRUE(takes_over_link(ctrl));
  LinkClick shift = ctrl;
  shift.ctrl = false;
  shift.shift = true;
  EXPECT_TRUE(takes_over_link(shift));
}

TEST(LinkTakeover, LeavesEveryOtherClickAlone) {
  // Each change starts from a fresh accepted click, so the changed fields alone explain the
  // refusal.
  auto with = [](auto change) {
    LinkClick click = blank("https://example.test/");
    change(click);
    return takes_over_link(click);
  };
  EXPECT_FALSE(with([](LinkClick& c) { c.meta = true; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.alt = true; }));
  // Ctrl does not outweigh Alt when both are held.
  EXPECT_FALSE(with([](LinkClick& c) {
    c.ctrl = true;
    c.alt = true;
  }));
  EXPECT_FALSE(with([](LinkClick& c) { c.button = 2; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.link = false; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.new_window = false; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.url = "file:///etc/passwd"; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.url = "javascript:alert(1)"; }));
}

TEST(LinkTakeover, ATakenOverLinkThatDoesNotOpenIsSaidWithItsAddress) {
  qv::testing::FakeApp app;
  qv::testing::LogCapture logs;
  qv::shell::take_over_link(app, blank("https://cad.test/radio/pair?code=K7PQ"));
  LinkClick left_alone = blank("https://cad.test/other");
  left_alone.alt = true;
  qv::shell::take_over_link(app, left_alone);
  // The address arrives with its query intact, and the Alt click has added nothing.
  EXPECT_EQ(app.opener_state().urls,
            (std::vector<std::string>{"https://cad.test/radio/pair?code=K7PQ"}));
  EXPECT_TRUE(logs.lines().empty());

  // From here the opener reports this error, whose text appears in brackets in the log line. The
  // full address is there too, so the user can still open it by hand.
  app.fail("opener.open_url", "no browser found");
  qv::shell::take_over_link(app, blank("https://cad.test/radio/pair?code=K7PQ"));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[opener] could not open "
                                                    "https://cad.test/radio/pair?code=K7PQ (no "
                                                    "browser found): open it in a browser"}));
}

}  // namespace
