// Making a backup folder: the job body and the command that submits it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include <unicode/unistr.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/projects/projects.hpp"
#include "core/proc/files.hpp"
#include "library/backup/internal.hpp"
#include "library/maintenance/detail.hpp"

namespace library::backup {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using maintenance::detail::is_folder;
using maintenance::detail::lossy;

namespace {

// Removes the backup folder unless the manifest has been written.
class Unfinished {
 public:
  explicit Unfinished(fs::path dir) : dir_(std::move(dir)) {}
  ~Unfinished() {
    if (!dir_.empty()) (void)maintenance::remove_tree(dir_);
  }
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  void keep() { dir_.clear(); }

 private:
  fs::path dir_;
};

// The last ordinary component of a project's root (trailing separators and "." ignored), or the
// project id when there is none or it is "..".
std::string project_folder_name(const contracts::Project& p) {
  std::string_view text = p.root_dir;
  std::string_view last;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view part = text.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last.empty() || last == "..") return p.id;
  return core::proc::utf8_lossy(last);
}

std::string folded(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).foldCase().toUTF8String(out);
  return out;
}

// "VACUUM INTO" writes the snapshot; the file is made first, empty and 0600, so that the copy of
// the database is the user's alone from its first byte.
Status snapshot(core::store::Pool& pool, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, core::proc::kOwnFileMode);
  if (fd < 0) return fail(AppError::from_errno(errno, target.string()));
  ::close(fd);
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "VACUUM INTO ?");
  if (!st) return fail(std::move(st.error()));
  // The path's own bytes: the file is opened by exactly that name.
  if (auto b = st->bind(1, target.native()); !b) return b;
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return {};
}

struct Queued {
  fs::path source;
  std::string rel;
};

// The regular files below the data folder's places of kDataPlaces that a "path" column of any
// table names, each once, sorted by path; links are not followed.
Result<std::vector<maintenance::FileEntry>> data_files(core::store::Pool& pool, const core::paths::AppPaths& paths) {
  std::vector<std::string> tables;
  auto listed = maintenance::detail::each(
      pool,
      "SELECT m.name FROM sqlite_schema m, pragma_table_info(m.name) p WHERE m.type = 'table' AND p.name = 'path' "
      "AND m.sql NOT LIKE 'CREATE VIRTUAL%'",
      [&](const core::store::Statement& row) -> Status {
        tables.push_back(maintenance::detail::text(row, 0));
        return {};
      });
  if (!listed) return fail(std::move(listed.error()));
  std::vector<maintenance::FileEntry> out;
  for (const auto& t : tables) {
    auto st = maintenance::detail::each(
        pool, fmt::format("SELECT DISTINCT path FROM \"{}\" WHERE typeof(path) = 'text'", t),
        [&](const core::store::Statement& row) -> Status {
          const fs::path p(maintenance::detail::text(row, 0));
          if (!p.is_absolute() || p.lexically_normal() != p) return {};
          bool inside = false;
          for (std::string_view place : kDataPlaces) inside = inside || core::paths::is_within(p, paths.data_dir / place);
          struct stat sb {};
          if (!inside || ::lstat(p.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return {};
          out.push_back({p, static_cast<std::uint64_t>(sb.st_size)});
          return {};
        });
    if (!st) return fail(std::move(st.error()));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path == b.path; }),
            out.end());
  return out;
}

}  // namespace

