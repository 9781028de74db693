// Extractive summary of English text: the five sentences most like the
// whole text (TF-IDF over Snowball-stemmed words without stop words, cosine
// similarity to the text's own vector), in their original order, joined by
// single spaces. "" when the text has no sentence.
//
// Pure; safe from any thread (each call keeps its own stemmer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelio::app {

inline constexpr size_t kSummarySentences = 5;

// The summary command runs on the main thread; 16 KiB of text takes about
// 2 ms (prose) to 7 ms (thousands of two-word sentences), well inside a frame.
inline constexpr size_t kMaxSummaryInputBytes = 16 * 1024;

// "Text too long to summarize: at most 16384 bytes".
std::string summary_too_long_text();

std::string local_summarize(std::string_view text);

// The sentences of text at Unicode sentence boundaries, trimmed, none empty.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace pelio::app
