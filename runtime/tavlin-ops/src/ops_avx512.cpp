// 512-bit twins of the binary16 products. They give the bits of the 256-bit
// twins exactly: one 16-lane accumulator holds the two 8-lane accumulators
// of dot_row_f16 side by side (lanes 0-7 sum the terms i, i + 16, ...;
// lanes 8-15 the terms i + 8, i + 24, ...), every lane goes through the same
// fused multiply-adds in the same order, and the reduction adds the lower
// half to the upper half before the same pairwise sum. What changes is only
// how many frames and weight rows share a pass: 32 registers let four
// frames share each converted block of six weight rows, or one frame eight.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ops.h"
#include "tavlin_ops/ops.h"

// GCC 12's 512-bit intrinsics pass a deliberately undefined register as the
// unused merge source, which its own warnings then report where they inline.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define TAVLIN_AVX512 __attribute__((target("avx512f,avx2,fma,f16c")))

namespace tavlin_ops::avx512 {
namespace {

using avx2::RowPrefetch;

// The 256-bit twins' reduction of (a1 + a2), with a1 the lower half.
TAVLIN_AVX512 inline float hsum_halves(__m512 v) {
  const __m256 lo = _mm512_castps512_ps256(v);
  const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
  const __m256 s = _mm256_add_ps(lo, hi);
  const __m128 half = _mm_add_ps(_mm256_extractf128_ps(s, 1), _mm256_castps256_ps128(s));
  const __m128 pairs = _mm_hadd_ps(half, half);
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

// Where a band's first pass prefetches: as far ahead as RowPrefetch reaches
// (kAheadCols columns on in the same rows, running into the bands below near
// a row's end), worked out once per band instead of kept by a running wrap
// check, and touched once per cache line instead of twice. The loop is close
// to its instruction limit on this kind of machine, so the saved
// instructions turn into bandwidth.
template <int R>
struct BandAhead {
  uintptr_t near, far;  // byte address of row 0's target of column 0 before / from `split`
  size_t split;
  BandAhead(const uint16_t* band, size_t in) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(band);
    near = far = base;
    split = 0;
    if (in == 0) return;  // nothing to read, nothing to touch
    const size_t ahead = RowPrefetch<R>::kAheadCols, skip = ahead / in, rem = ahead % in;
    near = base + 2 * (skip * R * in + rem);
    far = base + 2 * ((skip + 1) * R * in + rem) - 2 * in;
    split = in - rem;
  }
  // To the next band down (R rows on); cheaper than a new one, which divides.
  void next_band(size_t in) {
    near += 2 * R * in;
    far += 2 * R * in;
  }
  // One prefetch per row for the 64 bytes at column i's target. Rows need not
  // start on a cache line, so each touch names the window's last byte: the
  // touches then reach a row's last line, which is also the next row's first.
  __attribute__((always_inline)) inline void touch(size_t i, size_t in) const {
    const uintptr_t p = (i < split ? near : far) + 2 * i + 63;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) __builtin_prefetch(reinterpret_cast<const void*>(p + 2 * r * in), 0, 3);
  }
};

// Columns i .. i + 15 of R weight rows into the F x R accumulators.
template <int F, int R>
TAVLIN_AVX512 __attribute__((always_inline)) inline void step16(const float* x, const uint16_t* w, size_t in,
                                                               size_t i, __m512 (&acc)[F][R]) {
  __m512 wv[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
    wv[r] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + r * in + i)));
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) {
    const __m512 xv = _mm512_loadu_ps(x + f * in + i);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[f][r] = _mm512_fmadd_ps(wv[r], xv, acc[f][r]);
  }
}

