/*
 * Reduces free text to forms that can be compared: identifiers in one spelling, folded words,
 * figures with their values and sentences with their byte offsets. The word matching starts from
 * fold, which drops accents and case; title_similarity then compares sets of tokens, while
 * concordance counts how many terms of a claim its source supports. The identifier readers give no
 * value when the input doesn't fit, and detect_identifier tries them in a fixed order. Patterns
 * are compiled once and kept between calls, and their subjects keep the byte offsets of the input.
 */
#include "evidence/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace evidence::text {

namespace det = privacy::detector;

namespace {

bool is_alnum(char32_t cp) { return det::is_alphabetic(cp) || det::is_numeric(cp); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += det::is_continuation(c) ? 0 : 1;
  return n;
}

// Pieces of `text` between characters for which `keep` is false.
template <class Keep>
std::vector<std::string> split_keep(std::string_view text, Keep keep) {
  std::vector<std::string> pieces;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    char32_t cp = det::next_cp(text, i);
    if (keep(cp)) {
      cur.append(text.substr(at, i - at));
    } else if (!cur.empty()) {
      pieces.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) pieces.push_back(std::move(cur));
  return pieces;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The from text must hold at least one character, since an empty one would match forever without
// advancing; cognate_key passes literals that do.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// True for an empty text, so callers check the length themselves.
bool ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Subjects of the compiled patterns must be valid UTF-8; a bad byte becomes '?' (offsets kept).
std::string valid_subject(std::string_view text) {
  return det::valid_utf8(text) ? std::string(text) : det::repair_utf8_bytes(text);
}

// Written in lower case and without accents, as segun and tambien show, because content_terms
// compares after folding. An accented entry would never match.
constexpr std::array<std::string_view, 57> kStopWords = {
    "sobre",   "entre",    "desde",   "hasta",    "durante",  "mediante",  "segun",   "cuando",  "donde",   "porque",
    "aunque",  "tambien",  "ademas",  "puede",    "pueden",   "tiene",     "tienen",  "estan",   "estos",   "estas",
    "estudio", "estudios", "pacientes", "personas", "riesgo", "mayor",     "menor",   "menos",   "veces",   "cada",
    "todos",   "todas",    "otros",   "otras",    "the",      "and",       "with",    "that",    "this",    "from",
    "were",    "have",     "been",    "their",    "which",    "there",     "these",   "those",   "study",   "patients",
    "among",   "between",  "after",   "before",   "during",   "using",     "based"};

// The spanish text is matched as the beginning of a folded term and the english ones anywhere in
// the folded source, so pregnan covers pregnant and pregnancy. Rows with fewer than five entries
// leave empty views, which concordance has to skip because an empty text is found everywhere.
struct ConcordanceRow {
  std::string_view spanish;
  std::array<std::string_view, 5> english;
};
// Several rows can apply to one term: vacunacion also begins with vacuna, so rows are tried until
// one hits.
constexpr std::array<ConcordanceRow, 52> kConcordance = {{
    {"corazon", {"heart", "cardiac"}},
    {"rinon", {"kidney", "renal"}},
    {"muerte", {"death", "mortality"}},
    {"mortalidad", {"mortality", "death"}},
    {"ictus", {"stroke"}},
    {"embarazo", {"pregnan", "gestation"}},
    {"embarazadas", {"pregnan"}},
    {"ninos", {"children", "child", "pediatric", "paediatric", "infant"}},
    {"mujeres", {"women", "female"}},
    {"hombres", {"men", "male"}},
    {"sangre", {"blood"}},
    {"pulmon", {"lung", "pulmonary"}},
    {"higado", {"liver", "hepatic"}},
    {"cerebro", {"brain", "cerebral"}},
    {"hueso", {"bone"}},
    {"dolor", {"pain"}},
    {"sueno", {"sleep", "insomnia"}},
    {"insomnio", {"insomnia", "sleep"}},
    {"peso", {"weight"}},
    {"tabaco", {"smok", "tobacco"}},
    {"fumar", {"smok"}},
    {"azucar", {"sugar", "glucose"}},
    {"tension", {"blood pressure", "hypertens"}},
    {"presion", {"pressure"}},
    {"infarto", {"infarction"}},
    {"supervivencia", {"survival"}},
    {"mayores", {"older", "elderly", "aged"}},
    {"ancianos", {"older", "elderly"}},
    {"obesidad", {"obesity", "obese"}},
    {"nacimiento", {"birth"}},
    {"nacidos", {"birth", "born"}},
    {"aldeas", {"village"}},
    {"rural", {"rural"}},
    {"noche", {"night"}},
    {"nocturno", {"night"}},
    {"lenguaje", {"language"}},
    {"paludismo", {"malaria"}},
    {"demencia", {"dementia"}},
    {"vacuna", {"vaccin"}},
    {"vacunacion", {"vaccin"}},
    {"sarampion", {"measles"}},
    {"epilepsia", {"epilep"}},
    {"espasticidad", {"spastic"}},
    {"cuidadores", {"carer", "caregiver"}},
    {"terapia", {"therap"}},
    {"seguimiento", {"follow-up", "followed", "follow up"}},
    {"supervivientes", {"surviv"}},
    {"desenlace", {"outcome", "endpoint"}},
    {"ensayo", {"trial"}},
    {"aleatorizado", {"random"}},
    {"gravedad", {"severity", "severe"}},
    {"deterioro", {"deteriorat", "worsening", "progression"}},
}};

// Stored without the dot and in lower case. Accents count, since sentences lower-cases but doesn't
// fold, which is why núm and num both appear.
constexpr std::array<std::string_view, 30> kAbbreviations = {
    "dr", "dra", "sr",   "sra", "srta", "prof", "p",  "ej", "etc", "vs", "fig", "núm", "num", "aprox", "al",
    "pág", "pag", "art", "ed",  "vol",  "n",    "cf", "ee", "uu",  "st", "mr",  "mrs", "e",   "g",     "i"};

}  // namespace

// Compiles on first use, once even with several threads. The reference is valid as long as the
// cell, which the callers here keep as a function static. If the constructor throws, the flag
// stays unset and the next call tries again.
const det::Pattern& re(PatternCell& cell, std::string_view source) {
  std::call_once(cell.once, [&] { cell.pattern = std::make_unique<det::Pattern>(source); });
  if (!cell.pattern) throw std::logic_error("expresión regular válida");
  return *cell.pattern;
}

// Decomposing comes first so that an accent becomes a character of its own: Ñ turns into N plus a
// combining tilde, the tilde is a mark and is dropped, and N becomes n. Lower-casing alone would
// leave the accent in the letter.
std::string fold(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  if (U_FAILURE(status)) return det::lower(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    // Characters outside the basic plane take two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
  }
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!from.empty() && text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string squash_ws(std::string_view text) {
  // One pass without intermediate pieces: every citation text goes through here, so ASCII is
  // classified inline (its White_Space characters are TAB to CR and the blank), only other
  // characters ask ICU, and each run between white space is copied at once.
  std::string out;
  out.reserve(text.size());
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t run = kNone;  // start of the run being kept
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t next = i + 1;
    bool white;
    if (b < 0x80) {
      white = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      next = i;
      white = det::is_white_space(det::next_cp(text, next));
    }
    // A run is written once white space closes it, and its blank goes in front, and only if
    // something precedes it. That is how white space at both ends vanishes without a later trim.
    if (white && run != kNone) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(run, i - run));
      run = kNone;
    } else if (!white && run == kNone) {
      run = i;
    }
    i = next;
  }
  if (run != kNone) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(run));
  }
  return out;
}

