// The Roman-numeral rule of the Tavlin word pass: whether a word that the
// number reader declined is a Roman numeral to be read aloud, and how.
//
//   auto r = roman_numerals::reading("IV", "", RomanWord{"Chapter", ""}, false, 2);
//   if (r) text = roman_numerals::spell(*r, english::number_words, english::ordinal_words);
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio::read_aloud::roman_numerals {

// A canonical upper-case numeral of 1 to 15 bytes: its value (1 to 3999).
std::optional<uint32_t> parse(std::string_view core);

// A word as the word pass sees it: its core and its trailing punctuation.
struct RomanWord {
  std::string_view core;
  std::string_view tail;
};

struct RomanReading {
  uint32_t value = 0;
  bool ordinal_after_name = false;  // "Henry VIII": "the eighth"
};

// `previous` is the word just before in the same text, if any; `is_first`
// and `n_words` place the word in its text.
std::optional<RomanReading> reading(std::string_view core, std::string_view tail,
                                    const std::optional<RomanWord>& previous, bool is_first,
                                    size_t n_words);

using Speller = std::string (*)(uint64_t);
// The cardinal, or "the " and the ordinal.
std::string spell(const RomanReading& reading, Speller cardinal, Speller ordinal);

}  // namespace pelio::read_aloud::roman_numerals
