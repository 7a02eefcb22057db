// The minisign fixtures (tests/fixtures/minisign): a package, its signatures and the key, and
// base64 as the update answers and the configuration carry them.
#pragma once

#include <string>

namespace qv::testing {

// The whole file `name` of the fixtures' minisign folder.
std::string minisign_fixture(const std::string& name);

// Standard base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace qv::testing
