// Record identifiers (time-ordered UUIDs) and timestamp texts.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace contracts::ids {

// A new identifier: UUID version 7 with a 42-bit counter, 36 lower-case hyphenated characters.
// Identifiers made by one process strictly increase, in their bits and in their text.
std::string new_id();

// The current UTC time as "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; the fraction (1 to 9 digits,
// trailing zeros removed) appears only when the nanoseconds are not 0.
std::string now_ts();

// The same text for a given instant: whole seconds since the Unix epoch (negative before 1970)
// and the nanoseconds of that second (0..999999999, counted forward from the second). A year
// outside 0..9999 gives "1970-01-01T00:00:00Z".
std::string format_ts(std::int64_t unix_seconds, std::uint32_t nanos);

inline constexpr std::string_view kEpochTs = "1970-01-01T00:00:00Z";

// An instant read back from a timestamp text.
struct Instant {
  std::int64_t seconds = 0;  // since the Unix epoch
  std::uint32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Reads exactly the shape that format_ts writes (four-digit year, "T", a fraction of 1 to 9
// digits or none, "Z"); anything else, or an impossible date or time, gives nothing. Use it to
// compare times: texts of one second with fractions do not sort as their instants do.
std::optional<Instant> parse_ts(std::string_view text);

// 128 bits of an identifier, most significant byte first.
using Uuid = std::array<std::uint8_t, 16>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string format_uuid(const Uuid& bits);

// The generator behind new_id, with the clock reading passed in so that its counter rules can
// be exercised. Thread-safe: one lock guards the last millisecond and counter.
class IdGenerator {
 public:
  static constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << 42) - 1;
  static constexpr std::uint64_t kMillisMax = (std::uint64_t{1} << 48) - 1;

  // Makes the identifier for a clock reading of `unix_ms` milliseconds.
  Uuid next(std::uint64_t unix_ms);

  // The counter and millisecond used by the last identifier (for tests).
  std::uint64_t last_counter() const;
  std::uint64_t last_millis() const;

  // Sets the state as if an identifier had just been made (for tests of counter overflow).
  void set_state(std::uint64_t last_ms, std::uint64_t counter);

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
  bool started_ = false;
};

// Fills `out` from the operating system's entropy source. Never fails: when the kernel and
// OpenSSL both refuse, the bytes are mixed from clocks and a process-wide sequence, which keeps
// identifiers unique (their counter still orders them) though no longer unpredictable.
void random_bytes(std::uint8_t* out, std::size_t len);

}  // namespace contracts::ids
