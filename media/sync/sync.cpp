/*
 * Parses the bytes as a `SessionSync` record and converts a JSON failure into the application's
 * error type.
 */
#include "media/sync/sync.hpp"

namespace media::sync {

contracts::Result<SessionSync> read(std::string_view bytes) {
  auto parsed = contracts::json::from_text<SessionSync>(bytes);
  if (!parsed) return contracts::fail(contracts::AppError::from_json(parsed.error().text()));
  return std::move(*parsed);
}

}  // namespace media::sync
