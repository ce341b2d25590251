// The codecs of the JSON dialect: one Codec<T> per kind of field, and the generic record, enum
// and tagged-union codecs driven by the declarations of contracts/json/dialect.hpp.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/json/detail/core.hpp"

namespace contracts::json {

// A JSON number of seconds ("1.25"), held exactly as nanoseconds, converted from its digits.
struct DecimalSeconds {
  // 1.25 seconds is held as 1250000000. The int64 range covers roughly 292 years in either
  // direction.
  std::int64_t nanos = 0;
  friend bool operator==(const DecimalSeconds&, const DecimalSeconds&) = default;
};

// One JSON value kept as the text it was read from (see dialect.hpp): a field whose size is
// judged before any tree is built from it.
struct RawJson {
  // Empty is written as null. Otherwise the text goes into the output as it stands, so code that
  // sets it directly must store one complete JSON value.
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Per-field and per-record options of the declaration macros (see dialect.hpp).
namespace options {
// Keeps only a view of the key, so the characters must outlive the record's metadata; a string
// literal does.
struct rename {
  std::string_view key;
  constexpr explicit rename(std::string_view k) : key(k) {}
};
// Leaves the key out of the written object when the optional is empty. Without this option an
// empty optional is written as null.
struct omit_absent_t {};
inline constexpr omit_absent_t omit_absent{};
// An absent field takes a value-initialised member: 0 for a number, an empty string for text.
struct defaulted_t {};
inline constexpr defaulted_t defaulted{};
template <class V>
struct default_value_t {
  V value;
};
// Decays the type so that the option owns its value: a string literal is stored as a const char
// pointer, which apply_option later converts to the member's type.
template <class V>
default_value_t<std::decay_t<V>> default_value(V&& v) {
  return {std::forward<V>(v)};
}
// Lets the array form stop early. With 5 fields and a count of 2, fields 3 and 4 may be missing,
// so an array of three values is enough. The object form is not affected.
struct positional_tail {
  std::size_t count;
  constexpr explicit positional_tail(std::size_t n) : count(n) {}
};
// Selects the make_record_meta overload with no optional tail, so a record without options still
// passes one argument in that place.
struct no_record_options {};
// A positional form that ends early names the number of values it held, even when a defaulted
// field before the first field that cannot be left off was filled in (without it, the error names
// that field's place).
struct count_values_held_t {};
inline constexpr count_values_held_t count_values_held{};
}  // namespace options

// The codec of T. Specialise it (in namespace contracts::json) for a type the macros cannot
// describe; it must offer the four static functions below.
template <class T>
struct Codec;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The call is unqualified and is not evaluated: argument-dependent lookup finds a function
// declared beside T, and nothing runs. The declaration must be visible before the concept is first
// checked for T, because the answer has to be the same everywhere in the program.
template <class T>
concept Record = requires { lumi_json_record_tag(static_cast<const T*>(nullptr)); };
template <class T>
concept Enum = std::is_enum_v<T> && requires { lumi_json_enum_tag(static_cast<const T*>(nullptr)); };
template <class T>
concept Union = requires { lumi_json_union_tag(static_cast<const T*>(nullptr)); };
// Decides which Codec specialisation T gets, so the extern declaration must come before the first
// use of Codec<T>. A type that is neither a record nor a union does not qualify.
template <class T>
concept Extern = (Record<T> || Union<T>) && requires { lumi_json_extern(static_cast<const T*>(nullptr)); };
// bool has its own codec, and character types are shut out so that a char is not silently written
// as a number. int8_t and uint8_t, where they are signed and unsigned char, still pass.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>;

// ---- records -----------------------------------------------------------------------------------
template <class C, class M>
struct Field {
  using Member = M;
  // Starts as the member's own name; a rename option replaces it. Errors and written output use
  // this key.
  std::string_view key;
  M C::*ptr;
  bool omit_absent = false;
  // Unset means that no default was declared. For an optional member this is an optional inside an
  // optional, so a declared default of no value stays distinct from having no default.
  std::optional<M> def;
};

template <class C, class M>
void apply_option(Field<C, M>& f, options::rename r) {
  f.key = r.key;
}
template <class C, class M>
void apply_option(Field<C, M>& f, options::omit_absent_t) {
  static_assert(is_optional<M>::value, "omit_absent applies to std::optional fields only");
  f.omit_absent = true;
}
template <class C, class M>
void apply_option(Field<C, M>& f, options::defaulted_t) {
  // emplace rather than assignment, so that for an optional member the outer optional is set while
  // the inner one stays empty.
  f.def.emplace();
}
template <class C, class M, class V>
void apply_option(Field<C, M>& f, options::default_value_t<V> d) {
  f.def.emplace(std::move(d.value));
}

// The options are applied from left to right, so if two of them set the same property the later
// one wins.
template <class C, class M, class... Opts>
Field<C, M> make_field(std::string_view name, M C::*ptr, Opts&&... opts) {
  Field<C, M> f{name, ptr, false, std::nullopt};
  (apply_option(f, std::forward<Opts>(opts)), ...);
  return f;
}

template <class T, class... Fs>
struct RecordMeta {
  // Available at compile time, so the codecs can size their arrays and test for a record without
  // fields while compiling.
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;
  std::string expecting;      // "struct X"
  std::string expecting_len;  // "struct X with N elements"
  std::size_t tail = 0;       // trailing fields the positional form may leave out
  bool count_held = false;    // a short positional form names the values it held
  std::tuple<Fs...> fields;
  // keys[i] belongs to field i of the tuple. The fields differ in type and cannot be looped over,
  // whereas these plain views can be searched by index.
  std::array<std::string_view, sizeof...(Fs)> keys;
};

// The overload that does the work; the two below call it with a tail of 0. The fields are copied
// into the tuple, not moved, because their keys are read from fs again for the keys array.
template <class T, class... Fs>
RecordMeta<T, Fs...> make_record_meta(std::string_view name, options::positional_tail tail, Fs... fs) {
  RecordMeta<T, Fs...> m{name,
                         "struct " + std::string(name),
                         "struct " + std::string(name) + " with " + std::to_string(sizeof...(Fs)) +
                             " elements",
                         tail.count,
                         false,
                         std::tuple<Fs...>(fs...),
                         {fs.key...}};
  return m;
}
template <class T, class... Fs>
RecordMeta<T, Fs...> make_record_meta(std::string_view name, options::no_record_options, Fs... fs) {
  return make_record_meta<T>(name, options::positional_tail(0), std::move(fs)...);
}
template <class T, class... Fs>
RecordMeta<T, Fs...> make_record_meta(std::string_view name, options::count_values_held_t, Fs... fs) {
  auto m = make_record_meta<T>(name, options::positional_tail(0), std::move(fs)...);
  m.count_held = true;
  return m;
}

// ---- enums ---------------------------------------------------------------------------------
template <class E>
struct EnumEntry {
  E value;
  std::string_view text;
};

template <class E>
struct EnumMeta {
  // The entries are searched in both directions, while names repeats their texts in the same order
  // for the list given in unknown-variant errors.
  std::string_view name;
  std::vector<EnumEntry<E>> entries;
  std::vector<std::string_view> names;
};

template <class E>
EnumMeta<E> make_enum_meta(std::string_view name, std::initializer_list<EnumEntry<E>> entries) {
  EnumMeta<E> m{name, entries, {}};
  for (const auto& e : entries) m.names.push_back(e.text);
  return m;
}

// ---- unions --------------------------------------------------------------------------------
template <class A>
struct Alternative {
  // The alternative's type travels only in the template argument; the object itself carries
  // nothing but the tag text.
  std::string_view tag;
};

template <class V>
struct UnionMeta {
  std::string_view name;
  std::string_view tag_key;
  std::string_view content_key;  // empty: internally tagged
  // tags[i] names the alternative at variant index i. Writing indexes it by v.index(), and reading
  // turns a position found here into an alternative.
  std::vector<std::string_view> tags;
  std::string expecting;
  bool buffered = false;  // alternatives read as held content (LUMI_JSON_UNION_BUFFERED)
};

template <class V, class... As>
UnionMeta<V> make_union_meta(std::string_view name, std::string_view tag_key, std::string_view content_key,
                             Alternative<As>... alts) {
  // With another order the tags would still compile but would stand at the wrong indexes, and each
  // affected alternative would be written and read under another one's name.
  static_assert(std::is_same_v<V, std::variant<As...>>,
                "list every alternative of the variant, in the variant's order");
  UnionMeta<V> m{name, tag_key, content_key, {alts.tag...}, {}};
  m.expecting = std::string(content_key.empty() ? "internally tagged enum " : "adjacently tagged enum ") +
                std::string(name);
  return m;
}
// Passes an empty content key, so a buffered union is an internally tagged one; the flag changes
// only how its alternative's fields are read.
template <class V, class... As>
UnionMeta<V> make_buffered_union_meta(std::string_view name, std::string_view tag_key, Alternative<As>... alts) {
  auto m = make_union_meta<V>(name, tag_key, std::string_view{}, alts...);
  m.buffered = true;
  return m;
}

// Held content: while a buffered union reads its alternative's fields, the values nested in them
// follow the rules of held content (see LUMI_JSON_UNION_BUFFERED). A depth, per thread.
inline thread_local int held_content_depth = 0;
inline bool in_held_content() { return held_content_depth > 0; }
// Raises the depth for the length of a scope, early returns included. A count is needed rather
// than a flag: when a buffered union is nested in another, the inner guard's end must not switch
// the outer rules off. Copying is barred because a second destructor would lower the count twice.
struct HeldContent {
  HeldContent() { ++held_content_depth; }
  ~HeldContent() { --held_content_depth; }
  HeldContent(const HeldContent&) = delete;
  HeldContent& operator=(const HeldContent&) = delete;
};
// "3 elements" / "1 element".
inline std::string count_of_elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}
// A positional form longer than its record, read from held content.
inline std::string in_sequence(std::size_t n) { return count_of_elements(n) + " in sequence"; }

}  // namespace detail

