/*
 * Expands one 64-bit seed into four state words, then steps them with shifts, xors and a rotation
 * to yield 64-bit integers or floats.
 */
#include "tavlin_ops/rng.h"

namespace tavlin_ops {
namespace {

constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Xoshiro256StarStar::Xoshiro256StarStar(uint64_t seed) {
  for (uint64_t i = 0; i < 4; ++i) {
    uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    state[i] = z ^ (z >> 31);
  }
}

uint64_t Xoshiro256StarStar::next_u64() {
  const uint64_t result = rotl(state[1] * 5, 7) * 9;
  // Saved here because state[1] changes before t is mixed in.
  const uint64_t t = state[1] << 17;
  state[2] ^= state[0];
  state[3] ^= state[1];
  state[1] ^= state[2];
  state[0] ^= state[3];
  state[2] ^= t;
  state[3] = rotl(state[3], 45);
  return result;
}

// Keeps the top 24 bits, so results run from 0 to 1 - 2^-24.
float Xoshiro256StarStar::next_f32() {
  // 24 bits fit a float's significand exactly, so the product is exact.
  return static_cast<float>(next_u64() >> 40) * 0x1p-24f;
}

}  // namespace tavlin_ops
