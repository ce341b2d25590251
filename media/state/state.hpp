// Each session's processing state (table media_session_state: the ingest report, the
// derivatives and the pipeline status as JSON columns) and the rules by which outputs are put in
// place and judged still current.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "media/state/records.hpp"

namespace core::context {
struct AppContext;
}

namespace media::state {

// The three JSON columns; their texts are the only names ever put into the statements.
enum class StateColumn { Ingest, Derivatives, Pipeline };
std::string_view column_name(StateColumn column) noexcept;

// The column's text, or none for no row or NULL. DATABASE on failure.
contracts::Result<std::optional<std::string>> get_text(core::context::AppContext& ctx, std::string_view session_id,
                                                       StateColumn column);
// Upserts one column and updated_at (now_ts); the row's other columns stay. Publishes nothing.
contracts::Status set_text(core::context::AppContext& ctx, std::string_view session_id, StateColumn column,
                           std::string_view text);

// The column read as a record; a text the reader refuses is absent, never an error.
template <class T>
contracts::Result<std::optional<T>> get(core::context::AppContext& ctx, std::string_view session_id,
                                        StateColumn column) {
  auto text = get_text(ctx, session_id, column);
  if (!text) return contracts::fail(std::move(text.error()));
  if (!*text) return std::optional<T>();
  auto record = contracts::json::from_text<T>(**text);
  if (!record) return std::optional<T>();
  return std::optional<T>(std::move(*record));
}

template <class T>
contracts::Status set(core::context::AppContext& ctx, std::string_view session_id, StateColumn column,
                      const T& record) {
  return set_text(ctx, session_id, column, contracts::json::to_text(record));
}

// "UPDATE media_session_state SET derivatives = NULL WHERE session_id = ?" (updated_at kept).
contracts::Status clear_derivatives(core::context::AppContext& ctx, std::string_view session_id);

}  // namespace media::state

namespace media::derive {

// The temporary name of an output, beside it: ".{name}.parcial.{ext}" ("previa.mp4" ->
// ".previa.mp4.parcial.mp4"; no extension -> "tmp"; no usable name -> "salida").
std::filesystem::path tmp_of(const std::filesystem::path& output);
// Renames the finished temporary onto the final path in one step; nothing else.
contracts::Status commit(const std::filesystem::path& temporary, const std::filesystem::path& final_path);
// "{id}:{segments}:{last end_ns or 0}" per track in stored order, joined by "|".
std::string fingerprint(const contracts::capture::RecordingSession& session);
// The stored derivatives while their preview and proxies exist as files and the fingerprint
// still matches; none otherwise.
contracts::Result<std::optional<Derivatives>> current(core::context::AppContext& ctx,
                                                      const contracts::capture::RecordingSession& session);

}  // namespace media::derive
