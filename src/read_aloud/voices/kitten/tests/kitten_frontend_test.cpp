#include "read_aloud/voices/kitten/kitten_frontend.h"

#include <gtest/gtest.h>

#include "kitten_fixture.h"

namespace pelio::read_aloud::kitten_frontend {
namespace {

using pelio::test::ScratchDir;
using Lists = std::vector<std::vector<std::string>>;
using Tokens = std::vector<std::string>;

std::shared_ptr<const KittenFrontend> make(const std::filesystem::path& folder, bool with_space = true) {
  pelio::test::write_kitten_frontend_files(folder, with_space);
  auto fe = load(folder, pelio::test::small_number_words);
  EXPECT_TRUE(fe) << fe.error();
  return fe ? *fe : nullptr;
}

Tokens chars(const std::string& s) {
  Tokens out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

class KittenFrontendTest : public ::testing::Test {
 protected:
  void SetUp() override { fe_ = make(dir_.path()); ASSERT_TRUE(fe_); }
  Tokens word(std::string_view w) {
    Tokens out;
    fe_->push_word(w, out);
    return out;
  }
  ScratchDir dir_;
  std::shared_ptr<const KittenFrontend> fe_;
};

TEST_F(KittenFrontendTest, TokenSetAndLexiconParsing) {
  EXPECT_TRUE(fe_->has_space_token());
  EXPECT_TRUE(fe_->has_token(U'ɑ'));
  EXPECT_TRUE(fe_->has_token(U','));
  EXPECT_FALSE(fe_->has_token(U'\u0001'));
  // hello, café (first line wins over "cafe" only by key: "cafe" is another key),
  // r, d, two, x-ray, well, known.
  EXPECT_EQ(fe_->lexicon_size(), 9u);
  // "||" with blank-separated phonemes, the later "CAFÉ" line ignored.
  EXPECT_EQ(word("café"), chars("kafe"));
}

TEST_F(KittenFrontendTest, LexiconKeysIgnoreCaseAndComposition) {
  EXPECT_EQ(word("CAFÉ"), chars("kafe"));
  EXPECT_EQ(word("cafe\u0301"), chars("kafe"));
  EXPECT_EQ(word("Hello"), (Tokens{"h", "ə", "l", "o", "ʊ"}));
}

TEST_F(KittenFrontendTest, HyphensDecoderAndFallback) {
  // A whole entry wins; phonemes the model lacks ("ɛ", "ɪ") are dropped.
  EXPECT_EQ(word("x-ray"), (Tokens{"k", "s", "ɹ", "e"}));
  // Absent as a whole: part by part.
  EXPECT_EQ(word("well-known"), (Tokens{"w", "l", "n", "o", "ʊ", "n"}));
  // The decoder spells unknown words.
  EXPECT_EQ(word("Zebra"), chars("zebra"));
  // No path for digits: runs r, 2, d, 2 with numbers read as words.
  EXPECT_EQ(word("R2D2"), (Tokens{"ɑ", "ɹ", "t", "u", "d", "i", "t", "u"}));
  EXPECT_EQ(fe_->pronounce("R2D2"), "ɑɹtuditu");
  EXPECT_EQ(fe_->guess("42"), "");  // one run that is the whole form
  EXPECT_EQ(fe_->guess("!!"), "");
  EXPECT_EQ(word(""), Tokens{});
}

TEST_F(KittenFrontendTest, TokenListsPunctuationAndBlanks) {
  // A colon becomes a comma token; the blank token follows each space.
  EXPECT_EQ(fe_->tokens({"hello: hello"}),
            (Lists{{"h", "ə", "l", "o", "ʊ", ",", " ", "h", "ə", "l", "o", "ʊ"}}));
  // A closing "?" already present is not doubled.
  EXPECT_EQ(fe_->tokens({"hello?"}), (Lists{{"h", "ə", "l", "o", "ʊ", "?"}}));
  // Ideographic marks become ASCII ones.
  EXPECT_EQ(fe_->tokens({"hello\u3002"}), (Lists{{"h", "ə", "l", "o", "ʊ", "."}}));
  // Punctuation alone still yields tokens when the model has them.
  EXPECT_EQ(fe_->tokens({"?!"}), (Lists{{"?", "!"}}));
  EXPECT_EQ(fe_->tokens({"  ", "&&&"}), Lists{});
}

TEST(KittenFrontend, BlanksOnlyWithASingleFieldLine) {
  ScratchDir dir;
  auto fe = make(dir.path(), false);
  ASSERT_TRUE(fe);
  EXPECT_FALSE(fe->has_space_token());
  EXPECT_EQ(fe->tokens({"hello hello"}), (Lists{{"h", "ə", "l", "o", "ʊ", "h", "ə", "l", "o", "ʊ"}}));
}

TEST_F(KittenFrontendTest, LongPiecesSplitIntoTwentyUnitSubPieces) {
  std::string text;
  for (int i = 0; i < 45; ++i) text += (i ? " " : "") + std::string("ab");
  auto lists = fe_->tokens({text});
  ASSERT_EQ(lists.size(), 3u);
  auto words = [](const Tokens& t) { return std::count(t.begin(), t.end(), " ") + 1; };
  EXPECT_EQ(words(lists[0]), 20);
  EXPECT_EQ(words(lists[1]), 20);
  EXPECT_EQ(words(lists[2]), 5);

  // Without blanks the cut falls after the chunk boundary before the limit.
  std::string with_commas;
  for (int i = 0; i < 25; ++i) with_commas += (i ? "," : "") + std::string("ab");
  lists = fe_->tokens({with_commas});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(std::count(lists[0].begin(), lists[0].end(), "a"), 20);
  EXPECT_EQ(lists[0].back(), ",");
  EXPECT_EQ(std::count(lists[1].begin(), lists[1].end(), "a"), 5);
}

TEST(KittenPieces, CutAtBoundariesAndMergeShortOnes) {
  EXPECT_EQ(sentence_pieces("Hi. Yes, it is. A b c d e f. Go"),
            (std::vector<std::string>{"Hi.Yes,it is.", "A b c d e f.", "Go"}));
  EXPECT_EQ(sentence_pieces("   "), std::vector<std::string>{});
  EXPECT_EQ(lexicon_key("CAFE\u0301"), "caf\u00e9");
}

TEST_F(KittenFrontendTest, MemoIsEmptiedAtFiftyThousandWords) {
  auto name = [](int i) {
    std::string w;
    for (int k = 0; k < 4; ++k, i /= 26) w += static_cast<char>('a' + i % 26);
    return "q" + w;
  };
  for (int i = 0; i < static_cast<int>(kMemoCapacity); ++i) fe_->pronounce(name(i));
  EXPECT_EQ(fe_->memo_size(), kMemoCapacity);
  fe_->pronounce(name(0));  // a memo hit adds nothing
  EXPECT_EQ(fe_->memo_size(), kMemoCapacity);
  fe_->pronounce("brandnew");
  EXPECT_EQ(fe_->memo_size(), 1u);
  fe_->pronounce("hello");  // lexicon answers are not memoised
  EXPECT_EQ(fe_->memo_size(), 1u);
}

TEST(KittenFrontendCache, SharedWhileAliveAndRebuiltAfter) {
  ScratchDir dir;
  pelio::test::write_kitten_frontend_files(dir.path());
  auto first = shared_frontend(dir.path(), pelio::test::small_number_words);
  ASSERT_TRUE(first) << first.error();
  std::filesystem::remove(dir.path() / "lexicon.txt");
  auto second = shared_frontend(dir.path(), pelio::test::small_number_words);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->get(), second->get());  // no second read of the files

  first = Err(std::string("dropped"));
  second = Err(std::string("dropped"));
  auto third = shared_frontend(dir.path(), pelio::test::small_number_words);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().starts_with("Failed to read Kitten lexicon: ")) << third.error();
}

TEST(KittenFrontendLoad, FileErrorsNameTheFile) {
  ScratchDir dir;
  pelio::test::write_kitten_frontend_files(dir.path());
  pelio::test::write_file(dir.path() / "tokens.txt", "a 1\n\xff 2\n");
  auto r = load(dir.path(), pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read Kitten tokens: stream did not contain valid UTF-8");

  pelio::test::write_kitten_frontend_files(dir.path());
  pelio::test::write_file(dir.path() / "guesser.fst", "not an fst");
  r = load(dir.path(), pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load Kitten guesser: not an `OpenFst` binary file");

  std::filesystem::remove(dir.path() / "guesser.fst");
  r = load(dir.path(), pelio::test::small_number_words);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read Kitten guesser: ")) << r.error();
}

}  // namespace
}  // namespace pelio::read_aloud::kitten_frontend