std::string_view trim(std::string_view text) { return det::trim_trailing_ws(det::trim_leading_ws(text)); }

std::set<std::string> title_tokens(std::string_view text) {
  std::set<std::string> tokens;
  for (auto& piece : split_keep(fold(text), is_alnum)) {
    // The limit is in bytes, so a single character of three bytes also counts as a token. The set
    // sorts and removes repeats, and the walk in title_similarity depends on that order.
    if (piece.size() >= 3) tokens.insert(std::move(piece));
  }
  return tokens;
}

std::vector<std::string> content_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (auto& piece : split_keep(fold(text), [](char32_t cp) { return det::is_alphabetic(cp); })) {
    // Measured in characters after folding. Order and repeats are kept for the caller.
    if (char_count(piece) < 5) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), piece) != kStopWords.end()) continue;
    terms.push_back(std::move(piece));
  }
  return terms;
}

float title_similarity(std::string_view a, std::string_view b) {
  const auto ta = title_tokens(a);
  const auto tb = title_tokens(b);
  // Titles without tokens score 0, even when equal; this also keeps the division below from being
  // 0 / 0.
  if (ta.empty() || tb.empty()) return 0.0F;
  std::size_t common = 0;
  for (auto ia = ta.begin(), ib = tb.begin(); ia != ta.end() && ib != tb.end();) {
    if (*ia < *ib) {
      ++ia;
    } else if (*ib < *ia) {
      ++ib;
    } else {
      ++common, ++ia, ++ib;
    }
  }
  // The shared tokens are in both sizes, so they are taken off once: sets of 3 and 4 with 3 in
  // common give 3 / 4.
  const std::size_t all = ta.size() + tb.size() - common;
  return static_cast<float>(common) / static_cast<float>(all);
}

