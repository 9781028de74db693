/*
 * Rewrites English text into words a speech voice can read, one whitespace-separated word at a
 * time. Both word passes first clean the whole text, then cut each word into a core and its
 * trailing punctuation, offer the core to spell_number, and append the result with push_word. They
 * differ in what happens to a core that is no number: the Tavlin pass may ask a Roman-numeral rule
 * and otherwise keeps it, while the Kitten pass turns symbols into blanks. The spellers build on
 * number_words and the constant tables; nothing mutable is shared between calls.
 */
#include "read_aloud/text/english.h"

#include <array>
#include <string>
#include <vector>

#include "read_aloud/text/unicode.h"

namespace pelio::read_aloud::english {

namespace {

constexpr std::array<std::string_view, 20> kUnits = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",
    "seven", "eight", "nine",   "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Numbers below 20 come whole from kUnits, so the first two entries are placeholders that keep the
// tens digit usable as the index.
constexpr std::array<std::string_view, 10> kTens = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
  uint64_t value;
  std::string_view word;
};
// Must stay ordered from largest to smallest: number_words takes each group off the remainder as
// it walks down the table.
constexpr std::array<Scale, 4> kScales = {{{1'000'000'000'000ULL, "trillion"},
                                           {1'000'000'000ULL, "billion"},
                                           {1'000'000ULL, "million"},
                                           {1'000ULL, "thousand"}}};
// The largest trillions group the hundreds reading can name is 1,999.
constexpr uint64_t kFirstUnnamed = 2'000'000'000'000'000ULL;

struct Abbreviation {
  std::string_view written, spoken;
};
// Matching is case-sensitive, and the blank belongs to both columns, so the next word stays
// separate. An abbreviation at the very end of the text has no blank and stays as written.
constexpr std::array<Abbreviation, 12> kAbbreviations = {{{"Mr. ", "Mister "},
                                                          {"Mrs. ", "Missus "},
                                                          {"Ms. ", "Miz "},
                                                          {"Dr. ", "Doctor "},
                                                          {"Prof. ", "Professor "},
                                                          {"St. ", "Saint "},
                                                          {"Jr. ", "Junior "},
                                                          {"Sr. ", "Senior "},
                                                          {"Capt. ", "Captain "},
                                                          {"Gen. ", "General "},
                                                          {"vs. ", "versus "},
                                                          {"etc. ", "et cetera "}}};

struct Currency {
  std::string_view symbol;
  std::string_view major_one, major_other, minor_one, minor_other;
};
constexpr std::array<Currency, 3> kCurrencies = {{{"$", "dollar", "dollars", "cent", "cents"},
                                                 {"\u00A3", "pound", "pounds", "penny", "pence"},
                                                 {"\u20AC", "euro", "euros", "cent", "cents"}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_trailing_punctuation(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}
// Keep in step with kCurrencies. The Kitten pass trims leading symbols it does not know, so a
// currency missing here would lose its sign before spell_number sees it.
bool is_currency(char32_t c) { return c == U'$' || c == U'\u00A3' || c == U'\u20AC'; }

// Copies in one pass and never searches the inserted text again. `from` must not be empty, or the
// position would not advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (true) {
    std::size_t hit = text.find(from, i);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(i, hit - i));
    out.append(to);
    i = hit + from.size();
  }
  out.append(text.substr(i));
  return out;
}

// Digits only; none on overflow of 64 bits.
std::optional<uint64_t> parse_digits(std::string_view digits) {
  uint64_t n = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With n at
    // 1,844,674,407,370,955,161 a last digit of 5 still fits and 6 does not.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

std::string ordinal_form(std::string_view word) {
  if (word == "one") return "first";
  if (word == "two") return "second";
  if (word == "three") return "third";
  if (word == "five") return "fifth";
  if (word == "eight") return "eighth";
  if (word == "nine") return "ninth";
  if (word == "twelve") return "twelfth";
  if (!word.empty() && word.back() == 'y') return std::string(word.substr(0, word.size() - 1)) + "ieth";
  return std::string(word) + "th";
}

std::string_view strip_apostrophes(std::string_view s) {
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string clean_punctuation(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    unicode::Decoded d = unicode::decode_at(text, i);
    switch (d.c) {
      case U'\u2018': case U'\u2019': case U'\u02BC':
        out.push_back('\'');
        break;
      // A dash becomes a pause and a word break: one between "yes" and "no" gives "yes, no".
      case U'\u2014': case U'\u2013':
        out += ", ";
        break;
      case U'\u2026':
        out += "...";
        break;
      case U'"': case U'\u201C': case U'\u201D': case U'\u00AB': case U'\u00BB':
      case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'*': case U'_':
        break;
      default:
        // The original bytes, so that text the decoder cannot read stays as it was.
        out.append(text.substr(i, d.n_bytes));
    }
    i += d.n_bytes;
  }
  // Runs on the cleaned text, where removed quotes can no longer stand between an abbreviation and
  // its blank: a quoted "Dr." before a name still becomes "Doctor".
  for (const auto& abbreviation : kAbbreviations) {
    if (out.find(abbreviation.written) != std::string::npos)
      out = replace_all(out, abbreviation.written, abbreviation.spoken);
  }
  return out;
}

std::pair<std::string_view, std::string_view> split_trailing_punctuation(std::string_view word) {
  // Walks back from the end, so inner marks survive: "$5.50." splits into "$5.50" and ".". The
  // marks are ASCII, so a cut never lands inside a UTF-8 character.
  std::size_t cut = word.size();
  while (cut > 0 && is_trailing_punctuation(word[cut - 1])) --cut;
  return {word.substr(0, cut), word.substr(cut)};
}

void push_word(std::string& out, std::string_view word, std::string_view tail) {
  if (word.empty() && tail.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(word);
  out.append(tail);
}

std::string below_thousand(uint64_t n) {
  if (n >= 2000) return number_words(n);
  std::vector<std::string> parts;
  // For 1,250 the index is 12, giving "twelve hundred". The check above holds it to 19, the last
  // entry of kUnits.
  if (n >= 100) parts.push_back(std::string(kUnits[n / 100]) + " hundred");
  uint64_t r = n % 100;
  if (r >= 1 && r <= 19) {
    parts.emplace_back(kUnits[r]);
  } else if (r >= 20) {
    std::string tens(kTens[r / 10]);
    if (r % 10 != 0) tens += " " + std::string(kUnits[r % 10]);
    parts.push_back(std::move(tens));
  }
  return join(parts);
}

std::string number_words(uint64_t n) {
  if (n == 0) return "zero";
  if (n >= kFirstUnnamed) return digits_words(std::to_string(n));
  std::vector<std::string> parts;
  for (const auto& scale : kScales) {
    // 1,234,567 gives a million group of 1 and leaves 234,567, then a thousand group of 234 and
    // leaves 567. Every group stays below 2,000, so below_thousand never calls back into this
    // function from here.
    if (n >= scale.value) {
      parts.push_back(below_thousand(n / scale.value) + " " + std::string(scale.word));
      n %= scale.value;
    }
  }
  if (n != 0) parts.push_back(below_thousand(n));
  return join(parts);
}

std::string ordinal_words(uint64_t n) {
  std::string words = number_words(n);
  // Only the last word takes the ordinal form: 21 becomes "twenty first", 100 "one hundredth".
  std::size_t blank = words.rfind(' ');
  if (blank == std::string::npos) return ordinal_form(words);
  return words.substr(0, blank + 1) + ordinal_form(std::string_view(words).substr(blank + 1));
}

std::string year_words(uint64_t n) {
  // 2000 to 2009 read as plain numbers, "two thousand five" rather than "twenty oh five"; from
  // 2010 the split returns with "twenty ten".
  if (n < 1000 || n > 9999 || (n >= 2000 && n <= 2009)) return number_words(n);
  uint64_t low = n % 100;
  std::string second;
  if (low == 0) {
    second = "hundred";
  } else if (low <= 9) {
    second = "oh " + std::string(kUnits[low]);
  } else {
    second = below_thousand(low);
  }
  return below_thousand(n / 100) + " " + second;
}

std::string digits_words(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_digit(c)) continue;
    if (!out.empty()) out.push_back(' ');
    out += kUnits[static_cast<std::size_t>(c - '0')];
  }
  return out;
}

std::optional<std::string> spell_number(std::string_view word) {
  std::string_view text = word;
  const Currency* currency = nullptr;
  for (const auto& row : kCurrencies) {
    if (!text.empty() && text.starts_with(row.symbol)) {
      currency = &row;
      text.remove_prefix(row.symbol.size());
      break;
    }
  }
  bool percent = false;
  if (text.ends_with('%')) {
    text.remove_suffix(1);
    percent = true;
  }

  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    // At least one digit must precede the suffix; a bare "th" falls through and is declined below.
    // The suffix is not matched to the number: "2th" also reads "second".
    if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) continue;
    std::string_view digits = std::string_view(lower).substr(0, lower.size() - suffix.size());
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if (!all_digits) continue;
    auto n = parse_digits(digits);
    if (!n) return std::nullopt;
    return ordinal_words(*n);
  }

  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  for (char c : text)
    if (!is_digit(c) && c != ',' && c != '.') return std::nullopt;

  std::string_view integer_part = text;
  std::optional<std::string_view> fraction;
  std::size_t dot = text.find('.');
  // A dot starts a fraction only when something follows it: "3.14" splits into "3" and "14", while
  // "3." is plain 3.
  if (dot != std::string_view::npos && dot + 1 < text.size()) {
    integer_part = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  } else {
    while (integer_part.ends_with('.')) integer_part.remove_suffix(1);
  }
  std::string digits;
  for (char c : integer_part)
    if (is_digit(c)) digits.push_back(c);
  auto n = parse_digits(digits);
  if (!n) return std::nullopt;

  if (currency) {
    std::string major = number_words(*n) + " " +
                        std::string(*n == 1 ? currency->major_one : currency->major_other);
    // Two decimals read as the minor unit, so "$5.50" adds "and fifty cents"; "00" adds nothing.
    if (fraction && fraction->size() == 2 && *fraction != "00") {
      if (!is_digit((*fraction)[0]) || !is_digit((*fraction)[1])) return std::nullopt;
      uint64_t minor = static_cast<uint64_t>(((*fraction)[0] - '0') * 10 + ((*fraction)[1] - '0'));
      return major + " and " + number_words(minor) + " " +
             std::string(minor == 1 ? currency->minor_one : currency->minor_other);
    }
    return major;
  }

  std::string reading;
  if (fraction) {
    reading = number_words(*n) + " point " + digits_words(*fraction);
  } else if (integer_part.size() == 4 && digits.size() == 4 && *n >= 1100 && *n <= 2099) {
    // Needs four digits with no comma: "1905" reads "nineteen oh five", "1,905" reads "one
    // thousand nine hundred five".
    reading = year_words(*n);
  } else {
    reading = number_words(*n);
  }
  if (percent) reading += " percent";
  return reading;
}

std::string tavlin_word_pass(std::string_view text, const RomanRule& roman_rule) {
  std::string cleaned = clean_punctuation(text);
  // These are views into `cleaned`, as are the previous core and tail, so it must stay alive and
  // unchanged until the loop ends.
  std::vector<std::string_view> words = unicode::split_white_space(cleaned);
  std::string out;
  std::string_view previous_core, previous_tail;
  for (std::size_t i_word = 0; i_word < words.size(); ++i_word) {
    auto [head, tail] = split_trailing_punctuation(words[i_word]);
    std::string_view core = strip_apostrophes(head);
    std::string reading;
    if (core == "&") {
      reading = "and";
    } else if (auto spoken = spell_number(core)) {
      reading = std::move(*spoken);
    } else {
      std::optional<std::string> roman;
      if (roman_rule && !core.empty() && core.size() <= 15) {
        roman = roman_rule(RomanWord{core, tail, i_word > 0, previous_core, previous_tail,
                                     i_word == 0, words.size()});
      }
      reading = roman ? std::move(*roman) : std::string(core);
    }
    push_word(out, reading, tail);
    // Set after every word, with the text before spelling: after "3" the rule sees "3", not
    // "three".
    previous_core = core;
    previous_tail = tail;
  }
  return out;
}

std::string kitten_word_pass(std::string_view text) {
  std::string cleaned = clean_punctuation(text);
  std::string out;
  for (std::string_view word : unicode::split_white_space(cleaned)) {
    auto [head, tail] = split_trailing_punctuation(word);
    std::size_t begin = std::string_view::npos, end = 0;
    // Finds the first and last code point worth keeping, so "~20%~" narrows to "20%". With none,
    // the core is empty and at most the tail is written.
    for (std::size_t i = 0; i < head.size();) {
      unicode::Decoded d = unicode::decode_at(head, i);
      if (unicode::is_alphanumeric(d.c) || d.c == U'%' || is_currency(d.c)) {
        if (begin == std::string_view::npos) begin = i;
        end = i + d.n_bytes;
      }
      i += d.n_bytes;
    }
    std::string_view core = begin == std::string_view::npos ? std::string_view()
                                                            : head.substr(begin, end - begin);
    std::string reading;
    // Number reading comes first, while the dot in "3.5" is still there; the other branch would
    // make it a blank.
    if (auto spoken = spell_number(core)) {
      reading = std::move(*spoken);
    } else {
      std::string kept;
      for (std::size_t i = 0; i < core.size();) {
        unicode::Decoded d = unicode::decode_at(core, i);
        if (unicode::is_alphanumeric(d.c) || d.c == U'\'')
          kept.append(core.substr(i, d.n_bytes));
        else
          kept.push_back(' ');
        i += d.n_bytes;
      }
      reading = std::string(strip_apostrophes(kept));
    }
    // Symbols turned into blanks can sit at the edges, as in "abc%", and would otherwise leave
    // stray blanks in the output.
    push_word(out, unicode::trim_white_space(reading), tail);
  }
  return out;
}

}  // namespace pelio::read_aloud::english
