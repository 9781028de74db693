// Scalar kernels and the run-time choice of their 256-bit twins.
// Sums start at zero and add terms in index order, each product rounded
// before the add (the library builds with -ffp-contract=off).
#include "tavlin_ops/ops.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "ops.h"

namespace tavlin_ops {
namespace {

// Bit 0: detected; then one bit per extension.
constexpr uint32_t kDetected = 1u << 0;
// This bit and the ones below are set only when the OS saves the matching register state, so a set
// bit means the instructions can be run, not merely that the CPU has them.
constexpr uint32_t kAvx2 = 1u << 1;
constexpr uint32_t kFma = 1u << 2;
constexpr uint32_t kF16c = 1u << 3;
constexpr uint32_t kAvx512 = 1u << 4;  // AVX-512 F with the OS saving all 512-bit state

// Zero means detection has not run yet. A finished result can't be zero because it carries
// kDetected even on a CPU with none of the extensions.
std::atomic<uint32_t> g_features{0};
// -1: not decided yet (read the environment); 0: off; 1: forced scalar.
std::atomic<int> g_force_scalar{-1};

// Reads the register that tells which vector state the OS saves. The instruction raises an
// invalid-opcode fault unless OSXSAVE is set, so callers must test that bit first; detect() relies
// on && short-circuiting for this.
uint64_t read_xcr0() {
  uint32_t lo = 0, hi = 0;
  // XGETBV by its encoding so the file needs no xsave target.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  // The instruction returns the 64-bit value split over EDX (high half) and EAX (low half).
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Combines CPUID's answer about the processor with the OS's answer about saved registers. If a
// CPUID leaf is unavailable, the bits that depend on it stay clear, which leads the entry points
// to the scalar code.
uint32_t detect() {
  uint32_t flags = kDetected;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return flags;
  // The leaf 1 bits are copied into named flags here because the leaf 7 query below overwrites the
  // same four register variables.
  const bool osxsave = (ecx >> 27) & 1;
  const bool avx = (ecx >> 28) & 1;
  const bool fma = (ecx >> 12) & 1;
  const bool f16c = (ecx >> 29) & 1;
  // The OS must save XMM (bit 1) and YMM (bit 2) state for 256-bit code.
  const bool ymm_state = osxsave && avx && (read_xcr0() & 0x6) == 0x6;
  // ZMM state also needs the opmask (bit 5) and both upper halves (6, 7).
  const bool zmm_state = ymm_state && (read_xcr0() & 0xE6) == 0xE6;
  bool avx2 = false, avx512f = false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    avx2 = (ebx >> 5) & 1;
    avx512f = (ebx >> 16) & 1;
  }
  if (ymm_state && avx2) flags |= kAvx2;
  // Requiring the other three extensions makes this bit imply kAvx2, kFma and kF16c. Code that
  // sees it set can therefore also fall back to a 256-bit twin, as attend_row does for some
  // widths.
  if (zmm_state && avx512f && avx2 && fma && f16c) flags |= kAvx512;
  if (ymm_state && fma) flags |= kFma;
  if (ymm_state && f16c) flags |= kF16c;
  return flags;
}

// Settles the override on first use and caches it, so later changes to the environment variable
// have no effect. Unset, blank or "0" means off; other text, even "false", forces scalar code.
bool forced() {
  int f = g_force_scalar.load(std::memory_order_relaxed);
  if (f < 0) {
    const char* env = std::getenv("TAVLIN_OPS_FORCE_SCALAR");
    f = (env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0) ? 1 : 0;
    int expected = -1;
    // A concurrent force_scalar() call wins over the environment.
    if (!g_force_scalar.compare_exchange_strong(expected, f)) f = expected;
  }
  // f now holds whichever value ended up stored: a failed exchange writes the current value into
  // expected, and that was copied to f above.
  return f == 1;
}

// The override is applied on the way out and never stored in g_features, so force_scalar(false)
// brings the detected set back without a new detection. Relaxed order is enough because the word
// stands alone and guards no other data.
uint32_t features_word() {
  uint32_t w = g_features.load(std::memory_order_relaxed);
  if (w == 0) {
    w = detect();  // concurrent first callers detect the same value
    g_features.store(w, std::memory_order_relaxed);
  }
  // Returning kDetected alone clears all extension bits, so each has_* test below fails while
  // scalar code is forced.
  return forced() ? kDetected : w;
}

bool has_avx2_fma() {
  const uint32_t w = features_word();
  return (w & kAvx2) && (w & kFma);
}
bool has_avx2_fma_f16c() {
  const uint32_t w = features_word();
  return (w & kAvx2) && (w & kFma) && (w & kF16c);
}

bool has_avx512_f16() { return (features_word() & kAvx512) != 0; }

// Aborts if the product does not fit. Without this, a wrapped size could pass a length check: 2^33
// * 2^31 wraps to 0 in 64 bits, and a slice of any length is at least 0.
size_t checked_mul(size_t a, size_t b) {
  size_t r = 0;
  TAVLIN_OPS_CHECK(!__builtin_mul_overflow(a, b, &r), "size overflow");
  return r;
}

}  // namespace

// Reports what dispatch will use, so the fields are all false while scalar code is forced. The
// values are given by position and must follow the field order of CpuFeatures.
CpuFeatures cpu_features() {
  const uint32_t w = features_word();
  return CpuFeatures{(w & kAvx2) != 0, (w & kFma) != 0, (w & kF16c) != 0, (w & kAvx512) != 0};
}

// Takes effect at the next dispatch decision, since the override is read again each time. Passing
// false also counts as a decision: the environment variable is then no longer consulted.
void force_scalar(bool on) { g_force_scalar.store(on ? 1 : 0); }
bool scalar_forced() { return forced(); }

// Exact widening of a binary16 pattern, since every such value fits in a float. The fields are
// moved by hand: the sign from bit 15 to bit 31, the mantissa up by 13 bits, and the exponent from
// bias 15 to bias 127.
float f16_to_f32(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1Fu;
  uint32_t mant = h & 0x3FFu;
  uint32_t bits = 0;
  if (exp == 0x1F) {
    // All exponent bits set means infinity (mantissa 0) or NaN. The mantissa is carried over, so a
    // NaN can't turn into an infinity.
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp != 0) {
    // For example 0x3E00 has exponent 15 and mantissa 0x200, giving exponent 127 and bits
    // 0x3FC00000, which is 1.5.
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  } else if (mant != 0) {
    // Subnormal: normalise until bit 10 (the implicit one) appears.
    int e = 127 - 15 + 1;
    // The loop ends because mant is not zero here. For 0x0001 it shifts ten times, so e goes from
    // 113 to 103 and the result is 2^-24.
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mant & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// ---- Scalar bodies ---------------------------------------------------------

namespace ref {

// Needs one pass for the mean, one for the variance and one for the output. Both statistics are
// complete before the first write and x[i] is read before out[i] is stored, so out may be exactly
// the same memory as x.
void layer_norm(std::span<const float> x, std::span<const float> gamma,
                std::span<const float> beta, float epsilon, size_t n,
                std::span<float> out) {
  TAVLIN_OPS_CHECK(x.size() >= n && gamma.size() >= n && beta.size() >= n &&
                       out.size() >= n,
                   "layer_norm: slice shorter than n");
  if (n == 0) return;
  const float inv_n = 1.0f / static_cast<float>(n);
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += x[i];
  const float mean = sum * inv_n;
  float sq = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float d = x[i] - mean;
    sq += d * d;
  }
  // The variance divides by n, unlike rms_norm_unbiased, which uses n - 1. For x = {1, 2, 3, 4}
  // the mean is 2.5, sq is 5 and var is 1.25.
  const float var = sq * inv_n;
  // epsilon sits inside the root, so with a positive epsilon a constant input has a finite factor
  // and gives out[i] = beta[i].
  const float rstd = 1.0f / std::sqrt(epsilon + var);
  for (size_t i = 0; i < n; ++i) out[i] = ((x[i] - mean) * gamma[i]) * rstd + beta[i];
}

void add_inplace(std::span<float> y, std::span<const float> b) {
  TAVLIN_OPS_CHECK(b.size() >= y.size(), "add_inplace: b shorter than y");
  for (size_t i = 0; i < y.size(); ++i) y[i] += b[i];
}

// Rows are frames and columns are channels; a channel is filtered with its own column of w and
// never mixes with others. No sizes are checked here, so the caller must have done it, as the
// entry point of the same name does.
void conv1d_depthwise_nlc(std::span<const float> x, std::span<const float> w,
                          std::span<const float> bias, size_t channels,
                          size_t kernel, size_t frames_in,
                          std::span<float> out) {
  // Only positions where the whole kernel fits are produced: 10 input frames with kernel 3 give 8.
  // This would wrap for kernel 0 or for frames_in below kernel - 1.
  const size_t frames_out = frames_in - (kernel - 1);
  for (size_t t = 0; t < frames_out; ++t) {
    for (size_t c = 0; c < channels; ++c) {
      float acc = bias[c];
      for (size_t j = 0; j < kernel; ++j)
        acc = w[j * channels + c] * x[(t + j) * channels + c] + acc;
      out[t * channels + c] = acc;
    }
  }
}

// Computes v * (1 + erf(v / sqrt 2)) / 2. The polynomial in t times exp(-u^2) approximates 1 - erf
// for u >= 0, so it is evaluated on |u| and the sign is restored afterwards, erf being odd.
void gelu_inplace(std::span<float> x) {
  for (float& v : x) {
    const float u = v * 0.70710677f;
    const float h = v * 0.5f;
    const float au = std::fabs(u);
    const float t = 1.0f / (1.0f + 0.3275911f * au);
    const float p =
        ((((1.0614054f * t - 1.4531521f) * t + 1.4214138f) * t - 0.28449672f) * t +
         0.2548296f) *
        t;
    const float e = std::exp(-au * au);
    float y = 1.0f - p * e;
    if (u < 0.0f) y = -y;
    v = (y + 1.0f) * h;
  }
}

// Replaces erf in the formula above with a tanh of a cubic in v. The products run from left to
// right, an order the 256-bit twin repeats so that both round the cubic alike.
void gelu_tanh_inplace(std::span<float> x) {
  for (float& v : x) {
    const float h = v * 0.5f;
    v = (std::tanh((((0.044715f * v) * v) * v + v) * 0.7978846f) + 1.0f) * h;
  }
}

// Multiplies v by its logistic sigmoid. For a very negative input such as -100 the exponential
// overflows to infinity, its reciprocal is 0, and the result is a negative zero rather than a NaN.
void silu_inplace(std::span<float> x) {
  for (float& v : x) v = (1.0f / (std::exp(-v) + 1.0f)) * v;
}

// Normalises the first n entries and leaves the rest of buf alone.
void softmax_row_inplace(std::span<float> buf, size_t n) {
  TAVLIN_OPS_CHECK(n <= buf.size(), "softmax_row_inplace: n beyond buffer");
  if (n == 0) return;
  float max = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < n; ++i)
    if (buf[i] > max) max = buf[i];
  // Reached when the row holds +infinity, or when no entry exceeds -infinity, as in a fully masked
  // row. The comparison above is false for NaN, so a row of NaNs also lands here. The weights
  // become zeros instead of NaN.
  if (!std::isfinite(max)) {
    for (size_t i = 0; i < n; ++i) buf[i] = 0.0f;
    return;
  }
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // Subtracting the maximum keeps each exponent at or below 0, so nothing overflows: {1000,
    // 1000} becomes {1, 1} and then {0.5, 0.5}.
    buf[i] = std::exp(buf[i] - max);
    sum += buf[i];
  }
  // The largest entry contributes exp(0) = 1, so sum is at least 1 unless a NaN entered it. In
  // that case the comparison fails and scale is 0.
  const float scale = sum > 0.0f ? 1.0f / sum : 0.0f;
  for (size_t i = 0; i < n; ++i) buf[i] *= scale;
}

float dot_product_f32(std::span<const float> a, std::span<const float> b) {
  TAVLIN_OPS_CHECK(b.size() >= a.size(), "dot_product_f32: b shorter than a");
  float sum = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// w holds out rows of in weights, one row per output. The sizes come from x and y themselves, so
// their lengths define the matrix shape. With an empty x, each output is 0.
void matmul_mv(std::span<const float> x, std::span<const float> w,
               std::span<float> y) {
  const size_t in = x.size(), out = y.size();
  TAVLIN_OPS_CHECK(w.size() >= checked_mul(in, out), "matmul_mv: W too short");
  for (size_t o = 0; o < out; ++o) {
    const float* row = w.data() + o * in;
    float sum = 0.0f;
    for (size_t i = 0; i < in; ++i) sum += row[i] * x[i];
    y[o] = sum;
  }
}

void matmul_mv_f16(std::span<const float> x, std::span<const uint16_t> w,
                   std::span<float> y) {
  const size_t in = x.size(), out = y.size();
  TAVLIN_OPS_CHECK(w.size() >= checked_mul(in, out), "matmul_mv_f16: W too short");
  for (size_t o = 0; o < out; ++o) {
    const uint16_t* row = w.data() + o * in;
    float sum = 0.0f;
    for (size_t i = 0; i < in; ++i) sum += f16_to_f32(row[i]) * x[i];
    y[o] = sum;
  }
}

// b is stored as n rows of k values, so both operands of the inner loop are read contiguously.
// matmul_mm computes the same kind of product from a k by n matrix, whose column it walks in steps
// of n.
void matmul_mm_transposed_b(std::span<const float> a, std::span<const float> b,
                            size_t m, size_t k, size_t n, std::span<float> c) {
  TAVLIN_OPS_CHECK(a.size() >= checked_mul(m, k) && b.size() >= checked_mul(n, k) &&
                       c.size() >= checked_mul(m, n),
                   "matmul_mm_transposed_b: slice too short");
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (size_t l = 0; l < k; ++l) sum += a[i * k + l] * b[j * k + l];
      c[i * n + j] = sum;
    }
  }
}

