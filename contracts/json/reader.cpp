// The strict pull reader over JSON text.
#include <charconv>
#include <cmath>
#include <set>

#include "contracts/json/detail/core.hpp"
#include "contracts/utf8.hpp"

namespace contracts::json::detail {

namespace {
// Takes an int so that the -1 peek_ws gives at the end of the text can be tested directly; it is
// simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Skips blanks and returns the next byte without consuming it, or -1 at the end. The cast to
// unsigned char keeps bytes from 0x80 up positive, so that they cannot be mistaken for that -1.
int TextReader::peek_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
    } else {
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

// The index counts the bytes up to and including the one to blame, so the column comes out 1-based
// without adding one: index 4 in a single-line text is column 4. When the last counted byte is a
// line feed, the result is column 0 of the next line. The scan starts at the beginning of the text
// each time, which is acceptable because it runs only to place an error.
void TextReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
  line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  column = index - start;
}

bool TextReader::fail(JsonError e) {
  error_ = std::move(e);
  return false;
}
bool TextReader::fail_at(std::string_view msg, std::size_t index) {
  error_.message = std::string(msg);
  position_of(index, error_.line, error_.column);
  return false;
}
// Blames the byte just consumed, whereas fail_peek blames the next one, not yet consumed. The
// choice decides the reported column, so it has to match whether pos_ has already moved past the
// offending byte.
bool TextReader::fail_here(std::string_view msg) { return fail_at(msg, pos_); }
bool TextReader::fail_peek(std::string_view msg) { return fail_at(msg, std::min(text_.size(), pos_ + 1)); }
// Places an error at the current position unless it already has one. The innermost call therefore
// wins, and outer levels may call it again without harm.
void TextReader::fix_position() {
  if (error_.line == 0) position_of(pos_, error_.line, error_.column);
}

// Called before the bracket is consumed, so the error column is that of the bracket itself. A
// successful call must be paired with leave(), on failing paths too.
bool TextReader::enter() {
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// Expects the first letter to be consumed already and checks the rest. What follows the word is
// not looked at: in "nullx" the x is left for the caller's next check.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// Starts just after the opening quote and consumes the closing one. Plain bytes are copied in runs
// from start to pos_, and each escape ends a run and begins another. On failure out may hold part
// of the string.
bool TextReader::parse_string(std::string& out) {
  out.clear();
  std::size_t start = pos_;
  const std::size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      // Checked once over the whole decoded string, which is why bad bytes are reported at the
      // closing quote and not where they stand.
      if (!is_valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c != '\\') {
      // Steps over the control character first, so that fail_here gives its column.
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    out.append(text_.substr(start, pos_ - start));
    ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
          if (pos_ + 4 > n) {
            // With fewer than four bytes left the error is placed at the end of the text, even if
            // one of those bytes is not a hex digit.
            pos_ = n;
            return fail_here("EOF while parsing a string");
          }
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_++]);
            if (h < 0) return fail_here("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t n1 = 0;
        if (!hex4(n1)) return false;
        std::uint32_t cp = n1;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          if (pos_ >= n) return fail_here("EOF while parsing a string");
          if (text_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
          if (pos_ >= n) return fail_here("EOF while parsing a string");
          if (text_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
          std::uint32_t n2 = 0;
          if (!hex4(n2)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          // Each half carries 10 bits. For D83D DE00: 0x3D << 10 is 0xF400, with 0x200 it is
          // 0xF600, and adding 0x10000 gives U+1F600.
          cp = (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        contracts::append_utf8(out, cp);
        break;
      }
      default: return fail_here("invalid escape");
    }
    start = pos_;
  }
}

// Checks the JSON grammar by hand while gathering the integer value, then leaves floats to
// from_chars on the same bytes. begin and end delimit the number's text. With check_range false, a
// number too large for a double becomes an infinity instead of an error.
bool TextReader::parse_number(Number& out, bool check_range) {
  const std::size_t n = text_.size();
  out = Number{};
  out.begin = pos_;
  bool neg = false;
  if (pos_ < n && text_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  char c = text_[pos_++];
  std::uint64_t sig = 0;
  bool is_float = false;
  std::size_t int_digits = 1;  // significant digits before the point (approximate magnitude)
  if (c == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return fail_peek("invalid number");
    int_digits = 0;
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 still fits and
      // gives UINT64_MAX; a 6 does not, and the number becomes a float. The digits are still
      // counted, for the magnitude below.
      if (!is_float && sig > (UINT64_MAX - d) / 10) is_float = true;
      if (!is_float) sig = sig * 10 + d;
      ++int_digits;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  std::int64_t leading_frac_zeros = 0;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    bool nonzero = false;
    while (pos_ < n && is_digit(text_[pos_])) {
      if (text_[pos_] != '0') nonzero = true;
      if (!nonzero) ++leading_frac_zeros;
      ++pos_;
      ++digits;
    }
    if (digits == 0) return fail_peek(pos_ < n ? "invalid number" : "EOF while parsing a value");
    is_float = true;
  }
  std::int64_t exp = 0;
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool eneg = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) eneg = text_[pos_++] == '-';
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    exp = text_[pos_ - 1] - '0';
    while (pos_ < n && is_digit(text_[pos_])) {
      // The cap keeps a very long exponent from overflowing exp; a value that large is far outside
      // the double range anyway.
      exp = std::min<std::int64_t>(exp * 10 + (text_[pos_] - '0'), 1000000000);
      ++pos_;
    }
    if (eneg) exp = -exp;
    is_float = true;
  }
  out.end = pos_;
  if (!is_float) {
    if (!neg) {
      out.kind = Number::Kind::U64;
      out.u = sig;
      return true;
    }
    // Negative zero falls through to the float branch, because an integer would lose its sign. So
    // does a value below INT64_MIN.
    if (sig != 0 && sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Kind::I64;
      // The magnitude of INT64_MIN does not fit in an int64_t, so it cannot be produced by
      // negation and is given directly.
      out.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
      return true;
    }
  }
  out.kind = Number::Kind::F64;
  double v = 0;
  auto res = std::from_chars(text_.data() + out.begin, text_.data() + out.end, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: tell them apart by the magnitude of the text.
    const std::int64_t magnitude = (int_digits > 0 ? static_cast<std::int64_t>(int_digits) - 1 : -leading_frac_zeros - 1) + exp;
    // The magnitude is roughly the power of ten of the first significant digit. 1e400 gives 0 +
    // 400, too large; 0.001e-400 gives -2 - 1 - 400 = -403, which is rounded to a zero that keeps
    // its sign.
    if (magnitude > 0) {
      if (check_range) return fail_here("number out of range");
      v = neg ? -HUGE_VAL : HUGE_VAL;
    } else {
      v = neg ? -0.0 : 0.0;
    }
  }
  out.f = v;
  return true;
}

// Returns 1 with pos_ at the next element, 0 at the closing bracket, which is left for the caller
// to consume, and -1 once an error is stored. In "[,1]" the first call returns 1, and the value
// reader then rejects the comma.
int TextReader::has_next_element(bool& first) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a list"), -1;
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_peek("expected `,` or `]`"), -1;
  eat();
  c = peek_ws();
  if (c == ']') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  return 1;
}

// Same results as has_next_element. A 1 also guarantees that the next byte is the opening quote,
// which read_key relies on when it consumes it unchecked.
int TextReader::has_next_key(bool& first) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing an object"), -1;
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c == '"') return 1;
    return fail_peek("key must be a string"), -1;
  }
  if (c != ',') return fail_peek("expected `,` or `}`"), -1;
  eat();
  c = peek_ws();
  if (c == '"') return 1;
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  return fail_peek("key must be a string"), -1;
}

