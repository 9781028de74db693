// Numeric kernels of the Tavlin speech engine.
//
// Usage: call the entry points below with spans of exactly the stated
// lengths; each one picks its AVX2/FMA/F16C twin at run time when the
// processor (and the operating system's 256-bit state) allows it (the
// binary16 products an AVX-512 twin with the same bits), so the
// caller never chooses a variant. The scalar bodies stay reachable in
// `tavlin_ops::ref` for tests and for machines without those extensions.
//
// Threads: every kernel is a pure function of its arguments and may run on
// any number of threads at once on disjoint outputs. Ownership: nothing here
// allocates or keeps a pointer past the call.
//
// A length that does not fit (an input shorter than its count, an output
// slice too small) is a bug in the caller and stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavlin_ops {

// ---- CPU features --------------------------------------------------------

struct CpuFeatures {
  bool avx2 = false;  // only when the OS saves the 256-bit register state
  bool fma = false;   // likewise
  bool f16c = false;
  bool avx512 = false;  // AVX-512 F (with the above) and the OS's 512-bit state
};

// Detected once per process, cached in one lock-free word; the scalar switch
// below masks the answer without re-detecting.
CpuFeatures cpu_features();

// Test switch: true makes every kernel take its scalar body. The environment
// variable TAVLIN_OPS_FORCE_SCALAR=1 sets it at first use, so a whole test
// binary can run on the reference path.
void force_scalar(bool on);
bool scalar_forced();

// ---- Conversions ---------------------------------------------------------

// Exact binary16 -> binary32 widening; NaN payloads keep their bits.
float f16_to_f32(uint16_t bits);

// ---- Kernels (dispatching entry points) ----------------------------------

// out[i] = ((x[i] - mean) * gamma[i]) * rstd + beta[i] for i < n, biased
// variance, rstd = 1 / sqrt(epsilon + var). n = 0 writes nothing.
void layer_norm(std::span<const float> x, std::span<const float> gamma,
                std::span<const float> beta, float epsilon, size_t n,
                std::span<float> out);

// out[i] = (x[i] * gamma[i]) * rstd with var over (n - 1) around the mean and
// a fixed epsilon of 1e-5; x itself is scaled, not x - mean. n = x.size().
void rms_norm_unbiased(std::span<const float> x, std::span<const float> gamma,
                       std::span<float> out);

// y[i] += b[i] for i < y.size().
void add_inplace(std::span<float> y, std::span<const float> b);
// x[i] += a[i] * b[i] for i < x.size().
void add_mul_inplace(std::span<float> x, std::span<const float> a,
                     std::span<const float> b);
// x[i] = (scale[i] + 1) * x[i] + shift[i] for i < x.size().
void modulate_inplace(std::span<float> x, std::span<const float> scale,
                      std::span<const float> shift);
// Exact GELU through the Abramowitz-Stegun 7.1.26 error function.
void gelu_inplace(std::span<float> x);
// Tanh-approximated GELU: (tanh(0.7978846 (x + 0.044715 x^3)) + 1) x / 2.
void gelu_tanh_inplace(std::span<float> x);
// x * sigmoid(x); never NaN for a non-NaN input.
void silu_inplace(std::span<float> x);
// Softmax of buf[0..n) in place; a row whose maximum is not finite becomes
// all zeros. n <= buf.size().
void softmax_row_inplace(std::span<float> buf, size_t n);
// Sum of a[i] * b[i] for i < a.size(); b at least as long.
float dot_product_f32(std::span<const float> a, std::span<const float> b);

// y = W x; W is [y.size() x x.size()] row-major f32.
void matmul_mv(std::span<const float> x, std::span<const float> w,
               std::span<float> y);
// y = W x; W is [y.size() x x.size()] row-major binary16 patterns.
void matmul_mv_f16(std::span<const float> x, std::span<const uint16_t> w,
                   std::span<float> y);
// C [m x n] = A [m x k] * B^T with B [n x k].
void matmul_mm_transposed_b(std::span<const float> a, std::span<const float> b,
                            size_t m, size_t k, size_t n, std::span<float> c);
// Y [frames x out] = X [frames x in] * W^T with W [out x in] binary16.
void matmul_mm_f16(std::span<const float> x, std::span<const uint16_t> w,
                   size_t frames, size_t in, size_t out, std::span<float> y);
