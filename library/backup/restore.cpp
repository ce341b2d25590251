// Restoring the library from a backup folder: the checks, the safety backup, the staging of the
// files beside their targets and their move into place, the table replacement with the paths
// rewritten and this installation's own settings kept, the journal that lets the next start
// finish or undo a restore that was killed, and the closing reconciliation.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/log/log.hpp"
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

detail::RestoreHook& hook_slot() {
  static detail::RestoreHook hook;
  return hook;
}

Status at(std::string_view point) {
  const detail::RestoreHook& hook = hook_slot();
  return hook ? hook(point) : Status{};
}

constexpr std::string_view kStagingPrefix = ".lumivale-restauracion-";
constexpr std::string_view kProjectSubfolders[] = {"originales", "proxies", "derivados"};

// ---- the journal ----------------------------------------------------------------------------

// One entry moved into place: its path and the identity of what was moved (a file, or the new
// folder of a project), so that an undo removes only that.
struct Placed {
  std::string path;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool folder = false;
};

struct Journal {
  std::string id;
  std::vector<std::string> staging;
  std::vector<std::string> made;  // folders made in existing project folders, outermost first
  std::vector<Placed> placed;
};

std::string journal_text(const Journal& j) {
  nlohmann::json placed = nlohmann::json::array();
  for (const auto& p : j.placed) {
    placed.push_back({{"path", p.path}, {"dev", p.dev}, {"ino", p.ino}, {"folder", p.folder}});
  }
  return nlohmann::json{{"id", j.id}, {"staging", j.staging}, {"made", j.made}, {"placed", placed}}.dump(2);
}

