// 256-bit twins of the scalar kernels (AVX2, FMA, F16C), eight f32 lanes.
// Every function carries its own target attribute and nothing here runs
// unless cpu_features() allowed it. Blocks go through fused multiply-adds in
// lane accumulators, lanes reduce pairwise (upper half + lower half, then
// adjacent pairs), and the elements past the last whole block use the scalar
// formula in index order.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ops.h"
#include "tavlin_ops/ops.h"

#define TAVLIN_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace tavlin_ops::avx2 {
namespace {

TAVLIN_AVX2 inline float hsum(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  const __m128 pairs = _mm_hadd_ps(half, half);  // [s0+s1, s2+s3, ...]
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

TAVLIN_AVX2 inline float hmax(__m256 v) {
  // Lanes never hold NaN here (see softmax), so the operand order is free.
  __m128 m = _mm_max_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  return _mm_cvtss_f32(m);
}

// exp per lane, argument clamped to [-87, 87]; degree-7 Taylor polynomial on
// r = a - k ln2 with ln2 split in two. A NaN lane stays NaN.
TAVLIN_AVX2 inline __m256 vexp(__m256 a) {
  a = _mm256_max_ps(_mm256_set1_ps(-87.0f), a);  // NaN in a passes through
  a = _mm256_min_ps(_mm256_set1_ps(87.0f), a);
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(a, _mm256_set1_ps(1.442695f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fmadd_ps(k, _mm256_set1_ps(-0.69314575f), a);
  r = _mm256_fmadd_ps(k, _mm256_set1_ps(-1.4286068e-6f), r);
  __m256 p = _mm256_set1_ps(1.9841270e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3888889e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3333338e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1666668e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.16666667f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  const __m256i bits =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// One f32 row: blocks of 32 into four accumulators, then up to three groups of
// 8 into the first, combined as (a4 + a3) + (a2 + a1). Shared by the
// matrix-vector and matrix-matrix products so both give the same bits.
TAVLIN_AVX2 inline float dot_row_f32(const float* w, const float* x, size_t n) {
  __m256 a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps();
  __m256 a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a1);
    a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), a2);
    a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 16), _mm256_loadu_ps(x + i + 16), a3);
    a4 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 24), _mm256_loadu_ps(x + i + 24), a4);
  }
  for (; i + 8 <= n; i += 8)
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a1);
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(a4, a3), _mm256_add_ps(a2, a1)));
  for (; i < n; ++i) sum += w[i] * x[i];
  return sum;
}

TAVLIN_AVX2 inline __m256 load_f16x8(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One binary16 row: blocks of 16 into two accumulators, remainder scalar.
TAVLIN_AVX2 inline float dot_row_f16(const uint16_t* w, const float* x, size_t n) {
  __m256 a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a1 = _mm256_fmadd_ps(load_f16x8(w + i), _mm256_loadu_ps(x + i), a1);
    a2 = _mm256_fmadd_ps(load_f16x8(w + i + 8), _mm256_loadu_ps(x + i + 8), a2);
  }
  float sum = hsum(_mm256_add_ps(a1, a2));
  for (; i < n; ++i) sum += f16_to_f32(w[i]) * x[i];
  return sum;
}

