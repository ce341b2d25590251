// THE JSON DIALECT: one mechanism for every JSON record of the program.
//
// A record, enum or tagged union is declared once, next to its type, with the macros below; four
// codecs follow from that declaration. The declaration costs a file that includes it next to
// nothing: the description of the fields is a template, made only where a codec of the type is.
//
//   to_text<T>(v)      text writer: compact, keys in declaration order, f32 as its shortest text
//                      (format_f32), f64 as format_f64, whole floats keep ".0", non-finite floats
//                      null. The form of stored records, event texts and anything hashed.
//   to_value<T>(v)     value writer: an nlohmann::json whose objects keep their keys in byte order
//                      (nlohmann's std::map); an f32 is widened to f64 (0.1f -> 0.10000000149011612).
//                      The form of command answers. Print it with write_value, never dump().
//   from_text<T>(s)    strict text reader (rules below); errors carry a line and column.
//   from_value<T>(j)   value reader, the same rules on a parsed value (command arguments); its errors
//                      have no position.
//
// No record has a hand-written codec: declare it and use these four.
//
// A record or union that many files share is also declared LUMI_JSON_EXTERN(T) right after its
// declaration, and its codec compiled once by LUMI_JSON_INSTANTIATE(T) in its area's .cpp file
// (see contracts/json/instantiate.hpp); every other file then only calls it. Enums stay inline.
//
// ---- Declaring -------------------------------------------------------------------------------------
// At namespace scope, in the namespace of the type, after its definition. Fields are listed once, in
// declaration order; the JSON key is the member's name.
//
//   struct Replacement { std::string from; std::string to; };
//   LUMI_JSON_RECORD(Replacement, from, to)
//
// A field may be written `(member, option...)` with these options:
//   rename("key")        the JSON key differs from the member's name
//   omit_absent          std::optional only: an absent value is left out on writing (the default
//                        is to write null); reading is unchanged (absent key or null -> nullopt)
//   default_value(x)     the key may be missing (object form) or the element left off (positional
//                        form): the field takes x. A null is still a type error unless the field
//                        is a std::optional.
//   defaulted            the same with the member type's value-initialised value (false, 0, "", [])
// Record options go in LUMI_JSON_RECORD_X, before the fields:
//   positional_tail(n)   the positional (array) form may leave off the last n fields; each left-off
//                        field takes its default_value if it has one, else its value-initialised
//                        value (nullopt for an optional). Default 0.
//   count_values_held    a positional form that ends early is refused naming the number of values
//                        it held ("invalid length 5, ..."), even where a defaulted field before
//                        the first field that cannot be left off was filled in; without it the
//                        error names that field's place.
//
//   struct AppErrorLike { Code code; std::string message; std::optional<std::string> detail;
//                         std::optional<std::string> recovery; bool retryable = false; };
//   LUMI_JSON_RECORD(AppErrorLike, code, message, (detail, omit_absent), (recovery, omit_absent),
//                    (retryable, default_value(false)))
//   struct ListArgs { std::string filter; bool include_archived = false; };
//   LUMI_JSON_RECORD_X(ListArgs, positional_tail(1), filter, (include_archived, defaulted))
//   struct NoArgs {};
//   LUMI_JSON_RECORD(NoArgs)          // any object, or an empty array
//
// Unit enums, each value with its exact JSON text, in declaration order (the order used by the
// "expected one of" list):
//
//   enum class Severity { Low, High };
//   LUMI_JSON_ENUM(Severity, (Low, "LOW"), (High, "HIGH"))
//
// Tagged unions over std::variant (each alternative a declared record; list every alternative in
// the variant's order with its tag text):
//
//   using Location = std::variant<TextLoc, FrameLoc>;
//   LUMI_JSON_UNION_INTERNAL(Location, "type", (TextLoc, "TEXT"), (FrameLoc, "FRAME"))
//       {"type":"TEXT","char_start":1,"char_end":4}: the tag may stand anywhere in the object,
//       the alternative's fields inline; positional form ["TEXT",1,4]. Written with the tag first.
//   LUMI_JSON_UNION_BUFFERED(Kind, "type", (Media, "MEDIA"), (Marker, "MARKER"))
//       internally tagged, and the alternative's fields are read as held content, the way a reader
//       that buffers the tagged object first sees them: a short positional form expects
//       "struct variant Kind::Media with 8 elements" ("with 1 element"); a positional form longer
//       than its record, the alternative's or one nested in it, is "invalid length 10, expected
//       8 elements in sequence" (values after the tag counted); a nested enum also reads
//       {"TEXT": {}}, and a map of no or several keys is "invalid value: map, expected map with a
//       single key", any other non-string "invalid type: ..., expected string or map".
//   using Event = std::variant<EntityChanged, Notice>;
//   LUMI_JSON_UNION_ADJACENT(Event, "type", "payload", (EntityChanged, "ENTITY_CHANGED"), (Notice, "NOTICE"))
//       {"type":"ENTITY_CHANGED","payload":{"entity":"idea","id":"..."}}, keys in any order;
//       positional form ["ENTITY_CHANGED",{...}]. An alternative with no fields is written and read
//       without "payload".
// The union macro must stand in a namespace of one of the alternatives (lookup goes through them).
//
// Field types: bool; std::int8_t..std::int64_t and std::uint8_t..std::uint64_t (strict widths);
// float (read straight from the digits as a float) and double; std::string (UTF-8); std::optional<T>;
// std::vector<T>; std::map<std::string, T>; declared records, enums and unions; nlohmann::json (any
// value passes through; inside text it is read with the same strictness); RawJson (any value, kept
// as its text, see below); DecimalSeconds (a JSON number of seconds converted exactly, from its
// digits, to integer nanoseconds). Other types: specialise contracts::json::Codec<T> (see
// detail/codec.hpp for the four functions).
//
// RawJson holds one value as the bytes it stood in, blanks inside included, so that a caller can
// measure it before building anything from it (parse_value(raw.text) afterwards). From text it is
// checked as an unknown key's value is (syntax, UTF-8, repeated keys; no nesting limit, no float
// range): those two checks come when the text is parsed. null is a value ("null"). From a value it
// is the compact text of the value (write_value). Written back verbatim (an empty text as null);
// as a value it is the parsed text (null when it does not parse).
//
// ---- Reader rules ----------------------------------------------------------------------------------
// - Object form or positional array form (one element per field in order, optionals included).
// - Keys match exactly (after unescaping); unknown keys are skipped with their value, whatever its
//   depth (skipped values do not count toward the nesting limit).
// - Text: a key met twice anywhere (known, unknown, inside skipped values, inside nlohmann::json
//   fields) fails at once with "duplicate field `k`". A value holds each key once already.
// - null only for std::optional (and nlohmann::json) fields: "invalid type: null, expected a boolean".
// - Missing fields: the first missing in declaration order, "missing field `x`".
// - Positional form too short: "invalid length 1, expected struct Replacement with 2 elements";
//   too long: "trailing characters" / "trailing comma" (text), "invalid length 3, expected fewer
//   elements in array" (value).
// - Integers: no fraction, no exponent ("invalid type: floating point `2.0`, expected u8"), within
//   the width ("invalid value: integer `-1`, expected u32"); -0 is a float, as in the reference.
// - Floats: any number; an f32 beyond the f32 range is "invalid value: floating point `…`, expected f32".
// - Enums: the exact text or {"TEXT": null}; "unknown variant `X`, expected one of `A`, `B`, `C`".
//   From a text that holds neither a string nor a map (a number, true, null, an array) the text
//   reader says "expected value", as the reference does; the value reader says "invalid type: …".
// - Text documents: nesting at most 127 levels ("recursion limit exceeded"), strings valid UTF-8,
//   no byte-order mark, only space/tab/LF/CR after the value ("trailing characters"). Syntax faults
//   use the reference texts ("EOF while parsing a value", "expected value", "trailing comma",
//   "key must be a string", ...). Every text-reader error has " at line L column C" in text();
//   columns count bytes from 1. Error texts never quote more of the input than the offending
//   scalar (a string value, a key name, a number).
//
// ---- Generic values -------------------------------------------------------------------------------
//   parse_value(s)        strict parse of any JSON text into nlohmann::json (the rules above; integers
//                         within u64/i64 stay exact integers, others become doubles)
//   write_value(j)        compact text of a value: keys as stored (byte order), numbers by the
//                         dialect's formatter (format_f64), strings as the text writer writes them
//   pretty_text(s)        a compact text (as the writers produce it) laid out with one member or
//                         element per line, two spaces per level, ": " after a key, "[]" and "{}"
//                         for empty lists and objects, no final line break; key order and strings
//                         are kept as they stand (record manifests keep declaration order)
//   write_value_pretty(j) pretty_text(write_value(j)) (reports)
//   make_valid_utf8(s)    text from files and tools, made valid before it enters a record
//
// Turning an error into an AppError: contracts::AppError::from_json(err.text()).
// Command arguments: parse the text with parse_value (repeated keys and a byte-order mark refused)
// and read the record with from_value, so the description has no position and a too-long
// positional form says "invalid length N, expected fewer elements in array".
//
// ---- Where the dialect differs from serde_json (whose texts and positions it otherwise follows) ----
// - A repeated key is refused everywhere in text: maps, generic values, unknown and skipped values.
// - f32 is read straight from the digits (std::from_chars), not through f64; beyond the f32 range it
//   is refused. Every float is parsed correctly rounded.
// - Invalid UTF-8 inside a string is "invalid unicode code point" at the closing quote; outside
//   strings it is an unexpected byte ("expected value", "trailing characters").
// - Inside a skipped value a comma before a closing bracket is "trailing comma".
// - Internally tagged unions: the alternative's fields are read where they stand, so their errors
//   carry their own positions; a missing field stands at the closing brace. A tag must be a string
//   ("invalid type: integer `1`, expected variant identifier"), never a variant index.
// - In "string \"…\"" descriptions only ASCII control characters are escaped.
// - Writers never fail: invalid UTF-8 in a std::string is written as U+FFFD, non-finite floats as null.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "contracts/json/detail/codec.hpp"
#include "contracts/json/detail/core.hpp"
#include "contracts/json/detail/pp.hpp"