bool TextReader::read_key(std::string& key) {
  eat();  // the opening quote, seen by has_next_key
  return parse_string(key);
}

bool TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// Closes an array whose elements have all been read, so a further element is an error here.
bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    // The inner peek_ws runs before fail_peek reads pos_, so the column is that of the first
    // non-blank byte after the comma.
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  return fail_peek(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

// Moves past what would close the array but reports nothing, so the stored error stays. The move
// matters for an error without a position, which fix_position then places at the new pos_.
void TextReader::end_seq_after_error() {
  int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

void TextReader::end_map_after_error() {
  if (peek_ws() == '}') eat();
}

bool TextReader::duplicate(std::string_view key) { return fail(duplicate_field(key)); }

bool TextReader::end_document() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

// Always returns false: the value ahead has the wrong type, and this names it. Scalars are
// consumed, so the position falls at their end, and a malformed one reports its own syntax fault
// instead. Arrays and objects are named from their bracket alone.
bool TextReader::peek_invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = found_null();
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = found_bool(true);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = found_bool(false);
      break;
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      found = found_string(s);
      break;
    }
    case '[': found = found_sequence(); break;
    case '{': found = found_map(); break;
    default: {
      if (c == '-' || is_digit(c)) {
        Number num;
        if (!parse_number(num)) return false;
        found = num.found();
        break;
      }
      return fail_peek("expected value");
    }
  }
  fail(invalid_type(found, expected));
  fix_position();
  return false;
}

