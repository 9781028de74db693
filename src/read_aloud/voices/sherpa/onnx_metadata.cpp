/*
 * Walks the top-level protobuf fields of a model file and returns its metadata entries as a map.
 * The stream overload of read_varint decodes tags and lengths from the file; each metadata entry
 * is then loaded whole and split by parse_entry, which uses the string_view overload. Other fields
 * are passed over by seeking. File positions are checked against the size taken at the start, and
 * a malformed field ends the read with an error instead of a partial map.
 */
#include "read_aloud/voices/sherpa/onnx_metadata.h"

#include <fstream>
#include <string_view>

namespace pelio::read_aloud::onnx_metadata {
namespace {

constexpr uint32_t kMetadataProps = 14;

// Seven bits per byte, lowest group first, high bit meaning more follow: AC 02 gives 44 + (2 << 7)
// = 300. Fails at end of file or when the tenth byte still has its high bit set.
bool read_varint(std::istream& in, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const int c = in.get();
    if (c == EOF) return false;
    value |= static_cast<uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// Same decoding, but consumes the bytes from the caller's view, so parse_entry continues right
// after the number.
bool read_varint(std::string_view& in, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto c = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    value |= static_cast<uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// StringStringEntryProto: key = 1, value = 2.
bool parse_entry(std::string_view bytes, std::string& key, std::string& value) {
  while (!bytes.empty()) {
    uint64_t tag, len;
    if (!read_varint(bytes, tag)) return false;
    const uint32_t wire = tag & 7;
    if (wire == 0) {
      if (!read_varint(bytes, len)) return false;
      continue;
    }
    // The length is compared with what is left before substr and remove_prefix use it;
    // remove_prefix past the end is undefined behaviour.
    if (wire != 2 || !read_varint(bytes, len) || len > bytes.size()) return false;
    const auto text = bytes.substr(0, len);
    bytes.remove_prefix(len);
    if ((tag >> 3) == 1) key = text;
    if ((tag >> 3) == 2) value = text;
  }
  return true;
}

}  // namespace

Result<std::map<std::string, std::string>> read(const std::filesystem::path& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return Err(path.filename().string() + ": " + ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(path.filename().string() + ": cannot be opened");
  const std::string damaged = path.filename().string() + " is not a readable ONNX model";

  std::map<std::string, std::string> meta;
  while (true) {
    const auto at = static_cast<uint64_t>(in.tellg());
    if (at >= size) break;
    uint64_t tag;
    if (!read_varint(in, tag)) return Err(damaged);
    uint64_t skip = 0;
    // The low three bits are the wire type, the rest the field number: tag 114 is 14 << 3 | 2, a
    // length-delimited metadata entry.
    switch (tag & 7) {
      case 0: {
        uint64_t ignored;
        if (!read_varint(in, ignored)) return Err(damaged);
        continue;
      }
      case 1: skip = 8; break;
      case 5: skip = 4; break;
      case 2: {
        uint64_t len;
        if (!read_varint(in, len)) return Err(damaged);
        const auto pos = static_cast<uint64_t>(in.tellg());
        // Subtracting from size avoids the wrap-around that pos + len could have with a huge len.
        if (len > size - pos) return Err(damaged);
        if ((tag >> 3) == kMetadataProps) {
          // Checked before the buffer is allocated, so a corrupt length cannot ask for gigabytes.
          if (len > kMaxEntryBytes) return Err(damaged);
          std::string bytes(len, '\0');
          if (!in.read(bytes.data(), static_cast<std::streamsize>(len))) return Err(damaged);
          std::string key, value;
          if (!parse_entry(bytes, key, value)) return Err(damaged);
          // A repeated key keeps its last value.
          meta[key] = value;
          continue;
        }
        skip = len;
        break;
      }
      default:
        return Err(damaged);
    }
    const auto pos = static_cast<uint64_t>(in.tellg());
    // Seeking beyond the end of a file need not fail, so a truncated field has to be caught here.
    if (skip > size - pos) return Err(damaged);
    in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
  }
  return meta;
}

}  // namespace pelio::read_aloud::onnx_metadata
