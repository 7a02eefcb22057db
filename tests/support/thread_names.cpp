/*
 * Asks the operating system for thread names, through the Win32 API on Windows and through
 * pthreads and /proc elsewhere. Both listings pair a thread's name with a sort key, creation time
 * or thread id, sort the pairs and then drop the keys. Threads may start or end while a list is
 * being built.
 */
#include "support/thread_names.h"

#ifdef _WIN32
#include <windows.h>
// Thread enumeration needs windows.h's declarations before it.
#include <tlhelp32.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace qv::testing {

#ifdef _WIN32

namespace {

// GetThreadDescription's name under a thread handle; mingw-w64 does not declare it.
std::string description_of(HANDLE thread) {
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get_description =
      reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) return "<no GetThreadDescription>";
  PWSTR wide = nullptr;
  if (FAILED(get_description(thread, &wide))) return "<failed>";
  std::string name;
  for (const wchar_t* p = wide; *p != 0; ++p) name.push_back(static_cast<char>(*p));  // ASCII names
  // The system allocated this string and leaves freeing it to the caller.
  LocalFree(wide);
  return name;
}

}  // namespace

std::string current_thread_name() {
  return description_of(GetCurrentThread());
}

std::vector<std::string> thread_names_in_start_order() {
  // Thread ids are not handed out in order on Windows: sort by creation time.
  std::vector<std::pair<ULONGLONG, std::string>> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds the threads of the whole system, even when a process id is given.
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    // A thread may have ended since the snapshot; it is left out.
    if (thread == nullptr) continue;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
      // Joins the two halves into one comparable number: high 1 and low 5 give 4294967301.
      const ULONGLONG when = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
      threads.emplace_back(when, description_of(thread));
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  // Only times are compared, so threads with equal times keep their snapshot order.
  std::stable_sort(threads.begin(), threads.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& [when, name] : threads) names.push_back(std::move(name));
  return names;
}

#else

std::string current_thread_name() {
  // Zeroed, so a failed call leaves an empty name.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::vector<std::string> thread_names_in_start_order() {
  // Linux hands out thread ids in increasing order.
  std::vector<std::pair<long, std::string>> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // Drops the newline that ends comm; if the thread has gone, the name stays empty.
    std::getline(comm, name);
    // Ids are compared as numbers: 999 comes before 1000, which as text would sort first.
    threads.emplace_back(std::stol(task.path().filename().string()), name);
  }
  std::sort(threads.begin(), threads.end());
  std::vector<std::string> names;
  for (auto& [id, name] : threads) names.push_back(std::move(name));
  return names;
}

#endif

}  // namespace qv::testing
