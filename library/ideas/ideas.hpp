// The ideas inbox: the views of ideas with their line, sources and explained score, the list,
// creating and editing ideas by hand, the user's decisions and the conversion of an idea into a
// draft script with its content piece. Every read-change-write of one idea holds that idea's lock
// (`idea_lock`), re-reading the idea under it, so a decision, an edit, a conversion and a feed
// write never undo each other and two conversions never make two scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "library/ranking/ranking.hpp"

namespace library::ideas {

using contracts::Audience;
using contracts::Idea;
using contracts::IdeaOrigin;
using contracts::IdeaStatus;
using contracts::PieceKind;
using contracts::Result;
using contracts::evidence::SourceNotice;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

inline constexpr std::int64_t kListLimit = 5000;
inline constexpr std::int64_t kLineLimit = 1000;

struct SourceBrief {
  std::string id;
  std::string title;
  std::optional<std::string> journal;
  std::optional<std::int32_t> year;
  std::optional<std::string> doi;
  std::optional<std::string> pmid;
  std::string canonical_url;
  std::vector<SourceNotice> notices;
  std::string last_checked_at;
  friend bool operator==(const SourceBrief&, const SourceBrief&) = default;
};
LUMI_JSON_RECORD(SourceBrief, id, title, journal, year, doi, pmid, canonical_url, notices, last_checked_at)

struct IdeaView {
  Idea idea;
  std::optional<std::string> line_name;
  std::vector<SourceBrief> sources;
  ranking::RankExplanation explanation;
  friend bool operator==(const IdeaView&, const IdeaView&) = default;
};
LUMI_JSON_RECORD(IdeaView, idea, line_name, sources, explanation)
LUMI_JSON_EXTERN(IdeaView)

struct IdeasArgs {
  std::optional<IdeaStatus> status;
  std::optional<std::string> line_id;
  std::optional<IdeaOrigin> origin;
  std::optional<std::string> tag;
  friend bool operator==(const IdeasArgs&, const IdeasArgs&) = default;
};
LUMI_JSON_RECORD(IdeasArgs, status, line_id, origin, tag)

struct IdeaCreateArgs {
  std::string title;
  std::string summary;
  IdeaOrigin origin = IdeaOrigin::Manual;
  std::string origin_ref;
  std::optional<std::string> line_id;
  std::optional<Audience> audience;
  std::optional<PieceKind> suggested_kind;
  std::vector<std::string> source_ids;
  std::vector<std::string> tags;
  std::optional<std::uint8_t> priority;
  friend bool operator==(const IdeaCreateArgs&, const IdeaCreateArgs&) = default;
};
LUMI_JSON_RECORD(IdeaCreateArgs, title, (summary, defaulted), origin, (origin_ref, defaulted), line_id, audience,
                 suggested_kind, (source_ids, defaulted), (tags, defaulted), priority)

struct IdeaPatch {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> line_id;
  std::optional<Audience> audience;
  std::optional<PieceKind> suggested_kind;
  std::optional<std::uint8_t> priority;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> source_ids;
  friend bool operator==(const IdeaPatch&, const IdeaPatch&) = default;
};
LUMI_JSON_RECORD(IdeaPatch, title, summary, line_id, audience, suggested_kind, priority, tags, source_ids)

struct IdeaUpdateArgs {
  std::string id;
  IdeaPatch patch;
  friend bool operator==(const IdeaUpdateArgs&, const IdeaUpdateArgs&) = default;
};
LUMI_JSON_RECORD(IdeaUpdateArgs, id, patch)

enum class IdeaDecision : std::uint8_t { Accept, Postpone, Discard, Reopen };
LUMI_JSON_ENUM(IdeaDecision, (Accept, "ACCEPT"), (Postpone, "POSTPONE"), (Discard, "DISCARD"), (Reopen, "REOPEN"))

struct IdeaDecideArgs {
  std::string id;
  IdeaDecision decision = IdeaDecision::Accept;
  std::optional<std::string> reason;
  std::optional<std::string> postponed_until;
  friend bool operator==(const IdeaDecideArgs&, const IdeaDecideArgs&) = default;
};
LUMI_JSON_RECORD(IdeaDecideArgs, id, decision, reason, postponed_until)

struct IdeaConversion {
  Idea idea;
  std::string script_id;
  std::string piece_id;
  friend bool operator==(const IdeaConversion&, const IdeaConversion&) = default;
};
LUMI_JSON_RECORD(IdeaConversion, idea, script_id, piece_id)

struct IdeaPublishArgs {
  std::string id;
  PieceKind kind = PieceKind::PostLinkedin;
  friend bool operator==(const IdeaPublishArgs&, const IdeaPublishArgs&) = default;
};
LUMI_JSON_RECORD(IdeaPublishArgs, id, kind)

// ---- messages --------------------------------------------------------------------------------------

inline constexpr std::string_view kTitleRequired = "La idea necesita un título.";
inline constexpr std::string_view kAutomaticOrigin =
    "Ese origen solo lo asigna la actualización automática a partir de fuentes reales.";
inline constexpr std::string_view kGuidelineLink =
    "Indica el enlace a la guía en la web del organismo o sociedad que la publica, o enlaza una fuente.";
inline constexpr std::string_view kGuidelineRecovery = "Pega la dirección https:// oficial de la guía.";
inline constexpr std::string_view kMisinformationLink =
    "Para registrar desinformación hace falta el enlace al verificador que la ha contrastado.";
inline constexpr std::string_view kMisinformationRecovery =
    "Pega la dirección https:// de la verificación publicada. Lumivale no inventa ni detecta bulos por su cuenta.";
inline constexpr std::string_view kMissingSource = "Una de las fuentes enlazadas no existe en tu biblioteca.";
inline constexpr std::string_view kAlreadyConverted = "Esta idea ya se convirtió en guion.";
inline constexpr std::string_view kReopenConverted =
    "La idea ya tiene un guion: archívalo o elimínalo desde el Escritorio si no lo quieres.";
inline constexpr std::string_view kPostponeDate = "Indica hasta qué fecha quieres posponerla (AAAA-MM-DD).";
inline constexpr std::string_view kDiscardedConvert = "La idea está descartada. Reábrela antes de convertirla en guion.";
inline constexpr std::string_view kHasScript = "Esta idea ya tiene un guion.";
inline constexpr std::string_view kHasPiece = "Esta idea ya se convirtió en una pieza: ábrela desde la idea.";
inline constexpr std::string_view kDiscardedPublish = "La idea está descartada. Reábrela antes de crear una publicación con ella.";

// ---- operations ------------------------------------------------------------------------------------

// The lock of one idea's read-change-write; re-read the idea after taking it.
core::rt::KeyedMutex::Guard idea_lock(std::string_view id);

Result<std::vector<IdeaView>> list(AppContext& ctx, const IdeasArgs& args);
Result<std::vector<IdeaView>> views(AppContext& ctx, const std::vector<Idea>& ideas);
Result<IdeaView> one_view(AppContext& ctx, const Idea& idea);
Result<std::vector<SourceRecord>> sources_of(AppContext& ctx, const Idea& idea);
Result<std::vector<std::string>> features_of(AppContext& ctx, const Idea& idea);
SourceBrief source_brief(const SourceRecord& source);

Result<IdeaView> create(AppContext& ctx, const IdeaCreateArgs& args);
Result<IdeaView> update(AppContext& ctx, const IdeaUpdateArgs& args);
// Trimmed, every leading '#' removed, empty ones dropped, later duplicates (ASCII letters
// compared without case) dropped; the order of first occurrences kept.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);
bool is_http_url(std::string_view text);

Result<IdeaView> decide(AppContext& ctx, const IdeaDecideArgs& args);
Result<IdeaConversion> convert(AppContext& ctx, std::string_view id);
// A publication of that kind made from the idea (its title, line, audience and sources), in the
// project of the idea's line when there is one; the idea is then converted with the publication's
// text as its link. Refused for a discarded idea and for one already converted into a live text.
Result<IdeaConversion> publish(AppContext& ctx, const IdeaPublishArgs& args);
// The live project of that editorial line changed most recently, or none.
Result<std::optional<std::string>> line_project(AppContext& ctx, const std::optional<std::string>& line_id);

}  // namespace library::ideas
