/*
 * Splits text into sentences with ICU, weighs each sentence's stemmed words by how rare they are
 * across sentences, and keeps those closest in direction to the sum of all sentence vectors.
 * local_summarize drives the work: sentences_of supplies the units and terms_of the words of each.
 * The word iterator and the stemmer are created once per call and reused for each sentence, so
 * terms_of changes the state of both.
 */
#include "lib/summarize.h"

#include <libstemmer.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace pelio::app {
namespace {

// Entries are lower case with plain apostrophes, so a word must be brought to that form before it
// is looked up, and before it is stemmed.
const std::unordered_set<std::string>& stop_words() {
  static const std::unordered_set<std::string> words = {
      "a", "about", "above", "after", "again", "against", "all", "am", "an", "and", "any", "are",
      "aren't", "as", "at", "be", "because", "been", "before", "being", "below", "between", "both",
      "but", "by", "can", "cannot", "could", "couldn't", "did", "didn't", "do", "does", "doesn't",
      "doing", "don't", "down", "during", "each", "few", "for", "from", "further", "had", "hadn't",
      "has", "hasn't", "have", "haven't", "having", "he", "he'd", "he'll", "he's", "her", "here",
      "here's", "hers", "herself", "him", "himself", "his", "how", "how's", "i", "i'd", "i'll",
      "i'm", "i've", "if", "in", "into", "is", "isn't", "it", "it's", "its", "itself", "let's", "me",
      "more", "most", "mustn't", "my", "myself", "no", "nor", "not", "of", "off", "on", "once",
      "only", "or", "other", "ought", "our", "ours", "ourselves", "out", "over", "own", "same",
      "shan't", "she", "she'd", "she'll", "she's", "should", "shouldn't", "so", "some", "such",
      "than", "that", "that's", "the", "their", "theirs", "them", "themselves", "then", "there",
      "there's", "these", "they", "they'd", "they'll", "they're", "they've", "this", "those",
      "through", "to", "too", "under", "until", "up", "very", "was", "wasn't", "we", "we'd",
      "we'll", "we're", "we've", "were", "weren't", "what", "what's", "when", "when's", "where",
      "where's", "which", "while", "who", "who's", "whom", "why", "why's", "will", "with", "won't",
      "would", "wouldn't", "you", "you'd", "you'll", "you're", "you've", "your", "yours",
      "yourself", "yourselves"};
  return words;
}

struct StemmerDeleter {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};
using Stemmer = std::unique_ptr<sb_stemmer, StemmerDeleter>;

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Steps by code point, so a character stored as two UTF-16 units is tested whole. Empty text
// counts as blank.
bool is_blank_text(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (!u_isUWhiteSpace(c)) return false;
    i += U16_LENGTH(c);
  }
  return true;
}

icu::UnicodeString trim(const icu::UnicodeString& s) {
  int32_t start = 0, end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start += U16_LENGTH(s.char32At(start));
  while (end > start) {
    // Moves back one whole code point, so the cut never falls between the two halves of a
    // surrogate pair.
    int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(s, start, end - start);
}

// Pieces are the spans between neighbouring boundaries. If ICU cannot create the iterator the
// result is empty, which callers cannot tell from text without sentences.
std::vector<icu::UnicodeString> sentences_of(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getEnglish(), status));
  if (U_FAILURE(status)) return out;
  it->setText(text);
  int32_t start = it->first();
  // The step copies end into start before advancing, so each span begins where the last one
  // stopped.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    icu::UnicodeString piece(text, start, end - start);
    if (!is_blank_text(piece)) out.push_back(trim(piece));
  }
  return out;
}

