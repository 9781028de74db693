// The machine's read bandwidth as the engine's benchmarks measure it, so the
// gemv's share and the step's floor divide by the same figure: a 1 GiB
// buffer (64-byte aligned, its pages touched first) read in 4 MiB chunks by
// the threads of a pool, each chunk through four 256-bit accumulators.
#pragma once

#include <immintrin.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "pool.h"

namespace bench_read {

inline constexpr size_t kBytes = size_t{1} << 30;
inline constexpr size_t kChunkBytes = size_t{4} << 20;

__attribute__((target("avx2"))) inline float read_chunk(const float* p, size_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  for (size_t i = 0; i + 32 <= n; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_load_ps(p + i));
    a1 = _mm256_add_ps(a1, _mm256_load_ps(p + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_load_ps(p + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_load_ps(p + i + 24));
  }
  const __m256 s = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, s);
  return lanes[0] + lanes[7];
}

inline const float* buffer() {
  static const float* p = [] {
    auto* b = static_cast<float*>(std::aligned_alloc(64, kBytes));
    for (size_t i = 0; i < kBytes / sizeof(float); ++i) b[i] = 1.0f;
    return b;
  }();
  return p;
}

// One pass over the buffer on the pool; returns the sums so nothing is
// optimised away.
inline float read_once(tavlin_tts::ThreadPool& pool, std::vector<float>& sums) {
  const size_t n_chunks = kBytes / kChunkBytes, floats = kChunkBytes / sizeof(float);
  sums.resize(n_chunks);
  const float* b = buffer();
  pool.run(n_chunks, [&](size_t k) { sums[k] = read_chunk(b + k * floats, floats); });
  return sums[0];
}

// The best of `repeats` passes, in bytes per second.
inline double best_bandwidth(unsigned threads, int repeats) {
  tavlin_tts::ThreadPool pool(threads);
  std::vector<float> sums;
  read_once(pool, sums);  // warm the pool
  double best = 0;
  volatile float sink = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    sink = read_once(pool, sums);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (kBytes / s > best) best = kBytes / s;
  }
  (void)sink;
  return best;
}

}  // namespace bench_read
