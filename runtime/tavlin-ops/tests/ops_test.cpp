// The scalar kernels against hand-derived values, and every 256-bit twin
// against its scalar body. When the run is forced onto the scalar path
// (TAVLIN_OPS_FORCE_SCALAR=1) the twin comparisons compare scalar with
// scalar and must still hold.
#include "tavlin_ops/ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../src/ops.h"

namespace {

namespace ops = tavlin_ops;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Unit roundoff of binary32.
constexpr double kU = 0x1p-24;

// Bound on the error of an n-term recursive sum of rounded products:
// gamma_n = n u / (1 - n u) times the sum of the absolute terms. Two
// summation orders of the same terms differ by at most twice that.
double gamma_n(size_t n) { return n * kU / (1.0 - n * kU); }

bool twins_active() {
  const ops::CpuFeatures f = ops::cpu_features();
  return f.avx2 && f.fma && f.f16c;
}

std::vector<size_t> awkward_lengths() {
  std::vector<size_t> n;
  for (size_t i = 0; i <= 67; ++i) n.push_back(i);
  for (size_t i : {127u, 512u, 1023u, 1024u, 2048u}) n.push_back(i);
  return n;
}

std::vector<float> random_vec(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Finite binary16 patterns with magnitudes up to about 4.
std::vector<uint16_t> random_f16(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint16_t> v(n);
  for (uint16_t& h : v) {
    const uint16_t bits = static_cast<uint16_t>(gen());
    const uint16_t exp = static_cast<uint16_t>(((bits >> 10) & 0x1F) % 17);  // <= 2^2
    h = static_cast<uint16_t>((bits & 0x83FF) | (exp << 10));
  }
  return v;
}

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// ---- Conversions -----------------------------------------------------------

TEST(F16, ScalarWideningEdgePatterns) {
  EXPECT_EQ(ops::f16_to_f32(0x0001), 0x1p-24f);
  EXPECT_EQ(ops::f16_to_f32(0x03FF), 1023 * 0x1p-24f);
  EXPECT_EQ(ops::f16_to_f32(0x0400), 0x1p-14f);
  EXPECT_EQ(ops::f16_to_f32(0x3C00), 1.0f);
  EXPECT_EQ(ops::f16_to_f32(0xC000), -2.0f);
  EXPECT_EQ(ops::f16_to_f32(0x7BFF), 65504.0f);
  EXPECT_EQ(ops::f16_to_f32(0x7C00), kInf);
  EXPECT_EQ(ops::f16_to_f32(0xFC00), -kInf);
  EXPECT_EQ(bits_of(ops::f16_to_f32(0x8000)), 0x80000000u);
  EXPECT_EQ(bits_of(ops::f16_to_f32(0x0000)), 0u);
  // NaN payloads move to the top of the f32 mantissa.
  EXPECT_EQ(bits_of(ops::f16_to_f32(0x7C01)), 0x7F802000u);
  EXPECT_EQ(bits_of(ops::f16_to_f32(0xFE00)), 0xFFC00000u);
}

TEST(F16, HardwareWideningEqualsScalarForEveryNonNaNPattern) {
  if (!twins_active()) GTEST_SKIP() << "no F16C on this path";
  alignas(32) uint16_t in[8];
  alignas(32) float out[8];
  for (uint32_t base = 0; base < 0x10000; base += 8) {
    for (uint32_t j = 0; j < 8; ++j) in[j] = static_cast<uint16_t>(base + j);
    ops::avx2::f16_to_f32_x8_avx2(in, out);
    for (uint32_t j = 0; j < 8; ++j) {
      const float s = ops::f16_to_f32(in[j]);
      if (std::isnan(s)) {
        ASSERT_TRUE(std::isnan(out[j])) << std::hex << in[j];
      } else {
        ASSERT_EQ(bits_of(out[j]), bits_of(s)) << std::hex << in[j];
      }
    }
  }
}

// ---- Scalar tables ---------------------------------------------------------

TEST(Softmax, NonFiniteMaximumGivesZerosAndEqualValuesShareEvenly) {
  struct Case {
    std::vector<float> row;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {{1.0f, kInf, 2.0f}, {0, 0, 0}},
      {{-kInf, kNaN, -kInf}, {0, 0, 0}},
      {{-kInf, -kInf}, {0, 0}},
      {{3.0f, 3.0f, 3.0f, 3.0f}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {{0.0f, kNaN}, {0, 0}},  // NaN sum: scale 0, only the NaN survives as NaN
  };
  for (bool reference : {true, false}) {
    for (const Case& c : cases) {
      // Pad to 16 so the twin sees whole blocks too.
      for (size_t reps : {1u, 8u}) {
        std::vector<float> row, want;
        for (size_t r = 0; r < reps; ++r) {
          row.insert(row.end(), c.row.begin(), c.row.end());
          want.insert(want.end(), c.want.begin(), c.want.end());
        }
        if (reference) ops::ref::softmax_row_inplace(row, row.size());
        else ops::softmax_row_inplace(row, row.size());
        for (size_t i = 0; i < row.size(); ++i) {
          if (std::isnan(c.row[i % c.row.size()]) && std::isfinite(c.row[0])) continue;
          EXPECT_NEAR(row[i], want[i] / static_cast<float>(reps), 1e-7f)
              << "case " << &c - cases.data() << " reps " << reps << " ref " << reference;
        }
      }
    }
  }
  std::vector<float> untouched = {5.0f, 6.0f};
  ops::softmax_row_inplace(untouched, 0);
  EXPECT_EQ(untouched[0], 5.0f);
  // Only the first n values take part.
  std::vector<float> partial = {1.0f, 1.0f, 9.0f};
  ops::softmax_row_inplace(partial, 2);
  EXPECT_EQ(partial[0], 0.5f);
  EXPECT_EQ(partial[2], 9.0f);
}

// Exact only when sum * (1/n) lands on the value again (true for 1.0 at these
// n); otherwise the rounded mean leaves a deviation of one ulp that rstd
// magnifies.
TEST(LayerNorm, ConstantRowGivesBeta) {
  for (size_t n : {1u, 7u, 8u, 9u, 1023u}) {
    std::vector<float> x(n, 1.0f), gamma = random_vec(n, 1), beta = random_vec(n, 2), out(n);
    ops::layer_norm(x, gamma, beta, 1e-5f, n, out);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], beta[i]) << n << " " << i;
    ops::ref::layer_norm(x, gamma, beta, 1e-5f, n, out);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], beta[i]) << n << " " << i;
  }
  std::vector<float> none = {7.0f};
  ops::layer_norm(none, none, none, 1e-5f, 0, none);
  EXPECT_EQ(none[0], 7.0f);
}

