/*
 * Checks a clip against the timed transcript by matching normalised Spanish text with fixed
 * expression tables. evaluate first decides by word midpoints which segments the range touches and
 * which it splits, then looks at the split sentences, the sentence after the clip, the clip's
 * ending, its opening and the inner cuts, in that order. Each check appends its issues to one
 * list, and the blocking flags in that list settle passed at the end. The has_ and is_ predicates
 * fold raw text themselves, while contains_expr and starts_with_any expect text folded beforehand.
 */
#include "analysis/safety/safety.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace analysis::safety {
namespace {

using Wide = __int128;
using contracts::media::Word;

constexpr Wide kNearbyNs = 4'000'000'000;
constexpr std::size_t kQuoteChars = 90;

// The {} marks are filled left to right by message, whose arguments must match them in number and
// order. Nothing checks this at compile time, and a mark without an argument makes fmt throw.
constexpr std::string_view kBoundaryPlain = "El corte parte una frase por la mitad: {}. Revisa que se entienda.";
constexpr std::string_view kBoundaryContent =
    "El corte parte una frase que contiene {}: {}. Incluye la frase completa o exclúyela entera.";
constexpr std::string_view kQualifierAfter =
    "La frase siguiente matiza lo dicho («{}…») y queda fuera del clip: {}. Inclúyela para no cambiar el mensaje.";
constexpr std::string_view kAbsoluteAfter =
    "El clip da un efecto relativo y deja fuera la frase con el dato absoluto o su incertidumbre: {}.";
constexpr std::string_view kOpenEnding = "El clip termina en una frase que no parece cerrada: {}.";
constexpr std::string_view kConclusionStart =
    "El clip empieza con una conclusión («{}…») sin la explicación que la sostiene: {}.";
constexpr std::string_view kQualifierStart = "El clip empieza con un matiz («{}…») de algo que queda fuera: {}.";
constexpr std::string_view kReferenceStart =
    "El clip empieza remitiendo a algo anterior («{}…»): {}. Comprueba que se entienda solo.";
constexpr std::string_view kAbsoluteBefore =
    "El clip da un efecto relativo y deja fuera la frase anterior con el dato absoluto: {}.";
constexpr std::string_view kInternalCut =
    "Un corte interno elimina {} («{}») de la frase {}. Deshaz ese corte o elimina la frase entera.";
constexpr std::string_view kNothingTranscribed =
    "El intervalo no contiene ninguna palabra transcrita: no puede comprobarse su sentido.";

// The range is half open, so a word falls in just one of two adjoining ranges. A word from 10 to
// 15 has midpoint 10 + 5 / 2 = 12: it lies in [12, 20) and not in [0, 12).
bool lies_in(const Word& w, const TimeRange& r) {
  const Wide mid = Wide{w.start_ns} + (Wide{w.end_ns} - w.start_ns) / 2;
  return mid >= r.start_ns && mid < r.end_ns;
}

TimeRange span_of(const TranscriptSegment& s) { return {s.start_ns, s.end_ns}; }

bool in_table(std::string_view word, Table table) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool has_digit(std::string_view raw) {
  return std::any_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class... Args>
std::string message(std::string_view templ, Args&&... args) {
  return fmt::format(fmt::runtime(templ), std::forward<Args>(args)...);
}

// F starts less than 4 s after E ends.
bool soon_after(const TranscriptSegment& e, const TranscriptSegment& f) {
  // Overlapping segments give a negative gap and count as soon; a gap of exactly 4 s does not.
  return Wide{f.start_ns} - e.end_ns < kNearbyNs;
}

}  // namespace

bool contains_expr(std::string_view folded, Table table) {
  // Padding the text too lets an expression match at its first or last word. An expression of
  // several words needs exactly one space between them in the text.
  const std::string padded = fmt::format(" {} ", folded);
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view e) { return padded.find(fmt::format(" {} ", e)) != std::string::npos; });
}

std::optional<std::string_view> starts_with_any(std::string_view folded, Table table) {
  for (std::string_view e : table) {
    if (folded == e) return e;
    // The size test keeps folded[e.size()] in bounds, and the space test makes "y" match "y luego"
    // but not "ya".
    if (folded.size() > e.size() && folded.substr(0, e.size()) == e && folded[e.size()] == ' ') return e;
  }
  return std::nullopt;
}

bool has_negation(std::string_view text) { return contains_expr(text::fold_text(text), kNegations); }

bool has_condition(std::string_view text) { return contains_expr(text::fold_text(text), kConditions); }

bool has_risk_estimate(std::string_view text) {
  const std::string folded = text::fold_text(text);
  // Digits and "%" are sought in the raw text, words in the folded one. "dos veces" passes with a
  // word from each table, "doble" alone passes because it is in both, and "riesgo alto" fails for
  // want of a figure.
  const bool figure = has_digit(text) || contains_expr(folded, kNumberWords);
  const bool risk = text.find('%') != std::string_view::npos || contains_expr(folded, kRiskWords);
  return figure && risk;
}

