// Click events and the click log, the checked span helpers beside TimeRange, and the edge cases of
// the span and segment records that the session tests do not reach.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace capture_clicks_test {

using namespace contracts::capture;
using contracts::json::from_text;
using contracts::json::to_text;
using contracts::json::to_value;
using contracts::json::write_value;
using json_checks::text_error;

namespace {

// These two limits drive the edge rows: the integer fields must round-trip at them, span lengths
// must not wrap past them, and the seconds conversion clamps to them.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Physical and logical positions get the same x and y, with a scale of 1.0, so callers vary only
// time and position. Initialisation is positional, so the values must follow the field order of
// the record.
ClickEvent fixture_click(std::int64_t at_ns, double x, double y) {
  return ClickEvent{1, "s1", "t-clics", at_ns, "2026-03-02T10:00:01Z", 1, x, y, x, y, 1.0, 0, "synthetic"};
}

// The text is compared byte for byte with the writer's output, so key order, the lack of spaces
// and forms such as 360.0 all matter. It is also the base text for edits made through with(),
// whose search strings must keep matching it.
const std::string kClick =
    R"({"schema_version":1,"session_id":"s1","track_id":"t-clics","at_ns":1500000000,)"
    R"("wallclock":"2026-03-02T10:00:01Z","button":1,"x_physical":640.5,"y_physical":360.0,"x_logical":320.25,)"
    R"("y_logical":180.0,"scale_factor":2.0,"monitor":0,"source":"synthetic"})";

// Makes one broken variant of a valid text by replacing the first occurrence of `from`. If `from`
// is absent the test is marked failed and the text comes back unchanged. EXPECT is needed here
// because ASSERT returns without a value and would not compile in a function that returns a
// string.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reduces clicks to their times in the order given, so one vector comparison checks which lines
// were kept, how many, and how they were sorted.
std::vector<std::int64_t> times_of(const std::vector<ClickEvent>& clicks) {
  std::vector<std::int64_t> out;
  for (const auto& c : clicks) out.push_back(c.at_ns);
  return out;
}

}  // namespace

// ---- the click event ----------------------------------------------------------------------------

TEST(ClickEventRecord, GoldenTextsOnBothPaths) {
  // The physical values are twice the logical ones (640.5 / 2 = 320.25, 360 / 2 = 180), so a
  // mix-up between the two pairs shows in the text.
  const ClickEvent click{1, "s1", "t-clics", 1'500'000'000, "2026-03-02T10:00:01Z", 1, 640.5, 360.0, 320.25, 180.0,
                         2.0, 0, "synthetic"};
  // Direct text keeps the order of the record's fields, while the value form further down comes
  // out with its keys sorted. The two expected strings therefore differ in order although they
  // hold the same data.
  EXPECT_EQ(to_text(click), kClick);
  EXPECT_EQ(click_log_line(click), kClick + "\n");
  EXPECT_EQ(write_value(to_value(click)),
            R"({"at_ns":1500000000,"button":1,"monitor":0,"scale_factor":2.0,"schema_version":1,)"
            R"("session_id":"s1","source":"synthetic","track_id":"t-clics","wallclock":"2026-03-02T10:00:01Z",)"
            R"("x_logical":320.25,"x_physical":640.5,"y_logical":180.0,"y_physical":360.0})");
  EXPECT_EQ(from_text<ClickEvent>(kClick).value(), click);

  // 64-bit coordinates keep their shortest text; the extremes of the integer fields pass.
  ClickEvent edge = click;
  // In binary doubles this sum is not 0.3 but the next representable value above it, so the writer
  // needs all 17 digits: 0.30000000000000004. Anything shorter would read back as a different
  // number.
  edge.x_physical = 0.1 + 0.2;
  edge.y_physical = 1e-7;
  // Negative zero compares equal to zero, so the record comparison below cannot notice a lost
  // sign; the separate signbit check covers that.
  edge.x_logical = -0.0;
  edge.at_ns = kMin;
  // 255 is the largest value of the unsigned 8-bit button, and 4294967295 the largest of the
  // unsigned 32-bit monitor; the reader table refuses 256 for the button.
  edge.button = 255;
  edge.monitor = 4294967295u;
  const std::string text = to_text(edge);
  EXPECT_NE(text.find(R"("at_ns":-9223372036854775808,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("x_physical":0.30000000000000004,"y_physical":1e-7,"x_logical":-0.0,)"), std::string::npos)
      << text;
  auto back = from_text<ClickEvent>(text);
  // ASSERT leaves the test on failure, which keeps the dereferences below from touching a result
  // that holds an error.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, edge);
  EXPECT_TRUE(std::signbit(back->x_logical));

  // A coordinate that is not a number is written as null: the line no longer reads.
  ClickEvent broken = click;
  broken.y_physical = std::numeric_limits<double>::infinity();
  EXPECT_NE(to_text(broken).find(R"("y_physical":null)"), std::string::npos);
  // Writing does not fail for infinity, so the loss appears only on reading, where null is not
  // accepted for a coordinate.
  EXPECT_EQ(text_error<ClickEvent>(to_text(broken)), "invalid type: null, expected f64");
}

