/*
 * Checks playback speed-up, pitch-period search and render-speed tracking against synthetic
 * signals whose right answers follow from arithmetic. The playback tests feed tones to
 * prepare_for_playback, then compare the output length with input / speed and, through
 * estimate_pitch, its frequency with the original one. A ramp and silence serve where a position
 * or the absence of pitch matters. Trackers are built fresh inside their test, and no state passes
 * between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "read_aloud/speed.h"

namespace {

using namespace pelio::read_aloud::speed;
using pelio::read_aloud::TtsModelId;

// 200 Hz at 24,000 samples a second repeats every 120 samples, a whole number, which the period
// tests rely on. The default amplitude stays below the int16_t limit of 32,767.
std::vector<int16_t> tone(double hz, uint32_t rate, std::size_t n, double amplitude = 12000) {
  std::vector<int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

// Pitch in Hz by normalised autocorrelation over 60..400 Hz, refined by a
// parabola through the peak.
double estimate_pitch(const std::vector<int16_t>& x, uint32_t rate) {
  // At 24 kHz the lags run from 60 to 400 samples. The sums start one lag lower and end one
  // higher, because the parabola reads both neighbours of the peak. x must be longer than rate /
  // 60 samples, or the unsigned n wraps.
  std::size_t lo = rate / 400, hi = rate / 60;
  std::size_t n = x.size() - hi;
  std::vector<double> r(hi + 2, 0.0);
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    double num = 0, e0 = 0, e1 = 0;
    for (std::size_t j = 0; j < n && j + lag < x.size(); ++j) {
      num += double(x[j]) * x[j + lag];
      e0 += double(x[j]) * x[j];
      e1 += double(x[j + lag]) * x[j + lag];
    }
    // The small addend keeps silence from dividing zero by zero.
    r[lag] = num / std::sqrt(e0 * e1 + 1e-9);
  }
  // The first peak close to the highest, so that twice the period (an
  // equally good match on a clean tone) is not taken for it.
  double top = *std::max_element(r.begin() + lo, r.begin() + hi + 1);
  std::size_t best = lo;
  while (best < hi && !(r[best] >= 0.95 * top && r[best] >= r[best + 1])) ++best;
  // Equal neighbours a and c give a shift of 0; a higher c moves the peak towards the longer lag.
  double a = r[best - 1], b = r[best], c = r[best + 1];
  double shift = (a - c) / (2 * (a - 2 * b + c));
  return rate / (best + shift);
}

TEST(PrepareForPlayback, SpeedsUpAndKeepsThePitch) {
  const uint32_t rate = 24000;
  auto input = tone(200, rate, 3 * rate);
  for (double speed : {1.25, 1.5, 2.0}) {
    auto out = prepare_for_playback(input, rate, 0, speed);
    // At speed 1.5 the 72,000 samples should become 48,000, give or take 600. Plain resampling
    // would pass this length check but raise the tone to 300 Hz, which the pitch check refuses.
    double expected = input.size() / speed;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 0.01 * expected + 120) << speed;
    EXPECT_NEAR(estimate_pitch(out, rate), 200.0, 4.0) << speed;
  }
}

TEST(PrepareForPlayback, CopiesWhenNoSpeedUpApplies) {
  auto input = tone(200, 24000, 24000);
  EXPECT_EQ(prepare_for_playback(input, 24000, 0, 1.0005), input);
  EXPECT_EQ(prepare_for_playback(input, 24000, 0, std::nan("")), input);
  EXPECT_EQ(prepare_for_playback(tone(100, 700, 2000), 700, 0, 2.0), tone(100, 700, 2000));
  auto short_one = tone(200, 24000, 737);  // below one analysis window
  EXPECT_EQ(prepare_for_playback(short_one, 24000, 0, 2.0), short_one);
}

TEST(PrepareForPlayback, CutsAtTheStartOffset) {
  std::vector<int16_t> input(48000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i % 1000);
  // Offsets are in seconds: 1.5 at 24 kHz skips 36,000 of the 48,000 samples. Negative and
  // non-finite offsets cut nothing, while a huge finite one cuts everything.
  struct Case {
    double offset;
    std::size_t first, size;
  } cases[] = {
      {-1, 0, 48000}, {std::nan(""), 0, 48000}, {INFINITY, 0, 48000},
      {1.5, 36000, 12000}, {2.0, 48000, 0}, {1e300, 48000, 0},
  };
  for (const auto& c : cases) {
    auto out = prepare_for_playback(input, 24000, c.offset, 1.0);
    ASSERT_EQ(out.size(), c.size) << c.offset;
    if (c.size) {
      EXPECT_EQ(out[0], input[c.first]) << c.offset;
    }
  }
}

TEST(PrepareForPlayback, StepSizesFollowTheSpeed) {
  // A 120-sample period at 24 kHz: at speed 3 each step fades 60 samples and
  // consumes 180. The last analysis window (738 samples) passes unchanged,
  // which the 3-second inputs keep within the tolerance.
  auto input = tone(200, 24000, 72000);
  auto fast = prepare_for_playback(input, 24000, 0, 3.0);
  EXPECT_NEAR(static_cast<double>(fast.size()), input.size() / 3.0, 0.01 * input.size() / 3 + 120);
  std::vector<int16_t> silence(72000, 0);
  auto quiet = prepare_for_playback(silence, 24000, 0, 2.0);
  EXPECT_NEAR(static_cast<double>(quiet.size()), 36000.0, 36000 * 0.01 + 120);
  for (int16_t s : quiet) ASSERT_EQ(s, 0);
}

TEST(FindPitchPeriod, FindsTheToneAndHandlesEmptyRanges) {
  // The tone also repeats at lags 240 and 360, both inside the range, so the search must settle on
  // the shortest.
  auto input = tone(200, 24000, 738);
  EXPECT_EQ(find_pitch_period_in_range(input, 60, 369).period, 120u);
  // Averaging six samples at a time leaves 123 of the 738 and shortens the period from 120 to 20.
  std::vector<int16_t> decimated(123);
  for (std::size_t i = 0; i < decimated.size(); ++i) {
    int sum = 0;
    for (int j = 0; j < 6; ++j) sum += input[i * 6 + j];
    decimated[i] = static_cast<int16_t>(sum / 6);
  }
  EXPECT_EQ(find_pitch_period_in_range(decimated, 10, 61).period, 20u);

  PitchPeriod inverted = find_pitch_period_in_range(input, 5, 3);
  EXPECT_EQ(inverted.period, 5u);
  EXPECT_EQ(inverted.mean_difference, 0u);
  EXPECT_EQ(find_pitch_period_in_range(input, 0, 0).period, 1u);  // a raised to 1 > b
  EXPECT_EQ(find_pitch_period_in_range(input, 0, 0).mean_difference, 1u);
  std::vector<int16_t> silence(100, 0);
  PitchPeriod flat = find_pitch_period_in_range(silence, 10, 40);
  EXPECT_EQ(flat.period, 10u);
  EXPECT_EQ(flat.mean_difference, 0u);
  EXPECT_EQ(find_pitch_period_in_range(std::vector<int16_t>(10), 10, 40).period, 10u);  // none tried
}

TEST(RenderSpeedTracker, SmoothsAndReportsAfterSixSeconds) {
  RenderSpeedTracker tracker;
  using namespace std::chrono;
  EXPECT_EQ(tracker.speed(TtsModelId::TavlinEn35m), std::nullopt);
  tracker.record(TtsModelId::TavlinEn35m, seconds(1), 0.0);
  tracker.record(TtsModelId::TavlinEn35m, seconds(1), std::nan(""));
  EXPECT_EQ(tracker.window(TtsModelId::TavlinEn35m), std::nullopt);
  tracker.record(TtsModelId::TavlinEn35m, seconds(1), 5.9);
  EXPECT_EQ(tracker.speed(TtsModelId::TavlinEn35m), std::nullopt);

  RenderSpeedTracker t2;
  t2.record(TtsModelId::KittenMiniEnV08, seconds(3), 6.0);
  EXPECT_DOUBLE_EQ(*t2.speed(TtsModelId::KittenMiniEnV08), 0.5);
  t2.record(TtsModelId::KittenMiniEnV08, milliseconds(2000), 2.0);
  // Earlier totals shrink by 0.85 before the new ones are added: 4.55 seconds of rendering over
  // 7.1 of audio, about 0.641.
  EXPECT_NEAR(*t2.speed(TtsModelId::KittenMiniEnV08), (2 + 0.85 * 3) / (2 + 0.85 * 6), 1e-12);
  EXPECT_EQ(t2.speed(TtsModelId::Supertonic3Int8), std::nullopt);
}

}  // namespace
