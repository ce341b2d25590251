// The publication service: the publication_meta row, loading a publication (content piece, backing
// script, row) and assembling its record, creation from a starting point, the checks of a stored
// publication, the review gate and the family of an original and its variants.
//
// The steps of one operation are separate statements: a failure leaves the writes already made
// (each caller states what survives). The row itself announces nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/store/piece_lock.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "editorial/posts/checks.hpp"
#include "editorial/posts/records.hpp"

namespace editorial::posts::service {

using core::context::AppContext;

// The publication_meta row.
struct Meta {
  std::string piece_id;
  std::string script_id;
  std::string platform;
  LengthGoal length_goal = LengthGoal::Long;
  PublicationOriginKind origin_kind = PublicationOriginKind::Blank;
  std::optional<std::string> origin_id;
  std::string origin_label;
  std::string brief;
  std::optional<VariantAxis> variant_axis;
  bool include_references = true;
  bool include_coi = true;
  bool number_units = true;
  std::optional<std::string> deck_id;
  friend bool operator==(const Meta&, const Meta&) = default;
};

struct Loaded {
  contracts::ContentPiece piece;
  contracts::Script script;
  Meta meta;
};

inline constexpr std::string_view kDefaultTranscriptLabel = "Derivada de una sesión grabada (Vud Arez)";
inline constexpr std::string_view kCreatedSummary = "Creación";
inline constexpr std::string_view kArchived = "La publicación está archivada.";
inline constexpr std::string_view kArchivedRecovery =
    "Restáurala desde la lista (filtro «Archivadas») para volver a editarla.";

// The record store's one lock per piece (core/store/piece_lock.hpp), which serialises the writing
// commands of one piece with every other read-modify-write of its row; `piece_lock` holds it until
// the guard goes.
core::rt::KeyedMutex& piece_locks();
core::store::PieceLock piece_lock(std::string_view piece_id);

contracts::Result<model::PublicationRules> rules_of(AppContext& ctx, contracts::PieceKind kind,
                                                    const std::optional<std::string>& platform);
contracts::Result<std::optional<std::string>> valid_line(AppContext& ctx, const std::optional<std::string>& line_id);

// One INSERT … ON CONFLICT(piece_id) DO UPDATE: every column but created_at on a second write.
contracts::Status meta_put(AppContext& ctx, const Meta& meta);
// The row stored only when the piece has none (INSERT … ON CONFLICT DO NOTHING): a default row
// never overwrites one a concurrent save wrote.
contracts::Status meta_put_if_missing(AppContext& ctx, const Meta& meta);
contracts::Result<std::optional<Meta>> meta_find(AppContext& ctx, std::string_view piece_id);

// The piece, its script and its row (a default row is stored first when there is none, and the row
// then read back, so a save that wrote one meanwhile wins).
contracts::Result<Loaded> load(AppContext& ctx, std::string_view piece_id);
contracts::Result<Publication> assemble(AppContext& ctx, const contracts::ContentPiece& piece, const Meta& meta,
                                        const contracts::Script& script);
contracts::Result<Publication> get(AppContext& ctx, std::string_view piece_id);

struct NewPublication {
  std::vector<model::PublicationUnit> units;
  // For a single-text kind, the paragraphs its body was made from, with what each cites.
  std::vector<model::SeedParagraph> paragraphs;
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
  std::string title;
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  std::string project_id;
  std::optional<std::string> line_id;
  std::optional<std::string> variant_of;
  std::optional<std::string> derived_from_piece_id;
  std::string summary;
};
// Normalises the units, stores the backing script (a single-text body held per paragraph when its
// paragraphs cite different sources) and then the piece, each with its first version.
contracts::Result<std::pair<contracts::ContentPiece, contracts::Script>> persist_new(AppContext& ctx,
                                                                                     NewPublication fresh);

contracts::Result<Publication> create(AppContext& ctx, const PublicationCreateArgs& args);

// The cited sources found in the library, in citation order, and how many were not found.
contracts::Result<std::pair<std::vector<contracts::evidence::SourceRecord>, std::uint32_t>> references_of(
    AppContext& ctx, const std::vector<model::PublicationUnit>& units);
contracts::Result<PublicationCheck> check_loaded(AppContext& ctx, const Loaded& loaded);
contracts::Result<PublicationCheck> check(AppContext& ctx, std::string_view piece_id);

contracts::Result<contracts::ContentPiece> root_of(AppContext& ctx, const contracts::ContentPiece& piece,
                                                   const Meta& meta);
contracts::Result<std::optional<text::variant::VariantCheck>> variant_check_loaded(AppContext& ctx,
                                                                                   const Loaded& loaded);
contracts::Result<PublicationGate> gate_loaded(AppContext& ctx, const Loaded& loaded);
contracts::Result<PublicationGate> gate(AppContext& ctx, std::string_view piece_id);
contracts::Result<std::vector<PublicationFamilyMember>> family(AppContext& ctx, std::string_view piece_id);

contracts::Result<std::vector<PublicationKindInfo>> kinds(AppContext& ctx);
// Every publication with a backing script, in the order of the piece listing (newest write first).
contracts::Result<std::vector<PublicationSummary>> list(AppContext& ctx);
// Under the piece's lock. A save that had to wait for another writing command of the piece keeps
// the backing script's replaced text in its history (unless the newest entry holds it) and then
// its own.
contracts::Result<Publication> save(AppContext& ctx, const PublicationSaveArgs& args);

}  // namespace editorial::posts::service
