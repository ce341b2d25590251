// The publications editor's AI proposals in two steps: "editorial.publication_ai_prepare" builds
// the request for one of four tasks (draft the units, rewrite one unit, adapt the piece to another
// kind or audience, propose openings), has the AI gateway hold it under a token for the user to
// see and authorise, and keeps the drafting context in memory under that token;
// "editorial.publication_ai_run" sends the authorised request and shapes and checks the answer
// against that context; "editorial.publication_ai_status" tells which tasks a provider serves.
// Nothing here stores or applies anything: the editor saves what the user accepts.
//
// Prompt texts are plain literals joined by concatenation (several hold literal braces). Outside
// texts (source titles and abstracts, ideas) travel only as untrusted blocks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/audience.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "editorial/ai/ai.hpp"
#include "editorial/posts/model.hpp"
#include "editorial/posts/records.hpp"
#include "editorial/text/hooks.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::posts::ai {

using contracts::Result;
using core::context::AppContext;

enum class PublicationAiKind : std::uint8_t { Draft, Rewrite, Adapt, Hooks };
LUMI_JSON_ENUM(PublicationAiKind, (Draft, "DRAFT"), (Rewrite, "REWRITE"), (Adapt, "ADAPT"), (Hooks, "HOOKS"))

inline constexpr std::array<PublicationAiKind, 4> kPublicationAiKinds{PublicationAiKind::Draft, PublicationAiKind::Rewrite,
                                                                     PublicationAiKind::Adapt, PublicationAiKind::Hooks};

// The drafting context kept between the two steps.
struct PendingCtx {
  PublicationAiKind kind = PublicationAiKind::Draft;
  contracts::PieceKind piece_kind = contracts::PieceKind::PostLinkedin;
  contracts::PieceKind target_kind = contracts::PieceKind::PostLinkedin;
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  std::optional<std::string> unit_id;
  std::string material;                          // what figures and rewrites are checked against
  std::vector<model::PublicationUnit> units;     // ADAPT: the units as they were
  std::vector<std::string> source_ids;           // DRAFT and ADAPT: the closed set
  std::chrono::steady_clock::time_point created;
};

// The process-wide map of publication drafting contexts (separate from the script desk's).
editorial::ai::PendingMap<PendingCtx>& pending();

struct PublicationAiPrepareArgs {
  PublicationAiKind kind = PublicationAiKind::Draft;
  std::string piece_id;
  std::optional<std::string> unit_id;
  std::optional<std::string> instruction;
  std::optional<contracts::Audience> audience;
  std::optional<contracts::PieceKind> target_kind;
};
LUMI_JSON_RECORD(PublicationAiPrepareArgs, kind, piece_id, unit_id, instruction, audience, target_kind)

struct PublicationAiRunArgs {
  std::string token;
};
LUMI_JSON_RECORD(PublicationAiRunArgs, token)

// ---- answers read from the model ----------------------------------------------------------------

struct UnitOut {
  std::optional<std::string> heading;
  std::string text;
  std::vector<std::string> source_ids;
};
LUMI_JSON_RECORD(UnitOut, heading, (text, defaulted), (source_ids, defaulted))

struct UnitsOut {
  std::optional<std::string> subject;
  std::optional<std::string> preheader;
  std::vector<UnitOut> units;
};
LUMI_JSON_RECORD(UnitsOut, subject, preheader, units)

// ---- the run's answer, tagged by "type" ---------------------------------------------------------

namespace result {

struct Draft {
  std::vector<model::PublicationUnit> units;
  std::vector<std::string> unsupported_numbers;
  std::string model;
};
LUMI_JSON_RECORD(Draft, units, unsupported_numbers, model)

struct Rewrite {
  std::string unit_id;
  std::string original;
  std::string text;
  editorial::text::variant::VariantCheck check;
  std::string model;
};
LUMI_JSON_RECORD(Rewrite, unit_id, original, text, check, model)

struct Adapt {
  contracts::PieceKind target_kind = contracts::PieceKind::PostLinkedin;
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  std::vector<model::PublicationUnit> units;
  editorial::text::variant::VariantCheck check;
  std::string model;
};
LUMI_JSON_RECORD(Adapt, target_kind, audience, units, check, model)

struct Hooks {
  std::vector<editorial::text::hooks::HookScore> hooks;
  std::string model;
};
LUMI_JSON_RECORD(Hooks, hooks, model)

}  // namespace result

using PublicationAiResult = std::variant<result::Draft, result::Rewrite, result::Adapt, result::Hooks>;

