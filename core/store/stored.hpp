// What a stored record type declares to the record store, and the search entry of a record.
//
// A type becomes storable by specialising `Stored`:
//
//   template <> struct core::store::Stored<Idea> {
//     static constexpr std::string_view table = "ideas";
//     static constexpr std::string_view entity = "idea";
//     static constexpr std::array<std::string_view, 2> key_columns{"line_id", "status"};
//     static std::string id(const Idea& r) { return r.id; }
//     static std::vector<std::optional<std::string>> keys(const Idea& r) {
//       return {r.line_id, enum_text(r.status)};
//     }
//     static std::optional<SearchDoc> search(const Idea& r);  // optional member
//   };
//
// Table and column names come only from these declarations; nothing a caller passes at run time
// ever becomes part of a statement's text.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::store {

struct SearchDoc {
  std::string title;
  std::string body;
  std::optional<std::string> project_id;

  friend bool operator==(const SearchDoc&, const SearchDoc&) = default;
};

template <class T>
struct Stored;

template <class T>
concept StoredRecord = requires(const T& r) {
  { Stored<T>::table } -> std::convertible_to<std::string_view>;
  { Stored<T>::entity } -> std::convertible_to<std::string_view>;
  { Stored<T>::key_columns.size() } -> std::convertible_to<std::size_t>;
  { Stored<T>::id(r) } -> std::convertible_to<std::string>;
};

template <StoredRecord T>
std::vector<std::optional<std::string>> stored_keys(const T& r) {
  if constexpr (requires { Stored<T>::keys(r); }) {
    return Stored<T>::keys(r);
  } else {
    return {};
  }
}

template <StoredRecord T>
std::optional<SearchDoc> stored_search(const T& r) {
  if constexpr (requires { Stored<T>::search(r); }) {
    return Stored<T>::search(r);
  } else {
    return std::nullopt;
  }
}

template <StoredRecord T>
constexpr bool has_search_entry() {
  return requires(const T& r) { Stored<T>::search(r); };
}

// ---- text helpers for search entries ------------------------------------------------------------

// Removes Unicode white space (the White_Space property) at both ends; invalid UTF-8 is kept.
std::string trim_unicode(std::string_view text);

// The first `n` characters (Unicode scalar values) of a UTF-8 text; never splits a character.
std::string first_chars(std::string_view text, std::size_t n);

// The plain text of a script: every block's text trimmed of white space, blank ones skipped,
// joined with one blank line. Any type with `scenes[].blocks[].text` will do.
template <class Script>
std::string script_plain_text(const Script& script) {
  std::string out;
  bool first = true;
  for (const auto& scene : script.scenes) {
    for (const auto& block : scene.blocks) {
      std::string text = trim_unicode(block.text);
      if (text.empty()) continue;
      if (!first) out += "\n\n";
      out += text;
      first = false;
    }
  }
  return out;
}

}  // namespace core::store
