// Readers of a capture FFmpeg's standard error: the start time it reports for each input, and
// the incident that its error text stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capture.hpp"

namespace capture::process {

// Fed every standard-error line of one run in order. FFmpeg writes "Input #N, ..." for each
// input, then an indented "Duration: ..., start: S, ..." line.
class InputStartParser {
 public:
  // (input index, start seconds) when the line carries the start of the input seen last.
  std::optional<std::pair<std::uint32_t, double>> feed(std::string_view line);

 private:
  std::optional<std::uint32_t> current_;
};

struct Classified {
  contracts::capture::IncidentKind kind = contracts::capture::IncidentKind::Other;
  std::string message;
  std::string recovery;

  friend bool operator==(const Classified&, const Classified&) = default;
};

// The incident the lines stand for: the lines are joined with line feeds and lower-cased, and the
// first row of known texts found decides. None when no row matches.
std::optional<Classified> classify(const std::vector<std::string>& lines);

}  // namespace capture::process