// F frames of x (stride in) against R weight rows from w (stride in):
// y[f * out + r] for f < F, r < R. `ahead`, when given, is the band's
// prefetch (see BandAhead).
template <int F, int R>
TAVLIN_AVX512 inline void block(const float* x, const uint16_t* w, size_t in, size_t out, float* y,
                                const BandAhead<R>* ahead) {
  __m512 acc[F][R];
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[f][r] = _mm512_setzero_ps();
  size_t i = 0;
  if (ahead != nullptr) {
    if constexpr (F == 1) {
      for (; i + 32 <= in; i += 32) {
        ahead->touch(i, in);
        step16<F, R>(x, w, in, i, acc);
        step16<F, R>(x, w, in, i + 16, acc);
      }
      if (i + 16 <= in) {
        ahead->touch(i, in);
        step16<F, R>(x, w, in, i, acc);
        i += 16;
      }
    } else {
      // With several frames the registers are all taken: no second step in
      // flight, and the lines are touched twice.
      for (; i + 16 <= in; i += 16) {
        ahead->touch(i, in);
        step16<F, R>(x, w, in, i, acc);
      }
    }
  } else {
    for (; i + 16 <= in; i += 16) step16<F, R>(x, w, in, i, acc);
  }
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      float s = hsum_halves(acc[f][r]);
      for (size_t j = i; j < in; ++j) s += f16_to_f32(w[r * in + j]) * x[f * in + j];
      y[f * out + r] = s;
    }
  }
}

// Output rows o .. out - 1 for F frames, R rows per pass, the last rows two
// and one at a time; `prefetch` for the first pass over these rows (the
// one that reads them from memory).
template <int F, int R>
TAVLIN_AVX512 void frames_pass(const float* x, const uint16_t* w, size_t in, size_t out, float* y, size_t o,
                               bool prefetch) {
  BandAhead<R> ahead(w + o * in, in);
  for (; o + R <= out; o += R, ahead.next_band(in)) block<F, R>(x, w + o * in, in, out, y + o, prefetch ? &ahead : nullptr);
  if constexpr (R > 2)
    for (; o + 2 <= out; o += 2) block<F, 2>(x, w + o * in, in, out, y + o, nullptr);
  for (; o < out; ++o) block<F, 1>(x, w + o * in, in, out, y + o, nullptr);
}

// F frames against tile columns 0 .. 16V - 1, as the 256-bit twin does them
// (one fused multiply-add per input and column, in input order).
template <int F, int V>
TAVLIN_AVX512 inline void tile_frames(const float* x, size_t in, const uint16_t* tile, size_t width, float* y,
                                      size_t out, bool prefetch) {
  __m512 acc[F][V];
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) acc[f][v] = _mm512_setzero_ps();
  const size_t row_bytes = width * 2;
  const char* ahead = reinterpret_cast<const char*>(tile) + avx2::kTileAhead;
  for (size_t i = 0; i < in; ++i) {
    if (prefetch)  // every line twice, as RowPrefetch does
      for (size_t b = 0; b < row_bytes; b += 32) _mm_prefetch(ahead + i * row_bytes + b, _MM_HINT_T0);
    __m512 wv[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
      wv[v] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + i * width + 16 * v)));
#pragma GCC unroll 4
    for (int f = 0; f < F; ++f) {
      const __m512 xb = _mm512_set1_ps(x[f * in + i]);
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) acc[f][v] = _mm512_fmadd_ps(wv[v], xb, acc[f][v]);
    }
  }
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) _mm512_storeu_ps(y + f * out + 16 * v, acc[f][v]);
}

template <int F>
TAVLIN_AVX512 inline void tile_frames_v(const float* x, size_t in, const uint16_t* tile, size_t width, float* y,
                                        size_t out, bool prefetch) {
  switch (width / 16) {
    case 4: tile_frames<F, 4>(x, in, tile, width, y, out, prefetch); break;
    case 3: tile_frames<F, 3>(x, in, tile, width, y, out, prefetch); break;
    case 2: tile_frames<F, 2>(x, in, tile, width, y, out, prefetch); break;
    case 1: tile_frames<F, 1>(x, in, tile, width, y, out, prefetch); break;
    default: break;
  }
}