TEST(ClickEventRecord, ReaderForms) {
  struct Case {
    std::string text;
    std::string error;  // the start of the reader's message; empty when the text reads as kClick
  };
  // Accepted rows show that surrounding whitespace, unknown keys, the positional array form and
  // whole numbers for floating fields all read. The reverse does not hold: 1.0 is refused for an
  // integer field. Key names are case-sensitive, so "AT_NS" is skipped as an unknown key and the
  // error is about the absent `at_ns`. The array form needs exactly 13 values: 12 gives a length
  // error and 14 a trailing one.
  const std::vector<Case> cases = {
      {kClick, ""},
      {" \t" + kClick + "\r\n ", ""},
      {R"([1,"s1","t-clics",1500000000,"2026-03-02T10:00:01Z",1,640.5,360,320.25,180,2,0,"synthetic"])", ""},
      {with(kClick, R"("monitor":0,)", R"("extra":[{"a":1},{"b":[]}],"monitor":0,)"), ""},
      {with(kClick, R"("scale_factor":2.0)", R"("scale_factor":2)"), ""},
      {with(kClick, R"("at_ns":1500000000)", R"("AT_NS":1500000000)"), "missing field `at_ns`"},
      {with(kClick, R"("source":"synthetic")", R"("Source":"synthetic")"), "missing field `source`"},
      {with(kClick, R"("button":1)", R"("button":256)"), "invalid value: integer `256`, expected u8"},
      {with(kClick, R"("button":1)", R"("button":-1)"), "invalid value: integer `-1`, expected u8"},
      {with(kClick, R"("button":1)", R"("button":1.0)"), "invalid type: floating point"},
      {with(kClick, R"("monitor":0)", R"("monitor":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(kClick, R"("at_ns":1500000000)", R"("at_ns":1.5)"), "invalid type: floating point"},
      {with(kClick, R"("at_ns":1500000000)", R"("at_ns":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(kClick, R"("schema_version":1)", R"("schema_version":"1")"), "invalid type: string \"1\", expected u32"},
      {with(kClick, R"("x_physical":640.5)", R"("x_physical":null)"), "invalid type: null, expected f64"},
      {with(kClick, R"("x_physical":640.5)", R"("x_physical":"640.5")"), "invalid type: string \"640.5\", expected f64"},
      {with(kClick, R"("wallclock":"2026-03-02T10:00:01Z")", R"("wallclock":null)"),
       "invalid type: null, expected a string"},
      {with(kClick, R"("monitor":0,)", R"("monitor":0,"button":1,)"), "duplicate field `button`"},
      {kClick + kClick, "trailing characters"},
      {R"([1,"s1","t-clics",1500000000,"2026-03-02T10:00:01Z",1,640.5,360,320.25,180,2,0])",
       "invalid length 12, expected struct ClickEvent with 13 elements"},
      {R"([1,"s1","t-clics",1500000000,"2026-03-02T10:00:01Z",1,640.5,360,320.25,180,2,0,"synthetic",1])",
       "trailing"},
      {"[]", "invalid length 0, expected struct ClickEvent with 13 elements"},
      {R"("click")", "invalid type: string \"click\", expected struct ClickEvent"},
      {"", "EOF while parsing a value"},
  };
  const auto expected = from_text<ClickEvent>(kClick).value();
  for (const auto& c : cases) {
    auto r = from_text<ClickEvent>(c.text);
    // The empty marker needs its own branch, because every message starts with the empty string
    // and the prefix check below would prove nothing.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      // Accepted rows are checked on four fields only, so a new accepted row must keep these
      // values, and a change to another field would go unnoticed here.
      EXPECT_EQ(r->at_ns, expected.at_ns);
      EXPECT_EQ(r->x_physical, 640.5);
      EXPECT_EQ(r->scale_factor, 2.0);
      EXPECT_EQ(r->source, "synthetic");
    } else {
      ASSERT_FALSE(r) << c.text;
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      // The rows can then leave out the end of a message, such as what follows "invalid type:
      // floating point".
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << " -> " << r.error().message;
    }
  }
}

// ---- the click log -------------------------------------------------------------------------------

TEST(ClickLog, LinesThatReadAndLinesThatAreSkipped) {
  // The times are deliberately out of order, 3000, 1000, 2000, so a reader that kept file order
  // would fail the sorted rows.
  const std::string a = to_text(fixture_click(3000, 10, 20));
  const std::string b = to_text(fixture_click(1000, 30, 40));
  const std::string c = to_text(fixture_click(2000, 50, 60));
  const std::string d = to_text(fixture_click(1000, 70, 80));  // the same time as b, a later line
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::int64_t> times;
  };
  // Only a line feed ends a line. A carriage return before it is harmless whitespace, but one
  // between two objects leaves both on a single line, and that whole line is dropped, as with two
  // objects side by side: a and b are lost and only 2000 remains. A bad line never stops the lines
  // after it from being read, and the last line needs no line feed.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"one line feed", "\n", {}},
      {"only bad lines", "x\n{}\n[1,2]\n", {}},
      {"sorted by time", a + "\n" + b + "\n" + c + "\n", {1000, 2000, 3000}},
      {"carriage returns", a + "\r\n" + b + "\r\n" + c + "\r\n", {1000, 2000, 3000}},
      {"last line without a line feed", a + "\n" + b, {1000, 3000}},
      {"blank and bad lines between", a + "\n\n" + "{\"at_ns\":5}\n" + c + "\n", {2000, 3000}},
      {"two objects on one line", a + b + "\n" + c + "\n", {2000}},
      {"a null coordinate", with(a, R"("x_physical":10.0)", R"("x_physical":null)") + "\n" + c + "\n", {2000}},
      {"capital time key", with(a, R"("at_ns")", R"("AT_NS")") + "\n" + c + "\n", {2000}},
      {"button out of range", with(a, R"("button":1)", R"("button":256)") + "\n" + c + "\n", {2000}},
      {"array form", R"([1,"s1","t",7,"w",1,1,2,1,2,1.0,0,"synthetic"])" "\n", {7}},
      {"twelve values", R"([1,"s1","t",7,"w",1,1,2,1,2,1.0,0])" "\n" + c, {2000}},
      {"lone carriage return inside a line", a + "\r" + b + "\n" + c, {2000}},
  };
  for (const auto& tc : cases) EXPECT_EQ(times_of(read_click_log(tc.log)), tc.times) << tc.name;

  // Equal times keep the order of their lines.
  const auto clicks = read_click_log(a + "\n" + b + "\n" + d + "\n");
  // The count is asserted first because the indexing below is unchecked. The sorted order is b, d,
  // a: b and d share time 1000, and their x values 30 and 70 tell them apart.
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[0].x_physical, 30.0);
  EXPECT_EQ(clicks[1].x_physical, 70.0);
}