// ---- scalars -------------------------------------------------------------------------------------
template <>
struct Codec<bool> {
  static void write_text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static nlohmann::json to_value(bool v) { return v; }
  static bool read_text(detail::TextReader& r, bool& out);
  static bool read_value(const nlohmann::json& j, bool& out, JsonError& err);
};

template <>
struct Codec<std::string> {
  static void write_text(std::string& out, const std::string& v) { append_string(out, v); }
  static nlohmann::json to_value(const std::string& v);
  static bool read_text(detail::TextReader& r, std::string& out);
  static bool read_value(const nlohmann::json& j, std::string& out, JsonError& err);
};

template <>
struct Codec<float> {
  static void write_text(std::string& out, float v) { append_f32(out, v); }
  static nlohmann::json to_value(float v);
  static bool read_text(detail::TextReader& r, float& out);
  static bool read_value(const nlohmann::json& j, float& out, JsonError& err);
};

template <>
struct Codec<double> {
  static void write_text(std::string& out, double v) { append_f64(out, v); }
  static nlohmann::json to_value(double v);
  static bool read_text(detail::TextReader& r, double& out);
  static bool read_value(const nlohmann::json& j, double& out, JsonError& err);
};

template <>
struct Codec<nlohmann::json> {
  static void write_text(std::string& out, const nlohmann::json& v);
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
  // Accepts any value parse_value can read, null included, so this codec itself has no expected
  // type to report.
  static bool read_text(detail::TextReader& r, nlohmann::json& out) { return r.parse_value(out); }
  static bool read_value(const nlohmann::json& j, nlohmann::json& out, JsonError&) {
    out = j;
    return true;
  }
};

template <>
struct Codec<RawJson> {
  static void write_text(std::string& out, const RawJson& v);
  static nlohmann::json to_value(const RawJson& v);
  static bool read_text(detail::TextReader& r, RawJson& out);
  static bool read_value(const nlohmann::json& j, RawJson& out, JsonError& err);
};

template <>
struct Codec<DecimalSeconds> {
  static void write_text(std::string& out, DecimalSeconds v) { detail::append_decimal_seconds(out, v.nanos); }
  static nlohmann::json to_value(DecimalSeconds v);
  static bool read_text(detail::TextReader& r, DecimalSeconds& out);
  static bool read_value(const nlohmann::json& j, DecimalSeconds& out, JsonError& err);
};

