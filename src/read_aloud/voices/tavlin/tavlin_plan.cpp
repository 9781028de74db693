/*
 * Holds the arithmetic and text rules that synthesis applies around the engine. A text is first
 * tested for something to speak and cut into chunks; each attempt at a chunk is judged by accept,
 * and choose ranks the attempts when none passed. limit_peak works on the finished samples. The
 * functions share no state beyond the constants.
 */
#include "read_aloud/voices/tavlin/tavlin_plan.h"

#include <algorithm>
#include <cmath>

#include "read_aloud/text/unicode.h"
#include "framework/base/log.h"

namespace pelio::read_aloud::tavlin_plan {
namespace {

constexpr double kFastWordsPerSecond = 6.0;
constexpr size_t kFastBoundFromWords = 5;
constexpr double kSlowWordsPerSecond = 1.2;
constexpr double kSlowExtraSeconds = 1.5;
constexpr double kShortestDuration = 0.01;
constexpr double kReferenceWordsPerSecond = 3.3;

double seconds_of(size_t n_samples, uint32_t rate) {
  return static_cast<double>(n_samples) / static_cast<double>(rate == 0 ? 1 : rate);
}

// Distance from the reference rate on a log scale, so speaking twice as fast scores the same as
// half as fast. The duration floor avoids dividing by zero for an empty attempt.
double rate_score(const AttemptRecord& a, size_t n_words, uint32_t rate) {
  const double seconds = std::max(seconds_of(a.n_samples, rate), kShortestDuration);
  return std::fabs(std::log((static_cast<double>(n_words) / seconds) / kReferenceWordsPerSecond));
}

std::string join(const std::vector<std::string_view>& words, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ' ';
    out += words[i];
  }
  return out;
}

// The word must not be empty, since back() is called on it unchecked.
bool ends_a_clause(std::string_view word) {
  const char last = word.back();
  return last == ',' || last == ';' || last == ':';
}

}  // namespace

bool has_speakable_text(std::string_view text) {
  for (char32_t c : unicode::decode(text)) {
    if (unicode::is_alphanumeric(c)) return true;
  }
  return false;
}

size_t samples_for(uint32_t rate, double seconds) {
  const double product = static_cast<double>(rate) * seconds;
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(product > 0)) return 0;
  return static_cast<size_t>(product);  // rate x seconds stays far below 2^53
}

std::vector<std::string> chunk_words(std::string_view text) {
  const auto words = unicode::split_white_space(text);
  std::vector<std::string> chunks;
  if (words.size() <= kChunkWords) {
    if (!words.empty()) chunks.push_back(join(words, 0, words.size()));
    return chunks;
  }
  size_t pos = 0;
  while (words.size() - pos > kChunkWords) {
    size_t take = kChunkWords;
    // Searches backwards for the last clause end in the window. If that one lies before word 15
    // the search still stops, since earlier ones would cut shorter yet: a comma after word 10 of
    // 60 gives chunks of 45 and 15.
    for (size_t p = kChunkWords; p >= 1; --p) {
      if (ends_a_clause(words[pos + p - 1])) {
        if (p >= kShortestPunctuationCut) take = p;
        break;
      }
    }
    chunks.push_back(join(words, pos, pos + take));
    pos += take;
  }
  // At least one word is left here, because the loop takes at most 45 from more than 45. A rest of
  // 1 to 3 words joins the previous chunk, which can thus reach 48 words.
  if (words.size() - pos < kShortestFinalChunk) {
    chunks.back() += ' ' + join(words, pos, words.size());
  } else {
    chunks.push_back(join(words, pos, words.size()));
  }
  return chunks;
}

// For 10 words at rate 1000, 1000 samples are too fast (10 > 6 x 1), and the longest accepted
// length is 10 / 1.2 + 1.5 = 9.83 s.
bool accept(size_t n_words, size_t n_samples, uint32_t n_frames, uint32_t rate) {
  const double seconds = seconds_of(n_samples, rate);
  const auto w = static_cast<double>(n_words);
  return n_frames < kFrameLimit &&
         (n_words < kFastBoundFromWords || w <= kFastWordsPerSecond * seconds) &&
         seconds <= w / kSlowWordsPerSecond + kSlowExtraSeconds;
}

size_t choose(const std::vector<AttemptRecord>& attempts, size_t n_words, uint32_t rate) {
  PELIO_CHECK(!attempts.empty(), "choosing among no attempts");
  size_t best = 0;
  for (size_t i = 1; i < attempts.size(); ++i) {
    const auto& a = attempts[i];
    const auto& b = attempts[best];
    // The frame limit outranks the speaking rate, so rates are compared only between attempts of
    // equal status.
    if (a.reached_frame_limit != b.reached_frame_limit) {
      if (!a.reached_frame_limit) best = i;
      continue;
    }
    if (rate_score(a, n_words, rate) < rate_score(b, n_words, rate)) best = i;  // NaN: keep earlier
  }
  return best;
}

void limit_peak(std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) {
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  }
  if (peak > kPeakCeiling) {
    const float scale = kPeakCeiling / peak;
    for (float& s : samples) s *= scale;
  }
}

}  // namespace pelio::read_aloud::tavlin_plan
