/*
 * Turns text into comparable words and compares them. Everything rests on two steps: cutting at
 * white space, and reducing a piece to its folded letters and digits, so that case, common accents
 * and punctuation stop mattering. The word lists, the joined form and the stop-word filter are
 * built from those two. The sentence-end test and the edit-distance comparisons work on the text
 * exactly as given, so a caller who wants accents ignored there must normalise first.
 */
#include "analysis/text/text.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "analysis/text/unicode.hpp"

namespace analysis::text {
namespace {

// Accent-free letters for U+00C0..U+00FC; 0 marks a character that is only lower-cased.
constexpr std::array<char, 0xFD - 0xC0> kFoldTable = [] {
  std::array<char, 0xFD - 0xC0> t{};
  // Each call fills a capital and its small letter, which lies 0x20 higher: 0xDC also sets 0xFC,
  // the last slot of the table. Letters not listed, such as U+00C3, keep 0 and are left to
  // lower().
  auto set = [&t](char32_t c, char letter) { t[c - 0xC0] = letter; t[c + 0x20 - 0xC0] = letter; };
  for (char32_t c : {0xC0, 0xC1, 0xC2, 0xC4}) set(c, 'a');
  set(0xC7, 'c');
  for (char32_t c : {0xC8, 0xC9, 0xCA, 0xCB}) set(c, 'e');
  for (char32_t c : {0xCC, 0xCD, 0xCE, 0xCF}) set(c, 'i');
  set(0xD1, 'n');
  for (char32_t c : {0xD2, 0xD3, 0xD4, 0xD6}) set(c, 'o');
  for (char32_t c : {0xD9, 0xDA, 0xDB, 0xDC}) set(c, 'u');
  return t;
}();

// Entries are written as norm() yields them, lower case and without accents ("algun", "mas"); an
// accented entry would never match a normalised word.
constexpr std::array<std::string_view, 137> kStopwords = {
    "a",        "al",      "algo",    "algun",   "alguna",  "algunas", "alguno",  "algunos",  "ante",
    "antes",    "aqui",    "asi",     "aun",     "aunque",  "cada",    "como",    "con",      "contra",
    "cual",     "cuales",  "cuando",  "de",      "del",     "desde",   "donde",   "dos",      "e",
    "el",       "ella",    "ellas",   "ellos",   "en",      "entre",   "era",     "eran",     "es",
    "esa",      "esas",    "ese",     "eso",     "esos",    "esta",    "estaba",  "estan",    "estas",
    "este",     "esto",    "estos",   "fue",     "fueron",  "ha",      "habia",   "han",      "hasta",
    "hay",      "he",      "la",      "las",     "le",      "les",     "lo",      "los",      "mas",
    "me",       "mi",      "mis",     "mucho",   "muy",     "nada",    "ni",      "no",       "nos",
    "nosotros", "o",       "os",      "otra",    "otras",   "otro",    "otros",   "para",     "pero",
    "poco",     "por",     "porque",  "pues",    "que",     "se",      "sea",     "ser",      "si",
    "sin",      "sobre",   "son",     "su",      "sus",     "tambien", "tan",     "tanto",    "te",
    "tiene",    "tienen",  "todo",    "todos",   "tu",      "tus",     "un",      "una",      "unas",
    "uno",      "unos",    "va",      "vamos",   "y",       "ya",      "yo",      "usted",    "ustedes",
    "hace",     "hacer",   "puede",   "pueden",  "vez",     "bien",    "ahora",   "entonces", "luego",
    "despues",  "tener",   "decir",   "digo",    "estamos", "estoy",   "somos",   "soy",      "ver",
    "bueno",    "vale"};
// A list shorter than the declared size would leave empty views at the end, and this stops the
// build; a longer list does not compile at all.
static_assert(std::ranges::none_of(kStopwords, [](std::string_view w) { return w.empty(); }),
              "every entry of the stop-word table is filled in");

// Built once, on first use. The keys are views of string literals, which live as long as the
// program.
const std::unordered_set<std::string_view>& stopword_set() {
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> s;
    s.reserve(kStopwords.size());
    s.insert(kStopwords.begin(), kStopwords.end());
    return s;
  }();
  return set;
}

// Calls visit with each run of characters between white space, in order and never empty. npos
// means that no piece is open. The pieces are views into text, so a visitor that keeps them must
// copy them.
template <class Visit>
void for_each_piece(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  std::size_t piece = std::string_view::npos;
  while (i < text.size()) {
    // next_cp moves i past the character, so its start is saved first; a piece then ends before
    // the white space.
    const std::size_t at = i;
    const bool ws = is_ws(next_cp(text, i));
    if (ws) {
      if (piece != std::string_view::npos) visit(text.substr(piece, at - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = at;
    }
  }
  if (piece != std::string_view::npos) visit(text.substr(piece));
}

}  // namespace

char32_t fold(char32_t c) {
  if (c >= 0xC0 && c <= 0xFC) {
    if (const char letter = kFoldTable[c - 0xC0]) return static_cast<char32_t>(letter);
  } else if (c < 0xC0) {
    return (c >= U'A' && c <= U'Z') ? c + 0x20 : c;
  }
  return lower(c);
}

// Characters that are not alphanumeric vanish without leaving a gap: "12,5" becomes "125", and a
// piece of pure punctuation becomes empty.
std::string norm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_cp(text, i);
    if (is_alnum_cp(c)) append_utf8(out, fold(c));
  }
  return out;
}

