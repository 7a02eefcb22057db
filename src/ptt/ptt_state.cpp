/*
 * Turns input transitions into ordered press, release and capture messages without taking a lock.
 * Key-down and key-up calls move the wanted half of one atomic word through `want`, and a thread
 * that finds nobody sending runs `send_transitions` until the reported half has caught up.
 * Messages cross the channel to `ptt_emit_thread`, which emits them as front-end events.
 * `start_push_to_talk` has to run first: it creates the channel and publishes the state to callers
 * that have no application handle.
 */
#include "ptt/ptt_state.h"

#include "shell/log.h"
#include "shell/thread.h"

namespace qv::ptt {
namespace {

// The press word holds two slots of 10 bits, the reported input (what the front end was
// last told: 0 idle, else a pressed input) and the wanted one, and a flag telling that a
// thread is sending the messages between them. An input slot is 0x200 | kind << 8 | code;
// pressable inputs are installed bindings, whose codes fit in 8 bits.
constexpr uint64_t kSlotMask = 0x3FF;
constexpr int kWantedShift = 10;
constexpr uint64_t kSending = 1ull << 20;

// Key 84 gives 0x200 | 84 = 0x254 and mouse 1 gives 0x301; the 0x200 bit keeps a valid slot
// different from idle, which is 0. A packed value of 0 wraps to a huge kind and also gives 0.
uint64_t slot_of(uint64_t packed) {
  uint64_t kind = (packed >> 32) - 1;
  uint64_t code = packed & 0xFFFFFFFFu;
  if (kind > 1 || code > 0xFF) return 0;
  return 0x200 | kind << 8 | code;
}

uint64_t packed_of(uint64_t slot) {
  return pack_binding((slot >> 8) & 1, slot & 0xFF);
}

std::atomic<PttState*> g_started{nullptr};

}  // namespace

PttState::~PttState() {
  // The exchange clears the pointer only while it still names this state. The channel must close
  // before the join, because "ptt-emit" would otherwise wait in `receive` forever.
  PttState* self = this;
  g_started.compare_exchange_strong(self, nullptr);
  if (channel_) channel_->close();
  if (emit_thread_.joinable()) emit_thread_.join();
  if (rawinput_thread_.joinable()) rawinput_thread_.join();
}

void PttState::send(PttMessageKind kind, uint64_t packed) {
  emit_ptt_message(
      PttMessage{kind, static_cast<uint32_t>((packed >> 32) - 1), static_cast<uint32_t>(packed)});
}

void PttState::emit_ptt_message(const PttMessage& message) {
  PttChannel* channel = sender_.load(std::memory_order_acquire);
  if (channel != nullptr) channel->try_send(message);
}

void PttState::set_sender(PttChannel* channel) {
  PttChannel* none = nullptr;
  sender_.compare_exchange_strong(none, channel, std::memory_order_acq_rel);
}

void PttState::on_input_down(uint32_t kind, uint32_t code) {
  if (!enabled_.load()) return;
  const uint64_t packed = pack_binding(kind, code);
  if (capture_mode_.load()) {
    // Auto-repeat finds its own input already in `captured_` and sends nothing; the input's
    // release clears it again.
    if (captured_.exchange(packed) != packed) send(PttMessageKind::capture, packed);
    return;
  }
  if (binding_.load() != packed) return;
  const uint64_t slot = slot_of(packed);
  // A held key's auto-repeat finds the press already wanted and does nothing.
  want([slot](uint64_t wanted) -> std::optional<uint64_t> {
    // An input without a slot is dropped here, since a wanted value of 0 means idle.
    if (wanted != 0 || slot == 0) return std::nullopt;
    return slot;
  });
}

// Compares with the pressed word, not the installed binding, so a press can still end after the
// binding has changed or reporting was switched off.
void PttState::release(uint64_t packed) {
  const uint64_t slot = packed == 0 ? 0 : slot_of(packed);
  want([slot, packed](uint64_t wanted) -> std::optional<uint64_t> {
    if (wanted == 0 || (packed != 0 && wanted != slot)) return std::nullopt;
    return 0;
  });
}

template <class Update>
void PttState::want(Update update) {
  uint64_t word = pressed_.load();
  while (true) {
    auto next = update((word >> kWantedShift) & kSlotMask);
    if (!next) return;
    uint64_t changed = (word & ~(kSlotMask << kWantedShift)) | *next << kWantedShift | kSending;
    // On success `word` keeps the value from before the change, so its flag tells whether another
    // thread was already sending. On failure it is reloaded and `update` runs again, so `update`
    // must have no side effects.
    if (pressed_.compare_exchange_weak(word, changed)) break;
  }
  // Another thread is sending: it also sends what this change needs, after its own.
  if (word & kSending) return;
  send_transitions();
}

// Runs only on the thread that set the sending flag. With 0x254 reported and 0x301 wanted, it
// sends the release of key 84, stores 0 as reported, then sends the press of mouse 1.
void PttState::send_transitions() {
  uint64_t word = pressed_.load();
  while (true) {
    const uint64_t reported = word & kSlotMask;
    const uint64_t wanted = (word >> kWantedShift) & kSlotMask;
    if (reported == wanted) {
      // The flag is cleared only if the word has not changed since it was read. Otherwise a change
      // left behind by a thread that saw the flag would stay unsent.
      if (pressed_.compare_exchange_weak(word, word & ~kSending)) return;
      continue;
    }
    // One step at a time: a pressed input is released before another is pressed.
    const uint64_t next = reported != 0 ? 0 : wanted;
    send(reported != 0 ? PttMessageKind::release : PttMessageKind::press,
         packed_of(reported != 0 ? reported : wanted));
    word = pressed_.load();
    // Replaces the reported slot alone; a retry keeps whatever wanted slot other threads stored
    // during the send.
    while (!pressed_.compare_exchange_weak(word, (word & ~kSlotMask) | next)) {
    }
    word = (word & ~kSlotMask) | next;
  }
}

void PttState::on_input_up(uint32_t kind, uint32_t code) {
  const uint64_t packed = pack_binding(kind, code);
  if (capture_mode_.load()) {
    uint64_t expected = packed;
    // Forgets only the latest captured input: with one key held and a second pressed after it,
    // letting go of the first changes nothing.
    captured_.compare_exchange_strong(expected, 0);
    return;
  }
  release(packed);
}

void PttState::release_if_pressed() {
  release(0);
}

shell::Result<Binding> PttState::install_binding(Binding binding) {
  // A refused binding returns before anything changes, so the old binding and a held press both
  // stay.
  auto checked = check_binding_range(binding);
  if (!checked) return checked;
  release_if_pressed();
  binding_.store(pack_binding(binding));
  return binding;
}

void PttState::set_enabled(bool enabled) {
  enabled_.exchange(enabled);
  if (!enabled) release_if_pressed();
}

void PttState::set_capture_mode(bool enabled) {
  if (enabled) {
    release_if_pressed();
    captured_.store(0);
    capture_mode_.exchange(true);
  } else {
    capture_mode_.exchange(false);
    captured_.store(0);
    // A press that raced with entering capture mode is released here, so that no Press
    // stays without its Release.
    release_if_pressed();
  }
}

PttState& ptt_state(shell::App& app) {
  return app.states().get_or_create<PttState>();
}

void on_input_down(uint32_t kind, uint32_t code) {
  if (PttState* s = g_started.load(std::memory_order_acquire)) s->on_input_down(kind, code);
}

void on_input_up(uint32_t kind, uint32_t code) {
  if (PttState* s = g_started.load(std::memory_order_acquire)) s->on_input_up(kind, code);
}

bool ptt_capture_mode() {
  PttState* s = g_started.load(std::memory_order_acquire);
  return s != nullptr && s->capture_mode();
}

void emit_ptt_message(const PttMessage& message) {
  if (PttState* s = g_started.load(std::memory_order_acquire)) s->emit_ptt_message(message);
}

const char* ptt_event_name(PttMessageKind kind) {
  switch (kind) {
    case PttMessageKind::press:
      return "ptt://press";
    case PttMessageKind::release:
      return "ptt://release";
    case PttMessageKind::capture:
      return "ptt://capture";
    case PttMessageKind::toggle_overlay:
      break;
  }
  return "overlay://toggle";
}

void ptt_emit_thread(PttChannel& channel, shell::App& app) {
  while (auto message = channel.receive()) {
    std::string payload = "null";
    if (message->kind != PttMessageKind::toggle_overlay) {
      payload.clear();
      write_binding_json(Binding{static_cast<BindingKind>(message->binding_kind), message->code},
                         payload);
    }
    const char* name = ptt_event_name(message->kind);
    if (auto sent = app.emit(name, payload); !sent) {
      shell::log_line(std::string("[ptt] emit ") + name + " failed: " + sent.error());
    }
  }
}

void start_push_to_talk(shell::App& app, std::function<void()> rawinput_body) {
  PttState& state = ptt_state(app);
  std::call_once(state.start_once_, [&] {
    // Binding and sender are set before `g_started`, so a caller that sees the pointer finds both
    // in place. This store replaces any binding installed before the start.
    state.store_binding(kDefaultBinding);
    state.channel_ = std::make_unique<PttChannel>();
    state.set_sender(state.channel_.get());
    g_started.store(&state);
    PttChannel& channel = *state.channel_;
    auto emit =
        shell::spawn_named_thread("ptt-emit", [&channel, &app] { ptt_emit_thread(channel, app); });
    if (!emit) shell::fatal("failed to spawn ptt-emit thread: " + emit.error());
    state.emit_thread_ = std::move(*emit);
    auto raw = shell::spawn_named_thread("ptt-rawinput", std::move(rawinput_body));
    if (!raw) shell::fatal("failed to spawn ptt-rawinput thread: " + raw.error());
    state.rawinput_thread_ = std::move(*raw);
  });
}

}  // namespace qv::ptt
