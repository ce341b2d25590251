// Backups on a real data directory: a recording progress sink with hooks, small project trees and
// reads of a backup folder.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/traits.hpp"
#include "core/proc/files.hpp"
#include "core/store/search_index.hpp"
#include "library/backup/backup.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {

namespace fs = std::filesystem;

// Records every report; `after_report(n)` runs after the n-th one; `cancelled` answers the sink's
// cancellation.
struct RecordingSink final : contracts::traits::ProgressSink {
  // A report without a fraction is stored as -1, which keeps it apart from a real 0.
  std::vector<std::pair<float, std::string>> reports;
  std::function<void(std::size_t)> after_report;
  bool cancelled = false;
  // Returns false to ask the caller to stop. The hook runs before the flag is read, so a hook that
  // sets cancelled on the third report makes that same report return false.
  bool report(std::optional<float> p, std::string_view step) override {
    reports.emplace_back(p.value_or(-1.0f), std::string(step));
    if (after_report) after_report(reports.size());
    return !cancelled;
  }
  bool is_cancelled() const override { return cancelled; }
};

// Creates missing parent folders and replaces existing content. The stream is a temporary that
// closes at the end of the statement, so the text can be read back right away.
inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failure marks the test as failed but does not stop it, and the empty string is returned.
inline std::string digest(const fs::path& p) {
  auto d = core::proc::sha256_file(p);
  EXPECT_TRUE(d) << p;
  return d ? *d : std::string();
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// nine permission bits and drops the file type.
inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The names directly inside a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go to the error code instead of being thrown, so a missing folder gives an empty list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Helpers for making, reading, altering and checking backups, plus the rows and files a backup is
// meant to pick up.
class BackupTest : public LibraryTest {
 protected:
  fs::path copias() const { return ctx_->paths->backups_dir; }

  // Hands back the raw result, for tests that expect a failure or need their own sink for progress
  // and cancelling.
  contracts::Result<library::backup::BackupInfo> make(bool media, contracts::traits::ProgressSink& sink,
                                                      std::optional<std::string> dest = std::nullopt,
                                                      std::string_view prefix = library::backup::kUserPrefix) {
    return library::backup::create(*ctx_, {std::move(dest), media}, prefix, sink);
  }
  // For tests that just need a backup to exist. A failure is recorded, and an empty info comes
  // back so the caller can carry on.
  library::backup::BackupInfo make(bool media) {
    contracts::traits::NoProgress quiet;
    auto made = make(media, quiet);
    EXPECT_TRUE(made) << (made ? "" : made.error().display() + " " + made.error().detail.value_or(""));
    return made ? *made : library::backup::BackupInfo{};
  }
  static library::backup::BackupManifest manifest_of(const fs::path& dir) {
    auto m = library::backup::parse_manifest(read_file(dir / "manifest.json"));
    EXPECT_TRUE(m) << dir;
    return m ? *m : library::backup::BackupManifest{};
  }
  // Overwrites the stored manifest, so a test can take the one from manifest_of, change a field
  // and put it back.
  static void write_manifest(const fs::path& dir, const library::backup::BackupManifest& m) {
    write_file(dir / "manifest.json", contracts::json::pretty_text(contracts::json::to_text(m)));
  }
  library::backup::BackupVerification verified(const fs::path& dir) {
    contracts::traits::NoProgress quiet;
    auto v = library::backup::verify(*ctx_, dir.string(), quiet);
    EXPECT_TRUE(v) << (v ? "" : v.error().display());
    return v ? *v : library::backup::BackupVerification{};
  }
  // Three small files below the project's "originales" (a.bin, b.bin, c.bin); the folder.
  fs::path three_originals(const Project& p) {
    const fs::path o = fs::path(p.root_dir) / "originales";
    // The contents are "aaaa", "bbbb" and "cccc": equal in size but different in digest.
    for (const char* n : {"a", "b", "c"}) write_file(o / (std::string(n) + ".bin"), std::string(4, n[0]));
    return o;
  }
  // The ids the full-text search finds for the words, sorted.
  std::vector<std::string> search_ids(const std::string& words) {
    auto hits = core::store::search(*ctx_->db, {words, {}, std::nullopt, 50});
    EXPECT_TRUE(hits);
    std::vector<std::string> ids;
    // A failed search yields no ids; the expectation above has already recorded the failure.
    for (const auto& h : hits.value_or(std::vector<core::store::SearchHit>{})) ids.push_back(h.entity_id);
    // Sorted by id, so tests do not depend on the ranking of the hits.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A row of the job list in the given state.
  void insert_job(const std::string& id, const std::string& state) {
    // Writes the row directly, so a test can have a job in any state without running one.
    sql("INSERT INTO jobs(id, kind, class, title, state, created_at) VALUES ('" + id + "', 'x.y', 'LIGHT', 't', '" +
        state + "', '2025-01-01T00:00:00Z')");
  }
  // Points a project at another folder (made when asked).
  void set_root(const std::string& id, const fs::path& root, bool make_it = true) {
    if (make_it) fs::create_directories(root);
    // Just the stored path changes: no files are moved, and a Project the test already holds keeps
    // its old root_dir. With make_it false the row can point at a folder that was not created.
    sql("UPDATE projects SET root_dir = '" + root.string() + "' WHERE id = '" + id + "'");
  }
};

}  // namespace library_test
