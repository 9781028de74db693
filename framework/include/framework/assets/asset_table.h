// The embedded asset table: the interface's files, Brotli-compressed at build
// time by tools/asset-packer into generated sources linked into the program.
//
//   pelio::AssetTable table(pelio_embedded_assets());
//   auto bytes = table.lookup("/index.html");   // decompressed, or none
//
// The entries are static, sorted by path and read-only; look-ups may run on
// any thread at once, each decompressing into its own buffer (no cache).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelio {

struct EmbeddedAsset {
  const char* path;      // "/" + the path relative to the interface's output folder
  const uint8_t* data;   // one complete Brotli stream
  size_t size;
};

class AssetTable {
 public:
  // `entries` must be sorted by path (the packer writes them so) and static.
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The file decompressed; none when the path (compared byte for byte) is not
  // in the table or its stream does not decode.
  std::optional<std::vector<uint8_t>> lookup(std::string_view path) const;
  size_t size() const { return entries_.size(); }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// Decodes one Brotli stream; none when it is malformed, truncated or would
// exceed max_bytes.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream,
                                                  size_t max_bytes = size_t(1) << 30);

}  // namespace pelio
