/*
 * Checks the text and byte formats that radios and dispatchers send, the replies that encode
 * builds, and the URL and HTML helpers. Client messages go through describe, which flattens the
 * parsed variant to a short string so that one table can compare accepted and refused input alike.
 * Dispatcher messages are checked by the variant alternative they come back as, with msg::Invalid
 * as the refusal in both directions.
 */
#include "core/protocol.h"

#include <gtest/gtest.h>

#include "core/url.h"

namespace qv::dispatch {
namespace {

// Visits the variant and names the alternative it holds together with its payload. Every
// alternative of ClientMessage needs a branch here, since the lambda has no return after the last
// one.
std::string describe(const ClientMessage& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using M = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<M, msg::Tune>) return "tune " + v.freq;
        if constexpr (std::is_same_v<M, msg::TxStart>)
          return std::string("tx_start ") + (v.emergency ? "true" : "false");
        if constexpr (std::is_same_v<M, msg::TxStop>) return "tx_stop";
        if constexpr (std::is_same_v<M, msg::Emergency>)
          return std::string("emergency ") + (v.active ? "true" : "false");
        if constexpr (std::is_same_v<M, msg::Deafen>)
          return std::string("deafen ") + (v.active ? "true" : "false");
        if constexpr (std::is_same_v<M, msg::Invalid>) return "error " + v.code;
      },
      m);
}

// Separates three kinds of refusal. Text that does not parse, including empty text, is bad_json;
// JSON of the wrong shape, such as null, an array or a number where a string belongs, is
// bad_request; a well-formed type that is not known is unknown_type. A tx_start without data
// counts as emergency false, but a value of the wrong type is refused rather than converted.
TEST(ProtocolTest, ClientMessages) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"type":"tune","data":{"freq":"106900"}})", "tune 106900"},
      {R"({"data":{"freq":"81000"},"type":"tune"})", "tune 81000"},
      {R"({"type":"tune","data":{"freq":106900}})", "error bad_request"},
      {R"({"type":"tune"})", "error bad_request"},
      {R"({"type":"tx_start","data":{"emergency":false}})", "tx_start false"},
      {R"({"type":"tx_start","data":{"emergency":true}})", "tx_start true"},
      {R"({"type":"tx_start"})", "tx_start false"},
      {R"({"type":"tx_start","data":{"emergency":"yes"}})", "error bad_request"},
      {R"({"type":"tx_stop"})", "tx_stop"},
      {R"({"type":"tx_stop","data":null})", "tx_stop"},
      {R"({"type":"emergency","data":{"active":true}})", "emergency true"},
      {R"({"type":"deafen","data":{"active":false}})", "deafen false"},
      {R"({"type":"deafen","data":{"active":1}})", "error bad_request"},
      {R"({"type":"deafen","data":[true]})", "error bad_request"},
      {R"({"type":"launch"})", "error unknown_type"},
      {R"({"type":7})", "error bad_request"},
      {R"(["tune"])", "error bad_request"},
      {"null", "error bad_request"},
      {"not json", "error bad_json"},
      {"", "error bad_json"},
      {R"({"type":"tune","data":{"freq":")" + std::string(2000, '1') + "\"}}", "error too_large"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(parse_client_message(c.text)), c.expected) << c.text;
}

