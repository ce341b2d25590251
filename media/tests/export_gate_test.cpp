/*
 * Checks the rules that decide whether a piece may leave as a final or only as a draft, and the
 * counts and texts that go with an export. clearance_with asks a review gate, here a scripted
 * fake, and adds reasons drawn from the edit list; check_request then accepts or refuses one
 * request from that clearance. The later tests feed hand-built edit lists to decisions and
 * companion_text and mostly compare exact text, so a changed space fails them.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/export/gate.hpp"
#include "media/tests/edl_builders.hpp"

namespace export_gate_test {

using namespace edl_builders;
using namespace media::export_;
namespace m = contracts::media;
using contracts::ReviewStatus;

constexpr std::int64_t kSec = 1'000'000'000;

// Replaces the review engine with a scripted reply: a test sets answer or error, calls
// clearance_with and reads asked to see which piece ids were requested. While error is set it wins
// over answer.
class FakeGate final : public contracts::traits::ReviewGate {
 public:
  contracts::Result<ExportClearance> export_clearance(std::string_view piece_id) override {
    // The id is copied before the error check, so a failing call is recorded too.
    asked.emplace_back(piece_id);
    if (error) return contracts::fail(*error);
    return answer;
  }
  contracts::Result<CompanionReferences> companion_references(std::string_view) override { return CompanionReferences{}; }
  ExportClearance answer;
  std::optional<contracts::AppError> error;
  std::vector<std::string> asked;
};

m::EdlItem mask(bool review, bool enabled = true) {
  m::Mask k;
  k.needs_manual_review = review;
  return item(0, kSec, k, enabled);
}

contracts::ContentPiece piece(ReviewStatus status = ReviewStatus::Verificado) {
  contracts::ContentPiece p;
  p.id = "p1";
  p.project_id = "pr1";
  p.review_status = status;
  return p;
}

TEST(ExportClearanceRules, WithAndWithoutGate) {
  m::EditDecisionList plain;
  m::EditDecisionList masked;
  // Of the four masks one is disabled and one needs no review, so the reason below must say 2.
  masked.tracks = {track(m::EdlTrackKind::Masks, {mask(true), mask(true), mask(true, false), mask(false)})};

  auto local = clearance_with(nullptr, piece(ReviewStatus::Revisar), plain);
  ASSERT_TRUE(local);
  // Without a gate the piece keeps its own status, human_approved is false and kNoEngine becomes a
  // draft-only reason, not a blocking one, so drafts remain possible.
  EXPECT_EQ(*local, (ExportClearance{"p1", ReviewStatus::Revisar, false, {}, {std::string(kNoEngine)}}));

  FakeGate gate;
  gate.answer = {"p1", ReviewStatus::Verificado, true, {}, {}};
  auto approved = clearance_with(&gate, piece(), masked);
  ASSERT_TRUE(approved);
  EXPECT_EQ(gate.asked, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(approved->draft_only_reasons,
            (std::vector<std::string>{"2 máscara(s) de privacidad sin revisar a mano en todo su intervalo."}));

  // A blocked status with an empty blocking list still has to block, so a general sentence is
  // supplied; once the gate gives its own reason, that one stands alone.
  gate.answer = {"p1", ReviewStatus::Bloqueado, false, {}, {}};
  auto blocked = clearance_with(&gate, piece(), plain);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->blocking, (std::vector<std::string>{"La pieza está en estado BLOQUEADO en Revisión."}));
  gate.answer.blocking = {"Dato de paciente"};
  EXPECT_EQ(clearance_with(&gate, piece(), plain)->blocking, (std::vector<std::string>{"Dato de paciente"}));

  // A gate failure is handed on unchanged; falling back to the no-engine clearance would hide it
  // behind a draft-only reason.
  gate.error = contracts::AppError::internal("el contexto de aplicación ya no existe");
  auto failed = clearance_with(&gate, piece(), plain);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), *gate.error);
}

// check_request looks at blocking reasons first, for drafts and finals alike; only a final goes on
// to need approval and an empty list of draft-only reasons. The refusal joins its reasons with " ·
// ", the missing approval ahead of the others.
TEST(ExportClearanceRules, RequestCheckOrder) {
  const std::string no_approval = "Falta la aprobación humana vigente para el contenido actual.";
  const std::string masks = "2 máscara(s) de privacidad sin revisar a mano en todo su intervalo.";
  struct Case {
    const char* name;
    ExportClearance c;
    bool final_export;
    std::optional<std::string> refused_message;
    std::string detail;
  };
  const std::string blocked_msg = "La pieza tiene bloqueos de revisión y no se puede exportar.";
  const std::string final_msg = "La pieza aún no puede exportarse como versión final.";
  // The two Verificado rows without reasons differ only in human_approved: a verified status alone
  // does not open the final, the approval does.
  const std::vector<Case> cases{
      {"no engine final", {"p", ReviewStatus::NoEvaluado, false, {}, {std::string(kNoEngine)}}, true, final_msg,
       no_approval + " · " + std::string(kNoEngine)},
      {"no engine draft", {"p", ReviewStatus::NoEvaluado, false, {}, {std::string(kNoEngine)}}, false, std::nullopt, ""},
      {"approved with masks final", {"p", ReviewStatus::Verificado, true, {}, {masks}}, true, final_msg, masks},
      {"approved with masks draft", {"p", ReviewStatus::Verificado, true, {}, {masks}}, false, std::nullopt, ""},
      {"two blocking reasons draft", {"p", ReviewStatus::Revisar, true, {"uno", "dos"}, {}}, false, blocked_msg,
       "uno · dos"},
      {"blocking beats approval", {"p", ReviewStatus::Verificado, true, {"uno"}, {}}, true, blocked_msg, "uno"},
      {"approved final", {"p", ReviewStatus::Verificado, true, {}, {}}, true, std::nullopt, ""},
      {"unapproved without reasons", {"p", ReviewStatus::Verificado, false, {}, {}}, true, final_msg, no_approval},
  };
  for (const auto& c : cases) {
    auto st = check_request(c.c, c.final_export);
    if (!c.refused_message) {
      EXPECT_TRUE(st) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code, contracts::ErrorCode::ReviewRequired) << c.name;
    EXPECT_FALSE(st.error().retryable);
    EXPECT_EQ(st.error().message, *c.refused_message) << c.name;
    EXPECT_EQ(st.error().detail, std::optional<std::string>(c.detail)) << c.name;
    EXPECT_TRUE(st.error().recovery) << c.name;
  }
}

// The subject names one list, aspect and kind of export, so a draft and a final of the same list
// count as different work. The aspect is written 9x16 because the colon separates the fields.
TEST(ExportClearanceRules, SubjectsAndLabels) {
  m::ExportSettings s;
  s.aspect = m::AspectPreset::Vertical9x16;
  EXPECT_EQ(subject_for("e1", s, true), "export:e1:9x16:final");
  EXPECT_EQ(subject_for("e1", s, false), "export:e1:9x16:borrador");
  s.aspect = m::AspectPreset::Horizontal16x9;
  EXPECT_EQ(subject_for("e1", s, true), "export:e1:16x9:final");
  EXPECT_EQ(aspect_label(m::AspectPreset::Square1x1), "1x1");
  EXPECT_EQ(aspect_label(m::AspectPreset::Portrait4x5), "4x5");
}

m::EdlItem title_item(std::int64_t start, std::string text, std::string style, bool enabled = true) {
  return item(start, start + kSec, m::Title{std::move(text), std::nullopt, std::move(style)}, enabled);
}

TEST(ExportDecisions, CountsChaptersCaptionsAndSound) {
  m::EditDecisionList empty;
  // JSON has no NaN, so this target must come out as null.
  empty.audio.target_lufs = std::numeric_limits<float>::quiet_NaN();
  const auto none = decisions(empty);
  EXPECT_EQ(none.dump(),
            R"({"audio":{"limitador":true,"nivelado":true,"objetivo_lufs":null,"reduccion_ruido":0.0},"capitulos":[],)"
            R"("cortes_aplicados":0,"enfasis_de_subtitulos":0,"mascaras":0,"mascaras_sin_revision_manual":0,)"
            R"("regiones_sin_revision_manual":0,"resaltados_de_region":0,"rotulos_bibliograficos":[],"subtitulos":0,)"
            R"("tarjetas_de_contexto":0,"titulos":0,"tramos_de_medios":0,"transiciones":0,"zooms":0,"zooms_automaticos":0})");

  m::Zoom zoom;
  zoom.auto_ = true;
  zoom.needs_manual_review = true;
  m::RegionHighlight region;
  region.needs_manual_review = true;
  m::EditDecisionList list;
  list.tracks = {
      track(m::EdlTrackKind::Titles, {title_item(1'999'999, "Inicio", "CHAPTER"), title_item(0, "Tarjeta", "CONTEXT_CARD"),
                                      title_item(0, "Lateral", "CONTEXT_CARD_SIDE"), title_item(0, "Apagada", "CONTEXT_CARD", false)}),
      track(m::EdlTrackKind::Video, {item(0, kSec, m::Media{}), item(kSec, 2 * kSec, m::Media{}),
                                     item(2 * kSec, 3 * kSec, m::Media{}), item(3 * kSec, 4 * kSec, m::Media{}, false)}),
      track(m::EdlTrackKind::Screen, {item(0, kSec, m::Media{})}),
      track(m::EdlTrackKind::Citations, {item(0, kSec, m::Citation{"s1", std::nullopt, "Ensayo 2015"}),
                                         item(0, kSec, m::Citation{"s1", std::string("c1"), "Ensayo 2015"})}),
      track(m::EdlTrackKind::Overlays, {item(0, kSec, zoom), item(0, kSec, region), mask(true), mask(false),
                                        item(0, kSec, m::Transition{}), item(0, kSec, m::SubtitleEmphasis{})}),
      track(m::EdlTrackKind::Subtitles, {item(0, kSec, m::Subtitle{"hola"}), item(0, kSec, m::Subtitle{"no"}, false)}),
  };
  const auto d = decisions(list);
  // Three enabled clips on the Video track count; the disabled one and the clip on the Screen
  // track do not. Cuts are the joins between them, 3 - 1 = 2.
  EXPECT_EQ(d["tramos_de_medios"], 3);
  EXPECT_EQ(d["cortes_aplicados"], 2);
  // Chapters and cards are titles as well: three enabled ones give 3, two of them cards, since
  // CONTEXT_CARD_SIDE counts like CONTEXT_CARD.
  EXPECT_EQ(d["titulos"], 3);
  EXPECT_EQ(d["tarjetas_de_contexto"], 2);
  // Nanoseconds are cut down, not rounded: 1'999'999 ns is 1 ms.
  EXPECT_EQ(d["capitulos"].dump(), R"([{"inicio_ms":1,"titulo":"Inicio"}])");
  EXPECT_EQ(d["rotulos_bibliograficos"].dump(),
            R"([{"claim_id":null,"rotulo":"Ensayo 2015","source_id":"s1"},{"claim_id":"c1","rotulo":"Ensayo 2015","source_id":"s1"}])");
  EXPECT_EQ(d["mascaras"], 2);
  EXPECT_EQ(d["mascaras_sin_revision_manual"], 1);
  EXPECT_EQ(d["zooms"], 1);
  EXPECT_EQ(d["zooms_automaticos"], 1);
  // The zoom, the region and one mask carry the flag; the total of 2 fits zoom plus region, with
  // the mask under its own key.
  EXPECT_EQ(d["regiones_sin_revision_manual"], 2);
  EXPECT_EQ(d["resaltados_de_region"], 1);
  EXPECT_EQ(d["transiciones"], 1);
  EXPECT_EQ(d["enfasis_de_subtitulos"], 1);
  EXPECT_EQ(d["subtitulos"], 1);

  m::EditDecisionList idle;
  idle.tracks = {track(m::EdlTrackKind::Video, {item(0, kSec, m::Media{}, false)})};
  EXPECT_EQ(decisions(idle)["tramos_de_medios"], 0);
  // With no enabled clip the count of cuts stays at 0, where clips minus one would go below zero.
  EXPECT_EQ(decisions(idle)["cortes_aplicados"], 0);
}

TEST(CompanionText, WholeTextsOnEdgeCases) {
  m::ExportSettings s;
  s.width = 1080;
  s.height = 1920;
  s.aspect = m::AspectPreset::Vertical9x16;
  const ExportClearance c{"p", ReviewStatus::EvidenciaInsuficiente, false, {}, {}};

  m::EditDecisionList bare;
  bare.title = "Ab";
  bare.duration_ns = 61'400'000'000;
  // No references object at all means the evidence engine is missing, and both sections that
  // depend on it say so. Chapters, on-screen labels and limitations are left out when there is
  // nothing to list. The title underline has at least three signs, so "Ab" gets "==="; 61.4 s
  // reads as 61 s.
  EXPECT_EQ(companion_text(bare, s, c, std::nullopt, true),
            "BORRADOR DE TRABAJO — sin aprobación humana. No apto para publicar.\n\n"
            "Ab\n===\n\n"
            "Formato: 1080×1920 (9:16), 61 s.\n"
            "Estado de revisión al exportar: EVIDENCIA INSUFICIENTE · aprobación humana: no.\n\n"
            "Texto de la pieza (para adaptar como descripción)\n-------------------------------------------------\n"
            "(La pieza no tiene subtítulos ni transcripción asociada.)\n\n"
            "Referencias\n-----------\n"
            "No disponibles: el motor de evidencia no está cargado. No se han generado referencias.\n\n"
            "Conflictos de intereses\n-----------------------\n"
            "No disponibles: el motor de evidencia no está cargado.\n\n"
            "Generado por Lumivale. Este texto no se publica automáticamente.\n");

  m::EditDecisionList full;
  // The underline counts characters and not bytes: the accented letter takes two bytes in UTF-8,
  // yet seven letters get seven signs.
  full.title = "Corazón";
  full.duration_ns = 2'500'000'000;  // a half goes to the even second
  // Subtitle tracks are merged by start time: " primera" at 0 s comes first, trimmed, the two at 2
  // s keep track order, and a line break becomes a space. The subtitle item on the Titles track is
  // left out. Chapter times have no hours: 3725 s is 62:05, 6001 s is 100:01, and a start before
  // zero shows as 00:00. Repeated labels are both kept.
  full.tracks = {
      track(m::EdlTrackKind::Subtitles, {item(2 * kSec, 3 * kSec, m::Subtitle{"segunda\nlínea"}),
                                         item(0, kSec, m::Subtitle{" primera"})}),
      track(m::EdlTrackKind::Subtitles, {item(2 * kSec, 3 * kSec, m::Subtitle{"otra pista"})}),
      track(m::EdlTrackKind::Titles, {item(0, kSec, m::Subtitle{"no es pista de subtítulos"}),
                                      title_item(-2 * kSec, "Antes", "CHAPTER"), title_item(3725 * kSec, "Medio", "CHAPTER"),
                                      title_item(6001 * kSec, "Final", "CHAPTER")}),
      track(m::EdlTrackKind::Citations, {item(0, kSec, m::Citation{"s", std::nullopt, "Ensayo"}),
                                         item(0, kSec, m::Citation{"s", std::nullopt, "Ensayo"})}),
  };
  const ExportClearance ok{"p", ReviewStatus::Verificado, true, {}, {}};
  const CompanionReferences refs{{"Ref uno", "Ref dos"}, {"Sin conflicto"}, {"Solo resúmenes"}};
  EXPECT_EQ(companion_text(full, s, ok, refs, false),
            "Corazón\n=======\n\n"
            "Formato: 1080×1920 (9:16), 2 s.\n"
            "Estado de revisión al exportar: VERIFICADO · aprobación humana: sí.\n\n"
            "Texto de la pieza (para adaptar como descripción)\n-------------------------------------------------\n"
            "primera segunda línea otra pista\n\n"
            "Capítulos\n---------\n00:00 Antes\n62:05 Medio\n100:01 Final\n\n"
            "Referencias\n-----------\n1. Ref uno\n2. Ref dos\n\n"
            "Rótulos bibliográficos en pantalla\n----------------------------------\n- Ensayo\n- Ensayo\n\n"
            "Conflictos de intereses\n-----------------------\n- Sin conflicto\n\n"
            "Limitaciones de la comprobación\n-------------------------------\n- Solo resúmenes\n\n"
            "Generado por Lumivale. Este texto no se publica automáticamente.\n");

  // An empty references object is not the same as none: the engine answered and had nothing, so
  // the text says the piece has no references instead of calling them unavailable.
  m::EditDecisionList untitled;
  const std::string text = companion_text(untitled, s, ok, CompanionReferences{}, false);
  EXPECT_EQ(text.substr(0, 5), "\n===\n");
  EXPECT_NE(text.find("Esta pieza no tiene referencias vinculadas.\n"), std::string::npos);
  EXPECT_NE(text.find("Sin declaraciones aplicables registradas para esta pieza.\n"), std::string::npos);
  EXPECT_EQ(text.find("Limitaciones"), std::string::npos);
}

}  // namespace export_gate_test
