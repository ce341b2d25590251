// Writing side of the dialect: error texts, float layout, string escaping and UTF-8 repair.
#include <charconv>
#include <cmath>
#include <cstring>

#include "contracts/json/detail/core.hpp"

namespace contracts::json {

std::string JsonError::text() const {
  if (line == 0) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

namespace {

// The shortest digits of a finite non-zero value and the power of ten of the first digit.
template <class F>
void shortest_digits(F value, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value of type
  // F. So a float must not be widened first: 0.1f gives the digit 1, but the same value as a
  // double needs many more. The buffer is ample for this form; 1500 comes out as "1.5e+03", hence
  // digits "15" and exp10 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  // The sign is dropped here; callers take it from signbit and hand it to layout.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  std::size_t e = s.find('e');
  digits.clear();
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int x = 0;
  std::string_view ex = s.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so only the plus has to go.
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), x);
  exp10 = x;
}

// Plain decimal for lo <= exp10 <= hi, exponent notation otherwise.
void layout(std::string& out, bool negative, const std::string& digits, int exp10, int lo, int hi) {
  if (negative) out += '-';
  if (exp10 >= lo && exp10 <= hi) {
    if (exp10 >= 0) {
      // Number of digits before the point. With exp10 3, digits "15" are padded to "1500.0"; with
      // exp10 1, digits "1234" are split into "12.34".
      const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      // The first digit stands at place -exp10 after the point, so one zero fewer goes before it:
      // digits "15" with exp10 -3 give "0.0015".
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    }
    return;
  }
  // One digit before the point, and no point at all for a single digit: "1e+16", "1.5e-7". The
  // exponent has a sign in both directions and no padding zeros.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += exp10 < 0 ? '-' : '+';
  out += std::to_string(exp10 < 0 ? -exp10 : exp10);
}

template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is handled before shortest_digits, which expects a non-zero value. Since -0.0 == 0 holds,
  // only signbit can tell the two zeros apart.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  std::string digits;
  int exp10 = 0;
  shortest_digits(value, digits, exp10);
  layout(out, std::signbit(value), digits, exp10, lo, hi);
}

// Length of the valid UTF-8 sequence at p (> 0), or minus the length of the maximal invalid
// subpart (< 0).
int utf8_sequence(const unsigned char* p, std::size_t n) {
  // Reads the first byte unconditionally, so n must be at least 1.
  const unsigned c = p[0];
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Covers stray continuation bytes (0x80 to 0xBF) and 0xC0 and 0xC1, which could only start
  // overlong forms.
  if (c < 0xC2) return -1;
  if (c < 0xE0) return (n >= 2 && cont(p[1])) ? 2 : -1;
  if (c < 0xF0) {
    // The second byte has a narrower range after two leads: from 0xA0 after 0xE0, to refuse
    // overlong forms, and up to 0x9F after 0xED, to refuse surrogates.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (n < 2 || p[1] < lo || p[1] > hi) return -1;
    // Only the bytes that fitted so far are counted. For E2 82 41 the result is -2: E2 82 becomes
    // one replacement and 41 is read afresh as a letter.
    if (n < 3 || !cont(p[2])) return -2;
    return 3;
  }
  if (c < 0xF5) {
    // After 0xF0 the lower bound refuses overlong forms; after 0xF4 the upper bound refuses code
    // points above U+10FFFF.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (n < 2 || p[1] < lo || p[1] > hi) return -1;
    if (n < 3 || !cont(p[2])) return -2;
    if (n < 4 || !cont(p[3])) return -3;
    return 4;
  }
  return -1;
}

