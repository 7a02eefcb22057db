// Random secrets and their stored form: device tokens, unit keys and pairing codes.
// Only hashes of tokens and keys are ever stored; the plain text lives in memory just long
// enough to be handed to its owner.
#pragma once

#include <string>
#include <string_view>

namespace qv::dispatch {

// Must run once before any other function here; false when libsodium cannot start.
bool init_secrets();

// 32 random bytes as unpadded base64url (43 characters, safe in a URL query).
std::string new_device_token();

// A unit key as an administrator hands it out: "QVK-" and five groups of five characters
// from the code alphabet, separated by "-".
std::string new_unit_key();

// The alphabet of pairing codes and unit keys: no 0/O, 1/I/L or other look-alikes.
inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// `length` characters drawn uniformly from kCodeAlphabet.
std::string new_code(std::size_t length);

// Upper-cases the text and drops white space and "-", so that a code or key typed by hand
// with lower case letters or without its dashes still matches.
std::string normalize_typed(std::string_view text);

// Hex of a BLAKE2b-256 hash of the text; what the store keeps for tokens and keys.
std::string secret_hash(std::string_view text);

}  // namespace qv::dispatch
