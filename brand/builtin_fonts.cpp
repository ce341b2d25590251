#include "brand/builtin_fonts.hpp"

#include <system_error>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "core/proc/files.hpp"

namespace brand {

namespace fs = std::filesystem;

fs::path builtin_fonts_dir(const fs::path& data_dir) { return data_dir / "marca" / "fuentes"; }

contracts::Status materialize_builtin_fonts(const fs::path& data_dir) {
  const fs::path dir = builtin_fonts_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return contracts::fail(contracts::AppError::from_io(ec, fmt::format("{}: {}", dir.string(), ec.message())));
  }
  for (const auto& font : builtin_fonts()) {
    const fs::path target = dir / font.file_name;
    std::error_code size_ec;
    const auto size = fs::file_size(target, size_ec);
    if (!size_ec && size == font.data.size()) continue;
    if (auto written = core::proc::write_atomic(target, font.data); !written) return written;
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