// Four binary16 rows against one x: shares the loads of x and keeps eight
// independent chains in flight; each row still follows dot_row_f16 step for
// step.
TAVLIN_AVX2 inline void dot4_rows_f16(const uint16_t* r0, size_t in, const float* x, float* y0, float* y1,
                                      float* y2, float* y3, RowPrefetch<4>* ahead) {
  const uint16_t* r1 = r0 + in;
  const uint16_t* r2 = r1 + in;
  const uint16_t* r3 = r2 + in;
  __m256 a01 = _mm256_setzero_ps(), a02 = _mm256_setzero_ps();
  __m256 a11 = _mm256_setzero_ps(), a12 = _mm256_setzero_ps();
  __m256 a21 = _mm256_setzero_ps(), a22 = _mm256_setzero_ps();
  __m256 a31 = _mm256_setzero_ps(), a32 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= in; i += 16) {
    if (ahead != nullptr) ahead->next();
    const __m256 xa = _mm256_loadu_ps(x + i);
    const __m256 xb = _mm256_loadu_ps(x + i + 8);
    a01 = _mm256_fmadd_ps(load_f16x8(r0 + i), xa, a01);
    a02 = _mm256_fmadd_ps(load_f16x8(r0 + i + 8), xb, a02);
    a11 = _mm256_fmadd_ps(load_f16x8(r1 + i), xa, a11);
    a12 = _mm256_fmadd_ps(load_f16x8(r1 + i + 8), xb, a12);
    a21 = _mm256_fmadd_ps(load_f16x8(r2 + i), xa, a21);
    a22 = _mm256_fmadd_ps(load_f16x8(r2 + i + 8), xb, a22);
    a31 = _mm256_fmadd_ps(load_f16x8(r3 + i), xa, a31);
    a32 = _mm256_fmadd_ps(load_f16x8(r3 + i + 8), xb, a32);
  }
  float s0 = hsum(_mm256_add_ps(a01, a02));
  float s1 = hsum(_mm256_add_ps(a11, a12));
  float s2 = hsum(_mm256_add_ps(a21, a22));
  float s3 = hsum(_mm256_add_ps(a31, a32));
  for (; i < in; ++i) {
    s0 += f16_to_f32(r0[i]) * x[i];
    s1 += f16_to_f32(r1[i]) * x[i];
    s2 += f16_to_f32(r2[i]) * x[i];
    s3 += f16_to_f32(r3[i]) * x[i];
  }
  *y0 = s0;
  *y1 = s1;
  *y2 = s2;
  *y3 = s3;
}

}  // namespace

namespace {
}  // namespace

TAVLIN_AVX2 void layer_norm_frames1_avx2(const float* x, const float* gamma,
                                         const float* beta, float epsilon,
                                         size_t n, float* out) {
  const size_t n_block = n - n % 8;
  __m256 acc = _mm256_setzero_ps();
  for (size_t i = 0; i < n_block; i += 8) acc = _mm256_add_ps(acc, _mm256_loadu_ps(x + i));
  float sum = hsum(acc);
  for (size_t i = n_block; i < n; ++i) sum += x[i];
  const float mean = sum * (1.0f / static_cast<float>(n));
  const __m256 vmean = _mm256_set1_ps(mean);
  acc = _mm256_setzero_ps();
  for (size_t i = 0; i < n_block; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), vmean);
    acc = _mm256_fmadd_ps(d, d, acc);
  }
  float sq = hsum(acc);
  for (size_t i = n_block; i < n; ++i) {
    const float d = x[i] - mean;
    sq += d * d;
  }
  const float var = sq * (1.0f / static_cast<float>(n));
  const float rstd = 1.0f / std::sqrt(epsilon + var);
  const __m256 vrstd = _mm256_set1_ps(rstd);
  for (size_t i = 0; i < n_block; i += 8) {
    const __m256 norm = _mm256_mul_ps(vrstd, _mm256_sub_ps(_mm256_loadu_ps(x + i), vmean));
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(_mm256_loadu_ps(gamma + i), norm,
                                              _mm256_loadu_ps(beta + i)));
  }
  for (size_t i = n_block; i < n; ++i) out[i] = ((x[i] - mean) * gamma[i]) * rstd + beta[i];
}

TAVLIN_AVX2 void add_inplace_avx2(float* y, const float* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) y[i] += b[i];
}

TAVLIN_AVX2 void silu_inplace_avx2(float* x, size_t n) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 e = vexp(_mm256_or_ps(v, sign));  // exp(-|x|)
    const __m256 inv = _mm256_div_ps(one, _mm256_add_ps(one, e));
    const __m256 pos = _mm256_mul_ps(v, inv);
    const __m256 neg = _mm256_mul_ps(v, _mm256_div_ps(e, _mm256_add_ps(one, e)));
    const __m256 is_pos = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
    _mm256_storeu_ps(x + i, _mm256_blendv_ps(neg, pos, is_pos));
  }
  for (; i < n; ++i) x[i] = (1.0f / (std::exp(-x[i]) + 1.0f)) * x[i];
}

