/*
 * Tests how the webview's microphone permission is granted and how stored permissions are reset.
 * Granting works on a request object: its kind is read, it is allowed, then marked handled. A
 * reset is asynchronous: it starts on the webview and answers later through a Responder, which the
 * tests turn into a future. The fake webview keeps the completion callback, so a test decides
 * when, and whether, the reset completes.
 */
#include "main/webview_permission.h"

#include <gtest/gtest.h>

#include <future>

#include "shell/platform_words.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using qv::shell::PermissionKind;
using qv::shell::Result;
using qv::testing::FakeApp;
using qv::testing::FakePermissionRequest;
using qv::testing::LogCapture;

const std::string kTag = qv::shell::kWebViewLogTag;
// Built from kTag, so it must stay below it: globals in one file are initialized in the order of
// their definitions.
const std::string kNotMarked = kTag +
                               " granted the microphone but could not mark the request handled" +
                               qv::shell::kHandledUnavailable + ": ";

TEST(MicrophonePermission, GrantsOnlyMicrophoneRequests) {
  LogCapture logs;
  // Listing the devices with their names comes with the microphone.
  for (auto kind : {PermissionKind::microphone, PermissionKind::device_list}) {
    FakePermissionRequest granted(kind);
    qv::on_permission_requested(granted);
    EXPECT_TRUE(granted.allowed && granted.handled);
  }

  // These are neither allowed nor marked handled, which leaves the request as it came. The same
  // goes for a request whose kind cannot be read.
  for (auto kind : {PermissionKind::camera, PermissionKind::other}) {
    FakePermissionRequest other(kind);
    qv::on_permission_requested(other);
    EXPECT_FALSE(other.allowed || other.handled);
  }
  FakePermissionRequest unreadable(qv::shell::error("kind failed"));
  qv::on_permission_requested(unreadable);
  EXPECT_FALSE(unreadable.allowed || unreadable.handled);

  FakePermissionRequest refused(PermissionKind::microphone);
  // Allowing comes before marking. When it fails, the request must not be marked handled, as it
  // would then count as dealt with without a grant.
  refused.allow_error = "state failed";
  qv::on_permission_requested(refused);
  EXPECT_FALSE(refused.handled);
  EXPECT_TRUE(logs.lines().empty());

  // The reverse case: the grant has worked and only the marking fails. The grant stands, and the
  // failure is logged.
  FakePermissionRequest old_runtime(PermissionKind::microphone);
  old_runtime.handled_error = "no such interface";
  qv::on_permission_requested(old_runtime);
  EXPECT_TRUE(old_runtime.allowed);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{kNotMarked + "no such interface"});
}

// Each obstacle on the way to installing the handler gives exactly one line, with its own wording.
// Setup has no result to check, so the log is the only trace.
TEST(MicrophonePermission, InstallFailureTable) {
  const struct {
    const char* op;  // nullptr: the window is missing
    std::string line;
  } cases[] = {
      {nullptr, kTag + " overlay window 'main' missing at setup; microphone permission handler not "
                       "installed"},
      {"window.post_to_webview",
       kTag + " could not reach the webview to grant the microphone: queue gone"},
      {"webview.add_permission_handler",
       kTag + " microphone permission handler not installed: queue gone"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    LogCapture logs;
    if (c.op) {
      app.fail(c.op, "queue gone");
    } else {
      app.remove_window("main");
    }
    qv::install_microphone_permission(app);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line});
  }
  FakeApp app;
  LogCapture logs;
  qv::install_microphone_permission(app);
  EXPECT_TRUE(logs.lines().empty());
  ASSERT_TRUE(app.window()->webview()->permission_handler);
  FakePermissionRequest microphone(PermissionKind::microphone);
  // Calls the installed handler as the webview would, to show that it is the granting one and not
  // just any callback.
  app.window()->webview()->permission_handler(microphone);
  EXPECT_TRUE(microphone.allowed);
}

// Starts a reset and returns its answer's future.
std::future<Result<std::string>> start_reset(FakeApp& app) {
  // Shared because the answer may come long after this function has returned, and because a
  // promise cannot be copied while the lambda that holds it may be. It takes one answer only: a
  // second set_value throws std::future_error.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  qv::reset_webview_permissions(
      app, qv::shell::Responder([answer](Result<std::string> r) { answer->set_value(r); }));
  return future;
}

Result<std::string> answer_within(std::future<Result<std::string>>& future,
                                  std::chrono::milliseconds limit) {
  // The bounded wait turns a missing answer into an error text and not a hung test. A future can
  // be read once, so call this once per reset.
  if (future.wait_for(limit) != std::future_status::ready) return qv::shell::error("no answer");
  return future.get();
}

TEST(PermissionReset, CompletionIsTheAnswer) {
  FakeApp app;
  auto future = start_reset(app);
  auto* webview = app.window()->webview();
  ASSERT_EQ(webview->clear_requests, 1);
  ASSERT_TRUE(webview->pending_clear);
  // The test plays the webview finishing its work. Success is answered with the JSON text null; a
  // failure's text is passed on unchanged.
  webview->pending_clear(qv::shell::Status{});
  EXPECT_EQ(answer_within(future, 2s), "null");

  auto failing = start_reset(app);
  webview->pending_clear(qv::shell::error("access denied (0x80070005)"));
  EXPECT_EQ(answer_within(failing, 2s).error(), "access denied (0x80070005)");
}

TEST(PermissionReset, ImmediateFailuresAnswerAtOnce) {
  const struct {
    const char* op;
    const char* text;
  } cases[] = {
      {"webview.clear_site_permissions", "no profile interface"},
      {"window.post_to_webview", "could not reach the webview: no profile interface"},
      {"spawn_blocking", "permission reset task failed: no profile interface"},
  };
  // The limit of 1 s lies well below the reset's own five-second deadline, so an answer here comes
  // from the failure itself and not from the timeout.
  for (const auto& c : cases) {
    FakeApp app;
    app.fail(c.op, "no profile interface");
    auto future = start_reset(app);
    EXPECT_EQ(answer_within(future, 1s).error(), c.text) << c.op;
  }
  FakeApp app;
  app.remove_window("main");
  auto future = start_reset(app);
  EXPECT_EQ(answer_within(future, 1s).error(), "overlay window 'main' not found");
}

// Runs in real time. The 8 s limit leaves 3 s of slack above the deadline, and the clock starts
// before the reset, so the lower bound of 5 s holds. The late completion must not reach the
// responder, whose promise already has its answer.
TEST(PermissionReset, NoCompletionWithinFiveSeconds) {
  FakeApp app;
  const auto start = std::chrono::steady_clock::now();
  auto future = start_reset(app);
  EXPECT_EQ(answer_within(future, 8s).error(), "permission reset did not complete in time");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  // A completion after the deadline is discarded silently.
  app.window()->webview()->pending_clear(qv::shell::Status{});
}

}  // namespace
