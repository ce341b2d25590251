// The strict readers of the JSON dialect: every reader rule and error text, text and value paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "contracts/json/dialect.hpp"
#include "contracts/json/testing/sample_records.hpp"

namespace json_reader_test {

namespace json = contracts::json;
using namespace jsontest;

namespace {

// The text half of the two probes. It folds a read into one comparable string, "ok" or the full
// error text. text() appends " at line L column C" to errors that carry a position, so
// expectations built on this probe pin the place of a failure as well as its wording.
template <class T>
std::string text_outcome(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "ok" : r.error().text();
}

// Runs the value path in its two stages. The input goes through parse_value first, then
// from_value<T>, whose errors carry no position because the parsed value no longer knows where it
// came from.
template <class T>
std::string value_outcome(std::string_view text) {
  auto v = json::parse_value(text);
  // The prefix keeps a failure of the generic parse apart from a refusal by T, so a case cannot
  // pass on the right words from the wrong stage.
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "ok" : r.error().text();
}

// One table row. Both members are views, so whatever they point at has to outlive the run_text
// call. String literals do, and computed inputs are held in named locals for that reason.
struct Case {
  std::string_view text;
  std::string_view expected;  // "ok" or the error text
};

// Feeds every row to `reader`, in practice text_outcome<T> or value_outcome<T>, and compares the
// outcome strings. EXPECT_EQ lets the loop go on after a mismatch, so one run shows each broken
// row, labelled with `what` and the input.
void run_text(const char* what, auto reader, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(reader(c.text), c.expected) << what << ": " << c.text;
}

}  // namespace

// Columns start at 1 and name the last byte consumed. A wrong scalar is reported at its last
// character, a repeated key at its closing quote and a missing field at the closing brace. An
// array or object of the wrong type is reported before its opening bracket: in
// `{"flag":true,"count":1,"list":{}}` the inner brace is column 31 and the error says 30.
TEST(JsonReader, RecordObjectForm) {
  // Values are checked as they are met and missing fields once the object closes, so
  // `{"flag":"true"}` fails on the type of flag and not on the absent count. Among several missing
  // fields the first declared one is named: `{}` reports flag, and `{"flag":true}` reports count.
  // Repeated keys are refused even when the record does not know them, at any depth.
  run_text("Sample", text_outcome<Sample>, {
      {R"({"flag":true,"count":1,"note":null,"list":[],"level":"LOW"})", "ok"},
      {R"({"level":"LOW","list":[1],"note":"n","count":1,"flag":false})", "ok"},
      {R"({"flag":true,"count":1,"list":[],"level":"LOW"})", "ok"},  // absent optional
      {R"({"count":1,"note":null,"list":[],"level":"LOW"})", "missing field `flag` at line 1 column 47"},
      {R"({})", "missing field `flag` at line 1 column 2"},
      {R"({"flag":true})", "missing field `count` at line 1 column 13"},
      {R"({"flag":null,"count":1,"list":[],"level":"LOW"})", "invalid type: null, expected a boolean at line 1 column 12"},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {R"({"flag":true,"count":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 24"},
      {R"({"flag":true,"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"flag":true,"count":1,"list":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"flag":true,"count":1,"list":{}})", "invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"flag":true,"count":1,"list":[1,"a"]})", "invalid type: string \"a\", expected i32 at line 1 column 36"},
      {R"({"Flag":true,"flag":true,"count":1,"list":[],"level":"LOW"})", "ok"},  // keys are exact
      {R"({"flag":true,"flag":false})", "duplicate field `flag` at line 1 column 19"},
      {R"({"note":null,"note":null})", "duplicate field `note` at line 1 column 19"},
      {"{\"flag\":true,\"flag\" :false}", "duplicate field `flag` at line 1 column 20"},
      {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
      {R"({"x":{"y":[1,{"z":null,"z":0}]}})", "duplicate field `z` at line 1 column 26"},
      {"\"Sample\"", "invalid type: string \"Sample\", expected struct Sample at line 1 column 8"},
      {"3", "invalid type: integer `3`, expected struct Sample at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"flag")", "EOF while parsing an object at line 1 column 7"},
      {R"({"flag" true})", "expected `:` at line 1 column 9"},
      {R"({"flag":true,})", "trailing comma at line 1 column 14"},
      {R"({"flag":true "count":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({flag:true})", "key must be a string at line 1 column 2"},
      {R"({"flag":tru})", "expected ident at line 1 column 12"},
      {"{\n  \"flag\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 11"},
  });
}