std::optional<std::string_view> is_qualifier_start(std::string_view text) {
  return starts_with_any(text::fold_text(text), kQualifiers);
}

std::optional<std::string_view> is_reference_start(std::string_view text) {
  return starts_with_any(text::fold_text(text), kReferences);
}

std::optional<std::string_view> is_conclusion_start(std::string_view text) {
  return starts_with_any(text::fold_text(text), kConclusions);
}

std::string quote(std::string_view text) {
  if (text::cp_len(text) > kQuoteChars) return fmt::format("«{}…»", text::cp_prefix(text, kQuoteChars));
  return fmt::format("«{}»", text);
}

SafetyIssue issue(std::string_view rule, std::string message, std::optional<TimeRange> range, bool blocking) {
  return SafetyIssue{std::string(rule), std::move(message), range, blocking};
}

EditorialSafety evaluate(const std::vector<TranscriptSegment>& segments, TimeRange range,
                         const std::vector<TimeRange>& cuts) {
  EditorialSafety out;
  auto& issues = out.issues;

  // Touched segments, by index, with whether each lies wholly inside.
  std::vector<std::size_t> touched;
  // Runs parallel to touched: inside[t] speaks of segments[touched[t]], not of segments[t].
  std::vector<bool> inside;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto& words = segments[k].words;
    if (words.empty()) continue;
    const auto count = std::count_if(words.begin(), words.end(), [&](const Word& w) { return lies_in(w, range); });
    if (count == 0) continue;
    touched.push_back(k);
    inside.push_back(static_cast<std::size_t>(count) == words.size());
  }
  // Ends here because front() and back() below need a touched segment; passed is set by hand since
  // the final test of the issues is skipped.
  if (touched.empty()) {
    out.passed = true;
    issues.push_back(issue(kEmptyClip, std::string(kNothingTranscribed), range, false));
    return out;
  }

  // Sentences split by the range bounds.
  for (std::size_t t = 0; t < touched.size(); ++t) {
    if (inside[t]) continue;
    const TranscriptSegment& s = segments[touched[t]];
    // Matching uses the whole sentence rebuilt from its words, so a negation counts on whichever
    // side of the bound it falls.
    std::string sentence;
    for (const Word& w : s.words) {
      if (!sentence.empty()) sentence.push_back(' ');
      sentence += w.text;
    }
    const std::string folded = text::fold_text(sentence);
    std::string_view rule;
    std::string_view label;
    // The first match wins, so a split sentence gives one issue here: with both a negation and a
    // condition it is reported as a negation.
    if (contains_expr(folded, kNegations)) {
      rule = kCutNegation;
      label = "una negación";
    } else if (has_risk_estimate(sentence)) {
      rule = kCutRiskEstimate;
      label = "una cifra o estimación de riesgo";
    } else if (contains_expr(folded, kConditions)) {
      rule = kCutCondition;
      label = "una condición";
    }
    if (rule.empty()) {
      issues.push_back(issue(kCutMidSentence, message(kBoundaryPlain, quote(s.text)), span_of(s), false));
    } else {
      issues.push_back(issue(rule, message(kBoundaryContent, label, quote(s.text)), span_of(s), true));
    }
  }

  std::string clip_text;
  for (std::size_t k : touched) {
    if (!clip_text.empty()) clip_text.push_back(' ');
    clip_text += segments[k].text;
  }
  const std::string clip_folded = text::fold_text(clip_text);
  const bool clip_relative = contains_expr(clip_folded, kRelativeEffects);

  // The sentence right after the clip.
  const std::size_t last = touched.back();
  const TranscriptSegment& l = segments[last];
  for (std::size_t k = last + 1; k < segments.size(); ++k) {
    const TranscriptSegment& f = segments[k];
    if (f.words.empty()) continue;
    if (soon_after(l, f)) {
      const std::string folded = text::fold_text(f.text);
      // This test and the next are independent, so one sentence can raise both issues. Their range
      // is that of the sentence left out, not of the clip.
      if (const auto q = starts_with_any(folded, kQualifiers)) {
        issues.push_back(issue(kCutCondition, message(kQualifierAfter, *q, quote(f.text)), span_of(f), true));
      }
      if (clip_relative && contains_expr(folded, kAbsoluteData)) {
        issues.push_back(issue(kCutRiskEstimate, message(kAbsoluteAfter, quote(f.text)), span_of(f), true));
      }
    }
    // The nearest segment with words is the one judged; if it starts too late, no later one is
    // tried.
    break;
  }

  // A split last sentence already has its issue from above, so its ending is not judged again.
  if (inside.back() && !text::ends_sentence(l.text)) {
    issues.push_back(issue(kUnfinishedEnding, message(kOpenEnding, quote(l.text)), span_of(l), false));
  }

  // The start of the clip, when something was said before it.
  const std::size_t first = touched.front();
  std::optional<std::size_t> before;
  // Testing k before lowering it visits first - 1 down to 0 without wrapping the unsigned index,
  // and does nothing when first is 0.
  for (std::size_t k = first; k-- > 0;) {
    if (!segments[k].words.empty()) {
      before = k;
      break;
    }
  }
  if (before) {
    const TranscriptSegment& s = segments[first];
    const std::string folded = text::fold_text(s.text);
    // The order matters: "esto no siempre" is caught as the qualifier "esto no", which blocks,
    // before the reference "esto", which does not.
    if (const auto c = starts_with_any(folded, kConclusions)) {
      issues.push_back(issue(kOrphanConclusion, message(kConclusionStart, *c, quote(s.text)), span_of(s), true));
    } else if (const auto q = starts_with_any(folded, kQualifiers)) {
      issues.push_back(issue(kCutCondition, message(kQualifierStart, *q, quote(s.text)), span_of(s), true));
    } else if (const auto r = starts_with_any(folded, kReferences)) {
      issues.push_back(issue(kOrphanReference, message(kReferenceStart, *r, quote(s.text)), span_of(s), false));
    }
    const TranscriptSegment& p = segments[*before];
    // Unlike the check after the clip, this one is dropped when the clip itself already holds
    // absolute data.
    if (soon_after(p, s) && clip_relative && contains_expr(text::fold_text(p.text), kAbsoluteData) &&
        !contains_expr(clip_folded, kAbsoluteData)) {
      issues.push_back(issue(kCutRiskEstimate, message(kAbsoluteBefore, quote(p.text)), span_of(p), true));
    }
  }

  // Cuts removed inside the clip.
  for (const TimeRange& cut : cuts) {
    if (!(cut.start_ns < range.end_ns && range.start_ns < cut.end_ns)) continue;
    for (const TranscriptSegment& s : segments) {
      if (s.words.empty()) continue;
      std::vector<const Word*> removed;
      std::size_t in_range = 0;
      std::vector<std::string> kept;
      for (const Word& w : s.words) {
        const bool in_clip = lies_in(w, range);
        const bool in_cut = lies_in(w, cut);
        if (in_clip) ++in_range;
        if (in_clip && in_cut) removed.push_back(&w);
        if (!in_cut) kept.push_back(text::norm(w.text));
      }
      // Removing all of a sentence's words that lie in the clip leaves no altered sentence behind,
      // so it is not reported.
      if (removed.empty() || removed.size() == in_range) continue;
      std::vector<std::string> removed_norm;
      for (const Word* w : removed) removed_norm.push_back(text::norm(w->text));
      const auto is_kept = [&](const std::string& n) { return std::find(kept.begin(), kept.end(), n) != kept.end(); };
      // False when each removed word still has a copy among the kept ones: taking one "si" out of
      // "si si puedes" raises no condition issue.
      const bool some_not_kept = !std::all_of(removed_norm.begin(), removed_norm.end(), is_kept);
      const auto any_removed = [&](Table table) {
        return std::any_of(removed_norm.begin(), removed_norm.end(),
                           [&](const std::string& n) { return in_table(n, table); });
      };
      std::string_view rule;
      std::string_view label;
      // A negation left among the kept words rules this case out, so trimming a repeated "no" from
      // "no no funciona" is not reported.
      if (any_removed(kNegations) &&
          std::none_of(kept.begin(), kept.end(), [](const std::string& n) { return in_table(n, kNegations); })) {
        rule = kCutNegation;
        label = "una negación";
      } else if (std::any_of(removed.begin(), removed.end(),
                             [](const Word* w) {
                               return has_digit(w->text) || w->text.find('%') != std::string::npos;
                             }) &&
                 some_not_kept) {
        rule = kCutRiskEstimate;
        label = "una cifra";
      } else if (any_removed(kConditionWords) && some_not_kept) {
        rule = kCutCondition;
        label = "una condición";
      }
      if (rule.empty()) continue;
      std::string said;
      for (const Word* w : removed) {
        if (!said.empty()) said.push_back(' ');
        said += w->text;
      }
      // Carries the cut's range, not the sentence's, and a cut that trims two sentences can give
      // two issues.
      issues.push_back(issue(rule, message(kInternalCut, label, said, quote(s.text)), cut, true));
    }
  }

  out.passed = std::none_of(issues.begin(), issues.end(), [](const SafetyIssue& i) { return i.blocking; });
  return out;
}

}  // namespace analysis::safety