// For a given frame this performs the operations of matmul_mv_f16 in the same order, so a frame
// gets the same bits whether it is computed alone or in a batch.
void matmul_mm_f16(std::span<const float> x, std::span<const uint16_t> w,
                   size_t frames, size_t in, size_t out, std::span<float> y) {
  TAVLIN_OPS_CHECK(x.size() >= checked_mul(frames, in) &&
                       w.size() >= checked_mul(out, in) &&
                       y.size() >= checked_mul(frames, out),
                   "matmul_mm_f16: slice too short");
  for (size_t f = 0; f < frames; ++f) {
    for (size_t o = 0; o < out; ++o) {
      float sum = 0.0f;
      for (size_t i = 0; i < in; ++i) sum += f16_to_f32(w[o * in + i]) * x[f * in + i];
      y[f * out + o] = sum;
    }
  }
}

void matmul_mm(std::span<const float> a, std::span<const float> b, size_t m,
               size_t k, size_t n, std::span<float> c) {
  TAVLIN_OPS_CHECK(a.size() >= checked_mul(m, k) && b.size() >= checked_mul(k, n) &&
                       c.size() >= checked_mul(m, n),
                   "matmul_mm: slice too short");
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (size_t l = 0; l < k; ++l) sum += a[i * k + l] * b[l * n + j];
      c[i * n + j] = sum;
    }
  }
}

