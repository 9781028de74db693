/*
 * Stores rendered sentences in a hash map and evicts by last use once their samples exceed the
 * byte limit. A counter that ticks on lookups and inserts stands in for time, and the running byte
 * total has to change with every entry added or removed.
 */
#include "read_aloud/sentence_cache.h"

#include <functional>

namespace pelio::read_aloud {

namespace {

void mix(std::size_t& seed, std::size_t value) {
  // The shifts of the seed make the result depend on the order in which fields are mixed.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

uint64_t bytes_of(const std::vector<int16_t>& samples) { return 2 * uint64_t{samples.size()}; }

}  // namespace

std::size_t SentenceCacheKeyHash::operator()(const SentenceCacheKey& key) const {
  std::hash<std::string> h;
  std::size_t seed = h(key.text);
  mix(seed, h(key.model_fingerprint));
  mix(seed, h(key.engine_version));
  mix(seed, h(key.locale));
  mix(seed, h(key.normalizer_version));
  mix(seed, h(key.sample_format));
  mix(seed, std::hash<int32_t>()(key.speaker_id));
  mix(seed, static_cast<std::size_t>(key.model_id));
  return seed;
}

std::optional<SentenceCache::Hit> SentenceCache::lookup(const SentenceCacheKey& key) {
  ++clock_;
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  it->second.last_use = clock_;
  return Hit{it->second.samples, it->second.sample_rate};
}

void SentenceCache::insert(SentenceCacheKey key, std::vector<int16_t> samples,
                           uint32_t sample_rate) {
  ++clock_;
  // emplace does not overwrite an equal key, so the old entry and its bytes go first.
  if (auto it = entries_.find(key); it != entries_.end()) {
    uint64_t old = bytes_of(it->second.samples);
    total_bytes_ = total_bytes_ > old ? total_bytes_ - old : 0;
    entries_.erase(it);
  }
  // Counted before the move below empties the vector.
  total_bytes_ += bytes_of(samples);
  entries_.emplace(std::move(key), CachedSentence{std::move(samples), sample_rate, clock_});
  // Last-use values are unique (one clock for lookups and inserts), so the
  // newest entry is never the one evicted.
  while (total_bytes_ > kMaxBytes && entries_.size() > 1) {
    // A single entry above the limit stays: 7,000,000 samples take 14,000,000 bytes and remain as
    // the only entry.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    uint64_t freed = bytes_of(oldest->second.samples);
    total_bytes_ = total_bytes_ > freed ? total_bytes_ - freed : 0;
    entries_.erase(oldest);
  }
}

}  // namespace pelio::read_aloud
