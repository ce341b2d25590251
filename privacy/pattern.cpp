// Runs bounded PCRE2 searches over UTF-8 text and supplies the character helpers that go with
// them. The search methods choose a start range, a match limit and options and pass them to run,
// the one place that calls the engine. Match data, limits and the incident counter live in
// per-thread scratch, so run sets the limits afresh on each call and copies the offsets into the
// caller's Match. The code unit width must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "privacy/pattern.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace privacy::detector {
namespace {

// Starting positions tried per engine call. Bounding them bounds what one call may spend, so a
// runaway attempt can be narrowed down to its starting position and skipped.
constexpr std::size_t kChunk = 64 * 1024;
// The match limit is this base plus a share for each byte of the start range: a full chunk gets
// 100,000 + 150 × 65,536 = 9,930,400, a chunk of 0 the bare 100,000.
constexpr std::uint64_t kBaseLimit = 100'000;
constexpr std::uint64_t kPerStartLimit = 150;
// After this many skipped starting positions in one search the search gives up.
constexpr std::uint32_t kMaxSkipsPerSearch = 1024;

struct ThreadScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  std::uint32_t limit_hits = 0;

  ThreadScratch() {
    data = pcre2_match_data_create(kMaxGroups, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    // A missing JIT stack is tolerated, since PCRE2 then uses a small default one; without match
    // data or a context no search can run, hence the abort below.
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
    if (context) {
      pcre2_set_depth_limit(context, 10'000);
      pcre2_set_heap_limit(context, 64 * 1024);  // KiB
    }
    if (!data || !context) {
      std::fputs("no se pudo reservar memoria para las búsquedas\n", stderr);
      std::abort();
    }
  }
  ~ThreadScratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  return s;
}

bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

std::size_t next_boundary(std::string_view text, std::size_t i) {
  if (i >= text.size()) return text.size();
  ++i;
  while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

// A source that does not compile ends the process, so a constructed Pattern holds usable code.
// PCRE2_USE_OFFSET_LIMIT is needed because run sets an offset limit, and pcre2_match rejects one
// on a pattern compiled without it.
Pattern::Pattern(std::string_view source, std::uint32_t extra_options) {
  int err = 0;
  PCRE2_SIZE err_off = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_USE_OFFSET_LIMIT | extra_options, &err, &err_off, nullptr);
  if (!code_) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    std::fprintf(stderr, "patrón no válido %.*s: %s\n", static_cast<int>(source.size()), source.data(),
                 reinterpret_cast<const char*>(buf));
    std::abort();
  }
  jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
  std::uint32_t all = 0;
  // The full option set includes what the compiler infers, so a "^" opening each alternative sets
  // this bit without the caller passing it.
  if (pcre2_pattern_info(code_, PCRE2_INFO_ALLOPTIONS, &all) == 0) anchored_ = (all & PCRE2_ANCHORED) != 0;
}

Pattern::~Pattern() { pcre2_code_free(code_); }

int Pattern::run(std::string_view text, std::size_t from, std::size_t offset_limit, std::uint64_t match_limit,
                 std::uint32_t options, Match& m) const {
  auto& s = scratch();
  // The context serves every search of the thread, so a limit left from the previous call would
  // still apply. The offset limit bounds where a match may start, not where it ends.
  pcre2_set_offset_limit(s.context, offset_limit == kUnset ? PCRE2_UNSET : offset_limit);
  pcre2_set_match_limit(s.context, static_cast<std::uint32_t>(match_limit));
  // The whole text goes in with a start offset, not as a substring, so \b and lookbehind at `from`
  // see the bytes before it. With the UTF check off, `from` must be at the first byte of a
  // character.
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                       options | PCRE2_NO_UTF_CHECK, s.data, s.context);
  if (rc >= 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    // The engine writes only the pairs up to the highest group that took part (rc of them, or all
    // when rc is 0 because the vector was too short); the others still hold an earlier match's.
    std::uint32_t pairs = pcre2_get_ovector_count(s.data);
    if (rc > 0) pairs = std::min(pairs, static_cast<std::uint32_t>(rc));
    for (int g = 0; g < kMaxGroups; ++g) {
      bool set = static_cast<std::uint32_t>(g) < pairs && ov[2 * g] != PCRE2_UNSET;
      m.groups[2 * g] = set ? ov[2 * g] : kUnset;
      m.groups[2 * g + 1] = set ? ov[2 * g + 1] : kUnset;
    }
    m.start = m.groups[0];
    m.end = m.groups[1];
  }
  return rc;
}