namespace {
// Works on weights rearranged by to_tiles. Terms are still added in input order, so the result
// matches the row-major scalar product bit for bit. Sizes are left to the caller.
template <class T, class Widen>
void matmul_tiles_scalar(std::span<const float> x, std::span<const T> wt, size_t frames, size_t in, size_t out,
                         std::span<float> y, Widen widen) {
  for (size_t t0 = 0; t0 < out; t0 += kTileCols) {
    const size_t width = std::min(kTileCols, out - t0);
    // Earlier tiles are all full, so together they hold t0 * in values even if this one is
    // narrower. With a tile size of 4 and out = 6, the second tile would start at 4 * in and have
    // rows of 2.
    const T* tile = wt.data() + t0 * in;
    for (size_t f = 0; f < frames; ++f) {
      for (size_t c = 0; c < width; ++c) {
        float sum = 0.0f;
        for (size_t i = 0; i < in; ++i) sum += widen(tile[i * width + c]) * x[f * in + i];
        y[f * out + t0 + c] = sum;
      }
    }
  }
}
}  // namespace

void matmul_tiles_f16(std::span<const float> x, std::span<const uint16_t> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y) {
  matmul_tiles_scalar(x, wt, frames, in, out, y, f16_to_f32);
}

void matmul_tiles_f32(std::span<const float> x, std::span<const float> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y) {
  matmul_tiles_scalar(x, wt, frames, in, out, y, [](float v) { return v; });
}