// Stemmed, lower-cased words of a sentence, stop words left out.
std::vector<std::string> terms_of(const icu::UnicodeString& sentence, icu::BreakIterator& words, sb_stemmer* stemmer) {
  std::vector<std::string> out;
  words.setText(sentence);
  int32_t start = words.first();
  for (int32_t end = words.next(); end != icu::BreakIterator::DONE; start = end, end = words.next()) {
    // The status describes the span that ends at the current boundary, so it must be read before
    // the next advance. Numbers pass the test and count as terms.
    if (words.getRuleStatus() < UBRK_WORD_NUMBER) continue;  // spaces and punctuation
    icu::UnicodeString word(sentence, start, end - start);
    word.toLower(icu::Locale::getEnglish());
    std::string text = to_utf8(word);
    // Typographic apostrophes count as plain ones for the stop list.
    for (size_t p; (p = text.find("\xE2\x80\x99")) != std::string::npos;) text.replace(p, 3, "'");
    if (stop_words().count(text)) continue;
    // The returned bytes belong to the stemmer and are overwritten by its next call, so they are
    // copied out at once. The length is likewise that of the latest result and is valid only after
    // this call.
    const sb_symbol* stem = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(text.data()),
                                            static_cast<int>(text.size()));
    // A null result means the stemmer ran out of memory; the unstemmed word is then used as the
    // term.
    if (stem) text.assign(reinterpret_cast<const char*>(stem), static_cast<size_t>(sb_stemmer_length(stemmer)));
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

std::string summary_too_long_text() {
  return "Text too long to summarize: at most " + std::to_string(kMaxSummaryInputBytes) + " bytes";
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& s : sentences_of(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))))
    out.push_back(to_utf8(s));
  return out;
}

std::string local_summarize(std::string_view text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto sentences = sentences_of(unicode);
  if (sentences.empty()) return "";

  // Holds sentence indices, starting as 0, 1, 2 and so on, so that ranking moves numbers and
  // leaves the sentences in place.
  std::vector<size_t> keep(sentences.size());
  std::iota(keep.begin(), keep.end(), 0);
  // With five sentences or fewer there is nothing to choose, so scoring is skipped and all of them
  // are returned.
  if (sentences.size() > kSummarySentences) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    Stemmer stemmer(sb_stemmer_new("english", "UTF_8"));
    // A failure here gives the same empty string as a text without sentences.
    if (U_FAILURE(status) || !stemmer) return "";

    const size_t n = sentences.size();
    std::vector<std::unordered_map<std::string, double>> tf(n);
    std::unordered_map<std::string, double> df;
    for (size_t i = 0; i < n; ++i) {
      for (auto& term : terms_of(sentences[i], *words, stemmer.get())) tf[i][term] += 1;
      // Each term occurs once in a sentence's map however often it was used there, so this counts
      // sentences, not uses. All counts must be complete before the weighting below starts.
      for (const auto& [term, count] : tf[i]) df[term] += 1;
    }
    // Smoothed inverse document frequency keeps terms of every sentence above zero.
    std::unordered_map<std::string, double> doc;
    for (size_t i = 0; i < n; ++i) {
      for (auto& [term, weight] : tf[i]) {
        // With 6 sentences, a term found in one of them gets ln(7/2) + 1, about 2.25, for each
        // use; a term found in all six gets ln(7/7) + 1 = 1.
        weight *= std::log((1.0 + n) / (1.0 + df[term])) + 1.0;
        doc[term] += weight;
      }
    }
    double doc_norm = 0;
    for (const auto& [term, w] : doc) doc_norm += w * w;
    doc_norm = std::sqrt(doc_norm);

    std::vector<double> score(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      double dot = 0, norm = 0;
      for (const auto& [term, w] : tf[i]) {
        dot += w * doc[term];
        norm += w * w;
      }
      // A sentence made only of stop words has no terms and a zero norm; it keeps score 0 instead
      // of dividing zero by zero. Dividing by the norm also stops long sentences from winning by
      // length alone.
      if (norm > 0 && doc_norm > 0) score[i] = dot / (std::sqrt(norm) * doc_norm);
    }
    // Stable, so among equal scores the earlier sentence is preferred.
    std::stable_sort(keep.begin(), keep.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
    keep.resize(kSummarySentences);
    // Back to text order: indices ranked 4, 0, 6, 2, 5 are output as 0, 2, 4, 5, 6.
    std::sort(keep.begin(), keep.end());
  }

  std::string out;
  for (size_t i : keep) {
    if (!out.empty()) out += ' ';
    out += to_utf8(sentences[i]);
  }
  return out;
}

}  // namespace pelio::app