TEST(ClickLog, WrittenLinesReadBackAndInvalidUtf8CostsOnlyItsLine) {
  std::string log;
  std::vector<ClickEvent> written;
  for (int i = 0; i < 5; ++i) {
    // The times rise with i, so sorting leaves the order alone and the result can be compared
    // directly with `written`. The product is computed as int before it widens: 160,000,000 at i =
    // 4 fits, but with a 32-bit int it would overflow from i = 54.
    written.push_back(fixture_click(i * 40'000'000, 100.5 * i, 50.25 * i));
    log += click_log_line(written.back());
  }
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(read_click_log(log), written);
  // A non-finite coordinate writes a line that is then skipped.
  log += click_log_line(fixture_click(1, std::nan(""), 0));
  // The log now holds six lines of which five read, and the checks below reuse it with that bad
  // line still in place.
  EXPECT_EQ(read_click_log(log).size(), 5u);
  // A byte that is not UTF-8 costs only the line it is in, wherever that line is.
  EXPECT_EQ(read_click_log(log + "\xFF\n"), written);
  // The bad bytes now come first and end in a carriage return and line feed, so a reader that gave
  // up at the first invalid byte would return nothing.
  EXPECT_EQ(read_click_log("\xFF\xFE\r\n" + log), written);
  // A line written by something that did not speak UTF-8.
  const std::string latin1 = with(click_log_line(fixture_click(7, 1, 1)), "synthetic", "rat\xF3n");
  const std::string damaged = click_log_line(written[0]) + latin1 + click_log_line(written[1]);
  EXPECT_EQ(read_click_log(damaged), (std::vector<ClickEvent>{written[0], written[1]}));
  // A multi-byte character cut short by a crash at the end of the log.
  EXPECT_EQ(read_click_log(log + with(click_log_line(fixture_click(8, 1, 1)), "synthetic\"}\n", "rat\xC3")), written);
  ClickEvent named = fixture_click(9, 1, 1);
  // The counterpart to the damaged lines: the same word in valid UTF-8 is kept unchanged, so text
  // outside ASCII is not itself a reason to skip a line.
  named.source = "ratón";
  EXPECT_EQ(read_click_log(click_log_line(named)).at(0).source, "ratón");
}

