/*
 * Checks time-ordered UUIDs and the UTC timestamp texts that go with them. The id tests drive a
 * generator with chosen clock values and decode its bytes into a millisecond and a counter, then
 * compare the text forms, whose order must match the byte order. The generator carries state from
 * one call to the next, so the order of calls within a test matters. The timestamp tests take
 * instants through formatting and parsing and show where text order and time order part.
 */
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"

namespace ids_test {

namespace ids = contracts::ids;

namespace {

// Rebuilds the 42-bit counter from its two parts: 12 bits in bytes 6 and 7, and 30 bits in bytes 8
// to 11. The masks strip the 4 version bits and the 2 variant bits that share bytes 6 and 8.
std::uint64_t counter_of(const ids::Uuid& b) {
  std::uint64_t hi = (static_cast<std::uint64_t>(b[6] & 0x0F) << 8) | b[7];
  std::uint64_t lo = (static_cast<std::uint64_t>(b[8] & 0x3F) << 24) | (static_cast<std::uint64_t>(b[9]) << 16) |
                     (static_cast<std::uint64_t>(b[10]) << 8) | b[11];
  return (hi << 30) | lo;
}

// The first six bytes hold the milliseconds, highest byte first. For 5000 the last two are 0x13
// and 0x88, and 19 * 256 + 136 = 5000.
std::uint64_t millis_of(const ids::Uuid& b) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | b[i];
  return ms;
}

}  // namespace

TEST(Ids, ShapeVersionAndVariant) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = ids::new_id();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '7') << id;  // 15th character
    // The variant fixes the top two bits of this digit to 10, which leaves only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // 20th character
  }
}

TEST(Ids, StrictlyIncreasingAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    // Each thread appends to its own list, so no lock is needed. The jthreads join when this block
    // ends, before the lists are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kPerThread; ++i) made[t].push_back(ids::new_id());
      });
    }
  }
  std::set<std::string> all;
  for (const auto& list : made) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // is_sorted accepts equal neighbours; with this check each list is strictly increasing.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    all.insert(list.begin(), list.end());
  }
  // A set drops duplicates, so 8000 entries prove that no two threads got the same id.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(IdGenerator, SameMillisecondCountsUp) {
  ids::IdGenerator gen;
  const auto a = gen.next(1'700'000'000'000);
  const auto b = gen.next(1'700'000'000'000);
  EXPECT_EQ(millis_of(a), 1'700'000'000'000u);
  EXPECT_EQ(millis_of(b), 1'700'000'000'000u);
  // A seed below 2^41 leaves at least 2^41 further ids before the 42-bit counter is full.
  EXPECT_LT(counter_of(a), std::uint64_t{1} << 41);  // fresh seed leaves the top bit clear
  EXPECT_EQ(counter_of(b), counter_of(a) + 1);
  EXPECT_LT(a, b);
  EXPECT_LT(ids::format_uuid(a), ids::format_uuid(b));
}

TEST(IdGenerator, ClockGoingBackKeepsOrder) {
  ids::IdGenerator gen;
  const auto a = gen.next(5000);
  const auto b = gen.next(4000);
  // The earlier clock value is ignored: the generator stays at 5000 and counts up, so order holds.
  EXPECT_EQ(millis_of(b), 5000u);
  EXPECT_EQ(counter_of(b), counter_of(a) + 1);
  EXPECT_LT(ids::format_uuid(a), ids::format_uuid(b));
}

TEST(IdGenerator, CounterOverflowMovesTheMillisecondAhead) {
  ids::IdGenerator gen;
  gen.set_state(9000, ids::IdGenerator::kCounterMax);
  const auto b = gen.next(9000);
  // A full counter can't go up within 9000, so the id moves to 9001 with a fresh seed.
  EXPECT_EQ(millis_of(b), 9001u);
  EXPECT_LT(counter_of(b), std::uint64_t{1} << 41);
  // The counter's bits survive the round trip through the layout.
  gen.set_state(9001, 0x2AAAAAAAAAAull);
  // The alternating bits run through both parts of the counter, so a wrong shift or mask would
  // show.
  const auto c = gen.next(9001);
  EXPECT_EQ(counter_of(c), 0x2AAAAAAAAABull);
}

