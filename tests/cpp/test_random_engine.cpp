/*
 * Pins the generator's arithmetic to a hand computation and checks the states that system seeding
 * leaves behind.
 */
#include <gtest/gtest.h>

#include "core/minor_embedding/random_engine.hpp"

using libkavit::minor_embedding::PcgXshRs32;

TEST(EmbeddingRandomEngine, StepsAndDrawsAsAMultiplicativePcg) {
  PcgXshRs32 engine(3);
  EXPECT_EQ(engine(), 0u);
  EXPECT_EQ(engine.state(), 3 * PcgXshRs32::kMultiplier);
  // The next draw reads the state before its own step.
  const std::uint64_t s = engine.state();
  // The top three bits add 0 to 7 to the shift, and the cast keeps the low 32 bits.
  const auto expected = static_cast<std::uint32_t>(((s >> 22) ^ s) >> (22 + (s >> 61)));
  EXPECT_EQ(engine(), expected);
}

TEST(EmbeddingRandomEngine, SystemSeedsAreOddAndDiffer) {
  PcgXshRs32 a, b;
  libkavit::minor_embedding::SeedFromSystem(a);
  libkavit::minor_embedding::SeedFromSystem(b);
  EXPECT_EQ(a.state() & 3, 3u);
  EXPECT_EQ(b.state() & 3, 3u);
  EXPECT_NE(a.state(), b.state());
}