std::optional<Journal> parse_journal(const std::string& text) {
  try {
    const auto v = nlohmann::json::parse(text);
    Journal j;
    j.id = v.at("id").get<std::string>();
    j.staging = v.at("staging").get<std::vector<std::string>>();
    j.made = v.at("made").get<std::vector<std::string>>();
    for (const auto& p : v.at("placed")) {
      j.placed.push_back({p.at("path").get<std::string>(), p.at("dev").get<std::uint64_t>(),
                          p.at("ino").get<std::uint64_t>(), p.at("folder").get<bool>()});
    }
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

fs::path journal_path(const core::paths::AppPaths& paths) { return paths.data_dir / kRestoreJournal; }

Status write_journal(const core::paths::AppPaths& paths, const Journal& j) {
  return core::proc::write_atomic(journal_path(paths), journal_text(j));
}

// Takes back what a restore moved into place and removes its staging folders. True when all of
// it is gone.
bool undo(const Journal& j) {
  bool clean = true;
  for (auto it = j.placed.rbegin(); it != j.placed.rend(); ++it) {
    struct stat st {};
    if (::lstat(it->path.c_str(), &st) != 0) continue;  // never placed
    if (static_cast<std::uint64_t>(st.st_dev) != it->dev || static_cast<std::uint64_t>(st.st_ino) != it->ino) {
      continue;  // something else is there now: not ours
    }
    const bool gone = it->folder ? static_cast<bool>(maintenance::remove_tree(it->path))
                                 : ::unlink(it->path.c_str()) == 0 || errno == ENOENT;
    clean = clean && gone;
  }
  for (auto it = j.made.rbegin(); it != j.made.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) clean = false;
  }
  for (const auto& s : j.staging) clean = static_cast<bool>(maintenance::remove_tree(s)) && clean;
  return clean;
}

void drop_staging(const Journal& j) {
  for (const auto& s : j.staging) (void)maintenance::remove_tree(s);
}

// The id of the restore the database marks as done, if any.
std::optional<std::string> marked_restore(core::store::Pool& pool) {
  std::optional<std::string> out;
  (void)maintenance::detail::each(
      pool, "SELECT value FROM settings WHERE key = ?",
      [&](const Statement& row) -> Status {
        try {
          out = nlohmann::json::parse(maintenance::detail::text(row, 0)).at("id").get<std::string>();
        } catch (const std::exception&) {
        }
        return {};
      },
      kRestoreMarkKey);
  return out;
}

// ---- the plan of the files ------------------------------------------------------------------

struct Target {
  std::string rel;    // in the backup
  std::string inner;  // below the destination folder
  std::string sha256;
  std::string staged;  // name in the staging folder, once staged
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// Where the files of one project (or the data folder's brand files) go.
struct Destination {
  fs::path root;
  bool fresh = false;  // the folder does not exist: it is staged whole and moved in at once
  std::optional<std::string> project_id;
  fs::path staging;
  std::vector<Target> files;
};

enum class Seen { Missing, Same, Conflict };

// What lies at `inner` below the open folder `root`, looked at without following a link: a link,
// a file with another content or anything else in the way is a conflict.
Result<Seen> look(int root, const std::string& inner, const std::string& sha256) {
  const auto slash = inner.rfind('/');
  detail::Fd parent;
  int dir = root;
  if (slash != std::string::npos) {
    parent = detail::Fd(detail::open_below(root, inner.substr(0, slash), O_RDONLY | O_DIRECTORY));
    if (!parent) {
      if (errno == ENOENT) return Seen::Missing;
      if (errno == ELOOP || errno == ENOTDIR) return Seen::Conflict;
      return fail(AppError::from_errno(errno, inner));
    }
    dir = parent.fd;
  }
  const std::string leaf = slash == std::string::npos ? inner : inner.substr(slash + 1);
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Seen::Missing;
    return fail(AppError::from_errno(errno, inner));
  }
  if (!S_ISREG(st.st_mode)) return Seen::Conflict;
  const detail::Fd file(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail(AppError::from_errno(errno, inner));
  auto digest = detail::pump(file.fd, -1, inner);
  if (!digest) return fail(std::move(digest.error()));
  return digest->sha256 == sha256 ? Seen::Same : Seen::Conflict;
}

// The folder this installation gives the project: its present folder when it has one that is
// authorised and exists, else a new folder under the data folder's "proyectos" named after the
// backup's folder (with the id appended, or a new id, when that name is taken). The backup's own
// idea of the project's folder is never used.
Result<Destination> project_destination(core::context::AppContext& ctx, const BackupProject& project,
                                        std::set<std::string>& taken) {
  Destination d;
  d.project_id = project.id;
  std::optional<std::string> present;
  auto st = maintenance::detail::each(
      *ctx.db, "SELECT root_dir FROM projects WHERE id = ?",
      [&](const Statement& row) -> Status {
        present = maintenance::detail::text(row, 0);
        return {};
      },
      project.id);
  if (!st) return fail(std::move(st.error()));
  if (present && fs::path(*present).is_absolute()) {
    auto allowed = ctx.paths->ensure_allowed(*present);
    if (allowed && is_folder(*allowed)) {
      d.root = *allowed;
      return d;
    }
  }
  std::string_view rest = *project.folder;
  const std::string lead = std::string(kProjectsFolder) + "/";
  while (rest.rfind(lead, 0) == 0) rest.remove_prefix(lead.size());
  std::string name(rest);
  auto free_name = [&](const std::string& n) {
    struct stat sb {};
    return !n.empty() && safe_rel(n) && ::lstat((ctx.paths->projects_dir / n).c_str(), &sb) != 0 && errno == ENOENT &&
           !taken.contains(n);
  };
  if (!free_name(name)) {
    name = std::string(rest) + "-" + (core::paths::is_plain_component(project.id) ? project.id : contracts::ids::new_id());
    if (!free_name(name)) name = std::string(rest) + "-" + contracts::ids::new_id();
    if (!free_name(name)) return fail(AppError::make(ErrorCode::Conflict, lossy(ctx.paths->projects_dir / name)));
  }
  taken.insert(name);
  d.root = ctx.paths->projects_dir / name;
  d.fresh = true;
  return d;
}

// Makes the folders of `inner` (without its last component) below the open folder `root`,
// never following a link; the folders it makes are added to `made`. The open parent, or -1 with
// errno (ELOOP or ENOTDIR when a link or a file is in the way).
int make_parents(int root, const fs::path& root_path, const std::string& inner, std::vector<std::string>& made) {
  int current = root;
  detail::Fd held;
  std::size_t i = 0;
  std::string walked;
  for (;;) {
    const std::size_t j = inner.find('/', i);
    if (j == std::string::npos) return ::dup(current);
    const std::string part = inner.substr(i, j - i);
    walked += (walked.empty() ? "" : "/") + part;
    int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(current, part.c_str(), core::proc::kOwnFolderMode) != 0 && errno != EEXIST) return -1;
      made.push_back(lossy(root_path / walked));
      next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return -1;
    held = detail::Fd(next);
    current = next;
    i = j + 1;
  }
}

// Copies one backup file into the open folder `into` under `name` (made new, 0600), checking
// its digest. The identity of the copy.
Status stage_file(int backup, const fs::path& backup_path, Target& t, int into, const std::string& name) {
  const detail::Fd in(detail::open_below(backup, t.rel, O_RDONLY));
  if (!in) return fail(AppError::from_errno(errno, lossy(backup_path / t.rel)));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(AppError::make(ErrorCode::Integrity, std::string(kRestoreChanged)).with_detail(t.rel));
  }
  detail::Fd out(::openat(into, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          core::proc::kOwnFileMode));
  if (!out) return fail(AppError::from_errno(errno, name));
  auto copied = detail::pump(in.fd, out.fd, backup_path / t.rel);
  if (!copied) return fail(std::move(copied.error()));
  if (copied->sha256 != t.sha256) {
    return fail(AppError::make(ErrorCode::Integrity, std::string(kRestoreChanged)).with_detail(t.rel));
  }
  struct stat mine {};
  if (::fstat(out.fd, &mine) != 0) return fail(AppError::from_errno(errno, name));
  t.dev = static_cast<std::uint64_t>(mine.st_dev);
  t.ino = static_cast<std::uint64_t>(mine.st_ino);
  t.staged = name;
  return {};
}

