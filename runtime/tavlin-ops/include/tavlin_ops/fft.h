// In-place complex FFT of a power-of-two size in double precision, with the
// twiddles and the bit-reversal table computed once per size.
//
// Usage: `FftPlan plan = FftPlan::make(1024);  plan.forward(buffer);`
// forward() computes X[k] = sum_n x[n] e^{-2 pi i k n / N}; an inverse real
// transform is forward() of the conjugated spectrum, conjugated back (the
// decoder only needs its real part, so it skips that last conjugation).
// Threads: a plan is immutable; forward() may run on many threads at once on
// disjoint buffers. Ownership: the plan owns its tables; forward() allocates
// nothing. A size that is not a power of two, or a buffer of another length,
// is a bug in the caller and stops the process.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavlin_ops {

struct FftPlan {
  size_t n = 0;
  std::vector<std::complex<double>> twiddles;  // (cos x, sin x), x = k * (-2 pi) / n, k < n / 2
  std::vector<uint32_t> bitrev;                // i with its log2(n) low bits reversed

  static FftPlan make(size_t n);
  void forward(std::span<std::complex<double>> buffer) const;
};

}  // namespace tavlin_ops