// The word must be folded already, since the rules know lower-case letters only. For example,
// hypertension becomes hipertension, loses its h and is cut to ipert, the same key that the
// Spanish word gets.
std::string cognate_key(std::string_view folded_word) {
  std::string s(folded_word);
  s = replace_all(std::move(s), "ph", "f");
  s = replace_all(std::move(s), "th", "t");
  s = replace_all(std::move(s), "y", "i");
  s = replace_all(std::move(s), "qu", "c");
  s = replace_all(std::move(s), "k", "c");
  // Has to follow the letter swaps because they can create doubles: quick is cicc by now and
  // shrinks to cic.
  for (std::string_view doubled : {"ss", "ll", "mm", "nn", "tt", "pp", "cc", "ff"}) {
    s = replace_all(std::move(s), doubled, doubled.substr(0, 1));
  }
  if (starts_with(s, "h")) s.erase(0, 1);
  // Spanish puts an e before an s with a consonant after it, so estudio loses it and meets study.
  if (s.size() >= 3 && starts_with(s, "es") && (s[2] == 'p' || s[2] == 't' || s[2] == 'c')) s.replace(0, 2, "s");
  std::size_t i = 0;
  // Steps over whole characters, so the cut after five never splits a letter of several bytes.
  for (int n = 0; n < 5 && i < s.size(); ++n) det::next_cp(s, i);
  s.resize(i);
  return s;
}

std::pair<std::size_t, std::size_t> concordance(std::string_view claim, std::string_view source) {
  std::set<std::string> seen;
  std::vector<std::string> terms;
  for (auto& t : content_terms(claim)) {
    if (seen.insert(t).second) terms.push_back(t);
  }
  if (terms.empty()) return {0, 0};
  const std::string hay = fold(source);
  std::set<std::string> keys;
  for (const auto& t : content_terms(source)) keys.insert(cognate_key(t));
  std::size_t matched = 0;
  for (const auto& t : terms) {
    bool hit = false;
    // Three ways to match are tried in turn: the translations, a key shared with a source term,
    // and the term itself anywhere in the source. One is enough, and a term counts once.
    for (const auto& row : kConcordance) {
      if (!starts_with(t, row.spanish)) continue;
      for (auto en : row.english) {
        if (!en.empty() && hay.find(en) != std::string::npos) {
          hit = true;
          break;
        }
      }
      if (hit) break;
    }
    if (!hit) hit = keys.contains(cognate_key(t));
    if (!hit) hit = hay.find(t) != std::string::npos;
    if (hit) ++matched;
  }
  return {matched, terms.size()};
}

