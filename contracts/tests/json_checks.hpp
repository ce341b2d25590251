// Small readers shared by the record tests: the reader's error message (empty when the input
// reads) and the keys of an object in the order they are stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"

namespace json_checks {

// Message of the strict text reader, or empty when `text` reads as T.
template <class T>
std::string text_error(std::string_view text) {
  auto r = contracts::json::from_text<T>(text);
  return r ? std::string() : r.error().message;
}

// Message of the value reader, or empty when `value` reads as T.
template <class T>
std::string value_error(const nlohmann::json& value) {
  auto r = contracts::json::from_value<T>(value);
  return r ? std::string() : r.error().message;
}

// As value_error, on a value parsed from `text` first (a parse failure is prefixed "parse: ").
template <class T>
std::string value_text_error(std::string_view text) {
  auto v = contracts::json::parse_value(text);
  if (!v) return "parse: " + v.error().message;
  return value_error<T>(*v);
}

// The value path as a command answer prints it.
template <class T>
std::string value_text(const T& v) {
  return contracts::json::write_value(contracts::json::to_value(v));
}

// Sets the member at `pointer` to `value`, or removes it when there is no value.
inline void edit_at(nlohmann::json& object, const std::string& pointer, const std::optional<nlohmann::json>& value) {
  const nlohmann::json_pointer<std::string> at(pointer);
  if (value) {
    object[at] = *value;
  } else {
    object.at(at.parent_pointer()).erase(at.back());
  }
}

inline std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace json_checks
