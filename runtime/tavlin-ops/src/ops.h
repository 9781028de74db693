// Private to tavlin_ops: the 256-bit twins and the contract check.
// The twins are compiled with per-function target attributes in
// ops_avx2.cpp; only the dispatching entry points in ops.cpp call them, and
// only after cpu_features() said yes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavlin_ops::detail {

[[noreturn]] inline void contract_failed(const char* what, const char* file,
                                         int line) {
  std::fprintf(stderr, "tavlin_ops: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace tavlin_ops::detail

#define TAVLIN_OPS_CHECK(cond, what) \
  do { \
    if (!(cond)) ::tavlin_ops::detail::contract_failed(what, __FILE__, __LINE__); \
  } while (0)

namespace tavlin_ops::avx2 {

// Software prefetch of the R weight rows a block reads side by side (rows
// of `in` values from w): 16 columns of each row per call, kAheadCols
// columns ahead of the reads when called once per 16 columns, so every line
// is requested twice (measured 10-30 % faster than once: requests made
// while the miss buffers are full seem to be dropped). Past the end of its
// row a stream goes on in the same row of the following bands, so short
// rows are fetched a band or more ahead and long ones within the row. The
// hardware prefetcher alone keeps too few lines in flight for that many
// interleaved streams (measured 60-80 % of the read bandwidth, 90-100 %
// with this). A prefetch never faults, so running past the matrix is
// harmless.
template <int R>
class RowPrefetch {
 public:
  static constexpr size_t kAheadCols = 768;
  RowPrefetch(const uint16_t* w, size_t in, size_t ahead = kAheadCols) : w_(w), in_(in), col_(ahead) {
    if (in_ == 0) return;
    band_ = col_ / in_ * R * in_;
    col_ %= in_;
  }

  // Call only with in >= 1.
  inline void next() {
    const char* p = reinterpret_cast<const char*>(w_ + band_ + col_);
    for (int r = 0; r < R; ++r) __builtin_prefetch(p + 2 * r * in_, 0, 3);
    col_ += 16;
    while (col_ >= in_) {
      col_ -= in_;
      band_ += R * in_;
    }
  }

 private:
  const uint16_t* w_;
  size_t in_, col_, band_ = 0;
};

// How far the column-tile products prefetch ahead of their reads.
inline constexpr size_t kTileAhead = 4096;

// Contracts are those of the public entry points; pointers are unaligned,
// lengths already checked by the caller.
void layer_norm_frames1_avx2(const float* x, const float* gamma,
                             const float* beta, float epsilon, size_t n,
                             float* out);
void add_inplace_avx2(float* y, const float* b, size_t n);
void silu_inplace_avx2(float* x, size_t n);
void gelu_inplace_avx2(float* x, size_t n);
void gelu_tanh_inplace_avx2(float* x, size_t n);
void softmax_row_inplace_avx2(float* buf, size_t n);
float dot_product_f32_avx2(const float* a, const float* b, size_t n);
void matmul_mv_avx2(const float* x, const float* w, size_t in, size_t out,
                    float* y);
void matmul_mv_f16_avx2(const float* x, const uint16_t* w, size_t in,
                        size_t out, float* y);
void matmul_mm_transposed_b_avx2(const float* a, const float* b, size_t m,
                                 size_t k, size_t n, float* c);
void matmul_mm_f16_avx2(const float* x, const uint16_t* w, size_t frames,
                        size_t in, size_t out, float* y);
void matmul_mm_avx2(const float* a, const float* b, size_t m, size_t k,
                    size_t n, float* c);
void conv1d_depthwise_nlc_avx2(const float* x, const float* w, const float* bias,
                               size_t channels, size_t kernel, size_t frames_out,
                               float* out);

void attend_row_avx2(const float* q, const float* keys, const float* values, size_t T, size_t hd, float scale,
                     float* scores, float* out);
void matmul_tiles_f16_avx2(const float* x, const uint16_t* wt, size_t frames, size_t in, size_t out, float* y);
void matmul_tiles_f32_avx2(const float* x, const float* wt, size_t frames, size_t in, size_t out, float* y);

// The radix-2 passes of FftPlan::forward on n >= 4 interleaved complex
// values already in bit-reversed order (pass_twiddles as in the plan).
void fft_passes_avx2(double* p, const double* pass_twiddles, size_t n);

// The hardware widening of eight binary16 patterns (exposed for tests).
void f16_to_f32_x8_avx2(const uint16_t* in, float* out);

}  // namespace tavlin_ops::avx2

namespace tavlin_ops::avx512 {

// 512-bit twins of the binary16 products (ops_avx512.cpp); the bits equal
// those of the 256-bit twins for every shape. Same contracts.
void matmul_mv_f16_avx512(const float* x, const uint16_t* w, size_t in,
                          size_t out, float* y);
void matmul_mm_f16_avx512(const float* x, const uint16_t* w, size_t frames,
                          size_t in, size_t out, float* y);
void matmul_tiles_f16_avx512(const float* x, const uint16_t* wt, size_t frames, size_t in, size_t out, float* y);
// hd a multiple of 16 only (the entry point sends the rest to the 256-bit twin).
void attend_row_avx512(const float* q, const float* keys, const float* values, size_t T, size_t hd, float scale,
                       float* scores, float* out);

}  // namespace tavlin_ops::avx512
