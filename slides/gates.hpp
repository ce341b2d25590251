// What kind of export a deck may have: the clearance built from its linked piece's review gate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "slides/model/deck.hpp"

namespace slides {

struct DeckExportClearance {
  std::string deck_id;
  bool linked = false;
  std::optional<std::string> piece_id;
  std::optional<std::string> piece_title;
  std::optional<contracts::ReviewStatus> review_status;
  bool human_approved = false;
  std::vector<std::string> blocking;
  std::vector<std::string> draft_only_reasons;
  bool can_export_final = false;
  bool can_export_draft = false;
  friend bool operator==(const DeckExportClearance&, const DeckExportClearance&) = default;
};
LUMI_JSON_RECORD(DeckExportClearance, deck_id, linked, piece_id, piece_title, review_status, human_approved, blocking,
                 draft_only_reasons, can_export_final, can_export_draft)

inline constexpr std::string_view kPieceGoneReason =
    "La pieza a la que está vinculado el mazo ya no existe: vincúlalo a otra pieza o desvincúlalo.";
inline constexpr std::string_view kNoGateReason =
    "El motor de revisión no está disponible en esta instalación: solo se puede exportar un borrador de trabajo.";
inline constexpr std::string_view kArchivedReason =
    "El mazo está archivado: no forma parte de la revisión firmada de la pieza.";

// A loose deck may go out final; a linked one as its piece's review gate says, only as a draft
// when the piece is gone, no gate is registered or the deck is archived.
contracts::Result<DeckExportClearance> deck_clearance(core::context::AppContext& ctx, const model::Deck& deck);

}  // namespace slides
