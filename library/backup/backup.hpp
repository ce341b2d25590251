// Backups of the library: plain folders "{prefix}-{YYYYMMDD}-{HHMMSS}" (UTC) holding a snapshot of
// the database ("lumivale.sqlite"), with media the copies of the project folders
// ("proyectos/{folder}/...") and of the files of the data folder that the records name (imported
// fonts, logos, exports: "datos/marca/...", "datos/exportaciones/..."), and
// last "manifest.json", which lists every file with its size and SHA-256, the schema state and the
// data folder it was made in. A folder without the manifest is unfinished and never used; the
// next start removes such folders from "copias". Folders are 0700 and files 0600.
//
// A backup folder may come from someone else: nothing in it is trusted. Its files are read
// without following links (a link refuses the backup), and a restore writes only below the
// folders this installation gives its projects and its data folder, never over an existing file,
// and keeps this installation's authorised folders, egress hosts and secrets.
//
// Making one (`create`, the body of the job "library.backup"), reading and verifying one
// (`read_manifest`, `verify`), listing those of the data directory's "copias" (`list`) and
// restoring the library from one (`restore`).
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

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/store/db.hpp"
#include "library/maintenance/maintenance.hpp"

namespace library::backup {

namespace fs = std::filesystem;

// ---- records --------------------------------------------------------------------------------

struct BackupFile {
  std::string rel;
  std::int64_t size = 0;
  std::string sha256;
  friend bool operator==(const BackupFile&, const BackupFile&) = default;
};
LUMI_JSON_RECORD(BackupFile, rel, size, sha256)

struct BackupProject {
  std::string id;
  std::string name;
  std::string original_root;
  std::optional<std::string> folder;
  friend bool operator==(const BackupProject&, const BackupProject&) = default;
};
LUMI_JSON_RECORD(BackupProject, id, name, original_root, folder)

struct BackupManifest {
  std::uint32_t schema_version = 1;
  std::string app_version;
  std::string created_at;
  bool include_media = false;
  std::vector<std::int64_t> migrations;
  BackupFile database;
  std::vector<BackupProject> projects;
  std::vector<BackupFile> files;
  std::int64_t total_bytes = 0;
  // The data folder the backup was made in; older backups lack it.
  std::optional<std::string> data_dir;
  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};
LUMI_JSON_RECORD(BackupManifest, schema_version, app_version, created_at, include_media, migrations, database,
                 projects, files, total_bytes, (data_dir, omit_absent))

struct BackupInfo {
  std::string dir;
  std::string created_at;
  bool include_media = false;
  std::uint32_t files = 0;
  std::int64_t total_bytes = 0;
  std::uint32_t projects = 0;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};
LUMI_JSON_RECORD(BackupInfo, dir, created_at, include_media, files, total_bytes, projects)

struct BackupVerification {
  std::string dir;
  bool passed = true;
  std::uint32_t files_checked = 0;
  std::vector<std::string> missing;
  std::vector<std::string> mismatched;
  bool schema_compatible = true;
  std::string note;
  // The entries reached through a symbolic link (also in `mismatched`); not part of the answer.
  std::vector<std::string> links;
};
LUMI_JSON_RECORD(BackupVerification, dir, passed, files_checked, missing, mismatched, schema_compatible, note)

struct RestoreReport {
  std::string safety_backup_dir;
  std::uint32_t tables_restored = 0;
  std::int64_t rows_restored = 0;
  std::uint32_t media_files_copied = 0;
  std::vector<std::string> media_conflicts;
  std::vector<maintenance::BrokenReference> broken;
  // The settings of the backup this installation kept its own value for.
  std::vector<std::string> settings_kept;
};
LUMI_JSON_RECORD(RestoreReport, safety_backup_dir, tables_restored, rows_restored, media_files_copied,
                 media_conflicts, broken, (settings_kept, defaulted))

struct BackupCreateArgs {
  std::optional<std::string> dest_dir;
  bool include_media = false;
};
LUMI_JSON_RECORD(BackupCreateArgs, dest_dir, (include_media, defaulted))

struct BackupDirArg {
  std::string dir;
};
LUMI_JSON_RECORD(BackupDirArg, dir)

struct BackupRestoreArgs {
  std::string dir;
  bool restore_media = false;
  std::string confirm;
};
LUMI_JSON_RECORD(BackupRestoreArgs, dir, (restore_media, defaulted), confirm)

// ---- names and texts ------------------------------------------------------------------------

inline constexpr std::string_view kJobKind = "library.backup";
inline constexpr std::string_view kJobSubject = "backup";
inline constexpr std::string_view kUserPrefix = "copia";
inline constexpr std::string_view kSafetyPrefix = "previo-restauracion";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kDatabaseFile = "lumivale.sqlite";
inline constexpr std::string_view kProjectsFolder = "proyectos";
inline constexpr std::string_view kDataFolder = "datos";
// The folders of the data folder whose files the records name and a full backup carries.
inline constexpr std::string_view kDataPlaces[] = {"marca", "exportaciones"};
inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kRestoreWord = "RESTAURAR";

inline constexpr std::string_view kStepSnapshot = "Instantánea de la base de datos";
inline constexpr std::string_view kStepCopy = "Copiando carpetas de proyecto";
inline constexpr std::string_view kStepDone = "Copia terminada";
inline constexpr std::string_view kStepVerify = "Verificando la copia";

inline constexpr std::string_view kTitleFull = "Copia de seguridad completa";
inline constexpr std::string_view kTitleLibrary = "Copia de seguridad de la biblioteca";
inline constexpr std::string_view kDestMissing = "La carpeta de destino no existe.";

inline constexpr std::string_view kNoManifest =
    "La carpeta no contiene una copia de seguridad de Lumivale (falta manifest.json).";
inline constexpr std::string_view kDamagedManifest = "El manifiesto de la copia está dañado.";
inline constexpr std::string_view kNoteFailed =
    "La copia no supera la verificación: faltan archivos o su contenido no coincide con el manifiesto. No se "
    "puede restaurar.";
inline constexpr std::string_view kNoteIntact = "La copia es íntegra: todos los archivos coinciden con el manifiesto.";
inline constexpr std::string_view kNoteLinks =
    "La copia contiene enlaces simbólicos, que no se siguen: no se puede verificar ni restaurar.";
inline constexpr std::string_view kNoteOtherSchema =
    "La copia es íntegra, pero procede de otra versión del esquema de datos y no se puede restaurar en caliente "
    "desde aquí.";

inline constexpr std::string_view kRestoreConfirm = "Falta la confirmación.";
inline constexpr std::string_view kRestoreConfirmRecovery =
    "Escribe «RESTAURAR» para sustituir los datos actuales por los de la copia. Antes se guarda una copia del "
    "estado actual.";
inline constexpr std::string_view kRestoreRecording = "Hay una grabación en curso. Detenla antes de restaurar.";
inline constexpr std::string_view kRestoreJobs = "Hay tareas en curso. Espera a que terminen antes de restaurar.";
inline constexpr std::string_view kRestoreRunning = "Hay otra restauración en curso. Espera a que termine.";
inline constexpr std::string_view kRestoreSchemaRecovery =
    "Con Lumivale cerrado, sustituye el archivo lumivale.sqlite de la carpeta de datos por el de la copia; las "
    "migraciones se aplican al abrir.";
inline constexpr std::string_view kRestoreChanged = "Un archivo cambió durante la restauración y se ha descartado.";
inline constexpr std::string_view kRestoreUnchanged =
    "No se ha podido restaurar la copia. Los datos actuales no han cambiado.";
inline constexpr std::string_view kRestoreUnchangedSafety =
    "No se ha podido restaurar la copia. Los datos actuales no han cambiado; la copia del estado previo está en "
    "«{}».";
inline constexpr std::string_view kRestoreNotUndone =
    "No se ha podido restaurar la copia ni retirar todos los archivos ya copiados; la base de datos no ha cambiado "
    "y la copia del estado previo está en «{}».";
// The file in the data folder that records a restore under way, and the setting that marks a
// restore as done (written in the transaction that replaces the tables).
inline constexpr std::string_view kRestoreJournal = "restauracion-en-curso.json";
inline constexpr std::string_view kRestoreMarkKey = "library.last_restore";

// The entity words a restore announces, in order, each with the id "restore".
inline constexpr std::string_view kRestoreEntities[] = {"project", "piece", "script", "session",
                                                        "idea",    "source", "claim", "line"};

// ---- paths and files ------------------------------------------------------------------------

// True when a manifest's rel may be joined to a folder: not empty, no leading "/", no backslash,
// no NUL, and no "/"-separated piece empty, "." or "..".
bool safe_rel(std::string_view rel);

// The path of `path` relative to `base` (the whole path when it does not lie under `base`,
// compared by components), its components as text (invalid UTF-8 replaced; the root as "/";
// repeated separators and "." after the first component dropped) joined with "/".
std::string rel_string(const fs::path& base, const fs::path& path);

// "{prefix}-{YYYYMMDD}-{HHMMSS}" of a UTC time.
std::string folder_name(std::string_view prefix, std::chrono::system_clock::time_point when);

// Makes a new backup folder directly in `base` (created with its missing parents first), named
// from the prefix and the current time of `clock`; a name already taken is made again from the
// time with "-2", "-3", ... appended. The folder is claimed by mkdir itself (0700), so two
// callers never get one folder.
contracts::Result<fs::path> claim_folder(const fs::path& base, std::string_view prefix,
                                         const std::function<std::chrono::system_clock::time_point()>& clock);

struct Copied {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Copies `src` to `dst` (its missing parent folders made 0700, the file created or truncated with
// 0600) through one 1 MiB buffer, hashing the bytes it writes, then flushes `dst` to the device.
// Blocking. I/O errors are converted with AppError::from_errno; what was written stays.
contracts::Result<Copied> copy_hashed(const fs::path& src, const fs::path& dst);

// ---- reading --------------------------------------------------------------------------------

// The summary of a backup folder and its manifest (no file is read).
BackupInfo info(const fs::path& dir, const BackupManifest& manifest);

// Decodes a manifest text under the strict rules: one object, the nine keys required, a repeated
// key, a byte-order mark, trailing text, a fraction or an out-of-range number refused.
tl::expected<BackupManifest, contracts::json::JsonError> parse_manifest(std::string_view text);

// The canonical backup folder (after the authorised-folder check) and its manifest.
contracts::Result<std::pair<fs::path, BackupManifest>> read_manifest(const core::paths::AppPaths& paths,
                                                                     std::string_view dir);

// The versions of the migrations the live database records as applied successfully, ascending.
contracts::Result<std::vector<std::int64_t>> migrations(core::store::Pool& pool);

// Checks every file of the manifest (the database first) against its digest and the schema
// against the live database. Changes nothing.
contracts::Result<BackupVerification> verify(core::context::AppContext& ctx, std::string_view dir,
                                             contracts::traits::ProgressSink& sink);

// The backups of the data directory's "copias", newest created_at first (stable). Never fails.
std::vector<BackupInfo> list(const core::paths::AppPaths& paths);

// ---- making and restoring -------------------------------------------------------------------

// Writes one backup (see the file comment). Any failure before the manifest is written removes
// the new folder; a failure of the audit line after it keeps the finished backup.
contracts::Result<BackupInfo> create(core::context::AppContext& ctx, const BackupCreateArgs& args,
                                     std::string_view prefix, contracts::traits::ProgressSink& sink);

// "library.backup_create": checks the destination and submits the job.
contracts::Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<core::context::AppContext>& ctx,
                                                     const BackupCreateArgs& args);

// Replaces the rows of every table but the audit log, the egress log, the job list, SQLite's own
// tables and the migration runner's table with those of the snapshot at `snapshot`, in one
// transaction; virtual tables keep their rowids. Answers (tables, rows).
contracts::Result<std::pair<std::uint32_t, std::int64_t>> restore_database(core::store::Pool& pool,
                                                                           const fs::path& snapshot);

// The tables restore_database replaces, in the order it fills them: the ordinary tables in the
// schema's order, then the virtual ones.
contracts::Result<std::vector<std::string>> restored_tables(core::store::Connection& conn);

// "library.backup_restore". All or nothing: the files are staged beside their targets and moved
// in, then the tables are replaced in one transaction that also rewrites the paths into the old
// data folder and project folders and marks the restore done; any failure before that commit
// takes the moved files back out and leaves the live data as it was, and a restore killed midway
// is finished or undone by `recover` at the next start.
contracts::Result<RestoreReport> restore(core::context::AppContext& ctx, const BackupRestoreArgs& args);

// Start-up: undoes a restore that did not reach its commit (or completes the cleanup of one that
// did) from the journal it left, and removes the unfinished backup folders (no manifest) of
// "copias". Never fails; what it cannot do it logs.
void recover(core::context::AppContext& ctx);

// Whether a settings key is one a restore keeps from this installation: the authorised folders,
// the egress hosts, the privacy salt, keys and tokens, and the restore mark.
bool kept_setting(std::string_view key);

}  // namespace library::backup