// Renames `from` in the folder `from_dir` to `to` in `to_dir` unless `to` exists: true when
// placed, false for a conflict.
Result<bool> rename_new(int from_dir, const std::string& from, int to_dir, const std::string& to,
                        const std::string& what) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link fails the same way on an existing name.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
      ::unlinkat(from_dir, from.c_str(), 0);
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  return fail(AppError::from_errno(err, what));
}

struct Rewrite {
  std::string from;
  std::string to;
};

// Rewrites in every text column of the restored ordinary tables the paths that are `from` or lie
// below it, whole values and JSON strings inside a document alike.
Status rewrite_paths(Connection& conn, const std::vector<Table>& tables, const std::vector<Rewrite>& rewrites) {
  for (const auto& t : tables) {
    if (t.is_virtual) continue;
    auto info = Statement::prepare(conn, fmt::format("PRAGMA main.table_info(\"{}\")", t.name));
    if (!info) return fail(std::move(info.error()));
    const int name_col = info->column_index("name");
    std::vector<std::string> cols;
    for (;;) {
      auto row = info->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      if (auto n = name_col >= 0 ? info->column_text(name_col) : std::nullopt) cols.push_back(*n);
    }
    for (const auto& c : cols) {
      for (const auto& r : rewrites) {
        auto st = Statement::prepare(
            conn, fmt::format("UPDATE main.\"{0}\" SET \"{1}\" = CASE WHEN \"{1}\" = ?1 OR substr(\"{1}\", 1, "
                              "length(?1) + 1) = ?1 || '/' THEN ?2 || substr(\"{1}\", length(?1) + 1) ELSE "
                              "replace(replace(\"{1}\", '\"' || ?1 || '/', '\"' || ?2 || '/'), '\"' || ?1 || '\"', "
                              "'\"' || ?2 || '\"') END WHERE typeof(\"{1}\") = 'text' AND instr(\"{1}\", ?1) > 0",
                              t.name, c));
        if (!st) return fail(std::move(st.error()));
        if (auto b = st->bind(1, r.from); !b) return b;
        if (auto b = st->bind(2, r.to); !b) return b;
        if (auto done = st->run(); !done) return fail(std::move(done.error()));
      }
    }
  }
  return {};
}

struct SettingRow {
  std::string key;
  std::string value;
  std::string updated_at;
};

Result<std::vector<SettingRow>> kept_rows(Connection& conn, std::string_view schema) {
  auto st = Statement::prepare(conn, fmt::format("SELECT key, value, updated_at FROM {}.settings", schema));
  if (!st) return fail(std::move(st.error()));
  std::vector<SettingRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    SettingRow r{st->column_text(0).value_or(""), st->column_text(1).value_or(""), st->column_text(2).value_or("")};
    if (kept_setting(r.key)) out.push_back(std::move(r));
  }
  return out;
}

// What the transaction that replaces the tables does besides: the paths to rewrite, the projects
// to point at their folders, the mark of the restore; and what it answers.
// The table of AI providers, kept as this installation has it (see replace_tables).
constexpr std::string_view kProviders = "ai_providers";

