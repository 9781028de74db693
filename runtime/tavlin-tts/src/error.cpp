/*
 * Renders errors as text and supplies the string helpers for that and for the JSON reader. debug
 * combines kind_name with text::quoted, while display puts a readable prefix before the raw
 * message. The UTF-8 functions walk a byte string one sequence at a time: valid_sequence decides
 * whether a well-formed one starts at a position, and bad_sequence tells utf8_lossy how far to
 * skip when none does. append_utf8 goes the other way, from code point to bytes.
 */
#include "tavlin_tts/error.h"

#include <cstdio>

namespace tavlin_tts {
namespace error {

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::Format: return "Format";
    case Error::Kind::Shape: return "Shape";
    case Error::Kind::Invalid: return "Invalid";
  }
  return "?";
}

// Only the message text survives; the numeric code and its category are not kept.
Error io_error(const std::error_code& ec) { return Error::Io(ec.message()); }

std::string Error::display() const {
  std::string_view prefix;
  switch (kind_) {
    case Kind::Io: prefix = "io: "; break;
    case Kind::Format: prefix = "format: "; break;
    case Kind::Shape: prefix = "shape: "; break;
    case Kind::Invalid: prefix = "invalid argument: "; break;
  }
  return std::string(prefix) + text_;
}

// A message a"b of kind Io comes out as Io("a\"b"), so quotes and line breaks inside it stay
// visible on one line.
std::string Error::debug() const {
  return std::string(kind_name(kind_)) + "(" + text::quoted(text_) + ")";
}

}  // namespace error

namespace text {

std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string shape_list(std::span<const uint64_t> dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(dims[i]);
  }
  out += ']';
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t valid_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The caller must ensure i < s.size(); both loops below check that before calling.
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t n;
  // Bounds for the second byte only; later bytes always use 0x80 to 0xBF. Narrowing them after E0
  // and F0 rules out overlong forms, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    // A truncated but otherwise valid prefix still counts as one bad unit.
    n = s.size() - i;
    for (size_t k = 1; k < n; ++k) {
      unsigned char b = byte(i + k);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

// How many bytes a bad sequence at s[i] spans: the lead byte and the
// continuation bytes that fit its pattern (the "maximal subpart").
size_t bad_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
  else return 1;
  // Starts at 1, so the result is never 0 and utf8_lossy always moves forward. For E2 82 41 it
  // stops at 41 and returns 2: one replacement character, and the A survives.
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A starting size, not a limit: a single bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad_sequence(bytes, i);
    }
  }
  return out;
}

}  // namespace text
// Encodes the value as given, without checking it, so callers must pass a code point that is no
// surrogate and at most 0x10FFFF. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80
// | 0x2C, which is E2 82 AC.
void text::append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tavlin_tts
