/*
 * Checks how SolutionValues lays out a map from index to value as a flat vector, whose length
 * comes either from the largest index or from a given count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/decode.hpp"

using libkavit::SolutionValues;
using V = std::vector<std::int32_t>;

TEST(SolutionValues, FlatFillsGapsWithTheDefault) {
  EXPECT_EQ(SolutionValues(std::map<std::uint32_t, std::int32_t>{}, 1), V{});
  EXPECT_EQ(SolutionValues(std::map<std::uint32_t, std::int32_t>{{3, 0}}, 1), (V{1, 1, 1, 0}));
  EXPECT_EQ(SolutionValues(std::map<std::uint32_t, std::int32_t>{{3, 0}}, 5), (V{5, 5, 5, 0}));
  EXPECT_EQ(SolutionValues(std::map<std::uint32_t, std::int32_t>{{1, -7}, {0, 2}}, 0), (V{2, -7}));
}

TEST(SolutionValues, CountedDropsIndicesBeyondTheEnd) {
  // Index 4294967295 is the largest 32-bit value, where adding one wraps to zero; the counted form
  // must ignore it.
  std::map<std::uint32_t, std::int32_t> s{{0, 7}, {5, 8}, {4294967295u, 9}};
  EXPECT_EQ(SolutionValues(s, 1, 4), (V{7, 1, 1, 1}));
  EXPECT_EQ(SolutionValues(s, 0, 6), (V{7, 0, 0, 0, 0, 8}));
  EXPECT_EQ(SolutionValues(s, 1, 0), V{});
  EXPECT_EQ(SolutionValues(std::map<std::uint32_t, std::int32_t>{{1, 0}}, 1, 1), V{1});
}