std::vector<std::string> split_ws(std::string_view text) {
  std::vector<std::string> pieces;
  for_each_piece(text, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

// Pieces that normalise to nothing are dropped, so indexes can differ from those of split_ws:
// "hola - mundo" gives three pieces there and two words here.
std::vector<std::string> norm_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_piece(text, [&words](std::string_view piece) {
    std::string w = norm(piece);
    if (!w.empty()) words.push_back(std::move(w));
  });
  return words;
}

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> words = norm_words(text);
  std::erase_if(words, [](const std::string& w) { return is_stopword(w); });
  return words;
}

// The same words as norm_words, joined by single spaces with none at either end.
std::string fold_text(std::string_view text) {
  std::string out;
  for_each_piece(text, [&out](std::string_view piece) {
    const std::string w = norm(piece);
    if (w.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += w;
  });
  return out;
}

bool is_stopword(std::string_view word) {
  // Words under three code points count as stop words whatever they are, including the empty word.
  // Cutting to a prefix first keeps the count short for long words.
  if (cp_len(cp_prefix(word, 3)) < 3) return true;
  return stopword_set().contains(word);
}

// Trailing spaces, quotes and closing brackets are peeled off in any order before the last mark is
// judged, so `vale.")` ends a sentence. Text made only of these gives false.
bool ends_sentence(std::string_view text) {
  static constexpr std::string_view kRightQuote = "\u201D";
  static constexpr std::string_view kRightGuillemet = "\u00BB";
  for (;;) {
    if (text.empty()) return false;
    const char last = text.back();
    if (last == ' ' || last == '"' || last == ')') {
      text.remove_suffix(1);
    } else if (text.ends_with(kRightQuote)) {
      text.remove_suffix(kRightQuote.size());
    } else if (text.ends_with(kRightGuillemet)) {
      text.remove_suffix(kRightGuillemet.size());
    } else {
      break;
    }
  }
  const char last = text.back();
  if (last == '?' || last == '!') return true;
  // Three dots are a trailing-off, not an end: "bueno..." gives false, "bueno." true.
  if (last == '.') return !(text.size() >= 3 && text.ends_with("..."));
  return false;
}

namespace {

// The banded Levenshtein test over code points, with the two rows supplied by the caller.
bool banded_distance_within(const char32_t* ca, std::size_t la, const char32_t* cb, std::size_t lb, std::size_t max,
                            std::size_t* prev, std::size_t* row) {
  // The distance is at least the difference in length, so a larger gap needs no table. Both rows
  // must hold lb + 1 entries.
  if ((la > lb ? la - lb : lb - la) > max) return false;
  for (std::size_t j = 0; j <= lb; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= la; ++i) {
    row[0] = i;
    std::size_t smallest = i;
    for (std::size_t j = 1; j <= lb; ++j) {
      const std::size_t substitute = prev[j - 1] + (ca[i - 1] == cb[j - 1] ? 0 : 1);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, substitute});
      smallest = std::min(smallest, row[j]);
    }
    // The minimum of a row never falls from one row to the next, so once it exceeds max the final
    // distance must too.
    if (smallest > max) return false;
    // Only the local pointers change places. After the last swap prev is the finished row: for
    // "tos" and "tas" it holds 3, 2, 2, 1, and the distance is 1.
    std::swap(prev, row);
  }
  return prev[lb] <= max;
}

}  // namespace

bool edit_distance_within(std::string_view a, std::string_view b, std::size_t max) {
  // Words (the usual case) fit on the stack: no code point takes fewer than one byte.
  constexpr std::size_t kShort = 48;
  // Both words must fit, as the buffers are fixed; the rows have one more entry for the empty
  // prefix. Longer input takes the heap path below with the same result.
  if (a.size() <= kShort && b.size() <= kShort) {
    std::array<char32_t, kShort> ca{};
    std::array<char32_t, kShort> cb{};
    std::size_t la = 0;
    std::size_t lb = 0;
    for (std::size_t i = 0; i < a.size();) ca[la++] = next_cp(a, i);
    for (std::size_t i = 0; i < b.size();) cb[lb++] = next_cp(b, i);
    std::array<std::size_t, kShort + 1> prev{};
    std::array<std::size_t, kShort + 1> row{};
    return banded_distance_within(ca.data(), la, cb.data(), lb, max, prev.data(), row.data());
  }
  const std::u32string ca = to_cps(a);
  const std::u32string cb = to_cps(b);
  std::vector<std::size_t> prev(cb.size() + 1);
  std::vector<std::size_t> row(cb.size() + 1);
  return banded_distance_within(ca.data(), ca.size(), cb.data(), cb.size(), max, prev.data(), row.data());
}

// Equal words match at any length; otherwise both need five code points, so "tos" and "dos" stay
// distinct.
bool similar(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // A code point takes at least one byte: fewer than five bytes is fewer than five code points.
  if (std::min(a.size(), b.size()) < 5) return false;
  const std::size_t la = cp_len(a);
  const std::size_t lb = cp_len(b);
  const std::size_t m = std::min(la, lb);
  if (m < 5) return false;
  // The shorter word sets the allowance: one edit for five to eight code points, two from nine.
  // "dolor" and "dolores" differ by two in length against an allowance of one, and fail.
  const std::size_t max = m >= 9 ? 2 : 1;
  // Words whose lengths differ by more than the allowance never get as far as the distance table.
  if (std::max(la, lb) - m > max) return false;
  return edit_distance_within(a, b, max);
}

}  // namespace analysis::text
