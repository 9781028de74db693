/*
 * Pins the generator's state and first output for seed 0 to fixed constants, then checks the range
 * and repeatability of 10000 draws per seed.
 */
#include "tavlin_ops/rng.h"

#include <gtest/gtest.h>

namespace {

using tavlin_ops::Xoshiro256StarStar;

TEST(Rng, SeedZeroMatchesPublishedSplitmixAndXoshiro) {
  Xoshiro256StarStar rng(0);
  EXPECT_EQ(rng.state[0], 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.state[1], 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.state[2], 0x06C45D188009454FULL);
  EXPECT_EQ(rng.state[3], 0xF88BB8A8724C81ECULL);
  // Copied before next_u64() advances the state, so both calls draw from the same word.
  Xoshiro256StarStar copy = rng;
  EXPECT_EQ(rng.next_u64(), 0x99EC5F36CB75F2B4ULL);
  const float u = copy.next_f32();
  // 0x99EC5F is the top 24 bits of that word, scaled by 2^24.
  EXPECT_EQ(u, static_cast<float>(0x99EC5F) / 16777216.0f);
  EXPECT_NEAR(u, 0.60126299f, 1e-7f);
}

TEST(Rng, DrawsStayInUnitIntervalAndRepeatPerSeed) {
  Xoshiro256StarStar a(12345), b(12345), c(12346);
  bool differs = false;
  for (int i = 0; i < 10000; ++i) {
    const float x = a.next_f32();
    ASSERT_GE(x, 0.0f);
    ASSERT_LT(x, 1.0f);
    const float y = b.next_f32();
    ASSERT_EQ(x, y);
    differs |= (x != c.next_f32());
  }
  EXPECT_TRUE(differs);
}

}  // namespace
