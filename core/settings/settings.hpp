// The program's configuration: one table `settings` of key -> compact JSON text. This module is
// the only code that reads and writes it. Keys are "area.name" ("core.authorized_roots").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/db.hpp"

namespace core::settings {

using core::store::Pool;

namespace detail {
// The stored JSON text of `key`, or none.
contracts::Result<std::optional<std::string>> get_text(Pool& pool, std::string_view key);
// Upserts `key` with the JSON text and the current time.
contracts::Status set_text(Pool& pool, std::string_view key, std::string_view json_text);
}  // namespace detail

// The stored value parsed as JSON (strictly), or none when the key was never set. Text that is
// not JSON gives INVALID_INPUT; a database failure DATABASE.
contracts::Result<std::optional<nlohmann::json>> get_raw(Pool& pool, std::string_view key);

// The stored value read as T by the dialect's reader, or none when the key was never set. A
// stored value of another shape (a null where T is not optional, a text where a list is expected)
// is INVALID_INPUT, never none.
template <class T>
contracts::Result<std::optional<T>> get(Pool& pool, std::string_view key) {
  auto text = detail::get_text(pool, key);
  if (!text) return contracts::fail(std::move(text).error());
  if (!text->has_value()) return std::optional<T>();
  auto value = contracts::json::from_text<T>(**text);
  if (!value) return contracts::fail(contracts::AppError::from_json(value.error().text()));
  return std::optional<T>(std::move(*value));
}

// As get, with `fallback` when the key was never set. A stored value that does not fit T is an
// error, not the fallback.
template <class T>
contracts::Result<T> get_or(Pool& pool, std::string_view key, T fallback) {
  auto value = get<T>(pool, key);
  if (!value) return contracts::fail(std::move(value).error());
  if (!value->has_value()) return fallback;
  return std::move(**value);
}

// Stores the value as compact JSON text with the current time; an existing key is replaced.
template <class T>
contracts::Status set(Pool& pool, std::string_view key, const T& value) {
  std::string text;
  try {
    text = contracts::json::to_text(value);
  } catch (const std::exception& e) {
    return contracts::fail(contracts::AppError::from_json(e.what()));
  }
  return detail::set_text(pool, key, text);
}

// Deletes the key; a key that is not there is a success.
contracts::Status remove(Pool& pool, std::string_view key);

}  // namespace core::settings
