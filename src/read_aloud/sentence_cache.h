// The sentence cache: whole, unsped 16-bit renders keyed by text, model
// fingerprint, render identity, speaker and model, bounded to 12 MiB of
// samples and evicting the least recently used entry first.
//
//   SentenceCache cache;
//   if (auto hit = cache.lookup(key)) play(hit->samples);
//   else cache.insert(std::move(key), samples, 24000);
//
// Not synchronised: TtsState keeps it behind its own mutex, which is held
// for one lookup or one insert and never while synthesising.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "read_aloud/store/catalog.h"

namespace pelio::read_aloud {

struct SentenceCacheKey {
  std::string text;               // trimmed, exactly as rendered
  std::string model_fingerprint;  // 64 hex digits
  std::string engine_version;
  std::string locale;
  std::string normalizer_version;
  std::string sample_format;
  int32_t speaker_id = 0;  // after the model's fallback rule
  TtsModelId model_id = TtsModelId::TavlinEn35m;

  bool operator==(const SentenceCacheKey&) const = default;
};

struct SentenceCacheKeyHash {
  std::size_t operator()(const SentenceCacheKey& key) const;
};

struct CachedSentence {
  std::vector<int16_t> samples;
  uint32_t sample_rate = 0;
  uint64_t last_use = 0;
};

class SentenceCache {
 public:
  static constexpr uint64_t kMaxBytes = 12'582'912;  // 12 MiB: ~262 s at 24 kHz

  struct Hit {
    std::vector<int16_t> samples;
    uint32_t sample_rate;
  };
  // Ticks the clock; a hit copies the samples out and becomes the newest use.
  std::optional<Hit> lookup(const SentenceCacheKey& key);
  // Ticks the clock, replaces an equal key, then evicts least recently used
  // entries while over kMaxBytes and more than one entry remains.
  void insert(SentenceCacheKey key, std::vector<int16_t> samples, uint32_t sample_rate);

  // For inspection; none of these ticks the clock.
  bool contains(const SentenceCacheKey& key) const { return entries_.count(key) != 0; }
  uint64_t clock() const { return clock_; }
  uint64_t total_bytes() const { return total_bytes_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<SentenceCacheKey, CachedSentence, SentenceCacheKeyHash> entries_;
  uint64_t clock_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace pelio::read_aloud
