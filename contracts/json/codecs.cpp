// Scalar codecs, generic values and their writers.
#include <cfloat>
#include <charconv>
#include <cmath>

#include "contracts/json/dialect.hpp"

namespace contracts::json {

using detail::Number;
using detail::TextReader;

namespace {
// Lets the numeric readers tell a wrong type from a malformed number: abc goes to
// peek_invalid_type, while -x passes here and is left for parse_number to judge. A leading plus
// sign or decimal point does not start a number.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The largest magnitude that still rounds to a finite float (FLT_MAX plus half an ulp, excluded).
constexpr double kF32Limit = 0x1.ffffffp127;
}  // namespace

// ---- bool -------------------------------------------------------------------------------------
bool Codec<bool>::read_text(TextReader& r, bool& out) {
  // peek_ws gives a negative value at the end of the text; otherwise the first character picks the
  // branch. out is set before the rest of the word is checked, so a misspelt word fails with out
  // already changed, and callers must go by the return value.
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (c == 't') {
    r.eat();
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return r.peek_invalid_type("a boolean");
}
bool Codec<bool>::read_value(const nlohmann::json& j, bool& out, JsonError& err) {
  if (!j.is_boolean()) {
    err = detail::invalid_type(detail::found_of(j), "a boolean");
    return false;
  }
  out = j.get<bool>();
  return true;
}

// ---- string -----------------------------------------------------------------------------------
nlohmann::json Codec<std::string>::to_value(const std::string& v) {
  // nlohmann's dump throws by default on invalid UTF-8, so the bytes are repaired before they
  // enter a tree. The valid case skips the repair.
  return is_valid_utf8(v) ? nlohmann::json(v) : nlohmann::json(make_valid_utf8(v));
}
bool Codec<std::string>::read_text(TextReader& r, std::string& out) {
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (c != '"') return r.peek_invalid_type("a string");
  r.eat();
  return r.parse_string(out);
}
bool Codec<std::string>::read_value(const nlohmann::json& j, std::string& out, JsonError& err) {
  if (!j.is_string()) {
    err = detail::invalid_type(detail::found_of(j), "a string");
    return false;
  }
  out = j.get_ref<const std::string&>();
  return true;
}

// ---- float ------------------------------------------------------------------------------------
nlohmann::json Codec<float>::to_value(float v) {
  // JSON has no NaN or infinity, so those become null. A finite float widens exactly: 0.1f is held
  // as the double 0.10000000149011612, whereas write_text formats the float itself through
  // append_f32.
  return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json();
}
bool Codec<float>::read_text(TextReader& r, float& out) {
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.peek_invalid_type("f32");
  Number num;
  if (!r.parse_number(num)) return false;
  // Straight from the digits to the nearest float, never through a double.
  const char* first = r.text().data() + num.begin;
  const char* last = r.text().data() + num.end;
  float v = 0;
  auto res = std::from_chars(first, last, v);
  // from_chars gives this same code for overflow and underflow and leaves v alone, so the double
  // in num tells them apart. 1e39 has a magnitude above 1 and is refused; -1e-60 has not, and
  // becomes zero with its sign kept.
  if (res.ec == std::errc::result_out_of_range) {
    double d = num.kind == Number::Kind::F64 ? num.f : 0.0;
    if (std::fabs(d) > 1) {
      r.fail(detail::invalid_value(num.found(), "f32"));
      r.fix_position();
      return false;
    }
    v = std::signbit(d) || (first[0] == '-') ? -0.0f : 0.0f;
  }
  out = v;
  return true;
}
bool Codec<float>::read_value(const nlohmann::json& j, float& out, JsonError& err) {
  if (j.is_number_unsigned()) {
    out = static_cast<float>(j.get<std::uint64_t>());
  } else if (j.is_number_integer()) {
    out = static_cast<float>(j.get<std::int64_t>());
  } else if (j.is_number_float()) {
    double d = j.get<double>();
    // Converting a double beyond FLT_MAX to float is undefined in C++, so this band is settled by
    // hand. 3.4028235e38 lies just above FLT_MAX but below kF32Limit and rounds down to FLT_MAX;
    // 3.5e38 is refused. NaN and infinity skip the band and are converted as they are.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
      if (std::fabs(d) >= kF32Limit) {
        err = detail::invalid_value(detail::found_float(d), "f32");
        return false;
      }
      out = d < 0 ? -FLT_MAX : FLT_MAX;
    } else {
      out = static_cast<float>(d);
    }
  } else {
    err = detail::invalid_type(detail::found_of(j), "f32");
    return false;
  }
  return true;
}

// ---- double -----------------------------------------------------------------------------------
nlohmann::json Codec<double>::to_value(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }
bool Codec<double>::read_text(TextReader& r, double& out) {
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.peek_invalid_type("f64");
  Number num;
  if (!r.parse_number(num)) return false;
  // Integers of either sign are accepted for a double and rounded to the nearest one, so above
  // 2^53 digits can be lost: 9007199254740993 becomes 9007199254740992.
  switch (num.kind) {
    case Number::Kind::U64: out = static_cast<double>(num.u); break;
    case Number::Kind::I64: out = static_cast<double>(num.i); break;
    case Number::Kind::F64: out = num.f; break;
  }
  return true;
}
bool Codec<double>::read_value(const nlohmann::json& j, double& out, JsonError& err) {
  if (!j.is_number()) {
    err = detail::invalid_type(detail::found_of(j), "f64");
    return false;
  }
  out = j.get<double>();
  return true;
}

// ---- integers ---------------------------------------------------------------------------------
namespace detail {
namespace {
// The one range check behind both integer readers. For u8, hi is 255: 300 fails as an invalid
// value, and so does -1, because a negative needs is_signed. A number of kind F64 is a wrong type
// even if whole, such as 1.0. An accepted negative is stored in bits as two's complement, which
// the caller casts back.
bool visit_integer(const Number& n, std::string_view name, bool is_signed, std::int64_t lo, std::uint64_t hi,
                   std::uint64_t& bits, JsonError& err) {
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u <= hi) {
        bits = n.u;
        return true;
      }
      err = invalid_value(found_unsigned(n.u), name);
      return false;
    case Number::Kind::I64:
      if (is_signed && n.i >= lo) {
        bits = static_cast<std::uint64_t>(n.i);
        return true;
      }
      err = invalid_value(found_signed(n.i), name);
      return false;
    case Number::Kind::F64: break;
  }
  err = invalid_type(found_float(n.f), name);
  return false;
}
}  // namespace

