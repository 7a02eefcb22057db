/*
 * Runs a job on the main thread while the caller waits, or on a detached worker without waiting.
 */
#include "shell/main_queue.h"

#include <future>
#include <memory>

#include "shell/thread.h"

namespace qv::shell {

Status post_main_and_wait(App& app, std::function<void()> job) {
  // Waiting here for a posted job would block the thread that has to run it.
  if (app.is_main_thread()) {
    job();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  auto queued = app.post_main([job = std::move(job), done] {
    job();
    done->set_value();
  });
  if (!queued) return queued;
  ran.wait();
  return {};
}

Status spawn_blocking_worker(std::function<void()> job) {
  auto worker = spawn_named_thread("shell-blocking", std::move(job));
  if (!worker) return error(worker.error());
  worker->detach();
  return {};
}

}  // namespace qv::shell
