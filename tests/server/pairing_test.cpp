/*
 * Checks how a pairing code moves from start through approve and hand_over to the one poll that
 * returns the claim, and how codes expire, give way or lapse on the way. The Pairing arguments are
 * the life of a code, the size of the pool and the share one range may hold. Time is passed in, so
 * the tests step forward from one base point by adding seconds and need no sleeping. The last test
 * checks that RateLimit allows a burst per address and then refills.
 */
#include "core/pairing.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/rate_limit.h"
#include "core/secrets.h"

namespace qv::dispatch {
namespace {

using std::chrono::seconds;

TEST(PairingTest, CodesUseTheUnambiguousAlphabet) {
  ASSERT_TRUE(init_secrets());
  // Both limits lie above the 500 codes of the loop, so no code gives way while it runs.
  Pairing pairing(seconds(300), 1000, 1000);
  auto t = std::chrono::steady_clock::now();
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    auto code = pairing.start("r", t);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), kPairingCodeLength);
    EXPECT_EQ(code->find_first_not_of(kCodeAlphabet), std::string::npos) << *code;
    seen.insert(*code);
  }
  // The set drops duplicates, so a size of 500 means that no code came up twice.
  EXPECT_EQ(seen.size(), 500u);
  for (char c : std::string("01OIL")) EXPECT_EQ(kCodeAlphabet.find(c), std::string::npos) << c;
}

Pairing::Claim claim_of(int64_t device_id) {
  return {"token-" + std::to_string(device_id), device_id, Community{1, "c", "C", {}, 0}};
}

TEST(PairingTest, StoredClaimIsHandedOutOnceAndExpires) {
  Pairing pairing(seconds(300), 10, 10);
  auto t = std::chrono::steady_clock::now();
  std::string code = *pairing.start("r", t);
  EXPECT_EQ(pairing.poll(code, t).state, Pairing::State::kPending);
  // The letter O is not in the code alphabet, so this text cannot match a code that start made.
  EXPECT_EQ(pairing.approve("NOSUCHCD", t), Pairing::Approval::kUnknown);
  EXPECT_EQ(pairing.approve(code, t + seconds(10)), Pairing::Approval::kApproved);
  EXPECT_EQ(pairing.approve(code, t + seconds(11)), Pairing::Approval::kAlreadyApproved);
  // Approved but not stored yet: the radio keeps waiting.
  EXPECT_EQ(pairing.poll(code, t + seconds(11)).state, Pairing::State::kPending);
  ASSERT_TRUE(pairing.hand_over(code, claim_of(42)));
  auto status = pairing.poll(code, t + seconds(12));
  EXPECT_EQ(status.state, Pairing::State::kClaimed);
  EXPECT_EQ(status.claim->token, "token-42");
  EXPECT_EQ(pairing.poll(code, t + seconds(13)).state, Pairing::State::kGone);
  EXPECT_FALSE(pairing.hand_over(code, claim_of(43)));
  // Device 42 is not reported as lapsed, because the poll above fetched its claim.
  EXPECT_TRUE(pairing.take_lapsed().empty());

  std::string late = *pairing.start("r", t);
  EXPECT_EQ(pairing.poll(late, t + seconds(299)).state, Pairing::State::kPending);
  // The life of a code ends on the exact second: it still answers at 299 s and is unknown at 300
  // s.
  EXPECT_EQ(pairing.approve(late, t + seconds(300)), Pairing::Approval::kUnknown);
  EXPECT_EQ(pairing.poll(late, t + seconds(300)).state, Pairing::State::kGone);
}