// The scalar formula step for step (products and sums unfused), with the
// vector exponential in place of expf.
TAVLIN_AVX2 void gelu_inplace_avx2(float* x, size_t n) {
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 one = _mm256_set1_ps(1.0f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 u = _mm256_mul_ps(v, _mm256_set1_ps(0.70710677f));
    const __m256 h = _mm256_mul_ps(v, _mm256_set1_ps(0.5f));
    const __m256 au = _mm256_and_ps(u, abs_mask);
    const __m256 t = _mm256_div_ps(one, _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.3275911f), au)));
    __m256 p = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(1.0614054f), t), _mm256_set1_ps(1.4531521f));
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(1.4214138f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(0.28449672f));
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(0.2548296f));
    p = _mm256_mul_ps(p, t);
    const __m256 e = vexp(_mm256_xor_ps(_mm256_mul_ps(au, au), _mm256_set1_ps(-0.0f)));
    __m256 y = _mm256_sub_ps(one, _mm256_mul_ps(p, e));
    const __m256 neg = _mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_LT_OQ);
    y = _mm256_blendv_ps(y, _mm256_xor_ps(y, _mm256_set1_ps(-0.0f)), neg);
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_add_ps(y, one), h));
  }
  for (; i < n; ++i) {
    const float v = x[i];
    const float u = v * 0.70710677f;
    const float h = v * 0.5f;
    const float au = std::fabs(u);
    const float t = 1.0f / (1.0f + 0.3275911f * au);
    const float p =
        ((((1.0614054f * t - 1.4531521f) * t + 1.4214138f) * t - 0.28449672f) * t + 0.2548296f) * t;
    float y = 1.0f - p * std::exp(-au * au);
    if (u < 0.0f) y = -y;
    x[i] = (y + 1.0f) * h;
  }
}

// tanh(a) = sign(a) (1 - 2 / (exp(2 |a|) + 1)); the clamp of the vector
// exponential makes |a| > 43.5 give exactly +-1, and a NaN stays NaN.
TAVLIN_AVX2 void gelu_tanh_inplace_avx2(float* x, size_t n) {
  const __m256 sign_mask = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 h = _mm256_mul_ps(v, _mm256_set1_ps(0.5f));
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.044715f), v), v), v);
    const __m256 a = _mm256_mul_ps(_mm256_add_ps(cube, v), _mm256_set1_ps(0.7978846f));
    const __m256 sign = _mm256_and_ps(a, sign_mask);
    const __m256 e = vexp(_mm256_mul_ps(two, _mm256_andnot_ps(sign_mask, a)));
    const __m256 t = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_add_ps(_mm256_or_ps(t, sign), one), h));
  }
  for (; i < n; ++i) {
    const float v = x[i];
    const float h = v * 0.5f;
    x[i] = (std::tanh((((0.044715f * v) * v) * v + v) * 0.7978846f) + 1.0f) * h;
  }
}

