// Projects: the containers of a user's work, each with a folder tree of its own under the data
// directory's "proyectos". These functions publish no event and write no audit line: announcing
// a change is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "core/paths/paths.hpp"
#include "core/store/db.hpp"

namespace core::projects {

using contracts::Project;
using contracts::WorkflowStatus;
using core::store::Pool;

inline constexpr std::string_view kNameRequired = "El proyecto necesita un nombre.";
inline constexpr std::string_view kProjectWord = "proyecto";

// The subfolders of every project folder, in the order they are created.
inline constexpr std::string_view kSubfolders[] = {"originales", "proxies", "derivados", "exportaciones",
                                                    "documentos"};

// A partial update of a project: an absent or null field leaves the stored value unchanged. The
// empty string as `line_id` or `series_id` removes the line or the series.
struct ProjectPatch {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<WorkflowStatus> status;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> archived;
  std::optional<std::string> line_id;
  std::optional<std::string> series_id;

  friend bool operator==(const ProjectPatch&, const ProjectPatch&) = default;
};
LUMI_JSON_RECORD(ProjectPatch, name, description, status, tags, archived, line_id, series_id)

// The folder name of a project: the safe file name of its (trimmed) name, a blank and the last 8
// characters of the id in square brackets. The name part is cut at a character boundary so that
// the whole name fits the 255 bytes a Linux file name may hold.
std::string project_folder_name(std::string_view name, std::string_view id);

// Creates a project: checks the name (trimmed; INVALID_INPUT when empty, before anything else),
// gets or makes the local identity, makes the folder with its five subfolders, inserts the row
// (PROPOSAL, no tags, not archived), writes the search entry and reads the project back. The
// steps are not undone on a later failure: folders stay when the insert fails, the row stays
// when the search entry fails. Blocking (file system and database).
contracts::Result<Project> create(Pool& pool, const core::paths::AppPaths& paths, std::string_view name,
                                  std::string_view description, const std::optional<std::string>& line_id,
                                  const std::optional<std::string>& series_id);

// The live project with that id; NOT_FOUND "No se ha encontrado: proyecto" when it does not
// exist or is in the trash.
contracts::Result<Project> get(Pool& pool, std::string_view id);

// Live projects, most recently changed first; archived ones only when asked for. A row that does
// not decode fails the whole list.
contracts::Result<std::vector<Project>> list(Pool& pool, bool include_archived);

// Decodes a row read with "SELECT *" from `projects`: a status outside the vocabulary fails with
// the JSON conversion error, tags that do not parse read as no tags, any non-zero `archived` is
// true, a missing column or a NULL in a required column is a DATABASE error.
contracts::Result<Project> row_to_project(const core::store::Statement& row);

// Applies a patch and returns the stored result. The read, change and write of the row and of its
// search entry happen in one "BEGIN IMMEDIATE" transaction, so concurrent updates of one project
// each see the other's changes and none is lost. An empty patch still renews `updated_at`. The
// folder never follows a rename.
contracts::Result<Project> update(Pool& pool, std::string_view id, const ProjectPatch& patch);

}  // namespace core::projects