namespace detail {
// Integer reading, shared by every width: `lo`/`hi` bound the accepted range.
bool read_integer_text(TextReader& r, std::string_view name, bool is_signed, std::int64_t lo, std::uint64_t hi,
                       std::uint64_t& bits);
bool read_integer_value(const nlohmann::json& j, std::string_view name, bool is_signed, std::int64_t lo,
                        std::uint64_t hi, std::uint64_t& bits, JsonError& err);
void append_integer(std::string& out, std::int64_t v);
void append_integer(std::string& out, std::uint64_t v);
}  // namespace detail

// One template covers the integer widths; only the bounds and the name differ. For uint32_t the
// shared readers get 0 and 4294967295, and for int8_t they get -128 and 127.
template <class I>
  requires detail::Integer<I>
struct Codec<I> {
  static constexpr bool is_signed = std::is_signed_v<I>;
  // The name used in error messages. It goes by size and sign, not by the C++ type, so long and
  // long long of 8 bytes are both i64.
  static constexpr std::string_view name() {
    constexpr std::size_t bits = sizeof(I) * 8;
    if constexpr (is_signed) {
      return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
    } else {
      return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
    }
  }
  static void write_text(std::string& out, I v) {
    if constexpr (is_signed) {
      detail::append_integer(out, static_cast<std::int64_t>(v));
    } else {
      detail::append_integer(out, static_cast<std::uint64_t>(v));
    }
  }
  static nlohmann::json to_value(I v) {
    if constexpr (is_signed) {
      return static_cast<std::int64_t>(v);
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }
  static bool read_text(detail::TextReader& r, I& out) {
    std::uint64_t bits = 0;
    if (!detail::read_integer_text(r, name(), is_signed, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                   static_cast<std::uint64_t>(std::numeric_limits<I>::max()), bits))
      return false;
    out = static_cast<I>(bits);
    return true;
  }
  static bool read_value(const nlohmann::json& j, I& out, JsonError& err) {
    std::uint64_t bits = 0;
    if (!detail::read_integer_value(j, name(), is_signed, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                    static_cast<std::uint64_t>(std::numeric_limits<I>::max()), bits, err))
      return false;
    out = static_cast<I>(bits);
    return true;
  }
};

// ---- containers ----------------------------------------------------------------------------------
template <class U>
struct Codec<std::optional<U>> {
  static void write_text(std::string& out, const std::optional<U>& v) {
    if (v) {
      Codec<U>::write_text(out, *v);
    } else {
      out += "null";
    }
  }
  static nlohmann::json to_value(const std::optional<U>& v) { return v ? Codec<U>::to_value(*v) : nlohmann::json(); }
  static bool read_text(detail::TextReader& r, std::optional<U>& out) {
    // An n can only begin null here, so the reader commits to it at once. Null is taken by the
    // optional and not offered to U: for an optional of nlohmann::json, a stored JSON null is
    // written as null and comes back as no value.
    if (r.peek_ws() == 'n') {
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    // The inner codec fills an existing object, so one is made first. If reading then fails, out
    // is left holding a default or partly read value.
    out.emplace();
    return Codec<U>::read_text(r, *out);
  }
  static bool read_value(const nlohmann::json& j, std::optional<U>& out, JsonError& err) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<U>::read_value(j, *out, err);
  }
};

template <class U>
struct Codec<std::vector<U>> {
  static void write_text(std::string& out, const std::vector<U>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Codec<U>::write_text(out, e);
    }
    out += ']';
  }
  static nlohmann::json to_value(const std::vector<U>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(Codec<U>::to_value(e));
    return a;
  }
  static bool read_text(detail::TextReader& r, std::vector<U>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c != '[') return r.peek_invalid_type("a sequence");
    // Once enter has succeeded, leave has to run on every way out. That is why the loop below
    // stops with break and a flag instead of returning.
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      // Positive means another element follows, 0 the end of the array, and negative an error.
      // first tells the reader whether a comma is due.
      int h = r.has_next_element(first);
      if (h <= 0) {
        ok = h == 0;
        break;
      }
      U item{};
      if (!Codec<U>::read_text(r, item)) {
        ok = false;
        break;
      }
      out.push_back(std::move(item));
    }
    // Success and failure meet here. A good array still has its closing bracket to be taken by
    // end_seq; after an error, end_seq_after_error runs before the position is completed. The
    // elements read so far stay in out.
    r.leave();
    if (ok) return r.end_seq();
    r.end_seq_after_error();
    r.fix_position();
    return false;
  }
  static bool read_value(const nlohmann::json& j, std::vector<U>& out, JsonError& err) {
    if (!j.is_array()) {
      err = detail::invalid_type(detail::found_of(j), "a sequence");
      return false;
    }
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      // A fresh element for each turn, so values left by one element cannot show through in the
      // next.
      U item{};
      if (!Codec<U>::read_value(e, item, err)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};

template <class U>
struct Codec<std::map<std::string, U>> {
  static void write_text(std::string& out, const std::map<std::string, U>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      Codec<U>::write_text(out, e);
    }
    out += '}';
  }
  static nlohmann::json to_value(const std::map<std::string, U>& v) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v) o[k] = Codec<U>::to_value(e);
    return o;
  }
  static bool read_text(detail::TextReader& r, std::map<std::string, U>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.peek_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    bool ok = true;
    std::string key;
    for (;;) {
      // Same protocol as has_next_element: positive for another entry, 0 for the end, negative for
      // an error. As in the vector reader, failures break out so that leave still runs.
      int h = r.has_next_key(first);
      if (h <= 0) {
        ok = h == 0;
        break;
      }
      if (!r.read_key(key)) {
        ok = false;
        break;
      }
      // A repeated key is refused before its value is read; otherwise emplace would silently keep
      // the first value and drop the second.
      if (out.count(key)) {
        ok = r.duplicate(key);
        break;
      }
      U item{};
      if (!r.object_colon() || !Codec<U>::read_text(r, item)) {
        ok = false;
        break;
      }
      out.emplace(std::move(key), std::move(item));
    }
    r.leave();
    if (ok) return r.end_map();
    r.end_map_after_error();
    r.fix_position();
    return false;
  }
  static bool read_value(const nlohmann::json& j, std::map<std::string, U>& out, JsonError& err) {
    if (!j.is_object()) {
      err = detail::invalid_type(detail::found_of(j), "a map");
      return false;
    }
    out.clear();
    // No duplicate check is needed: an object in a tree holds one value per key, so repeats were
    // resolved when it was built.
    for (const auto& [k, e] : j.items()) {
      U item{};
      if (!Codec<U>::read_value(e, item, err)) return false;
      out.emplace(k, std::move(item));
    }
    return true;
  }
};

