/*
 * Makes time-ordered identifiers and converts between instants and UTC timestamp texts. new_id
 * reads the wall clock, has one process-wide generator choose a millisecond and counter under its
 * lock, and formats the resulting 16 bytes. Counter seeds and tail bytes come from random_bytes,
 * which tries the kernel, then OpenSSL, then a clock-based mixer. The timestamp functions hold no
 * state and rest on a pair of inverse day-count conversions.
 */
#include "contracts/ids.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>

#include <sys/random.h>

#include <openssl/rand.h>

namespace contracts::ids {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Fallback mixer (splitmix64) for a machine whose entropy sources all fail.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Fills the whole buffer or returns false. After a failure part of it may already be written, so
// random_bytes has the next source start again from the first byte.
bool kernel_random(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    // One call may deliver fewer bytes than asked, or be interrupted by a signal before delivering
    // any, so the loop continues from `done`.
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void fallback_random(std::uint8_t* out, std::size_t len) {
  static std::atomic<std::uint64_t> sequence{0};
  timespec rt{}, mono{};
  ::clock_gettime(CLOCK_REALTIME, &rt);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  // The sequence term differs from call to call, so two calls that read identical clock values
  // still start from different states.
  std::uint64_t state = static_cast<std::uint64_t>(rt.tv_sec) * 1000000007ULL ^
                        static_cast<std::uint64_t>(rt.tv_nsec) ^
                        (static_cast<std::uint64_t>(mono.tv_nsec) << 32) ^
                        sequence.fetch_add(1, std::memory_order_relaxed) * 0x2545f4914f6cdd1dULL;
  // Each mixed state yields eight bytes, lowest first. The inner bound cuts the last block short:
  // a length of 4 uses half of one state.
  for (std::size_t i = 0; i < len; i += 8) {
    state = mix(state);
    for (std::size_t j = 0; j < 8 && i + j < len; ++j) out[i + j] = static_cast<std::uint8_t>(state >> (8 * j));
  }
}

std::uint64_t random_u64() {
  std::uint8_t b[8];
  random_bytes(b, sizeof b);
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

// A new counter value for a new millisecond: 41 random bits, the top bit of the 42 left at 0.
std::uint64_t seed_counter() { return random_u64() & ((std::uint64_t{1} << 41) - 1); }

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 0000-03-01, so that years start in March and the leap day comes last. For z = 0
  // this gives era 4, year-of-era 369, day-of-year 306 and mp 10, hence 1 January; January and
  // February then add one to the year, giving 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Inverse of civil_from_days, with the same March-based year: 1970-01-01 becomes year 1969,
// day-of-year 306, and the result is 0. The month must be 1..12; parse_ts checks that first.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

IdGenerator& process_generator() {
  static IdGenerator generator;
  return generator;
}

}  // namespace

void random_bytes(std::uint8_t* out, std::size_t len) {
  if (len == 0) return;
  if (kernel_random(out, len)) return;
  // RAND_bytes takes its length as an int, so a longer request goes straight to the fallback
  // instead of being narrowed.
  if (len <= static_cast<std::size_t>(INT32_MAX) && RAND_bytes(out, static_cast<int>(len)) == 1) return;
  fallback_random(out, len);
}

Uuid IdGenerator::next(std::uint64_t unix_ms) {
  unix_ms &= kMillisMax;
  std::uint64_t ms = 0;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    // Without started_, a first clock reading of 0 would count on from the initial zero state
    // instead of drawing a random seed.
    if (!started_ || unix_ms > last_ms_) {
      ms = unix_ms;
      // A seed below 2^41 leaves at least 2^41 further identifiers in this millisecond before the
      // counter overflows.
      counter = seed_counter();
    } else {
      // Same millisecond, or the clock went back: count on from the last identifier.
      ms = last_ms_;
      counter = counter_ + 1;
      // An exhausted counter borrows the next millisecond, so the identifier may run ahead of the
      // clock. Later calls keep counting there until the clock passes it.
      if (counter > kCounterMax) {
        ms = last_ms_ + 1;
        counter = seed_counter();
      }
    }
    started_ = true;
    last_ms_ = ms;
    counter_ = counter;
  }
  // The tail is drawn after the lock is released, because order is already settled by the
  // millisecond and counter.
  std::uint8_t tail[4];
  random_bytes(tail, sizeof tail);

  Uuid b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // The 42 counter bits go in from the top, 4 here, 8 in b[7], 6 in b[8] and 24 in b[9] to b[11],
  // around the version (0x70) and variant (0x80) bits. Keeping them most significant first makes
  // byte order follow counter order.
  b[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 38) & 0x0F));
  b[7] = static_cast<std::uint8_t>(counter >> 30);
  b[8] = static_cast<std::uint8_t>(0x80 | ((counter >> 24) & 0x3F));
  b[9] = static_cast<std::uint8_t>(counter >> 16);
  b[10] = static_cast<std::uint8_t>(counter >> 8);
  b[11] = static_cast<std::uint8_t>(counter);
  for (int i = 0; i < 4; ++i) b[12 + i] = tail[i];
  return b;
}