// Works through the text in ranges of starts. A range without a match is passed over and the next
// may be 16 times wider; a limit error retries the same place with a narrower one (65536, 4096,
// 256, 16, 1, 0), until a range of 0 isolates the single start to skip.
bool Pattern::next(std::string_view text, std::size_t from, Match& m) const {
  std::size_t o = from;
  std::size_t chunk = kChunk;
  std::uint32_t skips = 0;
  while (o < text.size()) {
    bool last = o + chunk >= text.size();
    std::size_t limit = last ? kUnset : o + chunk;
    std::uint64_t budget = kBaseLimit + kPerStartLimit * std::min(chunk, text.size() - o);
    int rc = run(text, o, limit, budget, 0, m);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) {
      // A pattern anchored by its own "^" can only match at the start of the text: once the first
      // attempt fails, the later parts of the text need not be tried.
      if (last || anchored_) return false;
      // The offset limit is inclusive, so `limit` itself has been tried; the next range begins at
      // the first character start after it.
      o = limit + 1;
      while (o < text.size() && is_continuation(static_cast<unsigned char>(text[o]))) ++o;
      chunk = chunk == 0 ? 16 : std::min(kChunk, chunk * 16);
      continue;
    }
    if (is_limit_error(rc) && chunk > 0) {
      chunk = chunk >= 16 ? chunk / 16 : 0;
      continue;
    }
    // A single starting position ran away (or the engine failed): skip it.
    ++scratch().limit_hits;
    // An engine failure ends the search at once, and so does the 1,024th skip. False can therefore
    // also mean that the text was not fully searched, which limit_hits() reveals.
    if (!is_limit_error(rc) || ++skips >= kMaxSkipsPerSearch) return false;
    o = next_boundary(text, o);
    chunk = 16;
  }
  return false;
}

// Makes one engine call with no narrowing, so a limit error gives up the whole window. For from =
// 10 and last_start = 29 the limit is 100,000 + 150 × 20 = 103,000.
bool Pattern::next_within(std::string_view text, std::size_t from, std::size_t last_start, Match& m) const {
  if (from > last_start || from >= text.size()) return false;
  std::uint64_t budget = kBaseLimit + kPerStartLimit * (last_start - from + 1);
  int rc = run(text, from, last_start, budget, 0, m);
  if (rc >= 0) return true;
  if (rc != PCRE2_ERROR_NOMATCH) ++scratch().limit_hits;
  return false;
}

// Unlike in next, `at` may equal text.size(), where an empty match is still possible. Anchoring at
// match time makes PCRE2 use its interpreter even for a JIT-compiled pattern.
bool Pattern::match_at(std::string_view text, std::size_t at, Match& m) const {
  if (at > text.size()) return false;
  int rc = run(text, at, kUnset, kBaseLimit * 10, PCRE2_ANCHORED, m);
  if (rc >= 0) return true;
  if (rc != PCRE2_ERROR_NOMATCH) ++scratch().limit_hits;
  return false;
}

void reset_limit_hits() noexcept { scratch().limit_hits = 0; }
std::uint32_t limit_hits() noexcept { return scratch().limit_hits; }

// ---- Unicode helpers ----

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

char32_t next_cp(std::string_view text, std::size_t& i) noexcept {
  UChar32 c = 0;
  auto len = static_cast<int32_t>(text.size());
  auto pos = static_cast<int32_t>(i);
  // The macro reads the byte at `pos` before it checks any bound, so callers must keep i below
  // text.size().
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t prev_boundary(std::string_view text, std::size_t i) noexcept {
  if (i == 0) return 0;
  --i;
  while (i > 0 && is_continuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

bool is_white_space(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
// Wider than \d: Roman numeral signs and fractions such as ½ count too.
bool is_numeric(char32_t cp) noexcept {
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Outside ASCII the byte length may change: "İ" (2 bytes) becomes "i" plus a combining dot (3
  // bytes), so offsets in the result need not fit the input.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

bool contains_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (is_white_space(next_cp(text, i))) return true;
  }
  return false;
}

std::string_view trim_leading_ws(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (!is_white_space(next_cp(text, j))) break;
    i = j;
  }
  return text.substr(i);
}

std::string_view trim_trailing_ws(std::string_view text) noexcept {
  std::size_t e = text.size();
  while (e > 0) {
    std::size_t s = prev_boundary(text, e);
    std::size_t k = s;
    if (!is_white_space(next_cp(text, k))) break;
    e = s;
  }
  return text.substr(0, e);
}

bool valid_utf8(std::string_view text) noexcept {
  auto len = static_cast<int32_t>(text.size());
  if (static_cast<std::size_t>(len) != text.size()) return false;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  while (i < len) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string repair_utf8_bytes(std::string_view text) {
  std::string out(text);
  auto len = static_cast<int32_t>(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) out[static_cast<std::size_t>(k)] = '?';
    }
  }
  return out;
}

}  // namespace privacy::detector
