/*
 * Finds a front-end file by binary search in a sorted table and unpacks its Brotli stream into a
 * fresh buffer. The lookup without a table argument runs the same search on the application's own
 * table. Nothing is cached: the only state kept between calls is the process-wide count of
 * unpackings.
 */
#include "main/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace qv {

namespace {

std::atomic<uint64_t> g_decompressions{0};

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<uint8_t>> decompress(std::string_view stored) {
  // Counted before decoding, so a damaged stream counts too, while an unknown path does not.
  g_decompressions.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  // The floor of 16 matters for an empty entry, since doubling a size of zero would never grow it.
  // A 10-byte entry starts at 16, then goes to 32 and 64 as needed.
  std::vector<uint8_t> out(std::max<size_t>(stored.size(), 16));
  size_t available_in = stored.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t written = 0;
  for (;;) {
    size_t available_out = out.size() - written;
    // Worked out afresh each round, because the resize below can move the buffer.
    uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream's end mean the entry is damaged.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // error, or a stream cut short
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> get_embedded_file(const EmbeddedTable& table,
                                                      std::string_view path) {
  // The search stops at the first key not less than the path, which may belong to another file,
  // hence the equality test.
  const auto it = std::lower_bound(
      table.files.begin(), table.files.end(), path,
      [](const EmbeddedFile& file, std::string_view key) { return file.key < key; });
  if (it == table.files.end() || it->key != path) return std::nullopt;
  return decompress(it->stored);
}

std::optional<std::vector<uint8_t>> get_embedded_file(std::string_view path) {
  return get_embedded_file(embedded_front_end(), path);
}

uint64_t embedded_decompressions() {
  return g_decompressions.load(std::memory_order_relaxed);
}

}  // namespace qv
