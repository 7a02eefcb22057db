// The talk key's lock-free state: for every key or side-button transition that raw input
// reports it decides whether it is a talk-key press, a release, a captured input or
// nothing, and offers the result to the push-to-talk channel, which "ptt-emit" turns into
// front-end events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ptt/binding.h"
#include "ptt/ptt_channel.h"
#include "shell/app.h"

namespace qv::ptt {

class PttState {
 public:
  PttState() = default;
  // Closes the channel and waits for the threads started by `start_push_to_talk` (the
  // raw-input source must have been stopped first).
  ~PttState();
  PttState(const PttState&) = delete;
  PttState& operator=(const PttState&) = delete;

  // Every key or side-button transition (kind number 0 key, 1 mouse). No lock, no
  // allocation, no wait.
  void on_input_down(uint32_t kind, uint32_t code);
  void on_input_up(uint32_t kind, uint32_t code);

  // Ends a reported press with a Release naming the pressed input.
  void release_if_pressed();
  // Range check, release of a held talk key, then the new binding takes effect.
  shell::Result<Binding> install_binding(Binding binding);
  // Offers the message to the channel; dropped when there is none yet or it is full.
  void emit_ptt_message(const PttMessage& message);

  // Sets the channel messages go to; only the first call takes effect.
  void set_sender(PttChannel* channel);

  std::optional<Binding> binding() const { return unpack_binding(binding_.load()); }
  void store_binding(Binding b) { binding_.store(pack_binding(b)); }

  // Talk-key reporting on or off; switching off releases a held talk key.
  void set_enabled(bool enabled);
  // Capture mode: the next input pressed is reported as a capture instead of a press.
  void set_capture_mode(bool enabled);
  bool capture_mode() const { return capture_mode_.load(); }
  bool enabled() const { return enabled_.load(); }

 private:
  friend void start_push_to_talk(shell::App& app, std::function<void()> rawinput_body);

  void send(PttMessageKind kind, uint64_t packed);
  // Releases the press of `packed` (or of whatever is pressed, when `packed` is 0).
  void release(uint64_t packed);
  // Moves the wanted press state with `update` (none: leave it) and sends the messages
  // that bring the front end there, unless another thread is sending them already.
  template <class Update>
  void want(Update update);
  void send_transitions();

  std::atomic<bool> enabled_{true};
  std::atomic<bool> capture_mode_{false};
  std::atomic<uint64_t> captured_{0};
  // The reported and the wanted press, and whether a thread is sending between them (the
  // layout is in ptt_state.cpp). Only the sending thread sends Press and Release, so the
  // front end gets them in the order the state went through.
  std::atomic<uint64_t> pressed_{0};
  std::atomic<uint64_t> binding_{0};
  std::atomic<PttChannel*> sender_{nullptr};

  std::once_flag start_once_;
  std::unique_ptr<PttChannel> channel_;
  std::thread emit_thread_;
  std::thread rawinput_thread_;
};

// The process's push-to-talk state (kept in the application's managed state).
PttState& ptt_state(shell::App& app);

// Once per process: key 84 becomes the talk key, the channel of 64 messages is created,
// then "ptt-emit" and "ptt-rawinput" (running `rawinput_body`) start; a thread that cannot
// start ends the program. Later calls do nothing.
void start_push_to_talk(shell::App& app, std::function<void()> rawinput_body);

// Body of "ptt-emit": emits each message to every listener until the channel closes.
void ptt_emit_thread(PttChannel& channel, shell::App& app);

// The raw-input side has no application handle: these reach the state that
// `start_push_to_talk` started (before that, and after it is gone, nothing happens).
void on_input_down(uint32_t kind, uint32_t code);
void on_input_up(uint32_t kind, uint32_t code);
bool ptt_capture_mode();
void emit_ptt_message(const PttMessage& message);

// The event name of a message kind ("ptt://press", ..., "overlay://toggle").
const char* ptt_event_name(PttMessageKind kind);

}  // namespace qv::ptt
