// Scores a Spanish text for formulaic style and collects the passages behind the score. The text
// is decoded and folded once into a shared prepared form; phrase searches run on the folded text,
// and their hits are mapped back so that reported positions count code points of the input.
// Independent checks then look at that form, its sentences and its words, and a check that fires
// appends one finding with a fixed or capped weight. The score is the sum of those weights,
// limited to 100.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "editorial/text/style.hpp"

#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::text::style {

namespace {

namespace tk = editorial::text::tokenize;

// Entries are folded before the search, so case and the accents on vowels do not matter, while ñ
// must match. Overlapping entries each count: «vamos a desentrañar los secretos» yields two
// matches.
const std::vector<std::string> kCliches = {
    "en el mundo actual", "en la era digital", "en la actualidad", "en el vertiginoso mundo",
    "es importante destacar", "es importante señalar", "es importante recordar", "cabe destacar", "cabe señalar",
    "cabe mencionar", "vale la pena mencionar", "vale la pena destacar", "sin lugar a dudas", "sin duda alguna",
    "juega un papel fundamental", "juega un papel crucial", "juega un papel clave", "desempeña un papel fundamental",
    "desempeña un papel crucial", "a lo largo de la historia", "un antes y un después", "cambio de paradigma",
    "un mundo de posibilidades", "abre un abanico de posibilidades", "sumérgete", "sumerjámonos", "adentrémonos",
    "vamos a desentrañar", "desentrañar los secretos", "navegar por", "en este viaje", "un viaje fascinante",
    "revoluciona", "revolucionario", "de vanguardia", "en constante evolución", "en definitiva", "en conclusión",
    "en resumen", "es fundamental", "es crucial", "resulta esencial", "aprovechar al máximo",
    "llevar al siguiente nivel", "potenciar al máximo", "tapiz", "piedra angular", "la clave del éxito",
    "no es de extrañar", "más importante que nunca"};

const std::vector<std::string> kFillers = {
    "como todos sabemos", "como es bien sabido", "es bien sabido", "hoy en día", "cada vez más", "en este sentido",
    "dicho esto", "dicho lo anterior", "en este contexto", "de alguna manera", "de una u otra forma", "a nivel de",
    "en términos generales", "como veremos a continuación", "en las siguientes líneas", "antes de nada",
    "lo cierto es que"};

const std::vector<std::string> kConnectors = {
    "además", "asimismo", "por lo tanto", "sin embargo", "en consecuencia", "por otro lado", "por otra parte",
    "no obstante", "en primer lugar", "en segundo lugar", "por último", "finalmente", "igualmente", "de igual modo",
    "en este sentido"};

// Looked up by the lower-case form with its accents kept, so an entry has to be spelled with them:
// «también» is skipped, «tambien» is counted as a content word.
const std::set<std::string> kCommonWords = {
    "a", "al", "algo", "ante", "antes", "aquí", "así", "aun", "aunque", "bien", "cada", "como", "cómo", "con",
    "contra", "cual", "cuando", "de", "del", "desde", "donde", "dos", "durante", "e", "el", "él", "ella", "ellas",
    "ellos", "en", "entre", "era", "eran", "es", "esa", "esas", "ese", "eso", "esos", "esta", "está", "están",
    "estas", "este", "esto", "estos", "fue", "ha", "han", "hasta", "hay", "la", "las", "le", "les", "lo", "los",
    "más", "me", "mi", "mis", "mucho", "muy", "ni", "no", "nos", "o", "otra", "otro", "para", "pero", "poco",
    "por", "porque", "que", "qué", "se", "ser", "si", "sí", "sin", "sobre", "son", "su", "sus", "también", "tan",
    "te", "tiene", "tienen", "todo", "todos", "tu", "tus", "un", "una", "uno", "unos", "unas", "y", "ya", "yo",
    "puede", "pueden", "hace", "hacer", "sea", "u", "the", "of", "and"};

// One to three words, a comma, one to three more, an optional comma, a conjunction and a word, as
// in «rápido, seguro y eficaz». The shape alone decides, so «en casa, juan y maria» matches too.
// The conjunctions are lower case, hence the folded subject.
constexpr const char* kTriad =
    "\\b[\\p{L}]+(?: [\\p{L}]+){0,2}, [\\p{L}]+(?: [\\p{L}]+){0,2},? (?:y|e|o|u) [\\p{L}]+";

// The triad pattern, compiled once and shared read-only by every analysis.
class Triad {
 public:
  // A pattern that fails to compile leaves `code_` null, and `matches` then answers false for
  // every subject instead of failing.
  Triad() {
    int err = 0;
    PCRE2_SIZE off = 0;
    // PCRE2_UCP makes \b follow Unicode letters. Without it ñ, which folding keeps, would count as
    // a non-word character and create a boundary inside «año».
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kTriad), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                          &off, nullptr);
    if (code_ != nullptr) jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    mctx_ = pcre2_match_context_create(nullptr);
    // Caps the backtracking on one subject. Reaching the cap makes pcre2_match return a negative
    // code, which `matches` reports as no match.
    pcre2_set_match_limit(mctx_, 1'000'000);
  }
  ~Triad() {
    pcre2_match_context_free(mctx_);
    pcre2_code_free(code_);
  }
  // `subject` is valid UTF-8 (made by the encoder), so the engine's own check is skipped.
  bool matches(std::string_view subject) const {
    if (code_ == nullptr) return false;
    // Matching writes to the match data, so each thread keeps its own block while the compiled
    // code and the context are shared. One pair of offsets is enough, as the pattern has no
    // capture groups.
    thread_local pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_NO_UTF_CHECK, md, mctx_);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* mctx_ = nullptr;
  bool jit_ = false;
};