std::optional<std::string> normalize_doi(std::string_view text) {
  static PatternCell RE;
  std::string s = det::lower(trim(text));
  const std::string r(kDoiResolverHost);
  for (const std::string& prefix :
       {"https://" + r + "/", "http://" + r + "/", "https://dx." + r + "/", "http://dx." + r + "/", r + "/",
        std::string("doi:")}) {
    if (starts_with(s, prefix)) {
      s.erase(0, prefix.size());
      break;
    }
  }
  // A blank may follow the prefix, as in doi: 10.1000/x, and the first trim couldn't reach it.
  s = std::string(trim(s));
  while (!s.empty() && std::string_view(".,;)]\"'").find(s.back()) != std::string_view::npos) s.pop_back();
  if (s.empty()) return std::nullopt;
  const std::string subject = valid_subject(s);
  det::Match m;
  // The bounds are compared with the whole subject because $ can also settle before a final line
  // break, which may be left once the closing punctuation is gone.
  if (!re(RE, R"(^10\.\d{4,9}/[^\s]+$)").find(subject, m) || m.start != 0 || m.end != subject.size()) {
    return std::nullopt;
  }
  return s;
}

std::optional<std::string> normalize_pmid(std::string_view text) {
  std::string s = det::lower(trim(text));
  const std::string page = "https://" + std::string(kPubmedWebHost) + "/";
  // The prefix with the colon has to come first, or the shorter one would match and leave the
  // colon behind.
  for (const std::string& prefix : {std::string("pmid:"), std::string("pmid"), page}) {
    if (starts_with(s, prefix)) {
      s.erase(0, prefix.size());
      break;
    }
  }
  s = std::string(trim(s));
  while (!s.empty() && s.back() == '/') s.pop_back();
  // Leading zeros count towards the nine digits, because they come off only afterwards.
  if (s.empty() || char_count(s) > 9 || !ascii_digits(s)) return std::nullopt;
  const auto first = s.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  return s.substr(first);
}

std::optional<std::string> normalize_orcid(std::string_view text) {
  // Read for every author of every citation: no allocation until the answer.
  static const std::string https = "https://" + std::string(kOrcidHost) + "/";
  static const std::string http = "http://" + std::string(kOrcidHost) + "/";
  std::string_view s = trim(text);
  while (starts_with(s, https)) s.remove_prefix(https.size());
  while (starts_with(s, http)) s.remove_prefix(http.size());
  char id[16];
  std::size_t n = 0;
  for (char c : s) {
    if (c == '-') continue;
    // Returns before a seventeenth character could be written past the buffer. Hyphens are skipped
    // wherever they stand, so the grouping isn't checked.
    if (n == sizeof id) return std::nullopt;
    id[n++] = c;
  }
  if (n != sizeof id || !ascii_digits(std::string_view(id, 15))) return std::nullopt;
  int total = 0;
  // ISO 7064 MOD 11-2 over the first fifteen digits. For 0000-0002-1825-0097 the total ends at
  // 1314, which leaves 5 when divided by 11, and 12 - 5 = 7 is the last digit.
  for (int i = 0; i < 15; ++i) total = (total + (id[i] - '0')) * 2;
  // The outer remainder brings 11 and 12 back to 0 and 1; a result of 10 has no digit and is
  // written X.
  const int result = (12 - total % 11) % 11;
  const char check = result == 10 ? 'X' : static_cast<char>('0' + result);
  char last = id[15];
  if (last >= 'a' && last <= 'z') last = static_cast<char>(last - 'a' + 'A');
  if (last != check) return std::nullopt;
  id[15] = last;
  std::string out;
  out.reserve(19);
  for (std::size_t i = 0; i < sizeof id; ++i) {
    if (i && i % 4 == 0) out += '-';
    out += id[i];
  }
  return out;
}

std::optional<Identifier> detect_identifier(std::string_view text) {
  const std::string_view t = trim(text);
  if (auto doi = normalize_doi(t)) return Identifier{Identifier::Kind::Doi, *doi};
  const std::string l = det::lower(t);
  // The length test matters because ascii_digits accepts an empty text, and pmc alone would pass.
  if (char_count(l) > 3 && starts_with(l, "pmc") && ascii_digits(std::string_view(l).substr(3))) {
    return Identifier{Identifier::Kind::Pmcid, "PMC" + l.substr(3)};
  }
  std::string_view w = l;
  const std::string prefix = "https://" + std::string(kOpenAlexWebHost) + "/";
  bool tried = true;
  if (starts_with(w, prefix)) {
    w.remove_prefix(prefix.size());
    tried = !w.empty();
  }
  // The text is lower-cased by now, so W and w are both read, and the answer is rebuilt with the
  // capital.
  if (tried && w.size() >= 2 && w[0] == 'w' && ascii_digits(w.substr(1))) {
    return Identifier{Identifier::Kind::OpenAlex, "W" + std::string(w.substr(1))};
  }
  if (auto pmid = normalize_pmid(t)) return Identifier{Identifier::Kind::Pmid, *pmid};
  return std::nullopt;
}

