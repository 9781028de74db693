/*
 * Wraps ICU behind functions on UTF-8 strings. Decoding, trimming and splitting all step through
 * the text with decode_at(), adding the byte count it returns to reach the next character. Case
 * mapping and normal forms instead convert the whole text to ICU's own string and back, while
 * append_utf8() is the encoder behind both encode() overloads and strip_marks().
 */
#include "read_aloud/text/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "framework/base/log.h"

namespace pelio::read_aloud::unicode {

Decoded decode_at(std::string_view text, std::size_t i) {
  int32_t offset = 0;
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
  // Offsets are int32 in ICU; a character never spans more than 4 bytes, so
  // only the remaining length needs bounding.
  int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, 4));
  // U8_NEXT moves the offset past what it read and sets a negative value for an ill-formed
  // sequence. It consumes at least one byte, which is what lets the loops built on this function
  // end.
  U8_NEXT(bytes, offset, length, c);
  if (c < 0) c = 0xFFFD;
  return {static_cast<char32_t>(c), static_cast<std::size_t>(offset)};
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    out.push_back(d.c);
    i += d.n_bytes;
  }
  return out;
}

// Picks the length by range: U+00E9 falls in the second, giving 0xC0 | 3 = 0xC3 and then 0x80 |
// 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  auto u = static_cast<UChar32>(c);
  // Decimal digits and fractions such as one half lack the Alphabetic property, so they need the
  // category test below.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t category = u_charType(u);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (!is_white_space(d.c)) break;
    begin += d.n_bytes;
  }
  // Scans forward and records the byte after the last character that is not white space. For " a
  // b\n" begin is 1 and end is 4, which leaves "a b"; for white space alone both equal the size
  // and the view is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    Decoded d = decode_at(text, i);
    i += d.n_bytes;
    if (!is_white_space(d.c)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode_at(text, i);
    if (is_white_space(d.c)) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      start = i;
      in_word = true;
    }
    i += d.n_bytes;
  }
  // A word that runs to the end of the text has no white space after it to trigger the push in the
  // loop.
  if (in_word) words.push_back(text.substr(start));
  return words;
}

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Takes the ICU getter as a parameter so both forms share the checks. The normaliser belongs to
// ICU and must not be deleted.
std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  PELIO_CHECK(U_SUCCESS(status) && normalizer, "ICU normaliser data missing");
  icu::UnicodeString result = normalizer->normalize(from_utf8(text), status);
  PELIO_CHECK(U_SUCCESS(status), "ICU normalisation failed");
  return to_utf8(result);
}

}  // namespace

std::string to_lower(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  // The result can be longer than the input, as the German sharp s becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string encode(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string strip_marks(std::string_view text) {
  std::string out;
  // Works on single code points, so a precomposed U+00E9 keeps its accent. Pass the text through
  // nfd() first to split the accent off.
  for (char32_t c : decode(text))
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) == 0) append_utf8(out, c);
  return out;
}

std::string nfc(std::string_view text) { return normalize(text, icu::Normalizer2::getNFCInstance); }
std::string nfd(std::string_view text) { return normalize(text, icu::Normalizer2::getNFDInstance); }

}  // namespace pelio::read_aloud::unicode