// ---- spans: the record checks nothing, the helpers do ------------------------------------------------

TEST(TimeRangeRecord, AnyPairReadsAndWritesUnchanged) {
  struct Case {
    std::string text;
    TimeRange range;
  };
  // Each text is both the input and the expected output, so rows must use the writer's compact
  // form with start_ns first.
  const std::vector<Case> cases = {
      {R"({"start_ns":-5,"end_ns":-10})", {-5, -10}},
      {R"({"start_ns":-9223372036854775808,"end_ns":9223372036854775807})", {kMin, kMax}},
      {R"({"start_ns":7,"end_ns":7})", {7, 7}},
  };
  for (const auto& c : cases) {
    auto r = from_text<TimeRange>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.range);
    EXPECT_EQ(to_text(*r), c.text);
  }
  // Reading does not depend on key order, although writing does.
  EXPECT_EQ(from_text<TimeRange>(R"({"end_ns":2,"start_ns":1})").value(), (TimeRange{1, 2}));
  // An unknown member is skipped and not written again.
  auto labelled = from_text<TimeRange>(R"({"start_ns":5,"label":{"a":[1,null]},"end_ns":10})");
  ASSERT_TRUE(labelled) << labelled.error().text();
  EXPECT_EQ(to_text(*labelled), R"({"start_ns":5,"end_ns":10})");
  // The value form sorts the keys and reads back as the same span.
  EXPECT_EQ(write_value(to_value(TimeRange{5, 10})), R"({"end_ns":10,"start_ns":5})");
  EXPECT_EQ(contracts::json::from_value<TimeRange>(to_value(TimeRange{5, 10})).value(), (TimeRange{5, 10}));
}