namespace result {
LUMI_JSON_UNION_INTERNAL(PublicationAiResult, "type", (Draft, "DRAFT"), (Rewrite, "REWRITE"), (Adapt, "ADAPT"),
                         (Hooks, "HOOKS"))
}  // namespace result

// ---- status -------------------------------------------------------------------------------------

struct PublicationAiTaskStatus {
  PublicationAiKind kind = PublicationAiKind::Draft;
  bool available = false;
  std::optional<std::string> provider_label;
  std::optional<std::string> model;
};
LUMI_JSON_RECORD(PublicationAiTaskStatus, kind, available, (provider_label, omit_absent), (model, omit_absent))

struct PublicationAiStatus {
  bool available = false;
  bool offline = false;
  bool claude = false;
  std::vector<PublicationAiTaskStatus> tasks;
  std::string note;
};
LUMI_JSON_RECORD(PublicationAiStatus, available, offline, claude, tasks, note)

// ---- prompt parts -------------------------------------------------------------------------------

// The AI task routed for a kind; a DRAFT of a research summary asks for SUMMARY.
contracts::ai::AiTask task_of(PublicationAiKind kind, contracts::PieceKind piece_kind) noexcept;
// The AI task the status asks about for a kind.
contracts::ai::AiTask status_task_of(PublicationAiKind kind) noexcept;
// The text after "Tarea: " in the system text.
std::string_view instruction_of(PublicationAiKind kind) noexcept;

std::string_view audience_label(contracts::Audience audience) noexcept;
std::string_view availability_label(contracts::evidence::TextAvailability availability) noexcept;

// The fixed rules, the task line and the author's voice lines; the voice is left out when the
// brand profile cannot be read. Never ends with a line feed.
std::string system_prompt(AppContext& ctx, std::string_view instruction);
// The same from a voice already read (nullptr: no voice lines).
std::string system_text(std::string_view instruction, const contracts::BrandVoice* voice);

// "Pieza: … para …\nAudiencia: …\nTítulo de trabajo: …\n".
std::string header(const Publication& publication);
// "\nIndicaciones del autor: …" (trimmed, first 600 characters), or empty.
std::string instruction_line(const std::optional<std::string>& instruction);
// The line that tells the model the shape and limits of the units for the rules' kind.
std::string format_brief(const model::PublicationRules& rules);
// Output tokens for the units of the rules' kind: 400 .. `ceiling` (for a ceiling of at least 400).
std::uint32_t budget_for(const model::PublicationRules& rules, std::uint32_t ceiling);
// Output tokens for rewriting a text of `chars` characters under `limit` (0: none): 400 .. 1000.
std::uint32_t rewrite_budget(std::size_t chars, std::uint32_t limit) noexcept;
// The untrusted block of a source, labelled "source:{id}", with or without its abstract.
contracts::ai::UntrustedBlock source_block(const contracts::evidence::SourceRecord& source, bool with_abstract);
// The sources the units cite (and a SOURCE origin), found in the library, in order; ids without a
// record are skipped.
Result<std::vector<contracts::evidence::SourceRecord>> linked_sources(AppContext& ctx, const Publication& publication);
// UNSUPPORTED: no gateway, or no provider serves the task.
contracts::AppError no_ai();

// The JSON Schema of a DRAFT or ADAPT answer for units of `kind` citing only `source_ids`.
nlohmann::json units_schema(contracts::PieceKind kind, const std::vector<std::string>& source_ids);
// The small schemas of REWRITE ({"text"}) and HOOKS ({"hooks"}) answers.
nlohmann::json rewrite_schema();
nlohmann::json hooks_schema();

// ---- run helpers --------------------------------------------------------------------------------

// The answer's units shaped for `kind`: closed set first (the whole proposal is refused), blank
// units dropped, SUBJECT and PREHEADER first for a newsletter, then normalised.
Result<std::vector<model::PublicationUnit>> proposed_units(contracts::PieceKind kind, UnitsOut answer,
                                                           const std::vector<std::string>& allowed);
// The figures of `text` that are not figures of `reference`, each once, in order of appearance.
std::vector<std::string> numbers_not_in(std::string_view text, std::string_view reference);
// The error for an answer without the required shape.
contracts::AppError invalid_output(std::string detail);

// ---- operations ---------------------------------------------------------------------------------

Result<contracts::ai::PendingAiRequest> prepare(AppContext& ctx, const PublicationAiPrepareArgs& args);
Result<PublicationAiResult> run(AppContext& ctx, const std::string& token);
PublicationAiStatus status(AppContext& ctx);

}  // namespace editorial::posts::ai
