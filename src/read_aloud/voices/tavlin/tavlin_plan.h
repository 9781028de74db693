// The engine-independent rules of the Tavlin synthesis path: whether a text
// has anything to speak, how it is cut into chunks of at most 45 words, which
// of up to three attempts at a chunk is kept, and the final peak limit.
//
//   for (const auto& chunk : tavlin_plan::chunk_words(text)) { ... }
//   if (tavlin_plan::accept(n_words, n_samples, n_frames, rate)) keep();
//   tavlin_plan::limit_peak(samples);
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelio::read_aloud::tavlin_plan {

inline constexpr size_t kChunkWords = 45;
inline constexpr size_t kShortestPunctuationCut = 15;
inline constexpr size_t kShortestFinalChunk = 4;
inline constexpr uint32_t kFrameLimit = 400;
inline constexpr double kSilenceSeconds = 0.3;
inline constexpr double kGapSeconds = 0.12;
inline constexpr float kPeakCeiling = 0.97f;

// Letters or digits (Alphabetic, or Nd, Nl, No) anywhere in the text.
bool has_speakable_text(std::string_view text);

// rate x seconds, truncated toward zero; 0 for a negative or NaN product.
size_t samples_for(uint32_t rate, double seconds);

// The normalised text cut at white space into chunks, each its words joined
// by single blanks.
std::vector<std::string> chunk_words(std::string_view text);

// Whether an attempt of `n_samples` at `rate` is plausible for a chunk of
// `n_words` words that took `n_frames` latent frames.
bool accept(size_t n_words, size_t n_samples, uint32_t n_frames, uint32_t rate);

struct AttemptRecord {
  size_t n_samples = 0;
  bool reached_frame_limit = false;
};

// Index of the attempt to keep when all were rejected: one that stayed below
// the frame limit first, then the speaking rate nearest 3.3 words per second;
// ties keep the earlier attempt. `attempts` must not be empty.
size_t choose(const std::vector<AttemptRecord>& attempts, size_t n_words, uint32_t rate);

// Scales the samples down so that the largest magnitude is 0.97 (NaN ignored).
void limit_peak(std::vector<float>& samples);

}  // namespace pelio::read_aloud::tavlin_plan