bool read_integer_text(TextReader& r, std::string_view name, bool is_signed, std::int64_t lo, std::uint64_t hi,
                       std::uint64_t& bits) {
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.peek_invalid_type(name);
  Number num;
  if (!r.parse_number(num)) return false;
  JsonError err;
  if (visit_integer(num, name, is_signed, lo, hi, bits, err)) return true;
  r.fail(std::move(err));
  r.fix_position();
  return false;
}

bool read_integer_value(const nlohmann::json& j, std::string_view name, bool is_signed, std::int64_t lo,
                        std::uint64_t hi, std::uint64_t& bits, JsonError& err) {
  Number num;
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values
  // and would send those above the int64 range through a signed conversion.
  if (j.is_number_unsigned()) {
    num.kind = Number::Kind::U64;
    num.u = j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    std::int64_t v = j.get<std::int64_t>();
    // A tree built in code may hold 5 as a signed integer. Filing it under U64 makes it follow the
    // same path as an unsigned 5; left as I64, it would be refused by every unsigned width.
    if (v >= 0) {
      num.kind = Number::Kind::U64;
      num.u = static_cast<std::uint64_t>(v);
    } else {
      num.kind = Number::Kind::I64;
      num.i = v;
    }
  } else if (j.is_number_float()) {
    num.kind = Number::Kind::F64;
    num.f = j.get<double>();
  } else {
    err = invalid_type(found_of(j), name);
    return false;
  }
  return visit_integer(num, name, is_signed, lo, hi, bits, err);
}

void append_integer(std::string& out, std::int64_t v) {
  // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars cannot run out of room and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}
void append_integer(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}
}  // namespace detail

// ---- decimal seconds ----------------------------------------------------------------------------
nlohmann::json Codec<DecimalSeconds>::to_value(DecimalSeconds v) {
  // Goes through the decimal text so that the value is rounded to a double once. Dividing nanos by
  // 1e9 could round twice, because an int64 above 2^53 may not fit a double exactly.
  std::string text = nanos_to_seconds_text(v.nanos);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}
bool Codec<DecimalSeconds>::read_text(TextReader& r, DecimalSeconds& out) {
  int c = r.peek_ws();
  if (c < 0) return r.eof_value();
  if (!is_number_start(c)) return r.peek_invalid_type("decimal seconds");
  Number num;
  if (!r.parse_number(num)) return false;
  // Works on the slice of source text that parse_number marked, not on its numeric value, so 0.1
  // does not pass through a binary fraction on the way to nanoseconds.
  auto nanos = detail::decimal_seconds_to_nanos(r.text().substr(num.begin, num.end - num.begin));
  if (!nanos) {
    r.fail(detail::invalid_value(num.found(), "decimal seconds"));
    r.fix_position();
    return false;
  }
  out.nanos = *nanos;
  return true;
}
bool Codec<DecimalSeconds>::read_value(const nlohmann::json& j, DecimalSeconds& out, JsonError& err) {
  if (!j.is_number()) {
    err = detail::invalid_type(detail::found_of(j), "decimal seconds");
    return false;
  }
  // The tree keeps no source digits, so the number is written out again and handed to the same
  // conversion that the text reader uses.
  std::string text;
  if (j.is_number_unsigned()) {
    detail::append_integer(text, j.get<std::uint64_t>());
  } else if (j.is_number_integer()) {
    detail::append_integer(text, j.get<std::int64_t>());
  } else {
    double d = j.get<double>();
    if (std::isfinite(d)) append_f64(text, d);  // the shortest digits of the value
  }
  auto nanos = detail::decimal_seconds_to_nanos(text);
  if (!nanos) {
    err = detail::invalid_value(detail::found_of(j), "decimal seconds");
    return false;
  }
  out.nanos = *nanos;
  return true;
}

