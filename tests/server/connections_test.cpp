#include "core/connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <vector>

#include "core/address.h"
#include "core/eviction_log.h"

namespace qv::dispatch {
namespace {

TEST(AddressTest, ClientsAreIpv4AddressesAndIpv6Slash64s) {
  using boost::asio::ip::make_address;
  struct Case {
    const char* address;
    const char* client;
    const char* range;
  };
  for (const Case& c : std::vector<Case>{
           {"203.0.113.7", "203.0.113.7", "203.0.113.0/24"},
           {"::ffff:203.0.113.7", "203.0.113.7", "203.0.113.0/24"},
           {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
           {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
       }) {
    Peer peer = peer_of(make_address(c.address));
    EXPECT_EQ(peer.client, c.client) << c.address;
    EXPECT_EQ(peer.range, c.range) << c.address;
  }
}

TEST(ConnectionTableTest, CapsPerClientCountUnprovenConnectionsTighter) {
  ConnectionTable table({.total = 100, .per_client = 4, .unproven_per_client = 2, .unproven = 50});
  auto a = table.admit("a", "a", nullptr);
  auto b = table.admit("a", "a", nullptr);
  ASSERT_EQ(a.refusal, ConnectionTable::Refusal::kNone);
  ASSERT_EQ(b.refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(table.admit("a", "a", nullptr).refusal, ConnectionTable::Refusal::kClientFull);
  EXPECT_EQ(table.admit("other", "other", nullptr).refusal, ConnectionTable::Refusal::kNone);
  // Proven connections make room among the unproven, up to the client's whole cap.
  table.prove(a.id);
  table.prove(b.id);
  auto c = table.admit("a", "a", nullptr);
  auto d = table.admit("a", "a", nullptr);
  ASSERT_EQ(d.refusal, ConnectionTable::Refusal::kNone);
  table.prove(c.id);
  table.prove(d.id);
  EXPECT_EQ(table.admit("a", "a", nullptr).refusal, ConnectionTable::Refusal::kClientFull);
  table.release(a.id);
  EXPECT_EQ(table.admit("a", "a", nullptr).refusal, ConnectionTable::Refusal::kNone);
}

TEST(ConnectionTableTest, AFullServerEndsItsOldestUnprovenConnectionNeverAProvenOne) {
  ConnectionTable table({.total = 4, .per_client = 10, .unproven_per_client = 10, .unproven = 3});
  std::vector<int> ended;
  auto admit = [&](const std::string& client, int tag) {
    return table.admit(client, client, [&ended, tag] { ended.push_back(tag); });
  };
  auto radio = admit("r", 0);
  table.prove(radio.id);
  auto first = admit("x", 1);
  admit("y", 2);
  admit("z", 3);
  EXPECT_EQ(table.unproven(), 3u);
  // The unproven are full: the oldest of them gives way.
  auto next = admit("n", 4);
  ASSERT_EQ(next.refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(ended, std::vector<int>{1});
  table.release(first.id);  // its own release after the end changes nothing
  EXPECT_EQ(table.total(), 4u);
  EXPECT_EQ(table.unproven(), 3u);
  // A connection that made room before it could say how it ends is told so, and ends itself.
  ConnectionTable one({.total = 10, .per_client = 10, .unproven_per_client = 10, .unproven = 1});
  auto quiet = one.admit("q", "q", nullptr);
  auto newer = one.admit("n", "n", nullptr);
  ASSERT_EQ(newer.refusal, ConnectionTable::Refusal::kNone);
  EXPECT_FALSE(one.set_end(quiet.id, [] {}));
  EXPECT_TRUE(one.set_end(newer.id, [] {}));
  EXPECT_EQ(one.total(), 1u);
  // The whole table is full of proven connections: a newcomer is refused, nobody ends.
  ConnectionTable proven({.total = 2, .per_client = 10, .unproven_per_client = 10, .unproven = 2});
  proven.prove(proven.admit("a", "a", nullptr).id);
  proven.prove(proven.admit("b", "b", nullptr).id);
  EXPECT_EQ(proven.admit("c", "c", nullptr).refusal, ConnectionTable::Refusal::kServerFull);
}

TEST(ConnectionTableTest, ConnectionsEndedForRoomHoldTheirDescriptorsUntilTheyAreGone) {
  // Two places, one socket may still be closing beyond them.
  ConnectionTable table(
      {.total = 2, .per_client = 10, .unproven_per_client = 10, .unproven = 2, .closing = 1});
  std::vector<int> ended;
  auto admit = [&](const std::string& client, int tag) {
    return table.admit(client, client, [&ended, tag] { ended.push_back(tag); });
  };
  auto first = admit("a", 1);
  auto second = admit("b", 2);
  ASSERT_EQ(admit("c", 3).refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(ended, std::vector<int>{1});
  EXPECT_EQ(table.closing(), 1u);
  // The first one's socket has not closed yet: ending another would not make room in time.
  EXPECT_EQ(admit("d", 4).refusal, ConnectionTable::Refusal::kServerFull);
  EXPECT_EQ(ended, std::vector<int>{1});
  table.release(first.id);
  EXPECT_EQ(table.closing(), 0u);
  ASSERT_EQ(admit("d", 4).refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(ended, (std::vector<int>{1, 2}));
  table.release(second.id);
  EXPECT_EQ(table.total(), 2u);
}

TEST(ConnectionTableTest, ARangeFloodingTheServerPushesOutItsOwnNotAnotherRangesSlowOne) {
  ConnectionTable table(
      {.total = 100, .per_client = 100, .unproven_per_client = 100, .unproven = 6});
  std::vector<std::string> ended;
  auto admit = [&](const std::string& client, const std::string& range) {
    return table.admit(client, range, [&ended, client] { ended.push_back(client); });
  };
  admit("slow", "s/24");  // the oldest of all, and alone in its range
  admit("other", "o/24");
  admit("other2", "o/24");
  for (int i = 0; i < 3; ++i) admit("flood" + std::to_string(i), "f/24");
  // Each newcomer of the flood's range ends the oldest of the range that holds the most.
  for (int i = 3; i < 10; ++i) {
    auto next = admit("flood" + std::to_string(i), "f/24");
    ASSERT_EQ(next.refusal, ConnectionTable::Refusal::kNone);
    EXPECT_EQ(next.evicted_range, "f/24");
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"flood0", "flood1", "flood2", "flood3", "flood4",
                                             "flood5", "flood6"}));
  // Among ranges that hold as many, the one with the oldest connection gives way; the lone
  // slow one stays.
  ended.clear();
  admit("third", "t/24");
  admit("third2", "t/24");
  EXPECT_EQ(ended, (std::vector<std::string>{"flood7", "other"}));
  EXPECT_EQ(table.unproven(), 6u);
}

TEST(ConnectionTableTest, AWithdrawnConnectionMakesRoomBeforeTheUnprovenOfItsRange) {
  ConnectionTable table({.total = 3, .per_client = 10, .unproven_per_client = 10, .unproven = 3});
  std::vector<int> ended;
  auto admit = [&](int tag) {
    return table.admit("a", "r", [&ended, tag] { ended.push_back(tag); });
  };
  auto replaced = admit(1);
  table.prove(replaced.id);
  auto waiting = admit(2);
  auto current = admit(3);
  table.prove(current.id);
  // Full of one unproven and two proven: the unproven one would go first...
  table.withdraw(replaced.id);
  // ...but the one being closed goes before it.
  ASSERT_EQ(admit(4).refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(ended, std::vector<int>{1});
  EXPECT_EQ(table.unproven(), 2u);
  table.withdraw(waiting.id);  // not proven: nothing changes
  EXPECT_EQ(table.unproven(), 2u);
}

TEST(EvictionLogTest, TellsTheFirstAtOnceThenOneLineAPeriod) {
  using std::chrono::seconds;
  EvictionLog log(seconds(10));
  auto t = EvictionLog::Clock::now();
  EXPECT_EQ(log.note("10.0.0.0/24", t),
            "evicted 1 connection not signed in to make room, 1 from 10.0.0.0/24");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(log.note("10.0.1.0/24", t + seconds(1)));
  EXPECT_FALSE(log.note("10.0.2.0/24", t + seconds(2)));
  EXPECT_FALSE(log.flush(t + seconds(9)));
  EXPECT_EQ(log.flush(t + seconds(10)),
            "evicted 6 connections not signed in to make room, 5 from 10.0.1.0/24");
  EXPECT_FALSE(log.flush(t + seconds(30)));  // nothing new
}

}  // namespace
}  // namespace qv::dispatch
