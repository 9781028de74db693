/*
 * Recognises canonical Roman numerals and decides, from the words around them, whether to speak
 * them as a cardinal or an ordinal. reading() takes its value from parse(), then tries a preceding
 * context word, the opening of the text and a preceding name, in that order; the first match wins.
 * spell() turns the result into words with the caller's spellers. parse() and write() share
 * kSymbols, which lets parse() check a numeral by writing its value back.
 */
#include "read_aloud/text/roman_numerals.h"

#include <array>

#include "read_aloud/text/unicode.h"

namespace pelio::read_aloud::roman_numerals {
namespace {

struct Symbol {
  std::string_view text;
  uint32_t value;
  int max_repeat;
};

// Values must fall from entry to entry, since write() takes the largest that fits. Each pair also
// precedes its smaller letter: if C came before CM, parse("CM") would take the C and strand the M.
constexpr std::array<Symbol, 13> kSymbols = {{
    {"M", 1000, 3}, {"CM", 900, 1}, {"D", 500, 1}, {"CD", 400, 1}, {"C", 100, 3},
    {"XC", 90, 1},  {"L", 50, 1},   {"XL", 40, 1}, {"X", 10, 3},   {"IX", 9, 1},
    {"V", 5, 1},    {"IV", 4, 1},   {"I", 1, 3},
}};

constexpr std::array<std::string_view, 27> kContextWords = {
    "chapter", "part",   "book",    "volume", "vol",   "act",   "scene",  "section", "canto",
    "appendix", "stave", "letter",  "episode", "war",  "phase", "stage",  "level",   "type",
    "class",   "article", "psalm",  "plate",  "figure", "table", "series", "season",  "round"};

std::string write(uint32_t value) {
  std::string out;
  for (const auto& s : kSymbols) {
    while (value >= s.value) {
      out += s.text;
      value -= s.value;
    }
  }
  return out;
}

bool is_context_word(std::string_view lower) {
  for (auto w : kContextWords) {
    if (w == lower) return true;
  }
  return false;
}

bool looks_like_a_name(std::string_view word) {
  if (word.size() <= 1) return false;
  const auto chars = unicode::decode(word);
  const char32_t first = chars[0];
  const bool upper = (first >= 'A' && first <= 'Z') || (first >= 0xC0 && unicode::is_uppercase(first));
  if (!upper) return false;
  for (size_t i = 1; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xAA && unicode::is_lowercase(c));
    if (!lower) return false;
  }
  return true;
}

}  // namespace

std::optional<uint32_t> parse(std::string_view core) {
  if (core.empty() || core.size() > 15) return std::nullopt;
  std::string_view rest = core;
  uint32_t value = 0;
  for (const auto& s : kSymbols) {
    int taken = 0;
    while (rest.starts_with(s.text)) {
      if (++taken > s.max_repeat) return std::nullopt;
      value += s.value;
      rest.remove_prefix(s.text.size());
    }
  }
  if (!rest.empty() || value < 1 || value > 3999) return std::nullopt;
  // The repeat limits alone let "VIV" through as 5 + 4 = 9; 9 is written "IX", so it is rejected
  // here.
  if (write(value) != core) return std::nullopt;
  return value;
}

std::optional<RomanReading> reading(std::string_view core, std::string_view tail,
                                    const std::optional<RomanWord>& previous, bool is_first,
                                    size_t n_words) {
  const auto value = parse(core);
  if (!value) return std::nullopt;

  if (previous) {
    const std::string lower = unicode::to_lower(previous->core);
    if (is_context_word(lower)) {
      if (previous->tail.empty()) return RomanReading{*value, false};
      if (lower == "vol" && previous->tail == ".") return RomanReading{*value, false};
    }
  }
  if (core == "I") return std::nullopt;
  const bool has_d_or_m = core.find_first_of("DM") != std::string_view::npos;
  // Numerals with D or M are left alone here, so "MD:" stays while "XIV:" reads as 14.
  if (!has_d_or_m && is_first && (n_words == 1 || tail == ":" || tail == ".")) {
    return RomanReading{*value, false};
  }
  // After a name, at least two letters out of I, V and X are required, so "Louis MD" stays as it
  // is.
  const bool ivx_only = core.size() >= 2 && core.find_first_not_of("IVX") == std::string_view::npos;
  if (ivx_only && previous && previous->tail.empty() && looks_like_a_name(previous->core)) {
    return RomanReading{*value, true};
  }
  return std::nullopt;
}

std::string spell(const RomanReading& reading, Speller cardinal, Speller ordinal) {
  if (reading.ordinal_after_name) return "the " + ordinal(reading.value);
  return cardinal(reading.value);
}

}  // namespace pelio::read_aloud::roman_numerals