// Lane l of row t's key product: keys[t][l], keys[t][l + 16], ... times q,
// fused multiply-adds from zero.
TAVLIN_AVX512 inline __m512 key_lanes(const float* k, const float* q, size_t chunks) {
  __m512 acc = _mm512_setzero_ps();
  for (size_t c = 0; c < chunks; ++c) acc = _mm512_fmadd_ps(_mm512_loadu_ps(k + 16 * c), _mm512_loadu_ps(q + 16 * c), acc);
  return acc;
}

// One row's lanes joined as the 256-bit twin joins them: (l, l + 8), then
// its eight-lane sum.
TAVLIN_AVX512 inline float key_sum(__m512 v) { return hsum_halves(v); }

// Sixteen rows' lanes joined in the same pairs, sixteen sums at once: lane r
// of the result is row r's sum.
TAVLIN_AVX512 inline __m512 key_sums16(const __m512 p[16]) {
  __m512 s1[8], s2[4], s3[2];
  // (l, l + 8): quarters 0-1 plus 2-3 of each row, two rows per vector.
  for (int i = 0; i < 8; ++i)
    s1[i] = _mm512_add_ps(_mm512_shuffle_f32x4(p[2 * i], p[2 * i + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                          _mm512_shuffle_f32x4(p[2 * i], p[2 * i + 1], _MM_SHUFFLE(3, 2, 3, 2)));
  // (l, l + 4): one quarter per row, four rows per vector.
  for (int i = 0; i < 4; ++i)
    s2[i] = _mm512_add_ps(_mm512_shuffle_f32x4(s1[2 * i], s1[2 * i + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_f32x4(s1[2 * i], s1[2 * i + 1], _MM_SHUFFLE(3, 1, 3, 1)));
  // Adjacent pairs (0 + 1, 2 + 3), then the two pair sums.
  for (int i = 0; i < 2; ++i)
    s3[i] = _mm512_add_ps(_mm512_shuffle_ps(s2[2 * i], s2[2 * i + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_ps(s2[2 * i], s2[2 * i + 1], _MM_SHUFFLE(3, 1, 3, 1)));
  const __m512 r = _mm512_add_ps(_mm512_shuffle_ps(s3[0], s3[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm512_shuffle_ps(s3[0], s3[1], _MM_SHUFFLE(3, 1, 3, 1)));
  // Lane 4q + j holds row q + 4j.
  const __m512i order = _mm512_set_epi32(15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0);
  return _mm512_permutexvar_ps(order, r);
}

TAVLIN_AVX512 inline void prefetch_row(const float* p, size_t bytes) {
  for (size_t b = 0; b < bytes; b += 64) _mm_prefetch(reinterpret_cast<const char*>(p) + b, _MM_HINT_T0);
}

}  // namespace

TAVLIN_AVX512 void attend_row_avx512(const float* q, const float* keys, const float* values, size_t T, size_t hd,
                                     float scale, float* scores, float* out) {
  const size_t chunks = hd / 16, row_bytes = hd * sizeof(float);
  const __m512 vscale = _mm512_set1_ps(scale);
  size_t t = 0;
  for (; t + 16 <= T; t += 16) {
    __m512 p[16];
    for (int r = 0; r < 16; ++r) {
      prefetch_row(keys + (t + r + 16) * hd, row_bytes);
      prefetch_row(values + (t + r) * hd, row_bytes);
      p[r] = key_lanes(keys + (t + r) * hd, q, chunks);
    }
    _mm512_storeu_ps(scores + t, _mm512_mul_ps(key_sums16(p), vscale));
  }
  for (; t < T; ++t) {
    prefetch_row(values + t * hd, row_bytes);
    scores[t] = key_sum(key_lanes(keys + t * hd, q, chunks)) * scale;
  }
  avx2::softmax_row_inplace_avx2(scores, T);
  // Four columns of sixteen per pass, each column's rows in order.
  for (size_t c0 = 0; c0 < hd; c0 += 64) {
    const size_t n = std::min<size_t>(4, (hd - c0) / 16);
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    for (size_t r = 0; r < T; ++r) {
      const __m512 w = _mm512_set1_ps(scores[r]);
      const float* row = values + r * hd + c0;
      acc[0] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row), acc[0]);
      if (n > 1) acc[1] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 16), acc[1]);
      if (n > 2) acc[2] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 32), acc[2]);
      if (n > 3) acc[3] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 48), acc[3]);
    }
    for (size_t v = 0; v < n; ++v) _mm512_storeu_ps(out + c0 + 16 * v, acc[v]);
  }
}

