/*
 * Pins the English text rules, from single helpers up to the two whole word passes. Most tests run
 * a table of input and expected output, and print the input when a case fails. One test hands the
 * Tavlin pass a recording rule to see what it is asked, and the last feeds both passes generated
 * text to check that they return and leave no space at either end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "read_aloud/text/english.h"
#include "read_aloud/text/unicode.h"

namespace {

using namespace pelio::read_aloud::english;

struct Case {
  std::string in, out;
};

// Abbreviations are expected to expand only before a space, so "Ask Mr." and "Mr." before a line
// break stay as they are. Dashes become a comma and a space, while brackets, double quotes,
// asterisks and underscores vanish.
TEST(CleanPunctuation, ReplacesMarksAndAbbreviations) {
  Case cases[] = {
      {"Mr. Smith", "Mister Smith"},
      {"Ask Mr.", "Ask Mr."},
      {"Mr.\nSmith", "Mr.\nSmith"},
      {"Mrs. Hudson", "Missus Hudson"},
      {"Ms. Dr. Prof. St. Jr. Sr. Capt. Gen. vs. etc. x",
       "Miz Doctor Professor Saint Junior Senior Captain General versus et cetera x"},
      {"dr. who", "dr. who"},  // case-sensitive
      {"\u00ABYes\u00BB", "Yes"},
      {"(see [1])", "see 1"},
      {"a\u2014b", "a, b"},
      {"a\u2013b", "a, b"},
      {"wait\u2026", "wait..."},
      {"\u2019tis \u2018x\u2019 it\u02BCs", "'tis 'x' it's"},
      {"\"q\" \u201Cr\u201D {*b*} _u_", "q r b u"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_punctuation(c.in), c.out) << c.in;
}

TEST(WordOperations, SplitAndPush) {
  EXPECT_EQ(split_trailing_punctuation("word?!"), std::make_pair(std::string_view("word"), std::string_view("?!")));
  EXPECT_EQ(split_trailing_punctuation("...").first, "");
  EXPECT_EQ(split_trailing_punctuation("...").second, "...");
  // The dot in "a.b" has a letter after it, so it is not trailing and the tail is empty.
  EXPECT_EQ(split_trailing_punctuation("a.b").second, "");
  std::string out;
  // An empty word must not add a separating space. The next calls then build "," with no space
  // before it and ", one." with one, because by then the output is not empty.
  push_word(out, "", "");
  EXPECT_EQ(out, "");
  push_word(out, "", ",");
  push_word(out, "one", ".");
  EXPECT_EQ(out, ", one.");
}

// Four plain digits read as a year, so "1984" and "1,984" differ. The leading group may run up to
// 1999, which gives "fifteen hundred trillion"; larger values are read digit by digit.
TEST(SpellNumber, ReadsNumbersOrdinalsMoneyAndPercent) {
  Case cases[] = {
      {"0", "zero"},
      {"007", "seven"},
      {"21st", "twenty first"},
      {"12TH", "twelfth"},
      {"1th", "first"},
      {"40th", "fortieth"},
      {"100th", "one hundredth"},
      {"1000000th", "one millionth"},
      {"0th", "zeroth"},
      {"11th", "eleventh"},
      {"1984", "nineteen eighty four"},
      {"1,984", "one thousand nine hundred eighty four"},
      {"2009", "two thousand nine"},
      {"2010", "twenty ten"},
      {"2024", "twenty twenty four"},
      {"1905", "nineteen oh five"},
      {"1900", "nineteen hundred"},
      {"1100", "eleven hundred"},
      {"2100", "two thousand one hundred"},
      {"1099", "one thousand ninety nine"},
      {"1250.", "twelve fifty"},  // four digits: a year
      {"5.", "five"},
      {"3.14", "three point one four"},
      {"0.5", "zero point five"},
      {"1.2.3", "one point two three"},
      {"1000000", "one million"},
      {"1000001", "one million one"},
      {"1000000000000", "one trillion"},
      {"1500000000000000", "fifteen hundred trillion"},
      {"1999999999999999",
       "nineteen hundred ninety nine trillion nine hundred ninety nine billion nine hundred "
       "ninety nine million nine hundred ninety nine thousand nine hundred ninety nine"},
      {"50%", "fifty percent"},
      {"2.5%", "two point five percent"},
      {"$1", "one dollar"},
      {"$0", "zero dollars"},
      {"$1,000", "one thousand dollars"},
      {"$5.50", "five dollars and fifty cents"},
      {"$1.01", "one dollar and one cent"},
      {"\u00A30.01", "zero pounds and one penny"},
      {"\u00A32.50", "two pounds and fifty pence"},
      {"\u20AC2.05", "two euros and five cents"},
      {"$3.5", "three dollars"},
      {"$3.00", "three dollars"},
      {"$5%", "five dollars"},
      {"$3rd", "third"},
      // Beyond the scale table: digit by digit, never a failure.
      {"10000000000000000", "one zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero"},
      {"18446744073709551615th",
       "one eight four four six seven four four zero seven three seven zero nine five five one six one fifth"},
  };
  for (const auto& c : cases) {
    auto reading = spell_number(c.in);
    // Stops the test on a declined input, since the next line dereferences the optional.
    ASSERT_TRUE(reading.has_value()) << c.in;
    EXPECT_EQ(*reading, c.out) << c.in;
  }
  // Signs, a missing whole part, a doubled percent sign and unit suffixes are all declined.
  // 18446744073709551616 is one more than 64 bits can hold, whereas the value just below it is
  // still read in the table above.
  for (std::string declined : {"", "$", "%", "-5", "+5", ".5", "$-5", "5%%", "5km", "$1.,5",
                               "18446744073709551616", "18446744073709551616th",
                               "1234567890123456789012345678901234567890", "st", "a1"}) {
    EXPECT_EQ(spell_number(declined), std::nullopt) << declined;
  }
}

TEST(NumberWords, IsTotalOverSixtyFourBits) {
  EXPECT_EQ(number_words(1234567),
            "one million two hundred thirty four thousand five hundred sixty seven");
  EXPECT_EQ(below_thousand(0), "");
  // The helper accepts more than its name says: 1250 gives twelve hundreds and fifty, which the
  // leading group of large numbers relies on.
  EXPECT_EQ(below_thousand(1250), "twelve hundred fifty");
  EXPECT_EQ(below_thousand(1999), "nineteen hundred ninety nine");
  // 2000 trillion would need a leading group of 2000, one past the 1999 that is still spelled in
  // words, so the digits are expected instead.
  EXPECT_EQ(number_words(2'000'000'000'000'000ULL), "two zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero");
  EXPECT_EQ(number_words(UINT64_MAX), digits_words("18446744073709551615"));
  EXPECT_EQ(ordinal_words(21), "twenty first");
  // Characters that are not digits are skipped, so text without digits gives an empty string.
  EXPECT_EQ(digits_words("a1,5"), "one five");
  EXPECT_EQ(digits_words("abc"), "");
}

// Covers the cleaning of marks and the reading of numbers together. A number that is declined,
// such as "-5" or one too long for 64 bits, must come through unchanged.
TEST(TavlinWordPass, NormalisesSentences) {
  Case cases[] = {
      {"\u201CDr. Smith\u2019s 2nd car cost $5.50\u2014in 1984.\u201D",
       "Doctor Smith's second car cost five dollars and fifty cents, in nineteen eighty four."},
      {"\u2019tis so", "tis so"},
      {"you & me", "you and me"},
      {"the 3rd. one", "the third. one"},
      {"in 1984, then", "in nineteen eighty four, then"},
      {"-5 degrees", "-5 degrees"},
      {"a 10000000000000000 b", "a one zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero b"},
      {"a 1234567890123456789012345678901234567890 b", "a 1234567890123456789012345678901234567890 b"},
      {"", ""},
      {" \n\t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tavlin_word_pass(c.in), c.out) << c.in;
}

TEST(TavlinWordPass, HandsDeclinedWordsToTheRomanRule) {
  std::vector<std::string> seen;
  // Joins the parts of each word into one string of its own, so that they can be compared after
  // the pass has returned.
  RomanRule rule = [&](const RomanWord& w) -> std::optional<std::string> {
    seen.push_back(std::string(w.previous_core) + "|" + std::string(w.core) + "|" +
                   std::string(w.tail) + "|" + (w.is_first ? "first" : "") + "|" +
                   std::to_string(w.n_words));
    if (w.core == "IV") return "four";
    return std::nullopt;
  };
  // The text splits into five words, counting "&", hence the 5 in each record. The rule sees "IV"
  // without its dot, and the pass puts the dot back after "four".
  EXPECT_EQ(tavlin_word_pass("Chapter IV. & 5 'x'", rule), "Chapter four. and five x");
  // Asserted rather than expected, because the lines below index into the vector.
  ASSERT_EQ(seen.size(), 3u);  // "&" and "5" never reach the rule
  EXPECT_EQ(seen[0], "|Chapter||first|5");
  EXPECT_EQ(seen[1], "Chapter|IV|.||5");
  // The previous core is the "5" of the text, not the spoken "five", and the quotes around x are
  // already gone.
  EXPECT_EQ(seen[2], "5|x|||5");
}

// Differs from the Tavlin pass on the same kind of input: hyphens split words, "&" is dropped
// instead of read as "and", and "-5" loses its sign and reads as five.
TEST(KittenWordPass, NormalisesSentences) {
  Case cases[] = {
      {"well-known", "well known"},
      {"\u2019tis", "tis"},
      {"you & me", "you me"},
      {"& , x", ", x"},
      {"&,", ","},
      {"-5 degrees", "five degrees"},
      {"(50%) off", "fifty percent off"},
      {"\u201CDr. Smith\u2019s 2nd car cost $5.50\u2014in 1984.\u201D",
       "Doctor Smith's second car cost five dollars and fifty cents, in nineteen eighty four."},
      {"#tag... x", "tag... x"},
      {"caf\u00E9!", "caf\u00E9!"},
      {"", ""},
      {" \u00A0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kitten_word_pass(c.in), c.out) << c.in;
}

TEST(Unicode, PropertiesAndForms) {
  using namespace pelio::read_aloud::unicode;
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2029'));
  // The zero width space lacks the White_Space property despite its name, so it does not split
  // words.
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_TRUE(is_alphanumeric(U'\u2167'));  // Roman numeral eight: Nl
  EXPECT_TRUE(is_alphanumeric(U'\u00BD'));  // one half: No
  EXPECT_FALSE(is_alphanumeric(U'%'));
  EXPECT_EQ(trim_white_space("\u3000 a b\n"), "a b");
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfd("\u00E9"), "e\u0301");
  EXPECT_EQ(to_lower("\u00C9COLE"), "\u00E9cole");
  // The literal is split in two because "a" is a hex digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(decode_at("\xFF" "a", 0).c, U'\uFFFD');
}

}  // namespace

namespace {

// Random words over digits, separators, currency and quote marks, broken
// UTF-8 and white space: the passes must stay total (run under the
// sanitizers to catch out-of-range reads).
TEST(WordPasses, SurviveArbitraryInput) {
  // "\xE2\x82" is the euro sign without its last byte, so sequences are cut short both in mid-text
  // and at the end.
  const std::string pieces[] = {"0", "1", "9", ",", ".", "%", "$", "\u00A3", "\u20AC", "st", "TH",
                                "'", "\u2019", "\u2014", "\u2026", "&", "-", " ", "\n", "\u00A0",
                                "\xFF", "\xE2\x82", "Mr. ", "IV", "a", "\u00E9", "(", "\""};
  uint64_t seed = 12345;
  // A fixed seed makes each run produce the same texts, so a failure can be repeated. The shift
  // keeps the upper 31 bits, as the low bits of such a generator repeat with short periods.
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int i_case = 0; i_case < 3000; ++i_case) {
    std::string text;
    // Gives 0 to 29 pieces, so the empty text is covered too.
    std::size_t n = next() % 30;
    for (std::size_t i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    // The rule declines each word it is given, which leaves the pass to its own handling.
    std::string tavlin = tavlin_word_pass(text, [](const RomanWord&) { return std::nullopt; });
    std::string kitten = kitten_word_pass(text);
    EXPECT_FALSE(kitten.starts_with(' ') || kitten.ends_with(' ')) << text;
    (void)spell_number(text);
    EXPECT_FALSE(tavlin.starts_with(' ') || tavlin.ends_with(' ')) << text;
  }
}

}  // namespace
