// libFuzzer target for everything the server parses from the network: radio and dispatcher
// text messages, audio frames, request targets and form bodies. The first byte picks the
// parser; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol.h"
#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)qv::dispatch::parse_client_message(input);
      break;
    case 1:
      (void)qv::dispatch::parse_dispatch_message(input);
      break;
    case 2:
      (void)qv::dispatch::is_audio_frame(input);
      break;
    case 3:
      (void)qv::dispatch::query_param(input, "token");
      (void)qv::dispatch::form_param(input, "key");
      (void)qv::dispatch::target_path(input);
      break;
    case 4:
      (void)qv::dispatch::html_escape(input);
      (void)qv::dispatch::percent_decode(input, true);
      break;
  }
  return 0;
}