// Scores q against T key rows, turns the scores into weights and sums the value rows with them.
// scores is working space that holds the final weights on return.
void attend_row(std::span<const float> q, std::span<const float> keys, std::span<const float> values, size_t T,
                float scale, std::span<float> scores, std::span<float> out) {
  const size_t hd = q.size();
  // Inside this namespace the unqualified calls resolve to the ref versions, so the scalar path
  // never slips back into the dispatching functions.
  for (size_t t = 0; t < T; ++t) scores[t] = dot_product_f32(q, keys.subspan(t * hd, hd)) * scale;
  softmax_row_inplace(scores, T);
  for (size_t c = 0; c < hd; ++c) {
    float sum = 0.0f;
    for (size_t t = 0; t < T; ++t) sum += scores[t] * values[t * hd + c];
    out[c] = sum;
  }
}

}  // namespace ref

// ---- Dispatching entry points ----------------------------------------------

void layer_norm(std::span<const float> x, std::span<const float> gamma,
                std::span<const float> beta, float epsilon, size_t n,
                std::span<float> out) {
  // The scalar version makes the same length check itself, so the fallback may come first. The
  // twin receives bare pointers and can't check, hence the test before that call.
  if (!has_avx2_fma()) return ref::layer_norm(x, gamma, beta, epsilon, n, out);
  TAVLIN_OPS_CHECK(x.size() >= n && gamma.size() >= n && beta.size() >= n &&
                       out.size() >= n,
                   "layer_norm: slice shorter than n");
  if (n == 0) return;
  avx2::layer_norm_frames1_avx2(x.data(), gamma.data(), beta.data(), epsilon, n,
                                out.data());
}

