/*
 * Counts a download's bytes against its limits as they arrive and turns a breach into an error
 * that names what was being fetched. The caller reports the announced length first, if there is
 * one, then hands over each read, and at the end asks whether everything came. No clock is read
 * here: the time comes in with each read, so the stall window and the deadline are checked only
 * then.
 */
#include "shell/transfer_watch.h"

#include <algorithm>

namespace qv::shell {

// `limits` is kept by reference and must outlive the watch. The first stall window opens with the
// transfer itself.
TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point start)
    : limits_(limits), start_(start), window_start_(start) {}

Status TransferWatch::announced(std::uint64_t length) {
  if (length > limits_.max_bytes) {
    return error(limits_.what + " is larger than the limit of " + size_text(limits_.max_bytes) +
                 " (it announced " + std::to_string(length) + " bytes)");
  }
  announced_ = length;
  return {};
}

Status TransferWatch::take(std::string& body, std::string_view bytes, Clock::time_point now) {
  // Subtracting from the cap cannot wrap, because this check keeps `total_` at or below it. With a
  // cap of 100 and 90 already in, 10 more bytes pass and 11 are refused.
  if (bytes.size() > limits_.max_bytes - total_) {
    return error(limits_.what + " is larger than the limit of " + size_text(limits_.max_bytes));
  }
  const std::uint64_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    // The room grows through halves of the cap, from 64 KiB on: each step at least doubles the
    // one before, which the string then takes exactly as asked, and the last step is the cap.
    std::uint64_t room = limits_.max_bytes;
    while (room / 2 >= std::max<std::uint64_t>(needed, 64 * 1024)) room /= 2;
    // With a cap of 64 MiB and 100 KiB needed, the halving stops at 128 KiB, since 64 KiB would be
    // too small.
    body.reserve(room);
  }
  body.append(bytes);
  total_ += bytes.size();
  window_bytes_ += bytes.size();
  if (now - start_ > limits_.deadline) {
    return error(limits_.what + " took longer than the limit of " +
                 duration_text(limits_.deadline) + " (" + size_text(total_) + " had come)");
  }
  // The first read at or after the window's end closes it, and the next window opens at that read.
  // With 30 s windows, reads at 29 s and 41 s both count for the first, and the second runs from
  // 41 s.
  if (now - window_start_ >= limits_.stall_window) {
    if (window_bytes_ < limits_.min_progress) return error(stalled());
    window_start_ = now;
    window_bytes_ = 0;
  }
  return {};
}

Status TransferWatch::finished() const {
  // Without an announced length there is nothing to compare, and any total passes.
  if (announced_ && total_ != *announced_) {
    return error("the answer was cut short after " + std::to_string(total_) + " of " +
                 std::to_string(*announced_) + " bytes");
  }
  return {};
}

std::string TransferWatch::stalled() const {
  return limits_.what + " stalled: less than " + size_text(limits_.min_progress) + " came in " +
         duration_text(limits_.stall_window) + " (" + size_text(total_) + " had come)";
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  // Only exact multiples take the larger unit, so no size is rounded: 2048 gives "2 KiB", 1536
  // stays "1536 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // The same rule for durations: 120000 gives "2 min", 90000 gives "90 s".
  if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace qv::shell
