/*
 * Covers the steps between asking for an update and accepting its package: filling in the address,
 * reading the answer, comparing versions and checking the signature. The functions take their
 * input as arguments and return a value or an error text, so no server or app is needed. Keys,
 * signatures and the package come from minisign fixtures.
 */
#include "shell/update_offer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/minisign_fixtures.h"

namespace qv::shell {
namespace {

using testing::base64;
using testing::minisign_fixture;

TEST(UpdateOffer, FillsTheEndpointsPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://u.example/updates/{{target}}/{{arch}}/{{current_version}}",
                          "windows", "x86_64", "0.6.0"),
            "https://u.example/updates/windows/x86_64/0.6.0");
  // A placeholder is replaced wherever it occurs, not just the first time, and may stand in the
  // query part as well.
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}-{{target}}?v={{current_version}}", "linux",
                          "x86_64", "1.2.3"),
            "https://u.example/linux-linux?v=1.2.3");
  EXPECT_EQ(fill_endpoint("https://u.example/latest", "windows", "x86_64", "0.6.0"),
            "https://u.example/latest");
}

// There are three outcomes: an error, success with an offer, and success without one. Hence the
// two checks: the outer value says whether the answer was usable, the inner one whether it holds
// an update. Status 204 means no update and is not an error. The extra "notes" field is ignored.
TEST(UpdateOffer, ReadsTheEndpointsAnswer) {
  auto offer = parse_update_answer(
      200, R"({"version":"0.7.0","url":"https://u.example/p.exe","signature":"c2ln","notes":1})");
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version, "0.7.0");
  EXPECT_EQ((*offer)->url, "https://u.example/p.exe");
  EXPECT_EQ((*offer)->signature, "c2ln");

  auto none = parse_update_answer(204, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::string lacks = "the update server's answer lacks version, url or signature";
  // The status is judged before the body: the 500 case carries a complete offer and is still
  // refused. With status 200, broken JSON, a wrong top-level type, an absent field and a number in
  // place of a string share one message.
  for (const auto& c : std::vector<Case>{
           {404, "", "the update server answered 404"},
           {500, R"({"version":"0.7.0","url":"u","signature":"s"})",
            "the update server answered 500"},
           {200, "{not json", lacks},
           {200, R"(["0.7.0"])", lacks},
           {200, R"({"url":"u","signature":"s"})", lacks},
           {200, R"({"version":"0.7.0","signature":"s"})", lacks},
           {200, R"({"version":"0.7.0","url":"u"})", lacks},
           {200, R"({"version":7,"url":"u","signature":"s"})", lacks},
       }) {
    auto refused = parse_update_answer(c.status, c.body);
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error(), c.error) << c.body;
  }
}

// A version is up to three numbers, with absent ones read as 0. Blanks around it, a lower-case "v"
// and anything from "-" or "+" on are dropped. Other text around the numbers, such as "../", makes
// it no version at all.
TEST(UpdateOffer, ReadsAndComparesVersions) {
  using V = std::array<std::uint64_t, 3>;
  EXPECT_EQ(parse_version("v1.4.2"), (V{1, 4, 2}));
  EXPECT_EQ(parse_version(" 1.4 "), (V{1, 4, 0}));
  EXPECT_EQ(parse_version("1.4.2-beta.1"), (V{1, 4, 2}));
  EXPECT_EQ(parse_version("2+build"), (V{2, 0, 0}));
  for (const char* none : {"", "1.4.2.7", "V1.4.2", "1..2", "1.", "1.x", "../0.7.0", "0.7.0/.."}) {
    EXPECT_FALSE(parse_version(none)) << none;
  }
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers: 1.10.0 beats 1.9.9 because 10 > 9, although as text it would sort
  // lower. "0.6.0-rc.2" reads as 0.6.0 and so is not newer than it. If either side cannot be read,
  // the answer is false, so no update is offered.
  for (const auto& c : std::vector<Case>{{"1.10.0", "1.9.9", true},
                                         {"0.7.0", "0.6.0", true},
                                         {"0.6.1", "0.6.0", true},
                                         {"0.6.0", "0.6.0", false},
                                         {"v0.6", "0.6.0", false},
                                         {"0.6.0-rc.2", "0.6.0", false},
                                         {"0.5.9", "0.6.0", false},
                                         {"", "0.6.0", false},
                                         {"1.0.0", "", false}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " over " << c.current;
  }
}

// The signature may come as the minisign text itself or as base64 of that text; the key is the
// base64 of the whole public key file.
TEST(UpdateOffer, ChecksThePackageAgainstTheSignatureAsTextOrBase64) {
  std::string package = minisign_fixture("pkg.bin");
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::string key = base64(minisign_fixture("a.pub"));
  std::string good = minisign_fixture("good.minisig");
  EXPECT_TRUE(verify_update_package(bytes(package), good, key));
  EXPECT_TRUE(verify_update_package(bytes(package), base64(good), key));

  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string key;
    std::string error;
  };
  // Each row spoils one input and leaves the others valid, so the message names the part at fault.
  // Losing a single byte of the package is enough for a mismatch, while a signature from another
  // key gets a message of its own.
  for (const auto& c : std::vector<Case>{
           {"wrong key", package, base64(minisign_fixture("other.minisig")), key,
            "update signature rejected: the package was signed with another key"},
           {"cut short", package.substr(0, package.size() - 1), good, key,
            "update signature rejected: the signature does not match the package"},
           {"signature not base64", package, "***", key,
            "update signature rejected: the signature is malformed"},
           {"key not base64", package, good, "***",
            "update signature rejected: the configured key is malformed"},
       }) {
    auto refused = verify_update_package(bytes(c.package), c.signature, c.key);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace qv::shell
