// Restoring the library from a backup folder: the checks, the safety backup, the table
// replacement, the copy-back of project files and the closing reconciliation.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/proc/files.hpp"
#include "core/store/stored_capture.hpp"
#include "library/backup/internal.hpp"
#include "library/maintenance/detail.hpp"

namespace library::backup {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Connection;
using core::store::Statement;
using maintenance::detail::is_file;
using maintenance::detail::is_folder;
using maintenance::detail::lossy;

namespace {

// Tables of this installation that a restore keeps as they are.
constexpr std::string_view kKeptTables[] = {"audit_events", "egress_log", "jobs", "schema_migrations"};

struct Table {
  std::string name;
  bool is_virtual = false;
};

bool upper_starts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

Result<std::vector<Table>> list_tables(Connection& conn) {
  auto st = Statement::prepare(conn, "SELECT name, sql FROM main.sqlite_schema WHERE type = 'table'");
  if (!st) return fail(std::move(st.error()));
  std::vector<Table> ordinary;
  std::vector<Table> virtuals;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    std::string name = st->column_text(0).value_or("");
    const std::string sql = st->column_text(1).value_or("");
    if (name.rfind("sqlite_", 0) == 0) continue;
    if (std::find(std::begin(kKeptTables), std::end(kKeptTables), name) != std::end(kKeptTables)) continue;
    (upper_starts_with(sql, "CREATE VIRTUAL TABLE") ? virtuals : ordinary).push_back({std::move(name), false});
  }
  for (auto& v : virtuals) v.is_virtual = true;
  // The shadow tables a virtual table keeps for itself follow it, not the copy.
  std::erase_if(ordinary, [&](const Table& t) {
    return std::any_of(virtuals.begin(), virtuals.end(),
                       [&](const Table& v) { return t.name.rfind(v.name + "_", 0) == 0; });
  });
  ordinary.insert(ordinary.end(), virtuals.begin(), virtuals.end());
  return ordinary;
}

Result<std::int64_t> run(Connection& conn, const std::string& sql) {
  auto st = Statement::prepare(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return st->run();
}

// The quoted column list of a virtual table.
Result<std::string> virtual_columns(Connection& conn, const std::string& table) {
  auto st = Statement::prepare(conn, fmt::format("PRAGMA main.table_info(\"{}\")", table));
  if (!st) return fail(std::move(st.error()));
  const int name_col = st->column_index("name");
  std::string cols;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto name = name_col >= 0 ? st->column_text(name_col) : std::nullopt;
    if (!name) continue;
    if (!cols.empty()) cols += ", ";
    cols += "\"" + *name + "\"";
  }
  return cols;
}

// The table copy inside the open transaction.
Status copy_tables(Connection& conn, const std::vector<Table>& tables, std::uint32_t& count, std::int64_t& rows) {
  for (const auto& t : tables) {
    std::string insert;
    if (t.is_virtual) {
      auto cols = virtual_columns(conn, t.name);
      if (!cols) return fail(std::move(cols.error()));
      // With their rowids: the search keys name each entry by its rowid.
      insert = fmt::format("INSERT INTO main.\"{0}\"(rowid, {1}) SELECT rowid, {1} FROM bk.\"{0}\"", t.name, *cols);
    } else {
      insert = fmt::format("INSERT INTO main.\"{0}\" SELECT * FROM bk.\"{0}\"", t.name);
    }
    if (auto r = run(conn, fmt::format("DELETE FROM main.\"{}\"", t.name)); !r) return fail(std::move(r.error()));
    auto added = run(conn, insert);
    if (!added) return fail(std::move(added.error()));
    ++count;
    rows += *added;
  }
  return {};
}

// Puts `tmp` in place at `dst` unless `dst` exists (a dangling link included): true when placed,
// false for a conflict.
Result<bool> place_new(const fs::path& tmp, const fs::path& dst) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link fails the same way on an existing name.
    if (::link(tmp.c_str(), dst.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return true;
    }
    err = errno;
  }
  ::unlink(tmp.c_str());
  if (err == EEXIST) return false;
  return fail(AppError::from_errno(err, dst.string()));
}

