// Idle cost of the overlay threads: runs the host's set-up over the in-memory shell, leaves the
// overlay shown and the cursor still for a while, and prints the CPU time "overlay-cursor" and
// "overlay-topmost" used per second of wall time. Beside it, measured in the same run, the
// floor: two bare threads that only sleep, one 16 ms and one 1 s at a time, with the same timer
// calls (what waking that often costs on this machine by itself), and the time of one pass of
// the cursor test.
//   idle_threads [seconds]   (default 10; bench/host/run.sh runs it)
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stop_token>
#include <thread>

#include "main/setup.h"
#include "support/fake_shell.h"
#include "window/click_through.h"
#include "window/overlay.h"
#include "window/toggle_shortcut.h"

namespace {

double cpu_seconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  qv::testing::TempDir dir;
  qv::testing::FakeApp app;
  app.set_config_dir(dir.path());
  app.set_cursor({5000, 5000});  // outside the overlay: click-through, nothing changes
  app.states().manage(std::make_shared<qv::ToggleShortcut>());
  if (auto ready = qv::setup_app(app); !ready) {
    std::fprintf(stderr, "set-up failed: %s\n", ready.error().c_str());
    return 1;
  }
  auto& threads = app.states().get<qv::OverlayThreads>();
  // The floor: the overlay threads' own pacing with nothing to do.
  std::stop_source stop_bare;
  auto sleeper = [&stop_bare](std::chrono::milliseconds period) {
    return std::thread([period, stop = stop_bare.get_token()] {
      qv::Pacer pacer(stop);
      while (pacer.sleep(period)) {
      }
    });
  };
  std::thread bare = sleeper(std::chrono::milliseconds(16));
  std::thread bare_slow = sleeper(std::chrono::seconds(1));
  const double bare_start = cpu_seconds(bare) + cpu_seconds(bare_slow);
  const double cursor_start = cpu_seconds(threads.cursor);
  const double topmost_start = cpu_seconds(threads.topmost);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    app.run_pending();  // the main thread's queue (topmost re-applies)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cursor = (cpu_seconds(threads.cursor) - cursor_start) / wall * 1e3;
  const double topmost = (cpu_seconds(threads.topmost) - topmost_start) / wall * 1e3;
  const double floor = (cpu_seconds(bare) + cpu_seconds(bare_slow) - bare_start) / wall * 1e3;
  stop_bare.request_stop();
  bare.join();
  bare_slow.join();
  constexpr int kPasses = 100000;
  qv::testing::FakeApp quiet;
  quiet.set_cursor({5000, 5000});
  const auto pass_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPasses; ++i) qv::cursor_pass(quiet);
  const double pass_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - pass_start)
          .count() /
      kPasses;
  std::printf("idle over %.1f s with the in-memory shell (CPU time per second of wall time)\n",
              wall);
  std::printf("  overlay-cursor   %.3f ms/s\n", cursor);
  std::printf("  overlay-topmost  %.3f ms/s\n", topmost);
  std::printf("  together         %.3f ms/s = %.3f %% of a core\n", cursor + topmost,
              (cursor + topmost) / 10.0);
  std::printf("  floor            %.3f ms/s (a bare 16 ms and a bare 1 s sleeper)\n", floor);
  std::printf("  ratio            %.2f (target: at most 1.25)\n",
              floor > 0 ? (cursor + topmost) / floor : 0.0);
  std::printf("  one cursor pass: %.2f us (%.3f ms/s at 62.5 passes a second)\n", pass_us,
              pass_us * 62.5 / 1e3);
  return 0;
}
