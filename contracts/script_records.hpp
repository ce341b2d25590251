// Talk scripts: the script with its links to a project, an editorial line and a series, its
// scenes, and the blocks of each scene with their pronunciation hints.
//
// Plain values owned by their holder (a script owns its scenes, a scene its blocks, a block its
// hints); copies are deep. The records check only JSON types and number widths: unique ids, the
// non-blank title and the presence of a scene are the scripts area's business before it stores a
// script. A script is kept whole as the `data` text of one row of "scripts" (see
// core/store/stored_script.hpp for its declaration to the record store).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/audience.hpp"
#include "contracts/library_records.hpp"

namespace contracts {

// The role of a passage in the talk. Declaration order is the order of the vocabulary.
enum class ScriptBlockKind : std::uint8_t {
  Hook,
  Context,
  Thesis,
  Explanation,
  EvidenceLimits,
  Closing,
  CallToAction,
  Note,  // for the presenter, never read aloud
  Free,
};
inline constexpr std::size_t kScriptBlockKindCount = 9;

LUMI_JSON_ENUM(ScriptBlockKind, (Hook, "HOOK"), (Context, "CONTEXT"), (Thesis, "THESIS"), (Explanation, "EXPLANATION"),
               (EvidenceLimits, "EVIDENCE_LIMITS"), (Closing, "CLOSING"), (CallToAction, "CALL_TO_ACTION"),
               (Note, "NOTE"), (Free, "FREE"))

// The wire string ("EVIDENCE_LIMITS").
std::string_view script_block_kind_text(ScriptBlockKind kind) noexcept;
// The heading the Markdown export writes for a block ("Gancho", "Límites de la evidencia", ...);
// a NOTE block is a quoted note marked "Nota:".
std::string_view script_block_kind_label(ScriptBlockKind kind) noexcept;
// Every kind but NOTE is spoken: word counts, estimates and the teleprompter take only these.
constexpr bool is_spoken(ScriptBlockKind kind) noexcept { return kind != ScriptBlockKind::Note; }

// How one term of a block's text is read aloud.
struct PronunciationHint {
  std::string term;
  std::string say_as;

  friend bool operator==(const PronunciationHint&, const PronunciationHint&) = default;
};
LUMI_JSON_RECORD(PronunciationHint, term, say_as)
LUMI_JSON_EXTERN(PronunciationHint)

// One passage of a scene.
struct ScriptBlock {
  std::string id;
  ScriptBlockKind kind = ScriptBlockKind::Free;
  std::string text;
  std::vector<std::string> claim_ids;
  std::vector<std::string> source_ids;
  std::optional<std::uint32_t> pause_ms;  // 0 is a pause of 0, not an absent one
  std::vector<PronunciationHint> pronunciation;

  friend bool operator==(const ScriptBlock&, const ScriptBlock&) = default;
};
LUMI_JSON_RECORD(ScriptBlock, id, kind, text, claim_ids, source_ids, pause_ms, pronunciation)
LUMI_JSON_EXTERN(ScriptBlock)

// One section of a script: a heading, its blocks, its speaking-time estimate and the
// presenter's notes (never spoken, never counted).
struct Scene {
  std::string id;
  std::string title;
  std::vector<ScriptBlock> blocks;
  float estimated_seconds = 0;
  std::string notes;

  friend bool operator==(const Scene&, const Scene&) = default;
};
LUMI_JSON_RECORD(Scene, id, title, blocks, estimated_seconds, notes)
LUMI_JSON_EXTERN(Scene)

// Workflow status of a script.
enum class ScriptStatus : std::uint8_t { Draft, Approved, Archived };
inline constexpr std::size_t kScriptStatusCount = 3;

LUMI_JSON_ENUM(ScriptStatus, (Draft, "DRAFT"), (Approved, "APPROVED"), (Archived, "ARCHIVED"))

// The wire string ("DRAFT"), which is also the text of the `status` key column.
std::string_view script_status_text(ScriptStatus status) noexcept;

// The structured talk script of a piece (also the backing text of a publication).
struct Script {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> line_id;
  std::optional<std::string> series_id;
  std::string title;
  PieceKind kind = PieceKind::ShortVideoVertical;
  Audience audience = Audience::GeneralPublic;
  ScriptStatus status = ScriptStatus::Draft;
  std::vector<Scene> scenes;
  std::optional<std::string> editor_state;  // the front end's editor state, kept as given
  std::optional<std::string> variant_of;
  std::uint32_t version = 1;  // the script's own version, not the history's numbering
  float estimated_seconds = 0;
  std::uint32_t word_count = 0;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Script&, const Script&) = default;
};
LUMI_JSON_RECORD(Script, id, project_id, line_id, series_id, title, kind, audience, status, scenes, editor_state,
                 variant_of, version, estimated_seconds, word_count, created_at, updated_at)
LUMI_JSON_EXTERN(Script)

inline constexpr std::string_view kScriptTable = "scripts";
inline constexpr std::string_view kScriptEntity = "script";

}  // namespace contracts