// C [m x n] = A [m x k] * B [k x n].
void matmul_mm(std::span<const float> a, std::span<const float> b, size_t m,
               size_t k, size_t n, std::span<float> c);
// Attention of one query row q (hd = q.size() values) over T >= 1 cached
// rows: scores[t] = (keys[t] . q) * scale for t < T, their softmax (left in
// scores), and out = sum over t of scores[t] values[t]; row t of keys and
// values starts at t * hd. The twins sum each key product in sixteen lanes
// (lane l over the values l, l + 16, ...) joined pairwise as the 256-bit
// twins join theirs, the remaining values after, and the weighted values in
// row order: the same bits at 256 and 512 bits.
void attend_row(std::span<const float> q, std::span<const float> keys, std::span<const float> values, size_t T,
                float scale, std::span<float> scores, std::span<float> out);

// Input-major products. A matrix W [out x in] kept in column tiles: tile t
// holds outputs t * kTileCols .. (the last tile narrower) and, input after
// input, that input's weights of the tile side by side:
//   wt[t * kTileCols * in + i * width_t + c] = W[t * kTileCols + c][i].
// Each tile is one sequential stream, and the product needs no horizontal
// sums, which makes it the fast form for short rows (few inputs).
inline constexpr size_t kTileCols = 64;
// wt (out * in values) = W [out x in] row-major, in column tiles.
void to_tiles_f16(std::span<const uint16_t> w, size_t out, size_t in, std::span<uint16_t> wt);
void to_tiles_f32(std::span<const float> w, size_t out, size_t in, std::span<float> wt);
// Y [frames x out] = X [frames x in] * W^T with W in column tiles; every
// output adds its terms in input order from zero (the twins with fused
// multiply-adds, the same bits for 256 and 512 bits).
void matmul_tiles_f16(std::span<const float> x, std::span<const uint16_t> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y);
void matmul_tiles_f32(std::span<const float> x, std::span<const float> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y);
// Causal depthwise convolution over [frames x channels]: output frame t sees
// input frames t .. t + kernel - 1; frames_in >= kernel - 1. Per channel
// acc = bias, then acc = w * x + acc tap by tap, unfused, so the 256-bit
// twin gives the scalar body's bits.
void conv1d_depthwise_nlc(std::span<const float> x, std::span<const float> w,
                          std::span<const float> bias, size_t channels,
                          size_t kernel, size_t frames_in,
                          std::span<float> out);

// ---- Scalar reference bodies ---------------------------------------------
// The same contracts, always scalar, sums in index order from zero.
namespace ref {
void layer_norm(std::span<const float> x, std::span<const float> gamma,
                std::span<const float> beta, float epsilon, size_t n,
                std::span<float> out);
void add_inplace(std::span<float> y, std::span<const float> b);
void silu_inplace(std::span<float> x);
void gelu_inplace(std::span<float> x);
void gelu_tanh_inplace(std::span<float> x);
void softmax_row_inplace(std::span<float> buf, size_t n);
float dot_product_f32(std::span<const float> a, std::span<const float> b);
void matmul_mv(std::span<const float> x, std::span<const float> w,
               std::span<float> y);
void matmul_mv_f16(std::span<const float> x, std::span<const uint16_t> w,
                   std::span<float> y);
void matmul_mm_transposed_b(std::span<const float> a, std::span<const float> b,
                            size_t m, size_t k, size_t n, std::span<float> c);
void matmul_mm_f16(std::span<const float> x, std::span<const uint16_t> w,
                   size_t frames, size_t in, size_t out, std::span<float> y);
void matmul_mm(std::span<const float> a, std::span<const float> b, size_t m,
               size_t k, size_t n, std::span<float> c);
void matmul_tiles_f16(std::span<const float> x, std::span<const uint16_t> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y);
void matmul_tiles_f32(std::span<const float> x, std::span<const float> wt, size_t frames, size_t in,
                      size_t out, std::span<float> y);
void attend_row(std::span<const float> q, std::span<const float> keys, std::span<const float> values, size_t T,
                float scale, std::span<float> scores, std::span<float> out);
// Lengths unchecked here (the entry point checks them).
void conv1d_depthwise_nlc(std::span<const float> x, std::span<const float> w,
                          std::span<const float> bias, size_t channels,
                          size_t kernel, size_t frames_in,
                          std::span<float> out);
}  // namespace ref

}  // namespace tavlin_ops
