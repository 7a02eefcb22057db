// The names the system holds for this process's threads.
#pragma once

#include <string>
#include <vector>

namespace qv::testing {

// The calling thread's name.
std::string current_thread_name();

// Every thread's name, in the order the threads were started.
std::vector<std::string> thread_names_in_start_order();

}  // namespace qv::testing
