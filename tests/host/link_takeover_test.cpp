#include "shell/link_takeover.h"

#include <gtest/gtest.h>

namespace {

using qv::shell::LinkClick;
using qv::shell::takes_over_link;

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
  ctrl.new_window = false;
  ctrl.ctrl = true;
  EXPECT_TRUE(takes_over_link(ctrl));
  LinkClick shift = ctrl;
  shift.ctrl = false;
  shift.shift = true;
  EXPECT_TRUE(takes_over_link(shift));
}

TEST(LinkTakeover, LeavesEveryOtherClickAlone) {
  auto with = [](auto change) {
    LinkClick click = blank("https://example.test/");
    change(click);
    return takes_over_link(click);
  };
  EXPECT_FALSE(with([](LinkClick& c) { c.meta = true; }));
  EXPECT_FALSE(with([](LinkClick& c) { c.alt = true; }));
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

}  // namespace