// U+FFFD in UTF-8. It takes three bytes, so repaired text can be longer than its input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}
std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}
// The last two arguments bound the powers of ten written plainly. 1e13 is "1e+13" as f32 but
// "10000000000000.0" as f64, and 1e-6 is "0.000001" as f32 but "1e-6" as f64.
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }
void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int len = utf8_sequence(p + i, n - i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Valid input comes back byte for byte; each maximal invalid subpart becomes one kReplacement.
std::string make_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    int len = utf8_sequence(p + i, n - i);
    if (len > 0) {
      out.append(s.data() + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += kReplacement;
      // A negative length is at least one byte in size, so the loop moves on even over bad input.
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

// Appends the quoted JSON string and repairs UTF-8 on the way by the same rule as make_valid_utf8,
// so callers need not repair first.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    const unsigned c = p[i];
    if (c >= 0x80) {
      int len = utf8_sequence(p + i, n - i);
      if (len > 0) {
        out.append(s.data() + i, static_cast<std::size_t>(len));
        i += static_cast<std::size_t>(len);
      } else {
        out += kReplacement;
        i += static_cast<std::size_t>(-len);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace detail {

std::string display_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string digits, out;
  int exp10 = 0;
  shortest_digits(v, digits, exp10);
  // The range is wider than the exponents of a double, so messages show plain decimals where
  // append_f64 would use an exponent. Non-finite values, which layout can't write, have returned
  // above under their names.
  layout(out, std::signbit(v), digits, exp10, -100000, 100000);
  return out;
}

std::string found_null() { return "null"; }
std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_float(double v) { return "floating point `" + display_f64(v) + "`"; }

std::string found_string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string found_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return found_null();
    case nlohmann::json::value_t::boolean: return found_bool(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return found_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return found_signed(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return found_float(v.get<double>());
    case nlohmann::json::value_t::string: return found_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return found_sequence();
    case nlohmann::json::value_t::object: return found_map();
    case nlohmann::json::value_t::binary: return "byte array";
  }
  return found_null();
}

JsonError invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}
JsonError invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}
JsonError invalid_length(std::size_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}
JsonError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }
JsonError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An empty list would
// leave a bare "one of ", which is why unknown_variant tests for it first.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  std::string msg = "unknown variant `" + std::string(variant) + "`, ";
  if (names.empty()) {
    msg += "there are no variants";
  } else {
    msg += "expected " + one_of(names);
  }
  return {msg};
}

std::string Number::found() const {
  switch (kind) {
    case Kind::U64: return found_unsigned(u);
    case Kind::I64: return found_signed(i);
    case Kind::F64: break;
  }
  return found_float(f);
}

// ---- decimal seconds ------------------------------------------------------------------------------
std::optional<std::int64_t> decimal_seconds_to_nanos(std::string_view t) {
  // Works on the decimal digits and not through a double, so no precision is lost before the final
  // rounding. Integer and fraction digits are gathered in one string while frac counts those after
  // the point: "1.5" gives "15" and 1.
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && t[i] == '-') {
    neg = true;
    ++i;
  }
  std::string digits;
  std::int64_t frac = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  while (digit(i)) digits += t[i++];
  // A digit is required here, after a point and after an exponent mark, so ".5", "1." and "1e" are
  // refused.
  if (digits.empty()) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) {
      digits += t[i++];
      ++frac;
    }
  }
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    if (!digit(i)) return std::nullopt;
    while (digit(i)) {
      // The cap keeps exp from overflowing on a long exponent while its digits are still consumed.
      exp = std::min<std::int64_t>(exp * 10 + (t[i++] - '0'), 1000000);
    }
    if (eneg) exp = -exp;
  }
  if (i != t.size()) return std::nullopt;
  std::size_t first = digits.find_first_not_of('0');
  // All zeros, so "-0" and "0e999" give 0 whatever the exponent. Past this point the first digit
  // is non-zero.
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  // Power of ten that turns the digits into nanoseconds. For "1.5" it is 0 - 1 + 9 = 8, and 15
  // followed by 8 zeros is 1500000000.
  const std::int64_t scale = exp - frac + 9;
  // The negative side reaches one further, to the magnitude of INT64_MIN.
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0);
  unsigned __int128 v = 0;
  auto push = [&](int d) {
    // v is within the limit before each push, so ten times it still fits in 128 bits and the test
    // sees the true value.
    v = v * 10 + static_cast<unsigned>(d);
    return v <= limit;
  };
  if (scale >= 0) {
    for (char c : digits)
      if (!push(c - '0')) return std::nullopt;
    // Since v is at least 1 here, a huge scale passes the limit after some 19 zeros and the loop
    // ends early.
    for (std::int64_t k = 0; k < scale; ++k)
      if (!push(0)) return std::nullopt;
  } else {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::int64_t>(-scale, 1 << 30));
    // When more digits are dropped than exist, the value is under a tenth of a nanosecond and v
    // stays 0.
    if (drop <= digits.size()) {
      const std::size_t keep = digits.size() - drop;
      for (std::size_t k = 0; k < keep; ++k)
        if (!push(digits[k] - '0')) return std::nullopt;
      const int next = digits[keep] - '0';
      const bool rest = digits.find_first_not_of('0', keep + 1) != std::string::npos;
      // Rounds to nearest, with ties to even: "0.0000000015" keeps 1 and rounds up to 2, while
      // "0.0000000025" stays at 2. A non-zero digit after the 5 means it is no tie.
      if (next > 5 || (next == 5 && (rest || (v & 1)))) {
        v += 1;
        // Rounding up can itself pass the limit, so it is tested again.
        if (v > limit) return std::nullopt;
      }
    }
  }
  // The magnitude of INT64_MIN doesn't fit in a positive int64, so that value is returned directly
  // and not by negation.
  if (neg) return v == static_cast<unsigned __int128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

void append_decimal_seconds(std::string& out, std::int64_t nanos) {
  // Subtracting in unsigned arithmetic gives the magnitude of INT64_MIN too, where negating the
  // signed value would overflow.
  std::uint64_t a = nanos < 0 ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  if (nanos < 0) out += '-';
  out += std::to_string(a / 1000000000u);
  out += '.';
  std::uint64_t frac = a % 1000000000u;
  if (frac == 0) {
    out += '0';
    return;
  }
  std::string f = std::to_string(frac);
  // Restores the leading zeros that to_string loses: 1050000000 has the fraction 50000000, padded
  // to "050000000" and trimmed to "05", so the text is "1.05". The trimming stops because the
  // fraction is not zero.
  f.insert(0, 9 - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  out += f;
}

}  // namespace detail
}  // namespace contracts::json