// Checks and discards one value. An explicit stack replaces recursion, so deep nesting uses
// neither the call stack nor the nesting limit.
bool TextReader::skip_value() {
  struct Frame {
    bool object;
    bool first;
    std::set<std::string, std::less<>> keys;
  };
  std::vector<Frame> stack;
  std::string scratch;
  for (;;) {
    int c = peek_ws();
    if (c < 0) return eof_value();
    switch (c) {
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '"': eat(); if (!parse_string(scratch)) return false; break;
      case '[': eat(); stack.push_back({false, true, {}}); break;
      case '{': eat(); stack.push_back({true, true, {}}); break;
      default: {
        if (c == '-' || is_digit(c)) {
          Number num;
          // The range is not checked, since the value is thrown away: 1e999 passes here but fails
          // in parse_value.
          if (!parse_number(num, false)) return false;
          break;
        }
        return fail_peek("expected value");
      }
    }
    // Runs after each scalar or opening bracket: closes finished containers until one has another
    // value, then returns to the outer loop to read it. For [1,{}] it moves past the comma after
    // the 1, then pops the object and the array in turn and finds the stack empty.
    for (;;) {
      if (stack.empty()) return true;
      Frame& f = stack.back();
      int h = f.object ? has_next_key(f.first) : has_next_element(f.first);
      if (h < 0) return false;
      if (h == 0) {
        eat();
        stack.pop_back();
        continue;
      }
      if (f.object) {
        if (!read_key(scratch)) return false;
        if (!f.keys.insert(scratch).second) return duplicate(scratch);
        if (!object_colon()) return false;
      }
      break;
    }
  }
}

// Builds one value, recursing into arrays and objects; each level counts toward the nesting limit.
// On failure out may be partly filled.
bool TextReader::parse_value(nlohmann::json& out) {
  int c = peek_ws();
  if (c < 0) return eof_value();
  switch (c) {
    case 'n': eat(); out = nullptr; return parse_ident("ull");
    case 't': eat(); out = true; return parse_ident("rue");
    case 'f': eat(); out = false; return parse_ident("alse");
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      out = nlohmann::json::array();
      bool first = true, ok = true;
      for (;;) {
        int h = has_next_element(first);
        if (h <= 0) {
          // A 0 ends the array normally and a -1 is an error. Both leave through the break, so
          // that leave() runs either way.
          ok = h == 0;
          break;
        }
        nlohmann::json item;
        if (!parse_value(item)) {
          ok = false;
          break;
        }
        out.push_back(std::move(item));
      }
      leave();
      if (ok) return end_seq();
      end_seq_after_error();
      fix_position();
      return false;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      bool first = true, ok = true;
      std::string key;
      for (;;) {
        int h = has_next_key(first);
        if (h <= 0) {
          ok = h == 0;
          break;
        }
        if (!read_key(key)) {
          ok = false;
          break;
        }
        // Tested before the value is read, so a repeated key fails at the key. In {"a":1,"a":2} an
        // error still without a position is placed at column 10, the closing quote of the second
        // key.
        if (obj.count(key)) {
          ok = duplicate(key);
          break;
        }
        nlohmann::json item;
        if (!object_colon() || !parse_value(item)) {
          ok = false;
          break;
        }
        // The key may be moved from, because parse_string clears it before the next one is read.
        obj.emplace(std::move(key), std::move(item));
      }
      leave();
      if (ok) return end_map();
      end_map_after_error();
      fix_position();
      return false;
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number num;
    if (!parse_number(num)) return false;
    // Keeps the kind found by parse_number, so integers that fit 64 bits stay exact instead of
    // passing through a double.
    switch (num.kind) {
      case Number::Kind::U64: out = num.u; break;
      case Number::Kind::I64: out = num.i; break;
      case Number::Kind::F64: out = num.f; break;
    }
    return true;
  }
  return fail_peek("expected value");
}

}  // namespace contracts::json::detail
