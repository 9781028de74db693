/*
 * Converts between UTF-8, code points and UTF-16, and builds normalisation, case mapping, trimming
 * and splitting on that. Normalising and case mapping go through UTF-16, the form these ICU calls
 * take, and come back through from_utf16; the other text functions work on the code points from
 * decode. Every text function therefore returns re-encoded text, in which malformed input has
 * become U+FFFD even where nothing else changed. The code keeps no state of its own.
 */
#include "commands/kitten_unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "framework/base/log.h"

namespace pelio::commands::kitten_unicode {
namespace {

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this reservation is enough.
  out.reserve(text.size());
  for (char32_t cp : decode(text)) {
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The index check comes before text[i + 1] is looked at, so a high surrogate at the very end
    // falls through to the replacement branch.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    out += encode(cp);
  }
  return out;
}

// ICU calls below fail only on allocation failure or our own misuse.
void check_icu(UErrorCode status, const char* what) {
  // Only errors count as failure here; ICU warnings, such as the one for an output left without a
  // terminating NUL, pass.
  if (U_FAILURE(status)) pelio::fatal(std::string("ICU ") + what + ": " + u_errorName(status));
}

std::string normalize(std::string_view text, const UNormalizer2* norm) {
  std::u16string in = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  // The first call has no output buffer and only measures. It reports the needed length in n
  // together with a buffer overflow status, which is why that one status is let through; an empty
  // result does not overflow.
  int32_t n = unorm2_normalize(norm, reinterpret_cast<const UChar*>(in.data()),
                               static_cast<int32_t>(in.size()), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) check_icu(status, "normalize");
  std::u16string out(static_cast<size_t>(n), u'\0');
  // ICU functions return at once when the status passed in is already a failure, so the overflow
  // from measuring must be cleared before the real call.
  status = U_ZERO_ERROR;
  unorm2_normalize(norm, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                   reinterpret_cast<UChar*>(out.data()), n, &status);
  check_icu(status, "normalize");
  return from_utf16(out);
}

// Takes u_strToLower or u_strToUpper as f and uses the same measure-then-fill steps as normalize.
// Measuring matters because the length can change: "ß" in upper case is "SS". The empty locale
// name selects the root locale, so the user's language does not alter the result.
template <class F>
std::string map_case(std::string_view text, F f) {
  std::u16string in = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = f(nullptr, 0, reinterpret_cast<const UChar*>(in.data()),
                static_cast<int32_t>(in.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) check_icu(status, "case mapping");
  std::u16string out(static_cast<size_t>(n), u'\0');
  status = U_ZERO_ERROR;
  f(reinterpret_cast<UChar*>(out.data()), n, reinterpret_cast<const UChar*>(in.data()),
    static_cast<int32_t>(in.size()), "", &status);
  check_icu(status, "case mapping");
  return from_utf16(out);
}

}  // namespace

std::vector<char32_t> decode(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past at least one byte and sets c negative for an ill-formed sequence, so
    // the loop always ends. The length is explicit, so a NUL byte is an ordinary code point.
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Picks one to four bytes by the size of cp: U+00E9 takes the second branch and gives C3 A9. The
// value is not validated, so callers pass code points such as those from decode.
std::string encode(char32_t cp) {
  std::string out;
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
  return out;
}

std::string encode(const std::vector<char32_t>& cps, size_t begin, size_t end) {
  std::string out;
  // An end beyond the vector is clamped, and a begin at or past the end gives an empty string.
  for (size_t i = begin; i < end && i < cps.size(); ++i) out += encode(cps[i]);
  return out;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be closed.
  const UNormalizer2* n = unorm2_getNFCInstance(&status);
  check_icu(status, "NFC instance");
  return normalize(text, n);
}

std::string nfd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFDInstance(&status);
  check_icu(status, "NFD instance");
  return normalize(text, n);
}

std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }
std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

// Looks at code points as they stand, so a precomposed "é" is a letter and stays. Text put through
// nfd first has the accent as a separate U+0301, which is dropped.
std::string strip_marks(std::string_view text) {
  std::string out;
  for (char32_t cp : decode(text)) {
    if ((U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) == 0) out += encode(cp);
  }
  return out;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// Tests the derived property, which is wider than the category of uppercase letters: the Roman
// numeral U+2160 counts. Digits and titlecase letters are neither uppercase nor lowercase.
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

std::string trim(std::string_view text) {
  auto cps = decode(text);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return encode(cps, b, e);
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char32_t cp : decode(text)) {
    if (is_white_space(cp)) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next part is
      // gathered.
      cur.clear();
    } else {
      cur += encode(cp);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

}  // namespace pelio::commands::kitten_unicode
