/*
 * Decides which of the edit operations asked for may be proposed to the user. `validate_all`
 * passes each `RawOp` to `Checker::check`, which picks the method for its kind; that method
 * returns a proposal, or a refusal that becomes a rejection with a rule and a reason. Times are
 * snapped to speech boundaries and carried twice, on the piece's timeline and in the session.
 * `seed` gathers what an edit already holds as a `Density`, which the checks read and extend with
 * each accepted operation, so the order of checking affects the results.
 */
#include "media/assistant/validate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "analysis/text/text.hpp"
#include "contracts/ids.hpp"
#include "editorial/text/variant.hpp"
#include "media/assistant/patient_data.hpp"
#include "media/assistant/util.hpp"

namespace media::assistant::validate {

namespace {

using contracts::media::EdlItem;
namespace item = contracts::media;

constexpr std::int64_t kMs = util::kMsNs;
constexpr std::int64_t kSec = util::kSecNs;
constexpr std::int64_t kSnap = 400 * kMs;

Refusal refuse(std::string rule, std::string reason) { return Refusal{std::move(rule), std::move(reason)}; }

std::int64_t abs_diff(std::int64_t a, std::int64_t b) noexcept {
  const auto d = util::sat_sub(a, b);
  // The smallest 64-bit integer has no positive counterpart, so its absolute value is replaced by
  // the largest one.
  return d == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : std::llabs(d);
}

// The candidate nearest to t, the earlier one on equal distances, when within 400 ms.
std::optional<Point> nearest(const std::vector<Point>& candidates, std::int64_t t) {
  const Point* best = nullptr;
  std::int64_t best_d = 0;
  for (const auto& c : candidates) {
    const auto d = abs_diff(c.at, t);
    // Strictly less, so between equal distances the candidate listed first stays. Callers list the
    // piece edges first, and an edge therefore wins over a sentence starting at the same instant.
    if (!best || d < best_d) {
      best = &c;
      best_d = d;
    }
  }
  // Exactly 400 ms away still counts as aligned.
  if (!best || best_d > kSnap) return std::nullopt;
  return *best;
}

// The texts of the sentences said during [s, e), one per line.
std::string said_during(const AssistantContext& ctx, std::int64_t s, std::int64_t e) {
  std::string out;
  for (const auto& sent : ctx.sentences) {
    // Overlap of half-open spans: a sentence that ends exactly at s, or starts exactly at e, is
    // left out. One that only partly overlaps contributes its whole text.
    if (!(sent.start_ns < e && sent.end_ns > s)) continue;
    if (!out.empty()) out += '\n';
    out += sent.text;
  }
  return out;
}

// The words said during [s, e), joined by spaces.
std::string words_during(const AssistantContext& ctx, std::int64_t s, std::int64_t e) {
  std::vector<std::string> out;
  for (const auto& sent : ctx.sentences) {
    if (!(sent.start_ns < e && sent.end_ns > s)) continue;
    for (const auto& w : sent.words)
      if (w.start_ns < e && w.end_ns > s) out.push_back(w.text);
  }
  return util::join(out);
}

// Lets "20%" and "20" compare as the same figure in `chapter`.
std::string strip_percent(std::string s) {
  while (!s.empty() && s.back() == '%') s.pop_back();
  return s;
}

}  // namespace

// ---- density ---------------------------------------------------------------------------------------

Density seed(const EditDecisionList& edl) {
  Density d;
  for (const auto& track : edl.tracks) {
    for (const EdlItem& it : track.items) {
      // Disabled items take up no room: they neither block a new operation nor count towards a
      // limit.
      if (!it.enabled) continue;
      if (const auto* t = std::get_if<item::Title>(&it.kind)) {
        if (t->style == "CHAPTER" || t->style == "CHAPTER_LABEL") d.chapters.push_back(it.timeline.start_ns);
        if (t->style == "CONTEXT_CARD" || t->style == "CONTEXT_CARD_SIDE") d.cards.push_back(it.timeline.start_ns);
        if (t->style == "LOWER_THIRD") d.lower_third = true;
      } else if (std::holds_alternative<item::Transition>(it.kind)) {
        // Kept as one instant because `transition` measures distances between points: an item from
        // 9.85 to 10.15 s is stored as 10 s.
        d.transitions.push_back(util::midpoint(it.timeline.start_ns, it.timeline.end_ns));
      } else if (std::holds_alternative<item::SubtitleEmphasis>(it.kind)) {
        d.emphases.push_back(it.timeline);
      } else if (std::holds_alternative<item::Zoom>(it.kind)) {
        d.zooms.push_back(it.timeline);
      } else if (std::holds_alternative<item::RegionHighlight>(it.kind)) {
        d.regions.push_back(it.timeline);
      } else if (const auto* c = std::get_if<item::Citation>(&it.kind)) {
        // Stored with the source id, since only a citation of the same source counts as a
        // duplicate.
        d.citations.emplace_back(c->source_id, it.timeline);
      }
    }
  }
  return d;
}

// ---- text helpers ----------------------------------------------------------------------------------

std::string clean(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return {};
  // White space is collapsed before cutting, so runs of spaces do not eat into the limit. Absent
  // text gives an empty string.
  return util::first_chars(util::collapse(*text), limit);
}

std::string clock(std::int64_t ns) {
  const std::int64_t t = std::max<std::int64_t>(ns, 0);
  // Minutes are not split into hours and fractions of a second are dropped: 75.9 s is "1:15" and
  // 3725 s is "62:05".
  return fmt::format("{}:{:02}", t / (60 * kSec), (t / kSec) % 60);
}

std::string quote(std::string_view text) {
  if (util::chars(text) <= 80) return fmt::format("«{}»", text);
  return fmt::format("«{}…»", util::first_chars(text, 80));
}

std::optional<std::string> contains_any(std::string_view text, const std::vector<std::string>& needles) {
  // The added spaces make a needle match whole words only: "sal" is not found in "la sala", yet a
  // word at the very start or end still is. Words must be separated by single spaces for this to
  // work.
  const std::string padded = fmt::format(" {} ", text);
  for (const auto& n : needles)
    if (padded.find(fmt::format(" {} ", n)) != std::string::npos) return n;
  return std::nullopt;
}

// ---- frame -----------------------------------------------------------------------------------------

std::optional<std::int64_t> session_of(const std::vector<ReferenceItem>& ranges, std::int64_t t) {
  // The first loop is half-open, so at a join between two ranges the instant belongs to the one
  // that starts there. A range at 10 to 20 s taken from 40 to 50 s maps 12 s to 42 s.
  for (const auto& r : ranges)
    if (util::holds(r.timeline, t)) return util::sat_add(util::sat_sub(t, r.timeline.start_ns), r.source.start_ns);
  // Reached only when no range holds t, as at the very end of the piece: with the range above and
  // nothing after it, 20 s maps to 50 s.
  for (const auto& r : ranges)
    if (r.timeline.end_ns == t) return r.source.end_ns;
  return std::nullopt;
}

Step<TimeRange> Checker::raw_range(const AssistantContext& ctx, const RawOp& op, bool point_allowed) {
  if (!op.start_ms) return refuse("INVALID_PARAMS", "La operación no indica su intervalo de tiempo.");
  const double start_ms = *op.start_ms;
  // Without an end the range is a single point, which passes only where `point_allowed` is set.
  const double end_ms = op.end_ms.value_or(start_ms);
  // Has to come before the conversion, which would turn NaN into 0 and infinity into the largest
  // time, both looking like real values.
  if (!std::isfinite(start_ms) || !std::isfinite(end_ms))
    return refuse("INVALID_PARAMS", "El intervalo de tiempo no es un número válido.");
  const std::int64_t s = util::ms_to_ns(start_ms);
  const std::int64_t e = util::ms_to_ns(end_ms);
  const std::int64_t d = ctx.edl.duration_ns;
  // The end may overshoot the piece by up to 50 ms and is then pulled back: in a 60 s piece, 60.03
  // s becomes 60 s and 60.2 s is refused. The start has no such slack.
  if (s >= 0 && s <= d && e <= util::sat_add(d, 50 * kMs) && e >= s && (s < e || point_allowed))
    return TimeRange{s, std::min(e, d)};
  return refuse("TIME_OUT_OF_RANGE",
                fmt::format("El intervalo {}–{} queda fuera de la pieza (dura {}).", clock(s), clock(e), clock(d)));
}

std::vector<Point> Checker::piece_edges(const AssistantContext& ctx) {
  std::vector<Point> out;
  // An edge with no session material under it is left out, so nothing can snap to it.
  const auto edge = [&](std::int64_t t) -> std::optional<Point> {
    if (auto s = session_of(ctx.ranges, t)) return Point{t, *s};
    return std::nullopt;
  };
  if (auto p = edge(0)) out.push_back(*p);
  if (auto p = edge(ctx.edl.duration_ns)) out.push_back(*p);
  return out;
}

Step<Point> Checker::aligned_point(const AssistantContext& ctx, const RawOp& op) {
  auto raw = raw_range(ctx, op, true);
  if (auto* r = std::get_if<Refusal>(&raw)) return std::move(*r);
  // Only the start is used; an end, if given, still has to pass `raw_range`.
  const std::int64_t t = std::get<TimeRange>(raw).start_ns;
  auto candidates = piece_edges(ctx);
  // Only sentence starts are offered, not words, so a chapter or a transition cannot land in the
  // middle of a sentence.
  for (const auto& s : ctx.sentences) candidates.push_back({s.start_ns, s.session_start_ns});
  if (auto p = nearest(candidates, t)) return *p;
  return refuse("TIME_NOT_ALIGNED", fmt::format("El instante {} no coincide con el inicio de ninguna frase.", clock(t)));
}

Step<Span> Checker::aligned(const AssistantContext& ctx, const RawOp& op) {
  auto raw = raw_range(ctx, op, false);
  if (auto* r = std::get_if<Refusal>(&raw)) return std::move(*r);
  const auto [s, e] = std::get<TimeRange>(raw);
  const auto edges = piece_edges(ctx);
  // Starts and ends have separate lists, so that a start cannot snap to the end of the word before
  // it. Both lists include the edges of the piece.
  auto starts = edges;
  auto ends = edges;
  for (const auto& sent : ctx.sentences) {
    starts.push_back({sent.start_ns, sent.session_start_ns});
    for (const auto& w : sent.words) starts.push_back({w.start_ns, w.session_start_ns});
    ends.push_back({sent.end_ns, sent.session_end_ns});
    for (const auto& w : sent.words) ends.push_back({w.end_ns, w.session_end_ns});
  }
  const auto a = nearest(starts, s);
  if (!a)
    return refuse("TIME_NOT_ALIGNED",
                  fmt::format("El {} ({}) no coincide con el límite de ninguna {}.", "inicio", clock(s), "palabra"));
  const auto b = nearest(ends, e);
  if (!b)
    return refuse("TIME_NOT_ALIGNED",
                  fmt::format("El {} ({}) no coincide con el límite de ninguna {}.", "final", clock(e), "palabra"));
  // Snapping can pull both ends to the same instant, and where a piece plays its material out of
  // order the later end may come from earlier in the session. Neither gives a usable span.
  if (!(a->at < b->at) || !(a->session < b->session))
    return refuse("TIME_OUT_OF_RANGE", "El intervalo queda vacío o cruza un corte ya hecho.");
  return Span{{a->at, b->at}, {a->session, b->session}};
}

AssistantProposal Checker::proposal(AssistantOpKind kind, TimeRange range, TimeRange session, std::string summary,
                                    const RawOp& op, AssistantParams params, bool needs_manual_review) {
  return AssistantProposal{contracts::ids::new_id(), kind,   range, session, std::move(summary), clean(op.reason, 240),
                           std::move(params),        needs_manual_review};
}

AssistantRejection Checker::rejection(const RawOp& op, Refusal refusal) {
  AssistantRejection out;
  out.kind = util::first_chars(op.type, 40);
  out.rule = std::move(refusal.rule);
  out.reason = std::move(refusal.reason);
  std::optional<std::string> label;
  // The first field present names the operation in the list of rejections, the title ahead of the
  // words and the references.
  if (op.title) label = op.title;
  else if (op.words) label = fmt::format("{}", fmt::join(*op.words, ", "));
  else if (op.source_ref) label = op.source_ref;
  else if (op.element_ref) label = op.element_ref;
  else if (op.click_ref) label = op.click_ref;
  // For the patient data rule a fixed text stands in for the label, so that the flagged words are
  // not repeated in the rejection.
  out.summary = out.rule == patient_data::kRule ? std::string(patient_data::kSummary) : clean(label, 80);
  if (op.start_ms && op.end_ms && std::isfinite(*op.start_ms) && std::isfinite(*op.end_ms)) {
    const auto s = util::ms_to_ns(*op.start_ms);
    const auto e = util::ms_to_ns(*op.end_ms);
    // Shown as asked for, without snapping and without a check against the piece's length, since
    // the operation was turned down anyway.
    if (s >= 0 && e >= s) out.range = TimeRange{s, e};
  }
  return out;
}

Outcome Checker::check(const RawOp& op) {
  const auto kind = parse_kind(op.type);
  // Starts as a refusal, which remains the answer when the type is not recognised.
  Step<AssistantProposal> step = refuse("UNKNOWN_KIND", fmt::format("«{}» no es un tipo de operación conocido.", op.type));
  if (kind) {
    switch (*kind) {
      case AssistantOpKind::Chapter: step = chapter(op); break;
      case AssistantOpKind::Transition: step = transition(op); break;
      case AssistantOpKind::ZoomEmphasis: step = zoom(op); break;
      case AssistantOpKind::LowerThird: step = lower_third(op); break;
      case AssistantOpKind::CitationLabel: step = citation(op); break;
      case AssistantOpKind::SubtitleEmphasis: step = emphasis(op); break;
      case AssistantOpKind::ContextCard: step = card(op); break;
      case AssistantOpKind::Cut: step = cut(op); break;
      case AssistantOpKind::RegionHighlight:
      case AssistantOpKind::SectionFrame: step = region(*kind, op); break;
    }
  }
  if (auto* r = std::get_if<Refusal>(&step)) return rejection(op, std::move(*r));
  return std::get<AssistantProposal>(std::move(step));
}

Batch validate_all(const AssistantContext& ctx, std::vector<RawOp> ops) {
  std::vector<std::size_t> order(ops.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Chapters go first because `transition` accepts a chapter start as a change of idea, so a
  // transition listed before its chapter would otherwise be refused. The partition is stable, so
  // the given order still decides which of two competing operations gets the room.
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return ops[i].type == "CHAPTER"; });
  Checker checker(ctx);
  // One slot for each operation in its original place. The order covers each index once, so every
  // slot is filled when it is read below, and rejections come out in the order given.
  std::vector<std::optional<Outcome>> results(ops.size());
  for (const auto i : order) results[i] = checker.check(ops[i]);
  Batch batch;
  for (auto& r : results) {
    if (auto* p = std::get_if<AssistantProposal>(&*r)) {
      batch.proposals.push_back(std::move(*p));
    } else {
      batch.rejections.push_back(std::get<AssistantRejection>(std::move(*r)));
    }
  }
  std::stable_sort(batch.proposals.begin(), batch.proposals.end(),
                   [](const AssistantProposal& a, const AssistantProposal& b) { return a.range.start_ns < b.range.start_ns; });
  return batch;
}

