/*
 * Deletes a session folder only after a chain of read-only checks on the folder itself, its
 * manifest and its subfolders, where a doubt at one step simply returns. The single remove_all
 * comes last, so a refusal leaves the folder untouched.
 */
#include "capture/actor/cleanup.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "capture/session/session_files.hpp"

namespace capture::actor {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kMediaEndings{".mkv", ".mka", ".jsonl", ".webm"};

bool names_media(const fs::path& name) {
  const std::string& text = name.native();
  return std::ranges::any_of(kMediaEndings, [&](std::string_view ending) { return text.ends_with(ending); });
}

// True when a subfolder may hold media: a media name at its first level, or anything unreadable.
bool folder_may_hold_media(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (names_media(it->path().filename())) return true;
  }
  return static_cast<bool>(ec);
}

}  // namespace

void remove_empty_session_dir(const fs::path& dir, std::string_view session_id) {
  std::error_code ec;
  // symlink_status does not follow links, so a link that points to a directory is refused here.
  const auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::is_directory(st)) return;

  auto manifest = session::SessionFiles(dir).read_manifest();
  if (!manifest || manifest->id != session_id) return;

  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const auto entry_st = it->symlink_status(entry_ec);
    if (entry_ec) return;
    if (!fs::is_directory(entry_st)) continue;
    if (folder_may_hold_media(it->path())) return;
  }
  // A failed increment ends the loop just as a full listing does; only `ec` tells them apart, and
  // entries not reached might hold media.
  if (ec) return;

  fs::remove_all(dir, ec);
}

}  // namespace capture::actor
