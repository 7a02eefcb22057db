// Named threads, and a thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "shell/result.h"

namespace qv::shell {

// Starts a thread with the default stack size whose system name is `name`. Returns the thread,
// or the system's error text when it cannot be started.
Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

// Names the calling thread: pthread_setname_np on Linux, where the system keeps at most 15
// bytes of it; SetThreadDescription on Windows, looked up when first needed since releases
// before Windows 10 1607 lack it (there the thread stays unnamed).
void set_current_thread_name(const std::string& name);

// Runs `body` on a thread of its own whose stack holds `stack_bytes`, and waits for it to end.
// Fails with the system's error text, without running `body`, when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace qv::shell
