// English text normalisation for the Kitten and Tavlin voices: typographic
// punctuation made plain, abbreviations written out, numbers, ordinals,
// years, decimals, percentages and money spelled in lower-case words.
//
//   tavlin_word_pass("Dr. Smith paid $5.50.")  // "Doctor Smith paid five dollars and fifty cents."
//   kitten_word_pass("well-known")             // "well known"
//   number_words(1234567)  // "one million two hundred thirty four thousand five hundred sixty seven"
//
// Every function is total: a word that cannot be read is kept, never an
// error. Numbers of 2,000,000,000,000,000 and above, which the scale table
// cannot name, are read digit by digit. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelio::read_aloud::english {

// The whole-text pass: quotes, dashes, ellipses, brackets and emphasis marks,
// then the abbreviation table (an abbreviation needs a following blank).
std::string clean_punctuation(std::string_view text);

// (head, tail): tail is the longest ending run of ! , . : ; ?
std::pair<std::string_view, std::string_view> split_trailing_punctuation(std::string_view word);

// Appends word + tail, after one blank when `out` is not empty; nothing when
// both are empty.
void push_word(std::string& out, std::string_view word, std::string_view tail);

// The reading of a number, ordinal, percentage or amount of money; none for
// any other word.
std::optional<std::string> spell_number(std::string_view word);

std::string number_words(uint64_t n);
// 0 to 1,999 ("twelve hundred fifty" for 1,250); empty for 0. Larger values
// fall back to number_words.
std::string below_thousand(uint64_t n);
std::string ordinal_words(uint64_t n);
// Meant for 1,100 to 2,099 ("nineteen oh five"); other values read as numbers.
std::string year_words(uint64_t n);
// The ASCII digits of `text` one by one ("1,5" -> "one five").
std::string digits_words(std::string_view text);

// What the Tavlin pass hands to its Roman-numeral rule for a word that the
// number reader declined. `previous_core` and `previous_tail` are those of
// the word before in the same text, whatever became of it.
struct RomanWord {
  std::string_view core;
  std::string_view tail;
  bool has_previous = false;
  std::string_view previous_core;
  std::string_view previous_tail;
  bool is_first = false;
  std::size_t n_words = 0;
};
// Gives the reading of a Roman numeral, or none to keep the core.
using RomanRule = std::function<std::optional<std::string>(const RomanWord&)>;

// The Tavlin word pass; the Roman-numeral rule is the synthesis path's, and
// an empty rule keeps every such word.
std::string tavlin_word_pass(std::string_view text, const RomanRule& roman_rule = {});
std::string kitten_word_pass(std::string_view text);

}  // namespace pelio::read_aloud::english
