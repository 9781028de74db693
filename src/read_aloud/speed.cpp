/*
 * Shortens speech without raising its pitch, and tracks how fast each model renders. The playback
 * path cuts the start, then walks through the samples: it measures the local pitch period,
 * cross-fades one stretch into the next, and copies some input unchanged when the speed is below
 * 2. The tracker is independent of that path and keeps its decaying sums under its own mutex.
 */
#include "read_aloud/speed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pelio::read_aloud::speed {

namespace {

constexpr double kDecay = 0.85;
constexpr double kMinAudioSeconds = 6.0;

// trunc(x) as a count, for x >= 0 known to be far below SIZE_MAX; NaN is 0.
std::size_t trunc_count(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1e15) return static_cast<std::size_t>(1e15);
  return static_cast<std::size_t>(x);
}

}  // namespace

PitchPeriod find_pitch_period_in_range(std::span<const int16_t> x, uint32_t shortest_lag,
                                       uint32_t longest_lag) {
  // A lag of at least 1 keeps the divisions by the period below from dividing by zero.
  uint64_t a = std::max<uint32_t>(shortest_lag, 1);
  uint64_t b = longest_lag;
  if (a > b) return {static_cast<uint32_t>(a), static_cast<uint32_t>(1 / a), 0};
  uint64_t best_lag = 0, best_sum = 1;
  uint64_t worst_sum = 0, worst_lag = 255;
  for (uint64_t lag = a; lag <= b && 2 * lag <= x.size(); ++lag) {
    uint64_t sum = 0;
    for (uint64_t j = 0; j < lag; ++j)
      sum += static_cast<uint64_t>(std::abs(int32_t{x[j]} - int32_t{x[lag + j]}));
    // Averages are compared by cross-multiplying, which avoids rounding: sum 5000 at lag 100 beats
    // 3600 at lag 60, since 5000 * 60 < 3600 * 100. On a tie the shorter lag stays.
    if (best_lag == 0 || sum * best_lag < best_sum * lag) {
      best_lag = lag;
      best_sum = sum;
    }
    if (sum * worst_lag > worst_sum * lag) {
      worst_sum = sum;
      worst_lag = lag;
    }
  }
  // If no lag fitted into the samples, best_lag is still 0 and the shortest lag is answered.
  uint64_t period = std::max(a, best_lag);
  return {static_cast<uint32_t>(period), static_cast<uint32_t>(best_sum / period),
          static_cast<uint32_t>(worst_sum / worst_lag)};
}

