// One edit operation as the offline rules or an AI answer give it, before any check: a kind name,
// times in floating-point milliseconds of the piece's timeline and loose parameters, none of them
// trusted. The sixteen fields keep this order (the positional form of an answer relies on it).
// An operation with every field absent and an empty kind name is the empty operation.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace media::assistant {

struct RawOp {
  std::string type;  // the kind's name; empty when absent
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  std::optional<std::string> reason;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> variant;
  std::optional<std::string> style;
  std::optional<double> duration_ms;
  std::optional<std::vector<std::string>> words;
  std::optional<std::string> source_ref;
  std::optional<std::string> element_ref;
  std::optional<std::string> click_ref;
  std::optional<bool> focus;
  std::optional<bool> show_label;
  std::optional<double> scale;

  friend bool operator==(const RawOp&, const RawOp&) = default;
};

}  // namespace media::assistant
