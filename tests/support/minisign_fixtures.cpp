/*
 * Loads fixture files as raw bytes and encodes byte strings as base64 through libsodium.
 */
#include "support/minisign_fixtures.h"

#include <sodium.h>

#include <fstream>
#include <sstream>

namespace qv::testing {

std::string minisign_fixture(const std::string& name) {
  std::ifstream in(std::string(QV_TEST_FIXTURES) + "/minisign/" + name, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string, not an error.
  ss << in.rdbuf();
  return ss.str();
}

std::string base64(const std::string& bytes) {
  // The length counts a terminating zero: 3 bytes need 4 characters, so 5 here.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace qv::testing
