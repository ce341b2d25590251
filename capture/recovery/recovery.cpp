#include "capture/recovery/recovery.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/actor/cleanup.hpp"
#include "capture/session/session_files.hpp"
#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored_capture.hpp"

namespace capture::recovery {

namespace fs = std::filesystem;

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;

namespace {

constexpr std::array<RecordingState, 5> kUnfinished{RecordingState::Preflight, RecordingState::Ready,
                                                    RecordingState::Recording, RecordingState::Paused,
                                                    RecordingState::Finalizing};

// One session to settle, and the folder it is settled in: the stored `root_dir` for a stored
// session, the folder it was found in for one found on disk.
struct Candidate {
  RecordingSession session;
  fs::path folder;
};

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = fs::canonical(a, ec_a);
  const auto cb = fs::canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// Whether the store holds a row with this id. A row that exists but does not decode counts as
// known; any other failure is returned.
Result<bool> is_known(const core::store::RecordStore& store, const std::string& id) {
  auto found = store.find<RecordingSession>(id);
  if (found) return found->has_value();
  if (found.error().code == ErrorCode::Integrity) return true;
  return fail(std::move(found.error()));
}

// The session folders under every project's "originales" that hold a manifest of a session the
// store does not know, in project order (newest change first) and then file-system order.
Result<std::vector<Candidate>> sessions_on_disk(core::context::AppContext& ctx, std::set<std::string>& seen_ids) {
  std::vector<Candidate> out;
  auto projects = core::projects::list(*ctx.db, true);
  if (!projects) return out;
  for (const auto& project : *projects) {
    if (project.root_dir.empty()) continue;
    const fs::path originales = fs::path(project.root_dir) / "originales";
    std::error_code ec;
    fs::directory_iterator it(originales, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      std::error_code entry_ec;
      // A link could lead anywhere; only real folders are session folders.
      const auto st = it->symlink_status(entry_ec);
      if (entry_ec || !fs::is_directory(st)) continue;
      const auto manifest_st = fs::status(entry / session::kManifestName, entry_ec);
      if (entry_ec || !fs::is_regular_file(manifest_st)) continue;
      auto manifest = session::SessionFiles(entry).read_manifest();
      if (!manifest) continue;
      if (manifest->state == RecordingState::Idle) continue;
      // A manifest that names another folder (a copied or moved folder, a hand-edited file) is
      // not acted on: its paths are not this folder's.
      if (!same_folder(manifest->root_dir, entry)) continue;
      if (seen_ids.contains(manifest->id)) continue;
      auto known = is_known(*ctx.store, manifest->id);
      if (!known) return fail(std::move(known.error()));
      if (*known) continue;
      seen_ids.insert(manifest->id);
      out.push_back(Candidate{std::move(*manifest), entry});
    }
  }
  return out;
}

}  // namespace

bool is_inside_name(std::string_view dir) {
  if (dir.empty()) return false;
  const fs::path p{std::string(dir)};
  if (p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p) {
    if (part.empty()) continue;  // a trailing separator
    if (part == "." || part == "..") return false;
  }
  return true;
}

MediaPresence find_media(const RecordingSession& session, const fs::path& folder) {
  std::error_code ec;
  const auto st = fs::status(folder, ec);
  if (ec || !fs::is_directory(st)) return MediaPresence::Unknown;
  bool unknown = false;
  for (const auto& track : session.tracks) {
    if (!is_inside_name(track.dir)) {
      unknown = true;
      continue;
    }
    std::error_code list_ec;
    fs::directory_iterator it(folder / track.dir, list_ec);
    for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
      std::error_code entry_ec;
      const auto entry_st = it->symlink_status(entry_ec);
      if (entry_ec) {
        unknown = true;
        continue;
      }
      if (!fs::is_regular_file(entry_st)) continue;
      const auto size = it->file_size(entry_ec);
      if (entry_ec) {
        unknown = true;
        continue;
      }
      if (size == 0) continue;
      if (it->path().filename().native().ends_with(".csv")) continue;
      return MediaPresence::Present;
    }
    if (list_ec) unknown = true;
  }
  return unknown ? MediaPresence::Unknown : MediaPresence::Absent;
}

bool has_media(const RecordingSession& session, const fs::path& folder) {
  return find_media(session, folder) == MediaPresence::Present;
}

Result<std::uint32_t> startup_scan(core::context::AppContext& ctx) {
  const auto& store = *ctx.store;
  std::vector<Candidate> candidates;
  std::set<std::string> seen_ids;

  for (auto state : kUnfinished) {
    const auto text = core::store::enum_text(state);
    auto stored = store.list_by<RecordingSession>("state", text.value_or(""));
    if (!stored) return fail(std::move(stored.error()));
    for (auto& session : *stored) {
      seen_ids.insert(session.id);
      fs::path folder(session.root_dir);
      candidates.push_back(Candidate{std::move(session), std::move(folder)});
    }
  }

  auto found = sessions_on_disk(ctx, seen_ids);
  if (!found) return fail(std::move(found.error()));
  for (auto& c : *found) candidates.push_back(std::move(c));

  std::uint32_t count = 0;
  for (auto& candidate : candidates) {
    // A relative folder would resolve against the working folder, not a session folder.
    if (!candidate.folder.is_absolute()) continue;
    RecordingSession session = std::move(candidate.session);
    // The id names folders of the data directory (the analysis cache, among others): one that is
    // not a plain name could reach outside them, so the session is not acted on at all.
    if (!core::paths::is_plain_component(session.id)) {
      static const auto logger = core::log::get(kLogModule);
      logger->warn("{} id={} carpeta={}", kBadIdMessage, core::proc::utf8_lossy(session.id),
                   core::proc::utf8_lossy(candidate.folder.string()));
      continue;
    }

    // The folder's manifest is the truth about the recording, but never about where the folder
    // is: the place it was read from stays the session's folder.
    if (auto manifest = session::SessionFiles(candidate.folder).read_manifest(); manifest && manifest->id == session.id) {
      std::string root_dir = std::move(session.root_dir);
      session = std::move(*manifest);
      session.root_dir = std::move(root_dir);
    }

    if (session.state == RecordingState::ReadyToEdit) {
      if (auto put = store.put(session); !put) return fail(std::move(put.error()));
      continue;
    }

    switch (find_media(session, candidate.folder)) {
      case MediaPresence::Present: {
        if (session.state != RecordingState::Recoverable) {
          session.state = RecordingState::Recoverable;
          (void)session::SessionFiles(candidate.folder).write_manifest(session);
        }
        if (auto put = store.put(session); !put) return fail(std::move(put.error()));
        ++count;
        break;
      }
      case MediaPresence::Absent:
        (void)store.remove<RecordingSession>(session.id);
        actor::remove_empty_session_dir(candidate.folder, session.id);
        break;
      case MediaPresence::Unknown:
        // What could not be read may hold a recording: the next start looks again.
        break;
    }
  }
  return count;
}

void run_startup_scan(core::context::AppContext& ctx) {
  static const auto logger = core::log::get(kLogModule);
  auto count = startup_scan(ctx);
  if (!count) {
    logger->warn("{} error={}", kScanFailedMessage, count.error().log_text());
    return;
  }
  if (*count > 0) logger->info("{} sesiones={}", kRecoverableMessage, *count);
}

}  // namespace capture::recovery
