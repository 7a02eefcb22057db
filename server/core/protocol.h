// The radio socket's wire format as the server reads and writes it: JSON text messages
// {"type", "data"} and binary audio frames (byte 1, a big-endian 32-bit sequence number,
// one Opus packet). Also the dispatcher socket's requests, which share the text form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::dispatch {

using Json = nlohmann::ordered_json;

// Size limits of inbound messages.
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxOpusBytes = 1275;  // the largest Opus packet
inline constexpr std::size_t kMaxFrameBytes = 5 + kMaxOpusBytes;
inline constexpr std::size_t kMaxMessageBytes = 4096;  // what the socket reads at all

namespace msg {
struct Tune {
  std::string freq;
};
struct TxStart {
  bool emergency = false;
};
struct TxStop {};
struct Emergency {
  bool active = false;
};
struct Deafen {
  bool active = false;
};
// A message the server answers with "error" and this code.
struct Invalid {
  std::string code;
};
}  // namespace msg

using ClientMessage =
    std::variant<msg::Tune, msg::TxStart, msg::TxStop, msg::Emergency, msg::Deafen, msg::Invalid>;

ClientMessage parse_client_message(std::string_view text);

namespace dmsg {
struct Auth {
  std::string key;
};
struct Duty {
  bool on = false;
};
struct Units {};
// The longest timed mute, a day; a longer one is given without seconds (until unmuted).
inline constexpr double kMaxMuteSeconds = 86400;
struct Mute {
  std::string callsign;
  std::optional<double> seconds;  // none: until unmuted
};
struct Unmute {
  std::string callsign;
};
struct EndEmergency {
  std::string callsign;
};
struct WhisperBegin {
  int64_t device = 0;
};
struct WhisperEnd {};
struct Talk {
  int64_t freq_khz = 0;
  bool active = false;
};
}  // namespace dmsg

using DispatchMessage =
    std::variant<dmsg::Auth, dmsg::Duty, dmsg::Units, dmsg::Mute, dmsg::Unmute, dmsg::EndEmergency,
                 dmsg::WhisperBegin, dmsg::WhisperEnd, dmsg::Talk, msg::Invalid>;

DispatchMessage parse_dispatch_message(std::string_view text);

// A valid inbound audio frame: kind 1, a sequence number and 1 to kMaxOpusBytes of packet.
bool is_audio_frame(std::string_view bytes);

// Compact JSON text. Bytes that are not UTF-8 (text stored by an older build, or by hand) come
// out as U+FFFD: stored text never aborts an answer.
std::string json_text(const Json& value);

// One text message: {"type": type, "data": data}, or without "data" when it is null.
std::string encode(std::string_view type, const Json& data = nullptr);

}  // namespace qv::dispatch
