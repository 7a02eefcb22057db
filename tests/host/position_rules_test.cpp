/*
 * Tests the rules behind the overlay's placement with plain values, without a window or a shell.
 * They cover the text of the position file, whether a window counts as being on a monitor, the
 * bottom-right fallback and the choice made after a display change. Most tests are tables whose
 * rows sit right on both sides of a limit.
 */
#include "window/position_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

using ScreenPoint = qv::shell::Position;
using qv::shell::Monitor;
using qv::shell::Size;

// Coordinates must be written as integers: 100.0 and 5e1 are refused although their values are
// whole. The range is that of a signed 32-bit integer, so 2147483647 passes and 2147483648 does
// not. Extra members and surrounding spaces are accepted, a second value after the object is not.
TEST(PositionFile, ParsesOnlyIntegerCoordinatesInRange) {
  const struct {
    const char* text;
    std::optional<ScreenPoint> expected;
  } cases[] = {
      {R"({"x":100,"y":50})", ScreenPoint{100, 50}},
      {R"({"y":50,"x":100,"other":[1,2]})", ScreenPoint{100, 50}},
      {R"( {"x":-2147483648,"y":2147483647} )", ScreenPoint{-2147483648, 2147483647}},
      {R"({"x":-0,"y":0})", ScreenPoint{0, 0}},
      {R"({"x":100.0,"y":50})", std::nullopt},
      {R"({"x":100,"y":5e1})", std::nullopt},
      {R"({"x":1E2,"y":50})", std::nullopt},
      {R"({"x":2147483648,"y":0})", std::nullopt},
      {R"({"x":0,"y":-2147483649})", std::nullopt},
      {R"({"x":99999999999999999999,"y":0})", std::nullopt},
      {R"({"x":"100","y":50})", std::nullopt},
      {R"({"x":true,"y":50})", std::nullopt},
      {R"({"x":null,"y":50})", std::nullopt},
      {R"({"x":100})", std::nullopt},
      {R"({"y":100})", std::nullopt},
      {R"([100,50])", std::nullopt},
      {R"(100)", std::nullopt},
      {R"({"x":100,"y":50)", std::nullopt},  // truncated by an interrupted write
      {R"({"x":100,"y":50}{})", std::nullopt},
      {"", std::nullopt},
      {"{\"x\":1,\"y\":2,\"\xff\":0}", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(qv::parse_window_position(c.text), c.expected) << c.text;
}

TEST(PositionFile, FormatIsCompactAndRoundTrips) {
  EXPECT_EQ(qv::format_window_position({100, 50}), R"({"x":100,"y":50})");
  EXPECT_EQ(qv::format_window_position({-2147483648, -7}), R"({"x":-2147483648,"y":-7})");
  // A negative x is an ordinary value, as on a monitor to the left of the primary one.
  const ScreenPoint p{-1920, 1079};
  EXPECT_EQ(qv::parse_window_position(qv::format_window_position(p)), p);
}

// For this 300x500 window the probes fall on row y + 24, row y + 499 and column x + 150, and the
// area spans columns 0 to 1919 and rows 0 to 1039. At y = 540 the bottom row is 1039 and fits; at
// 541 it is 1040 and does not.
TEST(MonitorTest, ThreeProbePoints) {
  const Monitor area{{0, 0}, {1920, 1040}, 1.0};
  const Size outer{300, 500};
  const struct {
    ScreenPoint position;
    bool fits;
  } cases[] = {
      {{100, 50}, true},
      {{0, -24}, true},   // the 24th row is the area's first
      {{0, -25}, false},  // title rows above the work area
      {{0, -30}, false},
      {{0, 540}, true},  // bottom row 1039 is the last inside
      {{0, 541}, false},
      {{-150, 0}, true},  // centre column 0
      {{-151, 0}, false},
      {{1769, 0}, true},   // centre column 1919
      {{1770, 0}, false},  // centre past the right edge although the left part shows
      {{2147483647 - 10, 2147483647 - 10}, false},  // no wrap-around onto the monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::fits_work_area(c.position, outer, area), c.fits)
        << c.position.x << "," << c.position.y;
  }
  // A second monitor to the left with a negative origin.
  EXPECT_TRUE(qv::fits_work_area({-1000, 100}, outer, Monitor{{-1280, 0}, {1280, 1024}, 1.0}));
  EXPECT_FALSE(qv::fits_work_area({-1000, 100}, outer, area));
}

// The margin is 12 times the scale, rounded with halves away from zero, so -13.5 becomes -14.
// Results beyond the 32-bit range stop at its ends, and NaN gives 0; a plain cast to an integer
// would be undefined for those.
TEST(BottomRight, MarginFollowsTheScale) {
  const struct {
    double scale;
    int32_t margin;
  } cases[] = {{1.0, 12},
               {1.125, 14},  // 13.5 rounds away from zero
               {1.5, 18},
               {1.25, 15},
               {2.0, 24},
               {0.0, 0},
               {-1.125, -14},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), 2147483647},
               {1e300, 2147483647},
               {-1e300, -2147483648}};
  for (const auto& c : cases) EXPECT_EQ(qv::bottom_right_margin(c.scale), c.margin) << c.scale;
}

