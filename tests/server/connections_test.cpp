#include "core/connections.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <vector>

#include "core/address.h"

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
  auto a = table.admit("a", nullptr);
  auto b = table.admit("a", nullptr);
  ASSERT_EQ(a.refusal, ConnectionTable::Refusal::kNone);
  ASSERT_EQ(b.refusal, ConnectionTable::Refusal::kNone);
  EXPECT_EQ(table.admit("a", nullptr).refusal, ConnectionTable::Refusal::kClientFull);
  EXPECT_EQ(table.admit("other", nullptr).refusal, ConnectionTable::Refusal::kNone);
  // Proven connections make room among the unproven, up to the client's whole cap.
  table.prove(a.id);
  table.prove(b.id);
  auto c = table.admit("a", nullptr);
  auto d = table.admit("a", nullptr);
  ASSERT_EQ(d.refusal, ConnectionTable::Refusal::kNone);
  table.prove(c.id);
  table.prove(d.id);
  EXPECT_EQ(table.admit("a", nullptr).refusal, ConnectionTable::Refusal::kClientFull);
  table.release(a.id);
  EXPECT_EQ(table.admit("a", nullptr).refusal, ConnectionTable::Refusal::kNone);
}

TEST(ConnectionTableTest, AFullServerEndsItsOldestUnprovenConnectionNeverAProvenOne) {
  ConnectionTable table({.total = 4, .per_client = 10, .unproven_per_client = 10, .unproven = 3});
  std::vector<int> ended;
  auto admit = [&](const std::string& client, int tag) {
    return table.admit(client, [&ended, tag] { ended.push_back(tag); });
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
  auto quiet = one.admit("q", nullptr);
  auto newer = one.admit("n", nullptr);
  ASSERT_EQ(newer.refusal, ConnectionTable::Refusal::kNone);
  EXPECT_FALSE(one.set_end(quiet.id, [] {}));
  EXPECT_TRUE(one.set_end(newer.id, [] {}));
  EXPECT_EQ(one.total(), 1u);
  // The whole table is full of proven connections: a newcomer is refused, nobody ends.
  ConnectionTable proven({.total = 2, .per_client = 10, .unproven_per_client = 10, .unproven = 2});
  proven.prove(proven.admit("a", nullptr).id);
  proven.prove(proven.admit("b", nullptr).id);
  EXPECT_EQ(proven.admit("c", nullptr).refusal, ConnectionTable::Refusal::kServerFull);
}

}  // namespace
}  // namespace qv::dispatch
