#include "ptt/raw_input_thread.h"

#include <atomic>

#include "ptt/raw_decoder.h"
#include "shell/log.h"

namespace qv::ptt {

namespace {

// Set once the thread has started; a stop before that does nothing.
std::atomic<bool> g_rawinput_started{false};

// Feeds the talk-key state; the Right Shift toggle goes to the channel as its own message.
class TalkKeySink final : public shell::RawInputSink {
 public:
  explicit TalkKeySink(PttState& state) : state_(state) {}
  void on_keyboard(const shell::RawKeyboard& record) override {
    decode_keyboard(record, *this, rshift_held_);
  }
  void on_mouse(const shell::RawMouse& record) override { decode_mouse(record, *this); }

  void on_input_down(uint32_t kind, uint32_t code) { state_.on_input_down(kind, code); }
  void on_input_up(uint32_t kind, uint32_t code) { state_.on_input_up(kind, code); }
  bool capture_mode() const { return state_.capture_mode(); }
  void toggle_overlay() { state_.emit_ptt_message(PttMessage{PttMessageKind::toggle_overlay}); }

 private:
  PttState& state_;
  std::atomic<bool> rshift_held_{false};
};

}  // namespace

void ptt_rawinput_thread(shell::App& app, PttState& state) {
  g_rawinput_started.store(true);
  TalkKeySink sink(state);
  if (auto ran = app.raw_input().run(sink); !ran) shell::log_line("[ptt] " + ran.error());
}

void stop_rawinput_thread(shell::App& app) {
  if (!g_rawinput_started.load()) return;
  app.raw_input().stop();
}

}  // namespace qv::ptt
