/*
 * Measures how hard a Spanish text is to read aloud or follow, from counts of words, sentences and
 * syllables and from a rule-based test for technical words. analyze decodes the text once and
 * takes its figures from that code-point string, so lengths and offsets are in code points, not
 * bytes. The word test is shared with is_technical, which gives the same verdict for a single
 * word.
 */
#include "editorial/text/readability.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::text::readability {

namespace {

namespace tk = editorial::text::tokenize;

// Compared as written with the folded word, so new entries must already be in the form fold_cps
// gives, as "informacion" is.
constexpr std::array<std::u32string_view, 22> kCommonLong = {
    U"necesario",     U"importante",   U"enfermedad",    U"diferentes",    U"resultados",   U"posibilidad",
    U"tratamiento",   U"actualmente",  U"universidad",   U"oportunidad",   U"medicamento",  U"generalmente",
    U"informacion",   U"medicamentos", U"comunicacion",  U"especialmente", U"probablemente", U"profesionales",
    U"habitualmente", U"recomendacion", U"investigacion", U"responsabilidad"};

// The array size must equal the number of entries. A surplus slot would hold an empty view, which
// ends_with matches against anything, so nearly all words of seven letters or more would become
// technical.
constexpr std::array<std::u32string_view, 25> kEndings = {
    U"itis",  U"osis",   U"emia",   U"uria",   U"patia",  U"grama",   U"logia",   U"algia",   U"penia",
    U"tomia", U"lisis",  U"oma",    U"scopia", U"grafia", U"trofia",  U"plasia",  U"rragia",  U"genico",
    U"genica", U"ectomia", U"plastia", U"terapia", U"citosis", U"ostomia", U"megalia"};

constexpr std::array<std::u32string_view, 25> kBeginnings = {
    U"hipo",   U"onco",   U"endo",   U"cito",   U"hiper",  U"nefro",  U"hepat",  U"neuro",  U"hemat",
    U"angio",  U"osteo",  U"artro",  U"cardio", U"gastro", U"bronco", U"dermat", U"trombo", U"fibrin",
    U"inmuno", U"antico", U"antihi", U"antiin", U"glucem", U"isquem", U"farmaco"};

bool ends_with(std::u32string_view s, std::u32string_view e) {
  // The size test must come first: the unsigned subtraction would wrap for a short word and substr
  // would throw.
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}
bool starts_with(std::u32string_view s, std::u32string_view b) { return s.substr(0, b.size()) == b; }

std::vector<std::u32string> folded_terms(const std::vector<std::string>& terms) {
  std::vector<std::u32string> out;
  out.reserve(terms.size());
  for (const auto& t : terms) out.push_back(tk::fold_cps(chars::decode(t)));
  return out;
}

// `terms` must be folded already. The order matters: the user's own terms win over the common-word
// list, and that list comes before the endings, beginnings and syllable count.
bool technical(std::u32string_view word, const std::vector<std::u32string>& terms) {
  const std::u32string folded = tk::fold_cps(word);
  if (std::find(terms.begin(), terms.end(), folded) != terms.end()) return true;
  std::size_t letters = 0, uppers = 0, digits = 0;
  // Reads the original word, since folding would lose the capitals that mark an acronym. "ADN"
  // passes by its capitals, "B12" by mixing letters and digits.
  for (char32_t c : word) {
    if (chars::alphabetic(c)) {
      ++letters;
      if (chars::upper(c)) ++uppers;
    }
    if (chars::ascii_digit(c)) ++digits;
  }
  if (letters >= 2 && letters <= 6 && uppers == letters) return true;
  if (digits > 0 && letters > 0) return true;
  // Also shields words from the syllable rule below: "responsabilidad" has six syllables.
  if (std::find(kCommonLong.begin(), kCommonLong.end(), folded) != kCommonLong.end()) return false;
  // The minimum length keeps short everyday words out: "idioma" ends in "oma" but has six letters.
  if (folded.size() >= 7) {
    for (auto e : kEndings)
      if (ends_with(folded, e)) return true;
    for (auto b : kBeginnings)
      if (starts_with(folded, b)) return true;
  }
  return tk::syllables_cps(word) >= 6;
}

}  // namespace