std::uint64_t IdGenerator::last_counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}

std::uint64_t IdGenerator::last_millis() const {
  std::lock_guard lock(mutex_);
  return last_ms_;
}

// Both values are masked to their field widths. After set_state(5, kCounterMax), next(5) overflows
// and yields millisecond 6 with a fresh seed.
void IdGenerator::set_state(std::uint64_t last_ms, std::uint64_t counter) {
  std::lock_guard lock(mutex_);
  started_ = true;
  last_ms_ = last_ms & kMillisMax;
  counter_ = counter & kCounterMax;
}

std::string format_uuid(const Uuid& bits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bits[i] >> 4];
    out += kHex[bits[i] & 0x0F];
  }
  return out;
}

std::string new_id() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 has no millisecond count in the 48 bits; such a machine keeps
  // counting from 0 and its identifiers still increase.
  std::uint64_t ms = 0;
  if (ts.tv_sec >= 0) {
    ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  }
  return format_uuid(process_generator().next(ms));
}

std::string format_ts(std::int64_t unix_seconds, std::uint32_t nanos) {
  if (nanos > 999'999'999) return std::string(kEpochTs);
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, which prints as 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  if (year < 0 || year > 9999) return std::string(kEpochTs);

  std::string out;
  out.reserve(30);
  const auto y = static_cast<unsigned>(year);
  out += static_cast<char>('0' + y / 1000);
  out += static_cast<char>('0' + y / 100 % 10);
  out += static_cast<char>('0' + y / 10 % 10);
  out += static_cast<char>('0' + y % 10);
  out += '-';
  put2(out, month);
  out += '-';
  put2(out, day);
  out += 'T';
  const auto s = static_cast<unsigned>(secs);
  put2(out, s / 3600);
  out += ':';
  put2(out, s / 60 % 60);
  out += ':';
  put2(out, s % 60);
  if (nanos != 0) {
    char frac[9];
    std::uint32_t n = nanos;
    // Digits are filled from the right to keep leading zeros, then trailing zeros are dropped:
    // 120000000 prints as ".12". The trimming stops because nanos is not 0 here.
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, static_cast<std::size_t>(len));
  }
  out += 'Z';
  return out;
}

std::string now_ts() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return format_ts(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

std::optional<Instant> parse_ts(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS = 19 characters, then an optional fraction, then Z.
  if (t.size() < 20 || t.size() > 30 || t.back() != 'Z') return std::nullopt;
  auto digits = [&](std::size_t pos, std::size_t n, unsigned& v) {
    v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
  };
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) || t[10] != 'T' ||
      !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, s)) {
    return std::nullopt;
  }
  // The month is tested before days_in_month uses it as a table index. A leap second (60) is
  // refused.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::uint32_t nanos = 0;
  const std::size_t rest = t.size() - 20;  // characters between the seconds and the Z
  if (rest != 0) {
    if (t[19] != '.' || rest < 2) return std::nullopt;
    const std::size_t n = rest - 1;
    unsigned frac = 0;
    if (!digits(20, n, frac)) return std::nullopt;
    // Scales the fraction to nanoseconds: ".12" has n = 2 and frac = 12, and seven multiplications
    // give 120000000. The length check above limits n to 9, so the value fits 32 bits.
    nanos = frac;
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  Instant out;
  out.seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  out.nanos = nanos;
  return out;
}

}  // namespace contracts::ids
