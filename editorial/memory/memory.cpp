/*
 * Keeps the editorial memory in one table and turns it into phrases and terms for the style
 * checks. Manual saves and learned feedback both go through upsert, which merges repeats and sets
 * expiry. Reading goes from state, which loads every row, through active, which drops what is
 * expired or belongs to another line, to style_context, which adds the profile's voice. Switching
 * memory off empties what active returns and stops learning, but deletes nothing. Writes to the
 * memory report a change event once they have succeeded.
 */
#include "editorial/memory/memory.hpp"

#include <algorithm>
#include <atomic>

#include "contracts/ids.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::memory {

using contracts::AppError;
using contracts::fail;
using core::store::Connection;
using core::store::Statement;
using core::store::trim_unicode;

namespace {

std::string system_clock_ts() { return contracts::ids::now_ts(); }
// The one clock for every time written or compared here. It is atomic so that it can be replaced
// while other threads read it.
std::atomic<Clock> g_clock{&system_clock_ts};

std::string now() { return g_clock.load()(); }

constexpr std::string_view kTooLong = "El texto es demasiado largo para la memoria editorial (máx. 300 caracteres).";

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Puts the text in quotes to read it as a JSON string, then writes the value back and compares.
// Text that the reader accepts but that is not the value's exact name is refused, as is a null
// column.
template <class E>
std::optional<E> enum_from(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto quoted = contracts::json::from_text<E>("\"" + *text + "\"");
  if (!quoted || *text != enum_text(*quoted)) return std::nullopt;
  return *quoted;
}

// Runs one statement on a leased connection.
template <class Bind>
contracts::Result<std::int64_t> run(AppContext& ctx, std::string_view sql, Bind bind) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  return st->run();
}

}  // namespace

// A null clock brings back the system clock, so now() always has a function to call.
void set_clock(Clock clock) { g_clock.store(clock ? clock : &system_clock_ts); }

std::string enum_text(EditorialMemoryKind kind) { return contracts::json::to_value(kind).get<std::string>(); }
std::string enum_text(EditorialMemoryOrigin origin) { return contracts::json::to_value(origin).get<std::string>(); }

std::optional<std::string> expiry(std::optional<std::uint32_t> days) {
  // No days and zero days both mean that the item never expires.
  if (!days || *days == 0) return std::nullopt;
  auto at = contracts::ids::parse_ts(now());
  if (!at) return std::nullopt;
  // Capped at 3650 days: 180 days add 15,552,000 seconds, while 5000 days add only 315,360,000,
  // the same as 3650.
  const std::int64_t add = static_cast<std::int64_t>(std::min<std::uint32_t>(*days, 3650)) * 86400;
  return contracts::ids::format_ts(at->seconds + add, at->nanos);
}

// Columns are found by name, so SELECT * works whatever their order in the table. A column that is
// absent or null reads as no value: that is an error for id, kind, key, origin and both
// timestamps, an empty text for value and note, and no value for the line and the expiry.
contracts::Result<EditorialMemoryItem> row_item(const Statement& row) {
  auto col = [&](std::string_view name) -> std::optional<std::string> {
    const int i = row.column_index(name);
    if (i < 0 || row.column_is_null(i)) return std::nullopt;
    return row.column_text(i);
  };
  const auto bad = [] { return AppError::invalid("Los datos no tienen el formato esperado."); };
  EditorialMemoryItem item;
  auto kind = enum_from<EditorialMemoryKind>(col("kind"));
  auto origin = enum_from<EditorialMemoryOrigin>(col("origin"));
  if (!kind || !origin) return fail(bad());
  auto id = col("id");
  auto key = col("key");
  auto created = col("created_at");
  auto updated = col("updated_at");
  if (!id || !key || !created || !updated) return fail(bad());
  item.id = *id;
  item.kind = *kind;
  item.line_id = col("line_id");
  item.key = *key;
  item.value = col("value").value_or("");
  item.note = col("note").value_or("");
  item.origin = *origin;
  const int hits = row.column_index("hits");
  item.hits = hits < 0 ? 0 : static_cast<std::uint32_t>(row.column_int64(hits));
  item.expires_at = col("expires_at");
  item.created_at = *created;
  item.updated_at = *updated;
  return item;
}

