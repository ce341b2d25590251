/*
 * Checks that compile_all runs and that an empty text gives an empty result.
 */
#include <gtest/gtest.h>
#include "privacy/detector.hpp"
TEST(Smoke, Compiles) { privacy::detector::compile_all(); EXPECT_TRUE(privacy::detector::detect("").empty()); }