std::optional<ParsedNumber> parse_number(std::string_view figure, bool dot_decimal) {
  const char dec = dot_decimal ? '.' : ',';
  const char grp = dot_decimal ? ',' : '.';
  std::string cleaned;
  for (std::size_t i = 0; i < figure.size();) {
    const std::size_t at = i;
    char32_t cp = det::next_cp(figure, i);
    if (!det::is_white_space(cp)) cleaned.append(figure.substr(at, i - at));
  }
  bool thousands = false;
  // The grouping mark separates thousands only if exactly three characters follow each one, up to
  // the next mark or the decimal mark. In 1.234,56 with a decimal comma the piece is 234, which
  // fits; in 1.5 it is 5, which doesn't.
  if (auto first = cleaned.find(grp); first != std::string::npos) {
    thousands = true;
    std::string_view rest = std::string_view(cleaned).substr(first + 1);
    while (thousands) {
      const auto next = rest.find(grp);
      std::string_view piece = rest.substr(0, next);
      piece = piece.substr(0, piece.find(dec));
      if (char_count(piece) != 3) thousands = false;
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  bool passed = false;
  std::string integer, fraction;
  for (char c : cleaned) {
    if (c == dec && !passed) {
      passed = true;
    } else if (c == grp) {
      // A grouping mark has no reading once the decimals have begun. In 1.2.3 the first dot fails
      // the test of three digits and acts as the decimal mark, so the second one ends here.
      if (passed) return std::nullopt;
      if (!thousands) passed = true;
    } else if (c >= '0' && c <= '9') {
      (passed ? fraction : integer) += c;
    } else {
      return std::nullopt;
    }
  }
  // Rebuilt with a point because from_chars reads that form whatever the locale. An input without
  // digits leaves nothing to read and is refused below.
  const std::string number = fraction.empty() ? integer : integer + "." + fraction;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return ParsedNumber{value, static_cast<std::uint8_t>(std::min<std::size_t>(fraction.size(), 9))};
}

std::vector<Num> numbers(std::string_view text, bool dot_decimal) {
  static PatternCell RE;
  // Takes digits with dots or commas, then groups of three after a blank. The word boundary stops
  // 1 2345 from being read as 1 234 and a stray 5.
  const det::Pattern& pattern = re(RE, R"(\d+(?:[.,]\d+)*(?:[\x{a0}\x{2009}\x{202f} ]\d{3}\b)*)");
  const std::string subject = valid_subject(text);
  std::vector<Num> out;
  pattern.for_each(subject, [&](const det::Match& m) {
    if (m.start > 0) {
      std::size_t before = det::prev_boundary(subject, m.start);
      std::size_t i = before;
      char32_t prev = det::next_cp(subject, i);
      // A letter right before, or a letter and a hyphen, marks a name such as B12 or IL-6, so the
      // figure is skipped. A hyphen after anything else doesn't skip it, and the figure is taken
      // without a sign.
      if (det::is_alphabetic(prev)) return;
      if (prev == U'-' && before > 0) {
        std::size_t b2 = det::prev_boundary(subject, before);
        if (det::is_alphabetic(det::next_cp(subject, b2))) return;
      }
    }
    const std::string_view figure = std::string_view(subject).substr(m.start, m.end - m.start);
    auto parsed = parse_number(figure, dot_decimal);
    if (!parsed) return;
    std::size_t i = m.end;
    while (i < subject.size()) {
      std::size_t j = i;
      char32_t cp = det::next_cp(subject, j);
      if (cp != U' ' && cp != U'\u00A0' && cp != U'\u2009' && cp != U'\u202F') break;
      i = j;
    }
    bool percent = false;
    if (i < subject.size() && subject[i] == '%') {
      percent = true;
    } else {
      std::size_t j = i;
      // Twelve characters are enough for por ciento, which takes 10. Comparing just the beginning
      // lets percentage count as well.
      for (int n = 0; n < 12 && j < subject.size(); ++n) det::next_cp(subject, j);
      const std::string next = det::lower(std::string_view(subject).substr(i, j - i));
      percent = starts_with(next, "por ciento") || starts_with(next, "percent");
    }
    out.push_back(Num{std::string(text.substr(m.start, m.end - m.start)), parsed->value, m.start, m.end, percent,
                      parsed->decimals});
  });
  return out;
}

std::vector<Sentence> sentences(std::string_view text) {
  std::vector<Sentence> out;
  // Trims the range and moves the start past the white space removed, so the offsets frame exactly
  // the trimmed text. A range with fewer than two letters or digits, such as a lone dot, is
  // dropped.
  auto emit = [&](std::size_t from, std::size_t to) {
    std::string_view range = text.substr(from, to - from);
    std::string_view lead = det::trim_leading_ws(range);
    std::string_view trimmed = det::trim_trailing_ws(lead);
    std::size_t alnum = 0;
    for (std::size_t i = 0; i < trimmed.size() && alnum < 2;) alnum += is_alnum(det::next_cp(trimmed, i)) ? 1 : 0;
    if (alnum < 2) return;
    const std::size_t start = from + (range.size() - lead.size());
    out.push_back(Sentence{std::string(trimmed), start, start + trimmed.size()});
  };
  auto cp_at = [&](std::size_t at, std::size_t& after) -> std::optional<char32_t> {
    if (at >= text.size()) return std::nullopt;
    after = at;
    return det::next_cp(text, after);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = det::next_cp(text, i);
    std::size_t after_next = i;
    const std::optional<char32_t> next = cp_at(i, after_next);
    bool ends = false;
    if (c == U'!' || c == U'?' || c == U'\u2026') {
      ends = !next || det::is_white_space(*next) || *next == U'"' || *next == U'\u00BB';
    } else if (c == U'.') {
      const bool digit_before = at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9';
      const bool digit_after = next && *next >= U'0' && *next <= U'9';
      const bool decimal_point = at > 0 && digit_before && digit_after;
      std::size_t run_start = at;
      // Collects the letters just before the dot without reaching into the previous sentence. At
      // the last dot of e.g. it stops at the inner dot and yields g, which is in the table.
      while (run_start > start) {
        std::size_t b = det::prev_boundary(text, run_start);
        std::size_t k = b;
        if (!det::is_alphabetic(det::next_cp(text, k))) break;
        run_start = b;
      }
      const std::string_view run = text.substr(run_start, at - run_start);
      bool abbreviation = false;
      if (!run.empty()) {
        const std::string low = det::lower(run);
        abbreviation = std::find(kAbbreviations.begin(), kAbbreviations.end(), low) != kAbbreviations.end();
        std::size_t k = 0;
        const char32_t first = det::next_cp(run, k);
        // A single capital letter is read as an initial, as in J. Smith.
        if (k == run.size() && det::is_uppercase(first)) abbreviation = true;
      }
      const bool closing = !next || det::is_white_space(*next) || *next == U'"' || *next == U'\u00BB' || *next == U')';
      ends = !decimal_point && !abbreviation && closing;
    } else if (c == U'\n') {
      ends = true;
    }
    if (!ends) continue;
    std::size_t end = i;
    // Closing quotes and parentheses after the mark still belong to the sentence, so (Vale.) stays
    // whole.
    while (end < text.size()) {
      std::size_t k = end;
      const char32_t d = det::next_cp(text, k);
      if (d != U'"' && d != U')' && d != U'\u201D' && d != U'\u00BB') break;
      end = k;
    }
    emit(start, end);
    start = end;
    i = end;
  }
  // The last sentence may lack a closing mark, so what remains is emitted too.
  if (start < text.size()) emit(start, text.size());
  return out;
}

}  // namespace evidence::text