struct MediaResult {
  std::uint32_t copied = 0;
  std::vector<std::string> conflicts;
};

// Copies back the files of one project and points the project at the folder they went to.
Status restore_project(core::context::AppContext& ctx, const fs::path& backup, const BackupManifest& manifest,
                       const BackupProject& project, MediaResult& out) {
  if (!project.folder || !safe_rel(*project.folder)) return {};
  const std::string& folder = *project.folder;
  fs::path dest;
  auto allowed = ctx.paths->ensure_allowed(project.original_root);
  if (allowed && is_folder(*allowed)) {
    dest = *allowed;
  } else {
    std::string_view rest = folder;
    const std::string lead = std::string(kProjectsFolder) + "/";
    while (rest.rfind(lead, 0) == 0) rest.remove_prefix(lead.size());
    dest = ctx.paths->projects_dir / std::string(rest);
  }
  const std::string prefix = folder + "/";
  for (const auto& f : manifest.files) {
    if (f.rel.rfind(prefix, 0) != 0 || !safe_rel(f.rel)) continue;
    const fs::path target = dest / f.rel.substr(prefix.size());
    if (is_file(target)) {
      auto digest = core::proc::sha256_file(target);
      if (!digest) return fail(std::move(digest.error()));
      if (*digest != f.sha256) out.conflicts.push_back(lossy(target));
      continue;
    }
    const fs::path tmp =
        target.parent_path() / ("." + target.filename().native() + ".lumivale-tmp-" + contracts::ids::new_id());
    auto copied = copy_hashed(backup / f.rel, tmp);
    if (!copied) {
      ::unlink(tmp.c_str());
      return fail(std::move(copied.error()));
    }
    if (copied->sha256 != f.sha256) {
      ::unlink(tmp.c_str());
      return fail(AppError::make(ErrorCode::Integrity, std::string(kRestoreChanged)).with_detail(f.rel));
    }
    auto placed = place_new(tmp, target);
    if (!placed) return fail(std::move(placed.error()));
    if (*placed) {
      ++out.copied;
    } else {
      out.conflicts.push_back(lossy(target));
    }
  }
  const std::string new_root = lossy(dest);
  if (new_root == project.original_root) return {};
  if (auto r = maintenance::detail::run(*ctx.db, "UPDATE projects SET root_dir = ? WHERE id = ?", new_root, project.id);
      !r) {
    return fail(std::move(r.error()));
  }
  auto sessions = ctx.store->list_by<contracts::capture::RecordingSession>("project_id", project.id);
  if (!sessions) return fail(std::move(sessions.error()));
  for (auto& s : *sessions) {
    auto moved = maintenance::rebase(s.root_dir, project.original_root, new_root);
    if (!moved) continue;
    s.root_dir = std::move(*moved);
    if (auto st = ctx.store->put(s); !st) return st;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> restored_tables(Connection& conn) {
  auto tables = list_tables(conn);
  if (!tables) return fail(std::move(tables.error()));
  std::vector<std::string> out;
  for (auto& t : *tables) out.push_back(std::move(t.name));
  return out;
}

Result<std::pair<std::uint32_t, std::int64_t>> restore_database(core::store::Pool& pool, const fs::path& snapshot) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  Connection& conn = **lease;
  {
    auto attach = Statement::prepare(conn, "ATTACH DATABASE ? AS bk");
    if (!attach) return fail(std::move(attach.error()));
    // The path's own bytes (pool connections never read a name as a URI).
    if (auto b = attach->bind(1, snapshot.native()); !b) return fail(std::move(b.error()));
    if (auto r = attach->run(); !r) return fail(std::move(r.error()));
  }
  std::uint32_t count = 0;
  std::int64_t rows = 0;
  Status result = [&]() -> Status {
    auto tables = list_tables(conn);
    if (!tables) return fail(std::move(tables.error()));
    if (auto st = conn.exec_script("BEGIN IMMEDIATE"); !st) return st;
    Status st = conn.exec_script("PRAGMA defer_foreign_keys = ON");
    if (st) st = copy_tables(conn, *tables, count, rows);
    if (st) st = conn.exec_script("COMMIT");
    if (!st) (void)conn.exec_script("ROLLBACK");
    return st;
  }();
  // A connection that still has the snapshot attached is closed rather than lent again.
  if (!conn.exec_script("DETACH DATABASE bk")) lease->close();
  if (!result) return fail(std::move(result.error()));
  return std::pair<std::uint32_t, std::int64_t>(count, rows);
}

Result<RestoreReport> restore(core::context::AppContext& ctx, const BackupRestoreArgs& args) {
  // 1-4. Refusals, before anything is written.
  if (core::proc::trim_ws(args.confirm) != kRestoreWord) {
    return fail(AppError::invalid(std::string(kRestoreConfirm)).with_recovery(std::string(kRestoreConfirmRecovery)));
  }
  if (ctx.recording().load()) return fail(AppError::conflict(std::string(kRestoreRecording)));
  auto active = ctx.jobs->list(true, 10);
  if (!active) return fail(std::move(active.error()));
  if (!active->empty()) return fail(AppError::conflict(std::string(kRestoreJobs)));
  contracts::traits::NoProgress quiet;
  auto verified = detail::verify_with_manifest(ctx, args.dir, quiet);
  if (!verified) return fail(std::move(verified.error()));
  const BackupVerification& v = verified->verification;
  if (!v.passed) {
    return fail(AppError::make(ErrorCode::Integrity, v.note)
                    .with_detail(fmt::format("faltan {}, no coinciden {}", v.missing.size(), v.mismatched.size())));
  }
  if (!v.schema_compatible) {
    return fail(AppError::make(ErrorCode::Unsupported, v.note).with_recovery(std::string(kRestoreSchemaRecovery)));
  }
  // 5. From here on the manifest that was verified is the one acted on.
  const fs::path& folder = verified->folder;
  const BackupManifest& manifest = verified->manifest;

  // 6. The way back.
  auto safety = create(ctx, BackupCreateArgs{std::nullopt, false}, kSafetyPrefix, quiet);
  if (!safety) return fail(std::move(safety.error()));
  RestoreReport report;
  report.safety_backup_dir = safety->dir;

  // 7. The tables.
  auto replaced = restore_database(*ctx.db, folder / manifest.database.rel);
  if (!replaced) return fail(std::move(replaced.error()));
  report.tables_restored = replaced->first;
  report.rows_restored = replaced->second;

  // 8. Project files.
  if (args.restore_media && manifest.include_media) {
    MediaResult media;
    for (const auto& p : manifest.projects) {
      if (auto st = restore_project(ctx, folder, manifest, p, media); !st) return fail(std::move(st.error()));
    }
    report.media_files_copied = media.copied;
    report.media_conflicts = std::move(media.conflicts);
  }

  // 9-11. What is still missing, the audit line and the announcements.
  auto reconciled = maintenance::reconcile(ctx, std::nullopt);
  if (!reconciled) return fail(std::move(reconciled.error()));
  report.broken = std::move(reconciled->broken);
  auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::BackupRestored, std::nullopt, std::nullopt,
                                   {{"tables", report.tables_restored},
                                    {"rows", report.rows_restored},
                                    {"media_files", report.media_files_copied},
                                    {"conflicts", report.media_conflicts.size()},
                                    {"broken", report.broken.size()}});
  if (!audit) return fail(std::move(audit.error()));
  for (std::string_view entity : kRestoreEntities) ctx.events.entity_changed(entity, "restore");
  return report;
}

}  // namespace library::backup
