/*
 * Cuts Spanish text into sentences, words and syllables and searches it for whole-word phrases.
 * The work is done on code points: the functions that take UTF-8 decode it and pass it to the
 * code-point form. Lower-casing followed by accent stripping gives the folded form, which the
 * phrase search expects on both sides. No state is kept between calls, so they may run in any
 * order.
 */
#include "editorial/text/tokenize.hpp"

#include <algorithm>
#include <array>

#include "editorial/text/chars.hpp"

namespace editorial::text::tokenize {

namespace {

using chars::alphanumeric;

// Replaces one code point by one, so folding changes a text's length only through lower-casing.
// Capitals are absent because the caller lower-cases first.
char32_t strip_accent(char32_t c) {
  switch (c) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú':
    case U'ü': return U'u';
    default: return c;
  }
}

bool closing_mark(char32_t c) {
  switch (c) {
    case U'!': case U'"': case U'\'': case U')': case U'.': case U'?': case U']':
    case U'\u00BB': case U'\u2026': case U'\u201D':
      return true;
    default:
      return false;
  }
}

// Written in lower case without the stop, but with accents, since the lookup lower-cases and does
// not fold. The array size has to follow the number of entries.
constexpr std::array<std::u32string_view, 36> kAbbreviations = {
    U"dr",  U"dra",  U"sr",  U"sra",   U"srta", U"d",   U"dña",  U"prof", U"profa", U"ej",  U"p",  U"etc",
    U"vs",  U"al",   U"fig", U"figs",  U"n",    U"núm", U"pág",  U"págs", U"aprox", U"máx", U"mín", U"tel",
    U"ud",  U"uds",  U"art", U"cap",   U"ed",   U"vol", U"cf",   U"i",    U"e",     U"mg",  U"ml", U"kg"};

bool abbreviation(std::u32string_view lowered) {
  return std::find(kAbbreviations.begin(), kAbbreviations.end(), lowered) != kAbbreviations.end();
}

// Narrows [a, b) to the trimmed body; the result still indexes the whole text because callers pass
// all of it, not a slice. A range such as "..." holds nothing alphanumeric and is dropped.
void emit(std::u32string_view cps, std::size_t a, std::size_t b, std::vector<Sentence>& out) {
  std::size_t s = a, e = b;
  while (s < e && chars::space(cps[s])) ++s;
  while (e > s && chars::space(cps[e - 1])) --e;
  const auto body = cps.substr(s, e - s);
  if (std::none_of(body.begin(), body.end(), [](char32_t c) { return alphanumeric(c); })) return;
  out.push_back(Sentence{chars::encode(body), s, e});
}

bool vowel(char32_t c) {
  switch (c) {
    case U'a': case U'e': case U'i': case U'o': case U'u':
    case U'á': case U'é': case U'í': case U'ó': case U'ú': case U'ü':
      return true;
    default:
      return false;
  }
}
bool strong(char32_t c) {
  return c == U'a' || c == U'e' || c == U'o' || c == U'á' || c == U'é' || c == U'ó';
}
bool accented_weak(char32_t c) { return c == U'í' || c == U'ú'; }

}  // namespace

std::u32string fold_cps(std::u32string_view cps) {
  std::u32string out = chars::to_lower(cps);
  for (char32_t& c : out) c = strip_accent(c);
  return out;
}

std::string fold(std::string_view text) { return chars::encode(fold_cps(chars::decode(text))); }

std::vector<std::pair<std::size_t, std::size_t>> find_folded(std::u32string_view hay, std::u32string_view needle) {
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  const std::size_t m = needle.size();
  if (m == 0 || m > hay.size()) return hits;
  const char32_t first = needle[0];
  std::size_t pos = 0;
  while (pos + m <= hay.size()) {
    if (hay[pos] == first && hay.compare(pos, m, needle) == 0) {
      const std::size_t end = pos + m;
      // Rejects hits inside a longer word: «in» in «sin fin» fails at both places, because a
      // letter stands before it.
      const bool before_ok = pos == 0 || !alphanumeric(hay[pos - 1]);
      const bool after_ok = end == hay.size() || !alphanumeric(hay[end]);
      if (before_ok && after_ok) {
        hits.emplace_back(pos, end);
        pos = end;
        continue;
      }
    }
    ++pos;
  }
  return hits;
}

std::vector<std::pair<std::size_t, std::size_t>> find_phrase(std::string_view text, std::string_view phrase) {
  const std::u32string needle = fold_cps(chars::trim(chars::decode(phrase)));
  if (needle.empty()) return {};
  return find_folded(fold_cps(chars::decode(text)), needle);
}

