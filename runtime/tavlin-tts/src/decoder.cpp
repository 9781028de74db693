/*
 * Turns latent frames into audio samples. load builds a decoder from the tensors and precomputes
 * the window and envelope tables; make_state allocates what one session needs. decode runs the
 * projections, both block stacks and the head, then hands the rows to synthesize, which runs
 * column_frame on the pool and overlap-adds the resulting frames in time order. Block histories,
 * the overlap tail and the STFT frame counter carry over from one call to the next, so calls on
 * one state must follow each other in stream order.
 */
#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "prof.h"
#include "tavlin_ops/ops.h"

namespace tavlin_tts {
namespace {

// Stops the process when a size or range rule is broken; load, by contrast, reports bad tensors
// through its Result.
[[noreturn]] void invariant_failed(const std::string& what) {
  std::fprintf(stderr, "tavlin: decoder buffers are sized at construction: %s\n", what.c_str());
  std::abort();
}

// Moves the value of a Result into lhs, or returns its error from the enclosing function, so that
// function's return type must be constructible from the error.
#define TAVLIN_TRY(lhs, expr)                     \
  do {                                            \
    auto tavlin_try_ = (expr);                    \
    if (!tavlin_try_) return tavlin_try_.error(); \
    lhs = std::move(tavlin_try_).value();         \
  } while (0)

}  // namespace

// The first tensor that fails ends the load with its error, and the partly filled decoder is
// dropped.
Result<VocosDecoder> VocosDecoder::load(const SafeTensors& st, const ModelConfig& config) {
  const DecoderConfig& dc = config.decoder;
  VocosDecoder dec;
  dec.config = dc;
  dec.spf = config.samples_per_frame();
  dec.up = dc.up_factor(config.sample_rate);
  const uint64_t Cl = dc.d_low, Ch = dc.d_high, N = dc.n_fft;
  for (uint64_t j = 0; j < dc.n_low; ++j) {
    ConvNeXtWeights w;
    // The namespace qualifier is needed: inside this member function a plain convnext would find
    // the member of that name instead of the loader.
    TAVLIN_TRY(w, tavlin_tts::convnext(st, "decoder.low." + std::to_string(j), Cl, dc.expand, dc.kernel));
    dec.low.push_back(std::move(w));
  }
  for (uint64_t j = 0; j < dc.n_high; ++j) {
    ConvNeXtWeights w;
    TAVLIN_TRY(w, tavlin_tts::convnext(st, "decoder.high." + std::to_string(j), Ch, dc.expand, dc.kernel));
    dec.high.push_back(std::move(w));
  }
  TAVLIN_TRY(dec.in_proj, mat(st, "decoder.in_proj.weight", Cl, dc.latent_dim));
  TAVLIN_TRY(dec.in_proj_bias, st.f32_vec("decoder.in_proj.bias", {Cl}));
  TAVLIN_TRY(dec.up_proj, mat(st, "decoder.up.weight", dec.up * Ch, Cl));
  TAVLIN_TRY(dec.up_bias, st.f32_vec("decoder.up.bias", {dec.up * Ch}));
  TAVLIN_TRY(dec.head_norm_weight, st.f32_vec("decoder.head_norm.weight", {Ch}));
  TAVLIN_TRY(dec.head_norm_bias, st.f32_vec("decoder.head_norm.bias", {Ch}));
  // N + 2 outputs are one log-magnitude and one phase for each of the N / 2 + 1 bins: N = 16 gives
  // 9 bins and 18 outputs.
  TAVLIN_TRY(dec.head, mat(st, "decoder.head.weight", N + 2, Ch));
  TAVLIN_TRY(dec.head_bias, st.f32_vec("decoder.head.bias", {N + 2}));

  const size_t win = dc.win, hop = dc.hop;
  dec.window.resize(win);
  // Dividing by win rather than win - 1 gives the periodic Hann window: win = 4 yields 0, 0.5, 1,
  // 0.5.
  for (size_t i = 0; i < win; ++i)
    dec.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(win)));
  std::vector<float> q(win);
  for (size_t i = 0; i < win; ++i) q[i] = dec.window[i] * dec.window[i];
  // synthesize divides by these envelopes, and the window starts at 0, so the very first sample of
  // a stream would otherwise be divided by zero.
  const float floor = 1e-8f;
  dec.env_start.resize(win - hop);
  // Start of a stream: sample p is covered only by the frames begun so far, those at k * hop <= p.
  // With win = 4 and hop = 2 the squares are 0, 0.25, 1, 0.25, and the entries become the floor
  // and 0.25.
  for (size_t p = 0; p < win - hop; ++p) {
    float sum = 0.0f;
    for (size_t k = 0; k * hop <= p; ++k) sum += q[p - k * hop];
    dec.env_start[p] = std::max(sum, floor);
  }
  dec.env_steady.resize(hop);
  // Once win - hop samples have passed, the sum depends only on the position within a hop. In the
  // same example the entries are 1 + 0 and 0.25 + 0.25. Counting k down adds the oldest frame
  // first, the same order as in env_start.
  for (size_t j = 0; j < hop; ++j) {
    float sum = 0.0f;
    for (size_t k = win / hop; k-- > 0;) sum += q[j + k * hop];
    dec.env_steady[j] = std::max(sum, floor);
  }
  dec.fft = tavlin_ops::FftPlan::make(N);
  return dec;
}

