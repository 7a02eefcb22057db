#include "core/pairing.h"

#include <gtest/gtest.h>

#include <set>

#include "core/rate_limit.h"
#include "core/secrets.h"

namespace qv::dispatch {
namespace {

using std::chrono::seconds;

TEST(PairingTest, CodesUseTheUnambiguousAlphabet) {
  ASSERT_TRUE(init_secrets());
  Pairing pairing(seconds(300), 1000);
  auto t = std::chrono::steady_clock::now();
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    auto code = pairing.start(t);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), kPairingCodeLength);
    EXPECT_EQ(code->find_first_not_of(kCodeAlphabet), std::string::npos) << *code;
    seen.insert(*code);
  }
  EXPECT_EQ(seen.size(), 500u);
  for (char c : std::string("01OIL")) EXPECT_EQ(kCodeAlphabet.find(c), std::string::npos) << c;
}

TEST(PairingTest, ApprovedCodeIsHandedOutOnceAndExpires) {
  Pairing pairing(seconds(300), 10);
  auto t = std::chrono::steady_clock::now();
  std::string code = *pairing.start(t);
  EXPECT_EQ(pairing.poll(code, t).state, Pairing::State::kPending);
  EXPECT_EQ(pairing.approve("NOSUCHCD", 1, t), Pairing::Approval::kUnknown);
  EXPECT_EQ(pairing.approve(code, 42, t + seconds(10)), Pairing::Approval::kApproved);
  EXPECT_EQ(pairing.approve(code, 43, t + seconds(11)), Pairing::Approval::kAlreadyApproved);
  auto status = pairing.poll(code, t + seconds(12));
  EXPECT_EQ(status.state, Pairing::State::kApproved);
  EXPECT_EQ(status.unit_id, 42);
  pairing.finish(code);
  EXPECT_EQ(pairing.poll(code, t + seconds(13)).state, Pairing::State::kGone);

  std::string late = *pairing.start(t);
  EXPECT_EQ(pairing.poll(late, t + seconds(299)).state, Pairing::State::kPending);
  EXPECT_EQ(pairing.approve(late, 1, t + seconds(300)), Pairing::Approval::kUnknown);
  EXPECT_EQ(pairing.poll(late, t + seconds(300)).state, Pairing::State::kGone);
}

TEST(PairingTest, PendingCodesAreBounded) {
  Pairing pairing(seconds(60), 3);
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pairing.start(t));
  EXPECT_FALSE(pairing.start(t + seconds(59)));
  // Expired codes make room again.
  EXPECT_TRUE(pairing.start(t + seconds(60)));
  EXPECT_EQ(pairing.pending(), 1u);
}

TEST(RateLimitTest, BurstThenRefillPerAddress) {
  RateLimit limit(3, 60);  // one a second after the burst
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("10.0.0.1", t));
  EXPECT_FALSE(limit.allow("10.0.0.1", t));
  EXPECT_TRUE(limit.allow("10.0.0.2", t));
  EXPECT_TRUE(limit.allow("10.0.0.1", t + std::chrono::milliseconds(1000)));
  EXPECT_FALSE(limit.allow("10.0.0.1", t + std::chrono::milliseconds(1500)));
  limit.sweep(t + seconds(10));
  EXPECT_EQ(limit.tracked(), 0u);
}

}  // namespace
}  // namespace qv::dispatch
