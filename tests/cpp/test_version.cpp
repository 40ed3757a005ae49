#include <gtest/gtest.h>

#include <string_view>

#include "core/version.hpp"

// The Python package and the C++ core must report the same release.
TEST(Version, MatchesPackageRelease) {
    EXPECT_EQ(std::string_view(libkavit::kVersion), "0.7.0");
}
