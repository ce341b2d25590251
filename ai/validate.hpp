// Checks on a structured answer of a language model: one JSON value (a Markdown fence allowed
// around it), the request's JSON Schema, and the closed set of sources it may cite; and the
// reduced schema that providers' structured-output modes accept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"

namespace ai::validate {

// Recorded for a citation that is not a text: can never equal a real identifier.
inline constexpr std::string_view kNonTextualMarker{"\0no-textual", 11};

// The one JSON value of the answer (strict reader: at most 127 levels, no repeated key, no
// byte-order mark). The error's detail gives the reader's fault and its position, never answer text.
contracts::Result<nlohmann::json> extract_json(std::string_view answer);

// Where the schema uses "pattern", "patternProperties" or "format" as a keyword (JSON pointers).
std::vector<std::string> regex_keywords(const nlohmann::json& schema);

// The instance against the schema; at most five faults, each "<JSON pointer>: <what fails>" in
// Spanish ("(raíz)" for the whole answer), never a value of the answer.
// A schema using a keyword of regex_keywords is refused with INTERNAL before anything is checked.
contracts::Status validate_schema(const nlohmann::json& schema, const nlohmann::json& instance);

// Appends the texts of every "source_ids" array and "source_id" member, at any depth.
void collect_source_ids(const nlohmann::json& value, std::vector<std::string>& out);

// Refuses an answer citing an identifier outside `allowed`.
contracts::Status enforce_closed_sources(const nlohmann::json& value, const std::vector<std::string>& allowed);

// The schema without the keywords providers refuse, object schemas closed.
nlohmann::json sanitize_for_structured_output(const nlohmann::json& schema);

// Kinds of failed check, numbered by this validator (0 for a fault it does not know).
enum class CheckKind : int {
  Unknown = 0,
  AdditionalProperties,
  Items,
  Type,
  UniqueItems,
  Const,
  Required,
  Dependencies,
  PatternProperties,
  Properties,
  AnyOf,
  AllOf,
  IfThenElse,
  Contains,
  Enum,
  Format,
  AdditionalItems,
  Maximum,
  MaxItems,
  MaxLength,
  MaxProperties,
  Minimum,
  MinItems,
  MinLength,
  MinProperties,
  MultipleOf,
  Not,
  OneOf,
  Pattern,
};

}  // namespace ai::validate
