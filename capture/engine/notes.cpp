// The session notes, kept in their own table so that saving them never touches the recording.
#include <string>
#include <utility>

#include "capture/engine/engine.hpp"
#include "contracts/ids.hpp"
#include "core/store/db.hpp"

namespace capture::engine {

using contracts::fail;
using contracts::Result;
using core::store::Statement;
using types::SessionNotes;

// An unknown session is not an error here: only a failed lease, prepare, bind or step gives one.
Result<SessionNotes> notes_get(core::context::AppContext& ctx, std::string session_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, "SELECT text, updated_at FROM capture_notes WHERE session_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, session_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // These defaults are the answer when no row exists. The id is moved only now, after the bind has
  // used it.
  SessionNotes out{std::move(session_id), "", std::nullopt};
  if (*row) {
    // A NULL text reads as "", while the timestamp stays optional and is passed on as it is.
    out.text = st->column_text(0).value_or("");
    out.updated_at = st->column_text(1);
  }
  return out;
}

Result<SessionNotes> Engine::notes_set(core::context::AppContext& ctx, std::string session_id, std::string text) {
  // The limit counts bytes, not characters, so "ñ" in UTF-8 uses two. Exactly 200000 bytes pass,
  // and the check comes before any database work.
  if (text.size() > kMaxNotesBytes) return fail(contracts::AppError::invalid("Las notas son demasiado largas."));
  std::string now = contracts::ids::now_ts();
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  // A first save inserts the row; a later one hits the session_id conflict and replaces text and
  // timestamp together.
  auto st = Statement::prepare(**lease,
                               "INSERT INTO capture_notes(session_id, text, updated_at) VALUES (?,?,?) "
                               "ON CONFLICT(session_id) DO UPDATE SET text = excluded.text, "
                               "updated_at = excluded.updated_at");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(session_id, text, now); !b) return fail(std::move(b.error()));
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return SessionNotes{std::move(session_id), std::move(text), std::move(now)};
}

}  // namespace capture::engine
