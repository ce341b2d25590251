// Building blocks of the JSON dialect: the error value, the number and string writers, the error
// texts and the strict pull reader over JSON text. Everything a record codec needs, nothing
// record-specific. See contracts/json/dialect.hpp for how to use the dialect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace contracts::json {

struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when the error has a position (line != 0).
  std::string text() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The float layout of every stored text: shortest digits that read back as the same value, plain
// decimal when the power of ten of the first significant digit lies within -6..12 (f32) or
// -5..15 (f64), whole values with ".0", otherwise "1e-7", "1.5e-7", "1e+13"; "0.0" and "-0.0".
// A value that is not finite gives "null".
std::string format_f32(float value);
std::string format_f64(double value);
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);

// Appends `s` as a JSON string literal: only '"', '\\' and bytes below 0x20 are escaped (\b \t \n
// \f \r, others \u00xx in lower case); invalid UTF-8 sequences are written as U+FFFD.
void append_string(std::string& out, std::string_view s);

bool is_valid_utf8(std::string_view s) noexcept;
// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string make_valid_utf8(std::string_view s);

namespace detail {

// ---- error texts ---------------------------------------------------------------------------
// "What was found" descriptions.
std::string found_null();
std::string found_bool(bool v);
std::string found_unsigned(std::uint64_t v);
std::string found_signed(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view v);
std::string found_of(const nlohmann::json& v);  // the description of a parsed value
inline std::string found_sequence() { return "sequence"; }
inline std::string found_map() { return "map"; }

JsonError invalid_type(std::string_view found, std::string_view expected);
JsonError invalid_value(std::string_view found, std::string_view expected);
JsonError invalid_length(std::size_t n, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> names);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string one_of(std::span<const std::string_view> names);
// A finite double as the reference dialect displays it in error texts: shortest digits, never an
// exponent, a whole value with ".0".
std::string display_f64(double v);

// ---- numbers ---------------------------------------------------------------------------------
struct Number {
  enum class Kind { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::size_t begin = 0;  // the number's text in the input
  std::size_t end = 0;
  std::string found() const;  // "integer `5`" / "floating point `2.5`"
};

// Exact decimal seconds -> nanoseconds from a JSON number's text. Rounds half to even beyond the
// ninth decimal. nullopt when out of the i64 range or not a number.
std::optional<std::int64_t> decimal_seconds_to_nanos(std::string_view number_text);
void append_decimal_seconds(std::string& out, std::int64_t nanos);

// ---- the strict pull reader --------------------------------------------------------------------
// Follows the reference dialect's reader step by step so that error texts and their positions
// agree: an error made by a codec (invalid type, missing field...) has no position until the
// innermost enclosing value reader gives it the current position (fix_position).
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  const JsonError& error() const { return error_; }
  JsonError take_error() { return std::move(error_); }

  // Skips blanks (space, tab, LF, CR); the next byte, or -1 at the end.
  int peek_ws();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }

  // Failing. Each returns false so that codecs can `return r.fail...`.
  bool fail(JsonError e);                  // kept as it is (a codec error, no position yet)
  bool fail_here(std::string_view msg);    // at the last byte read
  bool fail_peek(std::string_view msg);    // at the next byte
  void fix_position();                     // positions an error that has none
  bool has_position() const { return error_.line != 0; }

  // Nesting: 127 levels, the outermost counting as the first.
  bool enter();
  void leave() { ++remaining_depth_; }

  bool parse_ident(std::string_view rest);  // after the first letter was eaten
  bool parse_string(std::string& out);      // after the opening quote was eaten
  // At '-' or a digit. With `check_range` a float that overflows fails "number out of range".
  bool parse_number(Number& out, bool check_range = true);
  // The value of an unknown key: any depth, no nesting limit, repeated keys still refused.
  bool skip_value();
  // Any value, as a generic JSON value (repeated keys refused, nesting counted).
  bool parse_value(nlohmann::json& out);
  // The invalid-type error for the value that stands next, as the reference reader builds it.
  bool peek_invalid_type(std::string_view expected);
  bool eof_value() { return fail_peek("EOF while parsing a value"); }

  // Containers. has_next_* give 1 (an element or key follows), 0 (the end), -1 (error).
  int has_next_element(bool& first);
  int has_next_key(bool& first);
  bool read_key(std::string& key);  // at the opening quote
  bool object_colon();
  bool end_seq();
  bool end_map();
  // After a codec error inside a container: what the reference reader does on its way out.
  void end_seq_after_error();
  void end_map_after_error();
  // A key met twice: fails at once, before its value.
  bool duplicate(std::string_view key);
  // The whole document: only blanks may follow.
  bool end_document();

 private:
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;
  bool fail_at(std::string_view msg, std::size_t index);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  JsonError error_;
};

}  // namespace detail
}  // namespace contracts::json
