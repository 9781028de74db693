/*
 * Computes rotary position angles and applies them to rows of attention heads. make() fixes the
 * frequencies, tables() turns one position into sines and cosines, and apply() rotates rows with
 * them.
 */
#include "rope.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavlin_tts {

Rope Rope::make(size_t head_width, double max_period) {
  Rope r;
  r.head_width = head_width;
  // freqs[i] becomes max_period^(-2i / head_width): width 4 and period 10000 give 1 and 0.01.
  const float s = static_cast<float>(-2.0 * std::log(max_period) / static_cast<double>(head_width));
  r.freqs.resize(head_width / 2);
  for (size_t i = 0; i < r.freqs.size(); ++i) r.freqs[i] = std::exp(static_cast<float>(i) * s);
  return r;
}

void Rope::tables(size_t pos, std::span<float> sin, std::span<float> cos) const {
  const float p = static_cast<float>(pos);
  for (size_t i = 0; i < freqs.size(); ++i) {
    const float a = freqs[i] * p;
    sin[i] = std::sin(a);
    cos[i] = std::cos(a);
  }
}

void Rope::apply(std::span<float> x, std::span<const float> sin, std::span<const float> cos) {
  const size_t half = sin.size();
  const size_t width = 2 * half;
  // half is tested first because a zero width would make the modulo divide by zero.
  if (half == 0 || x.size() % width != 0 || cos.size() != half) {
    std::fprintf(stderr, "tavlin: Rope::apply: row is not a multiple of the head width\n");
    std::abort();
  }
  for (size_t base = 0; base < x.size(); base += width) {
    for (size_t j = 0; j < half; ++j) {
      // Both values are copied first, since the second result still needs the old a.
      const float a = x[base + 2 * j], b = x[base + 2 * j + 1];
      x[base + 2 * j] = a * cos[j] - b * sin[j];
      x[base + 2 * j + 1] = b * cos[j] + a * sin[j];
    }
  }
}

}  // namespace tavlin_tts
