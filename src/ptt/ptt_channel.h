// The push-to-talk channel: first in, first out, room for 64 messages, any number of
// senders, one receiver. Sending never waits, takes no lock and allocates nothing: a
// message that finds the channel full is dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv::ptt {

enum class PttMessageKind : uint32_t { press = 0, release = 1, capture = 2, toggle_overlay = 3 };

struct PttMessage {
  PttMessageKind kind = PttMessageKind::press;
  uint32_t binding_kind = 0;  // 0 key, 1 mouse; unused for toggle_overlay
  uint32_t code = 0;
  bool operator==(const PttMessage&) const = default;
};

class PttChannel {
 public:
  static constexpr size_t kCapacity = 64;

  PttChannel();
  // Offers the message without waiting; false when the channel is full or closed.
  bool try_send(const PttMessage& message);
  // The oldest message, or none when the channel is empty. Receiver only.
  std::optional<PttMessage> try_receive();
  // Waits for the oldest message; none once the channel is closed and empty. Receiver only.
  std::optional<PttMessage> receive();
  // Ends `receive` once the waiting messages are taken; later sends are refused.
  void close();
  // Messages waiting (a snapshot).
  size_t size() const;

 private:
  struct Cell {
    std::atomic<size_t> sequence;
    PttMessage message;
  };
  std::array<Cell, kCapacity> cells_;
  alignas(64) std::atomic<size_t> head_{0};  // next slot to fill
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to take
  alignas(64) std::atomic<uint32_t> signal_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace qv::ptt