#undef TAVLIN_TRY

// The state fits only a decoder with the same configuration and block counts, since every size
// here comes from them. Zeroed histories and tail stand for silence before the stream.
DecoderState VocosDecoder::make_state(size_t c_max) const {
  const DecoderConfig& dc = config;
  const size_t Cl = dc.d_low, Ch = dc.d_high, E = dc.expand, K = dc.kernel, N = dc.n_fft;
  const size_t bins = N / 2 + 1, frames = c_max * up, cmax_w = std::max(Cl, Ch);
  DecoderState s;
  s.c_max = c_max;
  s.hist_low.assign(low.size(), std::vector<float>((K - 1) * Cl, 0.0f));
  s.hist_high.assign(high.size(), std::vector<float>((K - 1) * Ch, 0.0f));
  s.tail.assign(dc.win - dc.hop, 0.0f);
  s.low.assign(c_max * Cl, 0.0f);
  s.high.assign(frames * Ch, 0.0f);
  // The block buffers are shared by both stacks, so they take the wider channel count and the
  // higher frame count, plus K - 1 frames of history here.
  s.padded.assign(cmax_w * (frames + K - 1), 0.0f);
  s.dw.assign(frames * cmax_w, 0.0f);
  s.normed.assign(frames * cmax_w, 0.0f);
  s.pw1.assign(frames * cmax_w * E, 0.0f);
  s.pw2.assign(frames * cmax_w, 0.0f);
  s.head_normed.assign(frames * Ch, 0.0f);
  s.head.assign(frames * (N + 2), 0.0f);
  // Room for the overlapped frames of one decoder frame: the last one starts at spf - hop and runs
  // for win samples, given that up * hop equals spf.
  s.acc.assign(dc.win + spf - dc.hop, 0.0f);
  s.cols.resize(frames);
  for (ColScratch& c : s.cols) {
    c.cos.assign(bins, 0.0f);
    c.sin.assign(bins, 0.0f);
    c.spectrum.assign(bins, {0.0f, 0.0f});
    c.fft.assign(N, {0.0, 0.0});
    c.frame.assign(N, 0.0f);
  }
  return s;
}

// Clears just what carries over between calls. The working buffers keep their size and contents,
// so a reset state can be used again without allocating.
void DecoderState::reset() {
  for (auto& h : hist_low) std::fill(h.begin(), h.end(), 0.0f);
  for (auto& h : hist_high) std::fill(h.begin(), h.end(), 0.0f);
  std::fill(tail.begin(), tail.end(), 0.0f);
  stft_frames = 0;
}

