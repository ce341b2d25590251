// Compiled patterns of the detector and the Unicode helpers its rules share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace privacy::detector {

inline constexpr int kMaxGroups = 8;
inline constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  // Byte offsets of groups 0..kMaxGroups-1; kUnset for a group that took no part.
  std::array<std::size_t, 2 * kMaxGroups> groups{};

  bool has(int g) const noexcept { return groups[2 * g] != kUnset; }
  std::size_t gstart(int g) const noexcept { return groups[2 * g]; }
  std::size_t gend(int g) const noexcept { return groups[2 * g + 1]; }
  std::string_view group(std::string_view text, int g) const noexcept {
    return has(g) ? text.substr(gstart(g), gend(g) - gstart(g)) : std::string_view{};
  }
};

// One pattern compiled with UTF and UCP (Unicode \d \s \w \b and case folding), JIT-compiled when
// the platform allows it. Compiled once, then shared read-only between threads; every search uses
// thread-local match data. Subjects must be valid UTF-8: searches skip the engine's own check.
class Pattern {
 public:
  explicit Pattern(std::string_view source, std::uint32_t extra_options = 0);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match starting at or after `from`. A search that reaches the match limit skips
  // the starting position where it ran away (counted in `limit_hits()`) and goes on.
  bool next(std::string_view text, std::size_t from, Match& m) const;
  // A match whose start is exactly 0 of `text` (for the patterns anchored with ^ or $ windows).
  bool find(std::string_view text, Match& m) const { return next(text, 0, m); }
  // The leftmost match whose start lies in [from, last_start].
  bool next_within(std::string_view text, std::size_t from, std::size_t last_start, Match& m) const;
  // A match starting exactly at `at`.
  bool match_at(std::string_view text, std::size_t at, Match& m) const;

  template <class F>
  void for_each(std::string_view text, F&& fn) const {
    Match m;
    std::size_t from = 0;
    while (from < text.size() && next(text, from, m)) {
      fn(m);
      from = m.end > m.start ? m.end : m.start + 1;
    }
  }

 private:
  int run(std::string_view text, std::size_t from, std::size_t offset_limit, std::uint64_t match_limit,
          std::uint32_t options, Match& m) const;

  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;
  // Every match begins where the search begins (the pattern opens with "^" in each alternative).
  bool anchored_ = false;
};

// Search-limit incidents of the current thread since the last reset.
void reset_limit_hits() noexcept;
std::uint32_t limit_hits() noexcept;

// ---- Unicode helpers (ICU properties, root-locale case mapping) ----

// Decodes the code point at byte `i` (advancing `i`); invalid bytes give U+FFFD and advance by one.
char32_t next_cp(std::string_view text, std::size_t& i) noexcept;
// The start of the character that ends at byte `i` (i > 0).
std::size_t prev_boundary(std::string_view text, std::size_t i) noexcept;
bool is_continuation(unsigned char b) noexcept;
bool is_white_space(char32_t cp) noexcept;
bool is_alphabetic(char32_t cp) noexcept;
bool is_uppercase(char32_t cp) noexcept;
bool is_numeric(char32_t cp) noexcept;
// Full Unicode lower-case mapping, root locale.
std::string lower(std::string_view text);
bool contains_white_space(std::string_view text) noexcept;
std::string_view trim_leading_ws(std::string_view text) noexcept;
std::string_view trim_trailing_ws(std::string_view text) noexcept;
bool valid_utf8(std::string_view text) noexcept;
// Replaces every byte that is not part of a valid UTF-8 sequence by "?": offsets are kept.
std::string repair_utf8_bytes(std::string_view text);

}  // namespace privacy::detector