TEST(TimeRangeRecord, ListsAndOptionalSpans) {
  // Elements of one list may mix the object form and the positional form, since each is read on
  // its own.
  auto mixed = from_text<std::vector<TimeRange>>(R"([{"start_ns":1,"end_ns":2},[3,4]])");
  ASSERT_TRUE(mixed) << mixed.error().text();
  EXPECT_EQ(*mixed, (std::vector<TimeRange>{{1, 2}, {3, 4}}));
  EXPECT_EQ(to_text(std::vector<TimeRange>{}), "[]");
  EXPECT_TRUE(from_text<std::vector<TimeRange>>("[]").value().empty());
  // One bad element refuses the whole list, unlike the click log, where a bad line is dropped and
  // the rest is kept.
  EXPECT_EQ(text_error<std::vector<TimeRange>>("[[1,2],7]"), "invalid type: integer `7`, expected struct TimeRange");
  EXPECT_EQ(to_text(std::optional<TimeRange>{}), "null");
  // value() unwraps the read result, which succeeded; the check is on the optional inside it,
  // which null leaves empty.
  EXPECT_FALSE(from_text<std::optional<TimeRange>>("null").value());
}

TEST(TimeRangeRecord, RepeatedKeyIsRefusedOnBothPaths) {
  // Both occurrences carry the same value, so the refusal is for the repetition itself and not for
  // a conflict.
  const char* text = R"({"start_ns":5,"end_ns":10,"start_ns":5})";
  EXPECT_EQ(text_error<TimeRange>(text), "duplicate field `start_ns`");
  // Arguments are parsed strictly too: the later value does not win.
  auto parsed = contracts::json::parse_value(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message.rfind("duplicate field `start_ns`", 0), 0u) << parsed.error().message;
}

TEST(TimeRangeRecord, RefusedTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // When several fields are absent the first in record order is named, so {} reports start_ns.
  // Whole floating numbers such as 2.0 are still refused for integers, and 9223372036854775808 is
  // one more than the largest 64-bit value.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct TimeRange with 2 elements"},
      {"[1]", "invalid length 1, expected struct TimeRange with 2 elements"},
      {"{}", "missing field `start_ns`"},
      {R"({"start_ns":1})", "missing field `end_ns`"},
      {R"({"start_ns":1,"start_ns":1,"end_ns":2})", "duplicate field `start_ns`"},
      {R"({"start_ns":1,"end_ns":2.0})", "invalid type: floating point"},
      {R"({"start_ns":1,"end_ns":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"start_ns":1,"end_ns":null})", "invalid type: null, expected i64"},
      {R"({"end_ns":1})", "missing field `start_ns`"},
      {R"({"start_ns":5.0,"end_ns":1})", "invalid type: floating point"},
      {R"({"start_ns":"5","end_ns":1})", "invalid type: string \"5\", expected i64"},
      {R"({"start_ns":null,"end_ns":1})", "invalid type: null, expected i64"},
      {"[1,2,3]", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<TimeRange>(c.text).rfind(c.error, 0), 0u) << c.text << " -> " << text_error<TimeRange>(c.text);
  }
}