// ---- records -------------------------------------------------------------------------------------
namespace detail {
// Reads and writes a record by walking the field tuple in its metadata. A record is written as an
// object but read from an object or from an array in field order. Fields are matched to keys by
// index, and with_field turns such an index back into the typed member.
template <class T>
struct RecordCodec {
  static const auto& meta() { return lumi_json_record_meta(static_cast<const T*>(nullptr)); }
  // decltype does not evaluate meta(), so the count is known at compile time without building the
  // metadata.
  static constexpr std::size_t N = std::remove_cvref_t<decltype(meta())>::size;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // A linear scan in declaration order. An unknown key gives kNone, which the object readers treat
  // as an entry to skip, not as an error.
  static std::size_t find(std::string_view key) {
    const auto& keys = meta().keys;
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i] == key) return i;
    return kNone;
  }

  // -- writing
  static void write_fields(std::string& out, const T& v, bool& first) {
    std::apply([&](const auto&... f) { (write_field(out, v, first, f), ...); }, meta().fields);
  }
  template <class F>
  static void write_field(std::string& out, const T& v, bool& first, const F& f) {
    using M = typename F::Member;
    const M& m = v.*(f.ptr);
    if constexpr (detail::is_optional<M>::value) {
      // Tested before the comma is written, so a field left out leaves no stray separator behind.
      if (f.omit_absent && !m) return;
    }
    if (!first) out += ',';
    first = false;
    append_string(out, f.key);
    out += ':';
    Codec<M>::write_text(out, m);
  }
  static void write_text(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    write_fields(out, v, first);
    out += '}';
  }
  // Adds to an object the caller already has; the union codec calls it after setting the tag. The
  // return inside the inner lambda skips just that one field.
  static void put_fields(nlohmann::json& o, const T& v) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                const M& m = v.*(f.ptr);
                if constexpr (detail::is_optional<M>::value) {
                  if (f.omit_absent && !m) return;
                }
                o[std::string(f.key)] = Codec<M>::to_value(m);
              }(),
              ...);
        },
        meta().fields);
  }
  static nlohmann::json to_value(const T& v) {
    nlohmann::json o = nlohmann::json::object();
    put_fields(o, v);
    return o;
  }

  // -- one field by index
  template <class Fn>
  static bool with_field(std::size_t idx, Fn&& fn) {
    // Finds the field whose position equals idx and calls fn with its typed descriptor. For idx 2,
    // the first two comparisons fail and the third runs fn; the trailing true then stops the fold
    // whatever fn answered, while ok keeps that answer. An index past the end gives false.
    return std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] std::size_t i = 0;
          bool ok = false;
          (void)((i++ == idx && (ok = fn(f), true)) || ...);
          return ok;
        },
        meta().fields);
  }
  static bool read_field_text(std::size_t idx, detail::TextReader& r, T& out) {
    return with_field(idx, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      return Codec<M>::read_text(r, out.*(f.ptr));
    });
  }
  static bool read_field_value(std::size_t idx, const nlohmann::json& j, T& out, JsonError& err) {
    return with_field(idx, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      return Codec<M>::read_value(j, out.*(f.ptr), err);
    });
  }
  // A field whose key is absent: its default, or none for an optional; false when required.
  static bool fill_missing_key(std::size_t idx, T& out) {
    return with_field(idx, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      // The declared default comes before the optional rule, so an optional field with a default
      // gets that default when its key is absent, not an empty value.
      if (f.def) {
        out.*(f.ptr) = *f.def;
        return true;
      }
      if constexpr (detail::is_optional<M>::value) {
        out.*(f.ptr) = std::nullopt;
        return true;
      }
      return false;
    });
  }
  // A field past the end of the positional form.
  static bool fill_missing_element(std::size_t idx, T& out) {
    // With N = 5 and a tail of 2, index 3 qualifies (3 + 2 >= 5) and index 2 does not. Unlike a
    // missing key, a missing optional is not filled just for being optional: in the array form it
    // needs a default or a place in the tail.
    const bool in_tail = idx + meta().tail >= N;
    return with_field(idx, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (f.def) {
        out.*(f.ptr) = *f.def;
        return true;
      }
      if (in_tail) {
        out.*(f.ptr) = M{};
        return true;
      }
      return false;
    });
  }
  // The first missing required field in declaration order, or kNone after filling the others.
  static std::size_t finish_keys(const std::array<bool, N>& seen, T& out) {
    // Stops at the first required field that is missing, so out may be partly filled when an index
    // comes back. Fields already seen are not touched.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && !fill_missing_key(i, out)) return i;
    return kNone;
  }

  // -- text
  // After '{': the entries up to (not including) the closing brace.
  static bool read_object_body(detail::TextReader& r, T& out) {
    // seen serves two purposes: it catches a repeated key while reading, and afterwards it tells
    // finish_keys which fields still need a default.
    std::array<bool, N> seen{};
    // Unknown keys are skipped but still remembered, so a repeat of one is refused just like a
    // repeat of a known key.
    std::set<std::string, std::less<>> unknown;
    bool first = true;
    std::string key;
    for (;;) {
      int h = r.has_next_key(first);
      if (h < 0) return false;
      if (h == 0) break;
      if (!r.read_key(key)) return false;
      std::size_t idx = find(key);
      if (idx != kNone) {
        if (seen[idx]) return r.duplicate(key);
        seen[idx] = true;
        if (!r.object_colon() || !read_field_text(idx, r, out)) return false;
      } else {
        if (!unknown.insert(key).second) return r.duplicate(key);
        if (!r.object_colon() || !r.skip_value()) return false;
      }
    }
    std::size_t missing = finish_keys(seen, out);
    if (missing != kNone) return r.fail(detail::missing_field(meta().keys[missing]));
    return true;
  }
  // After '[' (and after a leading tag for unions): the fields in order.
  // `short_expect` replaces the record's own expectation in the short-form error (union variants).
  static bool read_array_body(detail::TextReader& r, T& out, bool& first, std::string_view short_expect = {}) {
    // Index of the first absent value, which equals the number of values held. Take a required
    // field, a defaulted one and a required one, with the input [1]: held becomes 1, the second
    // field is filled, and the third fails. The error then says 1 with count_held set and 2
    // without it.
    std::size_t held = kNone;
    for (std::size_t i = 0; i < N; ++i) {
      // Asked again for each absent field, so it has to keep answering 0 while the reader stands
      // at the closing bracket.
      int h = r.has_next_element(first);
      if (h < 0) return false;
      if (h == 0) {
        if (held == kNone) held = i;
        if (!fill_missing_element(i, out)) {
          return r.fail(detail::invalid_length(meta().count_held ? held : i,
                                               short_expect.empty() ? meta().expecting_len : short_expect));
        }
        continue;
      }
      if (!read_field_text(i, r, out)) return false;
    }
    // held is still kNone only if all N values were present. Outside held content nothing is
    // counted: surplus values are left for the caller's end_seq to meet.
    if (held == kNone && detail::in_held_content()) {
      // Held content counts the values past the last field before refusing them.
      std::size_t extra = 0;
      for (;;) {
        int h = r.has_next_element(first);
        if (h < 0) return false;
        if (h == 0) break;
        if (!r.skip_value()) return false;
        ++extra;
      }
      // For a record of 3 fields and an array of 5 values, extra is 2, and the error sets a length
      // of 5 against 3 elements in sequence.
      if (extra > 0) return r.fail(detail::invalid_length(N + extra, detail::in_sequence(N)));
    }
    return true;
  }
  // The fields from entries kept by a union reader: (key, offset of the value) in text order.
  static bool read_kept_entries(detail::TextReader& r, T& out,
                                const std::vector<std::pair<std::string, std::size_t>>& kept, std::size_t end_pos) {
    // Jumps to each recorded offset and reads the value there with its real type. Entries unknown
    // to this alternative are passed over; the union reader has already stepped across their text.
    std::array<bool, N> seen{};
    for (const auto& [key, offset] : kept) {
      std::size_t idx = find(key);
      if (idx == kNone) continue;
      if (seen[idx]) {
        r.seek(end_pos);
        return r.fail(detail::duplicate_field(key));
      }
      seen[idx] = true;
      r.seek(offset);
      if (!read_field_text(idx, r, out)) return false;
    }
    // Returns behind the closing brace before looking for missing fields. On success the reader
    // must also be left there, because the last value read may lie anywhere inside the object.
    r.seek(end_pos);
    std::size_t missing = finish_keys(seen, out);
    if (missing != kNone) return r.fail(detail::missing_field(meta().keys[missing]));
    return true;
  }
  static bool read_text(detail::TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    bool ok = false;
    if (c == '[') {
      // enter comes before the bracket is taken, and from here on leave follows on both outcomes.
      // The bodies stop short of the closing bracket, so end_seq or end_map has to take it.
      if (!r.enter()) return false;
      r.eat();
      bool first = true;
      ok = read_array_body(r, out, first);
      r.leave();
      if (ok) return r.end_seq();
      r.end_seq_after_error();
    } else if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      ok = read_object_body(r, out);
      r.leave();
      if (ok) return r.end_map();
      r.end_map_after_error();
    } else {
      return r.peek_invalid_type(meta().expecting);
    }
    r.fix_position();
    return false;
  }

  // -- value
  static bool read_object_value(const nlohmann::json& j, T& out, JsonError& err, std::string_view skip_key = {}) {
    std::array<bool, N> seen{};
    for (const auto& [k, e] : j.items()) {
      if (!skip_key.empty() && k == skip_key) continue;
      std::size_t idx = find(k);
      if (idx == kNone) continue;
      seen[idx] = true;
      if (!read_field_value(idx, e, out, err)) return false;
    }
    std::size_t missing = finish_keys(seen, out);
    if (missing != kNone) {
      err = detail::missing_field(meta().keys[missing]);
      return false;
    }
    return true;
  }
  // start is 1 for a union, whose element 0 is the tag. With N = 2 and an array of 3, the fields
  // then come from elements 1 and 2.
  static bool read_array_value(const nlohmann::json& j, T& out, JsonError& err, std::size_t start = 0,
                               std::string_view short_expect = {}) {
    const std::size_t len = j.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (start + i >= len) {
        if (!fill_missing_element(i, out)) {
          // len - start counts the values without the tag; i is the place of the field that could
          // not be filled. They differ when defaulted fields in between were filled first.
          err = detail::invalid_length(meta().count_held ? len - start : i,
                                       short_expect.empty() ? meta().expecting_len : short_expect);
          return false;
        }
        continue;
      }
      if (!read_field_value(i, j[start + i], out, err)) return false;
    }
    // Take a tag followed by 3 values for a record of 2 fields: held content reports 3, without
    // the tag, and otherwise the error reports the full array length of 4.
    if (start + N < len) {
      err = detail::in_held_content() ? detail::invalid_length(len - start, detail::in_sequence(N))
                                      : detail::invalid_length(len, "fewer elements in array");
      return false;
    }
    return true;
  }
  static bool read_value(const nlohmann::json& j, T& out, JsonError& err) {
    if (j.is_object()) return read_object_value(j, out, err);
    if (j.is_array()) return read_array_value(j, out, err);
    err = detail::invalid_type(detail::found_of(j), meta().expecting);
    return false;
  }
};

}  // namespace detail