TEST(LayerNorm, MatchesDoublePrecisionFormula) {
  const std::vector<float> x = {1.0f, 2.0f, 4.0f, 8.0f, -3.0f};
  const std::vector<float> gamma = {1.0f, 0.5f, 2.0f, -1.0f, 1.0f};
  const std::vector<float> beta = {0.0f, 1.0f, 0.0f, 0.0f, -1.0f};
  std::vector<float> out(5);
  ops::layer_norm(x, gamma, beta, 1e-6f, 5, out);
  const double mean = 12.0 / 5;
  double var = 0;
  for (float v : x) var += (v - mean) * (v - mean);
  var /= 5;
  for (size_t i = 0; i < 5; ++i) {
    const double want = (x[i] - mean) * gamma[i] / std::sqrt(1e-6 + var) + beta[i];
    EXPECT_NEAR(out[i], want, 8 * kU * 4) << i;
  }
}

TEST(RmsNormUnbiased, ScalesXItselfWithVarianceOverNMinusOne) {
  const std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> gamma = {1.0f, 1.0f, 2.0f, -1.0f};
  std::vector<float> out(4);
  ops::rms_norm_unbiased(x, gamma, out);
  const double rstd = 1.0 / std::sqrt(5.0 / 3.0 + 1e-5);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(out[i], x[i] * gamma[i] * rstd, 4 * 8 * kU) << i;
  std::vector<float> one = {2.0f}, g1 = {1.0f}, o1(1);
  ops::rms_norm_unbiased(one, g1, o1);
  EXPECT_TRUE(std::isnan(o1[0]));
}

