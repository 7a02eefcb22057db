// What every backend's application does the same way over its own main-thread queue.
#pragma once

#include <functional>

#include "shell/app.h"
#include "shell/result.h"

namespace qv::shell {

// App::run_main_and_wait in terms of App::post_main: runs `job` at once on the main thread,
// else posts it and waits until it has run. Fails, without running it, when the post fails.
Status post_main_and_wait(App& app, std::function<void()> job);

// App::spawn_blocking: `job` on a detached thread named "shell-blocking".
Status spawn_blocking_worker(std::function<void()> job);

}  // namespace qv::shell