// ---- declaration macros ---------------------------------------------------------------------------
#define LUMI_JSON_RECORD(T, ...) LUMI_JSON_RECORD_X(T, ::contracts::json::options::no_record_options{}, __VA_ARGS__)

#define LUMI_JSON_RECORD_X(T, record_options, ...)                                                        \
  void lumi_json_record_tag(const T*);                                                                    \
  template <class LumiSelf>                                                                               \
    requires ::std::is_same_v<LumiSelf, T>                                                                \
  inline const auto& lumi_json_record_meta(const LumiSelf*) {                                             \
    using ::contracts::json::options::count_values_held;                                                  \
    using ::contracts::json::options::default_value;                                                      \
    using ::contracts::json::options::defaulted;                                                          \
    using ::contracts::json::options::omit_absent;                                                        \
    using ::contracts::json::options::positional_tail;                                                    \
    using ::contracts::json::options::rename;                                                             \
    (void)count_values_held;                                                                              \
    (void)defaulted;                                                                                      \
    (void)omit_absent;                                                                                    \
    static const auto meta = ::contracts::json::detail::make_record_meta<LumiSelf>(                       \
        #T, record_options LUMI_PP_FOR_EACH(LUMI_JSON_FIELD_ITEM, LumiSelf, __VA_ARGS__));                \
    return meta;                                                                                          \
  }

#define LUMI_JSON_ENUM(E, ...)                                                                            \
  void lumi_json_enum_tag(const E*);                                                                      \
  template <class LumiSelf>                                                                               \
    requires ::std::is_same_v<LumiSelf, E>                                                                \
  inline const auto& lumi_json_enum_meta(const LumiSelf*) {                                               \
    static const auto meta = ::contracts::json::detail::make_enum_meta<LumiSelf>(                         \
        #E, {LUMI_PP_FOR_EACH(LUMI_JSON_ENUM_ITEM, LumiSelf, __VA_ARGS__)});                              \
    return meta;                                                                                          \
  }

#define LUMI_JSON_UNION_INTERNAL(V, tag_key, ...)                                                         \
  void lumi_json_union_tag(const V*);                                                                     \
  template <class LumiSelf>                                                                               \
    requires ::std::is_same_v<LumiSelf, V>                                                                \
  inline const auto& lumi_json_union_meta(const LumiSelf*) {                                              \
    static const auto meta = ::contracts::json::detail::make_union_meta<LumiSelf>(                        \
        #V, tag_key, std::string_view{} LUMI_PP_FOR_EACH(LUMI_JSON_ALT_ITEM, V, __VA_ARGS__));            \
    return meta;                                                                                          \
  }

#define LUMI_JSON_UNION_BUFFERED(V, tag_key, ...)                                                         \
  void lumi_json_union_tag(const V*);                                                                     \
  template <class LumiSelf>                                                                               \
    requires ::std::is_same_v<LumiSelf, V>                                                                \
  inline const auto& lumi_json_union_meta(const LumiSelf*) {                                              \
    static const auto meta = ::contracts::json::detail::make_buffered_union_meta<LumiSelf>(               \
        #V, tag_key LUMI_PP_FOR_EACH(LUMI_JSON_ALT_ITEM, V, __VA_ARGS__));                                \
    return meta;                                                                                          \
  }

#define LUMI_JSON_UNION_ADJACENT(V, tag_key, content_key, ...)                                            \
  void lumi_json_union_tag(const V*);                                                                     \
  template <class LumiSelf>                                                                               \
    requires ::std::is_same_v<LumiSelf, V>                                                                \
  inline const auto& lumi_json_union_meta(const LumiSelf*) {                                              \
    static const auto meta = ::contracts::json::detail::make_union_meta<LumiSelf>(                        \
        #V, tag_key, content_key LUMI_PP_FOR_EACH(LUMI_JSON_ALT_ITEM, V, __VA_ARGS__));                   \
    return meta;                                                                                          \
  }

// After the declaration of a record or union, in the same namespace: its codec is compiled once,
// where LUMI_JSON_INSTANTIATE names it (contracts/json/instantiate.hpp), instead of in every file
// that reads or writes it. Meant for the records many files share.
#define LUMI_JSON_EXTERN(T) void lumi_json_extern(const T*);

namespace contracts::json {

// ---- the four codecs ---------------------------------------------------------------------------------
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Codec<T>::write_text(out, v);
  return out;
}

template <class T>
nlohmann::json to_value(const T& v) {
  return Codec<T>::to_value(v);
}

template <class T>
tl::expected<T, JsonError> from_text(std::string_view text) {
  detail::TextReader r(text);
  T out{};
  if (!Codec<T>::read_text(r, out) || !r.end_document()) {
    r.fix_position();
    return tl::unexpected(r.take_error());
  }
  return out;
}

template <class T>
tl::expected<T, JsonError> from_value(const nlohmann::json& j) {
  T out{};
  JsonError err;
  if (!Codec<T>::read_value(j, out, err)) return tl::unexpected(std::move(err));
  return out;
}

// ---- generic values -----------------------------------------------------------------------------------
tl::expected<nlohmann::json, JsonError> parse_value(std::string_view text);
std::string write_value(const nlohmann::json& v);
void append_value(std::string& out, const nlohmann::json& v);
std::string pretty_text(std::string_view compact);
std::string write_value_pretty(const nlohmann::json& v);

// The text of a JSON number of seconds -> exact nanoseconds (see DecimalSeconds).
tl::expected<std::int64_t, JsonError> seconds_to_nanos(std::string_view number_text);
std::string nanos_to_seconds_text(std::int64_t nanos);

}  // namespace contracts::json
