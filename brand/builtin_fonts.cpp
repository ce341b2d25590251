/*
 * Copies the fonts compiled into the program to disk, where code that needs a path can open them.
 * The start-up entry point turns a failure into a log line and a false return, while both
 * overloads below it hand the error itself to the caller. A later run normally writes nothing,
 * since a file of the right size stays as it is.
 */
#include "brand/builtin_fonts.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "core/proc/files.hpp"

namespace brand {

namespace fs = std::filesystem;

fs::path builtin_fonts_dir(const fs::path& data_dir) { return data_dir / "marca" / "fuentes"; }

contracts::Status materialize_builtin_fonts(const fs::path& data_dir) {
  const fs::path dir = builtin_fonts_dir(data_dir);
  if (auto made = core::proc::create_own_folders(dir); !made) return contracts::fail(std::move(made.error()));
  // Narrowing what an earlier run left open is best effort: the fonts are not secret.
  (void)core::proc::restrict_to_owner(dir.parent_path());
  (void)core::proc::restrict_to_owner(dir);
  for (const auto& font : builtin_fonts()) {
    const fs::path target = dir / font.file_name;
    std::error_code size_ec;
    const auto size = fs::file_size(target, size_ec);
    // Size alone decides, so a file of equal length is kept without comparing its content. A
    // missing file sets size_ec and falls through to the write.
    if (!size_ec && size == font.data.size()) {
      (void)core::proc::restrict_to_owner(target);
      continue;
    }
    if (auto written = core::proc::write_atomic(target, font.data, core::proc::FileAccess::Own); !written) return written;
  }
  return {};
}

contracts::Status materialize_builtin_fonts(const core::paths::AppPaths& paths) {
  return materialize_builtin_fonts(paths.data_dir);
}

bool prepare_builtin_fonts(const core::paths::AppPaths& paths) {
  auto done = materialize_builtin_fonts(paths);
  if (done) return true;
  static const auto logger = core::log::get("brand");
  logger->warn("{} error={}", kFontsWarning, done.error().log_text());
  return false;
}

}  // namespace brand
