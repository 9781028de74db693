/*
 * Checks the reader and decoder of grapheme-to-phoneme models against files built by OpenFst's
 * tools. The decoder tests compile a small text model, load it through parse and build, and
 * compare the phonemes with fixed lists or with the output of OpenFst's own shortest path. The
 * hostile-file tests start from one good binary, overwrite bytes at computed offsets and expect an
 * exact error text. Those offsets follow the binary layout, so a change to the base model or its
 * symbols moves them.
 */
#include "read_aloud/voices/kitten/phonetisaurus.h"

#include <cstring>

#include <gtest/gtest.h>

#include "fst_fixture.h"

namespace pelio::read_aloud::phonetisaurus {
namespace {

using pelio::test::compile_fst;
using pelio::test::ScratchDir;
using Phones = std::optional<std::vector<std::string>>;

// Key 0 is epsilon, and "|" joins the characters of one grapheme, so "c|h" matches the two letters
// "ch".
const char* kInputSyms = "<eps> 0\n<s> 1\n</s> 2\na 3\nb 4\nc 5\nd 6\nc|h 7\n";
const char* kOutputSyms = "<eps> 0\n<s> 1\n</s> 2\nA 3\nB 4\nK 5\nD 6\nT|S 7\n_ 8\n";

// A looping model with competing costs, epsilon arcs and a dead end: every
// word over {a, b, c, d} has a path, some cheaper through the side states.
const char* kLoopModel =
    "0 0 a A 1.0\n"
    "0 1 a B 0.25\n"
    "1 0 b _ 0.5\n"
    "1 2 b K 0.125\n"
    "2 0 <eps> D 0.75\n"
    "0 0 b B 1.5\n"
    "0 0 c K 1.0\n"
    "0 0 d D 1.25\n"
    "0 3 c T|S 0.5\n"
    "3 0 d <eps> 0.25\n"
    "0 0.5\n"
    "2 2.0\n";

// Runs both loading stages and passes on whichever error text comes first, so a test can't tell
// from the result alone which stage refused.
Result<PhonetisaurusG2p> load(const std::string& bytes) {
  auto m = parse_model(bytes);
  if (!m) return Err(m.error());
  return PhonetisaurusG2p::build(std::move(*m));
}

// OpenFst's answer: compose a word acceptor with the model, take the shortest
// path and read its output symbols the way the decoder maps them.
Phones oracle(const std::filesystem::path& dir, const std::string& word) {
  std::string acceptor;
  // Builds a straight chain with one arc per character: "ab" becomes "0 1 a a", "1 2 b b" and the
  // final state "2".
  for (size_t i = 0; i < word.size(); ++i) {
    acceptor += std::to_string(i) + " " + std::to_string(i + 1) + " " + word[i] + " " + word[i] + "\n";
  }
  acceptor += std::to_string(word.size()) + "\n";
  pelio::test::write_file(dir / "acc.txt", acceptor);
  const std::string d = dir.string();
  // Composition needs one side sorted on the labels being matched, hence the sorted model. The
  // topological sort puts the states in path order, so that the printed arcs read from the first
  // phoneme to the last.
  const std::string cmd = "cd " + d + " && fstcompile --isymbols=i.syms --osymbols=i.syms acc.txt acc.fst" +
                          " && fstarcsort --sort_type=ilabel model.fst model.sorted.fst" +
                          " && fstcompose acc.fst model.sorted.fst | fstshortestpath | fsttopsort" +
                          " | fstprint --isymbols=i.syms --osymbols=o.syms > path.txt";
  EXPECT_EQ(pelio::test::run(cmd), 0);
  std::istringstream lines(pelio::test::read_file(dir / "path.txt"));
  std::string line;
  bool any = false;
  std::vector<std::string> phones;
  while (std::getline(lines, line)) {
    any = true;
    std::istringstream f(line);
    std::string from, to, in, out;
    // That line has only a state and perhaps a weight, so reading four fields fails.
    if (!(f >> from >> to >> in >> out)) continue;  // the final state's line
    if (out == "<eps>" || out == "<s>" || out == "</s>" || out == "_") continue;
    size_t b = 0;
    // Splits joined outputs and skips empty parts: "T|S" gives "T" and "S", then b reaches 4, past
    // the length of 3, and the loop ends.
    while (b <= out.size()) {
      size_t e = out.find('|', b);
      if (e == std::string::npos) e = out.size();
      if (e > b) phones.push_back(out.substr(b, e - b));
      b = e + 1;
    }
  }
  // No printed line means no path. A path whose outputs are all dropped still prints lines and
  // returns an empty list instead.
  if (!any) return std::nullopt;
  return phones;
}

TEST(Phonetisaurus, DecodesLikeOpenFstShortestPath) {
  ScratchDir dir;
  const std::string bytes = compile_fst(dir.path(), "model", kLoopModel, kInputSyms, kOutputSyms);
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  // These words make paths compete. For "ab", staying in state 0 costs 1 + 1.5 + 0.5 = 3, but
  // going through state 1 costs 0.25 + 0.5 + 0.5 = 1.25, so the answer is B alone, as "_" is
  // dropped.
  for (std::string word : {"a", "ab", "abab", "abb", "ba", "cd", "dcdab", "ccc", "abcd", "aabbccdd",
                           "bbbbbbbbbbab"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(g2p->phonemize_cased(word), oracle(dir.path(), word));
  }
}

TEST(Phonetisaurus, MultiCharacterGraphemesAndSplitOutputs) {
  ScratchDir dir;
  const std::string bytes =
      compile_fst(dir.path(), "model", "0 0 c|h T|S 1\n0 0 a A 1\n0 0 c K 3\n0 0 d _ 1\n0 0\n",
                  kInputSyms, kOutputSyms);
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  // Counts characters without the separator: "c|h" is 2, not 3.
  EXPECT_EQ(g2p->max_grapheme_chars(), 2u);
  // The model has no arc for "h" alone, so this passes only if "ch" is matched as one unit.
  EXPECT_EQ(g2p->phonemize_cased("cha"), (std::vector<std::string>{"T", "S", "A"}));
  EXPECT_EQ(g2p->phonemize_cased("ca"), (std::vector<std::string>{"K", "A"}));
  // "_" reads as nothing, and an empty list still counts as a result.
  EXPECT_EQ(g2p->phonemize_cased("d"), std::vector<std::string>{});
  EXPECT_EQ(g2p->phonemize_cased(""), std::vector<std::string>{});
  // No grapheme covers "x", and the model has no skip arcs.
  EXPECT_EQ(g2p->phonemize_cased("axa"), std::nullopt);
  EXPECT_FALSE(g2p->graphemes_upper_case());
  // Lower-case model: the word, then its lower-case form.
  EXPECT_EQ(g2p->phonemize("ChA"), (std::vector<std::string>{"T", "S", "A"}));
}

// After "a" the word is used up in state 1, which is not final. Only the </s> arc leads on to a
// final state, so it must be followed without input, and its output B must be kept.
TEST(Phonetisaurus, SkipArcsWithLabelTwoConsumeNothing) {
  ScratchDir dir;
  const std::string bytes = compile_fst(dir.path(), "model", "0 1 a A 1\n1 2 </s> B 1\n2 0\n",
                                        kInputSyms, kOutputSyms);
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_EQ(g2p->phonemize_cased("a"), (std::vector<std::string>{"A", "B"}));
}

TEST(Phonetisaurus, UpperCaseModelDecodesLowerCaseWords) {
  ScratchDir dir;
  const std::string bytes =
      compile_fst(dir.path(), "model", "0 0 A a 1\n0 0 B b 1\n0 0\n", "<eps> 0\n<s> 1\n</s> 2\nA 3\nB 4\n",
                  "<eps> 0\n<s> 1\n</s> 2\na 3\nb 4\n");
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_TRUE(g2p->graphemes_upper_case());
  EXPECT_EQ(g2p->phonemize("abba"), (std::vector<std::string>{"a", "b", "b", "a"}));
  // The cased call takes the word as it stands, and this model knows only "A" and "B"; the case
  // change happens in phonemize.
  EXPECT_EQ(g2p->phonemize_cased("abba"), std::nullopt);
}

// Both paths cost 1, so the winner depends on arc order: the arc to state 1 comes first in the
// file, and a later path of equal cost must not replace it.
TEST(Phonetisaurus, EqualCostPathsKeepTheFirstFound) {
  ScratchDir dir;
  const std::string bytes =
      compile_fst(dir.path(), "model", "0 1 a A 1\n0 2 a B 1\n1 0\n2 0\n", kInputSyms, kOutputSyms);
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_EQ(g2p->phonemize_cased("a"), std::vector<std::string>{"A"});
}

// Byte positions in a file whose type strings are "vector" and "standard".
constexpr size_t kFlagsAt = 30, kStartAt = 42, kStatesAt = 50, kSymbolsAt = 66;

// Works on a copy, so the shared good file stays intact between cases. The caller must keep at + n
// within the file.
std::string patched(std::string bytes, size_t at, const void* value, size_t n) {
  std::memcpy(bytes.data() + at, value, n);
  return bytes;
}

class PhonetisaurusHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file ends with state 0's arc count (8 bytes), its one arc (16) and the record of state 1
    // (12: a 4-byte final weight and an 8-byte count of zero). The offsets counted back from the
    // end rely on this.
    good_ = compile_fst(dir_.path(), "model", "0 1 a A 1\n1 0\n", kInputSyms, kOutputSyms);
    ASSERT_TRUE(parse_model(good_));
  }
  std::string error_of(const std::string& bytes) {
    auto m = parse_model(bytes);
    // A marker instead of an empty string, so an unexpected load shows up plainly in the failed
    // comparison.
    if (m) return "(loaded)";
    return m.error();
  }
  // The input table's name is the path of the symbols file: its length varies.
  size_t symbol_count_at() const {
    int32_t name_len;
    std::memcpy(&name_len, good_.data() + kSymbolsAt + 4, 4);
    // Skips the table's 4-byte magic, the 4-byte name length, the name itself and one 8-byte
    // field. A 20-byte name puts the count at 66 + 8 + 20 + 8 = 102.
    return kSymbolsAt + 4 + 4 + static_cast<size_t>(name_len) + 8;
  }
  ScratchDir dir_;
  std::string good_;
};

TEST_F(PhonetisaurusHostile, HeaderFieldsEachWithTheirText) {
  const int32_t bad_magic = 0x12345678, flags4 = 4, version3 = 3;
  const int64_t huge = 100'000'001, negative = -1;
  std::string wrong_type = good_;
  // Offset 8 lies past the magic and the length prefix. The replacement has the same length, so
  // the prefix still holds.
  wrong_type.replace(8, 6, "VECTOR");
  std::string wrong_arc = good_;
  wrong_arc.replace(18, 8, "log64xx");
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {patched(good_, 0, &bad_magic, 4), "not an `OpenFst` binary file"},
      {wrong_type, "only 'vector' FST types are supported"},
      {wrong_arc, "only 'standard' arcs (f32 weights) are supported"},
      {patched(good_, 26, &version3, 4), "only `OpenFst` file version 2 is supported"},
      {patched(good_, kFlagsAt, &flags4, 4), "unsupported header flags 0x4"},
      {patched(good_, kStatesAt, &huge, 8), "implausible state count"},
      {patched(good_, kStatesAt, &negative, 8), "implausible state count"},
      {patched(good_, symbol_count_at(), &huge, 8), "implausible symbol count"},
      {"", "truncated FST file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error);
}

// With no arcs, the layouts with 32-bit and 64-bit next states are the same bytes, so both parses
// stop before the extra byte.
TEST_F(PhonetisaurusHostile, OneTrailingByteAfterBothParses) {
  const std::string no_arcs = compile_fst(dir_.path(), "final", "0 0\n", kInputSyms, kOutputSyms);
  ASSERT_TRUE(parse_model(no_arcs));
  EXPECT_EQ(error_of(no_arcs + "x"), "1 trailing bytes after the last state");
}

TEST_F(PhonetisaurusHostile, EveryTruncationFailsCleanly) {
  // Cuts at each length from 0 to one byte short, so the end falls inside every field once.
  for (size_t n = 0; n < good_.size(); ++n) {
    const std::string e = error_of(good_.substr(0, n));
    EXPECT_EQ(e, "truncated FST file") << "cut at " << n;
  }
}

TEST_F(PhonetisaurusHostile, ArcsAndSymbolKeysOutOfRange) {
  // The last arc's next state is the last 4 bytes before the final state record (f32 + i64 arcs).
  const size_t next_state_at = good_.size() - 12 - 4;
  const size_t n_arcs_at = good_.size() - 12 - 16 - 8;
  const int64_t too_many = 100'000'001, allowed = 100'000'000;
  EXPECT_EQ(error_of(patched(good_, n_arcs_at, &too_many, 8)), "implausible arc count");
  // The limit itself is accepted as a count, so the reader goes on and fails only when the bytes
  // run out.
  EXPECT_EQ(error_of(patched(good_, n_arcs_at, &allowed, 8)), "truncated FST file");

  const int32_t outside = 7;
  // The model has states 0 and 1. State 1's final weight is four zero bytes, so reading the next
  // state as 64 bits also gives 7, and both layouts see the same bad target.
  EXPECT_EQ(error_of(patched(good_, next_state_at, &outside, 4)), "arc points outside the state space (7)");

  // The first input symbol's key follows "<eps>".
  const size_t first_key_at = symbol_count_at() + 8 + 4 + 5;
  const int64_t too_big = 4294967296LL, minus_two = -2;
  EXPECT_EQ(error_of(patched(good_, first_key_at, &too_big, 8)), "symbol key 4294967296 out of range");
  EXPECT_EQ(error_of(patched(good_, first_key_at, &minus_two, 8)), "symbol key -2 out of range");

  std::string bad_utf8 = good_;
  bad_utf8[symbol_count_at() + 8 + 4] = '\xff';  // inside "<eps>"
  EXPECT_EQ(error_of(bad_utf8), "non-UTF-8 string in FST");
}

// 4294967295 is the largest key accepted, one below the value refused above. A list indexed
// directly by key would need over four billion slots here.
TEST_F(PhonetisaurusHostile, LargestOutputKeyLoadsWithoutAHugeList) {
  const std::string bytes = compile_fst(dir_.path(), "big", "0 1 a A 1\n1 0\n", kInputSyms,
                                        "<eps> 0\n<s> 1\n</s> 2\nA 3\nZ 4294967295\n");
  auto g2p = load(bytes);
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_EQ(g2p->phonemize_cased("a"), std::vector<std::string>{"A"});
}

// With two states, start 5 points at nothing. That is no load error: decoding reports no path,
// while an empty word still gives an empty list.
TEST_F(PhonetisaurusHostile, StartStateOutsideMeansNoPath) {
  const int64_t start = 5;
  auto g2p = load(patched(good_, kStartAt, &start, 8));
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_EQ(g2p->phonemize_cased("a"), std::nullopt);
  EXPECT_EQ(g2p->phonemize_cased(""), std::vector<std::string>{});
}

TEST_F(PhonetisaurusHostile, WideNextStatesLoadThroughTheSecondParse) {
  // Rewrite the one arc with a 64-bit next state.
  const size_t arc_at = good_.size() - 12 - 16;
  // Keeps the arc's first 12 bytes, its two labels and its weight; the 8-byte next state then
  // replaces the 4-byte one, so the file grows by four bytes. Read with 32-bit next states, it
  // would leave four bytes over.
  std::string wide = good_.substr(0, arc_at + 12);
  const int64_t next = 1;
  wide.append(reinterpret_cast<const char*>(&next), 8);
  wide += good_.substr(arc_at + 16);
  auto g2p = load(wide);
  ASSERT_TRUE(g2p) << g2p.error();
  EXPECT_EQ(g2p->phonemize_cased("a"), std::vector<std::string>{"A"});
  // Both layouts reject: the wide parse's text is reported.
  EXPECT_EQ(error_of(wide + "x"), "1 trailing bytes after the last state");
}

TEST(PhonetisaurusBuild, NeedsBothSymbolTablesAndAGrapheme) {
  ScratchDir dir;
  // Numeric labels compiled without symbol files give a valid FST: parsing accepts it, and only
  // build refuses it.
  pelio::test::write_file(dir.path() / "m.txt", "0 1 3 3 1\n1 0\n");
  ASSERT_EQ(pelio::test::run("fstcompile " + (dir.path() / "m.txt").string() + " " +
                             (dir.path() / "m.fst").string()),
            0);
  auto bare = parse_model(pelio::test::read_file(dir.path() / "m.fst"));
  ASSERT_TRUE(bare) << bare.error();
  auto g = PhonetisaurusG2p::build(std::move(*bare));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "guesser model is missing its symbol tables");

  // Besides the special symbols the table holds only the separator "|", which yields no grapheme.
  const std::string only_specials = compile_fst(dir.path(), "s", "0 1 <s> <s> 1\n1 0\n",
                                                "<eps> 0\n<s> 1\n</s> 2\n| 3\n", kOutputSyms);
  auto e = load(only_specials);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "empty grapheme table");
}

}  // namespace
}  // namespace pelio::read_aloud::phonetisaurus
