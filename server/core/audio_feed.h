// The renumbering of the audio frames one radio receives.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/outlet.h"

namespace qv::dispatch {

// The audio a radio receives is one stream: when the voice it hears changes, the new voice's
// sequence numbers are shifted to follow on from the last one sent, so that the radio's stream
// never goes back nor jumps.
class AudioFeed {
 public:
  // The radio's player starts afresh: the next voice keeps its own numbers.
  void restart() { voice_ = 0; }

  // The frame `bytes` of the voice `voice` (not 0) as this radio gets it. A frame that keeps
  // its number is `shared`, made once for every radio that gets it unchanged.
  Payload frame(uint64_t voice, std::string_view bytes, Payload& shared);

 private:
  uint64_t voice_ = 0;  // none yet, or since the radio's player starts afresh
  uint32_t shift_ = 0;
  uint32_t last_ = 0;
};

}  // namespace qv::dispatch
