// The levels under which all content work is filed (identity, series, project) and the two
// vocabularies that projects and content pieces share: what a piece is and where it stands.
//
// Projects, series and identities are columnar rows, not JSON documents: these declarations give
// their JSON forms for answers and snapshots; the rows are read column by column by their owners
// (core::projects).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace contracts {

// What a content piece is. Positions follow the declaration order.
enum class PieceKind : std::uint8_t {
  ShortVideoVertical,
  LongVideoHorizontal,
  ScreenTutorial,
  PostLinkedin,
  PostInstagram,
  PostX,
  PostFacebook,
  Thread,
  Newsletter,
  Carousel,
  SlideDeck,
  ResearchSummary,
  VideoCaption,
  Script,
};

LUMI_JSON_ENUM(PieceKind, (ShortVideoVertical, "SHORT_VIDEO_VERTICAL"), (LongVideoHorizontal, "LONG_VIDEO_HORIZONTAL"),
               (ScreenTutorial, "SCREEN_TUTORIAL"), (PostLinkedin, "POST_LINKEDIN"),
               (PostInstagram, "POST_INSTAGRAM"), (PostX, "POST_X"), (PostFacebook, "POST_FACEBOOK"),
               (Thread, "THREAD"), (Newsletter, "NEWSLETTER"), (Carousel, "CAROUSEL"), (SlideDeck, "SLIDE_DECK"),
               (ResearchSummary, "RESEARCH_SUMMARY"), (VideoCaption, "VIDEO_CAPTION"), (Script, "SCRIPT"))

// The kinds written as a publication (posts, thread, newsletter, carousel, research summary,
// video caption): their text is a publication's units.
bool is_publication_kind(PieceKind kind) noexcept;

// Where a project or a content piece stands in production, from proposal to archive.
enum class WorkflowStatus : std::uint8_t {
  Proposal,
  Researching,
  Script,
  ReadyToRecord,
  Recorded,
  Editing,
  Review,
  Approved,
  Exported,
  Archived,
};

LUMI_JSON_ENUM(WorkflowStatus, (Proposal, "PROPOSAL"), (Researching, "RESEARCHING"), (Script, "SCRIPT"),
               (ReadyToRecord, "READY_TO_RECORD"), (Recorded, "RECORDED"), (Editing, "EDITING"),
               (Review, "REVIEW"), (Approved, "APPROVED"), (Exported, "EXPORTED"), (Archived, "ARCHIVED"))

// The wire strings, which are also the texts of the table columns that hold these values.
std::string_view piece_kind_text(PieceKind value) noexcept;
std::string_view workflow_status_text(WorkflowStatus value) noexcept;
// Exact, case-sensitive lookup of a wire string; anything else gives nothing.
std::optional<PieceKind> piece_kind_from_text(std::string_view text) noexcept;
std::optional<WorkflowStatus> workflow_status_from_text(std::string_view text) noexcept;

// The single local user.
struct Identity {
  std::string id;
  std::string display_name;
  std::optional<std::string> orcid_id;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Identity&, const Identity&) = default;
};
LUMI_JSON_RECORD(Identity, id, display_name, orcid_id, created_at, updated_at)
LUMI_JSON_EXTERN(Identity)

// A named series of projects under one editorial line. It has no update time.
struct Series {
  std::string id;
  std::string line_id;
  std::string name;
  std::string description;
  std::string created_at;

  friend bool operator==(const Series&, const Series&) = default;
};
LUMI_JSON_RECORD(Series, id, line_id, name, description, created_at)
LUMI_JSON_EXTERN(Series)

// One project of the identity, with its folder on disk. A project in the trash is a row with a
// deletion time; that time is not part of the record.
struct Project {
  std::string id;
  std::string identity_id;
  std::optional<std::string> line_id;
  std::optional<std::string> series_id;
  std::string name;
  std::string description;
  std::string root_dir;
  WorkflowStatus status = WorkflowStatus::Proposal;
  std::vector<std::string> tags;
  bool archived = false;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Project&, const Project&) = default;
};
LUMI_JSON_RECORD(Project, id, identity_id, line_id, series_id, name, description, root_dir, status, tags, archived,
                 created_at, updated_at)
LUMI_JSON_EXTERN(Project)

}  // namespace contracts
