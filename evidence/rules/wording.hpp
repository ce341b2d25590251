// The rules on the wording and the figures of a claim's sentence, run by `evaluate` between the
// link rules and the change check: figures against the sources' numbers, relative and absolute
// changes, quoted words, causal wording, overcertainty, off-label use, regulatory statements, null
// results, preclinical and population extrapolation, low concordance, abstract-only checks and
// declared conflicts of interest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/rules/context.hpp"
#include "evidence/text.hpp"

namespace evidence::rules {

// Values computed once per evaluation and shared by the rules.
struct Working {
  std::string folded;                        // " " + lower(fold(text)) + " "
  std::vector<evidence::text::Num> figures;  // the sentence's numbers, years and confidence levels left out
  std::vector<const SourceCtx*> supporting;  // in link order; a source linked twice is here twice
  std::vector<const SourceCtx*> with_text;   // the supporting sources with an abstract or a full text
  bool full_text = false;                    // some supporting source has a full text
  std::vector<double> ratios;                // of the sources with text, in order
  bool figures_confirmed = false;            // set by the figure rule
};

// " " + lower(fold(text)) + " ": keyword tests are substring tests on it.
std::string folded_sentence(std::string_view text);
// The numbers of a sentence read with the decimal comma, without years and confidence levels.
std::vector<evidence::text::Num> claim_figures(std::string_view text);
// False for a Spanish source (language "es…" or "spa…"), true otherwise, also when unknown.
bool dot_decimal(const contracts::evidence::SourceRecord& record);
// Whether a number read from a source matches a figure of the sentence.
bool figure_match(const evidence::text::Num& source_number, const evidence::text::Num& figure);

// Fills the sources with text, the full-text flag and the ratios from `w.supporting`.
void prepare_sources(Working& w);

// Runs every rule in order, appending its findings; sets `w.figures_confirmed`.
void wording_rules(const contracts::evidence::Claim& claim, const EvalContext& ctx, Working& w,
                   std::vector<contracts::evidence::ReviewFinding>& out);

}  // namespace evidence::rules
