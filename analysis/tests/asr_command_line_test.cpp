// The speech program's command line: the integer reader's texts, the thread limits and the walk
// over the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/asr/command_line.hpp"

namespace asr_command_line_test {

namespace {

using namespace analysis::asr;

// Pins both the accepted range and the wording of each refusal, which the program passes on
// unchanged as its fatal text.
TEST(AsrThreads, ReadsSigned32BitDecimalsWithTheReaderTexts) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
    std::string error;
  };
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int. The
  // last case fixes the precedence: 99999999999x is reported as too large, not as an invalid
  // digit, so the overflow is met before the x is looked at.
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"+2", 2, ""},
      {"-3", -3, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"007", 7, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"2x", std::nullopt, "invalid digit found in string"},
      {" 2", std::nullopt, "invalid digit found in string"},
      {"2 ", std::nullopt, "invalid digit found in string"},
      {"--2", std::nullopt, "invalid digit found in string"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {"2147483648", std::nullopt, "number too large to fit in target type"},
      {"-2147483649", std::nullopt, "number too small to fit in target type"},
      {"99999999999x", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_i32(c.text);
    // A case without a value expects a refusal, and then the exact text counts.
    if (c.value) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// clamp_threads keeps a count within 1 to 64. default_threads takes half the processors, rounded
// down, within 1 to 4: 7 gives 3, 12 gives 4 rather than 6, and an unknown count of -1 gives 1.
TEST(AsrThreads, LimitsAndDefaults) {
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {64, 64}, {100, 64}})
    EXPECT_EQ(clamp_threads(in), out) << in;
  for (auto [cpus, out] : std::vector<std::pair<long, int>>{{-1, 1}, {0, 1}, {1, 1}, {2, 1}, {4, 2}, {7, 3}, {8, 4}, {12, 4}})
    EXPECT_EQ(default_threads(cpus), out) << cpus;
}

// Arguments are judged from left to right and the first fault wins: "--threads 2x --bogus"
// complains about the number, the reverse order about --bogus. The mode's name is not checked at
// this stage, so "x" parses, and "--model" is taken there as the value of --wav.
TEST(AsrArgs, WalksTheOptionsAndReportsTheFirstFault) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
  };
  const std::vector<Case> cases = {
      {{}, "falta el modo (transcribe | serve | vad | --version)"},
      {{"--version", "--foo"}, "argumento desconocido: --foo"},
      {{"transcribe", "--model", "m", "--wav"}, "falta el valor de --wav"},
      {{"transcribe", "--threads", "2x", "--bogus"}, "invalid digit found in string"},
      {{"transcribe", "--bogus", "--threads", "2x"}, "argumento desconocido: --bogus"},
      {{"transcribe", "--threads", ""}, "cannot parse integer from empty string"},
      {{"x", "--wav", "--model"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto got = parse_args(c.args, 3);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// An option consumes the next argument whatever it looks like, so the first "--threads" becomes
// the wav path and the second one is the option, whose 100 is clamped to 64. An empty language is
// kept as given and does not fall back to the default.
TEST(AsrArgs, LaterValuesWinAndValuesMayLookLikeOptions) {
  const std::vector<std::string> args = {"transcribe", "--model", "a.bin", "--model", "b.bin", "--wav", "--threads",
                                         "--threads", "100", "--language", "", "--prompt-file", "p.txt"};
  auto got = parse_args(args, 3);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mode, "transcribe");
  EXPECT_EQ(got->model, "b.bin");
  EXPECT_EQ(got->wav, "--threads");
  EXPECT_EQ(got->threads, 64);
  EXPECT_EQ(got->language, "");
  EXPECT_EQ(got->prompt_file, "p.txt");

  // The second argument of parse_args supplies the thread count when no --threads is given. The
  // three paths stay unset rather than empty, which lets later code tell "missing" from "empty".
  auto defaults = parse_args(std::vector<std::string>{"serve"}, 3);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->threads, 3);
  EXPECT_EQ(defaults->language, "es");
  EXPECT_FALSE(defaults->model);
  EXPECT_FALSE(defaults->wav);
  EXPECT_FALSE(defaults->prompt_file);
}

}  // namespace

}  // namespace asr_command_line_test