// Scales by the spread around the mean but does not subtract the mean from the output. It has no
// vector twin and gives the same bits on every CPU.
void rms_norm_unbiased(std::span<const float> x, std::span<const float> gamma,
                       std::span<float> out) {
  const size_t n = x.size();
  TAVLIN_OPS_CHECK(gamma.size() >= n && out.size() >= n,
                   "rms_norm_unbiased: slice shorter than x");
  if (n == 0) return;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += x[i];
  const float mean = sum / static_cast<float>(n);
  float sq = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // For x = {1, 2, 3, 4} the squares add up to 5, so var is 5 / 3 and the scale factor about
    // 0.775.
    const float d = x[i] - mean;
    sq += d * d;
  }
  // n = 1 divides by zero and yields NaN; the engine never asks for it.
  const float var = sq / static_cast<float>(n - 1);
  const float rstd = 1.0f / std::sqrt(var + 1e-5f);
  for (size_t i = 0; i < n; ++i) out[i] = (x[i] * gamma[i]) * rstd;
}

void add_inplace(std::span<float> y, std::span<const float> b) {
  // Tests AVX2 alone, as the twin's arithmetic is plain addition. Elements are independent, so
  // both paths give equal bits.
  if (!(features_word() & kAvx2)) return ref::add_inplace(y, b);
  TAVLIN_OPS_CHECK(b.size() >= y.size(), "add_inplace: b shorter than y");
  avx2::add_inplace_avx2(y.data(), b.data(), y.size());
}