// ---- unit enums ----------------------------------------------------------------------------------
template <class E>
  requires detail::Enum<E>
struct Codec<E> {
  static const auto& meta() { return lumi_json_enum_meta(static_cast<const E*>(nullptr)); }
  // A value that is not among the entries gives an empty view rather than an error, and write_text
  // would then write an empty string.
  static std::string_view text(E v) {
    for (const auto& e : meta().entries)
      if (e.value == v) return e.text;
    return {};
  }
  // Compares exactly, case included, and leaves out untouched when nothing matches.
  static bool lookup(std::string_view s, E& out) {
    for (const auto& e : meta().entries)
      if (e.text == s) {
        out = e.value;
        return true;
      }
    return false;
  }
  static void write_text(std::string& out, E v) { append_string(out, text(v)); }
  static nlohmann::json to_value(E v) { return std::string(text(v)); }
  static bool read_variant_name(detail::TextReader& r, E& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c != '"') return r.peek_invalid_type("variant identifier");
    r.eat();
    std::string s;
    if (!r.parse_string(s)) return false;
    if (lookup(s, out)) return true;
    r.fail(detail::unknown_variant(s, meta().names));
    r.fix_position();
    return false;
  }
  // Two spellings are accepted: the plain string "LIGHT" and the object {"LIGHT":null}. Writing
  // uses the string form.
  static bool read_text(detail::TextReader& r, E& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c == '"') return read_variant_name(r, out);
    if (detail::in_held_content()) {
      // Held content: the map is taken whole, then judged as a value is.
      if (c != '{') return r.peek_invalid_type("string or map");
      // Building the tree first lets read_value apply the held-content rule, under which
      // {"LIGHT":{}} also counts. The streaming branch below accepts null only.
      nlohmann::json j;
      if (!r.parse_value(j)) return false;
      JsonError err;
      if (read_value(j, out, err)) return true;
      r.fail(std::move(err));
      r.fix_position();
      return false;
    }
    if (c != '{') return r.fail_peek("expected value");
    if (!r.enter()) return false;
    r.eat();
    if (!read_variant_name(r, out) || !r.object_colon()) return false;
    c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c != 'n') return r.peek_invalid_type("unit");
    r.eat();
    if (!r.parse_ident("ull")) return false;
    // The level entered for the brace is left before the closing brace is looked at, so the direct
    // returns after this point need no further cleanup.
    r.leave();
    c = r.peek_ws();
    if (c == '}') {
      r.eat();
      return true;
    }
    return r.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
  }
  static bool read_value(const nlohmann::json& j, E& out, JsonError& err) {
    if (j.is_string()) {
      const auto& s = j.get_ref<const std::string&>();
      if (lookup(s, out)) return true;
      err = detail::unknown_variant(s, meta().names);
      return false;
    }
    if (j.is_object()) {
      // The key is the variant's name, so an empty object names none and one with two keys would
      // be ambiguous.
      if (j.size() != 1) {
        err = detail::invalid_value("map", "map with a single key");
        return false;
      }
      auto it = j.begin();
      if (!lookup(it.key(), out)) {
        err = detail::unknown_variant(it.key(), meta().names);
        return false;
      }
      // A variant carries no data, which is spelt null. Within held content an empty object is
      // taken as the same thing.
      const bool unit = it.value().is_null() ||
                        (detail::in_held_content() && it.value().is_object() && it.value().empty());
      if (!unit) {
        err = detail::invalid_type(detail::found_of(it.value()), "unit");
        return false;
      }
      return true;
    }
    err = detail::invalid_type(detail::found_of(j), "string or map");
    return false;
  }
};