TEST(ProtocolTest, DispatchMessages) {
  auto mute = parse_dispatch_message(R"({"type":"mute","data":{"callsign":"1A","seconds":30}})");
  ASSERT_TRUE(std::holds_alternative<dmsg::Mute>(mute));
  EXPECT_EQ(std::get<dmsg::Mute>(mute).seconds, 30.0);
  // A day of 86400 seconds is the longest mute accepted; 86401 is among the refused cases below.
  auto day = parse_dispatch_message(R"({"type":"mute","data":{"callsign":"1A","seconds":86400}})");
  EXPECT_EQ(std::get<dmsg::Mute>(day).seconds, 86400.0);
  auto open_ended = parse_dispatch_message(R"({"type":"mute","data":{"callsign":"1A"}})");
  // A missing seconds is no error and stays empty, which keeps it apart from a mute of 0 seconds.
  EXPECT_FALSE(std::get<dmsg::Mute>(open_ended).seconds.has_value());
  const char* refused[] = {
      R"({"type":"mute","data":{"callsign":"1A","seconds":-1}})",
      R"({"type":"mute","data":{"callsign":"1A","seconds":1e308}})",
      R"({"type":"mute","data":{"callsign":"1A","seconds":86401}})",
      R"({"type":"mute","data":{"seconds":5}})",
      R"({"type":"whisper_begin","data":{"device":"7"}})",
      R"({"type":"whisper_begin","data":{"device":7.5}})",
      R"({"type":"talk","data":{"active":true}})",
      R"({"type":"duty"})",
  };
  for (const char* text : refused)
    EXPECT_TRUE(std::holds_alternative<msg::Invalid>(parse_dispatch_message(text))) << text;
  auto whisper = parse_dispatch_message(R"({"type":"whisper_begin","data":{"device":7}})");
  EXPECT_EQ(std::get<dmsg::WhisperBegin>(whisper).device, 7);
  // Stopping needs nothing but the flag, whereas active true with no further data is refused
  // above.
  auto stop = parse_dispatch_message(R"({"type":"talk","data":{"active":false}})");
  EXPECT_FALSE(std::get<dmsg::Talk>(stop).active);
}

TEST(ProtocolTest, AudioFrames) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; as a plain C string the frame would end after its first
  // byte. Five bytes stand before the packet, so six are the shortest valid frame.
  EXPECT_TRUE(is_audio_frame("\x01\x00\x00\x00\x07\xAA"s));
  EXPECT_FALSE(is_audio_frame("\x01\x00\x00\x00\x07"s));  // no packet
  EXPECT_FALSE(is_audio_frame("\x02\x00\x00\x00\x07\xAA"s));
  // The limit counts the packet alone: 5 + kMaxOpusBytes bytes pass, and one more is refused.
  EXPECT_TRUE(is_audio_frame("\x01\x00\x00\x00\x07"s + std::string(kMaxOpusBytes, 'x')));
  EXPECT_FALSE(is_audio_frame("\x01\x00\x00\x00\x07"s + std::string(kMaxOpusBytes + 1, 'x')));
}

TEST(ProtocolTest, EncodeLeavesOutAbsentData) {
  EXPECT_EQ(encode("emergency_end"), R"({"type":"emergency_end"})");
  EXPECT_EQ(encode("deafen_ack", Json{{"active", true}}),
            R"({"type":"deafen_ack","data":{"active":true}})");
  // Text that is not UTF-8 (a callsign typed oddly) cannot break the encoder.
  EXPECT_EQ(encode("x", Json{{"c", std::string("\xff")}}),
            "{\"type\":\"x\",\"data\":{\"c\":\"\xEF\xBF\xBD\"}}");
}

TEST(UrlTest, QueryAndFormValues) {
  EXPECT_EQ(query_param("/radio/ws?token=a%2Bb%3D", "token"), "a+b=");
  EXPECT_EQ(query_param("/radio/pair?pick=1&code=AB12", "code"), "AB12");
  // A parameter that is present but empty gives an empty string, while an absent one gives
  // nullopt.
  EXPECT_EQ(query_param("/radio/pair?code=", "code"), "");
  EXPECT_EQ(query_param("/radio/pair", "code"), std::nullopt);
  // A broken escape, a cut-off escape and an encoded zero byte make the whole value nullopt
  // instead of yielding a partial text.
  EXPECT_EQ(query_param("/x?code=%zz", "code"), std::nullopt);
  EXPECT_EQ(query_param("/x?code=%4", "code"), std::nullopt);
  EXPECT_EQ(query_param("/x?code=a%00b", "code"), std::nullopt);
  // In form data a plus sign stands for a space; a literal plus has to arrive as %2B.
  EXPECT_EQ(form_param("code=ab+cd&key=QVK-1", "code"), "ab cd");
  EXPECT_EQ(form_param("code=ab&key=QVK-1", "key"), "QVK-1");
  EXPECT_EQ(target_path("/radio/pair?code=1"), "/radio/pair");
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace qv::dispatch
