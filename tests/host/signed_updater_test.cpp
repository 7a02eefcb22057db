/*
 * Checks the updater from asking the update server to handing over the package, with network and
 * installer replaced by a platform in memory. A test puts answers into `served`; check() asks the
 * endpoint and remembers a newer version, and download_and_install() then fetches the package,
 * verifies its signature against the configured key and installs it. The updater's platform refers
 * to the fixture's `served`, so a test can change the server's answers between two calls on the
 * same updater and afterwards read what was requested and installed.
 */
#include "shell/signed_updater.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/minisign_fixtures.h"

namespace qv::shell {
namespace {

using testing::base64;
using testing::minisign_fixture;

// An update server in memory: the answers by URL, the requests asked and the packages installed.
struct Served {
  std::map<std::string, HttpAnswer> answers;
  std::vector<std::string> requests;
  std::vector<std::string> limits;                             // what each request was limited as
  std::vector<std::pair<std::string, std::string>> installed;  // version, package
};

class MemoryPlatform final : public UpdatePlatform {
 public:
  // The updater owns the platform, so the records are kept outside it, by reference, where the
  // test can still read them. `served` must outlive the updater.
  explicit MemoryPlatform(Served& served) : served_(served) {}
  Result<HttpAnswer> get(const std::string& url, const TransferLimits& limits) override {
    // Noted before the lookup, so a request that finds no answer is recorded too.
    served_.requests.push_back(url);
    served_.limits.push_back(limits.what);
    auto found = served_.answers.find(url);
    // An unknown URL counts as a failed connection, not as a 404; a test that wants a status must
    // put one in.
    if (found == served_.answers.end()) return error("update request failed: unreachable");
    return found->second;
  }
  Status install(const UpdateOffer& offer, std::string_view package) override {
    // The package arrives as a view, so its bytes are copied to remain readable after the call.
    served_.installed.emplace_back(offer.version, std::string(package));
    return {};
  }

 private:
  Served& served_;
};

// The fixture's template with its placeholders filled in: target windows, arch x86_64 and the
// running version 0.6.0.
constexpr const char* kEndpoint = "https://u.example/updates/windows/x86_64/0.6.0";

class SignedUpdaterTest : public ::testing::Test {
 protected:
  SignedUpdater updater(std::string endpoint_template =
                            "https://u.example/updates/{{target}}/{{arch}}/{{current_version}}") {
    AppContext context;
    context.version = "0.6.0";
    context.updater.endpoints = {std::move(endpoint_template)};
    context.updater.public_key = base64(minisign_fixture("a.pub"));
    return SignedUpdater(updater_settings(context, "windows"),
                         std::make_unique<MemoryPlatform>(served));
  }
  // Sets what the endpoint answers next, replacing the answer before it. The JSON is joined
  // without escaping, so the arguments must not contain quotes or backslashes; base64 text has
  // neither.
  void offer(const std::string& signature, const std::string& url = "https://u.example/pkg",
             const std::string& version = "0.7.0") {
    served.answers[kEndpoint] = {200, R"({"version":")" + version + R"(","url":")" + url +
                                          R"(","signature":")" + signature + R"("})"};
  }
  Served served;
};

TEST_F(SignedUpdaterTest, InstallsAPackageWhoseSignatureVerifies) {
  auto u = updater();
  EXPECT_EQ(u.endpoint(), kEndpoint);
  offer(base64(minisign_fixture("good.minisig")));
  served.answers["https://u.example/pkg"] = {200, minisign_fixture("pkg.bin")};
  EXPECT_EQ(u.check().value(), "0.7.0");
  ASSERT_TRUE(u.download_and_install());
  ASSERT_EQ(served.installed.size(), 1u);
  EXPECT_EQ(served.installed[0].first, "0.7.0");
  EXPECT_EQ(served.installed[0].second, minisign_fixture("pkg.bin"));
  // The package is requested by download_and_install(), after the endpoint, and each URL is asked
  // for once.
  EXPECT_EQ(served.requests, (std::vector<std::string>{kEndpoint, "https://u.example/pkg"}));
  EXPECT_EQ(served.limits, (std::vector<std::string>{"the update server's answer", "the package"}))
      << "the answer and the package are each held to their own limits";
}