// ---- tagged unions -------------------------------------------------------------------------------
namespace detail {
// Maps a variant of records to a tag plus fields. Internally tagged, the fields sit beside the
// tag; adjacently tagged, they sit under the content key. Reading picks the alternative from the
// tag, constructs it empty and fills it in place. It calls RecordCodec<A> directly for field-level
// work, because an extern Codec<A> offers only the four public functions.
template <class V>
struct UnionCodec {
  static const auto& meta() { return lumi_json_union_meta(static_cast<const V*>(nullptr)); }
  static constexpr std::size_t N = std::variant_size_v<V>;
  static bool adjacent() { return !meta().content_key.empty(); }

  template <std::size_t I = 0>
  static bool emplace_by_index(std::size_t idx, V& out) {
    // Turns a runtime index into a compile-time one by trying 0, 1, 2 and so on up to N. The
    // chosen alternative starts default-constructed and whatever out held is destroyed, so a
    // failed read does not bring the old value back.
    if constexpr (I < N) {
      if (idx == I) {
        out.template emplace<I>();
        return true;
      }
      return emplace_by_index<I + 1>(idx, out);
    }
    return false;
  }
  template <class Fn>
  static bool visit_alt(V& out, Fn&& fn) {
    // Visits whatever out holds now, so emplace_by_index has to run first for fn to get the
    // alternative the tag named.
    return std::visit([&](auto& alt) { return fn(alt); }, out);
  }
  template <class A>
  static constexpr bool is_unit() {
    // A record without fields has nothing to put under the content key, so the adjacent form
    // writes its tag alone and lets the content be absent when read.
    return RecordCodec<A>::N == 0;
  }

