/*
 * Draws random secrets with libsodium and turns text into a fixed-length hex digest. A unit key is
 * assembled from new_code groups, while normalising and hashing are separate steps: a caller that
 * wants differently typed forms of a key to match must normalise before it hashes.
 */
#include "core/secrets.h"

#include <sodium.h>

#include <array>

namespace qv::dispatch {

bool init_secrets() {
  return sodium_init() >= 0;
}

std::string new_device_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The length macro counts a terminating NUL, so the buffer holds 44 characters for 32 bytes and
  // is cut to 43 here.
  out.resize(out.find('\0'));
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

std::string new_code(std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kCodeAlphabet[randombytes_uniform(static_cast<uint32_t>(kCodeAlphabet.size()))]);
  }
  return out;
}

std::string new_unit_key() {
  std::string out = "QVK";
  for (int group = 0; group < 5; ++group) {
    out += '-';
    out += new_code(5);
  }
  return out;
}

std::string normalize_typed(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

std::string secret_hash(std::string_view text) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  // sodium_bin2hex ends its output with a NUL: 65 characters are written and 64 kept.
  hex.pop_back();
  return hex;
}

}  // namespace qv::dispatch