void add_mul_inplace(std::span<float> x, std::span<const float> a,
                     std::span<const float> b) {
  TAVLIN_OPS_CHECK(a.size() >= x.size() && b.size() >= x.size(),
                   "add_mul_inplace: slice shorter than x");
  for (size_t i = 0; i < x.size(); ++i) x[i] += a[i] * b[i];
}

// scale is an offset from 1, so zeros in both scale and shift leave x at its value.
void modulate_inplace(std::span<float> x, std::span<const float> scale,
                      std::span<const float> shift) {
  TAVLIN_OPS_CHECK(scale.size() >= x.size() && shift.size() >= x.size(),
                   "modulate_inplace: slice shorter than x");
  for (size_t i = 0; i < x.size(); ++i) x[i] = (scale[i] + 1.0f) * x[i] + shift[i];
}

// The twin follows the same formula but uses its own vector exponential, so last bits may differ
// from the scalar path. Elements past the last block of eight still go through std::exp.
void gelu_inplace(std::span<float> x) {
  if (!has_avx2_fma()) return ref::gelu_inplace(x);
  avx2::gelu_inplace_avx2(x.data(), x.size());
}

void gelu_tanh_inplace(std::span<float> x) {
  if (!has_avx2_fma()) return ref::gelu_tanh_inplace(x);
  avx2::gelu_tanh_inplace_avx2(x.data(), x.size());
}

void silu_inplace(std::span<float> x) {
  if (!has_avx2_fma()) return ref::silu_inplace(x);
  avx2::silu_inplace_avx2(x.data(), x.size());
}

void softmax_row_inplace(std::span<float> buf, size_t n) {
  if (!has_avx2_fma()) return ref::softmax_row_inplace(buf, n);
  TAVLIN_OPS_CHECK(n <= buf.size(), "softmax_row_inplace: n beyond buffer");
  avx2::softmax_row_inplace_avx2(buf.data(), n);
}

// The twin adds in eight lanes with fused steps, so its rounding can differ from the index-order
// sum. Callers should not expect identical bits across CPUs.
float dot_product_f32(std::span<const float> a, std::span<const float> b) {
  if (!has_avx2_fma()) return ref::dot_product_f32(a, b);
  TAVLIN_OPS_CHECK(b.size() >= a.size(), "dot_product_f32: b shorter than a");
  return avx2::dot_product_f32_avx2(a.data(), b.data(), a.size());
}

void matmul_mv(std::span<const float> x, std::span<const float> w,
               std::span<float> y) {
  if (!has_avx2_fma()) return ref::matmul_mv(x, w, y);
  TAVLIN_OPS_CHECK(w.size() >= checked_mul(x.size(), y.size()), "matmul_mv: W too short");
  avx2::matmul_mv_avx2(x.data(), w.data(), x.size(), y.size(), y.data());
}

