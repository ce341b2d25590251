// The names one export writes, reserved as one set; moves that never replace a file; the clean-up
// of what an interrupted export left in its folder; and the range check of the export settings.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored_media.hpp"
#include "media/export/export.hpp"
#include "media/session/workdir.hpp"

namespace media::export_ {

using contracts::AppError;
using contracts::fail;

namespace {

// partial_companion writes this text and is_partial_name looks for it. reserve_name spells the
// same text in its own literals, so a change here has to be made there too, or the clean-up stops
// recognising the video's partial file.
constexpr std::string_view kPartialMark = ".parcial.";
constexpr std::string_view kRenderWork = "render-";

// 0 when nothing has the name, EEXIST when something has it (a link counts even when it points
// nowhere: writing through it would land elsewhere), another errno when it cannot be told.
int probe(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

// Counts a name that cannot be checked as taken, so the last fallback of place_new refuses to move
// onto a path whose state is unknown.
bool taken(const fs::path& p) { return probe(p) != 0; }

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// ".{stem}.parcial.{ext}" for the video and every companion, and write_atomic's temporaries of them.
bool is_partial_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || name.find(kPartialMark) == std::string_view::npos) return false;
  std::string_view base = name;
  if (core::proc::is_atomic_temporary(name)) {
    // A temporary is judged by the name it was made from: cutting at the last ".tmp-" turns
    // ".Clase.parcial.mp4.tmp-ab" into ".Clase.parcial.mp4", which the tests below accept.
    const auto tmp = base.rfind(".tmp-");
    if (tmp == std::string_view::npos) return false;
    base = base.substr(0, tmp);
  }
  if (ends_with(base, ".mp4")) return true;
  return std::any_of(kCompanionExtensions.begin(), kCompanionExtensions.end(),
                     [&](std::string_view ext) { return ends_with(base, std::string(kPartialMark) + std::string(ext)); });
}

// Needs at least one character after the joined prefix. A directory named exactly like the prefix
// is kept, and so is one where another word follows WorkDir::kPrefix.
bool is_render_work_name(std::string_view name) {
  const std::string prefix = std::string(session::WorkDir::kPrefix) + std::string(kRenderWork);
  return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
}

}  // namespace

fs::path ReservedName::companion(std::string_view ext) const {
  return final_file.parent_path() / (stem + "." + std::string(ext));
}

// Lies in the same folder as the final name, so the later move stays inside one directory.
fs::path ReservedName::partial_companion(std::string_view ext) const {
  return final_file.parent_path() / ("." + stem + std::string(kPartialMark) + std::string(ext));
}

// Tries base, then "base (2)", "base (3)" and so on, until the video and its companions are free
// under one stem: if only a companion of "Clase" exists, the result is still "Clase (2)". Success
// leaves an empty partial file for the caller to fill or remove. The final names are probed but
// not held, which is why place_new checks again.
contracts::Result<ReservedName> reserve_name(const fs::path& dir, std::string_view base) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string stem = n == 1 ? std::string(base) : fmt::format("{} ({})", base, n);
    ReservedName name{dir / (stem + ".mp4"), dir / ("." + stem + ".parcial.mp4"), stem};
    std::vector<fs::path> set{name.final_file};
    for (const auto ext : kCompanionExtensions) set.push_back(name.companion(ext));
    bool free = true;
    for (const auto& p : set) {
      const int state = probe(p);
      if (state == EEXIST) {
        free = false;
        break;
      }
      // Any error other than a taken name ends the search: the loop has no upper limit, and in a
      // folder that cannot be read each higher number would fail alike.
      if (state != 0) return fail(AppError::from_errno(state, core::proc::utf8_lossy(p.string())));
    }
    if (!free) continue;
    int fd = -1;
    do {
      // O_EXCL makes the creation itself the claim: when two exports choose the same stem, one
      // creates the file and the other gets EEXIST and moves on to the next number.
      fd = ::open(name.partial_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(AppError::from_errno(errno, core::proc::utf8_lossy(name.partial_file.string())));
    }
    ::close(fd);
    return name;
  }
}

