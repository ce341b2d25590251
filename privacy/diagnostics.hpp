// The storage report (disk use by class of data, free space, the note on encryption at rest),
// emptying the cache folder, and the diagnostics report that holds no personal content.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/paths/dir_size.hpp"
#include "privacy/service.hpp"

namespace core::context {
struct AppContext;
}
namespace core::store {
class Pool;
}

namespace privacy::diagnostics {

using contracts::Result;

// One class of the application's data on disk.
struct StorageEntry {
  std::string id;
  std::string label;
  std::string path;
  std::int64_t size_bytes = 0;
  std::int64_t files = 0;
  bool clearable = false;
  friend bool operator==(const StorageEntry&, const StorageEntry&) = default;
};
LUMI_JSON_RECORD(StorageEntry, id, label, path, size_bytes, files, clearable)

struct StorageReport {
  std::string data_dir;
  std::vector<StorageEntry> entries;
  std::int64_t free_bytes = -1;  // -1: unknown
  std::string encryption_note;
  friend bool operator==(const StorageReport&, const StorageReport&) = default;
};
LUMI_JSON_RECORD(StorageReport, data_dir, entries, free_bytes, encryption_note)

// What emptying the cache removed, as measured right before.
struct CacheClearResult {
  std::int64_t freed_bytes = 0;
  std::int64_t files_removed = 0;
  friend bool operator==(const CacheClearResult&, const CacheClearResult&) = default;
};
LUMI_JSON_RECORD(CacheClearResult, freed_bytes, files_removed)

struct DiagnosticsReport {
  std::string text;
  std::uint32_t redactions = 0;
  std::string generated_at;
  friend bool operator==(const DiagnosticsReport&, const DiagnosticsReport&) = default;
};
LUMI_JSON_RECORD(DiagnosticsReport, text, redactions, generated_at)

inline constexpr std::string_view kEncryptionNote =
    "Lumivale no cifra por sí mismo los datos en reposo: la protección depende del cifrado de disco de tu sistema "
    "operativo (FileVault, BitLocker, LUKS). Actívalo si el equipo sale del centro.";
inline constexpr std::string_view kUnexpectedCache = "la carpeta de caché no es la esperada";
inline constexpr std::string_view kDiagnosticsPrefix = "lumivale-diagnostico-";
// How long "df" may take before free space counts as unknown.
inline constexpr std::chrono::seconds kDfTimeout{10};

// ---- storage ------------------------------------------------------------------------------------

// The folder walker is the core's (core/paths/dir_size.hpp): apparent sizes, links below the
// folder neither counted nor followed, a file whose metadata cannot be read counted with no bytes.
using core::paths::DirSize;
using core::paths::dir_size;

// The byte count of the "available" column of "df -Pk" output (second line, fourth field) times
// 1024; -1 when there is no such line or field, the field is not a whole number or the product
// overflows.
std::int64_t parse_df(std::string_view output);

// Free bytes of the file system holding `dir`, from "df -Pk <dir>"; -1 when it cannot be told
// (no "df", a run over 10 s, unreadable output).
std::int64_t free_space(const std::filesystem::path& dir);

StorageReport storage_report(const core::context::AppContext& ctx);

// How cache clearing removes one name relative to an open folder (unlinkat's arguments and
// result, errno set on failure). Replaced only by tests.
using UnlinkAt = std::function<int(int dir_fd, const char* name, int flags)>;

// Empties the cache folder, keeping the folder: refused unless the folder is the data
// directory's own "cache" inside the authorised folders. Removal works from the checked folder's
// open handle and never follows a link, so a link swapped in after the check removes nothing
// outside. Stops at the first failure; what was removed stays removed.
Result<CacheClearResult> clear_cache(const core::context::AppContext& ctx, const UnlinkAt& unlink_at = {});

// ---- diagnostics --------------------------------------------------------------------------------

// The home folder the report hides: "HOME", else "USERPROFILE", else none.
struct HomeEnv {
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
};
HomeEnv read_home_env();

// `text` padded with blanks to at least `width` characters (Unicode scalar values); never cut.
std::string pad(std::string_view text, std::size_t width);

// Replaces the data directory with "<carpeta de datos>", then the home folder (at least 4 bytes)
// with "~", then redacts what the scanner finds; answers the text and the number of replacements
// (each occurrence of a folder, and each MEDIUM or CRITICAL detection).
std::pair<std::string, std::uint32_t> scrub(const scanner::LocalScanner& scanner, std::string_view data_dir,
                                            const HomeEnv& env, std::string text);

// Scrubs a whole report but its own header (the title and the "Generado:" line, up to the first
// empty line): the program writes that header itself, and the digits of its timestamp must not
// read as personal data.
std::pair<std::string, std::uint32_t> scrub_report(const scanner::LocalScanner& scanner, std::string_view data_dir,
                                                   const HomeEnv& env, std::string text);

// The report's text before scrubbing, from a platform report, the moment it is dated and the
// database, firewall and secret store of the context.
Result<std::string> raw_report(core::context::AppContext& ctx, const contracts::capability::PlatformReport& platform,
                               std::string_view generated_at);

// Whether the database is sound: "PRAGMA integrity_check" answers "ok" and "PRAGMA
// foreign_key_check" finds nothing. A check that cannot run counts as unsound.
bool database_sound(core::store::Pool& pool);

// Builds the scrubbed report. A database failure in the jobs, network or audit sections fails it.
Result<DiagnosticsReport> diagnostics(core::context::AppContext& ctx, const service::PrivacyService& service,
                                      const HomeEnv& env);

// "lumivale-diagnostico-" + the first 14 digits of `generated_at` + ".txt".
std::string diagnostics_file_name(std::string_view generated_at);

// Builds a report and writes its text to "exportaciones"; answers the written path.
Result<std::string> save_diagnostics(core::context::AppContext& ctx, const service::PrivacyService& service,
                                     const HomeEnv& env);

}  // namespace privacy::diagnostics