// The F16C test comes on top of AVX2 and FMA because the twins widen weights in hardware. The
// 512-bit choice is made after the length check, which therefore covers both twins.
void matmul_mv_f16(std::span<const float> x, std::span<const uint16_t> w,
                   std::span<float> y) {
  if (!has_avx2_fma_f16c()) return ref::matmul_mv_f16(x, w, y);
  TAVLIN_OPS_CHECK(w.size() >= checked_mul(x.size(), y.size()),
                   "matmul_mv_f16: W too short");
  if (has_avx512_f16()) return avx512::matmul_mv_f16_avx512(x.data(), w.data(), x.size(), y.size(), y.data());
  avx2::matmul_mv_f16_avx2(x.data(), w.data(), x.size(), y.size(), y.data());
}

void matmul_mm_transposed_b(std::span<const float> a, std::span<const float> b,
                            size_t m, size_t k, size_t n, std::span<float> c) {
  if (!has_avx2_fma()) return ref::matmul_mm_transposed_b(a, b, m, k, n, c);
  TAVLIN_OPS_CHECK(a.size() >= checked_mul(m, k) && b.size() >= checked_mul(n, k) &&
                       c.size() >= checked_mul(m, n),
                   "matmul_mm_transposed_b: slice too short");
  avx2::matmul_mm_transposed_b_avx2(a.data(), b.data(), m, k, n, c.data());
}

void matmul_mm_f16(std::span<const float> x, std::span<const uint16_t> w,
                   size_t frames, size_t in, size_t out, std::span<float> y) {
  if (!has_avx2_fma_f16c()) return ref::matmul_mm_f16(x, w, frames, in, out, y);
  TAVLIN_OPS_CHECK(x.size() >= checked_mul(frames, in) &&
                       w.size() >= checked_mul(out, in) &&
                       y.size() >= checked_mul(frames, out),
                   "matmul_mm_f16: slice too short");
  if (has_avx512_f16()) return avx512::matmul_mm_f16_avx512(x.data(), w.data(), frames, in, out, y.data());
  avx2::matmul_mm_f16_avx2(x.data(), w.data(), frames, in, out, y.data());
}

namespace {
// Transposes each band of up to kTileCols rows, so that the weights one input needs lie side by
// side. With out = 3 and in = 2 in a single tile, a0 a1 b0 b1 c0 c1 becomes a0 b0 c0 a1 b1 c1. wt
// must be separate storage, since writing it would destroy weights of w not read yet.
template <class T>
void to_tiles(std::span<const T> w, size_t out, size_t in, std::span<T> wt) {
  TAVLIN_OPS_CHECK(w.size() >= checked_mul(out, in) && wt.size() >= checked_mul(out, in), "to_tiles: slice too short");
  for (size_t t0 = 0; t0 < out; t0 += kTileCols) {
    const size_t width = std::min(kTileCols, out - t0);
    for (size_t i = 0; i < in; ++i)
      for (size_t c = 0; c < width; ++c) wt[t0 * in + i * width + c] = w[(t0 + c) * in + i];
  }
}

// Takes plain sizes so the binary16 and f32 products can share it.
void check_tiles(size_t x_size, size_t wt_size, size_t y_size, size_t frames, size_t in, size_t out) {
  TAVLIN_OPS_CHECK(x_size >= checked_mul(frames, in) && wt_size >= checked_mul(out, in) &&
                       y_size >= checked_mul(frames, out),
                   "matmul_tiles: slice too short");
}
}  // namespace

void to_tiles_f16(std::span<const uint16_t> w, size_t out, size_t in, std::span<uint16_t> wt) {
  to_tiles(w, out, in, wt);
}

void to_tiles_f32(std::span<const float> w, size_t out, size_t in, std::span<float> wt) { to_tiles(w, out, in, wt); }

