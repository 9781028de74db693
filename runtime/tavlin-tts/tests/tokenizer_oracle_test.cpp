// Our encoder against libsentencepiece, on unigram models trained by
// spm_train with the identity normalizer.
#include <gtest/gtest.h>
#include <sentencepiece_processor.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "tavlin_tts/tokenizer.h"

namespace tavlin_tts {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<uint32_t>;

// Several syllables hold two-byte UTF-8 characters, so splitting by byte and by character would
// disagree.
const char* kSyllables[] = {"ka", "to", "ri", "an", "the", "ing", "mo", "sel", "ver", "qu", "ly", "ex",
                            "\xC3\xA9t\xC3\xA9", "na\xC3\xAF", "stra\xC3\x9F", "\xCE\xB1\xCE\xBB", "o"};

// Sentences of made-up words with punctuation; rare extra characters so
// that the trained models leave some out (character_coverage < 1).
std::string sentence(std::mt19937& rng, bool hostile) {
  // Distributions include both ends, hence the size less one for syl. The hostile flag comes first
  // in each condition that uses it, so a non-hostile sentence skips those draws and follows a
  // different random sequence for the same seed.
  std::uniform_int_distribution<int> n_words(1, 12), n_syl(1, 4), syl(0, std::size(kSyllables) - 1), pct(0, 99);
  std::string s;
  if (hostile && pct(rng) < 20) s += "  ";
  const int words = n_words(rng);
  for (int w = 0; w < words; ++w) {
    if (w) s += hostile && pct(rng) < 10 ? "   " : " ";
    const int syls = n_syl(rng);
    for (int i = 0; i < syls; ++i) s += kSyllables[syl(rng)];
    if (pct(rng) < 8) s += ",";
    if (pct(rng) < 3) text::append_utf8(s, U'\u4E00' + static_cast<char32_t>(pct(rng)));  // CJK, mostly unseen
    if (hostile && pct(rng) < 3) text::append_utf8(s, U'\U0001F600' + static_cast<char32_t>(pct(rng) % 40));
    if (hostile && pct(rng) < 2) s += "\t";
    if (pct(rng) < 2) s += "42";
  }
  s += pct(rng) < 80 ? "." : "?";
  if (hostile && pct(rng) < 20) s += " ";
  return s;
}

// Both encoders load from the same bytes, so a mismatch cannot come from reading different files.
struct Model {
  std::string bytes;
  sentencepiece::SentencePieceProcessor oracle;
};

class TokenizerOracle : public ::testing::Test {
 protected:
  // Models trained at build time by make_spm_fixtures.py.
  static std::string read(const std::string& name) {
    // Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string,
    // which load turns into a named failure.
    std::ifstream in(fs::path(SPM_FIXTURE_DIR) / (name + ".model"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // An ASSERT only returns from this function, not from the test that called it. ours stays null
  // after a failure, which is why each test checks tok before using it.
  static void load(const std::string& name, Model& m, std::unique_ptr<Tokenizer>& ours) {
    m.bytes = read(name);
    ASSERT_FALSE(m.bytes.empty()) << "missing model " << name;
    ASSERT_TRUE(m.oracle.LoadFromSerializedProto(m.bytes).ok());
    auto tok = Tokenizer::from_model_bytes(
        std::span(reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size()));
    ASSERT_TRUE(tok) << tok.error().display();
    ours = std::make_unique<Tokenizer>(std::move(*tok));
  }
};

Ids oracle_ids(sentencepiece::SentencePieceProcessor& sp, const std::string& text) {
  std::vector<int> ids;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_TRUE(sp.Encode(text, &ids).ok());
  return Ids(ids.begin(), ids.end());
}

TEST_F(TokenizerOracle, ByteFallbackModelMatchesLibsentencepiece) {
  Model m;
  std::unique_ptr<Tokenizer> tok;
  load("fallback", m, tok);
  ASSERT_NE(tok, nullptr);
  EXPECT_TRUE(tok->byte_fallback());
  EXPECT_EQ(tok->piece_count(), static_cast<uint64_t>(m.oracle.GetPieceSize()));

  std::mt19937 rng(12345);
  int n_with_bytes = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = sentence(rng, true);
    const Ids want = oracle_ids(m.oracle, text);
    const Ids got = tok->encode(text);
    ASSERT_EQ(got, want) << "text: " << text;
    // Counts texts, not bytes: the loop stops at the first byte piece, so a text with five of them
    // adds one.
    for (uint32_t id : got) {
      if (m.oracle.IsByte(static_cast<int>(id))) {
        n_with_bytes++;
        break;
      }
    }
  }
  EXPECT_GT(n_with_bytes, 50);  // byte fallback really ran
}

// Without byte fallback, libsentencepiece merges a run of unknown characters
// into one <unk>; our encoder emits one unknown id per character, as the
// engine's tokenizer contract says, so runs are collapsed before comparing.
TEST_F(TokenizerOracle, PlainModelMatchesUpToUnknownRuns) {
  Model m;
  std::unique_ptr<Tokenizer> tok;
  load("plain", m, tok);
  ASSERT_NE(tok, nullptr);
  EXPECT_FALSE(tok->byte_fallback());
  EXPECT_EQ(tok->unk_id(), static_cast<uint32_t>(m.oracle.unk_id()));

  std::mt19937 rng(999);
  int n_unknown = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = sentence(rng, true);
    const Ids want = oracle_ids(m.oracle, text);
    Ids got = tok->encode(text);
    Ids collapsed;
    // Merges only repeated unknown ids; repeats of a known piece stay. With unknown id 0, 5 0 0 7
    // becomes 5 0 7, while 5 5 7 is left alone.
    for (uint32_t id : got) {
      if (id == tok->unk_id() && !collapsed.empty() && collapsed.back() == id) continue;
      collapsed.push_back(id);
    }
    // A single unknown leaves the size unchanged, so the count is needed to notice it; n_unknown
    // is the number of texts with at least one.
    if (collapsed.size() != got.size() || std::count(got.begin(), got.end(), tok->unk_id())) n_unknown++;
    ASSERT_EQ(collapsed, want) << "text: " << text;
  }
  EXPECT_GT(n_unknown, 50);

  // Three unseen characters in a row: one <unk> there, three here.
  const std::string run = "ka \xE4\xB8\x82\xE4\xB8\x84\xE4\xB8\x85 to";
  const Ids want = oracle_ids(m.oracle, run);
  const Ids got = tok->encode(run);
  EXPECT_EQ(std::count(want.begin(), want.end(), tok->unk_id()), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), tok->unk_id()), 3);
  // Only the run differs, so the lengths are apart by exactly its two extra unknowns.
  EXPECT_EQ(got.size(), want.size() + 2);
}