// Folds the whole term list on each call; analyze does so once before its loop.
bool is_technical(std::string_view word, const std::vector<std::string>& terms) {
  return technical(chars::decode(word), folded_terms(terms));
}

ReadabilityReport analyze(std::string_view text, std::uint16_t pace_wpm, const std::vector<std::string>& terms) {
  ReadabilityReport r;
  const std::u32string cps = chars::decode(text);
  const auto all_words = tk::words_cps(cps);
  const auto sentences = tk::sentences_cps(cps);
  r.characters = static_cast<std::uint32_t>(cps.size());
  r.words = static_cast<std::uint32_t>(all_words.size());
  r.sentences = static_cast<std::uint32_t>(sentences.size());
  std::uint64_t syl = 0;
  for (const auto& w : all_words) syl += tk::syllables_cps(w);
  r.syllables = static_cast<std::uint32_t>(syl);

  for (const auto& s : sentences) {
    const auto n = static_cast<std::uint32_t>(tk::words_cps(std::u32string_view(cps).substr(s.start, s.end - s.start)).size());
    r.max_sentence_words = std::max(r.max_sentence_words, n);
    if (n > 25) {
      r.long_sentences.push_back(LongSentence{s.text, n, static_cast<std::uint32_t>(s.start),
                                              static_cast<std::uint32_t>(s.end)});
    }
  }

  const float W = static_cast<float>(r.words);
  const float F = static_cast<float>(r.sentences);
  const float S = static_cast<float>(r.syllables);
  // Without words or sentences the indices stay unset rather than zero. With 100 words, 5
  // sentences and 200 syllables, fh is 206.84 - 120 - 20.4 = 66.44 and sp is 206.835 - 124.6 - 20
  // = 62.235, which is "Normal".
  if (r.words > 0 && r.sentences > 0) {
    const float fh = 206.84f - 0.6f * (100.0f * S / W) - 1.02f * (W / F);
    const float sp = 206.835f - 62.3f * (S / W) - (W / F);
    r.fernandez_huerta = std::clamp(fh, 0.0f, 100.0f);
    const float p = std::clamp(sp, 0.0f, 100.0f);
    r.szigriszt_pazos = p;
    // A value on a limit belongs to the easier band: exactly 55 is "Normal".
    r.inflesz_level = p < 40.0f   ? "Muy difícil"
                      : p < 55.0f ? "Algo difícil"
                      : p < 65.0f ? "Normal"
                      : p < 80.0f ? "Bastante fácil"
                                  : "Muy fácil";
  }
  r.avg_sentence_words = r.sentences > 0 ? W / F : 0.0f;

  const auto folded = folded_terms(terms);
  std::map<std::string, std::uint32_t> counts;
  std::uint64_t technical_count = 0;
  for (const auto& w : all_words) {
    if (!technical(w, folded)) continue;
    ++technical_count;
    ++counts[chars::encode(chars::to_lower(w))];
  }
  r.term_density = r.words > 0 ? static_cast<float>(technical_count) / W : 0.0f;
  // The map yields terms in byte order and the stable sort keeps that order for equal counts, so
  // the result is repeatable. The cut to 20 does not touch term_density, which counts each
  // occurrence.
  for (const auto& [term, count] : counts) r.technical_terms.push_back(TermCount{term, count});
  std::stable_sort(r.technical_terms.begin(), r.technical_terms.end(),
                   [](const TermCount& a, const TermCount& b) { return a.count > b.count; });
  if (r.technical_terms.size() > 20) r.technical_terms.resize(20);

  // The lower limit also prevents a division by zero when the pace is 0. At 150 words a minute,
  // 300 words take 120 seconds.
  r.pace_wpm = std::clamp<std::uint16_t>(pace_wpm, 80, 260);
  r.estimated_seconds = r.words > 0 ? W * 60.0f / static_cast<float>(r.pace_wpm) : 0.0f;
  r.disclaimer = std::string(kDisclaimer);
  return r;
}

}  // namespace editorial::text::readability