Result<BackupInfo> create(core::context::AppContext& ctx, const BackupCreateArgs& args, std::string_view prefix,
                          contracts::traits::ProgressSink& sink) {
  const auto& paths = *ctx.paths;
  // 1-2. Base folder and the new backup folder.
  fs::path base = paths.backups_dir;
  if (args.dest_dir) {
    const std::string_view dest = core::proc::trim_ws(*args.dest_dir);
    if (!dest.empty()) {
      auto allowed = paths.ensure_allowed(fs::path(std::string(dest)));
      if (!allowed) return fail(std::move(allowed.error()));
      base = std::move(*allowed);
    }
  }
  auto claimed = claim_folder(base, prefix, [] { return std::chrono::system_clock::now(); });
  if (!claimed) return fail(std::move(claimed.error()));
  const fs::path folder = std::move(*claimed);
  Unfinished unfinished(folder);

  // 3-5. Snapshot of the database.
  sink.report(0.02f, kStepSnapshot);
  const fs::path db_file = folder / kDatabaseFile;
  if (auto st = snapshot(*ctx.db, db_file); !st) return fail(std::move(st.error()));
  BackupManifest m;
  m.schema_version = 1;
  m.app_version = std::string(kAppVersion);
  m.include_media = args.include_media;
  m.data_dir = lossy(paths.data_dir);
  {
    std::error_code ec;
    const auto size = fs::file_size(db_file, ec);
    if (ec) return fail(AppError::from_io(ec, db_file.string()));
    auto digest = core::proc::sha256_file(db_file);
    if (!digest) return fail(std::move(digest.error()));
    m.database = BackupFile{std::string(kDatabaseFile), static_cast<std::int64_t>(size), std::move(*digest)};
    m.total_bytes = m.database.size;
  }

  // 6-8. Projects and the files to copy.
  auto projects = core::projects::list(*ctx.db, true);
  if (!projects) return fail(std::move(projects.error()));
  std::vector<Queued> queue;
  std::uint64_t planned = 0;
  if (!args.include_media) {
    for (const auto& p : *projects) m.projects.push_back({p.id, p.name, p.root_dir, std::nullopt});
  } else {
    // Never copy backups into a backup: the walk leaves out the base folder (which holds this
    // one) and the data directory's "copias", wherever a project lies.
    std::vector<fs::path> skipped;
    for (const fs::path& dir : {base, paths.backups_dir}) {
      auto canonical = core::paths::canonicalize_lenient(dir);
      skipped.push_back(canonical ? *canonical : dir);
    }
    std::vector<std::string> taken;  // folder names already used, case folded
    for (const auto& p : *projects) {
      std::error_code ec;
      const fs::path root = fs::canonical(p.root_dir, ec);
      if (ec || !is_folder(root)) {
        m.projects.push_back({p.id, p.name, p.root_dir, std::nullopt});
        continue;
      }
      std::string name = project_folder_name(p);
      if (std::find(taken.begin(), taken.end(), folded(name)) != taken.end()) name += "-" + p.id;
      taken.push_back(folded(name));
      const std::string folder_rel = std::string(kProjectsFolder) + "/" + name;
      m.projects.push_back({p.id, p.name, p.root_dir, folder_rel});
      for (auto& f : maintenance::walk(root)) {
        bool skip = false;
        for (const auto& s : skipped) skip = skip || core::paths::is_within(f.path, s);
        if (skip) continue;
        planned += f.size;
        std::string rel = folder_rel + "/" + rel_string(root, f.path);
        queue.push_back({std::move(f.path), std::move(rel)});
      }
    }
    // The files of the data folder that the records name (imported fonts, logos, exports).
    auto named = data_files(*ctx.db, paths);
    if (!named) return fail(std::move(named.error()));
    for (auto& f : *named) {
      bool skip = false;
      for (const auto& s : skipped) skip = skip || core::paths::is_within(f.path, s);
      if (skip) continue;
      planned += f.size;
      std::string rel = std::string(kDataFolder) + "/" + rel_string(paths.data_dir, f.path);
      queue.push_back({std::move(f.path), std::move(rel)});
    }
  }

  // 9. Copies, one after another.
  std::uint64_t copied = 0;
  const float planned_f = static_cast<float>(planned == 0 ? 1 : planned);
  for (const auto& q : queue) {
    if (sink.is_cancelled()) return fail(AppError::cancelled());
    bool gone = false;
    auto c = detail::copy_hashed(q.source, folder / q.rel, &gone);
    if (!c) {
      if (gone) continue;  // removed since it was listed (a temporary file of a running job)
      return fail(std::move(c.error()));
    }
    copied += c->bytes;
    m.total_bytes += static_cast<std::int64_t>(c->bytes);
    m.files.push_back({q.rel, static_cast<std::int64_t>(c->bytes), std::move(c->sha256)});
    sink.report(0.05f + 0.9f * (static_cast<float>(copied) / planned_f), kStepCopy);
  }

  // 10. The manifest, last.
  m.created_at = contracts::ids::now_ts();
  auto versions = migrations(*ctx.db);
  if (!versions) return fail(std::move(versions.error()));
  m.migrations = std::move(*versions);
  if (auto st = core::proc::write_atomic(folder / kManifestFile, contracts::json::pretty_text(contracts::json::to_text(m)));
      !st) {
    return fail(std::move(st.error()));
  }
  unfinished.keep();

  // 11-12. The audit line; the backup is complete whatever it answers.
  auto audit = core::audit::record(
      *ctx.db, contracts::events::AuditKind::BackupCreated, std::nullopt, std::nullopt,
      {{"files", m.files.size() + 1}, {"bytes", m.total_bytes}, {"include_media", m.include_media}});
  if (!audit) return fail(std::move(audit.error()));
  sink.report(1.0f, kStepDone);
  return info(folder, m);
}

Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<core::context::AppContext>& ctx,
                                          const BackupCreateArgs& args) {
  if (args.dest_dir) {
    const std::string_view dest = core::proc::trim_ws(*args.dest_dir);
    if (!dest.empty()) {
      auto allowed = ctx->paths->ensure_allowed(fs::path(std::string(dest)));
      if (!allowed) return fail(std::move(allowed.error()));
      if (!is_folder(*allowed)) return fail(AppError::invalid(std::string(kDestMissing)));
    }
  }
  const nlohmann::json payload{{"dest_dir", args.dest_dir ? nlohmann::json(*args.dest_dir) : nlohmann::json()},
                               {"include_media", args.include_media}};
  return ctx->jobs->submit(ctx, kJobKind, args.include_media ? kTitleFull : kTitleLibrary, std::nullopt,
                           std::string(kJobSubject), payload);
}

}  // namespace library::backup
