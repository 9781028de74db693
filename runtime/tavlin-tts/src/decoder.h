// The vocoder: latent frames to audio samples, one language-model frame per
// call, with all causal state held by the caller's `DecoderState`.
//
//   VocosDecoder dec = ...;                       // built by Tavlin::from_parts
//   DecoderState st = DecoderState::make(dec, cfg, c_max);
//   dec.decode(latent, st, out, pool);            // c * spf samples
//
// latent -> in_proj -> causal ConvNeXt blocks -> up -> ConvNeXt blocks ->
// head (log-magnitude, phase per bin) -> inverse FFT, window, overlap-add
// normalised by the precomputed squared-window envelopes.
// Threads: the decoder is immutable and shared; a state belongs to one
// session. decode() allocates nothing; its items run on the given pool.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "tavlin_ops/fft.h"
#include "tavlin_tts/config.h"
#include "weights.h"

namespace tavlin_tts {

// Working memory of one STFT column, one per frame of a step.
struct ColScratch {
  std::vector<float> cos, sin;                  // bins
  std::vector<std::complex<float>> spectrum;    // bins
  std::vector<std::complex<double>> fft;        // n_fft
  std::vector<float> frame;                     // n_fft
};

struct DecoderState {
  size_t c_max = 0;  // decoder frames per call at most
  std::vector<std::vector<float>> hist_low, hist_high;  // (K - 1) x C each
  std::vector<float> tail;                               // win - hop
  uint64_t stft_frames = 0;                              // since reset
  // Buffers sized for c_max decoder frames.
  std::vector<float> low, high, padded, dw, normed, pw1, pw2, head_normed, head, acc;
  std::vector<ColScratch> cols;

  // Zero histories and tail, counter 0.
  void reset();
};

struct VocosDecoder {
  DecoderConfig config;
  size_t spf = 0;           // samples per decoder frame
  size_t up = 0;            // STFT frames per decoder frame
  Mat in_proj;
  std::vector<float> in_proj_bias;
  std::vector<ConvNeXtWeights> low;
  Mat up_proj;  // "decoder.up.weight"
  std::vector<float> up_bias;
  std::vector<ConvNeXtWeights> high;
  std::vector<float> head_norm_weight, head_norm_bias;
  Mat head;
  std::vector<float> head_bias;
  std::vector<float> window, env_start, env_steady;
  tavlin_ops::FftPlan fft;

  // Loads the decoder tensors and builds the synthesis tables.
  static Result<VocosDecoder> load(const SafeTensors& st, const ModelConfig& config);

  DecoderState make_state(size_t c_max) const;

  // latent: c * Ld values (1 <= c <= state.c_max); out: exactly c * spf.
  // A wrong size is a bug in the caller and stops the process.
  void decode(std::span<const float> latent, DecoderState& state, std::span<float> out, ThreadPool& pool) const;

  // Head outputs of c decoder frames (c * up rows of n_fft + 2 values: bins
  // log-magnitudes, then bins phases; the log-magnitudes are overwritten) ->
  // c * spf samples: the columns on the pool, then the overlap-add here.
  void synthesize(std::span<float> head_out, size_t c, DecoderState& state, std::span<float> out,
                  ThreadPool& pool) const;
  // One ConvNeXt block over frames x C values of x, in place.
  void convnext(const ConvNeXtWeights& w, std::span<float> x, size_t frames, size_t width,
                std::vector<float>& history, DecoderState& state, ThreadPool& pool) const;
  // Head output row of one STFT frame -> windowed time frame in col.frame.
  void column_frame(std::span<float> head_row, ColScratch& col) const;
};

}  // namespace tavlin_tts
