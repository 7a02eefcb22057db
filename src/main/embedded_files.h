// The front end's files, stored inside the executable as one Brotli stream each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

struct EmbeddedFile {
  std::string_view key;     // path from the front end's root, always beginning with "/"
  std::string_view stored;  // one complete Brotli stream of the file's bytes
};

// A read-only table of files sorted by key (the build tool sorts it).
struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
};

// The application's table, generated at build time from the front end's build output.
EmbeddedTable embedded_front_end();

// The file's whole bytes, decompressed anew on every call; none for a path that is not exactly
// a key (byte for byte, leading "/" included) or whose stream does not decompress.
std::optional<std::vector<uint8_t>> get_embedded_file(const EmbeddedTable& table,
                                                      std::string_view path);
std::optional<std::vector<uint8_t>> get_embedded_file(std::string_view path);

// How many files have been decompressed in this process.
uint64_t embedded_decompressions();

}  // namespace qv
