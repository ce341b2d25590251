/*
 * Decides whether a piece may leave as a final, as a draft or not at all, and turns an edit list
 * into the text and JSON that go with an export. `clearance` fetches the review gate and hands
 * over to `clearance_with`, whose answer `check_request` turns into a pass or a refusal. Two lists
 * in that answer carry the decision: `blocking` stops drafts and finals alike,
 * `draft_only_reasons` stops finals. The other functions read the list and build strings or JSON
 * from it, without touching disk or keeping state between calls.
 */
#include "media/export/gate.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/context/context.hpp"
#include "media/overlays/overlays.hpp"
#include "core/proc/text.hpp"

namespace media::export_ {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::AspectPreset;
using contracts::media::EditDecisionList;
namespace m = contracts::media;

namespace {

constexpr std::string_view kSep = " · ";

// Puts the separator before each part but the first, so "a" and "b" give "a · b" and an empty
// vector gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kSep;
    out += parts[i];
  }
  return out;
}

// Looks through every track whatever its kind. An item of another kind yields a null pointer from
// `get_if`, so `pred` is not called for it.
template <typename Kind, typename Pred>
std::size_t count_enabled(const EditDecisionList& list, Pred pred) {
  std::size_t n = 0;
  for (const auto& t : list.tracks) {
    for (const auto& it : t.items) {
      if (!it.enabled) continue;
      if (const auto* k = std::get_if<Kind>(&it.kind); k && pred(*k)) ++n;
    }
  }
  return n;
}

template <typename Kind>
std::size_t count_enabled(const EditDecisionList& list) {
  return count_enabled<Kind>(list, [](const Kind&) { return true; });
}

// JSON has no NaN or infinity, so such a value is stored as an explicit null.
nlohmann::json finite_or_null(float v) { return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nullptr; }

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, which leaves one count per
  // code point: "Capítulos" is 10 bytes but counts as 9.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The underline is measured in code points, not bytes, so that accented headings do not get a line
// that is too long.
void heading(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
  out.append(scalar_count(text), '-');
  out += '\n';
}

}  // namespace

// `companion_text` and the job titles swap the 'x' of these labels for ':', so a new label must
// keep the same shape.
std::string_view aspect_label(AspectPreset aspect) noexcept {
  switch (aspect) {
    case AspectPreset::Vertical9x16: return "9x16";
    case AspectPreset::Square1x1: return "1x1";
    case AspectPreset::Portrait4x5: return "4x5";
    case AspectPreset::Horizontal16x9: return "16x9";
  }
  // Reached just for a value outside the enumerators. Leaving out a default label lets compilers
  // that check enum switches flag a preset without a case.
  return "9x16";
}

// Starts from the gate's answer, or from the piece's own review status when there is no gate, and
// then adds what the list and the status imply. Reasons are added and none removed, so this step
// can make the answer stricter but not looser.
contracts::Result<ExportClearance> clearance_with(contracts::traits::ReviewGate* gate,
                                                  const contracts::ContentPiece& piece, const EditDecisionList& list) {
  ExportClearance c;
  if (!gate) {
    c.piece_id = piece.id;
    c.review_status = piece.review_status;
    // One entry here is enough for `check_request` to refuse a final, while a draft still passes.
    c.draft_only_reasons.emplace_back(kNoEngine);
  } else {
    auto answer = gate->export_clearance(piece.id);
    if (!answer) return fail(std::move(answer.error()));
    c = std::move(*answer);
  }
  // Counted on both paths: a piece the gate has approved still drops to draft-only while an
  // enabled mask needs manual review.
  const auto masks = count_enabled<m::Mask>(list, [](const m::Mask& k) { return k.needs_manual_review; });
  if (masks > 0) {
    c.draft_only_reasons.push_back(fmt::format("{} máscara(s) de privacidad sin revisar a mano en todo su intervalo.", masks));
  }
  // `check_request` looks at `blocking` and not at the status, so a blocked status needs an entry
  // there. Reasons already given by the gate are more specific and are left alone.
  if (c.review_status == contracts::ReviewStatus::Bloqueado && c.blocking.empty()) {
    c.blocking.emplace_back("La pieza está en estado BLOQUEADO en Revisión.");
  }
  return c;
}

contracts::Result<ExportClearance> clearance(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                                             const EditDecisionList& list) {
  // The slot's lock is held only while the handle is copied, never across the review.
  const std::shared_ptr<contracts::traits::ReviewGate> gate = ctx.services.review_gate();
  // The local shared pointer keeps the gate alive until this call returns, so the raw pointer
  // stays valid throughout.
  return clearance_with(gate.get(), piece, list);
}

