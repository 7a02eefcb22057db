/*
 * Checks data against a minisign signature and public key, both given as text. The texts are split
 * into non-empty lines, and the base64 ones decode to bytes whose first two name the algorithm and
 * whose next eight identify the key. Format and key identifier are checked first, then the
 * signature over the data, then the global signature over the trusted comment; the first failure
 * ends the check.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace qv::shell {
namespace {

// The returned views point into the buffer behind `text`, which must outlive them. Blank lines are
// dropped, and a carriage return at a line's end is cut off.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return error("libsodium failed to initialise");
  // Decoded base64 is never longer than its text, so this size is enough until `length` gives the
  // real one.
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return error("malformed base64");
  }
  out.resize(length);
  return out;
}

Status verify_minisign(std::span<const uint8_t> data, std::string_view signature,
                       std::string_view public_key) {
  auto key_lines = lines_of(public_key);
  if (key_lines.empty()) return error("the public key is empty");
  auto key = decode_base64(key_lines.back());
  // 42 bytes: 2 for the algorithm, 8 for the key identifier and 32 for the Ed25519 key.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") {
    return error("the public key is not a minisign Ed25519 key");
  }

  auto sig_lines = lines_of(signature);
  // untrusted comment, signature, trusted comment, global signature
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: ")) {
    return error("the signature is not a minisign signature");
  }
  auto sig = decode_base64(sig_lines[1]);
  // 74 bytes: the same 10 in front, then the 64 of the signature.
  if (!sig || sig->size() != 74) return error("the signature line is malformed");
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return error("the signature's algorithm is unknown");
  }
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) {
    return error("the package was signed with another key");
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  unsigned char digest[crypto_generichash_BYTES_MAX];
  const unsigned char* message = data.data();
  size_t message_size = data.size();
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  if (algorithm == "ED") {
    crypto_generichash(digest, sizeof(digest), data.data(), data.size(), nullptr, 0);
    message = digest;
    message_size = sizeof(digest);
  }
  if (crypto_sign_verify_detached(sig_bytes, message, message_size, pk) != 0) {
    return error("the signature does not match the package");
  }

  std::string_view trusted = sig_lines[2].substr(std::strlen("trusted comment: "));
  auto global = decode_base64(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return error("the global signature is malformed");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment's text
  // without its prefix, which ties the comment to this signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0) {
    return error("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace qv::shell
