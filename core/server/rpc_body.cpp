/*
 * Checks the body of a command as strict JSON and extracts its command name and the raw text of
 * its arguments without building a tree. A scanner walks the text once with a single cursor,
 * validating each value and remembering the first error with its byte position. The reader on top
 * handles the outermost object member by member, decoding keys and the command text and slicing
 * the arguments out of the input. Shape complaints wait until the whole text has proved to be
 * JSON, so a syntax error takes precedence over them.
 */
#include "core/server/rpc_body.hpp"

#include <charconv>
#include <set>

namespace core::server {
namespace {

constexpr int kMaxDepth = 128;

// A strict reader of JSON text (RFC 8259) that records where values start and end.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::size_t pos() const { return i_; }
  bool at_end() const { return i_ >= s_.size(); }
  // The '\0' at the end matches no JSON token, so callers can compare without a bounds check. A
  // real NUL byte looks the same, which is why code that must tell them apart asks at_end().
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  const std::string& error() const { return error_; }

  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool fail(std::string what) {
    // The first message wins, because the cursor still stands where the trouble was found. It
    // returns false so that callers can write "return fail(...)".
    if (error_.empty()) {
      error_ = std::move(what);
      error_ += " (byte ";
      char buf[24];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, i_);
      error_.append(buf, p);
      error_ += ")";
    }
    return false;
  }

  bool expect(char c) {
    skip_ws();
    if (peek() != c) return fail(std::string("se esperaba '") + c + "'");
    ++i_;
    return true;
  }