TAVLIN_AVX2 void softmax_row_inplace_avx2(float* buf, size_t n) {
  if (n == 0) return;
  const size_t n_block = n - n % 8;
  // max_ps returns its second operand when the first is NaN, so a NaN value
  // never replaces the running maximum.
  __m256 vmax = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < n_block; i += 8) vmax = _mm256_max_ps(_mm256_loadu_ps(buf + i), vmax);
  float max = hmax(vmax);
  for (size_t i = n_block; i < n; ++i)
    if (buf[i] > max) max = buf[i];
  if (!std::isfinite(max)) {
    for (size_t i = 0; i < n; ++i) buf[i] = 0.0f;
    return;
  }
  const __m256 vm = _mm256_set1_ps(max);
  __m256 acc = _mm256_setzero_ps();
  for (size_t i = 0; i < n_block; i += 8) {
    const __m256 e = vexp(_mm256_sub_ps(_mm256_loadu_ps(buf + i), vm));
    _mm256_storeu_ps(buf + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  float sum = hsum(acc);
  for (size_t i = n_block; i < n; ++i) {
    buf[i] = std::exp(buf[i] - max);
    sum += buf[i];
  }
  const float scale = sum > 0.0f ? 1.0f / sum : 0.0f;
  const __m256 vs = _mm256_set1_ps(scale);
  for (size_t i = 0; i < n_block; i += 8)
    _mm256_storeu_ps(buf + i, _mm256_mul_ps(_mm256_loadu_ps(buf + i), vs));
  for (size_t i = n_block; i < n; ++i) buf[i] *= scale;
}

TAVLIN_AVX2 float dot_product_f32_avx2(const float* a, const float* b, size_t n) {
  __m256 acc = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
  float sum = hsum(acc);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

TAVLIN_AVX2 void matmul_mv_avx2(const float* x, const float* w, size_t in,
                                size_t out, float* y) {
  for (size_t o = 0; o < out; ++o) y[o] = dot_row_f32(w + o * in, x, in);
}

TAVLIN_AVX2 void matmul_mv_f16_avx2(const float* x, const uint16_t* w, size_t in,
                                    size_t out, float* y) {
  size_t o = 0;
  RowPrefetch<4> ahead(w, in);
  for (; o + 4 <= out; o += 4) dot4_rows_f16(w + o * in, in, x, y + o, y + o + 1, y + o + 2, y + o + 3, &ahead);
  for (; o < out; ++o) y[o] = dot_row_f16(w + o * in, x, in);
}

TAVLIN_AVX2 void matmul_mm_transposed_b_avx2(const float* a, const float* b,
                                             size_t m, size_t k, size_t n,
                                             float* c) {
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) c[i * n + j] = dot_row_f32(b + j * k, a + i * k, k);
}

TAVLIN_AVX2 void matmul_mm_f16_avx2(const float* x, const uint16_t* w,
                                    size_t frames, size_t in, size_t out,
                                    float* y) {
  size_t f = 0;
  // Four frames share each converted block of weights. Per frame the
  // operations are exactly those of dot_row_f16, so a frame's outputs do not
  // depend on how the frames were grouped.
  for (; f + 4 <= frames; f += 4) {
    const float* x0 = x + f * in;
    const float* x1 = x0 + in;
    const float* x2 = x1 + in;
    const float* x3 = x2 + in;
    for (size_t o = 0; o < out; ++o) {
      const uint16_t* row = w + o * in;
      __m256 a01 = _mm256_setzero_ps(), a02 = _mm256_setzero_ps();
      __m256 a11 = _mm256_setzero_ps(), a12 = _mm256_setzero_ps();
      __m256 a21 = _mm256_setzero_ps(), a22 = _mm256_setzero_ps();
      __m256 a31 = _mm256_setzero_ps(), a32 = _mm256_setzero_ps();
      size_t i = 0;
      for (; i + 16 <= in; i += 16) {
        const __m256 wa = load_f16x8(row + i);
        const __m256 wb = load_f16x8(row + i + 8);
        a01 = _mm256_fmadd_ps(wa, _mm256_loadu_ps(x0 + i), a01);
        a02 = _mm256_fmadd_ps(wb, _mm256_loadu_ps(x0 + i + 8), a02);
        a11 = _mm256_fmadd_ps(wa, _mm256_loadu_ps(x1 + i), a11);
        a12 = _mm256_fmadd_ps(wb, _mm256_loadu_ps(x1 + i + 8), a12);
        a21 = _mm256_fmadd_ps(wa, _mm256_loadu_ps(x2 + i), a21);
        a22 = _mm256_fmadd_ps(wb, _mm256_loadu_ps(x2 + i + 8), a22);
        a31 = _mm256_fmadd_ps(wa, _mm256_loadu_ps(x3 + i), a31);
        a32 = _mm256_fmadd_ps(wb, _mm256_loadu_ps(x3 + i + 8), a32);
      }
      float s0 = hsum(_mm256_add_ps(a01, a02));
      float s1 = hsum(_mm256_add_ps(a11, a12));
      float s2 = hsum(_mm256_add_ps(a21, a22));
      float s3 = hsum(_mm256_add_ps(a31, a32));
      for (; i < in; ++i) {
        const float wv = f16_to_f32(row[i]);
        s0 += wv * x0[i];
        s1 += wv * x1[i];
        s2 += wv * x2[i];
        s3 += wv * x3[i];
      }
      y[(f + 0) * out + o] = s0;
      y[(f + 1) * out + o] = s1;
      y[(f + 2) * out + o] = s2;
      y[(f + 3) * out + o] = s3;
    }
  }
  // The frames left (at most three) share each band of four weight rows
  // while it is in the first-level cache, so the matrix is read once.
  // They prefetch only when no group of four went first.
  const bool first_pass = f == 0 && f < frames;
  RowPrefetch<4> ahead(w, in);
  size_t o = 0;
  for (; o + 4 <= out; o += 4)
    for (size_t g = f; g < frames; ++g)
      dot4_rows_f16(w + o * in, in, x + g * in, y + g * out + o, y + g * out + o + 1, y + g * out + o + 2,
                    y + g * out + o + 3, first_pass && g == f ? &ahead : nullptr);
  for (; o < out; ++o)
    for (size_t g = f; g < frames; ++g) y[g * out + o] = dot_row_f16(w + o * in, x + g * in, in);
}

TAVLIN_AVX2 void matmul_mm_avx2(const float* a, const float* b, size_t m, size_t k,
                                size_t n, float* c) {
  const size_t n_block = n - n % 8;
  for (size_t i = 0; i < m; ++i) {
    const float* arow = a + i * k;
    size_t j = 0;
    // Four column blocks at once keep four chains in flight; every lane
    // still sums its terms in order l = 0, 1, ... from zero.
    for (; j + 32 <= n_block; j += 32) {
      __m256 c0 = _mm256_setzero_ps(), c1 = _mm256_setzero_ps();
      __m256 c2 = _mm256_setzero_ps(), c3 = _mm256_setzero_ps();
      for (size_t l = 0; l < k; ++l) {
        const __m256 av = _mm256_set1_ps(arow[l]);
        const float* brow = b + l * n + j;
        c0 = _mm256_fmadd_ps(av, _mm256_loadu_ps(brow), c0);
        c1 = _mm256_fmadd_ps(av, _mm256_loadu_ps(brow + 8), c1);
        c2 = _mm256_fmadd_ps(av, _mm256_loadu_ps(brow + 16), c2);
        c3 = _mm256_fmadd_ps(av, _mm256_loadu_ps(brow + 24), c3);
      }
      _mm256_storeu_ps(c + i * n + j, c0);
      _mm256_storeu_ps(c + i * n + j + 8, c1);
      _mm256_storeu_ps(c + i * n + j + 16, c2);
      _mm256_storeu_ps(c + i * n + j + 24, c3);
    }
    for (; j < n_block; j += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (size_t l = 0; l < k; ++l)
        acc = _mm256_fmadd_ps(_mm256_set1_ps(arow[l]), _mm256_loadu_ps(b + l * n + j), acc);
      _mm256_storeu_ps(c + i * n + j, acc);
    }
    for (size_t j = n_block; j < n; ++j) {
      float sum = 0.0f;
      for (size_t l = 0; l < k; ++l) sum += arow[l] * b[l * n + j];
      c[i * n + j] = sum;
    }
  }
}

// Eight channels per lane block, the scalar order and roundings exactly
// (product, then sum; no fused multiply-add).
TAVLIN_AVX2 void conv1d_depthwise_nlc_avx2(const float* x, const float* w, const float* bias,
                                           size_t channels, size_t kernel, size_t frames_out,
                                           float* out) {
  const size_t c_block = channels - channels % 8;
  for (size_t t = 0; t < frames_out; ++t) {
    for (size_t c = 0; c < c_block; c += 8) {
      __m256 acc = _mm256_loadu_ps(bias + c);
      for (size_t j = 0; j < kernel; ++j)
        acc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(w + j * channels + c),
                                          _mm256_loadu_ps(x + (t + j) * channels + c)),
                            acc);
      _mm256_storeu_ps(out + t * channels + c, acc);
    }
    for (size_t c = c_block; c < channels; ++c) {
      float acc = bias[c];
      for (size_t j = 0; j < kernel; ++j) acc = w[j * channels + c] * x[(t + j) * channels + c] + acc;
      out[t * channels + c] = acc;
    }
  }
}