// Same conversion as the codec, for digits that arrive outside a JSON document. The error
// therefore reports the input as a string rather than as a number.
tl::expected<std::int64_t, JsonError> seconds_to_nanos(std::string_view number_text) {
  auto nanos = detail::decimal_seconds_to_nanos(number_text);
  if (!nanos) return tl::unexpected(detail::invalid_value(detail::found_string(number_text), "decimal seconds"));
  return *nanos;
}

std::string nanos_to_seconds_text(std::int64_t nanos) {
  std::string out;
  detail::append_decimal_seconds(out, nanos);
  return out;
}

// ---- generic values -------------------------------------------------------------------------------
void Codec<nlohmann::json>::write_text(std::string& out, const nlohmann::json& v) { append_value(out, v); }

void Codec<RawJson>::write_text(std::string& out, const RawJson& v) {
  // Empty text stands for null. Anything else is copied unchecked, so text has to hold exactly one
  // valid JSON value or the surrounding document is broken.
  if (v.text.empty()) {
    out += "null";
  } else {
    out += v.text;
  }
}

nlohmann::json Codec<RawJson>::to_value(const RawJson& v) {
  if (v.text.empty()) return nullptr;
  // Text that does not parse becomes null here rather than an error, because to_value has no way
  // to report one. write_text would still emit the same text unchanged.
  auto parsed = parse_value(v.text);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

bool Codec<RawJson>::read_text(TextReader& r, RawJson& out) {
  // The peek moves past leading whitespace, so begin stands on the value's first character.
  // skip_value then finds the end without building a tree, and the spacing inside the value is
  // kept.
  if (r.peek_ws() < 0) return r.eof_value();
  const std::size_t begin = r.pos();
  if (!r.skip_value()) return false;
  out.text.assign(r.text().substr(begin, r.pos() - begin));
  return true;
}

bool Codec<RawJson>::read_value(const nlohmann::json& j, RawJson& out, JsonError&) {
  // The source text is gone once a tree exists, so this stores a compact rewrite; spacing and key
  // order may differ from what read_text would have kept.
  out.text = write_value(j);
  return true;
}

tl::expected<nlohmann::json, JsonError> parse_value(std::string_view text) {
  TextReader r(text);
  nlohmann::json out;
  // Reading one value is not enough: end_document must also accept whatever follows it. Both
  // failures share the same path, which completes the error's position before handing the error
  // over.
  if (!r.parse_value(out) || !r.end_document()) {
    r.fix_position();
    return tl::unexpected(r.take_error());
  }
  return out;
}

namespace {
void append_scalar(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_integer: detail::append_integer(out, v.get<std::int64_t>()); return;
    case T::number_unsigned: detail::append_integer(out, v.get<std::uint64_t>()); return;
    case T::number_float: append_f64(out, v.get<double>()); return;
    case T::string: append_string(out, v.get_ref<const std::string&>()); return;
    // JSON has no binary type, so the bytes 1 and 255 are written as [1,255]. The cast to uint64
    // is needed because a uint8 converts equally well to both append_integer overloads and the
    // call would be ambiguous.
    case T::binary: {
      out += '[';
      bool first = true;
      for (std::uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        detail::append_integer(out, static_cast<std::uint64_t>(b));
      }
      out += ']';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

// Writes without any spacing, which pretty_text relies on, and recurses once per nesting level.
// Object keys come out in the tree's own order, which for nlohmann::json is sorted, not the order
// of insertion.
void append_value(std::string& out, const nlohmann::json& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      append_value(out, e);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      append_value(out, e);
    }
    out += '}';
  } else {
    append_scalar(out, v);
  }
}

std::string write_value(const nlohmann::json& v) {
  std::string out;
  append_value(out, v);
  return out;
}

// Reformats the text in one pass without parsing it. The input must be compact with balanced
// brackets, since depth is cast to an unsigned count of spaces. For example {"a":[1,2],"b":{}}
// puts 1 and 2 on lines of their own, indented by four, and keeps {} together.
std::string pretty_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // Tracks escapes so that an escaped quote does not end the string. After a double backslash
      // the flag is cleared again, so a quote that follows does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        out += c;
        // An empty pair stays on one line. Its closing bracket is consumed here, so the closing
        // case does not run and depth must stay unchanged.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newline(++depth);
        }
        break;
      }
      case '}':
      case ']':
        newline(--depth);
        out += c;
        break;
      case ',':
        out += ',';
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string write_value_pretty(const nlohmann::json& v) { return pretty_text(write_value(v)); }

}  // namespace contracts::json