  // Reads a string starting at the opening quote and decodes it to UTF-8.
  bool string(std::string* out) {
    if (peek() != '"') return fail("se esperaba una cadena");
    ++i_;
    for (;;) {
      if (at_end()) return fail("cadena sin terminar");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("carácter de control en una cadena");
      if (c == '\\') {
        ++i_;
        if (at_end()) return fail("escape sin terminar");
        char e = s_[i_++];
        switch (e) {
          case '"': put(out, '"'); break;
          case '\\': put(out, '\\'); break;
          case '/': put(out, '/'); break;
          case 'b': put(out, '\b'); break;
          case 'f': put(out, '\f'); break;
          case 'n': put(out, '\n'); break;
          case 'r': put(out, '\r'); break;
          case 't': put(out, '\t'); break;
          case 'u': {
            std::uint32_t cp;
            if (!hex4(&cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t lo;
              if (s_.substr(i_, 2) != "\\u") return fail("sustituto UTF-16 sin pareja");
              i_ += 2;
              if (!hex4(&lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return fail("sustituto UTF-16 sin pareja");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return fail("sustituto UTF-16 sin pareja");
            }
            if (out) append_utf8(out, cp);
            break;
          }
          default:
            return fail("escape no válido");
        }
        continue;
      }
      // Unescaped bytes are copied one whole sequence at a time, so the decoded text stays valid
      // UTF-8.
      std::size_t len = utf8_len(i_);
      if (len == 0) return fail("UTF-8 no válido");
      if (out) out->append(s_.substr(i_, len));
      i_ += len;
    }
  }

  // Skips one value of any kind; `depth` counts the enclosing arrays and objects.
  bool value(int depth) {
    skip_ws();
    if (at_end()) return fail("falta un valor");
    char c = s_[i_];
    if (c == '{' || c == '[') {
      // The outermost container is at depth 0, so 128 levels pass and the 129th is refused. This
      // bounds the recursion, and with it the stack a body can use.
      if (depth >= kMaxDepth) return fail("anidamiento excesivo");
      ++i_;
      const char close = c == '{' ? '}' : ']';
      skip_ws();
      if (peek() == close) {
        ++i_;
        return true;
      }
      for (;;) {
        if (c == '{') {
          skip_ws();
          if (!string(nullptr)) return false;
          if (!expect(':')) return false;
        }
        if (!value(depth + 1)) return false;
        skip_ws();
        if (peek() == ',') {
          // Going round again demands another member, so "[1,]" fails when the closing bracket is
          // read as a value.
          ++i_;
          continue;
        }
        if (peek() == close) {
          ++i_;
          return true;
        }
        return fail(std::string("se esperaba ',' o '") + close + "'");
      }
    }
    if (c == '"') return string(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared; in "truex" the word is accepted and the caller then refuses
      // the "x".
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return fail("valor no válido");
  }

 private:
  static void put(std::string* out, char c) {
    if (out) out->push_back(c);
  }

  bool hex4(std::uint32_t* cp) {
    // Checked up front, so the loop can read four characters without testing for the end.
    if (i_ + 4 > s_.size()) return fail("escape \\u incompleto");
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
      else return fail("escape \\u no válido");
    }
    *cp = v;
    return true;
  }

  // Expects a code point that is not a surrogate, as string() ensures. U+00E9 takes the two-byte
  // branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  static void append_utf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the well-formed UTF-8 sequence at `at`, or 0.
  std::size_t utf8_len(std::size_t at) const {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[at + k]); };
    auto cont = [&](std::size_t k) { return at + k < s_.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
      if (c == 0xED && b(1) > 0x9F) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // The second byte settles the limits: below 90 after F0 would be overlong, and above 8F
      // after F4 would pass U+10FFFF.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Checks the grammar only and converts nothing, so size and precision are not limited here.
  // After a leading zero no digit is taken: "01" stops at the "1", which the caller then refuses.
  bool number() {
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return fail("número no válido");
    }
    if (peek() == '.') {
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail("número no válido");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail("número no válido");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

tl::unexpected<BodyRejection> syntax(const Scanner& sc) {
  return tl::unexpected(BodyRejection{400, "El cuerpo no es JSON válido: " + sc.error()});
}

tl::unexpected<BodyRejection> shape(std::string message) {
  return tl::unexpected(BodyRejection{422, std::move(message)});
}

}  // namespace

tl::expected<RpcBody, BodyRejection> read_rpc_body(std::string_view body) {
  Scanner sc(body);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    sc.fail("marca de orden de bytes antes del valor");
    return syntax(sc);
  }
  sc.skip_ws();
  // An empty body also comes this way and gets 400 from value(), as does "[1,"; a complete "[1,2]"
  // gets 422.
  if (sc.peek() != '{') {
    // Still has to be JSON to be a shape error rather than a syntax error.
    if (!sc.value(0)) return syntax(sc);
    sc.skip_ws();
    if (!sc.at_end()) {
      sc.fail("texto después del valor");
      return syntax(sc);
    }
    return shape("El cuerpo debe ser un objeto JSON con `cmd`.");
  }

  RpcBody out;
  bool has_cmd = false;
  bool cmd_is_text = true;
  bool has_args = false;
  std::set<std::string, std::less<>> keys;
  std::string duplicate;

  auto object_member = [&]() -> bool {
    sc.skip_ws();
    std::string key;
    if (!sc.string(&key)) return false;
    if (!sc.expect(':')) return false;
    sc.skip_ws();
    // Taken after the whitespace, so the slice for "args" starts at the value's first byte: from
    // `"args": {"a": 1} ,` it keeps `{"a": 1}`.
    std::size_t start = sc.pos();
    if (key == "cmd" && sc.peek() == '"') {
      std::string text;
      if (!sc.string(&text)) return false;
      if (!has_cmd) out.cmd = std::move(text);
    } else {
      // Depth 1, because the body's own object already counts as one level.
      if (!sc.value(1)) return false;
      if (key == "cmd") cmd_is_text = false;
    }
    if (key == "args" && !has_args) out.args_json.assign(body.substr(start, sc.pos() - start));
    if (key == "cmd") has_cmd = true;
    if (key == "args") has_args = true;
    // Any repeated key of the outer object is noted, even an otherwise ignored one. Only the first
    // is kept for the message, and reading goes on so that a later syntax error can still be
    // found.
    if (!keys.insert(key).second && duplicate.empty()) duplicate = key;
    return true;
  };

  sc.expect('{');
  sc.skip_ws();
  // The empty object needs its own branch because the loop insists on a member; it ends as a
  // missing `cmd`.
  if (sc.peek() == '}') {
    sc.expect('}');
  } else {
    for (;;) {
      if (!object_member()) return syntax(sc);
      sc.skip_ws();
      if (sc.peek() == ',') {
        sc.expect(',');
        continue;
      }
      if (!sc.expect('}')) return syntax(sc);
      break;
    }
  }
  sc.skip_ws();
  if (!sc.at_end()) {
    sc.fail("texto después del valor");
    return syntax(sc);
  }
  // The order decides the message: {"cmd":1,"cmd":"a"} is reported as a duplicate, not as a wrong
  // type.
  if (!duplicate.empty()) return shape("duplicate field `" + duplicate + "`");
  if (!has_cmd) return shape("missing field `cmd`");
  if (!cmd_is_text) return shape("El campo `cmd` debe ser texto.");
  // An absent "args" and an explicit null look the same to the receiver of the result.
  if (!has_args) out.args_json = "null";
  return out;
}

}  // namespace core::server