TEST(Gelu, FollowsExactGeluWithinThePolynomialError) {
  std::vector<float> x = {0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -3.0f, 10.0f, 100.0f, -10.0f, -100.0f};
  const std::vector<float> input = x;
  ops::gelu_inplace(x);
  EXPECT_EQ(bits_of(x[0]), 0u);
  EXPECT_EQ(x[6], 10.0f);
  EXPECT_EQ(x[7], 100.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = input[i];
    const double exact = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
    // Abramowitz-Stegun 7.1.26 is good to 1.5e-7 in erf, scaled by |x|/2,
    // plus a few roundings of the result.
    const double tol = 1.5e-7 * std::fabs(v) * 0.5 + 8 * kU * std::fabs(exact) + 1e-30;
    EXPECT_NEAR(x[i], exact, tol) << v;
    EXPECT_FALSE(std::isnan(x[i]));
  }
  EXPECT_LE(x[8], 0.0f);
  EXPECT_GT(x[8], -1e-20f);
}

TEST(Silu, MinusHundredIsNeverNaN) {
  std::vector<float> scalar = {-100.0f};
  ops::ref::silu_inplace(scalar);
  EXPECT_EQ(bits_of(scalar[0]), 0x80000000u);  // exp(100) overflows: -0
  // Eight lanes so the twin body, not its scalar tail, runs.
  std::vector<float> x(8, -100.0f);
  ops::silu_inplace(x);
  if (twins_active()) {
    const double want = -100.0 * std::exp(-87.0);  // the clamped exponential
    EXPECT_NEAR(x[0], want, std::fabs(want) * 1e-5);
  } else {
    EXPECT_EQ(bits_of(x[0]), 0x80000000u);
  }
}

TEST(Conv1dDepthwise, CausalTapsWithBias) {
  // Two channels, kernel 3, four input frames -> two output frames.
  const std::vector<float> x = {1, 10, 2, 20, 3, 30, 4, 40};
  const std::vector<float> w = {1, 0, 0, 1, 2, -1};  // tap-major
  const std::vector<float> bias = {0.5f, -0.5f};
  std::vector<float> out(4);
  ops::conv1d_depthwise_nlc(x, w, bias, 2, 3, 4, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f + 1 + 6, -0.5f + 20 - 30,
                                     0.5f + 2 + 8, -0.5f + 30 - 40}));
  std::vector<float> none(1, 9.0f);
  ops::conv1d_depthwise_nlc(std::span<const float>(x).first(4), w, bias, 2, 3, 2, none);
  EXPECT_EQ(none[0], 9.0f);  // frames_in == kernel - 1: no output frames
}

TEST(Twin, Conv1dDepthwiseEqualsScalarBitForBit) {
  for (size_t channels : {1u, 7u, 8u, 13u, 384u}) {
    const size_t kernel = 7, frames_in = 14, frames_out = frames_in - (kernel - 1);
    const auto x = random_vec(frames_in * channels, 80 + channels);
    const auto w = random_vec(kernel * channels, 81 + channels), bias = random_vec(channels, 82);
    std::vector<float> out(frames_out * channels), want(frames_out * channels);
    ops::conv1d_depthwise_nlc(x, w, bias, channels, kernel, frames_in, out);
    ops::ref::conv1d_depthwise_nlc(x, w, bias, channels, kernel, frames_in, want);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(bits_of(out[i]), bits_of(want[i])) << channels << " " << i;
  }
}

TEST(ContractDeathTest, ViolationsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<float> x(4), w(3), bias(1), out(4);
  EXPECT_DEATH(ops::conv1d_depthwise_nlc(x, w, bias, 1, 3, 1, out),
               "frames_in must include left context");
  std::vector<float> y(3);
  EXPECT_DEATH(ops::matmul_mv(x, w, y), "W too short");
  EXPECT_DEATH(ops::add_inplace(y, bias), "shorter");
}

