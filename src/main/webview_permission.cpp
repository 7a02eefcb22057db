/*
 * Grants the page's microphone requests and, on command, clears the site permissions saved in the
 * webview. A reset is posted to the webview, which reports through a ResetSender into a shared
 * ResetOutcome, while a blocking task waits there and answers the responder. Both ends share
 * ownership of the outcome, so either may finish first.
 */
#include "main/webview_permission.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "main/app_config.h"
#include "shell/log.h"
#include "shell/platform_words.h"
#include "window/overlay.h"

namespace qv {

namespace {

constexpr auto kResetDeadline = std::chrono::seconds(5);

// One-shot hand-over of the reset's outcome from the main thread to the waiting task.
class ResetOutcome {
 public:
  // Only the first outcome counts. One sent after 6 seconds finds the hand-over already closed by
  // the 5-second wait and is thrown away.
  void send(shell::Status outcome) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    value_ = std::move(outcome);
    closed_ = true;
    ready_.notify_all();
  }
  // The sending end went away without an outcome.
  void drop() {
    // Leaves the value untouched, so a drop that follows a send, as it does whenever a used sender
    // is destroyed, does not erase the outcome.
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The outcome, or none when the deadline passed or the sender dropped.
  std::optional<shell::Status> wait(std::chrono::steady_clock::duration deadline) {
    std::unique_lock lock(mutex_);
    // The condition covers an outcome sent before the wait began, which returns at once, and
    // wake-ups without a cause.
    ready_.wait_for(lock, deadline, [this] { return closed_; });
    closed_ = true;  // a late outcome is discarded
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<shell::Status> value_;
  bool closed_ = false;
};

// The sending end: sends at most once; dropping it unsent tells the waiter.
class ResetSender {
 public:
  explicit ResetSender(std::shared_ptr<ResetOutcome> outcome) : outcome_(std::move(outcome)) {}
  // Not copyable, because each destroyed copy would close the hand-over; the callbacks share one
  // sender through a shared_ptr instead.
  ResetSender(const ResetSender&) = delete;
  ResetSender& operator=(const ResetSender&) = delete;
  ~ResetSender() { outcome_->drop(); }
  void send(shell::Status outcome) { outcome_->send(std::move(outcome)); }

 private:
  std::shared_ptr<ResetOutcome> outcome_;
};

void install_microphone_handler(shell::WebView& webview) {
  if (auto added = webview.add_permission_handler(on_permission_requested); !added) {
    shell::log_line(std::string(shell::kWebViewLogTag) +
                    " microphone permission handler not installed: " + added.error());
  }
}

void reset_profile_permissions(shell::WebView& webview, std::shared_ptr<ResetSender> sender) {
  auto accepted =
      webview.clear_site_permissions([sender](shell::Status done) { sender->send(done); });
  // When the call is refused, the error is sent from here so the waiter need not sit out the
  // deadline.
  if (!accepted) sender->send(shell::error(accepted.error()));
}

}  // namespace

void install_microphone_permission(shell::App& app) {
  shell::WindowPtr window = main_webview_window(app);
  if (!window) {
    shell::log_line(std::string(shell::kWebViewLogTag) + " overlay window '" +
                    std::string(kMainWindowLabel) +
                    "' missing at setup; microphone permission handler not installed");
    return;
  }
  if (auto posted = window->post_to_webview(install_microphone_handler); !posted) {
    shell::log_line(std::string(shell::kWebViewLogTag) +
                    " could not reach the webview to grant the microphone: " + posted.error());
  }
}

// Requests of other kinds, and those whose kind cannot be read, are left untouched. A request is
// marked handled only after the grant succeeded.
void on_permission_requested(shell::PermissionRequest& request) {
  auto kind = request.kind();
  if (!kind ||
      (*kind != shell::PermissionKind::microphone && *kind != shell::PermissionKind::device_list))
    return;
  if (!request.allow()) return;
  if (auto handled = request.set_handled(); !handled) {
    shell::log_line(std::string(shell::kWebViewLogTag) +
                    " granted the microphone but could not mark the request handled" +
                    shell::kHandledUnavailable + ": " + handled.error());
  }
}

void reset_webview_permissions(shell::App& app, shell::Responder responder) {
  shell::WindowPtr window = main_webview_window(app);
  if (!window) {
    responder.reject("overlay window '" + std::string(kMainWindowLabel) + "' not found");
    return;
  }
  auto outcome = std::make_shared<ResetOutcome>();
  {
    // The inner scope gives up this function's hold on the sender, leaving it to the posted work.
    // If that work is discarded without running, the last copy goes and the waiter is woken early.
    auto sender = std::make_shared<ResetSender>(outcome);
    auto posted = window->post_to_webview(
        [sender](shell::WebView& webview) { reset_profile_permissions(webview, sender); });
    // Returns before the waiting task is started, so the responder is not answered a second time.
    if (!posted) {
      responder.reject("could not reach the webview: " + posted.error());
      return;
    }
  }
  // The wait can last the full deadline, so it runs in a task of its own. The responder is
  // captured by copy, which leaves this one usable for the rejection below if the task cannot
  // start.
  auto started = app.spawn_blocking([outcome, responder]() mutable {
    const std::optional<shell::Status> result = outcome->wait(kResetDeadline);
    if (!result) {
      responder.reject("permission reset did not complete in time");
    } else {
      responder.answer(*result);
    }
  });
  if (!started) responder.reject("permission reset task failed: " + started.error());
}

}  // namespace qv
