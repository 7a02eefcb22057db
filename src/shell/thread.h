// Named threads.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "shell/result.h"

namespace qv::shell {

// Starts a thread with the default stack size whose system name is `name` (at most 15
// bytes are kept by the system). Returns the thread, or the system's error text when it
// cannot be started.
Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

// Names the calling thread (pthread_setname_np; the name is cut to 15 bytes).
void set_current_thread_name(const std::string& name);

}  // namespace qv::shell
