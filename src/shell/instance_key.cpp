/*
 * Hashes the folder's text byte by byte, so two spellings of one folder that differ in text give
 * different keys.
 */
#include "shell/instance_key.h"

#include <cstdint>
#include <cstdio>

#include "shell/path_text.h"

namespace qv::shell {

std::string instance_key(const std::filesystem::path& config_dir) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : path_text(config_dir)) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace qv::shell
