/*
 * Stores projects as database rows, each paired with a folder tree on disk and a search entry.
 * create works in separate steps, from identity to folders, row and search entry, while update
 * changes row and entry inside one write transaction. Both finish by reading the project back
 * through get, so callers receive what the database holds. Every read decodes its rows with
 * row_to_project, and reads by id share read_live, which treats a project in the trash as not
 * found.
 */
#include "core/projects/projects.hpp"

#include <filesystem>
#include <system_error>

#include "contracts/ids.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/projects/identity.hpp"
#include "core/projects/rows.hpp"
#include "core/projects/search_entries.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored.hpp"

namespace core::projects {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Connection;
using core::store::Statement;

namespace {

constexpr std::string_view kSelectLive = "SELECT * FROM projects WHERE id = ? AND deleted_at IS NULL";
constexpr std::size_t kIdSuffixChars = 8;

// The last characters of the id, or the whole id when it is shorter: "0123456789ab" gives
// "456789ab".
std::string id_suffix(std::string_view id) {
  return std::string(id.size() > kIdSuffixChars ? id.substr(id.size() - kIdSuffixChars) : id);
}

// The live project with that id read on `conn`.
Result<Project> read_live(Connection& conn, std::string_view id) {
  auto st = Statement::prepare(conn, kSelectLive);
  if (!st) return fail(std::move(st).error());
  if (auto b = st->bind(1, id); !b) return fail(std::move(b).error());
  auto row = st->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(AppError::not_found(kProjectWord));
  return row_to_project(*st);
}

// Replaces the project's search entry on a connection that is already inside a transaction.
Status write_entry(Connection& conn, const Project& p) {
  return core::store::replace_entry(conn, kProjectEntity, p.id, core::store::SearchDoc{p.name, p.description, p.id});
}

// Turns the empty string of a patch into no value, which is bound as NULL and so detaches the line
// or the series.
std::optional<std::string> empty_as_none(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string project_folder_name(std::string_view name, std::string_view id) {
  const std::string suffix = " [" + id_suffix(id) + "]";
  std::string safe = core::paths::safe_file_name(core::store::trim_unicode(name));
  // Sizes are in bytes. With an 8-character id part the suffix takes 11 bytes (blank, brackets and
  // id), which leaves 244 of 255 for the name. Only the name is cut, because the suffix is what
  // keeps projects of equal name in different folders.
  if (safe.size() + suffix.size() > core::proc::kNameMax) {
    safe = std::string(core::proc::utf8_prefix(safe, core::proc::kNameMax - suffix.size()));
    // A cut may leave a blank at the end; one blank before the bracket is enough.
    while (!safe.empty() && safe.back() == ' ') safe.pop_back();
    // A name reduced to nothing by the cut and the trimming still needs a visible part before the
    // bracket.
    if (safe.empty()) safe = std::string(core::paths::kUntitled);
  }
  return safe + suffix;
}

Result<Project> create(Pool& pool, const core::paths::AppPaths& paths, std::string_view name,
                       std::string_view description, const std::optional<std::string>& line_id,
                       const std::optional<std::string>& series_id) {
  const std::string trimmed = core::proc::clean_name(name);
  if (trimmed.empty()) return fail(AppError::invalid(std::string(kNameRequired)));

  auto identity = ensure_identity(pool);
  if (!identity) return fail(std::move(identity).error());

  // The id is made before the folders because the folder name contains part of it.
  const std::string id = contracts::ids::new_id();
  const fs::path root = paths.projects_dir / project_folder_name(trimmed, id);
  // The folders come before the insert, so a row is never stored for a project whose folders could
  // not be made.
  for (std::string_view sub : kSubfolders) {
    if (auto made = core::proc::create_own_folders(root / sub); !made) return fail(std::move(made).error());
  }

  const std::string now = contracts::ids::now_ts();
  // The column holds text, while a Linux path may hold arbitrary bytes; bytes that are not valid
  // UTF-8 do not survive this conversion unchanged.
  const std::string root_text = core::proc::utf8_lossy(root.string());
  {
    // The scope gives the connection back before index and get, which are handed the pool itself.
    auto lease = pool.acquire();
    if (!lease) return fail(std::move(lease).error());
    auto st = Statement::prepare(**lease,
                                 "INSERT INTO projects(id, identity_id, line_id, series_id, name, description, "
                                 "root_dir, status, tags, archived, created_at, updated_at) "
                                 "VALUES (?,?,?,?,?,?,?,'PROPOSAL','[]',0,?,?)");
    if (!st) return fail(std::move(st).error());
    // Nine values for nine placeholders, in column order; status, tags and `archived` are literals
    // in the statement. One timestamp serves both times, so a new project has equal creation and
    // change times.
    if (auto b = st->bind_all(id, identity->id, line_id, series_id, trimmed, description, root_text, now, now); !b)
      return fail(std::move(b).error());
    if (auto r = st->run(); !r) return fail(std::move(r).error());
  }

  if (auto st = index(pool, id, trimmed, description); !st) return fail(std::move(st).error());
  return get(pool, id);
}

Result<Project> get(Pool& pool, std::string_view id) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  return read_live(**lease, id);
}

Result<std::vector<Project>> list(Pool& pool, bool include_archived) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  auto st = Statement::prepare(**lease,
                               "SELECT * FROM projects WHERE deleted_at IS NULL AND (?1 = 1 OR archived = 0) "
                               "ORDER BY updated_at DESC");
  if (!st) return fail(std::move(st).error());
  // With 1 the first half of the OR holds for every row and archived projects pass; with 0 only
  // rows with `archived` = 0 remain.
  if (auto b = st->bind(1, include_archived ? 1 : 0); !b) return fail(std::move(b).error());
  std::vector<Project> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    auto project = row_to_project(*st);
    if (!project) return fail(std::move(project).error());
    out.push_back(std::move(*project));
  }
  return out;
}