struct TableWork {
  std::vector<Rewrite> rewrites;
  std::vector<std::pair<std::string, std::string>> roots;  // project id, folder
  std::optional<std::string> mark;
  std::vector<std::string> settings_kept;
};

Result<std::pair<std::uint32_t, std::int64_t>> replace_tables(core::store::Pool& pool, const fs::path& snapshot,
                                                              TableWork& work) {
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
    Status st = [&]() -> Status {
      if (auto s = conn.exec_script("PRAGMA defer_foreign_keys = ON"); !s) return s;
      // This installation's own settings, and the backup's values of them that are not taken.
      auto live = kept_rows(conn, "main");
      if (!live) return fail(std::move(live.error()));
      auto theirs = kept_rows(conn, "bk");
      if (!theirs) return fail(std::move(theirs.error()));
      for (const auto& t : *theirs) {
        if (t.key == kRestoreMarkKey) continue;
        const auto same = std::find_if(live->begin(), live->end(), [&](const SettingRow& l) {
          return l.key == t.key && l.value == t.value;
        });
        if (same == live->end()) work.settings_kept.push_back(t.key);
      }
      // The project folders of the backup's database, before anything changes.
      std::vector<Rewrite> rewrites;
      for (const auto& [id, folder] : work.roots) {
        auto q = Statement::prepare(conn, "SELECT root_dir FROM bk.projects WHERE id = ?");
        if (!q) return fail(std::move(q.error()));
        if (auto b = q->bind(1, id); !b) return b;
        auto row = q->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) continue;
        const std::string old = q->column_text(0).value_or("");
        if (!old.empty() && old != "/" && old != folder && fs::path(old).is_absolute()) rewrites.push_back({old, folder});
      }
      rewrites.insert(rewrites.end(), work.rewrites.begin(), work.rewrites.end());
      // The AI providers stay this installation's too: their keys live in this computer's keychain
      // under the provider's id, and a backup's row of the same id with another address would send
      // that key wherever the backup says.
      const bool providers = std::any_of(tables->begin(), tables->end(), [](const auto& t) { return t.name == kProviders; });
      if (providers) {
        auto differs = Statement::prepare(
            conn, "SELECT count(*) FROM (SELECT * FROM bk.ai_providers EXCEPT SELECT * FROM main.ai_providers)");
        if (!differs) return fail(std::move(differs.error()));
        auto row = differs->step();
        if (!row) return fail(std::move(row.error()));
        if (*row && differs->column_int64(0) > 0) work.settings_kept.emplace_back(kProviders);
        if (auto s = conn.exec_script("DROP TABLE IF EXISTS temp.kept_ai_providers; CREATE TEMP TABLE kept_ai_providers AS "
                                      "SELECT * FROM main.ai_providers");
            !s)
          return s;
      }
      if (auto s = copy_tables(conn, *tables, count, rows); !s) return s;
      if (providers) {
        if (auto s = conn.exec_script("DELETE FROM main.ai_providers; INSERT INTO main.ai_providers SELECT * FROM "
                                      "temp.kept_ai_providers; DROP TABLE temp.kept_ai_providers");
            !s)
          return s;
      }
      if (!rewrites.empty()) {
        if (auto s = rewrite_paths(conn, *tables, rewrites); !s) return s;
      }
      // This installation's own settings go back last, untouched by the path rewrite.
      for (const auto& t : *theirs) {
        auto del = Statement::prepare(conn, "DELETE FROM main.settings WHERE key = ?");
        if (!del) return fail(std::move(del.error()));
        if (auto b = del->bind(1, t.key); !b) return b;
        if (auto r = del->run(); !r) return fail(std::move(r.error()));
      }
      for (const auto& l : *live) {
        auto put = Statement::prepare(conn, "INSERT OR REPLACE INTO main.settings(key, value, updated_at) VALUES (?, ?, ?)");
        if (!put) return fail(std::move(put.error()));
        if (auto b = put->bind_all(l.key, l.value, l.updated_at); !b) return b;
        if (auto r = put->run(); !r) return fail(std::move(r.error()));
      }
      for (const auto& [id, folder] : work.roots) {
        auto up = Statement::prepare(conn, "UPDATE main.projects SET root_dir = ? WHERE id = ?");
        if (!up) return fail(std::move(up.error()));
        if (auto b = up->bind_all(folder, id); !b) return b;
        if (auto r = up->run(); !r) return fail(std::move(r.error()));
      }
      if (work.mark) {
        auto put = Statement::prepare(conn, "INSERT OR REPLACE INTO main.settings(key, value, updated_at) VALUES (?, ?, ?)");
        if (!put) return fail(std::move(put.error()));
        const std::string now = contracts::ids::now_ts();
        const std::string value = nlohmann::json{{"id", *work.mark}, {"at", now}}.dump();
        if (auto b = put->bind_all(kRestoreMarkKey, value, now); !b) return b;
        if (auto r = put->run(); !r) return fail(std::move(r.error()));
      }
      if (auto s = at("tables"); !s) return s;
      return conn.exec_script("COMMIT");
    }();
    if (!st) (void)conn.exec_script("ROLLBACK");
    return st;
  }();
  // A connection that still has the snapshot attached is closed rather than lent again.
  if (!conn.exec_script("DETACH DATABASE bk")) lease->close();
  if (!result) return fail(std::move(result.error()));
  return std::pair<std::uint32_t, std::int64_t>(count, rows);
}

