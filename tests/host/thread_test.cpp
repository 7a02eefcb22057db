// Named threads and a thread with a stack of its own size.
#include "shell/thread.h"

#include <gtest/gtest.h>

#include <future>

#include "support/thread_names.h"

namespace {

TEST(Thread, SpawnedThreadCarriesItsName) {
  const struct {
    std::string name;
    std::string seen;
  } cases[] = {
      {"ptt-rawinput", "ptt-rawinput"},
#ifdef _WIN32
      {"a-name-longer-than-fifteen", "a-name-longer-than-fifteen"},
#else
      {"a-name-longer-than-fifteen", "a-name-longer-t"},  // the system keeps 15 bytes
#endif
  };
  for (const auto& c : cases) {
    std::promise<std::string> seen;
    auto thread = qv::shell::spawn_named_thread(
        c.name, [&seen] { seen.set_value(qv::testing::current_thread_name()); });
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    EXPECT_EQ(seen.get_future().get(), c.seen);
  }
}

// Uses about `bytes` of stack, a frame of 64 KiB at a time, and returns the number of frames.
// Each frame is read after the call below it returns, so none can be reused.
size_t use_stack(size_t bytes) {
  volatile char frame[64 * 1024];
  frame[0] = 1;
  frame[sizeof frame - 1] = 0;
  const size_t below = bytes > sizeof frame ? use_stack(bytes - sizeof frame) : 0;
  return below + frame[0] + frame[sizeof frame - 1];
}

TEST(Thread, RunsOnAStackOfTheSizeAsked) {
  // 12 MiB is more than a default thread's stack on Linux (8 MiB) or Windows (1 MiB).
  size_t frames = 0;
  auto ran = qv::shell::run_on_thread_with_stack(
      32 * 1024 * 1024, [&frames] { frames = use_stack(12 * 1024 * 1024); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(frames, 192u);
}

}  // namespace