Result<Project> row_to_project(const Statement& row) {
  using detail::int_column;
  using detail::optional_text_column;
  using detail::text_column;
  Project p;
  // Both helpers reduce a column read to a Status, so that the reads below can be listed together
  // and checked in one loop.
  auto take = [&](std::string_view col, std::string& out) -> Status {
    auto v = text_column(row, col);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  };
  auto take_opt = [&](std::string_view col, std::optional<std::string>& out) -> Status {
    auto v = optional_text_column(row, col);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  };
  // The whole list is evaluated, left to right, before the loop starts. All nine reads therefore
  // run even if an early one fails, and the first failure in this order is the one returned.
  for (Status st : {take("id", p.id), take("identity_id", p.identity_id), take_opt("line_id", p.line_id),
                    take_opt("series_id", p.series_id), take("name", p.name), take("description", p.description),
                    take("root_dir", p.root_dir), take("created_at", p.created_at),
                    take("updated_at", p.updated_at)}) {
    if (!st) return fail(std::move(st).error());
  }

  auto archived = int_column(row, "archived");
  if (!archived) return fail(std::move(archived).error());
  p.archived = *archived != 0;

  std::string status_text;
  if (auto st = take("status", status_text); !st) return fail(std::move(st).error());
  // The column holds the bare word, such as PROPOSAL, so it is wrapped as a JSON string value and
  // not parsed. The tags below are stored as JSON text and do need parsing.
  auto status = contracts::json::from_value<WorkflowStatus>(nlohmann::json(status_text));
  if (!status) return fail(AppError::from_json(status.error().text()));
  p.status = *status;

  std::string tags_text;
  if (auto st = take("tags", tags_text); !st) return fail(std::move(st).error());
  auto tags = contracts::json::from_text<std::vector<std::string>>(tags_text);
  // Unreadable tags leave the list empty instead of failing, so one damaged value does not make
  // the project, or a whole list, unreadable.
  if (tags) p.tags = std::move(*tags);
  return p;
}

Result<Project> update(Pool& pool, std::string_view id, const ProjectPatch& patch) {
  Status written = core::store::with_write_transaction(pool, [&](Connection& conn) -> Status {
    // Read inside the transaction: a copy loaded earlier could be stale, and since the UPDATE
    // writes all the editable columns it would undo another caller's change.
    auto loaded = read_live(conn, id);
    if (!loaded) return fail(std::move(loaded).error());
    Project p = std::move(*loaded);

    if (patch.name) {
      std::string name = core::proc::clean_name(*patch.name);
      // Returning an error from the lambda abandons the update before anything is written, so a
      // blank name leaves the other fields of the patch unapplied too.
      if (name.empty()) return fail(AppError::invalid(std::string(kNameRequired)));
      p.name = std::move(name);
    }
    if (patch.description) p.description = *patch.description;
    if (patch.status) p.status = *patch.status;
    if (patch.tags) {
      // The given tags replace the stored ones rather than adding to them. Entries that are empty
      // after cleaning are dropped, order and duplicates are kept, and an empty list removes all
      // tags.
      p.tags.clear();
      for (const auto& tag : *patch.tags) {
        std::string clean = core::proc::clean_name(tag);
        if (!clean.empty()) p.tags.push_back(std::move(clean));
      }
    }
    if (patch.archived) p.archived = *patch.archived;
    // The two fields have three cases: absent keeps the value, "" clears it, other text replaces
    // it.
    if (patch.line_id) p.line_id = empty_as_none(*patch.line_id);
    if (patch.series_id) p.series_id = empty_as_none(*patch.series_id);
    p.updated_at = contracts::ids::now_ts();

    // `root_dir` is left out on purpose of the row's link to its folder: the folder keeps its
    // first name, so the stored path must stay as it is.
    auto st = Statement::prepare(conn,
                                 "UPDATE projects SET name = ?, description = ?, status = ?, tags = ?, archived = ?, "
                                 "line_id = ?, series_id = ?, updated_at = ? WHERE id = ?");
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(p.name, p.description, std::string(contracts::workflow_status_text(p.status)),
                              contracts::json::to_text(p.tags), p.archived ? 1 : 0, p.line_id, p.series_id,
                              p.updated_at, p.id);
        !b)
      return b;
    if (auto r = st->run(); !r) return fail(std::move(r).error());
    return write_entry(conn, p);
  });
  if (!written) return fail(std::move(written).error());
  // Runs after the transaction, on its own connection, so it may already show a later change, or
  // NOT_FOUND if the project went to the trash meanwhile.
  return get(pool, id);
}

}  // namespace core::projects
