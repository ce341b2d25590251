// Readability of a Spanish text: counts, the Fernández-Huerta and Szigriszt-Pazos indices with the
// INFLESZ band, long sentences, technical terms and speaking time. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace editorial::text::readability {

struct TermCount {
  std::string term;
  std::uint32_t count = 0;
  friend bool operator==(const TermCount&, const TermCount&) = default;
};
LUMI_JSON_RECORD(TermCount, term, count)

struct LongSentence {
  std::string text;
  std::uint32_t words = 0;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  friend bool operator==(const LongSentence&, const LongSentence&) = default;
};
LUMI_JSON_RECORD(LongSentence, text, words, char_start, char_end)

inline constexpr std::string_view kDisclaimer =
    "Indicadores orientativos de forma (longitud de frase, sílabas, términos). No miden la calidad clínica ni "
    "la corrección del contenido.";

struct ReadabilityReport {
  std::uint32_t words = 0;
  std::uint32_t sentences = 0;
  std::uint32_t syllables = 0;
  std::uint32_t characters = 0;
  float avg_sentence_words = 0;
  std::uint32_t max_sentence_words = 0;
  std::optional<float> fernandez_huerta;
  std::optional<float> szigriszt_pazos;
  std::optional<std::string> inflesz_level;
  float term_density = 0;
  std::vector<TermCount> technical_terms;
  std::vector<LongSentence> long_sentences;
  float estimated_seconds = 0;
  std::uint16_t pace_wpm = 0;
  std::string disclaimer;
  friend bool operator==(const ReadabilityReport&, const ReadabilityReport&) = default;
};
LUMI_JSON_RECORD(ReadabilityReport, words, sentences, syllables, characters, avg_sentence_words, max_sentence_words,
                 fernandez_huerta, szigriszt_pazos, inflesz_level, term_density, technical_terms, long_sentences,
                 estimated_seconds, pace_wpm, disclaimer)

ReadabilityReport analyze(std::string_view text, std::uint16_t pace_wpm, const std::vector<std::string>& terms);

// Whether one word (as the tokenizer gives it) counts as technical: one of the user's terms (folded
// comparison), an acronym of 2 to 6 capitals, letters with digits, a long word with a medical
// ending or beginning (unless a common word), or a word of 6 syllables or more.
bool is_technical(std::string_view word, const std::vector<std::string>& terms);

}  // namespace editorial::text::readability