  static void write_text(std::string& out, const V& v) {
    const auto& m = meta();
    out += '{';
    append_string(out, m.tag_key);
    out += ':';
    append_string(out, m.tags[v.index()]);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if (!adjacent()) {
            // The tag is already in the object, so the first field needs a comma as well.
            bool first = false;
            RecordCodec<A>::write_fields(out, alt, first);
          } else if constexpr (!is_unit<A>()) {
            out += ',';
            append_string(out, m.content_key);
            out += ':';
            Codec<A>::write_text(out, alt);
          }
        },
        v);
    out += '}';
  }
  static nlohmann::json to_value(const V& v) {
    const auto& m = meta();
    nlohmann::json o = nlohmann::json::object();
    o[std::string(m.tag_key)] = std::string(m.tags[v.index()]);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if (!adjacent()) {
            // The fields go into the object that already holds the tag, so a field with the same
            // key as the tag would replace it.
            RecordCodec<A>::put_fields(o, alt);
          } else if constexpr (!is_unit<A>()) {
            o[std::string(m.content_key)] = Codec<A>::to_value(alt);
          }
        },
        v);
    return o;
  }

  // The position found is also the variant index, ready for emplace_by_index. An unknown tag gives
  // the largest size_t, which the two tag readers turn into an error.
  static std::size_t find_tag(std::string_view s) {
    const auto& tags = meta().tags;
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == s) return i;
    return static_cast<std::size_t>(-1);
  }
  // The tag's value: a string naming an alternative.
  static bool read_tag_text(detail::TextReader& r, std::size_t& idx) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    if (c != '"') return r.peek_invalid_type("variant identifier");
    r.eat();
    std::string s;
    if (!r.parse_string(s)) return false;
    idx = find_tag(s);
    if (idx != static_cast<std::size_t>(-1)) return true;
    r.fail(detail::unknown_variant(s, meta().tags));
    r.fix_position();
    return false;
  }
  static bool read_tag_value(const nlohmann::json& j, std::size_t& idx, JsonError& err) {
    if (!j.is_string()) {
      err = detail::invalid_type(detail::found_of(j), "variant identifier");
      return false;
    }
    idx = find_tag(j.get_ref<const std::string&>());
    if (idx != static_cast<std::size_t>(-1)) return true;
    err = detail::unknown_variant(j.get_ref<const std::string&>(), meta().tags);
    return false;
  }

  // -- text, internally tagged
  static bool read_internal_object(detail::TextReader& r, V& out) {
    const auto& m = meta();
    // The tag may come after the fields, as in {"x":1,"kind":"a"}, and their types are unknown
    // until it is read. So each value is stepped over and its offset kept, and it is read properly
    // once the object has ended.
    std::vector<std::pair<std::string, std::size_t>> kept;
    std::set<std::string, std::less<>> kept_keys;
    std::size_t idx = static_cast<std::size_t>(-1);
    bool have_tag = false;
    bool first = true;
    std::string key;
    for (;;) {
      int h = r.has_next_key(first);
      if (h < 0) return false;
      if (h == 0) break;
      if (!r.read_key(key)) return false;
      if (key == m.tag_key) {
        if (have_tag) return r.duplicate(key);
        have_tag = true;
        if (!r.object_colon() || !read_tag_text(r, idx)) return false;
        continue;
      }
      // Checked here for all keys besides the tag, so a repeated key is refused even if the chosen
      // alternative has no such field.
      if (!kept_keys.insert(key).second) return r.duplicate(key);
      if (!r.object_colon()) return false;
      // Moves past whitespace so that the recorded offset is the first character of the value
      // itself.
      r.peek_ws();
      kept.emplace_back(key, r.pos());
      if (!r.skip_value()) return false;
    }
    if (!have_tag) return r.fail(detail::missing_field(m.tag_key));
    // Read the kept entries as the alternative's fields; errors stand where the values stand, a
    // missing field at the closing brace.
    if (!r.end_map()) return false;
    const std::size_t end_pos = r.pos();
    emplace_by_index(idx, out);
    // The guard sits in an optional because only buffered unions need it. It must be declared
    // before the visit and live until the function returns, so that the nested reads see the
    // raised depth.
    std::optional<detail::HeldContent> held;
    if (m.buffered) held.emplace();
    bool ok = visit_alt(out, [&](auto& alt) {
      using A = std::remove_cvref_t<decltype(alt)>;
      return RecordCodec<A>::read_kept_entries(r, alt, kept, end_pos);
    });
    if (!ok) {
      r.fix_position();
      return false;
    }
    return true;
  }
  static bool read_internal_array(detail::TextReader& r, V& out) {
    // The same flag runs through the tag and then the fields, so read_array_body knows that a
    // comma is due before its first value. In this form the tag has to be the first element.
    bool first = true;
    int h = r.has_next_element(first);
    if (h < 0) return false;
    if (h == 0) return r.fail(detail::missing_field(meta().tag_key));
    std::size_t idx = 0;
    if (!read_tag_text(r, idx)) return false;
    emplace_by_index(idx, out);
    std::optional<detail::HeldContent> held;
    if (meta().buffered) held.emplace();
    return visit_alt(out, [&](auto& alt) {
      using A = std::remove_cvref_t<decltype(alt)>;
      // The expectation is a temporary string passed as a view; it lives until the call has
      // finished, which is as long as the view is used.
      return RecordCodec<A>::read_array_body(r, alt, first, variant_expectation<A>());
    });
  }
  // A buffered union names a short positional form "struct variant V::A with N elements".
  template <class A>
  static std::string variant_expectation() {
    // Empty for an ordinary union, which makes the record readers fall back on the record's own
    // expecting_len.
    if (!meta().buffered) return {};
    return "struct variant " + std::string(meta().name) + "::" + std::string(RecordCodec<A>::meta().name) + " with " +
           detail::count_of_elements(RecordCodec<A>::N);
  }

  // -- text, adjacently tagged
  static bool read_payload_text(detail::TextReader& r, V& out) {
    return visit_alt(out, [&](auto& alt) {
      using A = std::remove_cvref_t<decltype(alt)>;
      return Codec<A>::read_text(r, alt);
    });
  }
  // closed reports whether the closing brace was already taken, since a failure can come before or
  // after it and the caller ends the map only in the first case.
  static bool read_adjacent_object(detail::TextReader& r, V& out, bool& closed) {
    const auto& m = meta();
    std::set<std::string, std::less<>> unknown;
    std::size_t idx = static_cast<std::size_t>(-1);
    bool have_tag = false, have_payload = false, payload_read = false;
    std::size_t payload_at = 0;
    bool first = true;
    std::string key;
    for (;;) {
      int h = r.has_next_key(first);
      if (h < 0) return false;
      if (h == 0) break;
      if (!r.read_key(key)) return false;
      if (key == m.tag_key) {
        if (have_tag) return r.duplicate(key);
        have_tag = true;
        if (!r.object_colon() || !read_tag_text(r, idx)) return false;
        // Chosen as soon as the tag is known, so content that follows the tag is read straight
        // into the alternative without a second pass.
        emplace_by_index(idx, out);
      } else if (key == m.content_key) {
        if (have_payload) return r.duplicate(key);
        have_payload = true;
        if (!r.object_colon()) return false;
        if (have_tag) {
          if (!read_payload_text(r, out)) return false;
          payload_read = true;
        } else {
          // Content that comes before its tag has no type yet. It is stepped over, and its offset
          // is used once the whole object has been read.
          r.peek_ws();
          payload_at = r.pos();
          if (!r.skip_value()) return false;
        }
      } else {
        if (!unknown.insert(key).second) return r.duplicate(key);
        if (!r.object_colon() || !r.skip_value()) return false;
      }
    }
    if (!have_tag) return r.fail(detail::missing_field(m.tag_key));
    if (!r.end_map()) return false;
    closed = true;
    const std::size_t end_pos = r.pos();
    // Goes back to the early content, then forward again to end_pos, so that the reader carries on
    // after this object and not in the middle of it.
    if (have_payload && !payload_read) {
      r.seek(payload_at);
      if (!read_payload_text(r, out)) return false;
      r.seek(end_pos);
    } else if (!have_payload) {
      // Missing content is fine only for an alternative without fields. Other records report it
      // even if all their fields have defaults.
      bool unit = visit_alt(out, [&](auto& alt) { return is_unit<std::remove_cvref_t<decltype(alt)>>(); });
      if (!unit) return r.fail(detail::missing_field(m.content_key));
    }
    return true;
  }
  static bool read_adjacent_array(detail::TextReader& r, V& out) {
    bool first = true;
    int h = r.has_next_element(first);
    if (h < 0) return false;
    if (h == 0) return r.fail(detail::invalid_length(0, meta().expecting));
    std::size_t idx = 0;
    if (!read_tag_text(r, idx)) return false;
    emplace_by_index(idx, out);
    // The array must hold the tag and the content. An alternative without fields needs the second
    // element too, unlike in the object form; values after it are left to the caller's end_seq.
    h = r.has_next_element(first);
    if (h < 0) return false;
    if (h == 0) return r.fail(detail::invalid_length(1, meta().expecting));
    return read_payload_text(r, out);
  }

  static bool read_text(detail::TextReader& r, V& out) {
    int c = r.peek_ws();
    if (c < 0) return r.eof_value();
    bool ok = false;
    if (c == '[') {
      if (!r.enter()) return false;
      r.eat();
      ok = adjacent() ? read_adjacent_array(r, out) : read_internal_array(r, out);
      r.leave();
      if (ok) return r.end_seq();
      r.end_seq_after_error();
    } else if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      bool closed = false;
      if (adjacent()) {
        ok = read_adjacent_object(r, out, closed);
      } else {
        ok = read_internal_object(r, out);
        // The internal reader has no closed flag of its own, so a failure that already has a
        // position counts as closed and end_map_after_error is not run for it.
        closed = ok || r.has_position();
      }
      r.leave();
      // No end_map here: both object readers take the closing brace themselves before they
      // succeed. The array readers do not, hence the end_seq above.
      if (ok) return true;
      if (!closed) r.end_map_after_error();
    } else {
      return r.peek_invalid_type(meta().expecting);
    }
    r.fix_position();
    return false;
  }

  // -- value
  static bool read_value(const nlohmann::json& j, V& out, JsonError& err) {
    const auto& m = meta();
    if (j.is_object()) {
      // A tree can be asked for the tag directly, so the order of the keys does not matter and no
      // offsets are needed.
      auto t = j.find(std::string(m.tag_key));
      if (t == j.end()) {
        err = detail::missing_field(m.tag_key);
        return false;
      }
      std::size_t idx = 0;
      if (!read_tag_value(*t, idx, err)) return false;
      emplace_by_index(idx, out);
      std::optional<detail::HeldContent> held;
      if (m.buffered) held.emplace();
      if (!adjacent()) {
        return visit_alt(out, [&](auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          // The whole object is passed on, so the tag key has to be named for the record reader to
          // pass over it.
          return RecordCodec<A>::read_object_value(j, alt, err, m.tag_key);
        });
      }
      auto p = j.find(std::string(m.content_key));
      return visit_alt(out, [&](auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Same rule as in the text reader: absent content is accepted for an alternative without
        // fields and is a missing field for the others.
        if (p == j.end()) {
          if (is_unit<A>()) return true;
          err = detail::missing_field(m.content_key);
          return false;
        }
        return Codec<A>::read_value(*p, alt, err);
      });
    }
    if (j.is_array()) {
      if (j.empty()) {
        // The two layouts answer an empty array differently, in line with the text readers: a
        // wrong length when adjacently tagged, a missing tag when internally tagged.
        err = adjacent() ? detail::invalid_length(0, m.expecting) : detail::missing_field(m.tag_key);
        return false;
      }
      std::size_t idx = 0;
      if (!read_tag_value(j[0], idx, err)) return false;
      emplace_by_index(idx, out);
      std::optional<detail::HeldContent> held;
      if (m.buffered) held.emplace();
      if (!adjacent()) {
        return visit_alt(out, [&](auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          // Starts at element 1, because element 0 held the tag.
          return RecordCodec<A>::read_array_value(j, alt, err, 1, variant_expectation<A>());
        });
      }
      // Exactly two elements are allowed. One means the content is missing; more than two are
      // refused here, because Codec<A> sees only element 1 and would not notice the rest.
      if (j.size() < 2) {
        err = detail::invalid_length(1, m.expecting);
        return false;
      }
      if (j.size() > 2) {
        err = detail::invalid_length(j.size(), "fewer elements in array");
        return false;
      }
      return visit_alt(out, [&](auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        return Codec<A>::read_value(j[1], alt, err);
      });
    }
    err = detail::invalid_type(detail::found_of(j), m.expecting);
    return false;
  }
};

}  // namespace detail

