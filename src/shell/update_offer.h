// What the update server offers and how a downloaded package is held against it.
//
// The endpoint answers 204 when there is nothing newer, or 200 with
//   {"version": "0.7.0", "url": "https://…/package", "signature": "<the .minisig text,
//    or its base64>"}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
};

// [major, minor, patch] of a version text: an optional leading "v", one to three groups of
// digits separated by ".", and an optional "-" or "+" with anything after it, which is ignored;
// missing groups are 0. None for anything else.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// Whether `candidate` is a version strictly newer than `current`; false when either is none.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version);

// The endpoint's answer: the offer, none when there is nothing newer (204), or why the answer
// is not one.
Result<std::optional<UpdateOffer>> parse_update_answer(int status, std::string_view body);

// Checks `package` against `signature` (the .minisig text or its base64) and `public_key` (the
// base64 of a minisign public key file). Every refusal begins "update signature rejected: ".
Status verify_update_package(std::span<const uint8_t> package, std::string_view signature,
                             std::string_view public_key);

}  // namespace qv::shell
