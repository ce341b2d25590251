// The reading side of a backup folder: its manifest, its summary, the list of the data
// directory's backups and the verification.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/proc/files.hpp"
#include "library/backup/internal.hpp"
#include "library/maintenance/detail.hpp"

namespace library::backup {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using maintenance::detail::lossy;

// An empty file gives an empty string, which differs from none.
std::optional<std::string> detail::read_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The type is checked on the open descriptor and not on the path, so what is checked is what is
  // read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // The text is handed over only at end of file; a read error halfway gives none and not a
        // shortened text.
        out = std::move(text);
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

BackupInfo info(const fs::path& dir, const BackupManifest& manifest) {
  // The database has its own entry in the manifest, outside files, hence the extra one: four files
  // are counted as five.
  return BackupInfo{lossy(dir),
                    manifest.created_at,
                    manifest.include_media,
                    static_cast<std::uint32_t>(manifest.files.size() + 1),
                    manifest.total_bytes,
                    static_cast<std::uint32_t>(manifest.projects.size())};
}

tl::expected<BackupManifest, contracts::json::JsonError> parse_manifest(std::string_view text) {
  // A manifest is one object: the positional form the records also read is not a manifest.
  const auto first = text.find_first_not_of(" \t\r\n");
  // Leading blanks are skipped before looking for the bracket. The reported column counts from
  // one, so "  [" gives column 3. A blank text goes on to the parser.
  if (first != std::string_view::npos && text[first] == '[') {
    return tl::unexpected(contracts::json::JsonError{"invalid type: sequence, expected struct BackupManifest", 1,
                                                     first + 1});
  }
  return contracts::json::from_text<BackupManifest>(text);
}

// The folder must first pass ensure_allowed, and the path it answers is the one used and returned.
// A manifest that cannot be read, or is a link, is NotFound; one that is read but does not parse
// is Integrity.
Result<std::pair<fs::path, BackupManifest>> read_manifest(const core::paths::AppPaths& paths, std::string_view dir) {
  auto folder = paths.ensure_allowed(fs::path(std::string(dir)));
  if (!folder) return fail(std::move(folder.error()));
  auto text = detail::read_regular_file(*folder / kManifestFile);
  if (!text) return fail(AppError::make(ErrorCode::NotFound, std::string(kNoManifest)));
  auto manifest = parse_manifest(*text);
  if (!manifest) {
    return fail(AppError::make(ErrorCode::Integrity, std::string(kDamagedManifest)).with_detail(manifest.error().text()));
  }
  return std::pair<fs::path, BackupManifest>(std::move(*folder), std::move(*manifest));
}

// The order matters: verify_with_manifest compares this list with the manifest's element by
// element.
Result<std::vector<std::int64_t>> migrations(core::store::Pool& pool) {
  std::vector<std::int64_t> out;
  auto st = maintenance::detail::each(pool, "SELECT version FROM schema_migrations WHERE success ORDER BY version",
                                      [&](const core::store::Statement& row) -> contracts::Status {
                                        out.push_back(row.column_int64(0));
                                        return {};
                                      });
  if (!st) return fail(std::move(st.error()));
  return out;
}

// What is wrong with single entries is collected in the verification, and the call still succeeds.
// It fails as a whole when the manifest or folder cannot be opened, on cancellation, on a read
// error while hashing, or when the migrations cannot be queried. Callers must therefore look at
// passed as well.
Result<detail::Verified> detail::verify_with_manifest(core::context::AppContext& ctx, std::string_view dir,
                                                      contracts::traits::ProgressSink& sink) {
  auto read = read_manifest(*ctx.paths, dir);
  if (!read) return fail(std::move(read.error()));
  Verified out{std::move(read->first), std::move(read->second), {}};
  BackupVerification& v = out.verification;
  v.dir = lossy(out.folder);
  // These pointers lead into out.manifest, which must not be moved or changed while they are in
  // use. The database comes first, so there is at least one entry and the division for the
  // progress is never by zero.
  std::vector<const BackupFile*> entries{&out.manifest.database};
  for (const auto& f : out.manifest.files) entries.push_back(&f);
  const auto n = static_cast<float>(entries.size());
  // Every entry is opened below the folder without following a link: a backup handed over by
  // someone else must not make this installation read a file outside it.
  const detail::Fd base(::open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return fail(AppError::from_errno(errno, out.folder.string()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (sink.is_cancelled()) return fail(AppError::cancelled());
    // Counted before the checks, so missing and refused entries are included.
    ++v.files_checked;
    const BackupFile& e = *entries[i];
    // The rel comes from the manifest's text and could hold ".." or a leading slash, which
    // open_below does not refuse, so it must be tested before anything is opened.
    if (!safe_rel(e.rel)) {
      v.mismatched.push_back(e.rel);
      continue;
    }
    const detail::Fd file(detail::open_below(base.fd, e.rel, O_RDONLY));
    if (!file) {
      const int err = errno;
      // Such an entry goes into both lists: mismatched makes the verification fail, and links
      // selects the note. ENOTDIR also arises when a plain file stands where a folder is expected.
      if (err == ELOOP || err == ENOTDIR) {
        v.mismatched.push_back(e.rel);
        v.links.push_back(e.rel);
      } else {
        v.missing.push_back(e.rel);
      }
      continue;
    }
    struct stat st {};
    // A folder or device under the entry's name counts as missing, since the file itself is not
    // there.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      v.missing.push_back(e.rel);
      continue;
    }
    // A different size already proves a mismatch and spares hashing the whole file.
    if (st.st_size != e.size) {
      v.mismatched.push_back(e.rel);
      continue;
    }
    // With -1 as output, pump only hashes and writes nothing.
    auto digest = detail::pump(file.fd, -1, out.folder / e.rel);
    if (!digest) return fail(std::move(digest.error()));
    if (digest->sha256 != e.sha256) v.mismatched.push_back(e.rel);
    // Reported after entry i with i not yet counted: four good entries give 0, 0.25, 0.5 and 0.75.
    // Entries that were skipped above report nothing.
    sink.report(static_cast<float>(i) / n, kStepVerify);
  }
  auto live = migrations(*ctx.db);
  if (!live) return fail(std::move(live.error()));
  // The lists must be equal: a backup with versions 1 and 2 does not fit a database with 1, 2 and
  // 3, nor the other way round.
  v.schema_compatible = *live == out.manifest.migrations;
  // The schema is left out of passed, so an intact backup of another schema still passes; restore
  // tests the two separately.
  v.passed = v.missing.empty() && v.mismatched.empty();
  // The first case that holds wins, so links hide the general failure note, and the schema is
  // mentioned only when the files are intact.
  v.note = std::string(!v.links.empty() ? kNoteLinks
                       : !v.passed         ? kNoteFailed
                       : v.schema_compatible ? kNoteIntact
                                             : kNoteOtherSchema);
  return out;
}

Result<BackupVerification> verify(core::context::AppContext& ctx, std::string_view dir,
                                  contracts::traits::ProgressSink& sink) {
  auto v = detail::verify_with_manifest(ctx, dir, sink);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->verification);
}

// Entries without a readable, valid manifest are skipped silently, and a folder that cannot be
// opened gives an empty list. No file is hashed here, so being listed does not mean a backup is
// intact.
std::vector<BackupInfo> list(const core::paths::AppPaths& paths) {
  std::vector<BackupInfo> out;
  std::error_code ec;
  fs::directory_iterator it(paths.backups_dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto text = detail::read_regular_file(it->path() / kManifestFile);
    if (!text) continue;
    auto manifest = parse_manifest(*text);
    if (!manifest) continue;
    out.push_back(info(it->path(), *manifest));
  }
  // Larger created_at values come first; equal ones keep the order in which the directory gave
  // them.
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupInfo& a, const BackupInfo& b) { return a.created_at > b.created_at; });
  return out;
}

}  // namespace library::backup
