/*
 * Turns untrusted text into typed requests and values back into JSON text. Both parsers open the
 * envelope first, which settles size, syntax and shape, and then pick the message by its type. The
 * small field readers give nothing for a missing or wrongly typed field, and each parser decides
 * whether that is an error or a default. Failures come back as `msg::Invalid` with a code, not as
 * exceptions.
 */
#include "core/protocol.h"

#include <cmath>

namespace qv::dispatch {
namespace {

// A message's text "type" and its "data" object (empty when absent or null).
struct Envelope {
  std::string type;
  Json data;
};

std::variant<Envelope, msg::Invalid> open_envelope(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxTextBytes) return msg::Invalid{"too_large"};
  // The `false` turns exceptions off: bad syntax yields a discarded value, tested next.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return msg::Invalid{"bad_json"};
  if (!root.is_object()) return msg::Invalid{"bad_request"};
  auto type = root.find("type");
  if (type == root.end() || !type->is_string()) return msg::Invalid{"bad_request"};
  Envelope env{type->get<std::string>(), Json::object()};
  auto data = root.find("data");
  if (data != root.end() && !data->is_null()) {
    if (!data->is_object()) return msg::Invalid{"bad_request"};
    env.data = std::move(*data);
  }
  return env;
}

std::optional<bool> boolean(const Json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> text(const Json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> integer(const Json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    // Some clients may write whole numbers as 5.0, which is taken as 5, while 5.5 is refused. The
    // bound stays below 2^53 (about 9.007e15), up to which a double holds every whole number
    // exactly, and keeps the cast in range.
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e15)
      return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

ClientMessage parse_client_message(std::string_view input) {
  auto opened = open_envelope(input);
  if (auto* invalid = std::get_if<msg::Invalid>(&opened)) return *invalid;
  const Envelope& env = std::get<Envelope>(opened);
  const Json& data = env.data;
  const msg::Invalid bad{"bad_request"};
  if (env.type == "tune") {
    auto freq = text(data, "freq");
    if (!freq) return bad;
    return msg::Tune{std::move(*freq)};
  }
  if (env.type == "tx_start") {
    // Absent means false, but a present value that is not a boolean is refused, null included,
    // rather than read as an ordinary transmission.
    if (data.contains("emergency") && !boolean(data, "emergency")) return bad;
    return msg::TxStart{boolean(data, "emergency").value_or(false)};
  }
  if (env.type == "tx_stop") return msg::TxStop{};
  if (env.type == "emergency" || env.type == "deafen") {
    auto active = boolean(data, "active");
    if (!active) return bad;
    if (env.type == "emergency") return msg::Emergency{*active};
    return msg::Deafen{*active};
  }
  return msg::Invalid{"unknown_type"};
}

DispatchMessage parse_dispatch_message(std::string_view input) {
  auto opened = open_envelope(input);
  if (auto* invalid = std::get_if<msg::Invalid>(&opened)) return *invalid;
  const Envelope& env = std::get<Envelope>(opened);
  const Json& data = env.data;
  const msg::Invalid bad{"bad_request"};
  if (env.type == "auth") {
    auto key = text(data, "key");
    if (!key) return bad;
    return dmsg::Auth{std::move(*key)};
  }
  if (env.type == "duty") {
    auto on = boolean(data, "on");
    if (!on) return bad;
    return dmsg::Duty{*on};
  }
  if (env.type == "units") return dmsg::Units{};
  if (env.type == "mute" || env.type == "unmute" || env.type == "emergency_end") {
    auto callsign = text(data, "callsign");
    if (!callsign) return bad;
    if (env.type == "unmute") return dmsg::Unmute{std::move(*callsign)};
    if (env.type == "emergency_end") return dmsg::EndEmergency{std::move(*callsign)};
    dmsg::Mute mute{std::move(*callsign), std::nullopt};
    // Null counts as absent and mutes until unmuted. Otherwise the value must be above 0 and at
    // most 86400: 0.5 passes, 0 and 86401 are refused.
    if (auto it = data.find("seconds"); it != data.end() && !it->is_null()) {
      if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0 ||
          it->get<double>() > dmsg::kMaxMuteSeconds)
        return bad;
      mute.seconds = it->get<double>();
    }
    return mute;
  }
  if (env.type == "whisper_begin") {
    auto device = integer(data, "device");
    if (!device) return bad;
    return dmsg::WhisperBegin{*device};
  }
  if (env.type == "whisper_end") return dmsg::WhisperEnd{};
  if (env.type == "talk") {
    auto freq = integer(data, "freq_khz");
    auto active = boolean(data, "active");
    // A frequency is needed only to start talking; a stop without one carries 0.
    if (!active || (*active && !freq)) return bad;
    return dmsg::Talk{freq.value_or(0), *active};
  }
  return msg::Invalid{"unknown_type"};
}

bool is_audio_frame(std::string_view bytes) {
  // Five header bytes plus 1 to 1275 of packet give sizes from 6 to 1280.
  return bytes.size() > 5 && bytes.size() <= kMaxFrameBytes && bytes[0] == 1;
}

std::string encode(std::string_view type, const Json& data) {
  Json message = Json::object();
  message["type"] = type;
  // Null drops the key altogether, so `encode("unmuted")` gives {"type":"unmuted"}.
  if (!data.is_null()) message["data"] = data;
  return json_text(message);
}

std::string json_text(const Json& value) {
  // The library's default handler throws on invalid UTF-8; `replace` does not.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv::dispatch