// ---- the four kinds of this file ------------------------------------------------------------------

Step<AssistantProposal> Checker::chapter(const RawOp& op) {
  // Cut at 200, well above the limit of 60, so that an overlong title is refused and not silently
  // shortened into an acceptable one.
  const std::string title = clean(op.title, 200);
  const auto n = util::chars(title);
  if (n < 3 || n > 60) return refuse("INVALID_PARAMS", "El título de un capítulo debe tener entre 3 y 60 caracteres.");
  auto at = aligned_point(context, op);
  if (auto* r = std::get_if<Refusal>(&at)) return std::move(*r);
  const auto [t, session] = std::get<Point>(at);
  // The one-nanosecond span picks the sentence being said at t, as context for judging the title.
  if (patient_data::flagged(context, title, said_during(context, t, util::sat_add(t, 1))))
    return refuse(std::string(patient_data::kRule),
                  "El título contiene algo que parece un dato personal: no se propone rotularlo.");
  const std::int64_t d = context.edl.duration_ns;
  // In a 60 s piece the last instant allowed is 58 s.
  if (t > util::sat_sub(d, 2 * kSec))
    return refuse("TIME_OUT_OF_RANGE", "Un capítulo no puede empezar en los dos últimos segundos de la pieza.");
  std::vector<std::string> said;
  // Figures count as said wherever in the piece they occur, not only near the chapter.
  for (const auto& s : context.sentences)
    for (auto& f : editorial::text::variant::numbers(s.text)) said.push_back(strip_percent(std::move(f)));
  std::vector<std::string> fresh;
  for (auto& f : editorial::text::variant::numbers(title))
    if (std::find(said.begin(), said.end(), strip_percent(f)) == said.end()) fresh.push_back(std::move(f));
  if (!fresh.empty())
    return refuse("CHAPTER_NEW_FIGURE",
                  fmt::format("El título introduce cifras que no se dicen en la pieza: {}.", fmt::join(fresh, ", ")));
  // Exactly 8 s apart is accepted.
  for (const auto c : density.chapters)
    if (abs_diff(c, t) < 8 * kSec) return refuse("CHAPTER_DENSITY", "Ya hay un capítulo a menos de 8 segundos de este.");
  // Recorded only once every check has passed, so a refused chapter blocks nothing. The other
  // kinds follow the same rule.
  density.chapters.push_back(t);
  // Lasts 2.5 s, or less near the end of the piece; the earlier check on t guarantees at least 2
  // s. The session range gets the same length.
  const TimeRange range{t, std::min(util::sat_add(t, 2'500 * kMs), d)};
  const TimeRange srange{session, util::sat_add(session, range.end_ns - range.start_ns)};
  return proposal(AssistantOpKind::Chapter, range, srange, fmt::format("Capítulo en {}: «{}»", clock(t), title), op,
                  params::Chapter{title, op.show_label.value_or(false)}, false);
}

Step<AssistantProposal> Checker::transition(const RawOp& op) {
  TransitionStyle style = TransitionStyle::DipToBlack;
  if (!op.style || *op.style == "DIP_TO_BLACK") style = TransitionStyle::DipToBlack;
  else if (*op.style == "CROSSFADE") style = TransitionStyle::Crossfade;
  else if (*op.style == "FADE") style = TransitionStyle::Fade;
  else return refuse("INVALID_PARAMS", fmt::format("«{}» no es un tipo de transición.", *op.style));
  const double dms = op.duration_ms.value_or(300.0);
  // The limits are tested before rounding, so the conversion to an unsigned number below cannot
  // overflow.
  if (!std::isfinite(dms) || dms < 100.0 || dms > 1000.0)
    return refuse("INVALID_PARAMS", "Una transición debe durar entre 100 y 1000 milisegundos.");
  const auto n = static_cast<std::uint32_t>(std::llround(dms));
  auto at = aligned_point(context, op);
  if (auto* r = std::get_if<Refusal>(&at)) return std::move(*r);
  const auto [t, session] = std::get<Point>(at);
  const std::int64_t d = context.edl.duration_ns;
  // Exact comparison works because `aligned_point` returns the edge itself when it snaps there: a
  // request at 0.2 s with no sentence start nearer becomes 0.
  const bool edge = t == 0 || t == d;
  if (edge && style != TransitionStyle::Fade)
    return refuse("TRANSITION_FADE_POSITION",
                  "Al inicio y al final de la pieza solo cabe un fundido de entrada o de salida.");
  if (!edge && style == TransitionStyle::Fade)
    return refuse("TRANSITION_FADE_POSITION",
                  "El fundido de entrada o salida solo se usa al inicio o al final de la pieza.");
  std::vector<std::int64_t> ideas;
  // Topic starts are positions in the list of sentences; one beyond its end is skipped.
  for (const auto i : context.topic_starts)
    if (i < context.sentences.size()) ideas.push_back(context.sentences[i].start_ns);
  // Includes the chapters accepted earlier in this batch.
  ideas.insert(ideas.end(), density.chapters.begin(), density.chapters.end());
  for (const auto& m : context.markers) ideas.push_back(m.first);
  // Both ends of the piece count as changes of idea, without which a fade in or out would be
  // refused just below.
  ideas.push_back(0);
  ideas.push_back(d);
  if (std::none_of(ideas.begin(), ideas.end(), [t = t](std::int64_t p) { return abs_diff(p, t) <= kSnap; }))
    return refuse("TRANSITION_NOT_AT_TOPIC_CHANGE",
                  fmt::format("En {} no hay un cambio de idea (tema, capítulo o marcador): una transición ahí distrae.",
                              clock(t)));
  if (style == TransitionStyle::Crossfade &&
      std::none_of(context.cuts.begin(), context.cuts.end(), [t = t](std::int64_t c) { return abs_diff(c, t) <= 150 * kMs; }))
    return refuse("CROSSFADE_NEEDS_CUT",
                  "El fundido cruzado une dos tramos: solo se propone donde ya hay un corte.");
  for (const auto m : density.transitions)
    if (abs_diff(m, t) < 6 * kSec)
      return refuse("TRANSITION_DENSITY", "Ya hay una transición a menos de 6 segundos de esta.");
  density.transitions.push_back(t);
  const std::int64_t len = static_cast<std::int64_t>(n) * kMs;
  TimeRange range;
  // A 300 ms fade in covers 0 to 0.3 s, a fade out the last 0.3 s, and any other transition is
  // centred: at 10 s it runs from 9.85 to 10.15 s.
  if (t == 0) range = {0, len};
  else if (t == d) range = {std::max<std::int64_t>(0, d - len), d};  // a piece shorter than the fade: all of it
  else range = {std::max<std::int64_t>(0, t - len / 2), std::min(d, util::sat_add(t, len / 2))};
  const char* label = style == TransitionStyle::Crossfade ? "Fundido cruzado"
                      : style == TransitionStyle::DipToBlack ? "Fundido a negro"
                      : t == 0 ? "Fundido de entrada"
                               : "Fundido de salida";
  // The session range is a single instant, because a transition marks a point and not a stretch of
  // speech.
  return proposal(AssistantOpKind::Transition, range, {session, session},
                  fmt::format("{} de {} ms en {}", label, n, clock(t)), op, params::Transition{style, n}, false);
}

Step<AssistantProposal> Checker::zoom(const RawOp& op) {
  const double scale = op.scale.value_or(1.15);
  if (!std::isfinite(scale) || scale < 1.05 || scale > 1.4)
    return refuse("INVALID_PARAMS", "El zoom de énfasis debe estar entre 1,05× y 1,4×.");
  auto span = aligned(context, op);
  if (auto* r = std::get_if<Refusal>(&span)) return std::move(*r);
  const auto [range, session] = std::get<Span>(span);
  const auto len = range.end_ns - range.start_ns;
  // Measured after snapping, so a request of just 1.5 s is refused if its ends move closer
  // together.
  if (len < 1'500 * kMs || len > 10 * kSec)
    return refuse("INVALID_PARAMS", "Un zoom de énfasis dura entre 1,5 y 10 segundos.");
  // The detector is optional, and without one this check is skipped. It is given only the words
  // inside the span, not the whole sentences around it.
  if (context.patient_data && !context.patient_data(words_during(context, range.start_ns, range.end_ns)).empty())
    return refuse(std::string(patient_data::kRule),
                  "En ese tramo se dice algo que parece un dato personal: no se propone acercar la imagen.");
  // The existing zoom must keep 6 s clear on both sides: one from 10 to 14 s blocks a zoom that
  // starts before 20 s and ends after 4 s.
  for (const auto& r : density.zooms)
    if (r.start_ns < util::sat_add(range.end_ns, 6 * kSec) && r.end_ns > util::sat_sub(range.start_ns, 6 * kSec))
      return refuse("ZOOM_DENSITY", "Ya hay un zoom en ese tramo o a menos de 6 segundos.");
  density.zooms.push_back(range);
  // The last argument asks for a manual review, which the other kinds checked here do not.
  return proposal(AssistantOpKind::ZoomEmphasis, range, session,
                  fmt::format("Zoom de énfasis ({}×) en {}", util::fixed(scale, 2), clock(range.start_ns)), op,
                  params::ZoomEmphasis{scale}, true);
}

Step<AssistantProposal> Checker::lower_third(const RawOp& op) {
  if (context.brand_name.empty())
    return refuse("NO_BRAND_NAME", "No hay nombre público en tu perfil de marca: complétalo para rotular con él.");
  if (density.lower_third) return refuse("DUPLICATE", "La pieza ya tiene un rótulo inferior con el nombre.");
  // Uses the range as given, without snapping, because a name label does not depend on what is
  // being said.
  auto raw = raw_range(context, op, true);
  if (auto* r = std::get_if<Refusal>(&raw)) return std::move(*r);
  const auto [s, e] = std::get<TimeRange>(raw);
  if (s > 15 * kSec) return refuse("TIME_OUT_OF_RANGE", "El rótulo con el nombre va en los primeros 15 segundos.");
  const std::int64_t d = context.edl.duration_ns;
  // Between 3 and 6 s whatever was asked, and moved earlier if it would run past the end. A point
  // at 9 s in a 10 s piece becomes 7 to 10 s; in a piece shorter than 3 s the label covers all of
  // it.
  const std::int64_t len = std::clamp<std::int64_t>(e - s, 3 * kSec, 6 * kSec);
  const std::int64_t s2 = std::min(s, std::max<std::int64_t>(0, d - len));
  const std::int64_t e2 = std::min(util::sat_add(s2, len), d);
  // Looked up for the moved start, so that the session range matches what is shown.
  const auto session = session_of(context.ranges, s2);
  if (!session) return refuse("TIME_OUT_OF_RANGE", "El rótulo no cae sobre material de la pieza.");
  density.lower_third = true;
  return proposal(AssistantOpKind::LowerThird, {s2, e2}, {*session, util::sat_add(*session, e2 - s2)},
                  fmt::format("Rótulo inferior con tu nombre: {}", context.brand_name), op,
                  params::LowerThird{context.brand_name, context.brand_title}, false);
}

Step<AssistantProposal> Checker::emphasis(const RawOp& op) {
  std::vector<std::string> phrases;
  for (const auto& w : op.words.value_or(std::vector<std::string>{})) {
    // Entries that are blank after cleaning are dropped here, before the count of 1 to 3 is
    // tested.
    auto c = clean(w, 60);
    if (!c.empty()) phrases.push_back(std::move(c));
  }
  if (phrases.empty() || phrases.size() > 3)
    return refuse("INVALID_PARAMS", "El énfasis necesita entre 1 y 3 palabras o cifras.");
  auto span = aligned(context, op);
  if (auto* r = std::get_if<Refusal>(&span)) return std::move(*r);
  const auto [range, session] = std::get<Span>(span);
  const auto [s, e] = range;
  // The words of the span in spoken order and normalised, so that case and the like do not decide
  // the match; the phrases go through the same `norm`.
  std::vector<std::string> spoken;
  for (const auto& sent : context.sentences) {
    if (!(sent.start_ns < e && sent.end_ns > s)) continue;
    for (const auto& w : sent.words) {
      if (!(w.start_ns < e && w.end_ns > s)) continue;
      auto n = analysis::text::norm(w.text);
      if (!n.empty()) spoken.push_back(std::move(n));
    }
  }
  for (const auto& phrase : phrases) {
    std::vector<std::string> tokens;
    for (const auto& piece : analysis::text::split_ws(phrase)) {
      auto n = analysis::text::norm(piece);
      if (!n.empty()) tokens.push_back(std::move(n));
    }
    // A phrase needs one word that is not a stopword, or one holding a digit. A phrase with no
    // tokens left fails here as well, which matters because the search below would find an empty
    // sequence anywhere.
    const bool keyword = std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) {
      return !analysis::text::is_stopword(t) || std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    if (!keyword) return refuse("INVALID_PARAMS", fmt::format("«{}» no es una palabra clave que destacar.", phrase));
    // The tokens must be said one after another and in this order; the same words scattered over
    // the span do not count.
    if (std::search(spoken.begin(), spoken.end(), tokens.begin(), tokens.end()) == spoken.end())
      return refuse("EMPHASIS_WORD_NOT_SPOKEN",
                    fmt::format("«{}» no se dice entre {} y {}.", phrase, clock(s), clock(e)));
  }
  // Whole sentences are used as context, so a phrase is judged with what surrounds it even outside
  // the span.
  const std::string around = said_during(context, s, e);
  for (const auto& phrase : phrases)
    if (patient_data::flagged(context, phrase, around))
      return refuse(std::string(patient_data::kRule),
                    "Lo que se destacaría parece un dato personal: no se propone resaltarlo en los subtítulos.");
  for (const auto& r : density.emphases)
    if (r.start_ns < e && r.end_ns > s) return refuse("EMPHASIS_DENSITY", "Ese tramo ya tiene palabras destacadas.");
  // One emphasis for every 4 s of the piece, but never fewer than 3: a 60 s piece allows 15 and an
  // 8 s piece 3.
  const auto cap = std::max<std::int64_t>(3, context.edl.duration_ns / (4 * kSec));
  if (static_cast<std::int64_t>(density.emphases.size()) >= cap)
    return refuse("EMPHASIS_DENSITY",
                  "Demasiados énfasis para la duración de la pieza: si todo destaca, nada destaca.");
  density.emphases.push_back(range);
  return proposal(AssistantOpKind::SubtitleEmphasis, range, session,
                  fmt::format("Destacar en los subtítulos: {}", fmt::join(phrases, ", ")), op,
                  params::SubtitleEmphasis{phrases}, false);
}

Step<AssistantProposal> Checker::citation(const RawOp& op) {
  const std::string ref = clean(op.source_ref, 40);
  const auto src = std::find_if(context.sources.begin(), context.sources.end(), [&](const auto& x) { return x.id == ref; });
  if (src == context.sources.end())
    return refuse("UNKNOWN_SOURCE",
                  fmt::format("La fuente «{}» no está entre las {} vinculadas a esta pieza: no se cita nada que no esté "
                              "en tu biblioteca.",
                              ref, context.sources.size()));
  auto span = aligned(context, op);
  if (auto* r = std::get_if<Refusal>(&span)) return std::move(*r);
  auto [range, session] = std::get<Span>(span);
  // References into `range`, so that the adjustments below change the range that is proposed.
  auto& [s, e] = range;
  // Picks the source's first claim said in the span or within 1 s of it; claims without a range
  // never match. This runs before the length is adjusted, so lengthening a label cannot bring in a
  // claim said later.
  const auto claim = std::find_if(src->claims.begin(), src->claims.end(), [s = s, e = e](const ClaimRef& c) {
    return c.range && c.range->start_ns < util::sat_add(e, kSec) && c.range->end_ns > util::sat_sub(s, kSec);
  });
  if (claim == src->claims.end())
    return refuse("CITATION_NOT_WHERE_SAID", fmt::format("Entre {} y {} no se dice ninguna afirmación enlazada a {}.",
                                                         clock(s), clock(e), src->label));
  // A label that is too long keeps its start and loses its tail, on the timeline and in the
  // session alike.
  if (e - s > 8 * kSec) {
    e = s + 8 * kSec;
    session.end_ns = util::sat_add(session.start_ns, 8 * kSec);
  }
  // A span under 2 s is stretched to 4 s, as far as the piece allows: 10 to 11.2 s becomes 10 to
  // 14 s, or 10 to 12 s if the piece ends there.
  if (e - s < 2 * kSec) {
    e = std::min(util::sat_add(s, 4 * kSec), context.edl.duration_ns);
    session.end_ns = util::sat_add(session.start_ns, e - s);
  }
  const std::string& source_id = src->source.id;
  // Compared with the final length, since a stretched label may reach one that the original span
  // did not touch. Labels of different sources may overlap.
  for (const auto& [id, r] : density.citations)
    if (id == source_id && r.start_ns < e && r.end_ns > s)
      return refuse("DUPLICATE", "Ese tramo ya muestra el rótulo de esa fuente.");
  density.citations.emplace_back(source_id, range);
  return proposal(AssistantOpKind::CitationLabel, range, session,
                  fmt::format("Rótulo bibliográfico en {}: {}", clock(s), src->label), op,
                  params::CitationLabel{source_id, claim->id, src->label}, false);
}

}  // namespace media::assistant::validate
