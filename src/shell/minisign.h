// Minisign signatures (Ed25519, plain or over the BLAKE2b-512 hash of the file), checked
// with libsodium.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

// Checks `signature` (the text of a .minisig file) over `data` against `public_key` (the
// text of a minisign public key file, or its last line alone): the key identifiers must
// match, the signature must verify, and so must the global signature over the trusted
// comment. The error says which check failed.
Status verify_minisign(std::span<const uint8_t> data, std::string_view signature,
                       std::string_view public_key);

// Decodes standard base64 (with padding); none on malformed input.
Result<std::string> decode_base64(std::string_view text);

}  // namespace qv::shell
