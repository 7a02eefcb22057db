/*
 * Holds the parts of an update check that need no network: filling in the address to ask, reading
 * the answer into an offer, comparing versions and checking a package's signature. The functions
 * share no state and report failure by value. Reading an answer does not compare its version with
 * the running one; that is a separate call for the caller to make.
 */
#include "shell/update_offer.h"

#include <nlohmann/json.hpp>

#include "shell/minisign.h"

namespace qv::shell {
namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // is not expanded again and the loop ends.
    at += with.size();
  }
}

}  // namespace

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Without a suffix the search gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> numbers{0, 0, 0};
  for (size_t group = 0;; ++group) {
    if (group == numbers.size()) return std::nullopt;
    const std::string_view part = text.substr(0, text.find('.'));
    // Up to 18 digits: every such number fits.
    if (part.empty() || part.size() > 18) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      numbers[group] = numbers[group] * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The group that fills the rest of the text is the last. After "1." an empty rest remains,
    // which the next round refuses.
    if (part.size() == text.size()) return numbers;
    text.remove_prefix(part.size() + 1);
  }
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  // Arrays compare number by number from the left, so 0.10.0 is newer than 0.9.9. As suffixes are
  // dropped, 0.7.0-beta and 0.7.0 are equal and neither is newer.
  return a && b && *a > *b;
}

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<std::optional<UpdateOffer>> parse_update_answer(int status, std::string_view body) {
  if (status == 204) return std::nullopt;
  if (status != 200) return error("the update server answered " + std::to_string(status));
  // With exceptions turned off, malformed JSON yields a discarded value. That is no object, so it
  // ends in the same error as a missing field.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  auto text = [&doc](const char* key) {
    // `contains` has to come first: on this non-const document, operator[] would insert a null for
    // an absent key.
    return doc.is_object() && doc.contains(key) && doc[key].is_string();
  };
  if (!text("version") || !text("url") || !text("signature")) {
    return error("the update server's answer lacks version, url or signature");
  }
  return UpdateOffer{doc["version"], doc["url"], doc["signature"]};
}

Status verify_update_package(std::span<const uint8_t> package, std::string_view signature,
                             std::string_view public_key) {
  std::string minisig(signature);
  // A plain signature text starts with this line, whose space and colon are outside the base64
  // alphabet, so the two forms cannot be confused.
  if (!signature.starts_with("untrusted comment:")) {
    auto decoded = decode_base64(signature);
    if (!decoded) return error("update signature rejected: the signature is malformed");
    minisig = *decoded;
  }
  auto key = decode_base64(public_key);
  if (!key) return error("update signature rejected: the configured key is malformed");
  if (auto verified = verify_minisign(package, minisig, *key); !verified) {
    return error("update signature rejected: " + verified.error());
  }
  return {};
}

}  // namespace qv::shell