// Updates the row with the given id, or else the row with the same kind, line and folded key; when
// neither is found, it inserts a new one. An id that matches no row therefore leads to an insert
// under a fresh id. One leased connection serves the search, the write and the final read.
contracts::Result<EditorialMemoryItem> upsert(AppContext& ctx, const EditorialMemoryInput& input,
                                              EditorialMemoryOrigin origin) {
  const std::string key = trim_unicode(input.key);
  if (key.empty()) return fail(AppError::invalid("El elemento de memoria necesita un texto."));
  // The key is measured after trimming, the value as it was passed in; both limits count
  // characters, not bytes.
  if (code_points(key) > 300 || code_points(input.value) > 600) return fail(AppError::invalid(std::string(kTooLong)));
  // An empty line id is stored as null, so an item has one way only of belonging to no line; the
  // search below maps null to '' to compare it.
  const std::optional<std::string> line =
      input.line_id && !input.line_id->empty() ? input.line_id : std::optional<std::string>();
  const std::string at = now();
  const std::string kind = enum_text(input.kind);
  const auto expires = expiry(input.expires_in_days);
  const std::string value = trim_unicode(input.value);
  const std::string note = trim_unicode(input.note);

  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  Connection& conn = **lease;
  std::optional<std::string> target;
  std::int64_t increment = 0;
  if (input.id) {
    auto st = Statement::prepare(conn, "SELECT id, key FROM editorial_memory WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, *input.id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (*row) target = st->column_text(0);
  } else {
    auto st = Statement::prepare(conn, "SELECT id, key FROM editorial_memory WHERE kind = ? AND IFNULL(line_id, '') = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind_all(kind, line.value_or("")); !b) return fail(std::move(b.error()));
    // Keys are folded here and compared row by row, because the query cannot call fold. The first
    // key that folds alike is taken, and the new spelling then replaces the stored one.
    const std::string folded = text::tokenize::fold(key);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      if (text::tokenize::fold(st->column_text(1).value_or("")) == folded) {
        target = st->column_text(0);
        // Only a repeat found by its key counts as another hit; editing a row by its id leaves the
        // count unchanged.
        increment = 1;
        break;
      }
    }
  }
  std::string id;
  if (target) {
    id = *target;
    // The origin and creation time are left alone: a learned item later saved by hand stays
    // learned, and a reset of learned items removes it. The expiry is replaced, so input without
    // days clears an earlier one.
    auto st = Statement::prepare(conn,
                                 "UPDATE editorial_memory SET kind = ?, line_id = ?, key = ?, value = ?, note = ?, "
                                 "hits = hits + ?, expires_at = ?, updated_at = ? WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind_all(kind, line, key, value, note, increment, expires, at, id); !b) return fail(std::move(b.error()));
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  } else {
    id = contracts::ids::new_id();
    auto st = Statement::prepare(conn,
                                 "INSERT INTO editorial_memory(id, kind, line_id, key, value, note, origin, weight, "
                                 "hits, expires_at, created_at, updated_at) VALUES (?,?,?,?,?,?,?,1.0,1,?,?,?)");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind_all(id, kind, line, key, value, note, enum_text(origin), expires, at, at); !b) {
      return fail(std::move(b.error()));
    }
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  }
  ctx.events.entity_changed(kMemoryEntity, id);
  // The row is read back so that the caller gets what an update leaves in place, such as hits,
  // origin and creation time.
  auto st = Statement::prepare(conn, "SELECT * FROM editorial_memory WHERE id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::no_row());
  return row_item(*st);
}

// Expired items stay in the list and are only counted, since nothing here deletes them by age. A
// single row that cannot be read fails the whole call.
contracts::Result<EditorialMemoryState> state(AppContext& ctx) {
  EditorialMemoryState out;
  {
    // The lease ends with this block, before enabled() turns to the same database for the setting.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = Statement::prepare(**lease, "SELECT * FROM editorial_memory ORDER BY kind, updated_at DESC, id");
    if (!st) return fail(std::move(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      auto item = row_item(*st);
      if (!item) return fail(std::move(item.error()));
      out.items.push_back(std::move(*item));
    }
  }
  const std::string at = now();
  for (const auto& item : out.items) {
    // Times are compared as text, which needs the clock and the expiry to use one format that
    // sorts by time. An item expiring at this very moment still counts as valid.
    if (item.expires_at && *item.expires_at < at) ++out.expired;
  }
  out.enabled = enabled(ctx);
  out.explanation = std::string(kExplanation);
  return out;
}

// Memory is on unless a stored false says otherwise: a failed read, no setting or a value that is
// not a boolean all give true.
bool enabled(AppContext& ctx) {
  auto raw = core::settings::get_raw(*ctx.db, kEnabledSetting);
  if (!raw || !*raw || !(**raw).is_boolean()) return true;
  return (**raw).get<bool>();
}

contracts::Result<std::vector<EditorialMemoryItem>> active(AppContext& ctx, const std::optional<std::string>& line_id) {
  std::vector<EditorialMemoryItem> out;
  // Memory switched off is not an error: callers get an empty list and go on.
  if (!enabled(ctx)) return out;
  const std::string at = now();
  auto all = state(ctx);
  if (!all) return fail(std::move(all.error()));
  for (auto& item : all->items) {
    if (item.expires_at && *item.expires_at < at) continue;
    // Items without a line apply everywhere. Asked for line "A", the result keeps those and the
    // items of "A" but not those of "B"; asked without a line, it keeps only the items that have
    // none.
    if (item.line_id && !(line_id && *item.line_id == *line_id)) continue;
    out.push_back(std::move(item));
  }
  return out;
}

// The profile is read apart from the memory, so its own and forbidden expressions still apply when
// memory is off. They come first in their lists, and a phrase held in both places appears twice.
contracts::Result<StyleContext> style_context(AppContext& ctx, const std::optional<std::string>& line_id) {
  auto profile = editorial::profile::get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  StyleContext out;
  out.forbidden = profile->voice.forbidden_expressions;
  out.preferred = profile->voice.own_expressions;
  // The pace never goes below 80 words: a profile with 60 gives 80, and one with 150 stays at 150.
  out.pace_wpm = std::max<std::uint16_t>(profile->voice.pace_wpm, 80);
  auto items = active(ctx, line_id);
  if (!items) return fail(std::move(items.error()));
  for (const auto& item : *items) {
    switch (item.kind) {
      case EditorialMemoryKind::PreferredPhrase: out.preferred.push_back(item.key); break;
      case EditorialMemoryKind::ForbiddenPhrase: out.forbidden.push_back(item.key); break;
      case EditorialMemoryKind::Term: out.terms.push_back(item.key); break;
      // Accepted and rejected changes, among others, add nothing to the style lists.
      default: break;
    }
  }
  return out;
}

contracts::Result<EditorialMemoryItem> save(AppContext& ctx, const EditorialMemoryInput& input) {
  return upsert(ctx, input, EditorialMemoryOrigin::Manual);
}

// Deleting an id that does not exist also succeeds and still sends the event, as the number of
// rows is not looked at.
contracts::Status remove(AppContext& ctx, std::string_view id) {
  auto r = run(ctx, "DELETE FROM editorial_memory WHERE id = ?", [&](Statement& st) { return st.bind(1, id); });
  if (!r) return fail(std::move(r.error()));
  ctx.events.entity_changed(kMemoryEntity, id);
  return {};
}

contracts::Result<std::uint32_t> reset(AppContext& ctx, bool only_learned) {
  auto r = run(ctx,
               only_learned ? "DELETE FROM editorial_memory WHERE origin = 'LEARNED'" : "DELETE FROM editorial_memory",
               [](Statement&) { return contracts::Status{}; });
  if (!r) return fail(std::move(r.error()));
  // The event carries the word "reset" where other events carry an item's id, because many rows
  // may have gone; listeners must not look it up as an item.
  ctx.events.entity_changed(kMemoryEntity, "reset");
  return static_cast<std::uint32_t>(*r);
}

contracts::Result<bool> set_enabled(AppContext& ctx, bool value) {
  if (auto st = core::settings::set(*ctx.db, kEnabledSetting, value); !st) return fail(std::move(st.error()));
  ctx.events.entity_changed(kMemoryEntity, "state");
  return value;
}

contracts::Result<std::optional<EditorialMemoryItem>> feedback(AppContext& ctx, const EditorialMemoryFeedbackArgs& a) {
  const std::string type = trim_unicode(a.subject_type);
  const std::optional<std::string> line =
      a.line_id && !a.line_id->empty() ? a.line_id : std::optional<std::string>();
  std::optional<std::string> reason;
  if (a.reason) {
    std::string r = trim_unicode(*a.reason);
    if (!r.empty()) reason = std::move(r);
  }
  const std::string features = contracts::json::to_text(std::vector<std::string>{"module=editorial", "type=" + type});
  // The event row is written before the setting is checked, so feedback is recorded even with
  // memory off; only the learning below stops.
  auto inserted = run(ctx,
                      "INSERT INTO feedback_events(id, subject_type, subject_id, signal, line_id, reason, features, "
                      "created_at) VALUES (?,?,?,?,?,?,?,?)",
                      [&](Statement& st) {
                        return st.bind_all(contracts::ids::new_id(), type, a.subject_id.value_or(""),
                                           std::string(a.accepted ? "ACCEPTED" : "REJECTED"), line, reason, features,
                                           now());
                      });
  if (!inserted) return fail(std::move(inserted.error()));
  if (!enabled(ctx)) return std::optional<EditorialMemoryItem>();
  EditorialMemoryInput input;
  // Cutting to 300 and 600, the limits upsert enforces, lets a long proposal be learned in
  // shortened form instead of being refused.
  input.key = core::store::first_chars(trim_unicode(a.before), 300);
  if (input.key.empty()) return std::optional<EditorialMemoryItem>();
  input.value = core::store::first_chars(trim_unicode(a.after), 600);
  input.note = "Aprendido de una propuesta de tipo «" + type + "»" + (a.reason ? ": " + trim_unicode(*a.reason) : "");
  // The kind is part of the search in upsert, so accepting and rejecting the same text give two
  // separate items.
  input.kind = a.accepted ? EditorialMemoryKind::AcceptedChange : EditorialMemoryKind::RejectedChange;
  input.line_id = a.line_id;
  // Each repeat starts the 180 days again and adds a hit: a change accepted three times for the
  // same line is one item with 3 hits, expiring 180 days after the third.
  input.expires_in_days = 180;
  auto item = upsert(ctx, input, EditorialMemoryOrigin::Learned);
  if (!item) return fail(std::move(item.error()));
  return std::optional<EditorialMemoryItem>(std::move(*item));
}

}  // namespace editorial::memory
