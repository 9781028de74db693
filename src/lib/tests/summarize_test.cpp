/*
 * Checks the built-in summary, which picks whole sentences from the text and does not write new
 * ones. Short input comes back complete with its white space tidied, and a longer text is cut to
 * five sentences that keep their order.
 */
#include <gtest/gtest.h>

#include "lib/summarize.h"

namespace {

using pelio::app::local_summarize;

TEST(LocalSummarize, ShortTextComesBackWhole) {
  EXPECT_EQ(local_summarize(""), "");
  EXPECT_EQ(local_summarize("   \n\t "), "");
  // The double blank and the line break each become one blank.
  EXPECT_EQ(local_summarize("The cat sat.  The dog ran!\nDid the bird sing?"),
            "The cat sat. The dog ran! Did the bird sing?");
}

TEST(LocalSummarize, KeepsFiveMostRepresentativeSentencesInOrder) {
  // Sentences about whales sit at even positions and unrelated ones at odd positions. There are
  // six about whales, so one must also be dropped; the test leaves open which.
  const std::vector<std::string> sentences = {
      "Whales are large marine mammals that live in every ocean.",
      "My neighbour painted his fence green yesterday.",
      "Many whales migrate thousands of kilometres between feeding and breeding waters.",
      "The bakery on the corner sells excellent bread.",
      "Blue whales are the largest mammals ever known to have lived.",
      "Traffic was heavy on the motorway this morning.",
      "Whales communicate with songs that travel far through ocean water.",
      "A stamp collection can be surprisingly valuable.",
      "Whaling reduced many whale populations in the last centuries.",
      "The train was late again.",
      "Ocean noise from ships disturbs the songs of whales.",
      "Tulips bloom in spring.",
  };
  std::string text;
  for (const auto& s : sentences) text += s + " ";
  std::string summary = local_summarize(text);

  // Five whole sentences of the input, in input order, all about whales.
  std::vector<size_t> found;
  // The loop runs in input order and stores positions in the summary, so sorted positions prove
  // that the order was kept.
  for (size_t i = 0; i < sentences.size(); ++i)
    if (auto pos = summary.find(sentences[i]); pos != std::string::npos) found.push_back(pos), (void)i;
  ASSERT_EQ(found.size(), 5u) << summary;
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  // The odd positions are the unrelated sentences.
  for (size_t i : {1u, 3u, 5u, 7u, 9u, 11u}) EXPECT_EQ(summary.find(sentences[i]), std::string::npos) << sentences[i];
}

}  // namespace
