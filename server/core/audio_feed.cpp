/*
 * Rewrites the big-endian sequence number in bytes 1 to 4 of a frame, so that voices heard in turn
 * form one stream.
 */
#include "core/audio_feed.h"

#include <algorithm>
#include <string>

namespace qv::dispatch {
namespace {

// The frame must hold at least five bytes; nothing here checks it.
uint32_t frame_seq(std::string_view frame) {
  return static_cast<uint32_t>(static_cast<unsigned char>(frame[1])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[3])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(frame[4]));
}

}  // namespace

Payload AudioFeed::frame(uint64_t voice, std::string_view bytes, Payload& shared) {
  uint32_t seq = frame_seq(bytes);
  if (voice_ != voice) {
    // Unsigned wraparound lets the shift go either way: with last_ 41, a first seq of 7 or of 100
    // goes out as 42.
    shift_ = voice_ == 0 ? 0 : last_ + 1 - seq;
    if (voice_ == 0) last_ = seq;
    voice_ = voice;
  }
  uint32_t out = seq + shift_;
  // A late frame with a lower number does not pull last_ back.
  last_ = std::max(last_, out);
  if (shift_ == 0) {
    if (!shared) shared = make_payload(std::string(bytes));
    return shared;
  }
  std::string frame(bytes);
  for (int i = 0; i < 4; ++i)
    frame[static_cast<std::size_t>(1 + i)] = static_cast<char>(out >> (24 - 8 * i));
  return make_payload(std::move(frame));
}

}  // namespace qv::dispatch