// ---- Attention of one query row -------------------------------------------

namespace {

// Lines of `bytes` bytes from p on.
TAVLIN_AVX2 inline void prefetch_bytes(const float* p, size_t bytes) {
  for (size_t b = 0; b < bytes; b += 64) _mm_prefetch(reinterpret_cast<const char*>(p) + b, _MM_HINT_T0);
}

// The weighted sum of V value rows for columns c0 .. c0 + 8V - 1, in row
// order with fused multiply-adds from zero.
template <int V>
TAVLIN_AVX2 inline void weighted_rows(const float* w, const float* values, size_t T, size_t hd, size_t c0,
                                      float* out) {
  __m256 acc[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) acc[v] = _mm256_setzero_ps();
  for (size_t t = 0; t < T; ++t) {
    const __m256 p = _mm256_set1_ps(w[t]);
    const float* row = values + t * hd + c0;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = _mm256_fmadd_ps(p, _mm256_loadu_ps(row + 8 * v), acc[v]);
  }
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + c0 + 8 * v, acc[v]);
}

}  // namespace

TAVLIN_AVX2 void attend_row_avx2(const float* q, const float* keys, const float* values, size_t T, size_t hd,
                                 float scale, float* scores, float* out) {
  const size_t chunks = hd / 16, row_bytes = hd * sizeof(float);
  for (size_t t = 0; t < T; ++t) {
    // Rows a few ahead, and the value row the second pass will want.
    if (t + 8 < T) prefetch_bytes(keys + (t + 8) * hd, row_bytes);
    prefetch_bytes(values + t * hd, row_bytes);
    const float* k = keys + t * hd;
    __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
    for (size_t c = 0; c < chunks; ++c) {
      lo = _mm256_fmadd_ps(_mm256_loadu_ps(k + 16 * c), _mm256_loadu_ps(q + 16 * c), lo);
      hi = _mm256_fmadd_ps(_mm256_loadu_ps(k + 16 * c + 8), _mm256_loadu_ps(q + 16 * c + 8), hi);
    }
    float sum = hsum(_mm256_add_ps(lo, hi));
    for (size_t i = 16 * chunks; i < hd; ++i) sum = std::fma(k[i], q[i], sum);
    scores[t] = sum * scale;
  }
  softmax_row_inplace_avx2(scores, T);
  const size_t vec_cols = hd - hd % 8;
  for (size_t c0 = 0; c0 < vec_cols; c0 += 64) {
    switch (std::min<size_t>(8, (vec_cols - c0) / 8)) {
      case 8: weighted_rows<8>(scores, values, T, hd, c0, out); break;
      case 7: weighted_rows<7>(scores, values, T, hd, c0, out); break;
      case 6: weighted_rows<6>(scores, values, T, hd, c0, out); break;
      case 5: weighted_rows<5>(scores, values, T, hd, c0, out); break;
      case 4: weighted_rows<4>(scores, values, T, hd, c0, out); break;
      case 3: weighted_rows<3>(scores, values, T, hd, c0, out); break;
      case 2: weighted_rows<2>(scores, values, T, hd, c0, out); break;
      default: weighted_rows<1>(scores, values, T, hd, c0, out); break;
    }
  }
  for (size_t c = vec_cols; c < hd; ++c) {
    float sum = 0.0f;
    for (size_t t = 0; t < T; ++t) sum = std::fma(scores[t], values[t * hd + c], sum);
    out[c] = sum;
  }
}