std::vector<std::u32string> words_cps(std::u32string_view cps) {
  std::vector<std::u32string> out;
  std::u32string cur;
  // Separators kept after a digit are provisional: «2020,» followed by a space is trimmed here to
  // «2020», while «3,5» keeps its comma.
  auto flush = [&] {
    while (!cur.empty() && (cur.back() == U',' || cur.back() == U'.' || cur.back() == U'\'')) cur.pop_back();
    if (!cur.empty()) out.push_back(std::move(cur));
    // Needed after the move above, which leaves `cur` in an unspecified state.
    cur.clear();
  };
  for (char32_t c : cps) {
    if (alphanumeric(c)) {
      cur.push_back(c);
    } else if (c == U'\'') {
      if (!cur.empty()) cur.push_back(c);
    } else if (c == U',' || c == U'.') {
      if (!cur.empty() && chars::ascii_digit(cur.back())) {
        cur.push_back(c);
      } else {
        flush();
      }
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& w : words_cps(chars::decode(text))) out.push_back(chars::encode(w));
  return out;
}

std::vector<Sentence> sentences_cps(std::u32string_view t) {
  std::vector<Sentence> out;
  const std::size_t n = t.size();
  // `start` marks the open sentence and `pos` the scan. A stop that ends nothing advances only
  // `pos`: in «El Dr. Ruiz llegó. Salió.» the first stop leaves `start` at 0, so the sentence runs
  // to the second.
  std::size_t start = 0, pos = 0;
  while (pos < n) {
    std::size_t i = pos;
    while (i < n && t[i] != U'\n' && t[i] != U'.' && t[i] != U'?' && t[i] != U'!' && t[i] != U'\u2026') ++i;
    if (i == n) break;
    if (t[i] == U'\n') {
      emit(t, start, i, out);
      start = pos = i + 1;
      continue;
    }
    std::size_t g = i + 1;
    while (g < n && closing_mark(t[g])) ++g;
    if (t[i] == U'?' || t[i] == U'!') {
      emit(t, start, g, out);
      start = pos = g;
      continue;
    }
    bool ends = true;
    if (t[i] == U'.') {
      if (i > 0 && i + 1 < n && chars::ascii_digit(t[i - 1]) && chars::ascii_digit(t[i + 1])) ends = false;
      if (ends) {
        // Walks back over the letters before the stop, not past `start`, to find the abbreviation
        // or initial: «J. Pérez» stays in one piece.
        std::size_t r = i;
        while (r > start && chars::alphabetic(t[r - 1])) --r;
        if (r < i) {
          const std::u32string lowered = chars::to_lower(t.substr(r, i - r));
          if (abbreviation(lowered)) {
            ends = false;
          } else if (lowered.size() == 1 && chars::upper(t[r])) {
            ends = false;
          }
        }
      }
    }
    if (ends) {
      std::size_t k = g;
      while (k < n && chars::space(t[k])) ++k;
      if (k == n || !chars::lower(t[k])) {
        emit(t, start, g, out);
        start = g;
      }
    }
    pos = g;
  }
  // Emits what follows the last terminator; when nothing is left, `emit` drops the empty range.
  emit(t, start, n, out);
  return out;
}

std::vector<Sentence> sentences(std::string_view text) { return sentences_cps(chars::decode(text)); }

std::size_t syllables_cps(std::u32string_view word) {
  std::u32string w;
  for (char32_t c : chars::to_lower(word)) {
    if (alphanumeric(c)) w.push_back(c);
  }
  if (w.empty()) return 0;
  const auto digits = static_cast<std::size_t>(std::count_if(w.begin(), w.end(), chars::ascii_digit));
  if (digits > 0) return std::min<std::size_t>(digits, 6);

  std::u32string letters;
  letters.reserve(w.size());
  // Rewrites the word by sound: silent u is left out and y becomes i where it acts as a vowel, so
  // «que» turns into «qe» and «muy» into «mui».
  letters.push_back(w.size() == 1 && w[0] == U'y' ? U'i' : w[0]);
  for (std::size_t k = 1; k < w.size(); ++k) {
    const char32_t c = w[k];
    const char32_t prev = w[k - 1];
    const char32_t next = k + 1 < w.size() ? w[k + 1] : U'\0';
    if (c == U'y') {
      letters.push_back(next != U'\0' && vowel(next) ? U'y' : U'i');
    } else if (c == U'u') {
      if (prev == U'q') continue;
      if (prev == U'g' && (next == U'e' || next == U'i' || next == U'é' || next == U'í')) continue;
      letters.push_back(c);
    } else {
      letters.push_back(c);
    }
  }

  std::size_t count = 0;
  for (std::size_t k = 0; k < letters.size(); ++k) {
    const char32_t h = letters[k];
    if (!vowel(h)) continue;
    if (k == 0 || !vowel(letters[k - 1])) {
      ++count;
      continue;
    }
    const char32_t o = letters[k - 1];
    // A vowel after another adds a syllable only for a hiatus. «país» counts 2 because of í,
    // «ciudad» also 2 because i and u stay together, and «aéreo» 4.
    if (accented_weak(o) || (strong(o) && strong(h)) || accented_weak(h)) ++count;
  }
  return std::max<std::size_t>(count, 1);
}

std::size_t syllables(std::string_view word) { return syllables_cps(chars::decode(word)); }

}  // namespace editorial::text::tokenize
