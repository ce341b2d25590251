// Cuts: the danger of a cut in health outreach is a changed meaning, not the missing seconds. The
// check finds where the cut really ends, keeps it on one continuous stretch of the recording, bounds
// its size, and refuses it when it takes away a negation, a condition, a figure or a caution, when
// the editorial safety review finds a new blocking problem, or when it leaves a conclusion orphaned.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/safety/safety.hpp"
#include "analysis/text/text.hpp"
#include "editorial/text/variant.hpp"
#include "media/assistant/util.hpp"
#include "media/assistant/validate.hpp"

namespace media::assistant::validate {

namespace cut_checks {

// How far past the requested end the next word may start and still pull the cut's end up to it.
constexpr std::int64_t kNextWordReach = 1'500 * util::kMsNs;
constexpr std::int64_t kNextWordSlack = 1 * util::kMsNs;
// How far the removed length in session time may differ from that on the timeline before the span
// counts as broken.
constexpr std::int64_t kContinuity = 5 * util::kMsNs;
constexpr std::int64_t kLeftAtLeast = 5 * util::kSecNs;

// Accent-free, matched as whole words against the folded sentence, in this order.
const std::vector<std::string>& cautions() {
  static const std::vector<std::string> list = {
      "puede",          "pueden",         "podria",        "podrian",          "no esta demostrado",
      "no esta claro",  "evidencia limitada", "con cautela", "con precaucion",   "precaucion",
      "cuidado",        "consulta",       "consultar",     "individualizarse", "individualizar",
      "depende",        "no sustituye",   "en algunos casos", "probablemente", "posiblemente",
      "sugiere",        "sugieren",       "se asocia",     "efectos adversos", "efectos secundarios",
      "contraindicado", "contraindicada", "riesgo"};
  return list;
}

// A blocking rule with no code of its own still refuses the cut, as CUT_UNSAFE.
std::string mapped_rule(std::string_view review_rule) {
  namespace s = analysis::safety;
  if (review_rule == s::kCutNegation) return "CUT_REMOVES_NEGATION";
  if (review_rule == s::kCutCondition) return "CUT_REMOVES_CONDITION";
  if (review_rule == s::kCutRiskEstimate) return "CUT_REMOVES_FIGURE";
  if (review_rule == s::kOrphanConclusion) return "CUT_ORPHAN_CONCLUSION";
  return "CUT_UNSAFE";
}

// What removing a whole sentence would take away, tested in this order.
std::optional<Refusal> whole_sentence(const std::string& text) {
  namespace s = analysis::safety;
  // The first hit names the refusal, so a sentence with both a negation and a figure is reported
  // as a negation.
  if (s::has_negation(text))
    return Refusal{"CUT_REMOVES_NEGATION", fmt::format("El corte elimina una frase con una negación: {}.", quote(text))};
  if (s::has_condition(text) || s::is_qualifier_start(text))
    return Refusal{"CUT_REMOVES_CONDITION", fmt::format("El corte elimina una condición o un matiz: {}.", quote(text))};
  // A number is enough here, even when the text states no risk estimate.
  if (s::has_risk_estimate(text) || !editorial::text::variant::numbers(text).empty())
    return Refusal{"CUT_REMOVES_FIGURE", fmt::format("El corte elimina una frase con cifras: {}.", quote(text))};
  if (const auto x = contains_any(analysis::text::fold_text(text), cautions()))
    return Refusal{"CUT_REMOVES_CAUTION", fmt::format("El corte elimina una cautela («{}»): {}.", *x, quote(text))};
  return std::nullopt;
}

}  // namespace cut_checks

// Works with two clocks: s, e and E are timeline positions, P and ES their places in the
// recording. The end is settled first, since the size, the removed words and the safety review all
// depend on it.
Step<AssistantProposal> Checker::cut(const RawOp& op) const {
  using namespace cut_checks;
  namespace safety = analysis::safety;
  auto span = aligned(context, op);
  if (auto* r = std::get_if<Refusal>(&span)) return std::move(*r);
  const auto [s, e] = std::get<Span>(span).range;

  // The first word spoken from the cut's end on (a millisecond of slack).
  const WordTl* next = nullptr;
  // Without the slack, a word starting a hair before e would be passed over, and a later one would
  // set the cut's end.
  const std::int64_t from = util::sat_sub(e, kNextWordSlack);
  // Looks at all words, as the earliest start must win. Words starting together on the timeline
  // are told apart by their session start.
  for (const auto& sent : context.sentences)
    for (const auto& w : sent.words)
      if (w.start_ns >= from &&
          (!next || w.start_ns < next->start_ns ||
           (w.start_ns == next->start_ns && w.session_start_ns < next->session_start_ns)))
        next = &w;

  const Refusal off_piece{"TIME_OUT_OF_RANGE", "El corte no cae sobre material de la pieza."};
  const Refusal crosses{"TIME_OUT_OF_RANGE", "El corte cruza otro corte ya hecho: propón cada tramo por separado."};
  const auto p = session_of(context.ranges, s);
  if (!p) return off_piece;
  const std::int64_t P = *p;
  std::int64_t E = e;
  std::int64_t ES = 0;
  // With e at 10.0 s, a next word at 11.2 s moves the end to 11.2 s; one at 11.6 s is out of reach
  // and the end stays at 10.0 s.
  if (next && util::sat_sub(next->start_ns, e) <= kNextWordReach) {
    // The pause before the next word goes with the cut.
    E = next->start_ns;
    // Taken from the word itself, so if that word lies beyond an earlier cut, the jump shows up in
    // the drift below.
    ES = next->session_start_ns;
  } else {
    const auto es = session_of(context.ranges, e);
    if (!es) return off_piece;
    ES = *es;
  }
  // The end must come later in the recording than the start; reordered material can break this.
  if (ES <= P) return crosses;
  const std::int64_t R = std::max<std::int64_t>(0, util::sat_sub(E, s));
  // A timeline span of 10 to 14 s over session 30 to 34 s drifts by 0. Over session 30 to 40 s it
  // drifts by 6 s, so something was already removed inside it.
  const std::int64_t drift = util::sat_sub(util::sat_sub(ES, P), R);
  if (drift > kContinuity || drift < -kContinuity) return crosses;
  const std::int64_t D = context.edl.duration_ns;
  // At most 40% may go, and 5 s must stay. A 60 s piece can lose 24 s; an 8 s piece only 3 s,
  // because the second limit bites first. The products are 128-bit so that they cannot overflow.
  if (__int128{R} * 5 > __int128{D} * 2 || __int128{D} - R < kLeftAtLeast)
    return Refusal{"CUT_TOO_LARGE", "El corte eliminaría demasiado de la pieza."};
  if (!context.transcript) return Refusal{"CUT_UNSAFE", "Sin transcripción no se puede comprobar qué se corta."};

  std::vector<std::string> removed_words;
  std::optional<std::size_t> last_whole;
  for (std::size_t i = 0; i < context.sentences.size(); ++i) {
    const auto& sent = context.sentences[i];
    std::size_t removed = 0;
    for (const auto& w : sent.words) {
      // A word goes with the cut when its midpoint lies in [P, ES), so a word straddling an edge
      // falls on one side only.
      const auto mid = util::midpoint(w.session_start_ns, w.session_end_ns);
      if (mid < P || mid >= ES) continue;
      removed_words.push_back(w.text);
      ++removed;
    }
    // Partly cut sentences skip the whole-sentence test and are left to the safety review.
    // sent.words holds just the words still in the piece, so a sentence trimmed earlier counts as
    // whole once its remaining words go.
    if (sent.words.empty() || removed != sent.words.size()) continue;
    if (auto r = whole_sentence(sent.text)) return std::move(*r);
    last_whole = i;
  }

  const auto& segments = context.transcript->segments;
  // Computed for the first cut that gets this far and reused by later ones, so it must be reset if
  // the context's transcript, span or removed ranges change.
  if (!review_before) review_before = safety::evaluate(segments, context.session_span, context.removed);
  const auto& before = *review_before;
  auto with_cut = context.removed;
  // The review works in session time, and sees this cut on top of those already made.
  with_cut.push_back(TimeRange{P, ES});
  const auto after = safety::evaluate(segments, context.session_span, with_cut);
  for (const auto& issue : after.issues) {
    if (!issue.blocking) continue;
    // Only new problems count: an issue with the same rule and the same range was there before. If
    // the cut changes an issue's range, it is treated as new.
    const bool known = std::any_of(before.issues.begin(), before.issues.end(), [&](const auto& b) {
      return b.rule == issue.rule && b.range == issue.range;
    });
    if (!known) return Refusal{mapped_rule(issue.rule), issue.message};
  }

  // Sentences are in timeline order, so the next index is what the viewer hears after the last
  // sentence removed whole.
  if (last_whole && *last_whole + 1 < context.sentences.size()) {
    const auto& following = context.sentences[*last_whole + 1].text;
    auto x = safety::is_conclusion_start(following);
    if (!x) x = safety::is_qualifier_start(following);
    if (!x) x = safety::is_reference_start(following);
    if (x)
      return Refusal{"CUT_ORPHAN_CONCLUSION",
                     fmt::format("Tras el corte, la frase siguiente («{}…») se quedaría sin lo que la sostiene: {}.", *x,
                                 quote(following))};
  }

  // Empty when the cut holds no word, in which case the summary calls it a pause.
  std::string said = util::join(removed_words);
  const std::string shown = said.empty() ? std::string("pausa sin palabras") : quote(said);
  auto summary = fmt::format("Cortar {} s en {}: {}", util::fixed(static_cast<double>(R) / 1e9, 1), clock(s), shown);
  // Carries the extended end in both clocks, not the end that was asked for.
  return proposal(AssistantOpKind::Cut, {s, E}, {P, ES}, std::move(summary), op, params::Cut{std::move(said)}, false);
}

}  // namespace media::assistant::validate
