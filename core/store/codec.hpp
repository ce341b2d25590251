// How the record store turns records into their stored JSON text and back. Every record type is
// read and written by the program's JSON dialect; `Codec` is the one place that names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#if __has_include("contracts/json/dialect.hpp")
#include "contracts/json/dialect.hpp"
#define LUMIVALE_STORE_HAS_DIALECT 1
#endif

namespace core::store {

// write: the compact text form. read: the strict reader; the error is the reader's own text.
#ifdef LUMIVALE_STORE_HAS_DIALECT
template <class T>
struct Codec {
  static tl::expected<std::string, std::string> write(const T& value) {
    return contracts::json::to_text(value);
  }
  static tl::expected<T, std::string> read(std::string_view text) {
    auto r = contracts::json::from_text<T>(text);
    if (!r) return tl::unexpected(r.error().text());
    return std::move(*r);
  }
};
#else
template <class T>
struct Codec;
#endif

// The text that a key column holds for an enumeration value: the string of its JSON form, or
// none when that form is not a string.
template <class E>
std::optional<std::string> enum_text(const E& value) {
  auto text = Codec<E>::write(value);
  if (!text) return std::nullopt;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
  return parsed.template get<std::string>();
}

// Reads a column's text as an enumeration value, as its JSON string would be read.
template <class E>
tl::expected<E, std::string> enum_from_text(std::string_view text) {
  std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Codec<E>::read(json);
}

}  // namespace core::store
