// Idle cost of the overlay threads: runs the host's set-up over a still in-memory desktop, leaves
// the overlay shown and the cursor still for a while, and prints the CPU time "overlay-cursor" and
// "overlay-topmost" used per second of wall time. Beside it, measured in the same run, the
// floor: two bare threads that only sleep, one 16 ms and one 1 s at a time, with the same timer
// calls (what waking that often costs on this machine by itself), and the time of one pass of
// the cursor test.
//   idle_threads [seconds]   (default 20; bench/host/run.sh runs it)
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "main/app_config.h"
#include "main/setup.h"
#include "support/fake_shell.h"
#include "window/click_through.h"
#include "window/overlay.h"
#include "window/toggle_shortcut.h"

namespace {

using qv::shell::NativeHandle;
using qv::shell::Position;
using qv::shell::Result;
using qv::shell::Size;

// The in-memory shell records every call for the tests, so left running it would allocate on
// every query and grow its record. The overlay threads' queries are answered here from one
// reading under a lock, as the Linux backend answers them from the main thread's latest reading;
// everything else is the in-memory shell's.
class StillWindow final : public qv::testing::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  Result<bool> is_visible() override {
    return read([](auto& s) { return s.visible; });
  }
  Result<Position> outer_position() override {
    return read([](auto& s) { return s.position; });
  }
  Result<Size> inner_size() override {
    return read([](auto& s) { return s.inner_size; });
  }
  Result<double> scale_factor() override {
    return read([](auto& s) { return s.scale_factor; });
  }
  Result<NativeHandle> native_handle() override {
    return read([](auto& s) { return s.handle; });
  }

 private:
  template <class Pick>
  auto read(Pick pick) -> Result<decltype(pick(state))> {
    std::lock_guard lock(mutex_);
    return pick(state);
  }
  std::mutex mutex_;
};

class StillDesktop final : public qv::testing::FakeApp {
 public:
  StillDesktop()
      : window_(std::make_shared<StillWindow>(*this, std::string(qv::kMainWindowLabel), true)) {}
  qv::shell::WindowPtr get_window(std::string_view label) override {
    return label == qv::kMainWindowLabel ? window_ : nullptr;
  }
  // Still, and outside the overlay: click-through, nothing changes.
  Result<Position> cursor_position() override {
    std::lock_guard lock(mutex_);
    return Position{5000, 5000};
  }
  Result<bool> is_topmost(NativeHandle) override { return true; }

 private:
  std::shared_ptr<StillWindow> window_;
  std::mutex mutex_;
};

double cpu_seconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  qv::testing::TempDir dir;
  StillDesktop app;
  app.set_config_dir(dir.path());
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
  // Measured in rounds of 2 s (two passes of the topmost watchdog each): on a loaded machine the
  // cost of a wake-up swings from one second to the next, for the overlay threads and the floor
  // alike, so the median of the rounds' ratios says more than one long run.
  struct Reading {
    double cursor, topmost, floor;
  };
  auto read_cpu = [&] {
    return Reading{cpu_seconds(threads.cursor), cpu_seconds(threads.topmost),
                   cpu_seconds(bare) + cpu_seconds(bare_slow)};
  };
  const int rounds = std::max(1, int(seconds / 2));
  std::vector<double> ratios;
  const Reading first = read_cpu();
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    const Reading before = read_cpu();
    const auto end = start + std::chrono::seconds(2 * (round + 1));
    while (std::chrono::steady_clock::now() < end) {
      app.run_pending();  // the main thread's queue (topmost re-applies)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Reading after = read_cpu();
    const double used = (after.cursor - before.cursor) + (after.topmost - before.topmost);
    if (after.floor > before.floor) ratios.push_back(used / (after.floor - before.floor));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Reading last = read_cpu();
  const double cursor = (last.cursor - first.cursor) / wall * 1e3;
  const double topmost = (last.topmost - first.topmost) / wall * 1e3;
  const double floor = (last.floor - first.floor) / wall * 1e3;
  std::sort(ratios.begin(), ratios.end());
  stop_bare.request_stop();
  bare.join();
  bare_slow.join();
  constexpr int kPasses = 100000;
  StillDesktop quiet;
  const auto pass_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPasses; ++i) qv::cursor_pass(quiet);
  const double pass_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - pass_start)
          .count() /
      kPasses;
  std::printf("idle over %.1f s on a still in-memory desktop (CPU time per second of wall time)\n",
              wall);
  std::printf("  overlay-cursor   %.3f ms/s\n", cursor);
  std::printf("  overlay-topmost  %.3f ms/s\n", topmost);
  std::printf("  together         %.3f ms/s = %.3f %% of a core\n", cursor + topmost,
              (cursor + topmost) / 10.0);
  std::printf("  floor            %.3f ms/s (a bare 16 ms and a bare 1 s sleeper)\n", floor);
  std::printf("  ratio            %.2f over the whole run (target: at most 1.25)\n",
              floor > 0 ? (cursor + topmost) / floor : 0.0);
  if (!ratios.empty()) {
    std::printf("  ratio by round   median %.2f, %.2f to %.2f over %zu rounds of 2 s\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
  }
  std::printf("  one cursor pass: %.2f us (%.3f ms/s at 62.5 passes a second)\n", pass_us,
              pass_us * 62.5 / 1e3);
  return 0;
}