TEST(TimeRangeHelpers, SpanLengthIsChecked) {
  struct Case {
    TimeRange range;
    std::optional<std::int64_t> len;
  };
  // The length is end minus start and may be negative: 4 - 10 = -6. It is empty only when the
  // result does not fit. From kMin to -1 is 2^63 - 1, exactly kMax, while from kMin to 0 is 2^63,
  // one too many. Downwards, 0 to kMin still fits, but 1 to kMin is one below the minimum.
  const Case cases[] = {
      {{0, 2'000'000'000}, 2'000'000'000},
      {{5, 5}, 0},
      {{10, 4}, -6},
      {{kMin, -1}, kMax},
      {{kMin, 0}, std::nullopt},
      {{-1, kMax}, std::nullopt},
      {{kMax, kMin}, std::nullopt},
      {{0, kMin}, kMin},
      {{1, kMin}, std::nullopt},
      {{-1, kMin}, kMin + 1},
      {{kMax, kMax}, 0},
  };
  for (const auto& c : cases) {
    // Comparing optionals keeps "no length" distinct from a length of 0, which is the right answer
    // for {5, 5}.
    EXPECT_EQ(span_len(c.range), c.len) << c.range.start_ns << ".." << c.range.end_ns;
  }
}

TEST(TimeRangeHelpers, SecondsToNanosecondsSaturates) {
  struct Case {
    double seconds;
    std::int64_t ns;
  };
  // 9.2e9 seconds is 9.2e18 ns, just under the limit of about 9.223e18, while 9.3e9 goes over and
  // clamps. 1.0000000019 seconds is 1,000,000,001.9 ns and loses its fraction rather than rounding
  // up. NaN has no side to clamp to and gives 0. C++ leaves the conversion of an out-of-range
  // double to an integer undefined, so the clamp has to come before the cast.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.5, 2'500'000'000},
      {-2.5, -2'500'000'000},
      {1e-10, 0},      // truncated toward zero
      {-1e-10, 0},
      {1.0000000019, 1'000'000'001},
      {9.2e9, 9'200'000'000'000'000'000},
      {-9.2e9, -9'200'000'000'000'000'000},
      {9.3e9, kMax},
      {-9.3e9, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::max(), kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_seconds_to_ns(c.seconds), c.ns) << c.seconds;
}

// ---- segment and marker edge cases --------------------------------------------------------------------

TEST(SegmentRecord, ReaderTable) {
  // This base text leaves out `recovered` and has a negative size and an empty hash, and it still
  // reads: the record does not judge its values.
  const std::string seg = R"({"index":0,"file":"a.mkv","start_ns":0,"end_ns":0,"size_bytes":-5,"sha256":""})";
  struct Case {
    std::string text;
    std::string error;  // the start of the message; empty when the segment reads
  };
  // Removing the hash together with its leading comma keeps the text well-formed, so the error is
  // about the field and not the syntax. With both file and hash gone, file is named because it
  // comes first. 4294967296 is 2^32, one above the largest index.
  const std::vector<Case> cases = {
      {seg, ""},
      {with(seg, R"("index":0,)", R"("index":0,"extra":{"n":[{}]},)"), ""},
      {with(seg, R"(,"sha256":"")", ""), "missing field `sha256`"},
      {with(with(seg, R"(,"sha256":"")", ""), R"("file":"a.mkv",)", ""), "missing field `file`"},
      {with(seg, R"("index":0,)", R"("index":0,"index":0,)"), "duplicate field `index`"},
      {with(seg, R"("index":0)", R"("index":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(seg, R"("index":0)", R"("index":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with(seg, R"("index":0)", R"("index":1.0)"), "invalid type: floating point"},
      {R"([0,"a.mkv",0,0,-5,"",true])", ""},
      {R"([0,"a.mkv",0,0,-5,"",true,false])", "trailing characters"},
      {R"([0,"a.mkv",0,0,-5])", "invalid length 5, expected struct Segment with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Segment>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      // These checks hold for every accepted row, so a new one must keep size -5 and equal start
      // and end times.
      EXPECT_EQ(r->size_bytes, -5);
      EXPECT_EQ(r->start_ns, r->end_ns);
      EXPECT_EQ(to_text(*r).find("extra"), std::string::npos);
      // The round trip compares the record with itself and not with a fixed value, because
      // `recovered` is true in one accepted row and left out in others.
      EXPECT_EQ(from_text<Segment>(to_text(*r)).value(), *r);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << " -> " << r.error().message;
    }
  }
}

TEST(SegmentRecord, EdgeCases) {
  // A repeated key is refused even where its value is unknown to the record.
  EXPECT_EQ(text_error<Segment>(
                R"({"index":0,"file":"a","start_ns":0,"end_ns":0,"size_bytes":0,"sha256":"","x":1,"x":2})"),
            "duplicate field `x`");
  // `recovered` may be absent, but if present it must be a boolean; null does not count as absent.
  EXPECT_EQ(text_error<Segment>(
                R"({"index":0,"file":"a","start_ns":0,"end_ns":0,"size_bytes":0,"sha256":"","recovered":null})"),
            "invalid type: null, expected a boolean");
  // The record accepts any path text; an end before the start covers no time but reads.
  auto odd = from_text<Segment>(R"([0,"../x.mkv",5,1,-1,"AB"])");
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ(odd->file, "../x.mkv");
  // The helper accepts the reversed span and gives 1 - 5 = -4, so a caller that needs a positive
  // duration must check the sign.
  EXPECT_EQ(span_len({odd->start_ns, odd->end_ns}), -4);
  EXPECT_EQ(write_value(to_value(*odd)),
            R"({"end_ns":1,"file":"../x.mkv","index":0,"recovered":false,"sha256":"AB","size_bytes":-1,"start_ns":5})");
  EXPECT_EQ(text_error<Segment>(R"([0,"a",0,0,0,"h",false,1])"), "trailing characters");
}

TEST(SessionMarkerRecord, KindFormsAndKeyOrder) {
  struct Case {
    const char* kind;
    const char* error;  // "" reads, "*" any refusal, else the start of the message
  };
  // A kind reads as a plain string or as an object with that one name and null inside. An empty
  // object, two names or a payload other than null are refused, and names are case-sensitive.
  const Case cases[] = {
      {R"("USER")", ""},
      {R"({"USER":null})", ""},
      {R"({"USER":1})", "invalid type"},
      {R"({})", "*"},
      {R"({"USER":null,"PAUSE":null})", "*"},
      {R"("user")", "unknown variant `user`, expected one of `SCRIPT_CHANGE`, `SCENE_START`, `GOOD_TAKE`, "
                    "`BAD_TAKE`, `IMPROVISATION`, `PAUSE`, `RESUME`, `INCIDENT`, `USER`"},
  };
  for (const auto& c : cases) {
    // The kind is inserted as raw JSON, so each row must supply its own quotes or braces.
    const std::string text = std::string(R"({"id":"m","at_ns":1,"kind":)") + c.kind + R"(,"label":""})";
    const std::string error = text_error<SessionMarker>(text);
    // An accepted text yields an empty error, so it must be compared exactly; a prefix test
    // against "" would pass for any message.
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << text;
    } else if (*c.error == '*') {
      EXPECT_NE(error, "") << text;  // refused; the text is the reader's syntax message
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << text << " -> " << error;
    }
  }
  struct Refused {
    const char* text;
    const char* error;
  };
  // With both at_ns and label absent, at_ns is the one reported. The array form needs all six
  // values, even though the object form may leave out the two trailing ids.
  const Refused refused[] = {
      {R"({"id":"m","at_ns":1,"kind":"USER"})", "missing field `label`"},
      {R"({"id":"m","kind":"USER"})", "missing field `at_ns`"},
      {R"({"id":"m","at_ns":1,"kind":"USER","kind":"USER","label":""})", "duplicate field `kind`"},
      {R"({"id":"m","at_ns":9223372036854775808,"kind":"USER","label":""})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"m","at_ns":1.5,"kind":"USER","label":""})", "invalid type: floating point"},
      {R"({"id":"m","at_ns":1,"kind":"OTHER","label":""})", "unknown variant `OTHER`"},
      {R"(["m",1,"USER","",null])", "invalid length 5, expected struct SessionMarker with 6 elements"},
  };
  for (const auto& c : refused) {
    const std::string error = text_error<SessionMarker>(c.text);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
  auto noted = from_text<SessionMarker>(R"({"id":"m","at_ns":-5,"kind":"USER","label":"","note":[{"a":null}]})");
  ASSERT_TRUE(noted) << noted.error().text();
  // The unknown note is gone, and the two ids that were absent on input are written as explicit
  // nulls, so the output is not a copy of the input.
  EXPECT_EQ(to_text(*noted), R"({"id":"m","at_ns":-5,"kind":"USER","label":"","script_id":null,"scene_id":null})");

  const SessionMarker marker{"m1", 5, MarkerKind::Pause, "Pausa", std::nullopt, "sc1"};
  EXPECT_EQ(write_value(to_value(marker)),
            R"({"at_ns":5,"id":"m1","kind":"PAUSE","label":"Pausa","scene_id":"sc1","script_id":null})");
  // An empty label is valid, as above, but null is not: unlike the two ids, the label is not
  // optional.
  EXPECT_EQ(text_error<SessionMarker>(R"({"id":"m","at_ns":1,"kind":"USER","label":null})"),
            "invalid type: null, expected a string");
}

}  // namespace capture_clicks_test