TEST(Ids, FormatUuid) {
  ids::Uuid b{};
  // i * 17 repeats one hex digit: 1 gives 11 and 15 gives ff, so a misplaced byte is easy to see.
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(ids::format_uuid(b), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Timestamps, Vectors) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // Trailing zeros of the fraction are dropped, while 5 nanoseconds need all nine digits.
  // Nanoseconds count forward even before the epoch: -1 s plus 0.75 s is -0.25 s. Years outside 0
  // to 9999 give the epoch text.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {0, 500'000'000, "1970-01-01T00:00:00.5Z"},
      {0, 123'000'000, "1970-01-01T00:00:00.123Z"},
      {0, 5, "1970-01-01T00:00:00.000000005Z"},
      {0, 999'999'999, "1970-01-01T00:00:00.999999999Z"},
      {1'835'481'599, 0, "2028-02-29T23:59:59Z"},
      {-1, 750'000'000, "1969-12-31T23:59:59.75Z"},  // 250 ms before the epoch
      {-86400, 0, "1969-12-31T00:00:00Z"},
      {951'782'400, 0, "2000-02-29T00:00:00Z"},
      {253'402'300'799, 0, "9999-12-31T23:59:59Z"},
      {253'402'300'800, 0, "1970-01-01T00:00:00Z"},  // year 10000
      {-62'167'219'200, 0, "0000-01-01T00:00:00Z"},
      {-62'167'219'201, 0, "1970-01-01T00:00:00Z"},  // year -1
      {INT64_MAX, 0, "1970-01-01T00:00:00Z"},
      {INT64_MIN, 0, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids::format_ts(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
    // Out-of-range rows share the epoch text and can't return their own seconds, so only the true
    // epoch is parsed back.
    if (std::string(c.text) != ids::kEpochTs || c.seconds == 0) {
      const auto back = ids::parse_ts(c.text);
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_EQ(back->seconds, c.seconds);
      EXPECT_EQ(back->nanos, c.nanos);
    }
  }
}

TEST(Timestamps, NowHasTheShape) {
  const std::string ts = ids::now_ts();
  EXPECT_GE(ts.size(), 20u);
  // 20 characters without a fraction; a point and nine digits add 10.
  EXPECT_LE(ts.size(), 30u);
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts.back(), 'Z');
  EXPECT_TRUE(ids::parse_ts(ts).has_value()) << ts;
}

TEST(Timestamps, TextOrderWithinOneSecond) {
  // A fraction that is a prefix of another sorts after it, as the text form does.
  EXPECT_GT(std::string("2024-01-01T00:00:05.4Z"), std::string("2024-01-01T00:00:05.45Z"));
  // Z sorts after both the point and the digits, so within one second the text order can be the
  // reverse of time order.
  EXPECT_GT(std::string("2024-01-01T00:00:05Z"), std::string("2024-01-01T00:00:05.999Z"));
  EXPECT_LT(std::string("2024-01-01T00:00:05.999Z"), std::string("2024-01-01T00:00:06Z"));
  // Parsed instants compare in time order.
  EXPECT_LT(*ids::parse_ts("2024-01-01T00:00:05.4Z"), *ids::parse_ts("2024-01-01T00:00:05.45Z"));
  EXPECT_LT(*ids::parse_ts("2024-01-01T00:00:05Z"), *ids::parse_ts("2024-01-01T00:00:05.001Z"));
}

TEST(Timestamps, ParseRefusesOtherShapes) {
  // Besides wrong separators and a missing Z, this covers dates that don't exist, hour 24, an
  // empty fraction and one of ten digits.
  for (const char* text : {"", "2024-01-01T00:00:05", "2024-01-01 00:00:05Z", "2024-01-01T00:00:05+00:00",
                           "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                           "2024-01-01T00:00:05.Z", "2024-01-01T00:00:05.1234567891Z", "24-01-01T00:00:05Z",
                           "2024-13-01T00:00:00Z", "2024-01-01t00:00:05Z"}) {
    EXPECT_FALSE(ids::parse_ts(text).has_value()) << text;
  }
}

}  // namespace ids_test