const Triad& triad() {
  static const Triad t;
  return t;
}

// The text once as code points and once folded. A few characters lengthen under lower-casing
// ("İ" becomes "i" and a combining dot), so positions found in the folded text are mapped back to
// the input's code points through `owner` before they are reported.
struct Prepared {
  std::u32string cps;
  std::u32string folded;
  // For each folded code point, the input code point it came from; empty while folding kept every
  // length (the usual case), where both positions coincide.
  std::vector<std::uint32_t> owner;
  // For each input code point, where its folding begins; empty under the same condition.
  std::vector<std::uint32_t> folded_start;

  // Worked example: «aİb» has 3 code points and folds to 4, giving owner {0, 1, 1, 2} and
  // folded_start {0, 1, 3, 4}. Call it once on a fresh object, because the tables are appended to
  // and not cleared first.
  void prepare(std::string_view text) {
    cps = chars::decode(text);
    folded = tk::fold_cps(cps);
    if (folded.size() == cps.size()) return;
    // Lower-casing depends on its neighbours only for the final sigma, which keeps its length, so
    // each code point's share of the folded text is its own lower-case length.
    owner.reserve(folded.size());
    folded_start.reserve(cps.size() + 1);
    for (std::size_t i = 0; i < cps.size(); ++i) {
      const char32_t c = cps[i];
      const std::size_t n = c < 0x100 ? 1 : chars::to_lower(std::u32string_view(&c, 1)).size();
      folded_start.push_back(static_cast<std::uint32_t>(owner.size()));
      owner.insert(owner.end(), n, static_cast<std::uint32_t>(i));
    }
    // One extra entry holds the folded length, so that the position just past the input maps to
    // the end of the folded text.
    folded_start.push_back(static_cast<std::uint32_t>(owner.size()));
    if (owner.size() != folded.size()) {
      // Not expected from the mapping tables; positions are then only clamped to the input.
      owner.clear();
      folded_start.clear();
    }
  }

  // Input position of the folded position `f` as the start of a range, and as its exclusive end.
  std::size_t input_start(std::size_t f) const {
    if (owner.empty()) return std::min(f, cps.size());
    return f < owner.size() ? owner[f] : cps.size();
  }
  std::size_t input_end(std::size_t f) const {
    if (owner.empty()) return std::min(f, cps.size());
    if (f == 0) return 0;
    // The end is the owner of the last included folded code point, plus one, so a match that stops
    // halfway through a lengthened character takes in the whole of it. In «aİb» the folded end 2
    // gives owner[1] + 1 = 2.
    return static_cast<std::size_t>(owner[std::min(f, owner.size()) - 1]) + 1;
  }
  // Folded position where the input code point `i` begins.
  std::size_t folded_at(std::size_t i) const {
    if (folded_start.empty()) return i;
    return folded_start[std::min(i, folded_start.size() - 1)];
  }

  // A match given in input code points.
  StyleMatch input_match(std::size_t start, std::size_t end) const {
    const std::size_t a = std::min(start, cps.size());
    // `end` is raised to `a` before it is clamped, so b - a cannot wrap, and a start past the text
    // gives an empty excerpt at its end.
    const std::size_t b = std::min(std::max(end, a), cps.size());
    return StyleMatch{chars::encode(std::u32string_view(cps).substr(a, b - a)), static_cast<std::uint32_t>(a),
                      static_cast<std::uint32_t>(b)};
  }
  // A match given in folded code points.
  StyleMatch match(std::size_t start, std::size_t end) const {
    return input_match(input_start(start), input_end(std::max(end, start)));
  }
};