// A key the record does not declare has its value skipped without building it. Skipping drops the
// depth limit and the number conversion, but still enforces syntax, string escapes and unique
// keys.
TEST(JsonReader, UnknownKeysAreSkippedAtAnyDepth) {
  // One thousand nested arrays are far beyond the 127 levels that parse_value accepts. The
  // required `to` comes after them, so the input reads only if skipping stops exactly at the end
  // of the unknown value.
  std::string deep = R"({"from":"a","x":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"to":"b"})";
  run_text("Replacement", text_outcome<Replacement>, {
      {R"({"from":"a","to":"b","extra":{"y":[1,{"z":null}],"w":-1.5e300}})", "ok"},
      {deep, "ok"},
      {R"({"from":"a","to":"b","x":{"y":1,"y":2}})", "duplicate field `y` at line 1 column 35"},
      {R"({"from":"a","to":"b","x":[1,]})", "trailing comma at line 1 column 29"},
      {R"({"from":"a","to":"b","x":"\ud800"})", "unexpected end of hex escape at line 1 column 33"},
      {R"({"from":"a","to":"b","x":1e999})", "ok"},  // a skipped number is only checked for syntax
  });
  // Reads the deep input again to look at the fields, since "ok" alone would not show that `from`
  // and `to` on either side of the skipped value were stored properly.
  auto r = json::from_text<Replacement>(deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Replacement{"a", "b"}));
}

