// The contract every backend window keeps between its changes and its queries: a change is
// queued to the main thread and returns at once; a query made while a change of the window is
// still queued waits for the main thread, so that it sees the change.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "shell/app.h"

namespace qv::shell {

class WindowChanges {
 public:
  explicit WindowChanges(App& app) : app_(app) {}

  // Queues `change` to the main thread (runs it at once there).
  Status post(std::function<void()> change) {
    ++pending_;
    auto queued = app_.post_main([this, change = std::move(change)] {
      change();
      --pending_;
    });
    if (!queued) --pending_;
    return queued;
  }

  // Whether a query may be answered on the calling thread without the main thread: it is
  // another thread and no change is queued.
  bool answer_here() const { return !app_.is_main_thread() && pending_.load() == 0; }

  // Answers `read` (which returns a Result) on the main thread.
  template <class F>
  auto on_main(F&& read) -> std::invoke_result_t<F&> {
    auto answer = app_.ask_main(std::forward<F>(read));
    if (!answer) return error(answer.error());
    return std::move(*answer);
  }

  // `read` here when `answer_here()`, else on the main thread.
  template <class F>
  auto query(F&& read) -> std::invoke_result_t<F&> {
    if (answer_here()) return read();
    return on_main(std::forward<F>(read));
  }

 private:
  App& app_;
  std::atomic<int> pending_{0};
};

}  // namespace qv::shell
