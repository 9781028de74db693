/*
 * Checks the matrix products, plain and pooled, over f32 and f16 weights built from fixed seeds.
 * The plain gemm is first held to a double-precision sum within a rounding bound, and then serves
 * as the reference that the pooled calls must match bit for bit, whatever the number of threads.
 * Later tests pin the order of bias and activation on a 1 x 1 matrix, and count allocations once
 * the pool has been used.
 */
#include "weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "alloc_counter.h"
#include "tavlin_ops/ops.h"

namespace {

using tavlin_tts::Act;
using tavlin_tts::Mat;
using tavlin_tts::ThreadPool;

// 2^-24 is the largest relative error of one float operation rounded to nearest, so the tolerances
// below count roundings in units of it.
constexpr double kU = 0x1p-24;

std::vector<float> random_vec(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// For f16 only the number of values is used: the bits come from a second generator, so the two
// types hold unrelated weights for the same seed.
Mat random_mat(bool half, size_t rows, size_t cols, uint32_t seed) {
  const auto values = random_vec(rows * cols, seed);
  if (!half) return Mat::from_f32(rows, cols, values);
  std::vector<uint16_t> bits(values.size());
  std::mt19937 gen(seed);
  for (uint16_t& b : bits) {
    // Finite patterns up to magnitude 2.
    const uint16_t r = static_cast<uint16_t>(gen());
    // Keeps the sign and the ten mantissa bits and folds the exponent field to 0..15, so
    // infinities and NaNs (field 31) cannot occur. For r = 0xFFFF the exponent 31 becomes 15,
    // giving 0xBFFF, about -1.999.
    b = static_cast<uint16_t>((r & 0x83FF) | ((((r >> 10) & 0x1F) % 16) << 10));
  }
  return Mat::from_f16(rows, cols, std::move(bits));
}

// Indexes row by row, so it fits matrices as random_mat builds them and not the result of tiles().
double weight(const Mat& m, size_t o, size_t i) {
  return m.dtype == tavlin_tts::DType::F16 ? tavlin_ops::f16_to_f32(m.f16[o * m.cols + i])
                                           : m.f32[o * m.cols + i];
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN equals itself when its bits
// agree. The sizes are compared first so that memcmp stays inside both spans.
bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Mat, ProductsMatchDoublePrecisionWithinSummationBound) {
  for (bool half : {false, true}) {
    for (size_t n_rows : {1u, 2u, 5u}) {
      // Both sizes are odd, so a kernel that works in groups of even width is left with a
      // remainder in each direction.
      const size_t out = 13, in = 67;
      const Mat m = random_mat(half, out, in, 3);
      const auto x = random_vec(n_rows * in, 4);
      std::vector<float> y(n_rows * out);
      m.gemm(x, n_rows, y);
      for (size_t r = 0; r < n_rows; ++r) {
        for (size_t o = 0; o < out; ++o) {
          double exact = 0, abs_sum = 0;
          for (size_t i = 0; i < in; ++i) {
            exact += weight(m, o, i) * x[r * in + i];
            abs_sum += std::fabs(weight(m, o, i) * x[r * in + i]);
          }
          // Each output takes 67 products and their additions, so the bound is 68 * 2^-24, about
          // 4.1e-6, times the sum of absolute terms. It scales with abs_sum and not with the
          // result because cancelling terms leave a small sum with a full-sized error. The 1.01
          // leaves room for second-order terms.
          ASSERT_NEAR(y[r * out + o], exact, (in + 1) * kU * abs_sum * 1.01) << half;
        }
      }
      // A band of weight rows equals the same columns of the full product.
      std::vector<float> band(n_rows * 5);
      // Weight rows 4 to 8, end excluded at 9, are written packed: the band is 5 wide, so its
      // column c is column 4 + c of the full product. The comparison is exact, without a
      // tolerance.
      m.gemm_rows(4, 9, x, n_rows, band);
      for (size_t r = 0; r < n_rows; ++r)
        for (size_t c = 0; c < 5; ++c) ASSERT_EQ(band[r * 5 + c], y[r * out + 4 + c]);
    }
  }
}

// The multiply-add count is n_rows * in * out: 1 x 512 x 63 = 32256 stays within the caller path's
// limit, while 1 x 512 x 64 = 32768 is the first count beyond it.
struct Shape {
  size_t n_rows, in, out;
};

// Covers the caller path (at most 32767 multiply-adds), the column split
// (up to 8 input rows, last chunk narrower) and the row split (9 and more).
const Shape kShapes[] = {
    {1, 512, 63}, {1, 512, 64}, {1, 67, 1000}, {3, 40, 300}, {8, 16, 1026},
    {9, 64, 70},  {13, 33, 90}, {32, 128, 96}, {2, 2048, 512}, {1, 512, 2048},
};

TEST(GemmPar, SameBitsForEveryPoolSizeAndEqualToTheCallerPath) {
  ThreadPool p1(1), p2(2), p4(4), p8(8);
  for (bool half : {false, true}) for (bool tiled : {false, true}) {
    for (const Shape& s : kShapes) {
      const Mat rows = random_mat(half, s.out, s.in, static_cast<uint32_t>(s.in * 7 + s.out));
      // The reference below is computed from m as well, so a tiled matrix is compared with its own
      // plain gemm.
      const Mat m = tiled ? rows.tiles() : rows;
      const auto x = random_vec(s.n_rows * s.in, 11);
      const auto bias = random_vec(s.out, 12);
      for (Act act : {Act::None, Act::Gelu, Act::GeluTanh, Act::Silu, Act{7}}) {
        for (bool with_bias : {false, true}) {
          const auto b = with_bias ? std::optional<std::span<const float>>(bias) : std::nullopt;
          std::vector<float> want(s.n_rows * s.out);
          // The plain definition: product, then bias and activation per row.
          m.gemm(x, s.n_rows, want);
          for (size_t r = 0; r < s.n_rows; ++r) {
            std::span<float> row(want.data() + r * s.out, s.out);
            if (b) tavlin_ops::add_inplace(row, *b);
            switch (act) {
              case Act::None: break;
              case Act::GeluTanh: tavlin_tts::gelu_tanh_inplace(row); break;
              case Act::Silu: tavlin_ops::silu_inplace(row); break;
              // Act::Gelu and the out-of-list value 7 both arrive here, so gemm_par has to treat
              // an unknown activation as exact GELU.
              default: tavlin_ops::gelu_inplace(row); break;
            }
          }
          for (ThreadPool* pool : {&p1, &p2, &p4, &p8}) {
            // The fill value makes an element that is never written, or is added to instead of
            // overwritten, fail the comparison.
            std::vector<float> y(s.n_rows * s.out, 12345.0f);
            m.gemm_par(*pool, x, s.n_rows, y, b, act);
            ASSERT_TRUE(same_bits(y, want))
                << "half " << half << " tiled " << tiled << " rows " << s.n_rows << " in " << s.in << " out " << s.out
                << " act " << int(act) << " bias " << with_bias << " threads " << pool->threads();
          }
        }
      }
    }
  }
}

TEST(GemmPar, BatchOfProductsEqualsOneGemmParEach) {
  ThreadPool p1(1), p4(4);
  // Row counts off the 32-column chunk, one below the inline threshold, f32 and f16.
  const Mat mats[] = {random_mat(true, 1536, 512, 21), random_mat(false, 33, 40, 22), random_mat(true, 7, 16, 23),
                      random_mat(true, 1024, 512, 24)};
  const auto x512 = random_vec(512, 25), x40 = random_vec(40, 26), x16 = random_vec(16, 27);
  const auto bias = random_vec(1536, 28);
  const std::span<const float> xs[] = {x512, x40, x16, x512};
  const Act acts[] = {Act::None, Act::Silu, Act::GeluTanh, Act::Gelu};
  for (ThreadPool* pool : {&p1, &p4}) {
    std::vector<std::vector<float>> got, want;
    std::vector<tavlin_tts::GemvJob> jobs;
    for (size_t j = 0; j < 4; ++j) {
      got.emplace_back(mats[j].rows, 12345.0f);
      want.emplace_back(mats[j].rows);
      // Jobs 0 and 2 get a bias cut to their own row count, 1536 and 7 values of the shared
      // vector; jobs 1 and 3 run without one, so one batch mixes both kinds.
      const auto b = j % 2 == 0 ? std::optional<std::span<const float>>(std::span(bias).first(mats[j].rows))
                                : std::nullopt;
      mats[j].gemm_par(*pool, xs[j], 1, want.back(), b, acts[j]);
      // A later emplace_back may move the vectors inside got, but a moved vector keeps its heap
      // buffer, so a view of its elements taken here stays valid until the batch runs.
      jobs.push_back({&mats[j], xs[j], got.back(), b, acts[j]});
    }
    tavlin_tts::gemv_par_batch(*pool, jobs);
    for (size_t j = 0; j < 4; ++j) EXPECT_TRUE(same_bits(got[j], want[j])) << j << " threads " << pool->threads();
  }
}

// The split pair against its definition (hidden units, then block terms
// added in block order) bit for bit, whatever the pool and the row count
// (parts by block up to 8 rows, by row groups beyond), and against the
// unsplit second product within the summation bound.
TEST(FfPair, BlockTermsInOrderWithTheSameBitsForEveryPoolAndRowCount) {
  struct Case {
    size_t in, hidden, out, width;
  };
  const Case cases[] = {{32, 64, 24, 16}, {40, 70, 33, 32}, {16, 5, 7, 8}, {512, 2048, 512, 256}};
  ThreadPool p1(1), p2(2), p4(4);
  for (bool half : {false, true}) for (bool tiled : {false, true}) {
    for (const Case& c : cases) {
      const Mat w1 = random_mat(half, c.hidden, c.in, 31), w2 = random_mat(half, c.out, c.hidden, 32);
      const std::vector<Mat> blocks = tavlin_tts::column_blocks(w2, c.width, tiled);
      // Rounded up, because the last block may be narrower: 70 hidden units at width 32 give 101 /
      // 32 = 3 blocks of 32, 32 and 6 columns, and 5 units at width 8 give one block of 5.
      ASSERT_EQ(blocks.size(), (c.hidden + c.width - 1) / c.width);
      const auto bias = random_vec(c.hidden, 33);
      const tavlin_tts::FfPair ff{&w1, blocks, std::span<const float>(bias), Act::Silu};
      const size_t max_rows = 13;
      const auto x = random_vec(max_rows * c.in, 34);
      // The definition, one row at a time.
      std::vector<float> want(max_rows * c.out);
      // Every row depends on its own input alone, so the 13 rows computed here once serve each
      // smaller row count below as a prefix.
      for (size_t r = 0; r < max_rows; ++r) {
        std::vector<float> h(c.hidden), term(c.out), plain(c.out);
        w1.gemm(std::span<const float>(x).subspan(r * c.in, c.in), 1, h);
        tavlin_ops::add_inplace(h, bias);
        tavlin_ops::silu_inplace(h);
        const std::span<float> y(want.data() + r * c.out, c.out);
        for (size_t k = 0; k < blocks.size(); ++k) {
          const auto hk = std::span<const float>(h).subspan(k * c.width, blocks[k].cols);
          // The first block writes straight into y instead of being added to zeros: 0.0 + -0.0 is
          // 0.0, which would lose a sign bit that same_bits compares.
          blocks[k].gemm(hk, 1, k == 0 ? y : std::span<float>(term));
          if (k > 0) tavlin_ops::add_inplace(y, term);
        }
        w2.gemm(h, 1, plain);
        for (size_t o = 0; o < c.out; ++o) {
          double abs_sum = 0;
          for (size_t i = 0; i < c.hidden; ++i) abs_sum += std::fabs(weight(w2, o, i) * h[i]);
          // Both sides are rounded, each within (hidden + 1) * kU * abs_sum of the exact sum, so
          // their difference may reach twice that.
          ASSERT_NEAR(y[o], plain[o], 2 * (c.hidden + 1) * kU * abs_sum * 1.01) << c.hidden << " " << o;
        }
      }
      for (size_t n_rows : {1u, 2u, 8u, 9u, 13u}) {
        // Scratch space: parts has room for one full output per block, for example 3 * 2 * 33 =
        // 198 floats for the second case with 2 rows. Neither buffer is cleared between pools, so
        // leftovers of one run must not reach the next result.
        std::vector<float> hidden(n_rows * c.hidden), parts(blocks.size() * n_rows * c.out);
        for (ThreadPool* pool : {&p1, &p2, &p4}) {
          std::vector<float> y(n_rows * c.out, 12345.0f);
          tavlin_tts::ff_pair_par(*pool, ff, std::span<const float>(x).first(n_rows * c.in), n_rows, hidden, parts, y);
          ASSERT_TRUE(same_bits(y, std::span<const float>(want).first(n_rows * c.out)))
              << "half " << half << " tiled " << tiled << " hidden " << c.hidden << " rows " << n_rows << " threads " << pool->threads();
        }
      }
    }
  }
}

TEST(GemmPar, ActivationsAndBiasOrder) {
  // One weight 1: y = act(x + b); bias goes first.
  const Mat m = Mat::from_f32(1, 1, {1.0f});
  ThreadPool pool(1);
  const std::vector<float> x = {1.0f}, bias = {-2.0f};
  std::vector<float> y(1);
  m.gemm_par(pool, x, 1, y, bias, Act::None);
  EXPECT_EQ(y[0], -1.0f);
  m.gemm_par(pool, x, 1, y, bias, Act::Silu);
  // SiLU of 1 - 2 = -1 is about -0.269. Activating first and adding the bias afterwards would give
  // about -1.269.
  EXPECT_NEAR(y[0], -1.0 / (1.0 + std::exp(1.0)), 4e-7);
  m.gemm_par(pool, x, 1, y, std::nullopt, Act::GeluTanh);
  // At 1 the tanh form gives about 0.84119 and the exact form about 0.84134, so a tolerance of
  // 4e-7 tells the two apart.
  EXPECT_NEAR(y[0], 0.5 * (1 + std::tanh(0.7978846 * (1 + 0.044715))), 4e-7);
  m.gemm_par(pool, x, 1, y, std::nullopt, Act{200});  // unknown byte: exact GELU
  EXPECT_NEAR(y[0], 0.5 * (1 + std::erf(1 / std::sqrt(2.0))), 4e-7);
}

TEST(GemmPar, AllocatesNothingOnAnyPath) {
  ThreadPool pool(4);
  const Mat m = random_mat(true, 1026, 64, 5);
  const auto x = random_vec(16 * 64, 6);
  const auto bias = random_vec(1026, 7);
  std::vector<float> y(16 * 1026);
  // With 64 inputs and 1026 outputs even one row is 65664 multiply-adds, past the caller path; 1
  // and 8 rows take the column split, 16 the row split.
  for (size_t n_rows : {1u, 8u, 16u}) {
    auto xs = std::span<const float>(x).first(n_rows * 64);
    auto ys = std::span<float>(y).first(n_rows * 1026);
    m.gemm_par(pool, xs, n_rows, ys, bias, Act::Silu);  // warm-up
    const size_t before = tavlin_test::g_allocations.load();
    for (int i = 0; i < 50; ++i) m.gemm_par(pool, xs, n_rows, ys, bias, Act::Silu);
    EXPECT_EQ(tavlin_test::g_allocations.load(), before) << n_rows;
  }
}

}  // namespace
