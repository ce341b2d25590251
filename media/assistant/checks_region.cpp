// Highlights and framings of the screen recording. The model never sees the picture: an operation
// may only name an element read on this computer or a recorded click, and the rectangle is taken
// from there. The element must be on screen during the span, not be personal data, and be neither
// tiny nor nearly the whole screen; highlights and zooms do not pile up.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "media/assistant/util.hpp"
#include "media/assistant/validate.hpp"

namespace media::assistant::validate {

namespace region_checks {

constexpr std::int64_t kMs = util::kMsNs;
constexpr std::int64_t kMinSpan = 1'200 * kMs;
constexpr std::int64_t kMaxSpan = 10'000 * kMs;
// Grace at the end of the window only; a span may not start before the window opens.
constexpr std::int64_t kEndSlack = 1'000 * kMs;

// Where a highlight or framing may go and when. The text stays empty for a click that hit no known
// element.
struct Anchor {
  NormRect rect;
  std::string text;
  std::string element;   // the element's id, or the click's
  TimeRange window;      // session time
};

// Spans that merely touch do not overlap: 2 to 5 s and 5 to 8 s can both stand.
bool overlaps(const TimeRange& r, std::int64_t s, std::int64_t e) { return r.start_ns < e && r.end_ns > s; }

// An element reference wins over a click reference when the operation has both; with neither, it
// is refused.
Step<Anchor> anchor(const ScreenMap& screen, const RawOp& op) {
  if (op.element_ref) {
    const std::string ref = clean(op.element_ref, 20);
    const auto el = std::find_if(screen.elements.begin(), screen.elements.end(),
                                 [&](const ScreenElement& x) { return x.id == ref; });
    if (el == screen.elements.end())
      return Refusal{"UNKNOWN_REGION",
                     fmt::format("«{}» no es un elemento del mapa de pantalla: el asistente no puede inventar coordenadas.",
                                 ref)};
    if (el->sensitive)
      return Refusal{"REGION_SENSITIVE", "Ese texto de la pantalla parece un dato personal: no se propone resaltarlo."};
    // An element seen from 10 to 20 s gets the window 8.5 to 23 s.
    return Anchor{el->rect, el->text, el->id,
                  {util::sat_sub(el->first_seen_ns, 1'500 * kMs), util::sat_add(el->last_seen_ns, 3'000 * kMs)}};
  }
  if (op.click_ref) {
    const std::string ref = clean(op.click_ref, 20);
    const auto click = std::find_if(screen.clicks.begin(), screen.clicks.end(),
                                    [&](const ScreenClick& x) { return x.id == ref; });
    if (click == screen.clicks.end())
      return Refusal{"UNKNOWN_REGION", fmt::format("«{}» no es un clic registrado.", ref)};
    Anchor a;
    a.element = click->id;
    // A click at 10 s allows 7 to 16 s.
    a.window = {util::sat_sub(click->at_ns, 3'000 * kMs), util::sat_add(click->at_ns, 6'000 * kMs)};
    // A click on a known element takes that element's rectangle and text, and its personal-data
    // refusal too.
    if (const ScreenElement* el = screen.element_at(*click)) {
      if (el->sensitive)
        return Refusal{"REGION_SENSITIVE", "El texto pulsado parece un dato personal: no se propone resaltarlo."};
      a.rect = el->rect;
      a.text = el->text;
    } else {
      // With no element under the click, a box of 0.18 by 0.1 is centred on it and pushed back
      // inside the picture. A click at (0.95, 0.5) would start at x 0.86, which is held to 0.82 so
      // that the right edge lands on 1; y becomes 0.45.
      a.rect = NormRect{std::fmin(0.82, std::fmax(0.0, click->x - 0.09)), std::fmin(0.9, std::fmax(0.0, click->y - 0.05)),
                        0.18, 0.1};
    }
    return a;
  }
  return Refusal{"UNKNOWN_REGION", "La operación no referencia ningún elemento del mapa de pantalla ni ningún clic."};
}

}  // namespace region_checks

// Not const: each accepted span is recorded in density, so the order of the operations decides
// which of two overlapping ones is kept.
Step<AssistantProposal> Checker::region(AssistantOpKind kind, const RawOp& op) {
  using namespace region_checks;
  if (!context.has_screen_media) return Refusal{"NO_SCREEN", "La pieza no tiene pista de pantalla."};
  auto anchored = anchor(context.screen, op);
  if (auto* r = std::get_if<Refusal>(&anchored)) return std::move(*r);
  auto a = std::get<Anchor>(std::move(anchored));
  // A second test on top of the element's own sensitive flag, made on the text before it can reach
  // a summary or the parameters.
  if (!a.text.empty() && patient_data::flagged(context, a.text))
    return Refusal{std::string(patient_data::kRule),
                   "Ese texto de la pantalla parece un dato personal: no se propone resaltarlo."};

  auto raw = raw_range(context, op, false);
  if (auto* r = std::get_if<Refusal>(&raw)) return std::move(*r);
  const std::int64_t s = std::get<TimeRange>(raw).start_ns;
  const std::int64_t e = std::get<TimeRange>(raw).end_ns;
  if (e - s < kMinSpan || e - s > kMaxSpan)
    return Refusal{"INVALID_PARAMS", "Un resaltado o un encuadre dura entre 1,2 y 10 segundos."};
  // The anchor's window is in session time, so both ends must be mapped before they can be
  // compared with it.
  const auto s1 = session_of(context.ranges, s);
  const auto s2 = session_of(context.ranges, e);
  if (!s1 || !s2) return Refusal{"TIME_OUT_OF_RANGE", "El intervalo no cae sobre material de la pieza."};
  // The last condition refuses a span whose ends map to the same or a reversed order in the
  // recording.
  if (*s2 > util::sat_add(a.window.end_ns, kEndSlack) || *s1 < a.window.start_ns || *s2 <= *s1)
    return Refusal{"REGION_OUT_OF_TIME",
                   fmt::format("Entre {} y {} ese elemento no está en pantalla (o el clic queda lejos).", clock(s),
                               clock(e))};
  const auto& r = a.rect;
  // The area limit catches what the sides let through: 0.012 by 0.01 passes both, but its area of
  // 0.00012 is too small.
  if (r.h < 0.008 || r.w < 0.012 || r.w * r.h < 0.0002)
    return Refusal{"REGION_SIZE", "La región es demasiado pequeña para resaltarla con seguridad."};
  // Likewise 0.8 by 0.8 passes on each side and fails on its area, 0.64.
  if (r.h > 0.9 || r.w > 0.95 || r.w * r.h > 0.6)
    return Refusal{"REGION_SIZE", "La región ocupa casi toda la pantalla: resaltarla no aporta nada."};
  const std::string name = a.text.empty() ? std::string("la zona del clic") : quote(a.text);
  const TimeRange range{s, e};
  const TimeRange session{*s1, *s2};

  // Zooms are compared with zooms and highlights with highlights, so a framing and a highlight may
  // share a span.
  if (kind == AssistantOpKind::SectionFrame) {
    if (std::any_of(density.zooms.begin(), density.zooms.end(), [&](const TimeRange& z) { return overlaps(z, s, e); }))
      return Refusal{"ZOOM_DENSITY", "Ya hay un zoom en ese tramo."};
    density.zooms.push_back(range);
    return proposal(kind, range, session, fmt::format("Encuadrar {} en {}", name, clock(s)), op,
                    params::SectionFrame{r, util::frame_scale(r), std::move(a.text), std::move(a.element)}, true);
  }
  if (std::any_of(density.regions.begin(), density.regions.end(), [&](const TimeRange& z) { return overlaps(z, s, e); }))
    return Refusal{"REGION_DENSITY", "Ya hay otro resaltado en ese tramo."};
  density.regions.push_back(range);
  // Without a focus value the operation is a plain highlight.
  const bool focus = op.focus.value_or(false);
  return proposal(kind, range, session, fmt::format("{} {} en {}", focus ? "Foco sobre" : "Resaltar", name, clock(s)), op,
                  params::RegionHighlight{r, focus, std::move(a.text), std::move(a.element)}, true);
}

}  // namespace media::assistant::validate
