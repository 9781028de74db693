// Vocoder decoder: the inverse STFT against a known signal, streaming
// against one-shot decoding, and the magnitude clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "model_test_util.h"
#include "session.h"

namespace tavlin_tts {
namespace {

using namespace test_files;

// A sine plus a chirp, amplitude 0.4 in all, so every windowed frame's
// magnitudes stay below the clamp of 100 (0.4 x sum of the window / 2 = 96).
double signal(size_t p) {
  const double t = static_cast<double>(p) / 24000.0;
  return 0.25 * std::sin(2 * std::numbers::pi * 440.0 * t) +
         0.15 * std::sin(2 * std::numbers::pi * (200.0 + 3000.0 * t) * t);
}

TEST(Decoder, InverseStftReproducesAKnownSignalAfterTheDelay) {
  const Tavlin t = load_model(make_model_files(ModelSize::TinyRealAudio));
  const VocosDecoder& dec = t.model().decoder;
  const size_t N = dec.config.n_fft, bins = N / 2 + 1, hop = dec.config.hop, win = dec.config.win;
  const size_t c = 2, frames = c * dec.up, calls = 6;
  DecoderState st = dec.make_state(c);
  ThreadPool pool(2);
  std::vector<float> head(frames * (N + 2)), out(c * dec.spf), got;
  std::vector<std::complex<double>> buf(N);
  for (size_t call = 0; call < calls; ++call) {
    for (size_t k = 0; k < frames; ++k) {
      // STFT frame f starts at output sample f * hop.
      const size_t f = call * frames + k;
      for (size_t i = 0; i < N; ++i) buf[i] = i < win ? signal(f * hop + i) * dec.window[i] : 0.0;
      dec.fft.forward(buf);
      for (size_t b = 0; b < bins; ++b) {
        head[k * (N + 2) + b] = static_cast<float>(std::log(std::max(std::abs(buf[b]), 1e-30)));
        head[k * (N + 2) + bins + b] = static_cast<float>(std::arg(buf[b]));
      }
    }
    dec.synthesize(head, c, st, out, pool);
    got.insert(got.end(), out.begin(), out.end());
  }
  // Single-precision log-magnitudes, phases and windows carry ~1e-7 relative
  // error per bin; bins below e^-12 are raised to it. Summed over the
  // frame's bins and normalised, that stays near 1e-6 of full scale.
  const double kTol = 1e-5;
  double worst = 0.0;
  for (size_t p = 720; p < got.size(); ++p) worst = std::max(worst, std::fabs(got[p] - signal(p)));
  EXPECT_LT(worst, kTol);
  RecordProperty("worst_error", std::to_string(worst));
  EXPECT_EQ(st.stft_frames, calls * frames);
}

TEST(Decoder, StreamingEqualsOneShotDecoding) {
  const Tavlin t = load_model(make_model_files(ModelSize::TinyRealAudio));
  const VocosDecoder& dec = t.model().decoder;
  const size_t Ld = dec.config.latent_dim, n_frames = 10;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> latent(n_frames * Ld);
  for (float& x : latent) x = u(rng);
  ThreadPool pool(3);

  DecoderState whole = dec.make_state(n_frames);
  std::vector<float> once(n_frames * dec.spf);
  dec.decode(latent, whole, once, pool);

  DecoderState streaming = dec.make_state(2);
  std::vector<float> chunk(2 * dec.spf), streamed;
  for (size_t g = 0; g < n_frames; g += 2) {
    dec.decode(std::span<const float>(latent).subspan(g * Ld, 2 * Ld), streaming, chunk, pool);
    streamed.insert(streamed.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(streamed.size(), once.size());
  float peak = 0.0f;
  for (float x : once) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 0.0f);
  // Matrix products over different row counts may group sums differently.
  for (size_t i = 0; i < once.size(); ++i) ASSERT_NEAR(streamed[i], once[i], 1e-5f * peak) << i;

  // A reset state decodes the same again.
  streaming.reset();
  dec.decode(std::span<const float>(latent).subspan(0, 2 * Ld), streaming, chunk, pool);
  for (size_t i = 0; i < chunk.size(); ++i) ASSERT_EQ(chunk[i], streamed[i]);
}

TEST(Decoder, MagnitudeClamp) {
  const Tavlin t = load_model(make_model_files(ModelSize::Tiny));
  const VocosDecoder& dec = t.model().decoder;
  const size_t N = dec.config.n_fft, bins = N / 2 + 1;
  ColScratch col{std::vector<float>(bins), std::vector<float>(bins), std::vector<std::complex<float>>(bins),
                 std::vector<std::complex<double>>(N), std::vector<float>(N)};
  std::vector<float> row(N + 2, 0.0f);
  for (size_t b = 0; b < bins; ++b) {
    row[b] = b % 2 ? -50.0f : 50.0f;
    row[bins + b] = 0.3f * static_cast<float>(b);
  }
  row[3] = NAN;
  dec.column_frame(row, col);
  EXPECT_EQ(row[0], std::exp(static_cast<float>(dec.config.logmag_max)));
  EXPECT_FLOAT_EQ(row[0], 100.0f);
  EXPECT_EQ(row[1], std::exp(-12.0f));
  EXPECT_TRUE(std::isnan(row[3]));
  // Bins 0 and bins - 1 are real whatever their phase.
  EXPECT_EQ(col.spectrum[0].imag(), 0.0f);
  EXPECT_EQ(col.spectrum[bins - 1].imag(), 0.0f);
  EXPECT_NE(col.spectrum[1].imag(), 0.0f);
}

}  // namespace
}  // namespace tavlin_tts
