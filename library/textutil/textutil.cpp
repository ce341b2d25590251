/*
 * Parses and formats dates and timestamps, and brings text into a form in which it can be
 * compared, searched and split. Most of the matching rests on normalize: tokens cuts its result
 * into a word set, the two jaccard overloads compare such sets, and the term and uncertainty tests
 * look for blank-delimited text inside it. Sentence splitting works on the original characters
 * instead, so that its pieces come back as written, and fit_sentences builds on it. The one
 * lasting state is the word table in WordIds; failures show as an empty optional or an empty text.
 */
#include "library/textutil/textutil.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "analysis/text/unicode.hpp"
#include "core/proc/text.hpp"

namespace library::textutil {

namespace {

namespace ut = analysis::text;

// Compared with words that normalize has already treated, so entries must be lower case and
// without accents on vowels.
constexpr std::array<std::string_view, 28> kStopWords{
    "a",  "al",  "con", "de",  "del", "el", "en",  "la",  "las", "los", "o",  "para", "por", "que",
    "se", "un",  "una", "y",   "the", "of", "and", "in",  "for", "to",  "on", "with", "an",  "is"};

// Searched for in normalized text, so an entry with an accent or a capital would never match: "no
// está claro" has to be listed as "no esta claro".
constexpr std::array<std::string_view, 30> kUncertainty{
    "podria",          "podrian",       "puede que",   "sugiere",          "sugieren",
    "parece",          "probablemente", "posiblemente", "no esta claro",   "no sabemos",
    "aun no",          "todavia no",    "limitacion",   "limitaciones",    "evidencia limitada",
    "con cautela",     "siempre que",   "solo si",      "salvo",           "excepto",
    "a menos que",     "en algunos casos", "no en todos", "observacional", "no demuestra",
    "no implica",      "incertidumbre", "intervalo de confianza", "hacen falta", "se necesitan mas"};

// Compared with lower_full, which keeps accents, so "núm" is spelled with its accent here, unlike
// the tables above. The final dot is not part of an entry.
constexpr std::array<std::string_view, 13> kAbbreviations{"n",   "p",   "dr",  "sr",  "ej",  "vs",  "al",
                                                          "dra", "sra", "etc", "fig", "núm", "aprox"};

bool is_terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }

// Includes the terminators themselves, so that "?!" or "..." is taken as one run and stays with
// its sentence, as does a closing quote or bracket.
bool is_closing(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'"' || c == U')' || c == U'\u2026' || c == U'\u00BB';
}

// The folded form of an accented vowel, or 0.
char32_t fold_vowel(char32_t c) {
  // Lists lower-case letters only, so the caller must lower the character first. ñ is absent on
  // purpose of matching: it gives 0 and normalize keeps it as a letter of its own.
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return 0;
  }
}

// The full lower-case mapping of one character (up to three), without context.
std::u32string lower_char(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 32 : c);
  UChar src[2];
  int32_t len = 0;
  UBool err = false;
  // Characters above U+FFFF take two UTF-16 units, hence the array of two. A value that cannot be
  // encoded sets err and is returned unchanged.
  U16_APPEND(src, len, 2, static_cast<UChar32>(c), err);
  if (err) return std::u32string(1, c);
  // Three characters of at most two units each need six, so eight are enough.
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, len, "", &status);
  if (U_FAILURE(status)) return std::u32string(1, ut::lower(c));
  std::u32string out;
  // U16_NEXT advances i and joins surrogate pairs, so the loop header has no step of its own.
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

std::string to_utf8(const std::u32string& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) ut::append_utf8(out, cps[i]);
  return out;
}

