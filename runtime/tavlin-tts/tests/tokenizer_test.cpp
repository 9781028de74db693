/*
 * Pins down the tokenizer's exact results on tiny hand-made models. Tests fill an SpmModel,
 * serialise it to SentencePiece wire bytes and pass those to from_model_bytes, then compare the
 * ids from encode or the text of the load error. Piece ids are positions in the pieces list, so
 * inserting a piece shifts the ids expected after it. The last two tests also write raw protobuf
 * bytes, to reach malformed input and repeated messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavlin_tts/tokenizer.h"
#include "test_files.h"

namespace tavlin_tts {
namespace {

using test_files::Bytes;
using test_files::SpmModel;
using namespace test_files;  // piece types
using Ids = std::vector<uint32_t>;

const char* kMark = "\xE2\x96\x81";  // U+2581

Result<Tokenizer> load(const SpmModel& m) {
  // The bytes die when this returns, so the tokenizer must own everything it keeps.
  Bytes b = spm_model(m);
  return Tokenizer::from_model_bytes(b);
}

// A success gets a text of its own, so accepted and rejected models can go through the same string
// comparison.
std::string load_error(const Bytes& b) {
  auto t = Tokenizer::from_model_bytes(b);
  return t ? "(accepted)" : t.error().display();
}

std::string load_error(const SpmModel& m) { return load_error(spm_model(m)); }

// id 0: <unk>, id 1: U+2581.
SpmModel mark_only() {
  SpmModel m;
  m.pieces = {{"<unk>", 0.0f, kUnknown}, {kMark, -1.0f, kNormal}};
  return m;
}

TEST(Tokenizer, UnknownStepsAroundTheSpaceMark) {
  auto tok = load(mark_only());
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_EQ(tok->piece_count(), 2u);
  // The mark is the only normal piece, and its score of -1 less 10 gives the unknown score.
  EXPECT_EQ(tok->unk_score(), -11.0f);
  // Normalising adds a mark in front and turns the space into one, so the ids alternate between
  // mark and unknown. Input without any non-space character gets no leading mark at all.
  EXPECT_EQ(tok->encode("a b"), (Ids{1, 0, 1, 0}));
  EXPECT_EQ(tok->encode(""), Ids{});
  EXPECT_EQ(tok->encode("   "), Ids{});
  EXPECT_EQ(tok->encode("  a   b "), (Ids{1, 0, 1, 0}));
}

TEST(Tokenizer, ByteFallbackEmitsUtf8Bytes) {
  SpmModel m = mark_only();
  m.byte_fallback = true;
  // Byte b therefore has id 2 + b, the sum written out in the expectations below.
  add_byte_pieces(m);  // ids 2..257
  auto tok = load(m);
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_EQ(tok->encode("a b"), (Ids{1, 2 + 'a', 1, 2 + 'b'}));
  // U+00E9 is C3 A9; U+1F600 is F0 9F 98 80.
  EXPECT_EQ(tok->encode("\xC3\xA9"), (Ids{1, 2 + 0xC3, 2 + 0xA9}));
  EXPECT_EQ(tok->encode("\xF0\x9F\x98\x80"), (Ids{1, 2 + 0xF0, 2 + 0x9F, 2 + 0x98, 2 + 0x80}));
  // Invalid UTF-8 becomes U+FFFD (EF BF BD).
  EXPECT_EQ(tok->encode("\xFF"), (Ids{1, 2 + 0xEF, 2 + 0xBF, 2 + 0xBD}));

  m.pieces.pop_back();  // 255 byte pieces
  EXPECT_EQ(load_error(m),
            "format: sentencepiece model: byte_fallback set but the byte pieces are incomplete");
  m.byte_fallback = false;
  EXPECT_EQ(load_error(m), "(accepted)");
}

TEST(Tokenizer, BytePieceTexts) {
  SpmModel m = mark_only();
  m.pieces.push_back({"<0xZZ>", 0.0f, kByte});
  EXPECT_EQ(load_error(m), "format: sentencepiece model: byte piece \"<0xZZ>\"");
  m.pieces.back().text = "<0x1>";
  EXPECT_EQ(load_error(m), "format: sentencepiece model: byte piece \"<0x1>\"");
  m.pieces.back().text = "<0x-1>";
  EXPECT_EQ(load_error(m), "format: sentencepiece model: byte piece \"<0x-1>\"");

  // "<0x+A>" is byte 0x0A; the lower-case form of every other byte completes the set.
  m.pieces.back().text = "<0x+A>";
  // "<0x+A>" took id 2, ahead of this loop. Bytes below 0x0A land at 3 + b, and those above at 2 +
  // b because 0x0A is skipped, so x is still 2 + 'x' and the newline is 2.
  for (int b = 0; b < 256; ++b) {
    if (b == 0x0A) continue;
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02x>", b);
    m.pieces.push_back({text, 0.0f, kByte});
  }
  m.byte_fallback = true;
  auto tok = load(m);
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_EQ(tok->encode("x\ny"), (Ids{1, 2 + 'x', 2, 2 + 'y'}));
}

TEST(Tokenizer, BestSplitAndTieBreaks) {
  SpmModel m;
  m.pieces = {
      {"<unk>", 0.0f, kUnknown},            // 0
      {"<s>", 0.0f, kControl},              // 1
      {std::string(kMark) + "ab", -1.0f},   // 2
      {kMark, -2.0f},                       // 3
      {"a", -2.0f},                         // 4
      {"b", -2.0f},                         // 5
      {"ab", -3.0f},                        // 6: ties with a+b? no: -3 > -4
      {"abc", -5.0f},                       // 7
      {"c", -1.0f},                         // 8
      {"cd", -2.0f},                        // 9
      {"d", -1.0f},                         // 10: c+d = -2 ties cd: cd reached first
      {"<s>", 0.0f, kUnused},               // 11
  };
  auto tok = load(m);
  ASSERT_TRUE(tok) << tok.error().display();
  // The whole marked piece costs -1, against -5 for mark plus "ab". For "abc", id 2 plus "c"
  // totals -2 and beats mark plus "abc" at -7.
  EXPECT_EQ(tok->encode("ab"), (Ids{2}));
  EXPECT_EQ(tok->encode("abc"), (Ids{2, 8}));
  // Control and unused pieces never match: "<s>" is unknown steps and pieces.
  EXPECT_EQ(tok->encode("cd"), (Ids{3, 9}));
  EXPECT_EQ(tok->encode("b<"), (Ids{3, 5, 0}));
  // Length counts characters, not bytes: id 2 takes five bytes but three characters, as many as
  // "abc".
  EXPECT_EQ(tok->max_piece_chars(), 3u);
}

TEST(Tokenizer, UnknownStepNeverDisplacesAnEqualPiece) {
  // unk_score is -1 - 10 = -11; a one-character piece of score -11 that ties
  // suppresses the unknown step entirely.
  SpmModel m;
  m.pieces = {{"<unk>", 0.0f, kUnknown}, {kMark, -1.0f}, {"z", -11.0f}};
  auto tok = load(m);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->encode("z"), (Ids{1, 2}));
}

TEST(Tokenizer, DuplicateTextsAndUserDefinedScores) {
  SpmModel m;
  m.pieces = {
      {"<unk>", 0.0f, kUnknown},  // 0
      {kMark, -1.0f},             // 1
      {"x", -3.0f},               // 2
      {"xy", -9.0f},              // 3
      {"x", -2.0f},               // 4: replaces id 2
      {"y", -4.0f},               // 5
      {"XY", 0.0f, kUserDefined}, // 6: 2 x (-1) - 0.1
  };
  auto tok = load(m);
  ASSERT_TRUE(tok);
  // x (-2) + y (-4) = -6 beats xy (-9).
  EXPECT_EQ(tok->encode("xy"), (Ids{1, 4, 5}));
  EXPECT_EQ(tok->encode("XY"), (Ids{1, 6}));
}

TEST(Tokenizer, NormalizerFlags) {
  SpmModel m = mark_only();
  m.remove_extra_whitespaces = false;
  auto tok = load(m);
  ASSERT_TRUE(tok);
  // Every space now becomes a mark and the leading one is still added: two marks, a, two marks, b,
  // one mark.
  EXPECT_EQ(tok->encode(" a  b "), (Ids{1, 1, 0, 1, 1, 0, 1}));

  m = mark_only();
  m.add_dummy_prefix = false;
  tok = load(m);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->encode("a b"), (Ids{0, 1, 0}));

  // Without escaping, spaces stay spaces and the dummy prefix is a space.
  m = mark_only();
  m.escape_whitespaces = false;
  m.pieces.push_back({" ", -1.0f});  // 2
  tok = load(m);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->encode("a b"), (Ids{2, 0, 2, 0}));
  // Tabs are not spaces.
  EXPECT_EQ(tok->encode("\ta"), (Ids{2, 0, 0}));
}

TEST(Tokenizer, UnknownPieceChoice) {
  SpmModel m = mark_only();
  m.pieces.push_back({"<unk2>", 0.0f, kUnknown});  // 2
  m.unk_id = 1;                                    // a normal piece: ignored
  auto tok = load(m);
  ASSERT_TRUE(tok);
  // Ids 0 and 2 are both unknown pieces. When unk_id names a normal piece or lies past the end,
  // the later one is used; a valid unk_id of 0 wins over it.
  EXPECT_EQ(tok->unk_id(), 2u);
  m.unk_id = 0;
  tok = load(m);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->unk_id(), 0u);
  m.unk_id = 99;
  tok = load(m);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->unk_id(), 2u);
}

TEST(Tokenizer, ModelErrors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    SpmModel model;
    const char* error;
  };
  SpmModel no_unk;
  no_unk.pieces = {{kMark, -1.0f}};
  // A score of NaN or minus infinity keeps the mark from counting as a normal piece, which leaves
  // none.
  SpmModel nan_only;
  nan_only.pieces = {{"<unk>", 0.0f, kUnknown}, {kMark, nan}};
  SpmModel inf_low;
  inf_low.pieces = {{"<unk>", 0.0f, kUnknown}, {kMark, -INFINITY}};
  SpmModel bpe = mark_only();
  bpe.model_type = 2;
  SpmModel suffix = mark_only();
  suffix.treat_whitespace_as_suffix = true;
  SpmModel charsmap = mark_only();
  charsmap.normalizer_name = "nmt_nfkc";
  charsmap.charsmap = "\x01\x02";
  SpmModel charsmap_unnamed = charsmap;
  charsmap_unnamed.normalizer_name = "";
  SpmModel named = mark_only();
  named.normalizer_name = "nfkc";  // a name without a map is fine
  SpmModel unigram = mark_only();
  unigram.model_type = 1;
  SpmModel bad_text = mark_only();
  bad_text.pieces.push_back({"\xC3", 0.0f});
  const Case cases[] = {
      {no_unk, "no <unk> piece"},
      {nan_only, "no normal pieces"},
      {inf_low, "no normal pieces"},
      {bpe, "model_type 2 is not unigram"},
      {suffix, "treat_whitespace_as_suffix is not supported"},
      {charsmap,
       "normalizer \"nmt_nfkc\" has a precompiled character map; only the identity normalizer is supported"},
      {charsmap_unnamed,
       "normalizer \"\" has a precompiled character map; only the identity normalizer is supported"},
      {named, nullptr},
      {unigram, nullptr},
      {bad_text, "piece is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "accepted");
    EXPECT_EQ(load_error(c.model), c.error ? std::string("format: sentencepiece model: ") + c.error : "(accepted)");
  }
}

TEST(Tokenizer, WireFormatErrors) {
  auto wrap = [](const char* e) { return std::string("format: sentencepiece model: ") + e; };
  EXPECT_EQ(load_error(Bytes{}), wrap("no pieces"));
  // A 64-bit varint takes at most ten bytes. Eleven bytes with the continuation bit set break that
  // limit, while ten run out of input first.
  EXPECT_EQ(load_error(Bytes(11, 0xFF)), wrap("varint too long"));
  EXPECT_EQ(load_error(Bytes(10, 0xFF)), wrap("truncated varint"));
  // A tag is the field number shifted left by three, with the wire type in the low bits.
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 3}), wrap("unsupported wire type 3"));
  EXPECT_EQ(load_error(Bytes{(9 << 3) | 7}), wrap("unsupported wire type 7"));
  // Announces five bytes and supplies one; the next line needs eight for a fixed 64-bit value and
  // has three.
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 2, 5, 'a'}), wrap("truncated field"));
  EXPECT_EQ(load_error(Bytes{(9 << 3) | 1, 1, 2, 3}), wrap("truncated field"));
  Bytes huge = {(1 << 3) | 2};
  // Adding this length to the read position would wrap around, so it gets an error separate from
  // plain truncation.
  put_varint(huge, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(load_error(huge), wrap("length overflow"));
  // Only unknown fields: no pieces.
  Bytes other = {(9 << 3) | 0, 1};
  EXPECT_EQ(load_error(other), wrap("no pieces"));
  // An empty piece message, or one without its text field.
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 2, 0}), wrap("piece without text"));
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 2, 2, (3 << 3) | 0, 1}), wrap("piece without text"));
  // Errors inside a nested message surface as they are.
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 2, 1, (1 << 3) | 4}), wrap("unsupported wire type 4"));
  // A known field with another wire type is skipped: text as a varint.
  EXPECT_EQ(load_error(Bytes{(1 << 3) | 2, 2, (1 << 3) | 0, 5}), wrap("piece without text"));
}

TEST(Tokenizer, RepeatedOptionMessagesStartFromDefaults) {
  SpmModel m = mark_only();
  m.byte_fallback = true;  // would fail: no byte pieces
  Bytes b = spm_model(m);
  // A second, empty trainer message forgets byte_fallback.
  put_bytes_field(b, 2, "");
  // Standard protobuf parsing would merge the two messages and keep the flag; here the later one
  // replaces the earlier, so loading succeeds without byte pieces.
  auto tok = Tokenizer::from_model_bytes(b);
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_FALSE(tok->byte_fallback());

  m = mark_only();
  m.add_dummy_prefix = false;
  b = spm_model(m);
  put_bytes_field(b, 3, "");  // back to the default: dummy prefix on
  tok = Tokenizer::from_model_bytes(b);
  ASSERT_TRUE(tok);
  // Without the reset the leading mark would be missing and the result would be 0 alone.
  EXPECT_EQ(tok->encode("a"), (Ids{1, 0}));
}

}  // namespace
}  // namespace tavlin_tts