std::vector<int16_t> prepare_for_playback(std::span<const int16_t> samples, uint32_t sample_rate,
                                          double start_offset_seconds, double speed) {
  std::size_t start = 0;
  // A negative, NaN or infinite offset starts at the beginning; one at or past the end leaves an
  // empty span.
  if (std::isfinite(start_offset_seconds) && start_offset_seconds > 0) {
    double first = std::floor(start_offset_seconds * sample_rate);
    start = first >= static_cast<double>(samples.size()) ? samples.size()
                                                          : static_cast<std::size_t>(first);
  }
  std::span<const int16_t> x = samples.subspan(start);
  const std::size_t n_in = x.size();
  // The negated comparison also sends a NaN speed down this path, which returns the cut samples
  // unchanged.
  if (sample_rate < 800 || !(speed > 1.001)) return {x.begin(), x.end()};

  // Lags cover pitches of about 65 to 400 Hz. At 24000 Hz that is 60 to 369 samples, with a window
  // of 738 and m = 6.
  const uint32_t shortest = sample_rate / 400;
  const uint32_t longest = sample_rate / 65;
  const std::size_t window = 2 * std::size_t{longest};
  const uint32_t m = sample_rate <= 4000 ? 1 : sample_rate / 4000;

  std::vector<int16_t> out;
  out.reserve(trunc_count(static_cast<double>(n_in) / speed) + 16);
  std::vector<int16_t> decimated((window - window % m) / m);

  std::size_t pos = 0, pending_copy = 0;
  uint32_t previous_period = 0, previous_difference = 0;
  // A full window holds two of the longest periods, so neither the search nor the cross-fade reads
  // past the end.
  while (pos + window <= n_in) {
    if (pending_copy > 0) {
      std::size_t k = std::min(window, pending_copy);
      out.insert(out.end(), x.begin() + pos, x.begin() + pos + k);
      pos += k;
      pending_copy -= k;
      continue;
    }
    std::span<const int16_t> here = x.subspan(pos);
    PitchPeriod found;
    if (m == 1) {
      found = find_pitch_period_in_range(here, shortest, longest);
    } else {
      // Averaging groups of m samples makes the first search cheap; only lags near its answer are
      // then tried at the full rate.
      for (std::size_t i = 0; i < decimated.size(); ++i) {
        int64_t sum = 0;
        for (uint32_t j = 0; j < m; ++j) sum += here[i * m + j];
        decimated[i] = static_cast<int16_t>(sum / static_cast<int64_t>(m));
      }
      PitchPeriod coarse = find_pitch_period_in_range(decimated, shortest / m, longest / m);
      uint64_t c = uint64_t{m} * coarse.period;
      // The fine search spans 4 * m either side, held within the allowed lags. With m = 6, a
      // coarse period of 20 gives c = 120 and lags 96 to 144. The test avoids unsigned
      // wrap-around.
      uint64_t low = c >= 4 * uint64_t{m} ? c - 4 * uint64_t{m} : 0;
      uint64_t from = std::max<uint64_t>(shortest, low);
      uint64_t to = std::min<uint64_t>(longest, c + 4 * uint64_t{m});
      found = find_pitch_period_in_range(here, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
    }
    // A match that is both flat across lags and much worse than the last one
    // is noise: keep the previous period.
    const uint64_t d = found.mean_difference;
    uint32_t period = found.period;
    if (uint64_t{found.weakest_match} <= 3 * d && d != 0 && previous_period != 0 &&
        2 * d > 3 * uint64_t{previous_difference}) {
      period = previous_period;
    }
    previous_difference = found.mean_difference;
    // The measured period is remembered, even when the older one was used for this step.
    previous_period = found.period;

    std::size_t n_fade;
    if (speed >= 2) {
      n_fade = trunc_count(period / (speed - 1));
      pending_copy = 0;
    } else {
      n_fade = period;
      // At speed 1.5 a period of 100 fades 200 samples into 100 and then copies 100, so 300
      // samples become 200.
      pending_copy = trunc_count((2 - speed) * period / (speed - 1));
    }
    for (std::size_t i = 0; i < n_fade; ++i) {
      // The weights add up to n_fade, so the mix stays between the two samples and fits 16 bits.
      // It ends close to the later stretch, which the next input continues.
      int64_t mixed = static_cast<int64_t>(n_fade - i) * x[pos + i] +
                      static_cast<int64_t>(i) * x[pos + period + i];
      out.push_back(static_cast<int16_t>(mixed / static_cast<int64_t>(n_fade)));
    }
    pos += period + n_fade;
  }
  // The tail is too short for a pitch search and is copied at normal speed.
  if (pos < n_in) out.insert(out.end(), x.begin() + pos, x.end());
  return out;
}

void RenderSpeedTracker::record(read_aloud::TtsModelId model, std::chrono::nanoseconds elapsed,
                                double audio_seconds) {
  if (!(audio_seconds > 0)) return;
  double seconds = static_cast<double>(elapsed.count() / 1'000'000'000) +
                   static_cast<double>(elapsed.count() % 1'000'000'000) / 1e9;
  std::lock_guard lock(mutex_);
  RenderSpeedWindow& w = windows_[model];
  // Both sums decay alike, so their quotient stays a weighted average. Two renders of 4 audio
  // seconds give 4 + 0.85 * 4 = 7.4, enough for speed to answer.
  w.render_seconds = seconds + kDecay * w.render_seconds;
  w.audio_seconds = audio_seconds + kDecay * w.audio_seconds;
}

std::optional<RenderSpeedWindow> RenderSpeedTracker::window(read_aloud::TtsModelId model) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(model);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> RenderSpeedTracker::speed(read_aloud::TtsModelId model) const {
  auto w = window(model);
  if (!w || !(w->audio_seconds >= kMinAudioSeconds)) return std::nullopt;
  double ratio = w->render_seconds / w->audio_seconds;
  if (!std::isfinite(ratio)) return std::nullopt;
  return ratio;
}

}  // namespace pelio::read_aloud::speed