// The files of the backup to bring back, by destination; none without media.
Result<std::vector<Destination>> plan_files(core::context::AppContext& ctx, const BackupManifest& manifest) {
  std::vector<Destination> out;
  std::set<std::string> taken;
  for (const auto& p : manifest.projects) {
    if (!p.folder || !safe_rel(*p.folder)) continue;
    auto d = project_destination(ctx, p, taken);
    if (!d) return fail(std::move(d.error()));
    const std::string prefix = *p.folder + "/";
    for (const auto& f : manifest.files) {
      if (f.rel.rfind(prefix, 0) != 0 || !safe_rel(f.rel)) continue;
      d->files.push_back({f.rel, f.rel.substr(prefix.size()), f.sha256, {}, 0, 0});
    }
    out.push_back(std::move(*d));
  }
  // The files of the data folder go back to its "marca" and "exportaciones", and nowhere else
  // in it (never beside the database, into "copias" or over the program's own files).
  Destination data;
  data.root = ctx.paths->data_dir;
  const std::string prefix = std::string(kDataFolder) + "/";
  for (const auto& f : manifest.files) {
    if (f.rel.rfind(prefix, 0) != 0 || !safe_rel(f.rel)) continue;
    const std::string inner = f.rel.substr(prefix.size());
    const bool placed_here = std::any_of(std::begin(kDataPlaces), std::end(kDataPlaces), [&](std::string_view place) {
      return inner.size() > place.size() && inner.compare(0, place.size(), place) == 0 && inner[place.size()] == '/';
    });
    if (placed_here) data.files.push_back({f.rel, inner, f.sha256, {}, 0, 0});
  }
  if (!data.files.empty()) out.push_back(std::move(data));
  return out;
}

struct Media {
  std::uint32_t copied = 0;
  std::vector<std::string> conflicts;
};

