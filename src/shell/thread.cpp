/*
 * Starts and names threads through the platform's own calls, with one set of definitions for
 * Windows and one for pthreads. The spawning function is common to both: its thread first names
 * itself, then runs the body. The variant with a chosen stack goes below std::thread, which offers
 * no stack size, and blocks its caller until the body has returned.
 */
#include "shell/thread.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "shell/wide_text.h"
#else
#include <pthread.h>
#endif

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv::shell {

#ifdef _WIN32

void set_current_thread_name(const std::string& name) {
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up by the first call and kept for later ones. GetModuleHandleW takes no reference on
  // the DLL, so nothing has to be released.
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  // A name that is not valid UTF-8 leaves the thread unnamed.
  if (auto wide = to_utf16(name)) set_description(GetCurrentThread(), wide->c_str());
}

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // _beginthreadex rather than CreateThread, so the C run time's per-thread state is set up.
  // The size is the stack's reservation, as the linker's default one is.
  const uintptr_t handle = _beginthreadex(
      nullptr, static_cast<unsigned>(stack_bytes),
      [](void* arg) -> unsigned {
        (*static_cast<std::function<void()>*>(arg))();
        return 0;
      },
      &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return error(std::strerror(errno));
  // The thread works on the address of `body`, a parameter of this call, so returning before it
  // ends would leave it a dangling pointer.
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return {};
}

#else

void set_current_thread_name(const std::string& name) {
  // Linux refuses a longer name outright instead of cutting it: 15 bytes and the closing null fill
  // its 16.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
      },
      &body);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number itself and does not set errno.
  if (started != 0) return error(std::strerror(started));
  pthread_join(thread, nullptr);
  return {};
}

#endif

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    // Only a failed start lands here. An exception thrown by `body` is on the other thread, where
    // it ends the process.
    return error(e.what());
  }
}

}  // namespace qv::shell
