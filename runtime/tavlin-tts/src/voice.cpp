/*
 * Turns a NumPy .npy file, or a ready vector, into voice latents: rows of a fixed width stored as
 * floats. The loader checks the magic and version, cuts out the header text, and looks up the
 * element type, memory order and shape in it by key. It then requires the payload to match that
 * shape exactly before it allocates and converts. Both ways in end at from_vec, which holds the
 * rule that there is at least one full row.
 */
#include "tavlin_tts/voice.h"

#include <bit>
#include <cstring>
#include <string>

namespace tavlin_tts {
namespace {

constexpr std::string_view kPrefix = "npy: ";

Error format(std::string text) { return Error::Format(std::string(kPrefix) + text); }

constexpr std::string_view kWhite = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kWhite);
  return s.substr(b, e - b + 1);
}

// Accepts one leading plus and then digits only. Empty input, any other character and values above
// 64 bits return false and leave out untouched.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) {
      return false;
    }
  }
  out = v;
  return true;
}

}  // namespace

// Returns the raw text after the key, up to a comma or closing brace outside brackets. In
// "{'shape': (3, 64), }" the key shape gives " (3, 64)": the inner comma sits at depth 1, and the
// leading space is left for the caller to trim. The key must be in single quotes with the colon
// directly after it.
std::optional<std::string_view> dict_value(std::string_view header, std::string_view key) {
  std::string needle = "'" + std::string(key) + "':";
  size_t at = header.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + needle.size();
  long depth = 0;
  size_t i = start;
  for (; i < header.size(); ++i) {
    char c = header[i];
    if (c == '(' || c == '[') depth++;
    else if (c == ')' || c == ']') depth--;
    else if ((c == ',' || c == '}') && depth <= 0) break;
  }
  return header.substr(start, i - start);
}

Result<VoiceLatents> VoiceLatents::from_vec(std::vector<float> values, uint64_t width) {
  if (width == 0 || values.empty() || values.size() % width != 0) {
    return Error::Invalid("voice latents: " + std::to_string(values.size()) +
                          " values is not a non-empty multiple of " + std::to_string(width));
  }
  VoiceLatents v;
  v.values_ = std::move(values);
  v.width_ = width;
  return v;
}

Result<VoiceLatents> VoiceLatents::from_npy_bytes(std::span<const uint8_t> bytes) {
  const uint64_t len = bytes.size();
  static constexpr uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  if (len < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0) return format("missing magic");
  const uint8_t major = bytes[6];
  uint64_t header_len, header_start;
  // Versions 2 and 3 store a four-byte header length and version 1 a two-byte one, so the header
  // text starts at 12 or at 10.
  if (major == 2 || major == 3) {
    if (len < 12) return format("truncated header");
    header_len = uint64_t{bytes[8]} | (uint64_t{bytes[9]} << 8) | (uint64_t{bytes[10]} << 16) |
                 (uint64_t{bytes[11]} << 24);
    header_start = 12;
  } else if (major == 1) {
    header_len = uint64_t{bytes[8]} | (uint64_t{bytes[9]} << 8);
    header_start = 10;
  } else {
    return format("unsupported version " + std::to_string(major));
  }
  // The subtraction cannot wrap, because len was checked against header_start's value in each
  // branch. The payload size below relies on this test in turn.
  if (header_len > len - header_start) return format("truncated header");
  std::string_view header(reinterpret_cast<const char*>(bytes.data()) + header_start, header_len);
  if (!text::is_valid_utf8(header)) return format("header not UTF-8");

  auto descr = dict_value(header, "descr");
  if (!descr) return format("no descr");
  std::string_view d = trim(*descr);
  while (!d.empty() && (d.front() == '\'' || d.front() == '"')) d.remove_prefix(1);
  while (!d.empty() && (d.back() == '\'' || d.back() == '"')) d.remove_suffix(1);
  uint64_t elem;
  if (d == "f4" || d == "<f4" || d == "=f4") elem = 4;
  else if (d == "f8" || d == "<f8" || d == "=f8") elem = 8;
  else return format("dtype " + std::string(d) + " not supported (want <f4)");

  auto fortran = dict_value(header, "fortran_order");
  if (!fortran || trim(*fortran) != "False") return format("fortran_order must be False");

  auto shape_text = dict_value(header, "shape");
  if (!shape_text) return format("no shape");
  std::string_view s = trim(*shape_text);
  while (!s.empty() && s.front() == '(') s.remove_prefix(1);
  while (!s.empty() && s.back() == ')') s.remove_suffix(1);
  std::vector<uint64_t> dims;
  // Empty parts are skipped, so a trailing comma adds no dimension: "3, 64," gives 3 and 64, while
  // "3," gives one and fails the 2-D check.
  while (true) {
    size_t comma = s.find(',');
    std::string_view part = trim(s.substr(0, comma));
    if (!part.empty()) {
      uint64_t v;
      if (!parse_u64(part, v)) return format("shape not integers");
      dims.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (dims.size() != 2) return format("expected a 2-D array, got shape " + text::shape_list(dims));
  const uint64_t frames = dims[0], width = dims[1];
  uint64_t count, expected;
  if (__builtin_mul_overflow(frames, width, &count) || __builtin_mul_overflow(count, elem, &expected)) {
    return Error::Format("npy: shape overflows");
  }
  const uint64_t payload = len - header_start - header_len;
  // An exact match also bounds the allocation and the reads below by the real input size. Shape
  // (3, 64) with four-byte elements needs 768 bytes.
  if (payload != expected) {
    return format("payload " + std::to_string(payload) + " bytes, expected " + std::to_string(expected) +
                  " for shape " + text::shape_list(dims));
  }
  const uint8_t* p = bytes.data() + header_start + header_len;
  std::vector<float> values(count);
  if (elem == 4) {
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t bits;
      // Copied through memcpy because the payload may start at an address not aligned for the
      // element type.
      std::memcpy(&bits, p + 4 * i, 4);
      values[i] = std::bit_cast<float>(bits);
    }
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t bits;
      std::memcpy(&bits, p + 8 * i, 8);
      values[i] = static_cast<float>(std::bit_cast<double>(bits));
    }
  }
  // A shape with a zero dimension and no payload gets this far; from_vec refuses it.
  return from_vec(std::move(values), width);
}

}  // namespace tavlin_tts