// The order matters: blocking entries are tested before the draft shortcut, so they stop drafts
// too. After that a draft passes whatever its reasons, and a final needs both human approval and
// an empty reason list.
contracts::Status check_request(const ExportClearance& c, bool final_export) {
  if (!c.blocking.empty()) {
    return fail(AppError::make(ErrorCode::ReviewRequired, "La pieza tiene bloqueos de revisión y no se puede exportar.")
                    .with_detail(join(c.blocking))
                    .with_recovery("Corrige o excluye lo señalado en Revisión. No existe exportación que lo omita."));
  }
  if (!final_export) return {};
  if (c.human_approved && c.draft_only_reasons.empty()) return {};
  // A missing approval is listed first and the other reasons follow, so the user sees in one
  // message everything that keeps the final back.
  std::vector<std::string> reasons;
  if (!c.human_approved) reasons.emplace_back("Falta la aprobación humana vigente para el contenido actual.");
  reasons.insert(reasons.end(), c.draft_only_reasons.begin(), c.draft_only_reasons.end());
  return fail(AppError::make(ErrorCode::ReviewRequired, "La pieza aún no puede exportarse como versión final.")
                  .with_detail(join(reasons))
                  .with_recovery("Completa la revisión y fírmala, o exporta un borrador de trabajo (queda marcado como "
                                 "BORRADOR)."));
}

// A draft in vertical format of list "e1" gives "export:e1:9x16:borrador". The list's revision and
// the pixel size are not part of the subject.
std::string subject_for(std::string_view edl_id, const m::ExportSettings& settings, bool final_export) {
  return fmt::format("export:{}:{}:{}", edl_id, aspect_label(settings.aspect), final_export ? "final" : "borrador");
}

nlohmann::json decisions(const EditDecisionList& list) {
  std::size_t media_spans = 0;
  for (const auto& t : list.tracks) {
    const bool holds_media = std::any_of(t.items.begin(), t.items.end(),
                                         [](const m::EdlItem& it) { return std::holds_alternative<m::Media>(it.kind); });
    if (!holds_media) continue;
    // Just the first track holding a media item is measured, hence the break. Its enabled items
    // are counted whatever their kind.
    media_spans = static_cast<std::size_t>(std::count_if(t.items.begin(), t.items.end(), [](const m::EdlItem& it) { return it.enabled; }));
    break;
  }
  nlohmann::json chapters = nlohmann::json::array();
  for (const auto& ch : overlays::chapters(list)) {
    // Integer division drops the remainder: 1'999'999 ns becomes 1 ms.
    chapters.push_back({{"inicio_ms", ch.start_ns / 1'000'000}, {"titulo", ch.label}});
  }
  nlohmann::json captions = nlohmann::json::array();
  for (const auto& t : list.tracks) {
    for (const auto& it : t.items) {
      const auto* c = std::get_if<m::Citation>(&it.kind);
      if (!it.enabled || !c) continue;
      // A citation without a claim still gets the "claim_id" key, with null, so each entry has the
      // same keys.
      captions.push_back({{"source_id", c->source_id},
                          {"claim_id", c->claim_id ? nlohmann::json(*c->claim_id) : nlohmann::json(nullptr)},
                          {"rotulo", c->label}});
    }
  }
  nlohmann::json out = nlohmann::json::object();
  out["tramos_de_medios"] = media_spans;
  // Four spans meet at three cuts. The test for zero is needed because the count is unsigned and 0
  // - 1 would wrap to a huge number.
  out["cortes_aplicados"] = media_spans > 0 ? media_spans - 1 : 0;
  out["subtitulos"] = count_enabled<m::Subtitle>(list);
  out["titulos"] = count_enabled<m::Title>(list);
  out["mascaras"] = count_enabled<m::Mask>(list);
  out["mascaras_sin_revision_manual"] = count_enabled<m::Mask>(list, [](const m::Mask& k) { return k.needs_manual_review; });
  out["zooms"] = count_enabled<m::Zoom>(list);
  out["zooms_automaticos"] = count_enabled<m::Zoom>(list, [](const m::Zoom& k) { return k.auto_; });
  out["transiciones"] = count_enabled<m::Transition>(list);
  // These cards are titles with a special style, so they are included in "titulos" as well; the
  // two numbers must not be added up.
  out["tarjetas_de_contexto"] = count_enabled<m::Title>(
      list, [](const m::Title& k) { return k.style == "CONTEXT_CARD" || k.style == "CONTEXT_CARD_SIDE"; });
  out["capitulos"] = std::move(chapters);
  out["enfasis_de_subtitulos"] = count_enabled<m::SubtitleEmphasis>(list);
  out["resaltados_de_region"] = count_enabled<m::RegionHighlight>(list);
  // Adds zooms and region highlights that still need a manual look; masks have their own count
  // above.
  out["regiones_sin_revision_manual"] =
      count_enabled<m::Zoom>(list, [](const m::Zoom& k) { return k.needs_manual_review; }) +
      count_enabled<m::RegionHighlight>(list, [](const m::RegionHighlight& k) { return k.needs_manual_review; });
  out["rotulos_bibliograficos"] = std::move(captions);
  out["audio"] = {{"nivelado", list.audio.normalize},
                  {"objetivo_lufs", finite_or_null(list.audio.target_lufs)},
                  {"limitador", list.audio.limiter},
                  {"reduccion_ruido", finite_or_null(list.audio.noise_reduction)}};
  return out;
}

