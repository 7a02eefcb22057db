/*
 * Covers the stored rectangle that decides where the window takes the mouse. A report either
 * replaces the stored rectangle and its parts or, if unusable, clears them and returns a message;
 * the snapshots then show what is stored. The store outlives a single test, so each test that
 * reads it first sets or clears it. The cursor test is separate and works only on the values
 * passed to it.
 */
#include "window/hit_rect.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(HitRect, UsableRectanglesAreStored) {
  ASSERT_TRUE(qv::set_hit_rect_impl(10, 20, 100, 200).has_value());
  const auto stored = qv::hit_rect_snapshot();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->x, 10);
  EXPECT_EQ(stored->height, 200);
  // Only the size has to be above zero; there is no smallest size, and the position may be
  // negative.
  EXPECT_TRUE(qv::set_hit_rect_impl(-5, 0, 0.5, 1e-9).has_value()) << "x, y may be <= 0";
}

TEST(HitRect, UnusableRectanglesClearTheStoreWithTheirText) {
  // The fields are in x, y, width, height order, while the text puts the size first. Numbers are
  // written without an exponent or needless decimals, so 1e21 appears with all its digits; that
  // case is refused for its zero height.
  const struct {
    double x, y, width, height;
    const char* text;
  } cases[] = {
      {10, 20, 0, 200, "hit rect 0x200 at (10, 20)"},
      {10, 20, 100, -1, "hit rect 100x-1 at (10, 20)"},
      {1.5, -2.25, -0.5, 3, "hit rect -0.5x3 at (1.5, -2.25)"},
      {kNaN, 0, 10, 10, "hit rect 10x10 at (NaN, 0)"},
      {0, kInf, 10, 10, "hit rect 10x10 at (0, inf)"},
      {0, 0, -kInf, 10, "hit rect -infx10 at (0, 0)"},
      {0, 0, 10, kNaN, "hit rect 10xNaN at (0, 0)"},
      {0, 0, 1e21, 0, "hit rect 1000000000000000000000x0 at (0, 0)"},
  };
  for (const auto& c : cases) {
    // A usable rectangle is stored before each case, so the empty snapshot at the end proves that
    // the refusal cleared it.
    ASSERT_TRUE(qv::set_hit_rect_impl(1, 1, 1, 1).has_value());
    const auto result = qv::set_hit_rect_impl(c.x, c.y, c.width, c.height);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(),
              std::string(c.text) + " is not a usable rectangle; falling back to the full window");
    EXPECT_FALSE(qv::hit_rect_snapshot().has_value()) << c.text;
  }
}

TEST(HitRect, OutlineIsThePartsOrTheRectangleAlone) {
  // Clears what an earlier test may have left in the store.
  EXPECT_FALSE(qv::set_hit_rect_impl(0, 0, 0, 0).has_value());
  EXPECT_EQ(qv::hit_outline_snapshot(), std::nullopt) << "nothing stored: the whole window";
  ASSERT_TRUE(qv::set_hit_rect_impl(0, 2, 220, 646).has_value());
  EXPECT_EQ(qv::hit_outline_snapshot(), (std::vector<qv::HitRect>{{0, 2, 220, 646}}));
  const std::vector<qv::HitRect> parts{{13, 4, 15, 62}, {0, 64, 220, 584}};
  ASSERT_TRUE(qv::set_hit_rect_impl(0, 2, 220, 646, parts).has_value());
  // With parts given, the outline is exactly those parts, in their order, and the enclosing
  // rectangle is not added.
  EXPECT_EQ(qv::hit_outline_snapshot(), parts);
  // One unusable part refuses the report and clears rectangle and parts alike.
  const auto refused = qv::set_hit_rect_impl(0, 2, 220, 646, {{13, 4, 15, 62}, {0, 64, 0, 584}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "hit rect part 0x584 at (0, 64) is not a usable rectangle; falling back to the full "
            "window");
  EXPECT_EQ(qv::hit_rect_snapshot().has_value(), false);
  EXPECT_EQ(qv::hit_outline_snapshot(), std::nullopt);
}

TEST(HitRect, CursorTestIsHalfOpenAndScaled) {
  // At scale 1.5 the rectangle covers x from 15 up to but not including 165, and y from 30 up to
  // but not including 330. So 164.99 is inside and 165 is outside.
  const qv::HitRect rect{10, 20, 100, 200};
  const struct {
    double dx, dy;
    bool inside;
  } cases[] = {
      {15, 30, true},      {164.99, 329.99, true}, {165, 100, false}, {100, 330, false},
      {14.99, 100, false}, {100, 29.99, false},    {90, 180, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::cursor_inside(rect, 360, 990, 1.5, c.dx, c.dy), c.inside) << c.dx << "," << c.dy;
  }
  // Without a rectangle the whole inner area takes the mouse.
  EXPECT_TRUE(qv::cursor_inside(std::nullopt, 240, 660, 2.0, 0, 0));
  EXPECT_TRUE(qv::cursor_inside(std::nullopt, 240, 660, 2.0, 239, 659));
  // The inner size is already in the cursor's units: were it multiplied by the scale of 2, x = 240
  // would still be inside.
  EXPECT_FALSE(qv::cursor_inside(std::nullopt, 240, 660, 2.0, 240, 0));
  EXPECT_FALSE(qv::cursor_inside(std::nullopt, 240, 660, 2.0, -1, 0));
  EXPECT_FALSE(qv::cursor_inside(std::nullopt, 240, 660, 2.0, 0, 660));
}

}  // namespace
