#include "read_aloud/voices/tavlin/tavlin_plan.h"

#include <cmath>

#include <gtest/gtest.h>

namespace pelio::read_aloud::tavlin_plan {
namespace {

std::string words(size_t n, std::initializer_list<size_t> commas_after = {}) {
  std::string out;
  for (size_t i = 1; i <= n; ++i) {
    out += (i > 1 ? " w" : "w") + std::to_string(i);
    if (std::find(commas_after.begin(), commas_after.end(), i) != commas_after.end()) out += ',';
  }
  return out;
}

std::vector<size_t> counts(const std::vector<std::string>& chunks) {
  std::vector<size_t> n;
  for (const auto& c : chunks) n.push_back(static_cast<size_t>(std::count(c.begin(), c.end(), ' ') + 1));
  return n;
}

TEST(TavlinPlan, Chunking) {
  struct {
    std::string text;
    std::vector<size_t> counts;
  } cases[] = {
      {words(45), {45}},
      {words(46), {46}},                 // a 1-word rest joins the chunk
      {words(48), {48}},                 // so does a 3-word rest
      {words(49), {45, 4}},
      {words(60, {20}), {20, 40}},
      {words(60, {10}), {45, 15}},
      {words(60, {10, 30}), {30, 30}},   // the last clause end in the window wins
      {words(100, {15}), {15, 45, 40}},
      {"  a\tb\n c  ", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(counts(chunk_words(c.text)), c.counts) << c.text;
  EXPECT_EQ(chunk_words(words(46)).front(), words(46));
  EXPECT_TRUE(chunk_words(" \n").empty());
}

TEST(TavlinPlan, AcceptanceAndChoice) {
  constexpr uint32_t rate = 1000;
  struct {
    size_t n_words, n_samples;
    uint32_t frames;
    bool accepted;
  } cases[] = {
      {10, 3000, 100, true},    // 3.3 words a second
      {10, 3000, 400, false},   // reached the frame limit
      {10, 1000, 100, false},   // 10 words in 1 s: faster than 6 a second
      {4, 100, 10, true},       // the fast bound starts at 5 words
      {10, 9833, 100, true},    // 10 / 1.2 + 1.5 = 9.833 s
      {10, 9834, 100, false},
  };
  for (auto c : cases) EXPECT_EQ(accept(c.n_words, c.n_samples, c.frames, rate), c.accepted) << c.n_samples;

  // Below the frame limit beats nearer to 3.3 words a second.
  EXPECT_EQ(choose({{3030, true}, {20000, false}, {500, false}}, 10, rate), 2u);
  EXPECT_EQ(choose({{3030, true}, {20000, false}, {100, false}}, 10, rate), 1u);
  // Same status: nearest rate wins; exact ties keep the earlier one.
  EXPECT_EQ(choose({{1000, false}, {4000, false}, {2000, false}}, 10, rate), 1u);
  EXPECT_EQ(choose({{2000, true}, {2000, true}}, 10, rate), 0u);
  // A zero-length attempt is scored at 0.01 s, and a model rate of 0 counts as 1.
  EXPECT_EQ(choose({{0, false}, {3, false}}, 10, 0), 1u);
}

TEST(TavlinPlan, SilencePeakAndSpeakableText) {
  EXPECT_EQ(samples_for(24000, kSilenceSeconds), 7200u);
  EXPECT_EQ(samples_for(24000, kGapSeconds), 2880u);
  EXPECT_EQ(samples_for(0, kSilenceSeconds), 0u);
  EXPECT_EQ(samples_for(24000, -1.0), 0u);
  EXPECT_EQ(samples_for(24000, std::nan("")), 0u);

  EXPECT_FALSE(has_speakable_text("..."));
  EXPECT_FALSE(has_speakable_text(""));
  EXPECT_TRUE(has_speakable_text("\u00bd"));  // No
  EXPECT_TRUE(has_speakable_text("é"));

  std::vector<float> loud = {0.5f, -1.94f, std::nanf(""), 0.97f};
  limit_peak(loud);
  EXPECT_FLOAT_EQ(loud[0], 0.25f);
  EXPECT_FLOAT_EQ(loud[1], -0.97f);
  EXPECT_FLOAT_EQ(loud[3], 0.485f);
  std::vector<float> quiet = {0.97f, -0.5f};
  limit_peak(quiet);
  EXPECT_EQ(quiet, (std::vector<float>{0.97f, -0.5f}));
}

}  // namespace
}  // namespace pelio::read_aloud::tavlin_plan