// Collects the cues with their start times, sorts them across tracks and joins them: "b" at 2 s
// and "a" at 1 s give "a b".
std::string subtitle_text(const EditDecisionList& list) {
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  for (const auto& t : list.tracks) {
    if (t.kind != m::EdlTrackKind::Subtitles) continue;
    for (const auto& it : t.items) {
      const auto* s = std::get_if<m::Subtitle>(&it.kind);
      if (!it.enabled || !s) continue;
      std::string text = s->text;
      // A line break inside a cue is layout for the screen; as a space it lets the text run on as
      // prose.
      std::replace(text.begin(), text.end(), '\n', ' ');
      pairs.emplace_back(it.timeline.start_ns, std::move(text));
    }
  }
  // The stable sort keeps cues with the same start in list order, so the same list gives the same
  // text.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ' ';
    out += pairs[i].second;
  }
  return out;
}

std::string companion_text(const EditDecisionList& list, const m::ExportSettings& settings,
                           const ExportClearance& clearance, const std::optional<CompanionReferences>& refs,
                           bool draft) {
  std::string out;
  if (draft) out += "BORRADOR DE TRABAJO — sin aprobación humana. No apto para publicar.\n\n";
  out += list.title;
  out += '\n';
  // At least three signs are drawn, so an empty title still gets a visible underline.
  out.append(std::max<std::size_t>(scalar_count(list.title), 3), '=');
  out += "\n\n";

  std::string aspect(aspect_label(settings.aspect));
  std::replace(aspect.begin(), aspect.end(), 'x', ':');
  // Under the default rounding mode 12.5 s prints as 12 and 13.5 s as 14.
  const double seconds = std::nearbyint(static_cast<double>(list.duration_ns) / 1e9);  // ties to even
  out += fmt::format("Formato: {}×{} ({}), {:.0f} s.\n", settings.width, settings.height, aspect, seconds);
  out += fmt::format("Estado de revisión al exportar: {} · aprobación humana: {}.\n\n", contracts::review_status_printed(clearance.review_status),
                     clearance.human_approved ? "sí" : "no");

  heading(out, "Texto de la pieza (para adaptar como descripción)");
  const std::string spoken = subtitle_text(list);
  // `trimmed` is a view, so the full text is kept in a named local until it has been appended.
  const std::string_view trimmed = core::proc::trim_ws(spoken);
  out += trimmed.empty() ? std::string_view("(La pieza no tiene subtítulos ni transcripción asociada.)") : trimmed;
  out += "\n\n";

  if (const auto chapters = overlays::chapters(list); !chapters.empty()) {
    heading(out, "Capítulos");
    for (const auto& ch : chapters) {
      // A negative start is shown as 00:00. Minutes do not roll over into hours: 3725 s prints as
      // "62:05".
      const std::int64_t s = std::max<std::int64_t>(ch.start_ns / 1'000'000'000, 0);
      out += fmt::format("{:02}:{:02} {}\n", s / 60, s % 60, ch.label);
    }
    out += '\n';
  }

  heading(out, "Referencias");
  // A missing `refs` means nobody could look the references up, while an empty list means there
  // are none. The reader must be able to tell these apart.
  if (!refs) {
    out += "No disponibles: el motor de evidencia no está cargado. No se han generado referencias.\n";
  } else if (refs->references.empty()) {
    out += "Esta pieza no tiene referencias vinculadas.\n";
  } else {
    for (std::size_t i = 0; i < refs->references.size(); ++i) out += fmt::format("{}. {}\n", i + 1, refs->references[i]);
  }
  out += '\n';

  // The views point into `list`, which outlives them. With no enabled citation the whole section
  // is left out.
  std::vector<std::string_view> labels;
  for (const auto& t : list.tracks) {
    for (const auto& it : t.items) {
      if (const auto* c = std::get_if<m::Citation>(&it.kind); it.enabled && c) labels.push_back(c->label);
    }
  }
  if (!labels.empty()) {
    heading(out, "Rótulos bibliográficos en pantalla");
    for (const auto l : labels) out += fmt::format("- {}\n", l);
    out += '\n';
  }

  heading(out, "Conflictos de intereses");
  if (!refs) {
    out += "No disponibles: el motor de evidencia no está cargado.\n";
  } else if (refs->coi_statements.empty()) {
    out += "Sin declaraciones aplicables registradas para esta pieza.\n";
  } else {
    for (const auto& s : refs->coi_statements) out += fmt::format("- {}\n", s);
  }
  out += '\n';

  // Unlike references and conflicts of interest, this section appears just when it has entries.
  if (refs && !refs->limitations.empty()) {
    heading(out, "Limitaciones de la comprobación");
    for (const auto& s : refs->limitations) out += fmt::format("- {}\n", s);
    out += '\n';
  }
  out += "Generado por Lumivale. Este texto no se publica automáticamente.\n";
  return out;
}

}  // namespace media::export_
