// The writers of the JSON dialect: the float layout, key orders, escaping, round trips.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "contracts/json/dialect.hpp"
#include "contracts/json/testing/sample_records.hpp"

namespace json_writer_test {

namespace json = contracts::json;
using namespace jsontest;

// Floats print with the fewest digits that identify the value as a float, and whole numbers keep a
// ".0". From 0.000001 up to 1e12 the cases are in plain decimals. 1e-7 and 1e13 switch to an
// exponent, which carries its sign: `1e+13`.
TEST(JsonFloatLayout, F32) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},           {-0.0f, "-0.0"},         {1.0f, "1.0"},         {100.0f, "100.0"},
      {6.0f, "6.0"},           {-1.5f, "-1.5"},         {0.8f, "0.8"},         {0.1f, "0.1"},
      {0.045f, "0.045"},       {0.85f, "0.85"},         {0.000001f, "0.000001"}, {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},     {-2.5e-7f, "-2.5e-7"},   {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
      {2e13f, "2e+13"},        {1.25e13f, "1.25e+13"},  {123456.7f, "123456.7"}, {16777216.0f, "16777216.0"},
      {FLT_MAX, "3.4028235e+38"}, {FLT_TRUE_MIN, "1e-45"}, {3.0e-6f, "0.000003"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f32(c.value), c.text) << c.text;
  // JSON has no spelling for NaN or the infinities, so they are written as null. A float field
  // does not read null back.
  EXPECT_EQ(json::format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(json::format_f32(-std::numeric_limits<float>::infinity()), "null");
}

// Doubles switch layout at other points than floats: 0.00001 is plain but 0.000001 becomes `1e-6`,
// and 1e15 is plain but 1e16 is not. A float widened to double shows its extra digits, 0.8f giving
// 0.800000011920929.
TEST(JsonFloatLayout, F64) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {123456789012345.6, "123456789012345.6"},
      {static_cast<double>(0.8f), "0.800000011920929"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(0.045f), "0.04500000178813934"},
      {static_cast<double>(0.85f), "0.8500000238418579"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;
  EXPECT_EQ(json::format_f64(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonFloatLayout, EveryLayoutReadsBackExactly) {
  // The values cover both layouts and the ends of the float range. The comparison is exact, not
  // approximate, because the shortest digits must lead back to the same float.
  for (float f : {0.1f, 1e-7f, 3.4028235e38f, 1e-45f, 7.0f, 1e13f, 123.456f, -9.99e-7f}) {
    auto back = json::from_text<float>(json::format_f32(f));
    // ASSERT and not EXPECT, as the next line dereferences the result and must not run after a
    // failed read.
    ASSERT_TRUE(back) << json::format_f32(f);
    EXPECT_EQ(*back, f);
  }
  for (double d : {0.1, 1e-6, 1e16, 5e-324, 1.7976931348623157e308, -123.456}) {
    auto back = json::from_text<double>(json::format_f64(d));
    ASSERT_TRUE(back) << json::format_f64(d);
    EXPECT_EQ(*back, d);
  }
}

// The text path writes fields as declared. The value path goes through nlohmann::json, whose
// objects sort their keys.
TEST(JsonWriter, TextFollowsDeclarationOrderValueSortsKeys) {
  Sample s{true, 7, std::nullopt, {1, -2}, Level::High};
  EXPECT_EQ(json::to_text(s), R"({"flag":true,"count":7,"note":null,"list":[1,-2],"level":"HIGH"})");
  EXPECT_EQ(json::write_value(json::to_value(s)), R"({"count":7,"flag":true,"level":"HIGH","list":[1,-2],"note":null})");

  // The two empty optionals of ErrorLike vanish from the output, while the empty `note` of Sample
  // above is written as null. Omission is thus a property of the field, not of optionals in
  // general.
  ErrorLike bare{Code::Io, "m", std::nullopt, std::nullopt, false};
  EXPECT_EQ(json::to_text(bare), R"({"code":"IO","message":"m","retryable":false})");
  EXPECT_EQ(json::write_value(json::to_value(bare)), R"({"code":"IO","message":"m","retryable":false})");
  ErrorLike full{Code::Internal, "m", "d", "r", true};
  EXPECT_EQ(json::to_text(full), R"({"code":"INTERNAL","message":"m","detail":"d","recovery":"r","retryable":true})");
  EXPECT_EQ(json::write_value(json::to_value(full)),
            R"({"code":"INTERNAL","detail":"d","message":"m","recovery":"r","retryable":true})");
  // An empty string is a value, so `detail` is written. Testing for emptiness of the text instead
  // of presence would drop it.
  ErrorLike empty_detail{Code::Internal, "m", "", std::nullopt, false};
  EXPECT_EQ(json::to_text(empty_detail), R"({"code":"INTERNAL","message":"m","detail":"","retryable":false})");

  EXPECT_EQ(json::to_text(Renamed{"k", "l"}), R"({"type":"k","label":"l"})");
  EXPECT_EQ(json::to_text(NoArgs{}), "{}");
}

// A generic value stores every floating number as a double. The float 0.1f is widened on that path
// and prints as 0.10000000149011612, while the text path still knows it is a float and prints 0.1.
TEST(JsonWriter, FloatsPerPath) {
  Floats f{0.1f, 0.1};
  EXPECT_EQ(json::to_text(f), R"({"f32":0.1,"f64":0.1})");
  EXPECT_EQ(json::write_value(json::to_value(f)), R"({"f32":0.10000000149011612,"f64":0.1})");
  Floats whole{6.0f, 2.0};
  EXPECT_EQ(json::to_text(whole), R"({"f32":6.0,"f64":2.0})");
  EXPECT_EQ(json::write_value(json::to_value(whole)), R"({"f32":6.0,"f64":2.0})");
  // Non-finite members give null on both paths, so the document stays valid JSON.
  Floats bad{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::to_text(bad), R"({"f32":null,"f64":null})");
  EXPECT_EQ(json::write_value(json::to_value(bad)), R"({"f32":null,"f64":null})");
}

TEST(JsonWriter, StringEscaping) {
  const struct {
    // A std::string, so that the row with an embedded NUL keeps all 3 of its bytes.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8 \xc3\xb1", "\"\xe2\x80\xa8 \xc3\xb1\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(c.in), c.out);
}

// In text the tag is written first. In a generic value it is sorted in with the rest, so `type`
// ends up last in both examples.
TEST(JsonWriter, Unions) {
  Location text_loc = TextLoc{1, 4};
  EXPECT_EQ(json::to_text(text_loc), R"({"type":"TEXT","char_start":1,"char_end":4})");
  EXPECT_EQ(json::write_value(json::to_value(text_loc)), R"({"char_end":4,"char_start":1,"type":"TEXT"})");
  Event changed = EntityChanged{"project", "p1"};
  EXPECT_EQ(json::to_text(changed), R"({"type":"ENTITY_CHANGED","payload":{"entity":"project","id":"p1"}})");
  EXPECT_EQ(json::write_value(json::to_value(changed)), R"({"payload":{"entity":"project","id":"p1"},"type":"ENTITY_CHANGED"})");
  // A variant without content is written without a payload key, which is the form the reader
  // accepts.
  EXPECT_EQ(json::to_text(Event(Shutdown{})), R"({"type":"SHUTDOWN"})");
  EXPECT_EQ(json::to_text(Location(FrameLoc{"a", 5, std::nullopt})), R"({"type":"FRAME","asset_id":"a","at_ns":5,"confidence":null})");
}

TEST(JsonWriter, NestedGenericValuesKeepSortedKeys) {
  // The map is given k2 before k1 and the generic object z before a, so the sorted output cannot
  // come from insertion order.
  Holder h{"n", nlohmann::json{{"z", 1}, {"a", {{"y", 2.5}, {"b", nullptr}}}}, {{"k2", Level::Mid}, {"k1", Level::Low}},
           Replacement{"a", "b"}, {1500000000}};
  EXPECT_EQ(json::to_text(h),
            R"({"name":"n","value":{"a":{"b":null,"y":2.5},"z":1},"levels":{"k1":"LOW","k2":"MID"},)"
            R"("inner":{"from":"a","to":"b"},"at":1.5})");
  // Pretty output indents by two spaces per level and ends without a newline. Empty arrays and
  // objects stay on one line, as the next case shows.
  EXPECT_EQ(json::write_value_pretty(json::to_value(Replacement{"a", "b"})), "{\n  \"from\": \"a\",\n  \"to\": \"b\"\n}");
  EXPECT_EQ(json::write_value_pretty(nlohmann::json{{"a", nlohmann::json::array()}, {"b", {1, {{"c", nlohmann::json::object()}}}}}),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {\n      \"c\": {}\n    }\n  ]\n}");
  // Big integers stay exact through the generic path.
  auto v = json::parse_value("[18446744073709551615,-9223372036854775808,1e300,0.5]");
  ASSERT_TRUE(v);
  // The two integers sit at the limits of u64 and i64, and a detour through double would alter
  // their digits. 1e300 comes back with the writer's explicit plus sign.
  EXPECT_EQ(json::write_value(*v), "[18446744073709551615,-9223372036854775808,1e+300,0.5]");
}

// Whatever either writer produces, the matching reader must turn into an equal record.
TEST(JsonWriter, RoundTrips) {
  // Puts three variants of one union in a list beside a union of the other tagging style, so
  // nested tags have to be resolved independently. 0.25f is exact in binary.
  Report report{{TextLoc{1, 2}, FrameLoc{"a", -7, 0.25f}, TranscriptLoc{"s"}}, Event(Connectivity{true})};
  auto back = json::from_text<Report>(json::to_text(report));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, report);
  auto back_value = json::from_value<Report>(json::to_value(report));
  ASSERT_TRUE(back_value) << back_value.error().text();
  EXPECT_EQ(*back_value, report);

  // Each field holds an extreme of its own width, so a step through a narrower or differently
  // signed type would show.
  Widths w{-128, -32768, INT32_MIN, INT64_MIN, 255, 65535, UINT32_MAX, UINT64_MAX};
  EXPECT_EQ(json::from_text<Widths>(json::to_text(w)).value(), w);
  EXPECT_EQ(json::from_value<Widths>(json::to_value(w)).value(), w);

  // The empty `detail` and the absent `recovery` must come back different, one as an empty string
  // and the other as no value.
  ErrorLike e{Code::Internal, "Se ha producido un error interno.", "", std::nullopt, true};
  EXPECT_EQ(json::from_text<ErrorLike>(json::to_text(e)).value(), e);
  EXPECT_EQ(json::from_value<ErrorLike>(json::to_value(e)).value(), e);

  // On the value path 0.1f travels as a double and is narrowed again. Widening is exact, so the
  // same float returns.
  Floats f{0.1f, 1e-300};
  EXPECT_EQ(json::from_text<Floats>(json::to_text(f)).value(), f);
  EXPECT_EQ(json::from_value<Floats>(json::to_value(f)).value(), f);
}

// A sequence cut short, E2 82, becomes one replacement character. The encoded surrogate ED A0 80
// gets one per byte, three in all, since its second byte already rules out a sequence. C0 can
// never start one, so C0 AF gives two.
TEST(JsonText, Utf8Repair) {
  EXPECT_EQ(json::make_valid_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(json::make_valid_utf8("\xe2\x82"), "\xef\xbf\xbd");
  EXPECT_EQ(json::make_valid_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(json::make_valid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(json::make_valid_utf8("ñandú \xf0\x9f\x98\x80"), "ñandú \xf0\x9f\x98\x80");
  EXPECT_TRUE(json::is_valid_utf8("ñ"));
  // These bytes would encode U+110000, one past the last code point.
  EXPECT_FALSE(json::is_valid_utf8("\xf4\x90\x80\x80"));
}

// Seconds are converted from their decimal digits to whole nanoseconds. Exact halves go to the
// even neighbour: 0.5 ns becomes 0 and 1.5 ns becomes 2. Both int64 limits are reached exactly,
// which a double could not do.
TEST(JsonText, DecimalSeconds) {
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {"1.5", 1500000000},          {"0.000000001", 1},       {"1e-9", 1},
      {"2", 2000000000},            {"0.0000000005", 0},      {"0.0000000015", 2},
      {"0.00000000150001", 2},      {"-1.25", -1250000000},   {"12.345678901234", 12345678901},
      {"9223372036.854775807", INT64_MAX}, {"-9223372036.854775808", INT64_MIN}, {"0.1e1", 1000000000},
      {"1E+2", 100000000000},       {"0", 0},
  };
  for (const auto& c : cases) {
    auto n = json::seconds_to_nanos(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(*n, c.nanos) << c.text;
  }
  // The largest int64 is about 9223372036.85 seconds, so this value overflows and gives no result
  // instead of wrapping.
  EXPECT_FALSE(json::seconds_to_nanos("9223372037"));
  EXPECT_FALSE(json::seconds_to_nanos("1e400"));
  EXPECT_FALSE(json::seconds_to_nanos("abc"));
  EXPECT_EQ(json::nanos_to_seconds_text(1500000000), "1.5");
  EXPECT_EQ(json::nanos_to_seconds_text(2000000000), "2.0");
  // The whole part is zero, so the sign has to be written separately or it would be lost.
  EXPECT_EQ(json::nanos_to_seconds_text(-1), "-0.000000001");
  // INT64_MIN has no positive counterpart in int64, so a plain negation before formatting would
  // overflow.
  EXPECT_EQ(json::nanos_to_seconds_text(INT64_MIN), "-9223372036.854775808");
  // 1e400 fails as a number, before seconds matter. 1e10 is a fine number, but its 10^19
  // nanoseconds exceed int64, so the refusal comes from the seconds type.
  EXPECT_EQ(json::from_text<json::DecimalSeconds>("1e400").error().text(), "number out of range at line 1 column 5");
  EXPECT_EQ(json::from_text<json::DecimalSeconds>("1e10").error().text(),
            "invalid value: floating point `10000000000.0`, expected decimal seconds at line 1 column 4");
  // 0.1 has no exact double, yet the result must be a round 100,000,000 nanoseconds.
  EXPECT_EQ(json::from_value<json::DecimalSeconds>(nlohmann::json(0.1)).value().nanos, 100000000);
}

}  // namespace json_writer_test