// Runs one block causally: the input is prefixed with the K - 1 frames that preceded it, so output
// frame t depends on input frames up to t and no later one. Blocks share the buffers in s and
// therefore have to run one after another.
void VocosDecoder::convnext(const ConvNeXtWeights& w, std::span<float> x, size_t frames, size_t C,
                            std::vector<float>& history, DecoderState& s, ThreadPool& pool) const {
  const size_t K = config.kernel, E = config.expand;
  const size_t padded_frames = frames + K - 1;
  const std::span<float> padded(s.padded.data(), padded_frames * C);
  std::copy(history.begin(), history.end(), padded.begin());
  std::copy_n(x.begin(), frames * C, padded.begin() + static_cast<ptrdiff_t>((K - 1) * C));
  // Keeps the last K - 1 input frames for the next call. Taking them from padded also covers calls
  // shorter than the history: with K = 7 and 2 new frames, 4 old frames stay and the 2 new ones
  // follow.
  std::copy_n(padded.begin() + static_cast<ptrdiff_t>(frames * C), (K - 1) * C, history.begin());
  const std::span<float> dw(s.dw.data(), frames * C), normed(s.normed.data(), frames * C);
  // Items read the shared padded input but write only their own C values of dw and normed, so they
  // can run in any order. The window at padded frame t ends on input frame t.
  auto frame_item = [&](size_t t) {
    tavlin_ops::conv1d_depthwise_nlc(padded.subspan(t * C, K * C), w.dw_taps, w.dw_bias, C, K, K,
                                     dw.subspan(t * C, C));
    tavlin_ops::layer_norm(dw.subspan(t * C, C), w.norm_weight, w.norm_bias, 1e-5f, C, normed.subspan(t * C, C));
  };
  // One item per frame: the decoder's chain of jobs is its critical path
  // beside the language model, and a frame (a few thousand multiply-adds)
  // already repays the hand-off.
  {
    TAVLIN_PROF("dec.dw_norm");
    pool.run(frames, frame_item);
  }
  const std::span<float> p1(s.pw1.data(), frames * E * C), p2(s.pw2.data(), frames * C);
  {
    TAVLIN_PROF("dec.pw1");
    w.pw1.gemm_par(pool, normed, frames, p1, std::span<const float>(w.pw1_bias), Act::Gelu);
  }
  {
    TAVLIN_PROF("dec.pw2");
    w.pw2.gemm_par(pool, p1, frames, p2, std::span<const float>(w.pw2_bias), Act::None);
  }
  // x still holds the block's input up to here, which makes this the residual connection; the
  // branch is scaled per channel by gamma.
  for (size_t t = 0; t < frames; ++t) tavlin_ops::add_mul_inplace(x.subspan(t * C, C), p2.subspan(t * C, C), w.gamma);
}

void VocosDecoder::column_frame(std::span<float> head_row, ColScratch& col) const {
  const size_t N = config.n_fft, bins = N / 2 + 1, win = config.win;
  const float lo = static_cast<float>(config.logmag_min), hi = static_cast<float>(config.logmag_max);
  // Written as a negation so that a NaN bound, for which each comparison is false, is caught too.
  if (!(hi >= lo)) invariant_failed("min > max, or either was NaN");
  for (size_t b = 0; b < bins; ++b) {
    const float v = head_row[b];
    // std::min/max would turn a NaN into a bound; a NaN stays NaN here.
    const float clamped = std::isnan(v) ? v : std::min(hi, std::max(lo, v));
    head_row[b] = std::exp(clamped);
  }
  // Complex values go through their interleaved parts: element-wise
  // std::complex stores stall on store forwarding.
  float* spec = reinterpret_cast<float*>(col.spectrum.data());
  for (size_t b = 0; b < bins; ++b) {
    const float phase = head_row[bins + b];
    col.cos[b] = std::cos(phase);
    col.sin[b] = std::sin(phase);
    const float mag = head_row[b];
    spec[2 * b] = col.cos[b] * mag;
    spec[2 * b + 1] = mag * col.sin[b];
  }
  // The first and the N / 2 bin of a real signal have no imaginary part, so whatever phase the
  // head gave them is reduced to its cosine.
  spec[1] = 0.0f;
  spec[2 * (bins - 1) + 1] = 0.0f;
  double* buf = reinterpret_cast<double*>(col.fft.data());
  // The inverse transform is done with the forward one: for a real result, the forward FFT of the
  // conjugated spectrum divided by N is the inverse. Hence the minus sign here.
  for (size_t b = 0; b < bins; ++b) {
    buf[2 * b] = spec[2 * b];
    buf[2 * b + 1] = -spec[2 * b + 1];
  }
  // The upper half of a real signal's spectrum mirrors the lower half conjugated, and conjugating
  // once more for the trick above cancels the sign. With N = 8, bins 5, 6 and 7 take bins 3, 2 and
  // 1 unchanged.
  for (size_t b = bins; b < N; ++b) {
    buf[2 * b] = spec[2 * (N - b)];
    buf[2 * b + 1] = spec[2 * (N - b) + 1];
  }
  fft.forward(col.fft);
  const double inv_n = 1.0 / static_cast<double>(N);
  for (size_t i = 0; i < N; ++i) col.frame[i] = static_cast<float>(buf[2 * i] * inv_n);
  // Only the first win samples are windowed, and synthesize reads no further than that.
  for (size_t i = 0; i < win; ++i) col.frame[i] = window[i] * col.frame[i];
}