// ---- Twins against the scalar bodies ----------------------------------------

TEST(Twin, DotAndAddWithinSummationBound) {
  for (size_t n : awkward_lengths()) {
    const auto a = random_vec(n, 10 + n), b = random_vec(n, 20 + n);
    double abs_sum = 0;
    for (size_t i = 0; i < n; ++i) abs_sum += std::fabs(double(a[i]) * b[i]);
    const float got = ops::dot_product_f32(a, b), want = ops::ref::dot_product_f32(a, b);
    ASSERT_NEAR(got, want, 2 * gamma_n(n + 1) * abs_sum) << n;
    // Addition is one rounding per element in both versions: exact match.
    auto y1 = a, y2 = a;
    ops::add_inplace(y1, b);
    ops::ref::add_inplace(y2, b);
    ASSERT_EQ(y1, y2) << n;
  }
}

TEST(Twin, MatrixVectorProductsWithinSummationBound) {
  for (size_t in : awkward_lengths()) {
    for (size_t out : {1u, 3u, 9u}) {
      const auto x = random_vec(in, 1 + in), w = random_vec(in * out, 2 + in);
      const auto wh = random_f16(in * out, 3 + in);
      std::vector<float> y(out), yr(out), yh(out), yhr(out);
      ops::matmul_mv(x, w, y);
      ops::ref::matmul_mv(x, w, yr);
      ops::matmul_mv_f16(x, wh, yh);
      ops::ref::matmul_mv_f16(x, wh, yhr);
      for (size_t o = 0; o < out; ++o) {
        double s = 0, sh = 0;
        for (size_t i = 0; i < in; ++i) {
          s += std::fabs(double(w[o * in + i]) * x[i]);
          sh += std::fabs(double(ops::f16_to_f32(wh[o * in + i])) * x[i]);
        }
        ASSERT_NEAR(y[o], yr[o], 2 * gamma_n(in + 1) * s) << in << "x" << out;
        ASSERT_NEAR(yh[o], yhr[o], 2 * gamma_n(in + 1) * sh) << in << "x" << out;
      }
    }
  }
}

TEST(Twin, MatrixMatrixProductsWithinSummationBound) {
  for (size_t k : {0u, 1u, 7u, 8u, 9u, 33u, 67u, 1023u}) {
    for (size_t m : {1u, 3u, 4u, 5u, 9u}) {
      for (size_t n : {1u, 7u, 8u, 9u, 17u, 41u, 64u}) {
        const auto a = random_vec(m * k, 5 + k), b = random_vec(n * k, 6 + k);
        const auto bh = random_f16(n * k, 7 + k);
        std::vector<float> c(m * n), cr(m * n), ch(m * n), chr(m * n), cm(m * n), cmr(m * n);
        ops::matmul_mm_transposed_b(a, b, m, k, n, c);
        ops::ref::matmul_mm_transposed_b(a, b, m, k, n, cr);
        ops::matmul_mm_f16(a, bh, m, k, n, ch);
        ops::ref::matmul_mm_f16(a, bh, m, k, n, chr);
        // Reading b as [k x n] for the plain product.
        ops::matmul_mm(a, b, m, k, n, cm);
        ops::ref::matmul_mm(a, b, m, k, n, cmr);
        for (size_t i = 0; i < m; ++i) {
          for (size_t j = 0; j < n; ++j) {
            double s = 0, sh = 0, sm = 0;
            for (size_t l = 0; l < k; ++l) {
              s += std::fabs(double(a[i * k + l]) * b[j * k + l]);
              sh += std::fabs(double(a[i * k + l]) * ops::f16_to_f32(bh[j * k + l]));
              sm += std::fabs(double(a[i * k + l]) * b[l * n + j]);
            }
            const double g = 2 * gamma_n(k + 1);
            ASSERT_NEAR(c[i * n + j], cr[i * n + j], g * s) << m << " " << k << " " << n;
            ASSERT_NEAR(ch[i * n + j], chr[i * n + j], g * sh) << m << " " << k << " " << n;
            ASSERT_NEAR(cm[i * n + j], cmr[i * n + j], g * sm) << m << " " << k << " " << n;
          }
        }
      }
    }
  }
}