contracts::Status place_new(const fs::path& from, const fs::path& to) {
  const auto conflict = [&] {
    return fail(AppError::conflict(fmt::format("Ya existe un archivo llamado «{}» en la carpeta de exportación.",
                                               core::proc::utf8_lossy(to.filename().string())))
                    .with_recovery("Cambia de nombre o mueve ese archivo y vuelve a exportar; no se ha modificado."));
  };
  // The kernel checks the target and moves in one step, so a file that appears after reserve_name
  // is still not replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return conflict();
  // Only errors that mean the flag is unsupported lead to the fallbacks; others, such as a full
  // disk, are reported as they are.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the flag: a hard link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
    if (err == EEXIST) return conflict();
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV) {
      // No links either (FAT): the name is checked just before the move.
      if (taken(to)) return conflict();
      if (::rename(from.c_str(), to.c_str()) == 0) return {};
      err = errno;
    }
  }
  return fail(AppError::from_errno(err, core::proc::utf8_lossy(to.string())));
}

// The bytes are complete under the partial name before the final name appears, so a reader never
// finds a half-written companion there.
contracts::Status write_new(const ReservedName& name, std::string_view ext, std::string_view bytes) {
  const fs::path partial = name.partial_companion(ext);
  if (auto st = core::proc::write_atomic(partial, bytes); !st) return st;
  auto placed = place_new(partial, name.companion(ext));
  if (!placed) {
    // The removal gets its own error code, so the caller still receives the reason the move
    // failed.
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  return placed;
}

// Name, type and owner are the whole test, so the partial file of an export still running in this
// folder would match too; call it when none is. A folder that cannot be opened gives 0, and an
// error while listing ends the loop with the count so far.
std::size_t clean_folder(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  const ::uid_t me = ::getuid();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != me) continue;  // links are lstat'ed, never followed
    std::error_code gone;
    if (S_ISREG(st.st_mode) && is_partial_name(name)) {
      removed += fs::remove(entry, gone) && !gone ? 1 : 0;
    } else if (S_ISDIR(st.st_mode) && is_render_work_name(name)) {
      fs::remove_all(entry, gone);  // removes links themselves, never what they point at
      // A directory that could be removed only in part is not counted.
      removed += gone ? 0 : 1;
    }
  }
  return removed;
}

std::size_t clean_interrupted(core::context::AppContext& ctx) {
  auto records = ctx.store->list_all<contracts::media::ExportJob>(10000);
  if (!records) {
    core::log::get("media.export")->warn("limpieza de exportaciones interrumpidas: {}", records.error().log_text());
    return 0;
  }
  // A set, so a folder shared by several unfinished exports is scanned once.
  std::set<std::string> folders;
  for (const auto& r : *records)
    if (!r.completed && !r.output_dir.empty()) folders.insert(r.output_dir);
  std::size_t removed = 0;
  for (const auto& f : folders) removed += clean_folder(fs::path(f));
  if (removed > 0)
    core::log::get("media.export")->info("exportaciones interrumpidas: {} restos eliminados", removed);
  return removed;
}

contracts::Status check_settings(const contracts::media::ExportSettings& s) {
  // NaN and infinities fail here, and both limits are allowed values. The message spells its
  // limits out, unlike the two below, so it must be edited along with kMinFps and kMaxFps.
  if (!(std::isfinite(s.fps) && s.fps >= kMinFps && s.fps <= kMaxFps))
    return fail(AppError::invalid("La cadencia de fotogramas debe estar entre 1 y 120 fps."));
  if (s.crf > kMaxCrf)
    return fail(AppError::invalid(fmt::format("La calidad (CRF) debe estar entre 0 y {}.", kMaxCrf)));
  if (s.audio_kbps < kMinAudioKbps || s.audio_kbps > kMaxAudioKbps)
    return fail(AppError::invalid(
        fmt::format("La tasa del audio debe estar entre {} y {} kbps.", kMinAudioKbps, kMaxAudioKbps)));
  return {};
}

}  // namespace media::export_
