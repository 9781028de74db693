/*
 * Checks the numeral parser on its own, then the choice between cardinal, ordinal and unchanged
 * text. read_words() feeds a list of words through reading() and spell() and joins the results
 * into one line to compare.
 */
#include "read_aloud/text/roman_numerals.h"

#include <gtest/gtest.h>

namespace pelio::read_aloud::roman_numerals {
namespace {

std::string cardinal(uint64_t n) { return "C" + std::to_string(n); }
std::string ordinal(uint64_t n) { return "O" + std::to_string(n); }

// Reads each word of a text the way the word pass calls the rule.
std::string read_words(const std::vector<RomanWord>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // Stays empty for the first word, which is how reading() learns that nothing came before.
    std::optional<RomanWord> prev;
    if (i > 0) prev = words[i - 1];
    auto r = reading(words[i].core, words[i].tail, prev, i == 0, words.size());
    out += (i ? " " : "") + (r ? spell(*r, cardinal, ordinal) : std::string(words[i].core)) +
           std::string(words[i].tail);
  }
  return out;
}

TEST(RomanNumerals, CanonicalNumeralsOnly) {
  struct {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {{"I", 1},       {"IV", 4},          {"IX", 9},       {"XIV", 14},    {"XL", 40},
               {"MCMXCIV", 1994}, {"MMMCMXCIX", 3999}, {"IIII", {}},  {"VV", {}},     {"IIV", {}},
               {"IM", {}},     {"iv", {}},         {"", {}},        {"MMMM", {}},   {"LL", {}},
               {"XM", {}},     {"MMMDCCCLXXXVIII", 3888}, {"MMMDCCCLXXXVIII" "I", {}}};
  for (auto c : cases) EXPECT_EQ(parse(c.text), c.value) << c.text;
}

// "World War II" gives C2 and not "the O2" because "war" is a context word, and those are tested
// before names. A comma after the previous word blocks both rules, as "Henry, VIII" and "Part, IV"
// show.
TEST(RomanNumerals, ContextOpeningAndNames) {
  struct {
    std::vector<RomanWord> words;
    std::string read;
  } cases[] = {
      {{{"Chapter", ""}, {"IV", ""}}, "Chapter C4"},
      {{{"Vol", "."}, {"IX", ""}}, "Vol. C9"},
      {{{"World", ""}, {"War", ""}, {"II", ""}}, "World War C2"},
      {{{"Henry", ""}, {"VIII", ""}}, "Henry the O8"},
      {{{"Part", ""}, {"IV", "."}}, "Part C4."},
      {{{"I", ""}, {"am", ""}}, "I am"},
      {{{"Chapter", ""}, {"I", ""}}, "Chapter C1"},
      {{{"IIII", ""}, {"VV", ""}}, "IIII VV"},
      {{{"XIV", ":"}, {"the", ""}, {"end", ""}}, "C14: the end"},
      {{{"MD", ":"}, {"the", ""}, {"end", ""}}, "MD: the end"},
      {{{"XIV", ""}}, "C14"},
      {{{"XIV", ""}, {"days", ""}}, "XIV days"},
      {{{"Henry", ","}, {"VIII", ""}}, "Henry, VIII"},
      {{{"Part", ","}, {"IV", ""}}, "Part, IV"},
      {{{"Éric", ""}, {"II", ""}}, "Éric the O2"},
      {{{"McDonald", ""}, {"II", ""}}, "McDonald II"},
      {{{"A", ""}, {"II", ""}}, "A II"},
      {{{"Louis", ""}, {"XIV", ""}}, "Louis the O14"},
      {{{"Louis", ""}, {"MD", ""}}, "Louis MD"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_words(c.words), c.read);
}

}  // namespace
}  // namespace pelio::read_aloud::roman_numerals