// The parallel products rely on this: a frame's result is the same bits
// whether it went through the matrix-vector or the matrix-matrix kernel and
// whatever group of frames it was computed with.
TEST(Twin, MatrixMatrixRowsEqualMatrixVectorBitForBit) {
  for (size_t in : {1u, 15u, 16u, 17u, 40u, 67u, 512u, 4100u}) {
    const size_t out = 5;
    for (size_t frames : {1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
      const auto x = random_vec(frames * in, 30 + in);
      const auto w = random_vec(out * in, 31 + in);
      const auto wh = random_f16(out * in, 32 + in);
      std::vector<float> y(frames * out), yh(frames * out), row(out), rowh(out);
      ops::matmul_mm_transposed_b(x, w, frames, in, out, y);
      ops::matmul_mm_f16(x, wh, frames, in, out, yh);
      for (size_t f = 0; f < frames; ++f) {
        const auto xf = std::span<const float>(x).subspan(f * in, in);
        ops::matmul_mv(xf, w, row);
        ops::matmul_mv_f16(xf, wh, rowh);
        for (size_t o = 0; o < out; ++o) {
          ASSERT_EQ(bits_of(y[f * out + o]), bits_of(row[o])) << in << " " << frames;
          ASSERT_EQ(bits_of(yh[f * out + o]), bits_of(rowh[o])) << in << " " << frames;
        }
      }
    }
  }
}

// The 512-bit products must reproduce the 256-bit ones exactly (outputs are
// compared across machines and thread counts by their bits), for every
// grouping of frames and rows and any remainder of the input length.
TEST(Twin512, BinarySixteenProductsEqualThe256BitTwinsBitForBit) {
  if (!twins_active() || !ops::cpu_features().avx512) GTEST_SKIP() << "no AVX-512 on this path";
  for (size_t in : {1u, 15u, 16u, 17u, 40u, 384u, 397u, 4100u}) {
    for (size_t out : {1u, 2u, 7u, 8u, 9u, 32u, 35u}) {
      const auto wh = random_f16(out * in, 40 + in + out);
      for (size_t frames : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 19u}) {
        const auto x = random_vec(frames * in, 41 + in + frames);
        std::vector<float> y256(frames * out), y512(frames * out);
        ops::avx2::matmul_mm_f16_avx2(x.data(), wh.data(), frames, in, out, y256.data());
        ops::avx512::matmul_mm_f16_avx512(x.data(), wh.data(), frames, in, out, y512.data());
        for (size_t k = 0; k < y256.size(); ++k)
          ASSERT_EQ(bits_of(y512[k]), bits_of(y256[k])) << in << " " << out << " " << frames << " " << k;
      }
      const auto x = random_vec(in, 42 + in);
      std::vector<float> v256(out), v512(out);
      ops::avx2::matmul_mv_f16_avx2(x.data(), wh.data(), in, out, v256.data());
      ops::avx512::matmul_mv_f16_avx512(x.data(), wh.data(), in, out, v512.data());
      for (size_t k = 0; k < out; ++k) ASSERT_EQ(bits_of(v512[k]), bits_of(v256[k])) << in << " " << out;
    }
  }
}

// ---- Attention of one query row -------------------------------------------------

