// Unicode helpers for the Kitten front end and the grapheme-to-phoneme
// decoder, backed by ICU: normalisation, full case mapping and the character
// properties those modules test.
//
//   auto cps = kitten_unicode::decode("héllo");      // code points
//   std::string key = kitten_unicode::nfc(kitten_unicode::to_lower(w));
//
// Pure functions; safe from any thread. Invalid UTF-8 input is read lossily
// (each bad sequence becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelio::commands::kitten_unicode {

std::vector<char32_t> decode(std::string_view utf8);
std::string encode(char32_t cp);
std::string encode(const std::vector<char32_t>& cps, size_t begin, size_t end);
inline std::string encode(const std::vector<char32_t>& cps) { return encode(cps, 0, cps.size()); }

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Full (multi-character) Unicode case mappings, locale independent.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Removes every character of general category M (Mn, Mc, Me).
std::string strip_marks(std::string_view text);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Alphabetic property, or general category Nd, Nl, No.
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);

// Text with Unicode white space removed at both ends.
std::string trim(std::string_view text);
// Splits at runs of Unicode white space; no empty parts.
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace pelio::commands::kitten_unicode
