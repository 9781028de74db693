// Rotary position embedding of the language model's attention.
//
//   Rope rope = Rope::make(head_width, rope_max_period);
//   rope.tables(pos, sin, cos);       // head_width / 2 values each
//   Rope::apply(q_row, sin, cos);     // every head of the row, in place
//
// Pairs are interleaved: values (2j, 2j + 1) of each head rotate by the angle
// freqs[j] * pos. Immutable after make(); tables() and apply() allocate
// nothing and may run on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tavlin_tts {

struct Rope {
  size_t head_width = 0;     // attention head width, even
  std::vector<float> freqs;  // head_width / 2 values

  static Rope make(size_t head_width, double max_period);
  // sin and cos of freqs[i] * pos for i < head_width / 2.
  void tables(size_t pos, std::span<float> sin, std::span<float> cos) const;
  // Rotates every consecutive block of sin.size() * 2 values of x.
  static void apply(std::span<float> x, std::span<const float> sin, std::span<const float> cos);
};

}  // namespace tavlin_tts