// ---- Input-major products (column tiles) -----------------------------------

namespace {

TAVLIN_AVX2 inline __m256 load8(const uint16_t* p) { return load_f16x8(p); }
TAVLIN_AVX2 inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline float widen(uint16_t v) { return f16_to_f32(v); }
inline float widen(float v) { return v; }

// F frames against tile columns c0 .. c0 + 8V - 1: one fused multiply-add
// per input and column, in input order, from zero. `prefetch` fetches the
// tile kTileAhead bytes ahead of the reads, whole rows of it.
template <int F, int V, class T>
TAVLIN_AVX2 inline void tile_chunk(const float* x, size_t in, const T* tile, size_t width, size_t c0, float* y,
                                   size_t out, bool prefetch) {
  __m256 acc[F][V];
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) acc[f][v] = _mm256_setzero_ps();
  const size_t row_bytes = width * sizeof(T);
  const char* ahead = reinterpret_cast<const char*>(tile) + kTileAhead;
  for (size_t i = 0; i < in; ++i) {
    if (prefetch)  // every line twice, as RowPrefetch does
      for (size_t b = 0; b < row_bytes; b += 32) _mm_prefetch(ahead + i * row_bytes + b, _MM_HINT_T0);
    __m256 wv[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) wv[v] = load8(tile + i * width + c0 + 8 * v);
#pragma GCC unroll 4
    for (int f = 0; f < F; ++f) {
      const __m256 xb = _mm256_set1_ps(x[f * in + i]);
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) acc[f][v] = _mm256_fmadd_ps(wv[v], xb, acc[f][v]);
    }
  }
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(y + f * out + c0 + 8 * v, acc[f][v]);
}

template <int F, class T>
TAVLIN_AVX2 inline void tile_chunk_v(const float* x, size_t in, const T* tile, size_t width, size_t c0, size_t v,
                                     float* y, size_t out, bool prefetch) {
  switch (v) {
    case 4: tile_chunk<F, 4>(x, in, tile, width, c0, y, out, prefetch); break;
    case 3: tile_chunk<F, 3>(x, in, tile, width, c0, y, out, prefetch); break;
    case 2: tile_chunk<F, 2>(x, in, tile, width, c0, y, out, prefetch); break;
    case 1: tile_chunk<F, 1>(x, in, tile, width, c0, y, out, prefetch); break;
    default: break;
  }
}