void matmul_tiles_f16(std::span<const float> x, std::span<const uint16_t> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y) {
  // Checked before choosing a path, because here the scalar fallback has no length check of its
  // own.
  check_tiles(x.size(), wt.size(), y.size(), frames, in, out);
  if (!has_avx2_fma_f16c()) return ref::matmul_tiles_f16(x, wt, frames, in, out, y);
  if (has_avx512_f16()) return avx512::matmul_tiles_f16_avx512(x.data(), wt.data(), frames, in, out, y.data());
  avx2::matmul_tiles_f16_avx2(x.data(), wt.data(), frames, in, out, y.data());
}

void matmul_tiles_f32(std::span<const float> x, std::span<const float> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y) {
  check_tiles(x.size(), wt.size(), y.size(), frames, in, out);
  if (!has_avx2_fma()) return ref::matmul_tiles_f32(x, wt, frames, in, out, y);
  avx2::matmul_tiles_f32_avx2(x.data(), wt.data(), frames, in, out, y.data());
}

// At least one key row is required. scores must have room for T values and is overwritten.
void attend_row(std::span<const float> q, std::span<const float> keys, std::span<const float> values, size_t T,
                float scale, std::span<float> scores, std::span<float> out) {
  const size_t hd = q.size();
  TAVLIN_OPS_CHECK(T >= 1 && keys.size() >= checked_mul(T, hd) && values.size() >= checked_mul(T, hd) &&
                       scores.size() >= T && out.size() >= hd,
                   "attend_row: slice too short");
  if (!has_avx2_fma()) return ref::attend_row(q, keys, values, T, scale, scores, out);
  // The width test routes other sizes to the 256-bit twin, which handles leftover columns: 32 can
  // take the 512-bit path, 24 can't.
  if (has_avx512_f16() && hd % 16 == 0)
    return avx512::attend_row_avx512(q.data(), keys.data(), values.data(), T, hd, scale, scores.data(), out.data());
  avx2::attend_row_avx2(q.data(), keys.data(), values.data(), T, hd, scale, scores.data(), out.data());
}

void matmul_mm(std::span<const float> a, std::span<const float> b, size_t m,
               size_t k, size_t n, std::span<float> c) {
  if (!has_avx2_fma()) return ref::matmul_mm(a, b, m, k, n, c);
  TAVLIN_OPS_CHECK(a.size() >= checked_mul(m, k) && b.size() >= checked_mul(k, n) &&
                       c.size() >= checked_mul(m, n),
                   "matmul_mm: slice too short");
  avx2::matmul_mm_avx2(a.data(), b.data(), m, k, n, c.data());
}

void conv1d_depthwise_nlc(std::span<const float> x, std::span<const float> w,
                          std::span<const float> bias, size_t channels,
                          size_t kernel, size_t frames_in,
                          std::span<float> out) {
  // This must come first: for kernel 0 the kernel - 1 below would wrap to a huge value. Next,
  // frames_in must reach kernel - 1; with kernel 3, two frames are accepted and give no output,
  // while one aborts.
  TAVLIN_OPS_CHECK(kernel >= 1, "conv1d_depthwise_nlc: kernel must be at least 1");
  if (frames_in < kernel - 1)
    detail::contract_failed("frames_in must include left context", __FILE__, __LINE__);
  const size_t frames_out = frames_in - (kernel - 1);
  TAVLIN_OPS_CHECK(x.size() >= checked_mul(frames_in, channels) &&
                       w.size() >= checked_mul(kernel, channels) &&
                       bias.size() >= channels &&
                       out.size() >= checked_mul(frames_out, channels),
                   "conv1d_depthwise_nlc: slice too short");
  // The twin takes the output frame count, whereas the scalar version takes frames_in and derives
  // it again. The twin keeps the product and sum unfused, so both paths give equal bits.
  if (has_avx2_fma())
    return avx2::conv1d_depthwise_nlc_avx2(x.data(), w.data(), bias.data(), channels, kernel,
                                           frames_out, out.data());
  ref::conv1d_depthwise_nlc(x, w, bias, channels, kernel, frames_in, out);
}

}  // namespace tavlin_ops