// Any Unicode text: the pieces (byte pieces as their bytes) reassemble the
// normalised text: spaces collapsed and trimmed, "\u2581" for each space and
// in front.
TEST_F(TokenizerOracle, PiecesReassembleTheNormalisedText) {
  Model m;
  std::unique_ptr<Tokenizer> tok;
  load("fallback", m, tok);
  ASSERT_NE(tok, nullptr);

  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> len(0, 40), kind(0, 9);
  std::uniform_int_distribution<uint32_t> any(0, 0x10FFFF);
  std::uniform_int_distribution<int> ascii(0x20, 0x7E);
  for (int i = 0; i < 2000; ++i) {
    std::u32string chars;
    const int n = len(rng);
    for (int k = 0; k < n; ++k) {
      // Three draws in ten are a space, four printable ASCII and three any code point. Surrogates
      // are drawn again because they have no UTF-8 form.
      int c = kind(rng);
      char32_t cp;
      if (c < 3) cp = U' ';
      else if (c < 7) cp = static_cast<char32_t>(ascii(rng));
      else {
        do cp = any(rng);
        while (cp >= 0xD800 && cp <= 0xDFFF);
      }
      chars.push_back(cp);
    }
    std::string text, normalised;
    for (char32_t cp : chars) text::append_utf8(text, cp);
    // Works out the expected text independently of the encoder. A space only sets a flag, and the
    // mark is written when a character follows, so trailing spaces vanish; leading ones do not
    // count because any_char is still false. For example, "  a  b " gives mark, a, mark, b.
    bool pending_space = false, any_char = false;
    for (char32_t cp : chars) {
      if (cp == U' ') {
        pending_space = any_char;
        continue;
      }
      if (!any_char || pending_space) normalised += "\xE2\x96\x81";
      pending_space = false;
      any_char = true;
      text::append_utf8(normalised, cp);
    }
    std::string joined;
    for (uint32_t id : tok->encode(text)) {
      const int sid = static_cast<int>(id);
      if (m.oracle.IsByte(sid)) {
        // A byte piece reads like <0xE2>; the two characters from index 3 are its hex digits, here
        // giving byte E2.
        joined += static_cast<char>(std::stoi(m.oracle.IdToPiece(sid).substr(3, 2), nullptr, 16));
      } else {
        ASSERT_FALSE(m.oracle.IsUnknown(sid));
        joined += m.oracle.IdToPiece(sid);
      }
    }
    ASSERT_EQ(joined, normalised) << "text: " << text;
  }
}

}  // namespace
}  // namespace tavlin_tts