// The twin against the scalar body (each score within the dot product's
// bound times the scale, the output within the weighted sum's bound over
// the scalar weights), and the 512-bit twin against the 256-bit one bit for
// bit, on key counts around the sixteen-row blocks and widths with and
// without a remainder.
TEST(Attend, TwinWithinBoundsAndItsWidthsAgreeBitForBit) {
  for (size_t hd : {1u, 8u, 16u, 24u, 64u, 80u}) {
    for (size_t T : {1u, 2u, 15u, 16u, 17u, 33u, 200u}) {
      const auto q = random_vec(hd, 60 + hd, -2.0f, 2.0f);
      const auto keys = random_vec(T * hd, 61 + T), values = random_vec(T * hd, 62 + T);
      const float scale = 0.125f;
      std::vector<float> w(T), o(hd), wr(T), orf(hd);
      ops::attend_row(q, keys, values, T, scale, w, o);
      ops::ref::attend_row(q, keys, values, T, scale, wr, orf);
      // Logits within the dot bound; the weights follow within the
      // exponential's error of the twin (checked in the softmax tests), so
      // compare them loosely and the outputs against the scalar weights.
      for (size_t t = 0; t < T; ++t) ASSERT_NEAR(w[t], wr[t], 1e-5) << hd << " " << T << " " << t;
      for (size_t c = 0; c < hd; ++c) {
        double want = 0, abs_sum = 0;
        for (size_t t = 0; t < T; ++t) {
          want += double(w[t]) * values[t * hd + c];
          abs_sum += std::fabs(double(w[t]) * values[t * hd + c]);
        }
        ASSERT_NEAR(o[c], want, 2 * gamma_n(T + 1) * abs_sum + 1e-30) << hd << " " << T << " " << c;
      }
      if (twins_active() && ops::cpu_features().avx512 && hd % 16 == 0) {
        std::vector<float> w2(T), o2(hd), w5(T), o5(hd);
        ops::avx2::attend_row_avx2(q.data(), keys.data(), values.data(), T, hd, scale, w2.data(), o2.data());
        ops::avx512::attend_row_avx512(q.data(), keys.data(), values.data(), T, hd, scale, w5.data(), o5.data());
        for (size_t t = 0; t < T; ++t) ASSERT_EQ(bits_of(w5[t]), bits_of(w2[t])) << hd << " " << T << " " << t;
        for (size_t c = 0; c < hd; ++c) ASSERT_EQ(bits_of(o5[c]), bits_of(o2[c])) << hd << " " << T << " " << c;
      }
    }
  }
}

// ---- Input-major products (column tiles) -------------------------------------

TEST(Tiles, LayoutKeepsEachInputsTileWeightsSideBySide) {
  // 70 outputs: one full tile of 64 and one of 6; 3 inputs.
  const size_t out = 70, in = 3;
  std::vector<float> w(out * in), wt(out * in);
  for (size_t o = 0; o < out; ++o)
    for (size_t i = 0; i < in; ++i) w[o * in + i] = static_cast<float>(o * 10 + i);
  ops::to_tiles_f32(w, out, in, wt);
  EXPECT_EQ(wt[0], 0.0f);              // W[0][0]
  EXPECT_EQ(wt[1], 10.0f);             // W[1][0]
  EXPECT_EQ(wt[64], 1.0f);             // W[0][1]
  EXPECT_EQ(wt[2 * 64 + 63], 632.0f);  // W[63][2]
  EXPECT_EQ(wt[64 * 3], 640.0f);       // second tile: W[64][0]
  EXPECT_EQ(wt[64 * 3 + 6 * 2 + 5], 692.0f);  // W[69][2]
  std::vector<uint16_t> h(out * in), ht(out * in);
  for (size_t k = 0; k < h.size(); ++k) h[k] = static_cast<uint16_t>(k);
  ops::to_tiles_f16(h, out, in, ht);
  EXPECT_EQ(ht[64 * 3 + 6 * 2 + 5], 69 * 3 + 2);
}

