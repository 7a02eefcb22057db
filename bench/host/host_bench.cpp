// Figures: nanoseconds per talk-key call ("per_call", and allocations per call, which must
// be 0) and microseconds per settings update written to a real folder (wall time: the sync
// of the temporary file waits for the disk).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ptt/ptt_channel.h"
#include "ptt/ptt_state.h"
#include "settings/settings_store.h"
#include "support/fake_shell.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using qv::ptt::PttChannel;
using qv::ptt::PttMessage;
using qv::ptt::PttState;

struct Wired {
  Wired() {
    state.set_sender(&channel);
    state.store_binding(qv::ptt::kDefaultBinding);
  }
  PttChannel channel;
  PttState state;
};

void report_allocations(benchmark::State& state, long before, int calls_per_iteration) {
  long allocations = g_allocations.load() - before;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) /
                                      static_cast<double>(state.iterations() * calls_per_iteration);
  // Seconds per call, printed with an SI prefix ("12.3n" is 12.3 ns).
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * calls_per_iteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The common case: a key that is not the talk key (every other key and button report).
void BM_InputOtherKey(benchmark::State& state) {
  Wired w;
  long before = g_allocations.load();
  for (auto _ : state) {
    w.state.on_input_down(0, 65);
    w.state.on_input_up(0, 65);
  }
  report_allocations(state, before, 2);
}
BENCHMARK(BM_InputOtherKey);

// The talk key pressed, auto-repeated and released: a Press and a Release offered to the
// channel, which the loop drains as "ptt-emit" would.
void BM_InputTalkKeyCycle(benchmark::State& state) {
  Wired w;
  long before = g_allocations.load();
  for (auto _ : state) {
    w.state.on_input_down(0, 84);
    w.state.on_input_down(0, 84);
    w.state.on_input_up(0, 84);
    benchmark::DoNotOptimize(w.channel.try_receive());
    benchmark::DoNotOptimize(w.channel.try_receive());
  }
  report_allocations(state, before, 3);
}
BENCHMARK(BM_InputTalkKeyCycle);

// Capture mode: a new input reported as a capture.
void BM_InputCapture(benchmark::State& state) {
  Wired w;
  w.state.set_capture_mode(true);
  long before = g_allocations.load();
  uint32_t code = 1;
  for (auto _ : state) {
    w.state.on_input_down(0, code);
    w.state.on_input_up(0, code);
    code = code % 200 + 1;
    benchmark::DoNotOptimize(w.channel.try_receive());
  }
  report_allocations(state, before, 2);
}
BENCHMARK(BM_InputCapture);

// The channel offer alone, with the receiver taking each message.
void BM_ChannelOffer(benchmark::State& state) {
  PttChannel channel;
  long before = g_allocations.load();
  PttMessage m{qv::ptt::PttMessageKind::press, 0, 84};
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.try_send(m));
    benchmark::DoNotOptimize(channel.try_receive());
  }
  report_allocations(state, before, 1);
}
BENCHMARK(BM_ChannelOffer);

// An offer to a full channel (nobody draining): the message is dropped.
void BM_ChannelOfferFull(benchmark::State& state) {
  PttChannel channel;
  while (channel.try_send({})) {
  }
  long before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(channel.try_send({}));
  report_allocations(state, before, 1);
}
BENCHMARK(BM_ChannelOfferFull);

// One settings update end to end: check, merge, write and sync the temporary file, rename,
// cache, change event.
void BM_UpdateSettings(benchmark::State& state) {
  qv::testing::TempDir dir;
  qv::testing::FakeApp app;
  app.set_config_dir(dir.path());
  double volume = 0.0;
  for (auto _ : state) {
    volume = volume >= 1.0 ? 0.0 : volume + 0.125;
    auto r = qv::settings::update_settings(app, nlohmann::json{{"volume", volume}});
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    app.clear_records();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
