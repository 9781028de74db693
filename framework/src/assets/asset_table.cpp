/*
 * Finds an asset by its exact path in a sorted table and unpacks its Brotli stream into memory. An
 * unknown path and a stream that fails to decode both give nullopt, so callers can't tell them
 * apart.
 */
#include "framework/assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace pelio {

// Succeeds only if the stream ends exactly where the input does and the output stays within
// max_bytes.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream, size_t max_bytes) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  constexpr size_t kWindow = 4096;
  std::vector<uint8_t> out;
  uint8_t chunk[16384];
  size_t pos = 0;
  for (;;) {
    // Input is fed through a 4 KiB window; output grows as it comes.
    size_t window = std::min(kWindow, stream.size() - pos);
    const uint8_t* next_in = stream.data() + pos;
    size_t avail_in = window;
    BrotliDecoderResult r;
    do {
      uint8_t* next_out = chunk;
      size_t avail_out = sizeof chunk;
      r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      size_t produced = sizeof chunk - avail_out;
      // Checked before the chunk is appended, so the output never grows past the limit, whatever
      // the stream expands to.
      if (out.size() + produced > max_bytes) return std::nullopt;
      out.insert(out.end(), chunk, chunk + produced);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder consumed; bytes it left are offered again in the next window.
    pos += window - avail_in;
    // Bytes after the end of the stream count as an error.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return pos == stream.size() ? std::optional(std::move(out)) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (pos >= stream.size()) return std::nullopt;  // truncated: wants input that is not there
  }
}

std::optional<std::vector<uint8_t>> AssetTable::lookup(std::string_view path) const {
  // The binary search needs entries_ sorted by path in byte order; an entry out of place may not
  // be found.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAsset& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == entries_.end() || std::string_view(it->path) != path) return std::nullopt;
  return brotli_decode({it->data, it->size});
}

}  // namespace pelio
