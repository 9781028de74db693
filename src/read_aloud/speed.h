// Playback preparation of rendered sentences and the render-speed tracker.
//
//   auto out = prepare_for_playback(samples, 24000, /*offset s*/ 1.5, /*speed*/ 1.5);
//
// prepare_for_playback cuts a sentence at a start offset and shortens it by
// pitch-synchronous overlap-add: whole pitch periods are dropped and the cut
// is cross-faded, so the voice keeps its pitch. It does not clamp the speed;
// callers pass 1..2. Pure function; any thread.
//
// RenderSpeedTracker keeps, per model, exponentially decaying sums of render
// time and audio time (weight 0.85 per later sample). Safe from any thread;
// its lock is held for one update or one read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "read_aloud/store/catalog.h"

namespace pelio::read_aloud::speed {

std::vector<int16_t> prepare_for_playback(std::span<const int16_t> samples, uint32_t sample_rate,
                                          double start_offset_seconds, double speed);

struct PitchPeriod {
  uint32_t period = 0;           // in samples
  uint32_t mean_difference = 0;  // best lag's sum of |x[j] - x[lag + j]| / period
  uint32_t weakest_match = 0;    // worst lag's sum / that lag
};
// Average magnitude difference over lags shortest..longest (lags with
// 2 * lag > samples.size() are not tried).
PitchPeriod find_pitch_period_in_range(std::span<const int16_t> samples, uint32_t shortest_lag,
                                       uint32_t longest_lag);

struct RenderSpeedWindow {
  double render_seconds = 0;
  double audio_seconds = 0;
};

class RenderSpeedTracker {
 public:
  // Ignored unless audio_seconds > 0.
  void record(read_aloud::TtsModelId model, std::chrono::nanoseconds elapsed, double audio_seconds);
  std::optional<RenderSpeedWindow> window(read_aloud::TtsModelId model) const;
  // Seconds of computing per second of audio, once at least 6 smoothed
  // seconds of audio are behind it and the quotient is finite.
  std::optional<double> speed(read_aloud::TtsModelId model) const;

 private:
  mutable std::mutex mutex_;
  std::map<read_aloud::TtsModelId, RenderSpeedWindow> windows_;
};

}  // namespace pelio::read_aloud::speed
