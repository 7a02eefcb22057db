#include "ptt/ptt_channel.h"

namespace qv::ptt {

PttChannel::PttChannel() {
  for (size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool PttChannel::try_send(const PttMessage& message) {
  if (closed_.load(std::memory_order_acquire)) return false;
  size_t pos = head_.load(std::memory_order_relaxed);
  Cell* cell;
  while (true) {
    cell = &cells_[pos % kCapacity];
    size_t seq = cell->sequence.load(std::memory_order_acquire);
    auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
  cell->message = message;
  cell->sequence.store(pos + 1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  return true;
}

std::optional<PttMessage> PttChannel::try_receive() {
  size_t pos = tail_.load(std::memory_order_relaxed);
  Cell& cell = cells_[pos % kCapacity];
  if (cell.sequence.load(std::memory_order_acquire) != pos + 1) return std::nullopt;
  PttMessage message = cell.message;
  cell.sequence.store(pos + kCapacity, std::memory_order_release);
  tail_.store(pos + 1, std::memory_order_relaxed);
  return message;
}

std::optional<PttMessage> PttChannel::receive() {
  while (true) {
    uint32_t seen = signal_.load(std::memory_order_acquire);
    if (auto m = try_receive()) return m;
    if (closed_.load(std::memory_order_acquire)) return try_receive();
    signal_.wait(seen, std::memory_order_acquire);
  }
}

void PttChannel::close() {
  closed_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_all();
}

size_t PttChannel::size() const {
  size_t head = head_.load(std::memory_order_acquire);
  size_t tail = tail_.load(std::memory_order_acquire);
  return head > tail ? head - tail : 0;
}

}  // namespace qv::ptt