// Reads one part of a date: an optional '+', then ASCII digits filling the whole part.
template <class T>
std::optional<T> date_part(std::string_view part) {
  // One sign is dropped at most: "+5" reads as 5, while "+" is left empty and "++5" fails at the
  // second sign.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  // Needed because from_chars would accept a minus sign for the signed year type.
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Catches values too large for T: "300" does not fit the eight bits of a day and gives none,
  // while "007" is 7.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// The width is a minimum, so longer numbers are not cut. The value must not be negative, since the
// zeros would land before its sign. The buffer holds any long long, so the error code needs no
// check.
void pad(std::string& out, long long value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  for (int n = static_cast<int>(end - buf); n < width; ++n) out.push_back('0');
  out.append(buf, end);
}

bool in_range(const Date& d) {
  const int y = static_cast<int>(d.year());
  return d.ok() && y >= kMinYear && y <= kMaxYear;
}

}  // namespace

// ---- dates ----------------------------------------------------------------------------------------

std::optional<Date> parse_date(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    // Tested before the store, so a fourth part is refused instead of being written past the
    // array. This also refuses a negative year: "-5-1-1" splits into an empty part, "5", "1" and
    // "1".
    if (count == 3) return std::nullopt;
    parts[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  auto y = date_part<std::int32_t>(parts[0]);
  auto m = date_part<std::uint8_t>(parts[1]);
  auto d = date_part<std::uint8_t>(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  // Checked before the year is built, because std::chrono::year cannot represent every 32-bit
  // number.
  if (*y < kMinYear || *y > kMaxYear) return std::nullopt;
  const Date date{std::chrono::year{*y}, std::chrono::month{*m}, std::chrono::day{*d}};
  // Rejects days that the month does not have, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_date(const Date& date) {
  std::string out;
  out.reserve(10);
  pad(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  pad(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  pad(out, static_cast<unsigned>(date.day()), 2);
  return out;
}

std::optional<Date> add_days(const Date& date, int days) {
  if (!in_range(date)) return std::nullopt;
  // Going through sys_days carries over months and leap years, and a negative count goes back. One
  // day after 9999-12-31 falls in year 10000, which the next check turns into none.
  const Date later{std::chrono::sys_days{date} + std::chrono::days{days}};
  if (!in_range(later)) return std::nullopt;
  return later;
}

std::string format_ts(const Timestamp& ts) {
  const int year = static_cast<int>(ts.date.year());
  // The format has no place for seconds in an offset: 5400 is written as +01:30, 5430 gives the
  // empty text. The remainder of a negative offset is also non-zero, so the test covers both
  // signs.
  if (year < 0 || year > 9999 || ts.offset_seconds % 60 != 0) return {};
  std::string out = format_date(ts.date);
  out.push_back('T');
  pad(out, ts.hour, 2);
  out.push_back(':');
  pad(out, ts.minute, 2);
  out.push_back(':');
  pad(out, ts.second, 2);
  if (ts.nanos != 0) {
    std::string frac;
    // Padding to nine digits comes before the zeros are dropped, or the value would change:
    // 5000000 becomes "005000000" and then "005". The nanoseconds must be below one billion.
    pad(frac, ts.nanos, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  if (ts.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    // The sign is removed before the division and written separately, so an offset of -1800 keeps
    // it although its hours are 0: "-00:30".
    const int minutes = (ts.offset_seconds < 0 ? -ts.offset_seconds : ts.offset_seconds) / 60;
    out.push_back(ts.offset_seconds < 0 ? '-' : '+');
    pad(out, minutes / 60, 2);
    out.push_back(':');
    pad(out, minutes % 60, 2);
  }
  return out;
}

// ---- matching form and words ----------------------------------------------------------------------

std::string normalize(std::string_view text) {
  std::string out;
  // A separator is only remembered, and its blank is written when the next kept character arrives.
  // Runs therefore collapse and both ends stay bare: "¡Él, ñu!" becomes "el ñu".
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = ut::next_cp(text, i);
    // Lowering can give several characters, and each is folded, kept or treated as a separator by
    // itself.
    for (char32_t l : lower_char(c)) {
      char32_t keep = fold_vowel(l);
      if (keep == 0 && (l == U'ñ' || ut::is_alnum_cp(l))) keep = l;
      if (keep == 0) {
        pending = true;
        continue;
      }
      if (pending && !out.empty()) out.push_back(' ');
      pending = false;
      ut::append_utf8(out, keep);
    }
  }
  return out;
}

std::set<std::string> tokens(std::string_view text) {
  std::set<std::string> out;
  const std::string norm = normalize(text);
  std::size_t start = 0;
  while (start < norm.size()) {
    std::size_t end = norm.find(' ', start);
    if (end == std::string::npos) end = norm.size();
    std::string_view word(norm.data() + start, end - start);
    bool stop = false;
    for (auto s : kStopWords) stop = stop || s == word;
    // The size is in bytes, so a lone "ñ", two bytes long, counts as a word while a lone "x" does
    // not. The set drops repeats: "La vacuna y la vacuna" gives just "vacuna".
    if (word.size() >= 2 && !stop) out.emplace(word);
    start = end + 1;
  }
  return out;
}

namespace {

float jaccard_counts(std::size_t a, std::size_t b, std::size_t both) {
  // Two empty sets would otherwise divide zero by zero.
  if (a == 0 || b == 0) return 0.0f;
  // Shared words are in both counts, so they are subtracted once to get the union: sets of 3 and 4
  // words with 2 in common give 2 / 5 = 0.4.
  return static_cast<float>(both) / static_cast<float>(a + b - both);
}

}  // namespace

float jaccard(std::string_view a, std::string_view b) {
  const auto A = tokens(a);
  const auto B = tokens(b);
  std::size_t both = 0;
  for (const auto& w : A) both += B.count(w);
  return jaccard_counts(A.size(), B.size(), both);
}

std::vector<std::uint32_t> WordIds::set_of(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (const auto& w : tokens(text)) {
    // The table's size is read before the insertion, so new words get 0, 1, 2 and so on, and a
    // known word keeps its number. Numbers from different WordIds objects cannot be compared.
    const auto [it, fresh] = ids_.try_emplace(w, static_cast<std::uint32_t>(ids_.size()));
    out.push_back(it->second);
  }
  // The words arrive in alphabetical order, not by number, and the merge in jaccard needs
  // ascending numbers.
  std::sort(out.begin(), out.end());
  return out;
}

float jaccard(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t both = 0;
  // Walks both lists in step, advancing the side with the smaller number. Both must be sorted and
  // free of repeats: {0,2,5} and {2,3,5} share 2, giving 2 / 4 = 0.5.
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++both, ++i, ++j;
    }
  }
  return jaccard_counts(a.size(), b.size(), both);
}

bool contains_term(std::string_view text, std::string_view term) {
  return haystack_contains(term_haystack(text), term);
}

// The outer blanks give the first and last words a border too, so one search pattern works at any
// position.
std::string term_haystack(std::string_view text) { return " " + normalize(text) + " "; }

bool haystack_contains(const std::string& haystack, std::string_view term) {
  const std::string t = normalize(term);
  // The haystack of an empty text is two blanks, which the pattern built from an empty term would
  // match.
  if (t.empty()) return false;
  return haystack.find(" " + t + " ") != std::string::npos;
}

bool is_uncertainty_sentence(std::string_view sentence) {
  const std::string s = " " + normalize(sentence) + " ";
  for (auto e : kUncertainty) {
    // There is a blank before the expression but none after it, so endings may vary: "parece" also
    // finds "parecen", but not "aparece".
    if (s.find(" " + std::string(e)) != std::string::npos) return true;
  }
  return false;
}

// ---- sentences -----------------------------------------------------------------------------------

std::vector<std::string> sentences(std::string_view text) {
  // Decoded first because the scan below steps backwards as well as forwards by whole characters.
  const std::u32string cps = ut::to_cps(text);
  std::vector<std::string> out;
  // Trims the range and skips it when nothing is left, so no empty sentence is returned.
  auto emit = [&](std::size_t from, std::size_t to) {
    while (from < to && ut::is_ws(cps[from])) ++from;
    while (to > from && ut::is_ws(cps[to - 1])) --to;
    if (to > from) out.push_back(to_utf8(cps, from, to));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!is_terminator(cps[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < cps.size() && is_closing(cps[j])) ++j;
    // A terminator ends a sentence only before white space or the end of the text, so "3.5" is not
    // split.
    const bool brk = j == cps.size() || ut::is_ws(cps[j]);
    bool abbreviation = false;
    if (cps[i] == U'.') {
      // Walks back over the word before the dot, but not past the current sentence: in "Dr. Ruiz"
      // it finds "dr" and no break is made.
      std::size_t w = i;
      while (w > start && ut::is_alnum_cp(cps[w - 1])) --w;
      if (w < i) {
        const std::string word = lower_full(to_utf8(cps, w, i));
        for (auto a : kAbbreviations) abbreviation = abbreviation || a == word;
      }
    }
    if (brk && !abbreviation) {
      emit(start, j);
      start = j;
    }
    // Moves past the whole closing run even without a break, while start stays put so that the
    // sentence keeps growing.
    i = j;
  }
  // The rest of the text counts as a sentence even without a final mark.
  emit(start, cps.size());
  return out;
}

Fitted fit_sentences(std::string_view text, std::size_t budget) {
  Fitted out;
  std::size_t used = 0;
  // The first sentence that does not fit closes the text. Later ones go to the rest even if they
  // are short enough, so the order is kept and nothing is skipped.
  bool refused = false;
  bool any = false;
  for (auto& s : sentences(text)) {
    if (!refused) {
      // The joining blank is part of the cost. With a budget of 10, "Uno." uses 4 and "Dos." 5
      // more; "Y." would then need 3 and is refused.
      const std::size_t cost = char_count(s) + (any ? 1 : 0);
      if (used + cost <= budget) {
        if (any) out.text.push_back(' ');
        out.text += s;
        used += cost;
        any = true;
        continue;
      }
      refused = true;
    }
    out.remaining.push_back(std::move(s));
  }
  return out;
}

// ---- character helpers ---------------------------------------------------------------------------

std::string_view trim_ws(std::string_view text) { return core::proc::trim_ws(text); }

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

std::size_t ws_word_count(std::string_view text) {
  std::size_t words = 0;
  bool inside = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool ws = ut::is_ws(ut::next_cp(text, i));
    // Counts a word where it begins, so a dash standing alone between blanks is a word too.
    if (!ws && !inside) ++words;
    inside = !ws;
  }
  return words;
}

std::size_t char_count(std::string_view text) { return ut::cp_len(text); }

std::string_view take_chars(std::string_view text, std::size_t n) { return ut::cp_prefix(text, n); }

std::string lower_full(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Lower-casing can lengthen a text, so there is room for three units per source unit. If ICU
  // still reports an error, the loop at the end maps character by character.
  std::u16string buffer(static_cast<std::size_t>(source.length()) * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // The whole text is passed in one call because some mappings depend on neighbouring letters,
  // which lower_char cannot see.
  const int32_t n = u_strToLower(reinterpret_cast<UChar*>(buffer.data()), static_cast<int32_t>(buffer.size()),
                                 source.getBuffer(), source.length(), "", &status);
  std::string out;
  if (U_SUCCESS(status)) {
    icu::UnicodeString(reinterpret_cast<const UChar*>(buffer.data()), n).toUTF8String(out);
    return out;
  }
  for (std::size_t i = 0; i < s.size();) ut::append_utf8(out, ut::lower(ut::next_cp(s, i)));
  return out;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  // Mapping ASCII letters never changes the length, so differing sizes settle the answer. Other
  // bytes must be identical: "Á" and "á" are not equal here.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace library::textutil