void VocosDecoder::decode(std::span<const float> latent, DecoderState& s, std::span<float> out,
                          ThreadPool& pool) const {
  const DecoderConfig& dc = config;
  const size_t Ld = dc.latent_dim, Cl = dc.d_low, Ch = dc.d_high, N = dc.n_fft;
  const size_t c = latent.size() / Ld;
  // An empty latent gives c = 0 and is refused here, as is a partial frame.
  if (latent.size() % Ld != 0 || c < 1 || c > s.c_max)
    invariant_failed("decoder input has " + std::to_string(latent.size()) + " values, expected 1..=" +
                     std::to_string(s.c_max) + " frames of " + std::to_string(Ld));
  if (out.size() != c * spf)
    invariant_failed("decoder output buffer has " + std::to_string(out.size()) + " samples, expected " +
                     std::to_string(c * spf));
  const size_t frames = c * up;

  const std::span<float> low_x(s.low.data(), c * Cl);
  {
    TAVLIN_PROF("dec.in_up_head");
    in_proj.gemm_par(pool, latent, c, low_x, std::span<const float>(in_proj_bias), Act::None);
  }
  // Each block has its own history, matched by index, and the low stack runs at one row per
  // decoder frame while the high stack below runs at up rows.
  for (size_t j = 0; j < low.size(); ++j) convnext(low[j], low_x, c, Cl, s.hist_low[j], s, pool);
  // Output row r of the up projection is U consecutive frames of Ch values.
  const std::span<float> high_x(s.high.data(), frames * Ch);
  {
    TAVLIN_PROF("dec.in_up_head");
    up_proj.gemm_par(pool, low_x, c, high_x, std::span<const float>(up_bias), Act::None);
  }
  for (size_t j = 0; j < high.size(); ++j) convnext(high[j], high_x, frames, Ch, s.hist_high[j], s, pool);
  const std::span<float> hn(s.head_normed.data(), frames * Ch);
  for (size_t t = 0; t < frames; ++t)
    tavlin_ops::layer_norm(high_x.subspan(t * Ch, Ch), head_norm_weight, head_norm_bias, 1e-5f, Ch,
                           hn.subspan(t * Ch, Ch));
  const std::span<float> head_out(s.head.data(), frames * (N + 2));
  {
    TAVLIN_PROF("dec.in_up_head");
    head.gemm_par(pool, hn, frames, head_out, std::span<const float>(head_bias), Act::None);
  }
  {
    TAVLIN_PROF("dec.synthesize");
    synthesize(head_out, c, s, out, pool);
  }
}

void VocosDecoder::synthesize(std::span<float> head_out, size_t c, DecoderState& s, std::span<float> out,
                              ThreadPool& pool) const {
  const size_t N = config.n_fft, hop = config.hop, win = config.win, frames = c * up;
  if (c < 1 || c > s.c_max || head_out.size() != frames * (N + 2) || out.size() != c * spf)
    invariant_failed("synthesis buffers do not match the frame count");
  // Frame f has its own head row and its own scratch column, so the items share nothing they
  // write.
  auto col_item = [&](size_t f) { column_frame(head_out.subspan(f * (N + 2), N + 2), s.cols[f]); };
  {
    TAVLIN_PROF("dec.columns");
    pool.run(frames, col_item);
  }

  const size_t tail_len = win - hop;
  for (size_t g = 0; g < c; ++g) {
    std::fill(s.acc.begin(), s.acc.end(), 0.0f);
    for (size_t k = 0; k < up; ++k) {
      const std::vector<float>& frame = s.cols[g * up + k].frame;
      for (size_t i = 0; i < win; ++i) s.acc[k * hop + i] += frame[i];
    }
    // The old tail has to go in before the new one is taken, because it may reach past this
    // frame's samples. With win = 8, hop = 2 and spf = 4 the tail is 6 long, and its last 2 values
    // move on into the next tail.
    for (size_t i = 0; i < tail_len; ++i) s.acc[i] += s.tail[i];
    std::copy_n(s.acc.begin() + static_cast<ptrdiff_t>(spf), tail_len, s.tail.begin());
    const uint64_t base = hop * s.stft_frames;
    for (size_t i = 0; i < spf; ++i) {
      // P counts samples since the reset, not since the start of the call, so the start envelope
      // is used once per stream. With win = 8 and hop = 2, samples 0 to 5 use env_start and sample
      // 6 uses env_steady[0].
      const uint64_t P = base + i;
      const float env = P < tail_len ? env_start[P] : env_steady[P % hop];
      out[g * spf + i] = s.acc[i] / env;
    }
    s.stft_frames += up;
  }
}

}  // namespace tavlin_tts
