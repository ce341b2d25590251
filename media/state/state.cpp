/*
 * Keeps one JSON column per concern in a session's row of media_session_state, and decides whether
 * derivatives built earlier still count. get_text and set_text work on whichever column
 * column_name picks, and the record templates in the header sit on top of them. current reads the
 * stored record, then tests its files and its fingerprint against the session. An output is first
 * written under the name from tmp_of and then renamed into place by commit.
 */
#include "media/state/state.hpp"

#include <system_error>

#include "contracts/ids.hpp"
#include "contracts/json/instantiate.hpp"
#include "core/context/context.hpp"
#include "core/store/store.hpp"
#include "media/session/text.hpp"

LUMI_JSON_INSTANTIATE(media::derive::TrackProxy)
LUMI_JSON_INSTANTIATE(media::derive::WaveformRef)
LUMI_JSON_INSTANTIATE(media::derive::ThumbsRef)
LUMI_JSON_INSTANTIATE(media::derive::Derivatives)

namespace media::state {

using contracts::fail;

std::string_view column_name(StateColumn column) noexcept {
  switch (column) {
    case StateColumn::Ingest:
      return "ingest";
    case StateColumn::Derivatives:
      return "derivatives";
    case StateColumn::Pipeline:
      return "pipeline";
  }
  // Reached just for a value outside the enum; the name is still a real column, so the statement
  // stays valid SQL.
  return "ingest";
}

contracts::Result<std::optional<std::string>> get_text(core::context::AppContext& ctx, std::string_view session_id,
                                                       StateColumn column) {
  // A column name cannot be a bound parameter, so it is joined into the text from column_name's
  // fixed strings; the session id is bound.
  const std::string sql =
      "SELECT " + std::string(column_name(column)) + " FROM media_session_state WHERE session_id = ?";
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, session_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // The row test comes first because without a row there is no column to ask about.
  if (!*row || st->column_is_null(0)) return std::optional<std::string>();
  return st->column_text(0);
}

contracts::Status set_text(core::context::AppContext& ctx, std::string_view session_id, StateColumn column,
                           std::string_view text) {
  const std::string col(column_name(column));
  // The insert needs a unique key on session_id for ON CONFLICT to apply. "excluded" is the row
  // that failed to go in, so the update takes the new text and time from it.
  const std::string sql = "INSERT INTO media_session_state(session_id, " + col +
                          ", updated_at) VALUES (?,?,?) ON CONFLICT(session_id) DO UPDATE SET " + col +
                          " = excluded." + col + ", updated_at = excluded.updated_at";
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  // The order follows the three placeholders: session id, column text, time.
  if (auto b = st->bind_all(session_id, text, contracts::ids::now_ts()); !b) return b;
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return {};
}

contracts::Status clear_derivatives(core::context::AppContext& ctx, std::string_view session_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  // UPDATE adds no row, so a session without one stays without one; afterwards current finds
  // nothing stored.
  auto st = core::store::Statement::prepare(**lease, "UPDATE media_session_state SET derivatives = NULL WHERE session_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, session_id); !b) return b;
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return {};
}

}  // namespace media::state

namespace media::derive {

namespace fs = std::filesystem;

// The temporary shares the output's folder, so commit's rename stays within one directory. It
// repeats the extension because FFmpeg, for one, picks the container format by it.
fs::path tmp_of(const fs::path& output) {
  const fs::path last = output.filename();
  std::string name = last.native();
  // A name that is not valid UTF-8 is refused too. For "a/.." the result is
  // "a/.salida.parcial.tmp".
  const bool usable = !name.empty() && name != "." && name != ".." &&
                      contracts::json::make_valid_utf8(name) == name;
  if (!usable) name = "salida";
  std::string ext = "tmp";
  if (usable) {
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".perfil" gets "tmp", while
    // "a.tar.gz" gets "gz".
    if (dot != std::string::npos && dot != 0) ext = name.substr(dot + 1);
  }
  return output.parent_path() / ("." + name + ".parcial." + ext);
}

contracts::Status commit(const fs::path& temporary, const fs::path& final_path) {
  std::error_code ec;
  // On POSIX this replaces an existing file atomically, so a reader sees the old output or the new
  // one. The error_code overload reports failure without throwing.
  fs::rename(temporary, final_path, ec);
  if (ec) return fail(contracts::AppError::from_io(ec, ec.message()));
  return {};
}

// Two tracks, "cam" with 2 segments ending at 5000000000 and "mic" with none, give
// "cam:2:5000000000|mic:0:0". Stored records hold this string, so a change of format makes them
// stale.
std::string fingerprint(const contracts::capture::RecordingSession& session) {
  std::string out;
  bool first = true;
  for (const auto& t : session.tracks) {
    if (!first) out += '|';
    first = false;
    out += t.id + ":" + session::decimal(t.segments.size()) + ":" +
           session::decimal(t.segments.empty() ? std::int64_t{0} : t.segments.back().end_ns);
  }
  return out;
}

namespace {
bool regular_file(const std::string& path) {
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no file instead of
  // throwing.
  return fs::is_regular_file(fs::path(path), ec);
}
}  // namespace

// A failed read is an error, but a missing or stale record is an empty success, which tells the
// caller to build again. Waveforms and thumbnails are not looked up on disk.
contracts::Result<std::optional<Derivatives>> current(core::context::AppContext& ctx,
                                                      const contracts::capture::RecordingSession& session) {
  auto stored = state::get<Derivatives>(ctx, session.id, state::StateColumn::Derivatives);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::optional<Derivatives>();
  const Derivatives& d = **stored;
  if (d.preview && !regular_file(*d.preview)) return std::optional<Derivatives>();
  for (const auto& p : d.tracks) {
    if (!regular_file(p.path)) return std::optional<Derivatives>();
  }
  if (d.fingerprint != fingerprint(session)) return std::optional<Derivatives>();
  return stored;
}

}  // namespace media::derive
