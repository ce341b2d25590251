// Whether a piece may leave as a final version, only as a working draft or not at all; the job
// subject of an export; the editorial decisions of an edit list; the companion text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/media_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace media::export_ {

using contracts::traits::CompanionReferences;
using contracts::traits::ExportClearance;

inline constexpr std::string_view kNoEngine =
    "El motor de revisión no está disponible en esta instalación: solo se puede exportar un borrador de trabajo.";

// "9x16", "1x1", "4x5", "16x9".
std::string_view aspect_label(contracts::media::AspectPreset aspect) noexcept;

// The review gate's answer for the piece (or the draft-only answer without a gate), plus the
// list's unreviewed privacy masks and a BLOQUEADO review state. Errors of the gate unchanged.
contracts::Result<ExportClearance> clearance(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                                             const contracts::media::EditDecisionList& list);
// The same rules without the registry: `gate` may be null.
contracts::Result<ExportClearance> clearance_with(contracts::traits::ReviewGate* gate,
                                                  const contracts::ContentPiece& piece,
                                                  const contracts::media::EditDecisionList& list);

// REVIEW_REQUIRED when the clearance forbids this export.
contracts::Status check_request(const ExportClearance& clearance, bool final_export);

// "export:{list id}:{aspect label}:final" or "...:borrador".
std::string subject_for(std::string_view edl_id, const contracts::media::ExportSettings& settings, bool final_export);

// The counts of the list's enabled editorial items, its chapters, captions and sound settings.
nlohmann::json decisions(const contracts::media::EditDecisionList& list);

// The spoken text: enabled subtitles of the subtitle tracks by start, joined with spaces.
std::string subtitle_text(const contracts::media::EditDecisionList& list);

// The plain-text companion of an export.
std::string companion_text(const contracts::media::EditDecisionList& list,
                           const contracts::media::ExportSettings& settings, const ExportClearance& clearance,
                           const std::optional<CompanionReferences>& references, bool draft);

}  // namespace media::export_