template <class T>
TAVLIN_AVX2 void matmul_tiles(const float* x, const T* wt, size_t frames, size_t in, size_t out, float* y) {
  const size_t total_bytes = out * in * sizeof(T);
  for (size_t b = 0; b < std::min(kTileAhead, total_bytes); b += 64)
    _mm_prefetch(reinterpret_cast<const char*>(wt) + b, _MM_HINT_T0);
  for (size_t t0 = 0; t0 < out; t0 += kTileCols) {
    const size_t width = std::min(kTileCols, out - t0);
    const T* tile = wt + t0 * in;
    // Up to 32 columns per pass (the registers hold two frames of them);
    // the tile's first pass prefetches it.
    const size_t vec_cols = width - width % 8;
    for (size_t c0 = 0; c0 < vec_cols; c0 += 32) {
      const size_t v = std::min<size_t>(4, (vec_cols - c0) / 8);
      size_t f = 0;
      for (; f + 2 <= frames; f += 2)
        tile_chunk_v<2>(x + f * in, in, tile, width, c0, v, y + f * out + t0, out, c0 == 0 && f == 0);
      if (f < frames) tile_chunk_v<1>(x + f * in, in, tile, width, c0, v, y + f * out + t0, out, c0 == 0 && f == 0);
    }
    for (size_t c = vec_cols; c < width; ++c)
      for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (size_t i = 0; i < in; ++i) sum = std::fma(widen(tile[i * width + c]), x[f * in + i], sum);
        y[f * out + t0 + c] = sum;
      }
  }
}

}  // namespace

TAVLIN_AVX2 void matmul_tiles_f16_avx2(const float* x, const uint16_t* wt, size_t frames, size_t in, size_t out,
                                       float* y) {
  matmul_tiles(x, wt, frames, in, out, y);
}

TAVLIN_AVX2 void matmul_tiles_f32_avx2(const float* x, const float* wt, size_t frames, size_t in, size_t out,
                                       float* y) {
  matmul_tiles(x, wt, frames, in, out, y);
}

// Two butterflies per vector, each the scalar one's operations: t = w b as
// (wr br - wi bi, wr bi + wi br) with the products rounded apart (addsub
// subtracts in the even lane, adds in the odd one), then a - t and a + t.
// The first pass (twiddle 1) stays scalar for its single butterfly per block.
TAVLIN_AVX2 void fft_passes_avx2(double* p, const double* tw, size_t n) {
  for (size_t start = 0; start < n; start += 2) {
    double* lo = p + 2 * start;
    double* hi = lo + 2;
    const double wr = tw[0], wi = tw[1];
    const double br = hi[0], bi = hi[1];
    const double tr = wr * br - wi * bi, ti = wi * br + wr * bi;
    const double ar = lo[0], ai = lo[1];
    hi[0] = ar - tr;
    hi[1] = ai - ti;
    lo[0] = ar + tr;
    lo[1] = ai + ti;
  }
  for (size_t half = 2; half < n; half *= 2) {
    const double* w_pass = tw + 2 * (half - 1);
    for (size_t start = 0; start < n; start += 2 * half) {
      double* lo = p + 2 * start;
      double* hi = lo + 2 * half;
      for (size_t j = 0; j < half; j += 2) {
        const __m256d w = _mm256_loadu_pd(w_pass + 2 * j);
        const __m256d b = _mm256_loadu_pd(hi + 2 * j);
        const __m256d prod_r = _mm256_mul_pd(_mm256_movedup_pd(w), b);
        const __m256d prod_i = _mm256_mul_pd(_mm256_permute_pd(w, 0xF), _mm256_permute_pd(b, 0x5));
        const __m256d t = _mm256_addsub_pd(prod_r, prod_i);
        const __m256d a = _mm256_loadu_pd(lo + 2 * j);
        _mm256_storeu_pd(hi + 2 * j, _mm256_sub_pd(a, t));
        _mm256_storeu_pd(lo + 2 * j, _mm256_add_pd(a, t));
      }
    }
  }
}

TAVLIN_AVX2 void f16_to_f32_x8_avx2(const uint16_t* in, float* out) {
  _mm256_storeu_ps(out, load_f16x8(in));
}

}  // namespace tavlin_ops::avx2
