// The data directory's fixed paths, the authorised folders, and path safety for every path that
// arrives from the front end.
#pragma once

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"

namespace core::paths {

namespace fs = std::filesystem;

inline constexpr std::string_view kNotAbsolute = "La ruta debe ser absoluta.";
inline constexpr std::string_view kNotPermitted = "La ruta no está permitida.";
inline constexpr std::string_view kParentComponentDetail = "la ruta contiene '..'";
inline constexpr std::string_view kNulByteDetail = "la ruta contiene un carácter nulo";
inline constexpr std::string_view kFileSystemRootDetail = "no se puede autorizar la raíz del sistema de archivos";
inline constexpr std::string_view kOutsideRoots = "La ruta queda fuera de las carpetas autorizadas.";
inline constexpr std::string_view kOutsideRootsRecovery =
    "Elige una carpeta dentro del proyecto o autoriza el destino en Ajustes.";
inline constexpr std::string_view kUntitled = "sin-titulo";
inline constexpr std::size_t kSafeNameMaxChars = 120;

// The canonical absolute form of `path`, whose last components need not exist yet: the longest
// existing prefix is resolved by the operating system (links, "." and "..") and the missing names
// are appended again. A relative or empty path fails with INVALID_INPUT "La ruta debe ser
// absoluta."; a prefix that cannot be resolved fails with the converted I/O error. A final
// component that is a dangling symbolic link is not treated as missing (its target could lie
// anywhere): resolving it fails with NOT_FOUND. A path holding a NUL byte is refused with
// PERMISSION_DENIED.
contracts::Result<fs::path> canonicalize_lenient(const fs::path& path);

// A file or folder name made from a user's title: separators and reserved characters become "-",
// control characters blanks, bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F,
// U+061C) are dropped; white space and full stops are trimmed at both ends until nothing
// changes, inner white space runs become one blank, at most 120 characters are kept. Never empty,
// never "." or "..", never a leading dot: an empty result is "sin-titulo".
std::string safe_file_name(std::string_view title);

// True when `id` can be joined into a folder path as one plain component: not empty, not "." or
// "..", no "/" and no NUL. Ids read from files or requests are checked with it before they name a
// folder.
bool is_plain_component(std::string_view id);

// True when `path` equals `root` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& root);

class AppPaths {
 public:
  // `data_dir` should be absolute (start-up makes it so); the sub-paths are derived from it.
  explicit AppPaths(fs::path data_dir);
  AppPaths(const AppPaths&) = delete;
  AppPaths& operator=(const AppPaths&) = delete;

  const fs::path data_dir;
  const fs::path db_path;       // data_dir/"lumivale.sqlite"
  const fs::path projects_dir;  // data_dir/"proyectos"
  const fs::path models_dir;    // data_dir/"modelos"
  const fs::path cache_dir;     // data_dir/"cache"
  const fs::path logs_dir;      // data_dir/"registros"
  const fs::path exports_dir;   // data_dir/"exportaciones"
  const fs::path backups_dir;   // data_dir/"copias"

  // Authorises a folder (or file) for this run: canonicalises it and appends it unless an equal
  // path is listed. Returns the canonical path. The file-system root is refused with
  // PERMISSION_DENIED. Does not check existence and does not save anything.
  contracts::Result<fs::path> allow_root(const fs::path& path);

  // The canonical data directory (or the data directory as given when it cannot be resolved),
  // then every authorised folder in the order added.
  std::vector<fs::path> allowed_roots() const;

  // The canonical path to use for an access to `path`, or PERMISSION_DENIED when the path holds a
  // ".." component or resolves outside every allowed root.
  contracts::Result<fs::path> ensure_allowed(const fs::path& path) const;

  // Serialises the read-modify-write of the saved list of authorised folders (see
  // core/paths/authorize.hpp); not used by the methods above.
  std::mutex& persist_mutex() const { return persist_mu_; }

 private:
  mutable std::shared_mutex mu_;
  std::vector<fs::path> roots_;
  mutable std::mutex persist_mu_;
};

}  // namespace core::paths
