/*
 * Checks that a module built for one Python series accepts only interpreters of that series, and
 * that the refusal message quotes both versions.
 */
#include <gtest/gtest.h>

#include "core/version_check.hpp"

using libkavit::InterpreterVersionMatches;

TEST(InterpreterVersion, SeriesMustMatchExactly) {
  struct Case {
    const char* compiled;
    const char* runtime;
    bool ok;
  };
  // A plain prefix test would take 3.110 for 3.11, so a digit after the prefix means another
  // series, while a space, a dot, a plus or the end is fine.
  const Case cases[] = {
      {"3.11", "3.11.7 (main, May  9 2026, 07:35:25) [GCC 12.2.0]", true},
      {"3.11", "3.11", true},
      {"3.11", "3.11+", true},
      {"3.11", "3.110", false},
      {"3.11", "3.1", false},
      {"3.11", "3.12.0", false},
      {"3.11", "", false},
      {"3.6", "3.6.8 (default)", true},
      {"3.6", "3.60.1", false},
      {"3.6", "3.7.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InterpreterVersionMatches(c.compiled, c.runtime), c.ok) << c.compiled << " / " << c.runtime;
}

TEST(InterpreterVersion, MismatchMessageNamesBothVersions) {
  EXPECT_EQ(libkavit::InterpreterVersionMismatch("3.11", "3.12.0 (main)"),
            "Python version mismatch: module was compiled for Python 3.11, but the interpreter "
            "version is incompatible: 3.12.0 (main).");
}