// Against the scalar body within the summation bound, and the 512-bit twin
// against the 256-bit one bit for bit, on tile widths with and without
// vector remainders and frame counts off the register groups.
TEST(Tiles, TwinsWithinSummationBoundAndTheirWidthsAgreeBitForBit) {
  for (size_t in : {0u, 1u, 7u, 64u, 67u, 256u}) {
    for (size_t out : {1u, 7u, 8u, 15u, 16u, 17u, 40u, 63u, 64u, 65u, 130u}) {
      const auto w = random_vec(out * in, 50 + in + out);
      const auto wh = random_f16(out * in, 51 + in + out);
      std::vector<float> wt(out * in);
      std::vector<uint16_t> wht(out * in);
      ops::to_tiles_f32(w, out, in, wt);
      ops::to_tiles_f16(wh, out, in, wht);
      for (size_t frames : {1u, 2u, 3u, 4u, 5u, 7u}) {
        const auto x = random_vec(frames * in, 52 + in + frames);
        std::vector<float> y(frames * out), yr(frames * out), yh(frames * out), yhr(frames * out);
        ops::matmul_tiles_f32(x, wt, frames, in, out, y);
        ops::ref::matmul_tiles_f32(x, wt, frames, in, out, yr);
        ops::matmul_tiles_f16(x, wht, frames, in, out, yh);
        ops::ref::matmul_tiles_f16(x, wht, frames, in, out, yhr);
        for (size_t f = 0; f < frames; ++f) {
          for (size_t o = 0; o < out; ++o) {
            double s = 0, sh = 0;
            for (size_t i = 0; i < in; ++i) {
              s += std::fabs(double(w[o * in + i]) * x[f * in + i]);
              sh += std::fabs(double(ops::f16_to_f32(wh[o * in + i])) * x[f * in + i]);
            }
            const double g = 2 * gamma_n(in + 1);
            ASSERT_NEAR(y[f * out + o], yr[f * out + o], g * s) << in << " " << out << " " << frames;
            ASSERT_NEAR(yh[f * out + o], yhr[f * out + o], g * sh) << in << " " << out << " " << frames;
          }
        }
        if (twins_active() && ops::cpu_features().avx512) {
          std::vector<float> y256(frames * out), y512(frames * out);
          ops::avx2::matmul_tiles_f16_avx2(x.data(), wht.data(), frames, in, out, y256.data());
          ops::avx512::matmul_tiles_f16_avx512(x.data(), wht.data(), frames, in, out, y512.data());
          for (size_t k = 0; k < y256.size(); ++k)
            ASSERT_EQ(bits_of(y512[k]), bits_of(y256[k])) << in << " " << out << " " << frames << " " << k;
        }
      }
    }
  }
}

TEST(Twin, LayerNormWithinDerivedBound) {
  for (size_t n : awkward_lengths()) {
    if (n == 0) continue;
    auto x = random_vec(n, 40 + n, -2.0f, 3.0f);
    const auto gamma = random_vec(n, 41 + n), beta = random_vec(n, 42 + n);
    std::vector<float> out(n), want(n);
    ops::layer_norm(x, gamma, beta, 1e-5f, n, out);
    ops::ref::layer_norm(x, gamma, beta, 1e-5f, n, want);
    double mean = 0, mean_abs = 0;
    for (float v : x) mean += v, mean_abs += std::fabs(v);
    mean /= n;
    mean_abs /= n;
    double var = 0;
    for (float v : x) var += (v - mean) * (v - mean);
    const double rstd = 1.0 / std::sqrt(1e-5 + var / n);
    for (size_t i = 0; i < n; ++i) {
      // Mean and variance each carry up to gamma_n of their absolute sums in
      // both versions; the output adds a handful of roundings on top.
      const double scale = std::fabs(gamma[i]) * rstd;
      const double tol = (4 * gamma_n(n + 1) + 8 * kU) *
                             (scale * (std::fabs(x[i] - mean) + mean_abs)) +
                         4 * kU * std::fabs(beta[i]);
      ASSERT_NEAR(out[i], want[i], tol) << n << " " << i;
    }
  }
}

// Vector exponential: degree-7 polynomial on |r| <= ln2/2 truncates at about
// 0.1 ulp; argument reduction and Horner steps add a few more; libm's expf is
// within 1 ulp. Four ulps each way covers both.
constexpr double kExpUlps = 4;

TEST(Twin, SiluWithinExponentialBound) {
  for (size_t n : awkward_lengths()) {
    auto x = random_vec(n, 50 + n, -20.0f, 20.0f);
    auto want = x;
    ops::silu_inplace(x);
    ops::ref::silu_inplace(want);
    for (size_t i = 0; i < n; ++i) {
      // exp error plus add, divide and multiply roundings in each version.
      const double tol = 2 * (kExpUlps + 4) * kU * std::fabs(want[i]) + 1e-37;
      ASSERT_NEAR(x[i], want[i], tol) << n << " " << i;
    }
  }
}