TEST(BottomRight, CornerOfTheWorkArea) {
  const auto at = [](double scale) { return Monitor{{0, 0}, {1920, 1040}, scale}; };
  // The subtracted 312 is the width 300 plus the margin 12. Only the margin follows the scale: at
  // 1.5 the width 360 is used as given and 18 is added, making 378.
  EXPECT_EQ(qv::bottom_right_position(at(1.0), {300, 500}), (ScreenPoint{1920 - 312, 1040 - 512}));
  EXPECT_EQ(qv::bottom_right_position(at(1.125), {300, 500}),
            (ScreenPoint{1920 - 314, 1040 - 514}));
  EXPECT_EQ(qv::bottom_right_position(at(1.5), {360, 990}), (ScreenPoint{1920 - 378, 1040 - 1008}));
  // The work area's origin counts as well: 1920 + 2560 - 252 = 4228 and 40 + 1400 - 672 = 768.
  EXPECT_EQ(qv::bottom_right_position(Monitor{{1920, 40}, {2560, 1400}, 1.0}, {240, 660}),
            (ScreenPoint{1920 + 2560 - 252, 40 + 1400 - 672}));
}

TEST(DisplayChange, StaysOnADisplayAndGoesBackToThePlayersPlaceWhenItShowsAgain) {
  using Move = qv::DisplayChangeMove;
  const Size outer{240, 660};
  const Monitor left{{0, 0}, {1920, 1040}, 1.0}, right{{1920, 0}, {1920, 1040}, 1.0};
  const std::vector<Monitor> both{left, right}, one{left}, none{};
  // The corner is the bottom-right fallback on the left monitor: 1920 - 240 - 12 and 1040 - 660 -
  // 12.
  const ScreenPoint on_right{2300, 300}, on_left{500, 200}, corner{1668, 368};
  const struct {
    const char* what;
    ScreenPoint current;
    std::optional<ScreenPoint> place;
    // A reference, so the vectors have to be named variables that outlive the table.
    const std::vector<Monitor>& monitors;
    Move expected;
  } cases[] = {
      {"at its place, both monitors", on_right, on_right, both, Move::stay},
      {"at its place, its monitor gone", on_right, on_right, one, Move::to_corner},
      {"standing in, its monitor still gone", corner, on_right, one, Move::stay},
      {"standing in, its monitor back", corner, on_right, both, Move::to_players_place},
      {"no place known, on a display", on_left, std::nullopt, one, Move::stay},
      {"no place known, off every display", on_right, std::nullopt, one, Move::to_corner},
      {"no display at all", on_left, on_left, none, Move::to_corner},
  };
  for (const auto& c : cases) {
    // The player's place wins when it is visible again. Otherwise a window that is on some display
    // stays, and one that is on none goes to the corner.
    EXPECT_EQ(qv::move_after_display_change(c.current, outer, c.place, c.monitors), c.expected)
        << c.what;
  }
}

}  // namespace