TAVLIN_AVX512 void matmul_tiles_f16_avx512(const float* x, const uint16_t* wt, size_t frames, size_t in, size_t out,
                                           float* y) {
  const size_t total_bytes = out * in * 2;
  for (size_t b = 0; b < std::min(avx2::kTileAhead, total_bytes); b += 64)
    _mm_prefetch(reinterpret_cast<const char*>(wt) + b, _MM_HINT_T0);
  for (size_t t0 = 0; t0 < out; t0 += kTileCols) {
    const size_t width = std::min(kTileCols, out - t0);
    const uint16_t* tile = wt + t0 * in;
    size_t f = 0;
    for (; f + 4 <= frames; f += 4) tile_frames_v<4>(x + f * in, in, tile, width, y + f * out + t0, out, f == 0);
    for (; f + 2 <= frames; f += 2) tile_frames_v<2>(x + f * in, in, tile, width, y + f * out + t0, out, f == 0);
    if (f < frames) tile_frames_v<1>(x + f * in, in, tile, width, y + f * out + t0, out, f == 0);
    for (size_t c = width - width % 16; c < width; ++c)
      for (size_t g = 0; g < frames; ++g) {
        float sum = 0.0f;
        for (size_t i = 0; i < in; ++i) sum = std::fma(f16_to_f32(tile[i * width + c]), x[g * in + i], sum);
        y[g * out + t0 + c] = sum;
      }
  }
}

constexpr size_t kLongRowCols = 4096;

TAVLIN_AVX512 void matmul_mv_f16_avx512(const float* x, const uint16_t* w, size_t in, size_t out, float* y) {
  // A band of eight long rows is eight streams far apart, and memory serves
  // fewer streams better: four rows a pass measured 5-10 points nearer the
  // read bandwidth on rows of 16384 columns, and slower on the engine's
  // rows of 512 (where a band of eight is one stretch of memory).
  if (in >= kLongRowCols) return frames_pass<1, 4>(x, w, in, out, y, 0, true);
  frames_pass<1, 8>(x, w, in, out, y, 0, true);
}

TAVLIN_AVX512 void matmul_mm_f16_avx512(const float* x, const uint16_t* w, size_t frames, size_t in,
                                        size_t out, float* y) {
  // Four frames by six rows measured fastest: eight frames of a long row no
  // longer fit the first-level cache beside the weights. With two groups of
  // four frames or more, each band of six rows serves every group while it
  // is in that cache, so the weights come from memory once.
  const size_t groups = frames / 4;
  size_t o = 0;
  if (groups >= 2) {
    BandAhead<6> ahead(w, in);
    for (; o + 6 <= out; o += 6, ahead.next_band(in)) {
      for (size_t g = 0; g < groups; ++g)
        block<4, 6>(x + 4 * g * in, w + o * in, in, out, y + 4 * g * out + o, g == 0 ? &ahead : nullptr);
    }
  }
  size_t f = 0;
  for (; f + 4 <= frames; f += 4) frames_pass<4, 6>(x + f * in, w, in, out, y + f * out, o, f == 0);
  const float* xr = x + f * in;
  float* yr = y + f * out;
  switch (frames - f) {
    case 1: frames_pass<1, 8>(xr, w, in, out, yr, 0, f == 0); break;
    case 2: frames_pass<2, 8>(xr, w, in, out, yr, 0, f == 0); break;
    case 3: frames_pass<3, 6>(xr, w, in, out, yr, 0, f == 0); break;
    default: break;
  }
}

}  // namespace tavlin_ops::avx512
