// Seeded random generator of the engine: xoshiro256** seeded by splitmix64.
//
// Usage: `Xoshiro256StarStar rng(seed); float u = rng.next_f32();`
// The draws of a seed are the same on every run and machine.
// Threads: one generator belongs to one thread at a time. Ownership: the
// four state words are the whole generator; copy it to fork a stream.
#pragma once

#include <array>
#include <cstdint>

namespace tavlin_ops {

struct Xoshiro256StarStar {
  std::array<uint64_t, 4> state{};

  explicit Xoshiro256StarStar(uint64_t seed);

  // Next 64-bit output; advances the state.
  uint64_t next_u64();
  // Uniform in [0, 1) from the top 24 bits of one output; may be exactly 0.
  float next_f32();
};

}  // namespace tavlin_ops
