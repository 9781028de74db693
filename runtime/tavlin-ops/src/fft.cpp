/*
 * Builds the tables for one transform size and runs the transform in place. make() computes the
 * twiddles, a second copy of them in pass order, and the bit-reversal table; forward() reorders
 * the buffer and then runs log2(n) butterfly passes. The vector path reads the pass-ordered copy
 * front to back, while the scalar path steps through the first table with a stride.
 */
#include "tavlin_ops/fft.h"

#include "ops.h"
#include "tavlin_ops/ops.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace tavlin_ops {
namespace {

[[noreturn]] void contract_failed(const char* what) {
  std::fprintf(stderr, "tavlin_ops: %s\n", what);
  std::abort();
}

}  // namespace

FftPlan FftPlan::make(size_t n) {
  // Zero needs its own test because 0 & (0 - 1) is also 0. The upper bound keeps every index
  // within the 32-bit entries of bitrev. Size 1 is valid: its twiddle tables are empty and
  // forward() leaves the value as it is.
  if (n == 0 || (n & (n - 1)) != 0 || n > (size_t{1} << 30)) contract_failed("fft: size is not a power of two");
  FftPlan plan;
  plan.n = n;
  unsigned bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  plan.twiddles.resize(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    const double x = static_cast<double>(k) * (-2.0 * std::numbers::pi) / static_cast<double>(n);
    plan.twiddles[k] = {std::cos(x), std::sin(x)};
  }
  plan.pass_twiddles.resize(n - 1);
  // The passes need 1 + 2 + 4 + ... + n / 2 = n - 1 entries. For n = 8, half = 1 fills entry 0
  // from twiddle 0, half = 2 fills entries 1 and 2 from twiddles 0 and 2, and half = 4 fills
  // entries 3 to 6 from twiddles 0 to 3.
  for (size_t half = 1; half < n; half *= 2)
    for (size_t j = 0; j < half; ++j) plan.pass_twiddles[half - 1 + j] = plan.twiddles[j * (n / (2 * half))];
  plan.bitrev.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    // Bit b moves to position bits - 1 - b: for n = 8, index 3 (011) becomes 6 (110).
    for (unsigned b = 0; b < bits; ++b) r |= static_cast<uint32_t>((i >> b) & 1u) << (bits - 1 - b);
    plan.bitrev[i] = r;
  }
  return plan;
}

void FftPlan::forward(std::span<std::complex<double>> buf) const {
  if (buf.size() != n) contract_failed("fft: buffer length is not the plan's size");
  // The comparison swaps each pair once; without it the later index of the pair would swap the
  // values back.
  for (size_t i = 0; i < n; ++i)
    if (i < bitrev[i]) std::swap(buf[i], buf[bitrev[i]]);
  // Iterative radix-2 decimation in time; the complex products are written
  // out so that no library routine changes their rounding. The buffer is
  // walked as interleaved doubles (the layout std::complex guarantees):
  // element-wise complex assignment stalls on store forwarding.
  double* p = reinterpret_cast<double*>(buf.data());
  if (n >= 4 && cpu_features().avx2) {
    avx2::fft_passes_avx2(p, reinterpret_cast<const double*>(pass_twiddles.data()), n);
    return;
  }
  const double* tw = reinterpret_cast<const double*>(twiddles.data());
  // Each pass joins neighbouring transforms of length half into ones of length size, so the passes
  // must run from small to large.
  for (size_t size = 2; size <= n; size *= 2) {
    const size_t half = size / 2, stride = n / size;
    for (size_t start = 0; start < n; start += size) {
      double* lo = p + 2 * start;
      double* hi = lo + 2 * half;
      for (size_t j = 0; j < half; ++j) {
        // Twiddles are interleaved pairs, hence the factor 2. For n = 8 and size = 4 the stride is
        // 2, so j = 1 reads doubles 4 and 5, which is twiddle 2.
        const double wr = tw[2 * j * stride], wi = tw[2 * j * stride + 1];
        const double br = hi[2 * j], bi = hi[2 * j + 1];
        const double tr = wr * br - wi * bi, ti = wi * br + wr * bi;
        // Both inputs are read into locals before the writes below, since the results replace them
        // in the same slots.
        const double ar = lo[2 * j], ai = lo[2 * j + 1];
        hi[2 * j] = ar - tr;
        hi[2 * j + 1] = ai - ti;
        lo[2 * j] = ar + tr;
        lo[2 * j + 1] = ai + ti;
      }
    }
  }
}

}  // namespace tavlin_ops
