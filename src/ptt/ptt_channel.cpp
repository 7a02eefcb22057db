/*
 * Passes messages from several senders to one receiver through a fixed ring of cells without a
 * lock. A cell's sequence number equals a position when the cell is free for it and is one more
 * when filled. Senders claim positions by advancing head_; tail_ moves by a plain store, so there
 * must be only one receiver. signal_ counts sends and close(), so that a sleeping receiver notices
 * them.
 */
#include "ptt/ptt_channel.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::ptt {

namespace {

// The receiver's sleep until `word` is no longer `seen`, and the senders' wake-ups. On Windows
// they are the system's address waits: libstdc++ has no native form of std::atomic's wait there,
// and its stand-in (g++ 12) can miss a notify, leaving the receiver asleep with messages waiting.
#ifdef _WIN32
void wait_while_unchanged(std::atomic<uint32_t>& word, uint32_t seen) {
  // WaitOnAddress may return without a change, so the word is checked again each time.
  while (word.load(std::memory_order_acquire) == seen) {
    WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
  }
}
void wake_one(std::atomic<uint32_t>& word) {
  WakeByAddressSingle(&word);
}
void wake_all(std::atomic<uint32_t>& word) {
  WakeByAddressAll(&word);
}
#else
void wait_while_unchanged(std::atomic<uint32_t>& word, uint32_t seen) {
  word.wait(seen, std::memory_order_acquire);
}
void wake_one(std::atomic<uint32_t>& word) {
  word.notify_one();
}
void wake_all(std::atomic<uint32_t>& word) {
  word.notify_all();
}
#endif

}  // namespace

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
    // Zero means the cell is free for `pos`; negative, still unread from one lap ago; positive,
    // another sender took `pos`.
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
  // Release makes the message visible before its number; try_receive() looks for exactly pos + 1.
  cell->sequence.store(pos + 1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  wake_one(signal_);
  return true;
}

std::optional<PttMessage> PttChannel::try_receive() {
  size_t pos = tail_.load(std::memory_order_relaxed);
  Cell& cell = cells_[pos % kCapacity];
  if (cell.sequence.load(std::memory_order_acquire) != pos + 1) return std::nullopt;
  PttMessage message = cell.message;
  // Frees the cell for the sender one lap later.
  cell.sequence.store(pos + kCapacity, std::memory_order_release);
  tail_.store(pos + 1, std::memory_order_relaxed);
  return message;
}

std::optional<PttMessage> PttChannel::receive() {
  while (true) {
    // Read before looking: a send after this changes signal_, so the wait returns at once.
    uint32_t seen = signal_.load(std::memory_order_acquire);
    if (auto m = try_receive()) return m;
    // Looks again, as a message may have arrived between the failed try and this check.
    if (closed_.load(std::memory_order_acquire)) return try_receive();
    wait_while_unchanged(signal_, seen);
  }
}

void PttChannel::close() {
  closed_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  wake_all(signal_);
}

size_t PttChannel::size() const {
  size_t head = head_.load(std::memory_order_acquire);
  // The tail is read later and may have passed the older head, hence the zero.
  size_t tail = tail_.load(std::memory_order_acquire);
  return head > tail ? head - tail : 0;
}

}  // namespace qv::ptt