// A record or union declared with LUMI_JSON_EXTERN has its codec compiled once, in the file that
// says LUMI_JSON_INSTANTIATE (contracts/json/instantiate.hpp); everywhere else its four functions
// are plain calls.
template <class T>
  requires detail::Record<T> && (!detail::Extern<T>)
struct Codec<T> : detail::RecordCodec<T> {};
// Unions that are not extern get the full codec inline in each file that uses them. The requires
// clause keeps this apart from the extern specialisation below, which would otherwise be ambiguous
// with it.
template <class V>
  requires detail::Union<V> && (!detail::Extern<V>)
struct Codec<V> : detail::UnionCodec<V> {};

namespace detail {
// Declarations without bodies, so including this header does not generate the record or union
// code. The definitions have to be supplied once per type, or uses of these functions fail to
// link.
template <class T>
struct ExternCodec {
  static void write_text(std::string& out, const T& v);
  static nlohmann::json to_value(const T& v);
  static bool read_text(TextReader& r, T& out);
  static bool read_value(const nlohmann::json& j, T& out, JsonError& err);
};
}  // namespace detail
// Offers the same four functions under the same name, so containers and records call Codec<T>
// without knowing whether T is extern. Helpers such as write_fields are not reachable through it.
template <class T>
  requires detail::Extern<T>
struct Codec<T> : detail::ExternCodec<T> {};

}  // namespace contracts::json