TEST(PairingTest, AFailedStoreLetsTheCodeBeApprovedAgainAndUnclaimedDevicesLapse) {
  Pairing pairing(seconds(300), 10, 10);
  auto t = std::chrono::steady_clock::now();
  std::string code = *pairing.start("r", t);
  ASSERT_EQ(pairing.approve(code, t), Pairing::Approval::kApproved);
  // Takes the approval back. Without it the second approve below would answer kAlreadyApproved.
  pairing.release(code);
  EXPECT_EQ(pairing.poll(code, t).state, Pairing::State::kPending);
  ASSERT_EQ(pairing.approve(code, t), Pairing::Approval::kApproved);
  ASSERT_TRUE(pairing.hand_over(code, claim_of(7)));
  // The radio never came back for its claim: the stored device is nobody's.
  pairing.sweep(t + seconds(300));
  EXPECT_EQ(pairing.take_lapsed(), std::vector<int64_t>{7});
  EXPECT_TRUE(pairing.take_lapsed().empty());
}

TEST(PairingTest, ExpiredCodesMakeRoom) {
  Pairing pairing(seconds(60), 3, 3);
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pairing.start("r", t));
  ASSERT_TRUE(pairing.start("r", t + seconds(60)));
  // A count of 1 shows that start dropped the three expired codes itself. Had just the oldest
  // given way to the limit, 3 would be left.
  EXPECT_EQ(pairing.pending(), 1u);
}

TEST(PairingTest, OneRangeCannotCrowdOutAnother) {
  Pairing pairing(seconds(300), 10, 4);
  auto t = std::chrono::steady_clock::now();
  std::vector<std::string> attack;
  for (int i = 0; i < 6; ++i) attack.push_back(*pairing.start("attacker", t));
  // A range holds its share at most: its oldest codes gave way.
  EXPECT_EQ(pairing.held_by("attacker"), 4u);
  // Six starts against a share of 4 push out attack[0] and attack[1]; attack[2] to attack[5] stay.
  EXPECT_EQ(pairing.poll(attack[0], t).state, Pairing::State::kGone);
  EXPECT_EQ(pairing.poll(attack[5], t).state, Pairing::State::kPending);
  // More ranges fill the pool; then the range holding the most gives way, never the newcomer.
  for (int i = 0; i < 4; ++i) pairing.start("b", t);
  ASSERT_EQ(pairing.approve(attack[5], t), Pairing::Approval::kApproved);
  for (int i = 0; i < 2; ++i) pairing.start("c", t);
  EXPECT_EQ(pairing.pending(), 10u);
  auto radio = pairing.start("radio", t);
  ASSERT_TRUE(radio);
  EXPECT_EQ(pairing.pending(), 10u);
  EXPECT_EQ(pairing.held_by("radio"), 1u);
  EXPECT_EQ(pairing.held_by("c"), 2u);
  // Both ranges held 4 before the newcomer, so either may lose a code. Checking the sum, 8 - 1 =
  // 7, leaves the choice between them open.
  EXPECT_EQ(pairing.held_by("attacker") + pairing.held_by("b"), 7u);
  // An approved code never gives way.
  EXPECT_EQ(pairing.poll(attack[5], t).state, Pairing::State::kPending);
  // Only approved codes left in a full pool: nothing can give way.
  Pairing approved(seconds(300), 1, 1);
  auto only = approved.start("a", t);
  approved.approve(*only, t);
  EXPECT_FALSE(approved.start("b", t));
}

TEST(RateLimitTest, BurstThenRefillPerAddress) {
  RateLimit limit(3, 60);  // one a second after the burst
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("10.0.0.1", t));
  EXPECT_FALSE(limit.allow("10.0.0.1", t));
  EXPECT_TRUE(limit.allow("10.0.0.2", t));
  EXPECT_TRUE(limit.allow("10.0.0.1", t + std::chrono::milliseconds(1000)));
  // The permit gained after one second was spent on the line above, and another 500 ms refills
  // just half of the next.
  EXPECT_FALSE(limit.allow("10.0.0.1", t + std::chrono::milliseconds(1500)));
  // By now both addresses have had time to regain their full burst, so sweep can forget them.
  limit.sweep(t + seconds(10));
  EXPECT_EQ(limit.tracked(), 0u);
}

}  // namespace
}  // namespace qv::dispatch
