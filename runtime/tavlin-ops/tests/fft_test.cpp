/*
 * Checks the FFT plan against a naive DFT, its own scalar passes, and tables and transforms known
 * by hand. forward overwrites its argument, so the comparing tests take their reference or copy
 * from the input first.
 */
#include "tavlin_ops/fft.h"
#include "tavlin_ops/ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace tavlin_ops {
namespace {

// Naive DFT in long double as the reference.
std::vector<std::complex<long double>> dft(const std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  std::vector<std::complex<long double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<long double> s = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing k * j modulo n keeps the angle within one turn without changing its sine or
      // cosine: for n = 8, k = 3, j = 5, 15 becomes 7.
      const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * j) % n) / n;
      s += std::complex<long double>(x[j].real(), x[j].imag()) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    out[k] = s;
  }
  return out;
}

TEST(Fft, MatchesNaiveDftOnEverySizeFromOneTo2048) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t n = 1; n <= 2048; n *= 2) {
    std::vector<std::complex<double>> x(n);
    for (auto& v : x) v = {u(rng), u(rng)};
    const auto want = dft(x);
    const FftPlan plan = FftPlan::make(n);
    plan.forward(x);
    // Radix-2 error grows like log2(n) ulps of the largest term (~sqrt(n)).
    const double tol = 1e-15 * std::sqrt(static_cast<double>(n)) * (std::log2(static_cast<double>(n)) + 1) * 8;
    for (size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(x[k].real(), static_cast<double>(want[k].real()), tol) << "n " << n << " bin " << k;
      EXPECT_NEAR(x[k].imag(), static_cast<double>(want[k].imag()), tol) << "n " << n << " bin " << k;
    }
  }
}

// Bit for bit: the decoder's output is compared across machines by its bits.
TEST(Fft, TwinEqualsScalarPassesBitForBit) {
  if (!cpu_features().avx2) GTEST_SKIP() << "no AVX2 on this path";
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t n = 1; n <= 2048; n *= 2) {
    std::vector<std::complex<double>> x(n);
    for (auto& v : x) v = {u(rng), u(rng)};
    auto scalar = x;
    const FftPlan plan = FftPlan::make(n);
    plan.forward(x);
    const bool was = scalar_forced();
    force_scalar(true);
    plan.forward(scalar);
    // Restored before the assertion, which leaves the test on failure and would otherwise keep
    // later tests on the scalar path.
    force_scalar(was);
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(x.data(), scalar.data(), n * sizeof x[0]), 0) << "n " << n;
  }
}

TEST(Fft, PlanTables) {
  const FftPlan plan = FftPlan::make(8);
  // Each entry is its index with three bits reversed: 3 is 011, giving 110, or 6.
  EXPECT_EQ(plan.bitrev, (std::vector<uint32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  ASSERT_EQ(plan.twiddles.size(), 4u);
  EXPECT_DOUBLE_EQ(plan.twiddles[0].real(), 1.0);
  // Entry 2 is exp(-2 pi i * 2/8) = -i, which pins the exponent's negative sign.
  EXPECT_NEAR(plan.twiddles[2].imag(), -1.0, 1e-16);
}

TEST(Fft, ImpulseAndConstant) {
  const FftPlan plan = FftPlan::make(16);
  std::vector<std::complex<double>> x(16, {0.0, 0.0});
  x[0] = 1.0;
  plan.forward(x);
  for (auto v : x) EXPECT_EQ(v, std::complex<double>(1.0, 0.0));
  std::vector<std::complex<double>> c(16, {1.0, 0.0});
  plan.forward(c);
  // Sixteen ones add up in bin 0, so forward applies no 1/n scaling; in the other bins the roots
  // of unity cancel.
  EXPECT_DOUBLE_EQ(c[0].real(), 16.0);
  for (size_t k = 1; k < 16; ++k) EXPECT_NEAR(std::abs(c[k]), 0.0, 1e-14);
}

}  // namespace
}  // namespace tavlin_ops