// Hits of one phrase never overlap, but hits of different phrases may. A phrase listed twice
// reports its occurrences twice, which also raises a weight computed from the count.
std::vector<StyleMatch> collect_prepared(const Prepared& p, const std::vector<std::string>& phrases) {
  std::vector<StyleMatch> out;
  for (const auto& phrase : phrases) {
    const std::u32string needle = tk::fold_cps(chars::trim(chars::decode(phrase)));
    if (needle.empty()) continue;
    for (const auto& [s, e] : tk::find_folded(p.folded, needle)) out.push_back(p.match(s, e));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StyleMatch& a, const StyleMatch& b) { return a.char_start < b.char_start; });
  return out;
}

// Rounds to a whole number without depending on the locale: 12.6 becomes "13".
std::string whole(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

StyleFinding finding(std::string rule, std::string label, std::string explanation, std::string suggestion,
                     std::vector<StyleMatch> matches, float weight) {
  return StyleFinding{std::move(rule),       std::move(label),   std::move(explanation),
                      std::move(suggestion), std::move(matches), weight};
}

}  // namespace

std::vector<StyleMatch> collect(std::string_view text, const std::vector<std::string>& phrases) {
  Prepared p;
  p.prepare(text);
  return collect_prepared(p, phrases);
}

StyleReport analyze(std::string_view text, const std::vector<std::string>& forbidden) {
  Prepared p;
  p.prepare(text);
  const auto sentences = tk::sentences_cps(p.cps);
  const auto words = tk::words_cps(p.cps);
  // Divisor for the per-word ratios; 1 avoids dividing by zero when the text has no words. Four
  // dashes and nothing else give 4 / 1 and still trigger DASHES.
  const float W = words.empty() ? 1.0f : static_cast<float>(words.size());
  const std::size_t S = sentences.size();
  // The sizes are compared directly because `owner` is also empty when the tables were dropped, a
  // case in which input positions cannot be used to slice the folded text.
  const bool same_length = p.folded.size() == p.cps.size();

  // Per sentence: its code points, its words and its folded form (sliced from the folded text when
  // folding kept every length, folded again otherwise).
  struct Sent {
    std::u32string_view cps;
    std::vector<std::u32string> words;
    std::u32string folded;
  };
  std::vector<Sent> sents;
  sents.reserve(S);
  // Adds one entry per sentence with no skipping, so `sents[k]` and `sentences[k]` describe the
  // same sentence in the later blocks.
  for (const auto& s : sentences) {
    Sent x;
    x.cps = std::u32string_view(p.cps).substr(s.start, s.end - s.start);
    x.words = tk::words_cps(x.cps);
    x.folded = same_length ? p.folded.substr(s.start, s.end - s.start) : tk::fold_cps(x.cps);
    sents.push_back(std::move(x));
  }

  StyleReport r;

  // Stock phrases and fillers.
  if (auto m = collect_prepared(p, kCliches); !m.empty()) {
    // The weight is computed before `m` is moved into the finding. Nine points a match reach the
    // cap quickly: four give 36, five give 45, cut to 40.
    const float w = std::min(9.0f * static_cast<float>(m.size()), 40.0f);
    r.findings.push_back(finding("CLICHE", "Clichés", "Fórmulas hechas que podrían estar en cualquier texto sobre cualquier tema.",
                                 "Sustitúyelas por el dato o la idea concreta que querías introducir, o elimínalas.",
                                 std::move(m), w));
  }
  if (auto m = collect_prepared(p, kFillers); !m.empty()) {
    // One passage can count twice: «como es bien sabido» also contains «es bien sabido», which
    // makes 2 matches and 12 points.
    const float w = std::min(6.0f * static_cast<float>(m.size()), 25.0f);
    r.findings.push_back(finding("HOLLOW", "Frases huecas", "Muletillas de transición que no añaden información.",
                                 "Prueba a quitarlas: si la frase sigue entendiéndose, sobraban.", std::move(m), w));
  }

  // Repeated content words.
  {
    // Keyed by the folded form, so «Médico» and «medico» add up. The map's sorted order later
    // decides between words with equal counts.
    std::map<std::u32string, std::uint32_t> counts;
    for (const auto& w : words) {
      std::u32string folded = tk::fold_cps(w);
      if (folded.size() < 5) continue;
      if (kCommonWords.count(chars::encode(chars::to_lower(w))) != 0) continue;
      if (std::any_of(w.begin(), w.end(), chars::ascii_digit)) continue;
      ++counts[std::move(folded)];
    }
    std::vector<std::pair<std::u32string, std::uint32_t>> repeated;
    for (const auto& [form, n] : counts) {
      // Both limits must hold: 4 uses in 150 words (0.027) qualify, 4 in 200 (0.02) do not, and 3
      // uses never do.
      if (n >= 4 && static_cast<float>(n) / W > 0.025f) repeated.emplace_back(form, n);
    }
    std::stable_sort(repeated.begin(), repeated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (!repeated.empty()) {
      std::string named;
      std::vector<StyleMatch> matches;
      // Only the three most frequent words are named, with at most eight positions each, but the
      // weight counts them all: one word gives 6, two give 12, three or more give 18. Matches stay
      // grouped by word.
      for (std::size_t k = 0; k < std::min<std::size_t>(3, repeated.size()); ++k) {
        if (k > 0) named += ", ";
        named += fmt::format("«{}» ({})", chars::encode(repeated[k].first), repeated[k].second);
        const auto hits = tk::find_folded(p.folded, repeated[k].first);
        for (std::size_t h = 0; h < std::min<std::size_t>(8, hits.size()); ++h)
          matches.push_back(p.match(hits[h].first, hits[h].second));
      }
      const float w = std::min(6.0f * static_cast<float>(repeated.size()), 18.0f);
      r.findings.push_back(finding(
          "REPETITION", "Repeticiones", fmt::format("Palabras que se repiten mucho para la longitud del texto: {}.", named),
          "Varía con un sinónimo o un pronombre solo si no cambia el significado clínico; un término técnico puede "
          "repetirse.",
          std::move(matches), w));
    }
  }

  // Runs of sentences opening with the same word.
  {
    std::vector<StyleMatch> matches;
    std::size_t k = 0;
    while (k < S) {
      const bool keyed = !sents[k].words.empty();
      const std::u32string key = keyed ? tk::fold_cps(sents[k].words.front()) : std::u32string();
      std::size_t e = k + 1;
      if (keyed) {
        while (e < S && !sents[e].words.empty() && tk::fold_cps(sents[e].words.front()) == key) ++e;
      }
      // Openings el, el, el, la: k = 0 and e = 3, a run of three that is reported; the scan
      // resumes at 3, the sentence that broke it.
      if (e - k >= 3) {
        for (std::size_t j = k; j < e; ++j) {
          // Marks the first token up to white space, so an attached «¿» or quote is included.
          // Sentence positions already refer to the input, hence `input_match` and not `match`.
          const auto& c = sents[j].cps;
          std::size_t len = 0;
          while (len < c.size() && !chars::space(c[len])) ++len;
          matches.push_back(p.input_match(sentences[j].start, sentences[j].start + len));
        }
      }
      k = e;
    }
    if (!matches.empty()) {
      r.findings.push_back(finding("REPEATED_OPENING", "Arranques repetidos",
                                   "Varias oraciones seguidas empiezan con la misma palabra.",
                                   "Si es un recurso buscado, déjalo; si no, cambia el orden de alguna frase.",
                                   std::move(matches), 10.0f));
    }
  }

  // Triads and "no solo… sino".
  {
    std::vector<StyleMatch> matches;
    for (std::size_t k = 0; k < S; ++k) {
      const std::u32string& f = sents[k].folded;
      const auto has = [&](std::u32string_view needle) { return f.find(needle) != std::u32string::npos; };
      // The plain searches come first, and the regular expression runs only when they all fail. A
      // sentence counts once, however many of the patterns it holds.
      const bool parallel = (has(U"no solo") && has(U"sino")) || (has(U"no solamente") && has(U"sino")) ||
                            has(U"no se trata solo de") || triad().matches(chars::encode(f));
      if (parallel) matches.push_back(StyleMatch{sentences[k].text, static_cast<std::uint32_t>(sentences[k].start),
                                                 static_cast<std::uint32_t>(sentences[k].end)});
    }
    const std::size_t P = matches.size();
    // Two of five sentences (0.4) fire; two of six (0.33) do not. Testing S first also rules out
    // dividing by zero.
    if (S >= 4 && P >= 2 && static_cast<float>(P) / static_cast<float>(S) > 0.34f) {
      r.findings.push_back(finding(
          "PARALLELISM", "Exceso de paralelismos",
          fmt::format("{} de {} oraciones usan tríadas («X, Y y Z») o «no solo… sino». Repetido, el patrón suena a "
                      "plantilla.",
                      P, S),
          "Deja la enumeración donde aporte y convierte el resto en una afirmación directa.", std::move(matches), 16.0f));
    }
  }

  // Sentences opening with a connector.
  {
    static const std::vector<std::u32string> folded_connectors = [] {
      std::vector<std::u32string> v;
      for (const auto& c : kConnectors) v.push_back(tk::fold_cps(chars::decode(c)));
      return v;
    }();
    std::vector<StyleMatch> matches;
    for (std::size_t k = 0; k < S; ++k) {
      for (const auto& c : folded_connectors) {
        if (sents[k].folded.compare(0, c.size(), c) == 0) {
          // `c.size()` counts folded code points, so the sentence start is first converted to a
          // folded position; `match` then maps both ends back to the input.
          const std::size_t at = p.folded_at(sentences[k].start);
          matches.push_back(p.match(at, at + c.size()));
          break;
        }
      }
    }
    const std::size_t C = matches.size();
    if (S >= 5 && static_cast<float>(C) / static_cast<float>(S) > 0.3f) {
      r.findings.push_back(finding("CONNECTORS", "Demasiados conectores",
                                   fmt::format("{} de {} oraciones empiezan con un conector («además», «sin embargo»…).", C, S),
                                   "En voz alta suenan a lectura. Quita los que no cambien la relación entre ideas.",
                                   std::move(matches), 12.0f));
    }
  }

  // Uniform rhythm.
  {
    std::vector<float> counts;
    for (const auto& s : sents)
      if (!s.words.empty()) counts.push_back(static_cast<float>(s.words.size()));
    if (counts.size() >= 6) {
      const float n = static_cast<float>(counts.size());
      float sum = 0;
      for (float c : counts) sum += c;
      const float m = sum / n;
      float sq = 0;
      for (float c : counts) sq += (c - m) * (c - m);
      const float d = std::sqrt(sq / n);
      // Compares the population standard deviation with the mean. Lengths 10, 12, 14, 10, 12, 14
      // have mean 12 and deviation 1.63, a ratio of 0.14, and fire; 6 and 18 alternating have the
      // same mean but a ratio of 0.5.
      if (m >= 10.0f && d / std::max(m, 1.0f) < 0.22f) {
        r.findings.push_back(finding("UNIFORM_RHYTHM", "Ritmo uniforme",
                                     fmt::format("Todas las oraciones tienen una longitud parecida (media de {} palabras).", whole(m)),
                                     "Alterna alguna frase corta: al hablar marca el ritmo y ayuda a respirar.", {}, 8.0f));
      }
    }
  }

  // Em dashes.
  {
    std::vector<StyleMatch> matches;
    std::size_t D = 0;
    for (std::size_t k = 0; k < p.cps.size(); ++k) {
      if (p.cps[k] != U'\u2014') continue;
      // Counting goes on after ten, so the message and the ratio use the full number while only
      // the first ten are listed.
      if (++D <= 10) matches.push_back(StyleMatch{"—", static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1)});
    }
    if (D >= 4 && static_cast<float>(D) / W > 0.015f) {
      r.findings.push_back(finding("DASHES", "Muchas rayas", fmt::format("Hay {} rayas (—) en un texto corto.", D),
                                   "En locución no se oyen: usa comas, paréntesis o dos frases.", std::move(matches), 6.0f));
    }
  }

  // The user's forbidden expressions.
  if (auto m = collect_prepared(p, forbidden); !m.empty()) {
    const float w = std::min(10.0f * static_cast<float>(m.size()), 30.0f);
    r.findings.push_back(finding("FORBIDDEN_EXPRESSION", "Expresiones que has marcado como prohibidas",
                                 "Aparecen en tu voz de marca o en tu memoria editorial como expresiones a evitar.",
                                 "Cámbialas o, si ya no quieres evitarlas, quítalas de tu lista en Perfil.", std::move(m), w));
  }

  float score = 0;
  for (const auto& f : r.findings) score += f.weight;
  // The weights can add up to 165 when every check fires at its cap, hence the limit.
  r.score = std::min(score, 100.0f);
  // The findings are tested first because the lowest level means none at all; one finding of 6
  // points already gives «Algunas señales», and exactly 30 gives «Muchas señales».
  r.level = r.findings.empty() ? "Sin señales" : r.score < 30.0f ? "Algunas señales" : "Muchas señales";
  r.disclaimer = std::string(kDisclaimer);
  return r;
}

}  // namespace editorial::text::style
