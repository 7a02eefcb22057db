/*
 * Checks the rules that end a download: a size cap, a minimum progress per window and an overall
 * deadline. A TransferWatch gets the announced length if there is one, then the chunks through
 * take(), and finished() says whether the whole answer came. Time is passed in as an argument, so
 * minutes of transfer are played through without waiting. The error texts are compared whole,
 * sizes and durations included.
 */
#include "shell/transfer_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::shell {
namespace {

using namespace std::chrono_literals;
using Clock = TransferWatch::Clock;

// Shared by the tests below, whose numbers follow from it: a cap of 1,048,576 bytes, and at least
// 4096 bytes in 30 s.
const TransferLimits kLimits{.what = "the package",
                             .max_bytes = 1024 * 1024,
                             .stall_window = 30s,
                             .min_progress = 4096,
                             .deadline = 10min};

TEST(TransferWatch, RefusesAnAnnouncedLengthAboveTheCapAtOnce) {
  const Clock::time_point t0{};
  TransferWatch watch(kLimits, t0);
  EXPECT_EQ(watch.announced(1'000'000'000'000'000).error(),
            "the package is larger than the limit of 1 MiB (it announced 1000000000000000 bytes)");
  // The cap itself is still allowed; only a length above it is refused.
  TransferWatch fits(kLimits, t0);
  EXPECT_TRUE(fits.announced(1024 * 1024));
}

TEST(TransferWatch, StopsABodyWithoutALengthAtTheCapKeepingNoMoreThanIt) {
  const Clock::time_point t0{};
  TransferWatch watch(kLimits, t0);
  std::string body;
  const std::string chunk(1000, 'x');
  Status kept;
  int taken = 0;
  while ((kept = watch.take(body, chunk, t0 + 1ms))) ++taken;
  EXPECT_EQ(kept.error(), "the package is larger than the limit of 1 MiB");
  EXPECT_EQ(taken, 1048);
  EXPECT_EQ(body.size(), 1'048'000u) << "the chunk past the cap is not kept";
  // Growth by doubling could overshoot: from 1,024,000 bytes of room the next step would be
  // 2,048,000. The room has to be bounded as well as the size.
  EXPECT_LE(body.capacity(), 1024u * 1024) << "the body's room never passes the cap";
}

// At 200 bytes a second a window brings about 6000 bytes, above the 4096 needed, so only the
// deadline can stop it. The count of 120200 is 601 chunks: the one at exactly 600 s still passes.
// The stall limit already applies at exactly 30 s, with the chunk just taken counted in.
TEST(TransferWatch, GivesUpAStalledOrOverlongTransferWithTheReason) {
  struct Case {
    const char* name;
    std::chrono::milliseconds every;  // one chunk each
    size_t chunk;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"a byte a second", 1s, 1,
            "the package stalled: less than 4 KiB came in 30 s (30 bytes had come)"},
           {"a read that came back with nothing after a whole window", 30s, 0,
            "the package stalled: less than 4 KiB came in 30 s (0 bytes had come)"},
           // 200 bytes a second is progress enough, but the whole does not come in 10 minutes.
           {"slow but steady", 1s, 200,
            "the package took longer than the limit of 10 min (120200 bytes had come)"},
       }) {
    const Clock::time_point t0{};
    TransferWatch watch(kLimits, t0);
    std::string body;
    Status kept;
    for (Clock::time_point now = t0 + c.every;
         (kept = watch.take(body, std::string(c.chunk, 'x'), now)); now += c.every) {
      // Bounds the simulated time, so a watch that never gives up fails the test and does not loop
      // forever.
      ASSERT_LT(now - t0, 1h) << c.name;
    }
    EXPECT_EQ(kept.error(), c.error) << c.name;
  }
  TransferWatch silent(kLimits, Clock::time_point{});
  EXPECT_EQ(silent.stalled(),
            "the package stalled: less than 4 KiB came in 30 s (0 bytes had come)");
}

TEST(TransferWatch, TakesAWholeAnswerAndRefusesOneCutShort) {
  const Clock::time_point t0{};
  TransferWatch whole(kLimits, t0);
  std::string body;
  ASSERT_TRUE(whole.announced(10));
  ASSERT_TRUE(whole.take(body, "0123456789", t0 + 1s));
  EXPECT_TRUE(whole.finished());
  EXPECT_EQ(body, "0123456789");

  TransferWatch cut(kLimits, t0);
  std::string part;
  ASSERT_TRUE(cut.announced(10));
  ASSERT_TRUE(cut.take(part, "01234", t0 + 1s));
  EXPECT_EQ(cut.finished().error(), "the answer was cut short after 5 of 10 bytes");

  // With no announced length there is nothing to compare against, so the end of the body counts as
  // complete.
  TransferWatch unannounced(kLimits, t0);
  ASSERT_TRUE(unannounced.take(part, "56789", t0 + 1s));
  EXPECT_TRUE(unannounced.finished());
}

// A unit is used only when the value is a whole number of it: 4096 is 4 KiB, but 1500 stays in
// bytes, and 90 s is not turned into minutes.
TEST(TransferWatch, NamesSizesAndDurations) {
  EXPECT_EQ(size_text(64 * 1024 * 1024), "64 MiB");
  EXPECT_EQ(size_text(4096), "4 KiB");
  EXPECT_EQ(size_text(1500), "1500 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
  EXPECT_EQ(duration_text(10min), "10 min");
  EXPECT_EQ(duration_text(90s), "90 s");
  EXPECT_EQ(duration_text(2500ms), "2500 ms");
}

}  // namespace
}  // namespace qv::shell
