// Unicode facts the read-aloud service needs, answered by ICU: white space,
// alphanumerics, case, normal forms. Inputs are UTF-8; an invalid sequence
// reads as U+FFFD.
//
//   for (auto word : unicode::split_white_space(text)) ...
//   std::string_view t = unicode::trim_white_space("  hi\n");  // "hi"
//
// Pure functions; safe from any thread. Views returned point into the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelio::read_aloud::unicode {

// One decoded character and the bytes it took.
struct Decoded {
  char32_t c;
  std::size_t n_bytes;
};
// Decodes the character at byte `i` of `text` (i < text.size()).
Decoded decode_at(std::string_view text, std::size_t i);
std::u32string decode(std::string_view text);
void append_utf8(std::string& out, char32_t c);
std::string encode(char32_t c);
std::string encode(std::u32string_view chars);

bool is_white_space(char32_t c);  // the White_Space property
// Alphabetic property, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);  // the Uppercase property
bool is_lowercase(char32_t c);  // the Lowercase property

std::string_view trim_white_space(std::string_view text);
// Words between runs of white space; never an empty word.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full (locale-independent) lower case, and the two canonical normal forms.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Removes every character of general category M (Mn, Mc, Me).
std::string strip_marks(std::string_view text);
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

}  // namespace pelio::read_aloud::unicode
