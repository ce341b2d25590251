// Structured logging: one logger per module, one line per event on standard output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace core::log {

// Installs the process-wide sink and filter. `filter` is the text of LUMIVALE_LOG (or empty):
// a comma-separated list of bare levels or "module=level" directives; the most specific module
// path decides. A malformed filter falls back silently to the default ("info" everywhere, "warn"
// for the SQL layer). Calling it again replaces the filter; it never fails.
void init(std::string_view filter, bool color);

// Reads LUMIVALE_LOG and NO_COLOR and calls init().
void init_from_env();

// The logger of one module ("core::store"). Cheap after the first call for a module.
std::shared_ptr<spdlog::logger> get(std::string_view module);

// Level a module logs at under the current filter (for tests and for child libraries).
spdlog::level::level_enum level_for(std::string_view module);

// Parses a filter; false when any directive is malformed.
bool parse_filter(std::string_view filter);

}  // namespace core::log
