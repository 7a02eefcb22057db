/*
 * Checks minisign verification and its base64 decoder against package, signature and key fixtures.
 * One test feeds verify_minisign inputs that must pass; the next runs a table of faulty inputs
 * through it and looks for a fragment of the error text each one must give.
 */
#include "shell/minisign.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/minisign_fixtures.h"

namespace qv::shell {
namespace {

using testing::minisign_fixture;

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// The index counts from zero, and an index past the last line changes nothing. The result ends in
// a newline even if the input did not.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::istringstream in(text);
  std::string out, l;
  for (size_t i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

TEST(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  auto data = bytes(minisign_fixture("pkg.bin"));
  EXPECT_TRUE(verify_minisign(data, minisign_fixture("good.minisig"), minisign_fixture("a.pub")));
  EXPECT_TRUE(verify_minisign(data, minisign_fixture("legacy.minisig"), minisign_fixture("a.pub")));
  // The key's last line alone serves as well.
  std::string pub = minisign_fixture("a.pub");
  // Without a newline, find gives npos, and npos + 1 wraps to 0, so the whole text would be kept.
  std::string key_line = pub.substr(pub.find('\n') + 1);
  EXPECT_TRUE(verify_minisign(data, minisign_fixture("good.minisig"), key_line));
}

TEST(Minisign, RefusesWithTheReason) {
  auto data = bytes(minisign_fixture("pkg.bin"));
  auto tampered = data;
  // Flipping one bit keeps the length, so only the content differs.
  tampered.back() ^= 1;
  std::string good = minisign_fixture("good.minisig");
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    std::string signature;
    std::string key;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"other key", data, minisign_fixture("other.minisig"), minisign_fixture("a.pub"),
       "signed with another key"},
      {"changed package", tampered, good, minisign_fixture("a.pub"), "does not match the package"},
      {"changed trusted comment", data, replace_line(good, 2, "trusted comment: forged"),
       minisign_fixture("a.pub"), "trusted comment's signature does not match"},
      {"empty package", {}, good, minisign_fixture("a.pub"), "does not match the package"},
      {"not a signature", data, "hello\n", minisign_fixture("a.pub"), "not a minisign signature"},
      {"broken base64", data, replace_line(good, 1, "RUS***"), minisign_fixture("a.pub"),
       "malformed"},
      {"no key", data, good, "", "public key is empty"},
      {"not a key", data, good, "untrusted comment: x\nAAAA\n", "not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto result = verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.name << ": " << result.error();
  }
}

TEST(Minisign, DecodesBase64) {
  EXPECT_EQ(decode_base64("aGVsbG8=").value(), "hello");
  // '-' and '_' belong to the URL-safe alphabet, not the standard one.
  EXPECT_FALSE(decode_base64("a-b_"));
}

}  // namespace
}  // namespace qv::shell