// Stages every missing file beside its target and moves it in; the journal records each step
// before it is taken.
Status bring_files(core::context::AppContext& ctx, const fs::path& backup, std::vector<Destination>& plan,
                   Journal& journal, Media& media) {
  const auto& paths = *ctx.paths;
  const detail::Fd bfd(::open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!bfd) return fail(AppError::from_errno(errno, lossy(backup)));
  if (auto made = core::proc::create_own_folders(paths.projects_dir); !made) return fail(std::move(made.error()));

  // 1. What is missing, looked at without following links; the staging folders named first.
  std::vector<std::vector<Target>> missing(plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) {
    Destination& d = plan[k];
    if (d.fresh) {
      missing[k] = d.files;
      d.staging = paths.projects_dir / fmt::format("{}{}-{}", kStagingPrefix, journal.id, k);
    } else {
      const detail::Fd root(::open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!root) return fail(AppError::from_errno(errno, lossy(d.root)));
      for (const auto& t : d.files) {
        auto seen = look(root.fd, t.inner, t.sha256);
        if (!seen) return fail(std::move(seen.error()));
        if (*seen == Seen::Missing) missing[k].push_back(t);
        if (*seen == Seen::Conflict) media.conflicts.push_back(lossy(d.root / t.inner));
      }
      if (missing[k].empty()) continue;
      d.staging = d.root / fmt::format("{}{}", kStagingPrefix, journal.id);
    }
    journal.staging.push_back(lossy(d.staging));
  }
  if (journal.staging.empty()) return {};
  if (auto st = write_journal(paths, journal); !st) return st;

  // 2. The copies, into the staging folders.
  for (std::size_t k = 0; k < plan.size(); ++k) {
    Destination& d = plan[k];
    if (d.staging.empty()) continue;
    if (::mkdir(d.staging.c_str(), core::proc::kOwnFolderMode) != 0) return fail(AppError::from_errno(errno, lossy(d.staging)));
    const detail::Fd sfd(::open(d.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sfd) return fail(AppError::from_errno(errno, lossy(d.staging)));
    std::size_t n = 0;
    for (auto& t : missing[k]) {
      if (d.fresh) {
        // The staging folder is the project's folder to be: the file goes to its own place.
        std::vector<std::string> ignored;
        const detail::Fd parent(make_parents(sfd.fd, d.staging, t.inner, ignored));
        if (!parent) return fail(AppError::from_errno(errno, lossy(d.staging / t.inner)));
        const auto slash = t.inner.rfind('/');
        if (auto st = stage_file(bfd.fd, backup, t, parent.fd,
                                 slash == std::string::npos ? t.inner : t.inner.substr(slash + 1));
            !st) {
          return st;
        }
      } else if (auto st = stage_file(bfd.fd, backup, t, sfd.fd, std::to_string(n++)); !st) {
        return st;
      }
    }
    if (d.fresh && d.project_id) {
      for (std::string_view sub : kProjectSubfolders) (void)::mkdirat(sfd.fd, std::string(sub).c_str(), core::proc::kOwnFolderMode);
    }
  }
  if (auto st = at("staged"); !st) return st;

  // 3. The moves, each recorded before it is made.
  for (std::size_t k = 0; k < plan.size(); ++k) {
    Destination& d = plan[k];
    if (d.staging.empty()) continue;
    if (d.fresh) {
      struct stat st {};
      if (::lstat(d.staging.c_str(), &st) != 0) return fail(AppError::from_errno(errno, lossy(d.staging)));
      journal.placed.push_back(
          {lossy(d.root), static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true});
      if (auto w = write_journal(paths, journal); !w) return w;
      auto placed = rename_new(AT_FDCWD, d.staging.native(), AT_FDCWD, d.root.native(), lossy(d.root));
      if (!placed) return fail(std::move(placed.error()));
      if (!*placed) return fail(AppError::conflict(lossy(d.root)));
      media.copied += static_cast<std::uint32_t>(missing[k].size());
      std::erase(journal.staging, lossy(d.staging));
      continue;
    }
    const detail::Fd root(::open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return fail(AppError::from_errno(errno, lossy(d.root)));
    const detail::Fd sfd(::open(d.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sfd) return fail(AppError::from_errno(errno, lossy(d.staging)));
    for (auto& t : missing[k]) {
      journal.placed.push_back({lossy(d.root / t.inner), t.dev, t.ino, false});
      // The folders on the way are recorded as they are made; the journal is written before each
      // move, so an undo always knows what could be there.
      std::vector<std::string> made;
      const detail::Fd parent(make_parents(root.fd, d.root, t.inner, made));
      journal.made.insert(journal.made.end(), made.begin(), made.end());
      if (!parent) {
        if (errno != ELOOP && errno != ENOTDIR) return fail(AppError::from_errno(errno, lossy(d.root / t.inner)));
        journal.placed.pop_back();
        media.conflicts.push_back(lossy(d.root / t.inner));
        continue;
      }
      if (auto w = write_journal(paths, journal); !w) return w;
      const auto slash = t.inner.rfind('/');
      auto placed = rename_new(sfd.fd, t.staged, parent.fd,
                               slash == std::string::npos ? t.inner : t.inner.substr(slash + 1), lossy(d.root / t.inner));
      if (!placed) return fail(std::move(placed.error()));
      if (*placed) {
        ++media.copied;
      } else {
        journal.placed.pop_back();
        media.conflicts.push_back(lossy(d.root / t.inner));
      }
    }
  }
  if (auto w = write_journal(paths, journal); !w) return w;
  return at("placed");
}

}  // namespace

namespace detail {
void set_restore_hook(RestoreHook hook) { hook_slot() = std::move(hook); }
}  // namespace detail

bool kept_setting(std::string_view key) {
  static constexpr std::string_view kExact[] = {"core.authorized_roots", "egress.extra_hosts",
                                                "privacy.fingerprint_salt", kRestoreMarkKey};
  if (std::find(std::begin(kExact), std::end(kExact), key) != std::end(kExact)) return true;
  static constexpr std::string_view kWords[] = {"secret", "api_key", "signing_key", "token", "password"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return key.find(w) != std::string_view::npos; });
}

Result<std::vector<std::string>> restored_tables(Connection& conn) {
  auto tables = list_tables(conn);
  if (!tables) return fail(std::move(tables.error()));
  std::vector<std::string> out;
  for (auto& t : *tables) out.push_back(std::move(t.name));
  return out;
}

Result<std::pair<std::uint32_t, std::int64_t>> restore_database(core::store::Pool& pool, const fs::path& snapshot) {
  TableWork work;
  return replace_tables(pool, snapshot, work);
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
  if (is_file(journal_path(*ctx.paths))) return fail(AppError::conflict(std::string(kRestoreRunning)));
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

  Journal journal{contracts::ids::new_id(), {}, {}, {}};
  auto failed = [&](AppError e) -> AppError {
    const bool clean = undo(journal);
    ::unlink(journal_path(*ctx.paths).c_str());
    std::string detail = e.display();
    if (e.detail) detail += " (" + *e.detail + ")";
    return AppError::make(e.code, fmt::format(fmt::runtime(clean ? kRestoreUnchangedSafety : kRestoreNotUndone),
                                              report.safety_backup_dir))
        .with_detail(std::move(detail));
  };

  // 7. Project and brand files: staged and moved in, undone on any failure until the commit.
  TableWork work;
  work.mark = journal.id;
  if (args.restore_media && manifest.include_media) {
    auto plan = plan_files(ctx, manifest);
    if (!plan) return fail(failed(std::move(plan.error())));
    Media media;
    if (auto st = bring_files(ctx, folder, *plan, journal, media); !st) return fail(failed(std::move(st.error())));
    report.media_files_copied = media.copied;
    report.media_conflicts = std::move(media.conflicts);
    for (const auto& d : *plan) {
      if (d.project_id) work.roots.emplace_back(*d.project_id, lossy(d.root));
    }
  }
  // Paths into the data folder the backup was made in point into this one.
  if (manifest.data_dir && *manifest.data_dir != "/" && fs::path(*manifest.data_dir).is_absolute()) {
    std::string from = *manifest.data_dir;
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    const std::string to = lossy(ctx.paths->data_dir);
    if (from != to) work.rewrites.push_back({from, to});
  }

  // 8. The tables, with the paths, the project folders and the mark, in one transaction: the
  // commit is the moment the restore happens.
  auto replaced = replace_tables(*ctx.db, folder / manifest.database.rel, work);
  if (!replaced) return fail(failed(std::move(replaced.error())));
  report.tables_restored = replaced->first;
  report.rows_restored = replaced->second;
  report.settings_kept = std::move(work.settings_kept);
  (void)at("committed");
  drop_staging(journal);
  ::unlink(journal_path(*ctx.paths).c_str());
  // With the journal gone the mark has served; one left by a stop here names no journal.
  (void)maintenance::detail::run(*ctx.db, "DELETE FROM settings WHERE key = ?", kRestoreMarkKey);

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

void recover(core::context::AppContext& ctx) {
  const auto& paths = *ctx.paths;
  const fs::path jp = journal_path(paths);
  if (auto text = detail::read_regular_file(jp)) {
    auto journal = parse_journal(*text);
    if (journal && marked_restore(*ctx.db) == journal->id) {
      drop_staging(*journal);  // the restore was committed: its files stay
    } else if (journal && !undo(*journal)) {
      core::log::get("library")->warn("restauración interrumpida: no se ha podido retirar todo lo copiado");
    }
    ::unlink(jp.c_str());
  }
  (void)maintenance::detail::run(*ctx.db, "DELETE FROM settings WHERE key = ?", kRestoreMarkKey);
  // Backup folders a stopped run left without their manifest are no backups.
  std::error_code ec;
  for (fs::directory_iterator it(paths.backups_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = name.rfind(std::string(kUserPrefix) + "-", 0) == 0 || name.rfind(std::string(kSafetyPrefix) + "-", 0) == 0;
    struct stat st {};
    if (!ours || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::lstat((it->path() / kManifestFile).c_str(), &st) == 0) continue;
    (void)maintenance::remove_tree(it->path());
  }
}

}  // namespace library::backup