// tanh through the vector exponential errs by a few ulps of 1 (absolute),
// scaled by x / 2; the exact GELU's exponential is damped by its polynomial.
TEST(Twin, GeluActivationsWithinExponentialBound) {
  for (size_t n : awkward_lengths()) {
    auto x = random_vec(n, 70 + n, -12.0f, 12.0f);
    auto t = x, want = x, want_t = x;
    ops::gelu_inplace(x);
    ops::ref::gelu_inplace(want);
    ops::gelu_tanh_inplace(t);
    ops::ref::gelu_tanh_inplace(want_t);
    for (size_t i = 0; i < n; ++i) {
      const double tol = 2 * (kExpUlps + 4) * kU * 12.0;  // |x| <= 12
      ASSERT_NEAR(t[i], want_t[i], tol) << n << " " << i;
      ASSERT_NEAR(x[i], want[i], tol) << n << " " << i;
    }
  }
  std::vector<float> big = {-100.0f, 100.0f, -50.0f, 50.0f, 0.0f, -0.0f, 1e30f, -1e30f};
  ops::gelu_tanh_inplace(big);
  EXPECT_EQ(big[0], 0.0f);
  EXPECT_EQ(big[1], 100.0f);
  EXPECT_EQ(big[3], 50.0f);
  EXPECT_EQ(big[4], 0.0f);
  for (float v : big) EXPECT_FALSE(std::isnan(v));
}

TEST(Twin, SiluClampRegionUsesExpOfMinus87) {
  std::vector<float> x = {-88.0f, -100.0f, -1000.0f, -1e30f, -87.5f, -200.0f, -90.0f, -3e4f};
  const auto input = x;
  ops::silu_inplace(x);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_FALSE(std::isnan(x[i]));
    ASSERT_LE(x[i], 0.0f);
    if (twins_active()) {
      const double want = input[i] * std::exp(-87.0);
      ASSERT_NEAR(x[i], want, std::fabs(want) * 1e-5) << input[i];
    } else {
      ASSERT_GT(x[i], -1e-36f) << input[i];  // the unclamped value is tiny
    }
  }
}

TEST(Twin, SoftmaxWithinExponentialBound) {
  for (size_t n : awkward_lengths()) {
    auto x = random_vec(n, 60 + n, -10.0f, 10.0f);
    auto want = x;
    ops::softmax_row_inplace(x, n);
    ops::ref::softmax_row_inplace(want, n);
    for (size_t i = 0; i < n; ++i) {
      // Per-value exp error, both sums (gamma_n each), reciprocal and scale.
      const double rel = 2 * (kExpUlps + 2) * kU + 2 * gamma_n(n + 1) + 4 * kU;
      ASSERT_NEAR(x[i], want[i], rel * want[i] + 1e-37) << n << " " << i;
    }
  }
}

TEST(Twin, SoftmaxClampRegionBelowMaxByMoreThan87) {
  std::vector<float> row(8, -100.0f);
  row[0] = 0.0f;
  auto ref_row = row;
  ops::softmax_row_inplace(row, 8);
  ops::ref::softmax_row_inplace(ref_row, 8);
  EXPECT_EQ(row[0], 1.0f);
  EXPECT_LT(ref_row[1], 1e-40f);  // exp(-100) is subnormal
  if (twins_active()) {
    EXPECT_NEAR(row[1], std::exp(-87.0), std::exp(-87.0) * 1e-5);
  } else {
    EXPECT_EQ(row[1], ref_row[1]);
  }
}

TEST(Dispatch, ScalarSwitchIsHonoured) {
  const bool was = ops::scalar_forced();
  ops::force_scalar(true);
  EXPECT_FALSE(ops::cpu_features().avx2);
  std::vector<float> x(8, -100.0f);
  ops::silu_inplace(x);
  EXPECT_EQ(bits_of(x[0]), 0x80000000u);  // the scalar body ran
  ops::force_scalar(was);
}

}  // namespace