// A record may also be written as an array of its fields in declaration order. A short array
// reports how many elements it found, together with the full count for the struct.
TEST(JsonReader, PositionalForm) {
  // The text reader stops after the last declared field and then expects the closing bracket. For
  // `["a","b","c"]` the comma is column 9, and the quote that opens the surplus element gives
  // "trailing characters" at column 10.
  run_text("Replacement text", text_outcome<Replacement>, {
      {R"(["a","b"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Replacement with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Replacement with 2 elements at line 1 column 2"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"(["a","b",])", "trailing comma at line 1 column 10"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["a","b")", "EOF while parsing a list at line 1 column 8"},
  });
  // Here the array's size is known up front, so a surplus element is reported as a length,
  // "invalid length 3", where the text path says "trailing characters". The remaining messages
  // match the text path without the position.
  run_text("Replacement value", value_outcome<Replacement>, {
      {R"(["a","b"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Replacement with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {R"({"from":"a"})", "missing field `to`"},
      {R"({"to":"b","x":[]})", "missing field `from`"},
      {R"("x")", "invalid type: string \"x\", expected struct Replacement"},
      {R"(null)", "invalid type: null, expected struct Replacement"},
  });
  // An optional field still needs its element; a declared tail may be left off.
  run_text("Sample", text_outcome<Sample>, {
      {R"([true,1,null,[2],"HIGH"])", "ok"},
      {R"([true,1])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 8"},
  });
  // The last two fields of ListArgs may be left off, the first may not: `["a"]` reads while `[]`
  // fails with length 0. The message still counts all 3 elements, including those that could have
  // been omitted.
  run_text("ListArgs", text_outcome<ListArgs>, {
      {R"(["a"])", "ok"},
      {R"(["a",5])", "ok"},
      {R"(["a",5,true])", "ok"},
      {R"([])", "invalid length 0, expected struct ListArgs with 3 elements at line 1 column 2"},
      {R"(["a",5,true,1])", "trailing characters at line 1 column 13"},
  });
  // Confirms what the omitted tail turns into: no value for the second field and false for the
  // third.
  auto args = json::from_text<ListArgs>(R"(["a"])");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (ListArgs{"a", std::nullopt, false}));
  // Combines the forms: a positional record whose last element is an enum written as an object
  // with one null member. `{"MID":null}` gives the same Level::Mid as the string "MID" would.
  auto sample = json::from_text<Sample>(R"([true,7,"n",[2,3],{"MID":null}])");
  ASSERT_TRUE(sample);
  EXPECT_EQ(*sample, (Sample{true, 7, "n", {2, 3}, Level::Mid}));
}

// With no declared fields, every key of an object is unknown and skipped, and the positional form
// has room for zero elements. Hence `[1]` already fails at its first element, column 2. Scalars
// are still refused.
TEST(JsonReader, NoArgsAcceptsAnyObjectOrEmptyArray) {
  run_text("text", text_outcome<NoArgs>, {
      {"{}", "ok"},
      {R"({"a":1,"b":{"c":[]}})", "ok"},
      {"[]", "ok"},
      {"[1]", "trailing characters at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct NoArgs at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct NoArgs at line 1 column 4"},
  });
  // The value path accepts the same shapes. `[1]` is again worded as a length, because the array
  // size is checked there.
  run_text("value", value_outcome<NoArgs>, {
      {"{}", "ok"},
      {R"({"a":1})", "ok"},
      {"[]", "ok"},
      {"[1]", "invalid length 1, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct NoArgs"},
  });
}

// Three ways a field can be absent are told apart: an optional one becomes empty, one with a
// default takes it, and a required one is an error.
TEST(JsonReader, DefaultsAndRenames) {
  // A default covers an absent key, not a null: `"retryable":null` is refused as a non-boolean.
  // Variant names match by exact case, so `io` is unknown, and an enum with two names lists them
  // as "A or B" instead of "one of".
  run_text("ErrorLike", text_outcome<ErrorLike>, {
      {R"({"code":"IO","message":"m"})", "ok"},
      {R"({"code":"IO","message":"m","retryable":null})", "invalid type: null, expected a boolean at line 1 column 43"},
      {R"({"code":"io","message":"m"})", "unknown variant `io`, expected `IO` or `INTERNAL` at line 1 column 12"},
      {R"({"message":"m"})", "missing field `code` at line 1 column 15"},
      {R"({"code":"IO","message":"m","detail":"d","detail":"e"})", "duplicate field `detail` at line 1 column 48"},
  });
  // The unknown `other` is dropped, both optional strings stay empty and retryable falls back to
  // false.
  auto e = json::from_text<ErrorLike>(R"({"code":"IO","message":"m","other":[1]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (ErrorLike{Code::Io, "m", std::nullopt, std::nullopt, false}));
  // Renamed is read under its JSON key `type`, and its missing label is filled with the default
  // text "sin nombre".
  auto r = json::from_text<Renamed>(R"({"type":"a"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Renamed{"a", "sin nombre"}));
  // The key `kind` counts as unknown and is skipped, so the failure is the missing `type`,
  // reported at the closing brace in column 12.
  EXPECT_EQ(text_outcome<Renamed>(R"({"kind":"a"})"), "missing field `type` at line 1 column 12");
  // The default has to be applied by the value reader too, not just by the text reader.
  auto v = json::from_value<Renamed>(nlohmann::json{{"type", "a"}});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->label, "sin nombre");
}

// Two error kinds are kept apart. A whole number outside the target's range is an "invalid value",
// while a number of another kind is an "invalid type".
TEST(JsonReader, IntegerWidths) {
  // A fraction or an exponent makes a number floating point even when it is whole, so `2.0` and
  // `1e2` (printed as `100.0`) are refused for u8. `-0` is floating point too, since an integer
  // cannot hold the sign of zero. Input that ends inside a number is reported as EOF, and a wrong
  // character there as "invalid number".
  run_text("u8", text_outcome<std::uint8_t>, {
      {"255", "ok"},
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"2.0", "invalid type: floating point `2.0`, expected u8 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u8 at line 1 column 3"},
      {"0.5", "invalid type: floating point `0.5`, expected u8 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"\"1\"", "invalid type: string \"1\", expected u8 at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected u8 at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
  });
  run_text("u16", text_outcome<std::uint16_t>, {{"65535", "ok"}, {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"}});
  run_text("u32", text_outcome<std::uint32_t>, {{"4294967295", "ok"}, {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"}});
  // The largest u64 reads. One more no longer fits 64 bits, so it becomes a double and is refused
  // by type, and the message shows the double's shortest digits, not the digits of the input.
  run_text("u64", text_outcome<std::uint64_t>, {
      {"18446744073709551615", "ok"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
  });
  // Signed ranges are not symmetric: -128 fits i8 but 128 does not. Testing both sides catches a
  // check made on the absolute value.
  run_text("i8", text_outcome<std::int8_t>, {{"-128", "ok"}, {"127", "ok"}, {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"}, {"128", "invalid value: integer `128`, expected i8 at line 1 column 3"}});
  run_text("i16", text_outcome<std::int16_t>, {{"-32769", "invalid value: integer `-32769`, expected i16 at line 1 column 6"}});
  run_text("i32", text_outcome<std::int32_t>, {{"-2147483648", "ok"}, {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"}});
  // The two overflows differ. 9223372036854775808 still fits an unsigned 64-bit integer, so it
  // stays an integer and is out of range. -9223372036854775809 fits neither 64-bit form, so it
  // turns into a double and fails by type.
  run_text("i64", text_outcome<std::int64_t>, {
      {"-9223372036854775808", "ok"},
      {"9223372036854775807", "ok"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
  });
  // The same range and type rules apply to an already parsed value, with the position left out.
  run_text("value u8", value_outcome<std::uint8_t>, {
      {"7", "ok"},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"2.0", "invalid type: floating point `2.0`, expected u8"},
      {"null", "invalid type: null, expected u8"},
  });
  // A positional record holding the lowest value of each signed width and the highest of each
  // unsigned one. A field read through too narrow a type, or in the wrong order, would not fit or
  // would change its value.
  auto w = json::from_text<Widths>("[-128,-32768,-2147483648,-9223372036854775808,255,65535,4294967295,18446744073709551615]");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->i64, INT64_MIN);
  EXPECT_EQ(w->u64, UINT64_MAX);
  // Integers built in C++ (signed even when positive) read like parsed ones.
  EXPECT_EQ(json::from_value<std::uint32_t>(nlohmann::json(5)).value(), 5u);
  // A negative integer reaches the narrow signed type with its sign intact.
  EXPECT_EQ(json::from_value<std::int8_t>(nlohmann::json(-5)).value(), -5);
}

// A whole number is accepted for a float. Too large a number is an error, while one too small to
// represent quietly becomes zero.
TEST(JsonReader, Floats) {
  // 1e39 is above the largest float, about 3.4e38, but is a normal double. The message can
  // therefore print it in full and call it an invalid value for f32.
  run_text("f32", text_outcome<float>, {
      {"3", "ok"},
      {"-2.5e-3", "ok"},
      {"1e39", "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 4"},
      {"1e-60", "ok"},
      {"\"1\"", "invalid type: string \"1\", expected f32 at line 1 column 3"},
      {"null", "invalid type: null, expected f32 at line 1 column 4"},
  });
  // 1e309 does not fit a double either, so there is no value to quote. The failure is "number out
  // of range", at the last character of the number.
  run_text("f64", text_outcome<double>, {
      {"1e308", "ok"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", "ok"},
      {"true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
  });
  // Straight from the digits: just above the midpoint between 1 and the next float. A double
  // first would land on the midpoint and round to even (1.0).
  EXPECT_EQ(json::from_text<float>("1.0000000596046447753906251").value(), std::nextafter(1.0f, 2.0f));
  // The text must give the same float as the compiler's own literal, bit for bit.
  EXPECT_EQ(json::from_text<float>("0.1").value(), 0.1f);
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218. The tie goes to the
  // even neighbour, 16777216.
  EXPECT_EQ(json::from_text<float>("16777217").value(), 16777216.0f);
  // An underflow to zero keeps its sign. signbit is needed because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(json::from_text<float>("-1e-60").value()));
  EXPECT_EQ(json::from_text<double>("-0").value(), 0.0);
  // The comparison with 0.0 above holds for either zero, so this check is the one that proves the
  // minus was kept.
  EXPECT_TRUE(std::signbit(json::from_text<double>("-0").value()));
  // The value reader has its own narrowing from double to float and must refuse the same overflow
  // with the same words.
  EXPECT_EQ(value_outcome<float>("1e39"), "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32");
  EXPECT_EQ(value_outcome<float>("\"x\""), "invalid type: string \"x\", expected f32");
  // The stored double 0.1 is narrowed to the nearest float, which is 0.1f.
  EXPECT_EQ(json::from_value<float>(nlohmann::json(0.1)).value(), 0.1f);
}

// Escapes are judged where they go wrong, at the offending character. Bytes that are not UTF-8 are
// reported at the closing quote: for the single byte FF that is column 3, and for the three-byte
// encoded surrogate column 5, so columns count bytes.
TEST(JsonReader, Strings) {
  run_text("string", text_outcome<std::string>, {
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", "ok"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1", "invalid type: integer `1`, expected a string at line 1 column 1"},
  });
  // The expected bytes are 2 for é, 4 for the emoji and 1 for the NUL, 7 in all. The explicit
  // length is needed because building the string from a plain literal would stop at the NUL.
  EXPECT_EQ(json::from_text<std::string>(R"("\u00e9\ud83d\ude00\u0000")").value(), std::string("\xc3\xa9\xf0\x9f\x98\x80\0", 7));
}

// A variant is written as its name, or as an object with the name as its single key and null as
// the value.
TEST(JsonReader, Enums) {
  // In text, the closing brace must follow the null. A second key therefore fails with "expected
  // value" at column 11, the end of the first null, and `{}` fails for want of a key. Blanks are
  // allowed between the tokens of the object form.
  run_text("text", text_outcome<Level>, {
      {R"("LOW")", "ok"},
      {R"({"HIGH":null})", "ok"},
      {R"( { "HIGH" : null } )", "ok"},
      {R"("low")", "unknown variant `low`, expected one of `LOW`, `MID`, `HIGH` at line 1 column 5"},
      {R"({"low":null})", "unknown variant `low`, expected one of `LOW`, `MID`, `HIGH` at line 1 column 6"},
      {R"({"LOW":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"LOW":null,"MID":null})", "expected value at line 1 column 11"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"LOW":null)", "EOF while parsing an object at line 1 column 11"},
      {"1", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
  });
  // The list in the message comes from the accepted names, and SECOND is not one of them. With two
  // names the wording is again "or".
  EXPECT_EQ(text_outcome<Pick>(R"("SECOND")"), "unknown variant `SECOND`, expected `FIRST` or `THIRD` at line 1 column 8");
  // The value path can see the object's size, so no keys and two keys both give the "single key"
  // message. Values of another type are named here, where the text reader just says "expected
  // value".
  run_text("value", value_outcome<Level>, {
      {R"("MID")", "ok"},
      {R"({"MID":null})", "ok"},
      {R"("Mid")", "unknown variant `Mid`, expected one of `LOW`, `MID`, `HIGH`"},
      {R"({"MID":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"LOW":null,"MID":null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  });
}

// A document is one value with nothing but JSON blanks after it. A leading byte order mark is
// refused at column 1, and a no-break space is not a blank, so it counts as trailing characters.
TEST(JsonReader, DocumentRules) {
  run_text("Replacement", text_outcome<Replacement>, {
      {"\xEF\xBB\xBF{\"from\":\"a\",\"to\":\"b\"}", "expected value at line 1 column 1"},
      {"{\"from\":\"a\",\"to\":\"b\"} \t\r\n", "ok"},
      {R"({"from":"a","to":"b"} x)", "trailing characters at line 1 column 23"},
      {R"({"from":"a","to":"b"}{})", "trailing characters at line 1 column 22"},
      {"{\"from\":\"a\",\"to\":\"b\"}\xC2\xA0", "trailing characters at line 1 column 22"},
  });
  // Nesting: 127 levels read, the 128th fails; a skipped value is exempt.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse_value(ok));
  // The position is that of the 128th opening bracket, so the parse gives up on the way down,
  // before it sees any closing bracket.
  EXPECT_EQ(json::parse_value(deep).error().text(), "recursion limit exceeded at line 1 column 128");
  // Inside a record the record itself is the first level.
  std::string in_record = R"({"name":"n","value":)" + std::string(126, '[') + std::string(126, ']') +
                          R"(,"levels":{},"inner":null,"at":1})";
  // The record takes level 1 and the arrays levels 2 to 127, so 126 brackets just fit.
  EXPECT_EQ(text_outcome<Holder>(in_record), "ok");
  std::string too_deep = R"({"name":"n","value":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // One bracket more is too many. The text before the arrays is 20 characters long, so the 127th
  // bracket, at level 128, is column 147.
  EXPECT_EQ(text_outcome<Holder>(too_deep), "recursion limit exceeded at line 1 column 147");
  std::vector<std::string> nested_lists;
  std::string lists = std::string(127, '[') + std::string(127, ']');
  // The typed list counts as a level as well: the outer bracket belongs to the vector and the 126
  // inside it to its generic element, 127 together.
  EXPECT_EQ(text_outcome<std::vector<nlohmann::json>>(lists), "ok");
}

// A pass-through field takes any JSON value, null included, but its key has to be present. Unlike
// skipped values, what it holds is built, and repeated keys are refused inside it and in the map.
TEST(JsonReader, PassThroughAndMaps) {
  run_text("Holder", text_outcome<Holder>, {
      {R"({"name":"n","value":{"b":1,"a":[true,null]},"levels":{"x":"LOW"},"inner":["a","b"],"at":1.5})", "ok"},
      {R"({"name":"n","value":null,"levels":{},"inner":null,"at":0})", "ok"},
      {R"({"name":"n","levels":{},"inner":null,"at":0})", "missing field `value` at line 1 column 44"},
      {R"({"name":"n","value":{"a":1,"a":2},"levels":{},"inner":null,"at":0})", "duplicate field `a` at line 1 column 30"},
      {R"({"name":"n","value":1,"levels":{"x":"LOW","x":"MID"},"inner":null,"at":0})", "duplicate field `x` at line 1 column 45"},
      {R"({"name":"n","value":1,"levels":[],"inner":null,"at":0})", "invalid type: sequence, expected a map at line 1 column 31"},
      {R"({"name":"n","value":1,"levels":{},"inner":null,"at":"1"})", "invalid type: string \"1\", expected decimal seconds at line 1 column 55"},
  });
  // Reads the first row again to check the contents: seconds become whole nanoseconds, and the
  // optional inner record arrives in its positional form.
  auto h = json::from_text<Holder>(R"({"name":"n","value":{"b":1,"a":[true,null]},"levels":{"x":"LOW"},"inner":["a","b"],"at":1.5})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->at.nanos, 1500000000);
  // The input has b before a and the expectation a before b. They compare equal since
  // nlohmann::json keeps object keys sorted.
  EXPECT_EQ(h->value, (nlohmann::json{{"a", {true, nullptr}}, {"b", 1}}));
  EXPECT_EQ(h->inner, (Replacement{"a", "b"}));
  // The value reader keeps what the parsed value holds; null is a value for a pass-through field.
  auto hv = json::from_value<Holder>(nlohmann::json{{"name", "n"}, {"value", nullptr}, {"levels", nlohmann::json::object()}, {"at", 2}});
  ASSERT_TRUE(hv);
  // The integer 2 is accepted as decimal seconds and scaled to 2,000,000,000 nanoseconds.
  EXPECT_EQ(hv->at.nanos, 2000000000);
  // The object has no `inner` key at all, which the value reader treats as no value.
  EXPECT_FALSE(hv->inner.has_value());
}

// The raw field stores the slice of input that forms the value instead of a parsed tree. What the
// slice must satisfy is the same as for a skipped value.
TEST(JsonReader, RawValueKeepsItsTextAndChecksOnlySyntax) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Owns its strings, unlike Case, because the row with the 200 nested arrays is joined at run
  // time and a view of that temporary would dangle.
  struct RawCase {
    std::string text;
    std::string expected;  // the kept text, or the error text
  };
  const RawCase cases[] = {
      // Blanks inside the value are kept, blanks around it are not.
      {R"({"key":"k","value": {"b" : [1, 2.50],"a":null} })", R"({"b" : [1, 2.50],"a":null})"},
      {R"({"value":null,"key":"k"})", "null"},
      {R"(["k", "xé\/"])", R"("xé\/")"},
      {R"({"key":"k","value":-0,"otra":1})", "-0"},
      // Depth and float range are left to the parse of the kept text.
      {R"({"key":"k","value":)" + deep + "}", deep},
      {R"({"key":"k","value":[1e999]})", "[1e999]"},
      // Syntax, UTF-8 and repeated keys are checked as for a skipped value, with positions.
      {R"({"key":"k"})", "missing field `value` at line 1 column 11"},
      {R"({"key":"k","value":})", "expected value at line 1 column 20"},
      {R"({"key":"k","value":[1,]})", "trailing comma at line 1 column 23"},
      {R"({"key":"k","value":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 29"},
      {"{\"key\":\"k\",\"value\":\"\xFF\"}", "invalid unicode code point at line 1 column 22"},
      {R"({"key":"k","value":tru})", "expected ident at line 1 column 23"},
      {R"({"key":"k","value":1 2})", "expected `,` or `}` at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Stash>(c.text);
    // Puts the kept text or the error text in one string, so accepted and refused inputs can share
    // a table.
    EXPECT_EQ(r ? r->value.text : r.error().text(), c.expected) << c.text;
  }
  // The counterpart to the two lenient rows above: parsed on their own, the same texts are
  // refused, here at the 128th bracket and below for the range of the number.
  EXPECT_EQ(json::parse_value(deep).error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(json::parse_value("[1e999]").error().text(), "number out of range at line 1 column 6");

  // From a value: its compact text. Written back as it stood; as a value, parsed.
  auto v = json::from_value<Stash>(nlohmann::json{{"key", "k"}, {"value", {{"b", 1}, {"a", {true, 0.5}}}}});
  ASSERT_TRUE(v);
  // With no source text to copy, the value is written out without blanks and with its keys sorted,
  // so a comes before b although b was given first.
  EXPECT_EQ(v->value.text, R"({"a":[true,0.5],"b":1})");
  // The blank inside `[1, 2]` survives, which shows that the text writer copies the kept text
  // instead of reformatting it.
  EXPECT_EQ(json::to_text(Stash{"k", {"[1, 2]"}}), R"({"key":"k","value":[1, 2]})");
  // An empty kept text is written as null, since writing nothing after the colon would break the
  // JSON.
  EXPECT_EQ(json::to_text(Stash{"k", {}}), R"({"key":"k","value":null})");
  // Building a generic value does parse the kept text, so the field becomes a real array and its
  // blank is gone.
  EXPECT_EQ(json::to_value(Stash{"k", {"[1, 2]"}}), (nlohmann::json{{"key", "k"}, {"value", {1, 2}}}));
}

// The tag sits among the fields of the chosen struct and may come at any place in the object.
// Fields met before it are held back until the tag tells which struct reads them.
TEST(JsonReader, InternallyTaggedUnion) {
  // Held fields keep their original positions: in `{"char_end":"x","type":"TEXT",...}` the error
  // points at column 15, the end of "x", although it can be found only once the tag is known. In
  // array form the tag is the first element and is not counted in the struct's length, so
  // `["TEXT",1]` has length 1 of 2.
  run_text("text", text_outcome<Location>, {
      {R"({"type":"TEXT","char_start":1,"char_end":4})", "ok"},
      {R"({"char_start":1,"type":"TEXT","char_end":4})", "ok"},
      {R"({"char_start":1,"char_end":4,"type":"TEXT","x":{"y":[]}})", "ok"},
      {R"(["TEXT",1,4])", "ok"},
      {R"({"char_start":1,"char_end":4})", "missing field `type` at line 1 column 29"},
      {R"({"type":"TEXT","type":"TEXT","char_start":1,"char_end":4})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"TEXT","char_start":1,"char_start":2,"char_end":4})", "duplicate field `char_start` at line 1 column 42"},
      {R"({"type":"TEXT","char_start":1})", "missing field `char_end` at line 1 column 30"},
      {R"({"type":"TEXT","char_start":-1,"char_end":4})", "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"char_end":"x","type":"TEXT","char_start":1})", "invalid type: string \"x\", expected u32 at line 1 column 15"},
      {R"({"type":"PAGE"})", "unknown variant `PAGE`, expected one of `TEXT`, `FRAME`, `TRANSCRIPT` at line 1 column 14"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"(["TEXT",1])", "invalid length 1, expected struct TextLoc with 2 elements at line 1 column 10"},
      {R"(["TEXT",1,4,5])", "trailing characters at line 1 column 13"},
      {R"("TEXT")", "invalid type: string \"TEXT\", expected internally tagged enum Location at line 1 column 6"},
  });
  // The fields stand on both sides of the tag and out of declaration order, so this checks that
  // each one still reaches its own member.
  auto loc = json::from_text<Location>(R"({"confidence":0.5,"at_ns":-3,"type":"FRAME","asset_id":"a"})");
  ASSERT_TRUE(loc);
  EXPECT_EQ(*loc, Location(FrameLoc{"a", -3, 0.5f}));
  // In the value path a surplus element is counted over the whole array, tag included:
  // `["TEXT",1,4,5]` reports length 4.
  run_text("value", value_outcome<Location>, {
      {R"({"char_start":1,"type":"TEXT","char_end":4})", "ok"},
      {R"(["TRANSCRIPT","s"])", "ok"},
      {R"({"char_start":1})", "missing field `type`"},
      {R"({"type":"TEXT","char_start":1})", "missing field `char_end`"},
      {R"({"type":"X"})", "unknown variant `X`, expected one of `TEXT`, `FRAME`, `TRANSCRIPT`"},
      {R"(["TEXT",1,4,5])", "invalid length 4, expected fewer elements in array"},
      {R"(3)", "invalid type: integer `3`, expected internally tagged enum Location"},
  });
}

// The tag and the content are separate members, in either order. A variant without content needs
// no payload key in an object, but the array form asks for two elements, so `["SHUTDOWN"]` is too
// short.
TEST(JsonReader, AdjacentlyTaggedUnion) {
  // The same bad boolean is tried with the payload before and after the tag. Both report the exact
  // place of the 1, columns 22 and 52, so holding the payload back loses no position. Other keys
  // between the two are skipped.
  run_text("text", text_outcome<Event>, {
      {R"({"type":"ENTITY_CHANGED","payload":{"entity":"idea","id":"1"}})", "ok"},
      {R"({"payload":{"entity":"idea","id":"1"},"x":1,"type":"ENTITY_CHANGED"})", "ok"},
      {R"({"type":"SHUTDOWN"})", "ok"},
      {R"(["CONNECTIVITY_CHANGED",{"online":true}])", "ok"},
      {R"({"type":"CONNECTIVITY_CHANGED"})", "missing field `payload` at line 1 column 31"},
      {R"({"payload":{"online":true}})", "missing field `type` at line 1 column 27"},
      {R"({"type":"SHUTDOWN","type":"SHUTDOWN"})", "duplicate field `type` at line 1 column 25"},
      {R"({"payload":{},"payload":{},"type":"SHUTDOWN"})", "duplicate field `payload` at line 1 column 23"},
      {R"({"payload":{"online":1},"type":"CONNECTIVITY_CHANGED"})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"type":"CONNECTIVITY_CHANGED","payload":{"online":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 52"},
      {R"({"type":"NOPE","payload":{}})", "unknown variant `NOPE`, expected one of `ENTITY_CHANGED`, `CONNECTIVITY_CHANGED`, `SHUTDOWN` at line 1 column 14"},
      {R"(["SHUTDOWN"])", "invalid length 1, expected adjacently tagged enum Event at line 1 column 12"},
  });
  // The payload comes first here, so its contents must survive until the tag selects
  // EntityChanged.
  auto e = json::from_text<Event>(R"({"payload":{"entity":"idea","id":"1"},"type":"ENTITY_CHANGED"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, Event(EntityChanged{"idea", "1"}));
  // The value path finds members by key, so order plays no part. It still tells a missing tag from
  // a missing payload.
  run_text("value", value_outcome<Event>, {
      {R"({"type":"ENTITY_CHANGED","payload":{"entity":"idea","id":"1"}})", "ok"},
      {R"({"type":"SHUTDOWN"})", "ok"},
      {R"({"type":"ENTITY_CHANGED"})", "missing field `payload`"},
      {R"({"payload":{}})", "missing field `type`"},
  });
}

// Without a target type, the form of a number decides how it is stored: as an integer while it
// fits 64 bits, otherwise as a double.
TEST(JsonReader, GenericValues) {
  // b is the largest u64 and a the smallest i64, so both stay exact. c is one above the u64 range
  // and becomes a double, as does d, to keep its minus sign.
  auto v = json::parse_value(R"({"b":18446744073709551615,"a":-9223372036854775808,"c":18446744073709551616,"d":-0,"e":1.5})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_EQ((*v)["b"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_EQ((*v)["a"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)["c"].is_number_float());
  EXPECT_TRUE((*v)["d"].is_number_float());
  EXPECT_EQ(json::parse_value(R"({"a":1,"a":1})").error().text(), "duplicate field `a` at line 1 column 10");
  // The repeated key is not next to the first one, and both lie inside nested arrays. The check
  // thus has to remember all keys of the current object, not just the previous one.
  EXPECT_EQ(json::parse_value(R"([{"k":[{"a":1,"b":2,"a":3}]}])").error().text(), "duplicate field `a` at line 1 column 23");
  EXPECT_EQ(json::parse_value("\xEF\xBB\xBF[]").error().text(), "expected value at line 1 column 1");
  EXPECT_EQ(json::parse_value("[1,2").error().text(), "EOF while parsing a list at line 1 column 4");
  EXPECT_EQ(json::parse_value("[1,]").error().text(), "trailing comma at line 1 column 4");
  // Input that ends inside a literal is an EOF, while a wrong character in it, as in the `nope`
  // case below, is "expected ident".
  EXPECT_EQ(json::parse_value("nul").error().text(), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(json::parse_value("[] []").error().text(), "trailing characters at line 1 column 4");
  // Error texts never quote the input beyond the position.
  EXPECT_EQ(json::parse_value("{\"secret\": nope}").error().text(), "expected ident at line 1 column 13");
  // An error built without a position prints its bare message, which is the form value path errors
  // take.
  EXPECT_EQ(json::JsonError{"x"}.text(), "x");
}

}  // namespace json_reader_test