TEST_F(SignedUpdaterTest, TheRunningVersionOrAnOlderOneIsNoUpdate) {
  // 0.6 and 0.6.0-hotfix count as no newer than 0.6.0, and 0.5.99 is older because the middle part
  // decides before the last. An empty version and one with a path in it are treated as no update,
  // not as an error.
  for (const char* version :
       {"0.6.0", "v0.6.0", "0.6", "0.6.0-hotfix", "0.5.0", "0.5.99", "", "0.7.0/../0.8.0"}) {
    served = {};
    auto u = updater();
    // A newer one is remembered first: the same or an older one then forgets it.
    offer(base64(minisign_fixture("good.minisig")));
    ASSERT_EQ(u.check().value(), "0.7.0") << version;
    offer(base64(minisign_fixture("good.minisig")), "https://u.example/pkg", version);
    // The package and its signature would pass, so the version alone is what prevents the install.
    served.answers["https://u.example/pkg"] = {200, minisign_fixture("pkg.bin")};
    EXPECT_EQ(u.check().value(), "") << version;
    EXPECT_EQ(u.download_and_install().error(), "no update is pending: check for one first")
        << version;
    EXPECT_TRUE(served.installed.empty()) << version;
  }
}

TEST_F(SignedUpdaterTest, RefusesWithTheReasonAndInstallsNothing) {
  struct Case {
    std::string name;
    std::string signature;
    std::string url;
    HttpAnswer package;
    std::string error;
  };
  std::string pkg = minisign_fixture("pkg.bin");
  std::string good = base64(minisign_fixture("good.minisig"));
  for (const auto& c : std::vector<Case>{
           {"other key",
            base64(minisign_fixture("other.minisig")),
            "https://u.example/pkg",
            {200, pkg},
            "update signature rejected: the package was signed with another key"},
           {"cut short",
            good,
            "https://u.example/pkg",
            {200, pkg.substr(0, 10)},
            "update signature rejected: the signature does not match the package"},
           {"not found",
            good,
            "https://u.example/pkg",
            {404, ""},
            "the package download answered 404"},
           {"plain http",
            good,
            "http://u.example/pkg",
            {200, pkg},
            "refusing a non-https update url"},
       }) {
    served = {};
    auto u = updater();
    offer(c.signature, c.url);
    // The answer is there for the plain http address too, so that case is refused for its scheme
    // and not because nothing was found.
    served.answers[c.url] = c.package;
    // The check accepts these offers, even the one with an http address; the refusal comes with
    // the download.
    ASSERT_TRUE(u.check()) << c.name;
    auto refused = u.download_and_install();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_TRUE(served.installed.empty()) << c.name;
  }
  // `served` is emptied at the start of each round, so this sees the requests of the last case
  // only. The plain http case must therefore stay at the end of the list.
  EXPECT_EQ(served.requests, (std::vector<std::string>{kEndpoint}))
      << "a plain http package is not asked for";
}

TEST_F(SignedUpdaterTest, KeepsTheOfferUntilTheServerHasNothingNewer) {
  auto u = updater();
  // Nothing has been checked yet, so there is no offer to install.
  EXPECT_EQ(u.download_and_install().error(), "no update is pending: check for one first");
  offer(base64(minisign_fixture("good.minisig")));
  served.answers["https://u.example/pkg"] = {200, minisign_fixture("pkg.bin")};
  ASSERT_TRUE(u.check());
  // A failed check leaves the offer as it was.
  served.answers[kEndpoint] = {503, ""};
  EXPECT_EQ(u.check().error(), "the update server answered 503");
  // The install works on the offer from the first check, although the check just before it failed.
  ASSERT_TRUE(u.download_and_install());
  // Nothing newer forgets it.
  served.answers[kEndpoint] = {204, ""};
  EXPECT_EQ(u.check().value(), "");
  EXPECT_EQ(u.download_and_install().error(), "no update is pending: check for one first");
}

TEST_F(SignedUpdaterTest, AsksNothingWithoutAnHttpsEndpoint) {
  EXPECT_EQ(updater("").check().error(), "no update endpoint is configured");
  EXPECT_EQ(updater("http://u.example/{{target}}").check().error(),
            "refusing a non-https update url");
  // The platform records a request before answering it, so an empty list shows that both endpoints
  // were refused before the network was used.
  EXPECT_TRUE(served.requests.empty());
}

}  // namespace
}  // namespace qv::shell
