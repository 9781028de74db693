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
  // The same twiddles in the order the passes use them: the pass over
  // blocks of 2h values reads entries h - 1 .. 2h - 2 (twiddles[j n / 2h]).
  std::vector<std::complex<double>> pass_twiddles;

  static FftPlan make(size_t n);
  // Radix-2 butterflies; the 256-bit twin (chosen like the kernels of ops.h,
  // and off under force_scalar) does the same operations two at a time, so
  // both give the same bits.
  void forward(std::span<std::complex<double>> buffer) const;
};

}  // namespace tavlin_ops
