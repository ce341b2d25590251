#include "editorial/scripts/scripts.hpp"

#include <atomic>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/projects/projects.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/scripts/model.hpp"
#include "editorial/scripts/templates.hpp"

namespace editorial::scripts {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Script;
using contracts::ScriptStatus;
using core::context::AppContext;
using core::store::Connection;
using core::store::Statement;

namespace {

std::atomic<Clock> g_clock{nullptr};

std::string now() {
  const Clock c = g_clock.load();
  return c ? c() : contracts::ids::now_ts();
}

constexpr std::string_view kEntity = contracts::kScriptEntity;

// normalize, pace, recompute: the path of every operation that writes a script's content.
void prepare(AppContext& ctx, Script& script) {
  normalize(script);
  recompute(script, pace_wpm(ctx));
}

// True when fewer than `seconds` whole seconds lie from `then` to `now` (a `then` in the future
// included); false when either time cannot be read.
bool within(std::string_view then, std::string_view at, std::int64_t seconds) {
  const auto a = contracts::ids::parse_ts(then);
  const auto b = contracts::ids::parse_ts(at);
  if (!a || !b) return false;
  const std::int64_t ds = b->seconds - a->seconds;
  const std::int64_t dn = static_cast<std::int64_t>(b->nanos) - static_cast<std::int64_t>(a->nanos);
  // whole seconds = floor((ds * 1e9 + dn) / 1e9); below `seconds` exactly when this holds
  return ds < seconds || (ds == seconds && dn < 0);
}

// Every operation that reads a script and writes it back holds the script's lock from the read to
// its last write, so two of them never both work on the same stored copy.
core::rt::KeyedMutex& script_locks() {
  static core::rt::KeyedMutex locks;
  return locks;
}

// True when the newest history entry of the script already holds `script`'s content.
Result<bool> newest_entry_holds(AppContext& ctx, const Script& script) {
  auto history = ctx.store->history(kEntity, script.id);
  if (!history) return fail(std::move(history.error()));
  if (history->empty()) return false;
  auto entry = ctx.store->history_snapshot<Script>(kEntity, script.id, history->front().version);
  // An entry that no longer reads back holds nothing usable: keeping one more copy costs little.
  if (!entry) return false;
  return content_fingerprint(*entry) == content_fingerprint(script);
}

Result<Script> put_and_append(AppContext& ctx, const Script& script, std::string_view summary) {
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot(kEntity, script.id, summary, script); !v) return fail(std::move(v.error()));
  return script;
}

}  // namespace

void set_clock(Clock clock) { g_clock.store(clock); }

std::string clock_now() { return now(); }

std::string_view audience_label(contracts::Audience audience) noexcept {
  using A = contracts::Audience;
  switch (audience) {
    case A::GeneralPublic: return "Público general";
    case A::Patients: return "Pacientes";
    case A::Residents: return "Residentes";
    case A::Specialists: return "Especialistas";
    case A::Researchers: return "Investigadores";
    case A::Press: return "Prensa";
    case A::Congress: return "Congreso";
  }
  return "Público general";
}

Result<Script> create(AppContext& ctx, const ScriptCreateArgs& args) {
  const auto list = templates();
  const ScriptTemplate* chosen = &list.front();
  if (args.template_id) {
    chosen = nullptr;
    for (const auto& t : list) {
      if (t.id == *args.template_id) chosen = &t;
    }
    if (!chosen) return fail(AppError::invalid("La plantilla no existe."));
  } else if (args.kind) {
    chosen = &list.back();
    for (const auto& t : list) {
      if (t.kind == *args.kind) {
        chosen = &t;
        break;
      }
    }
  }
  if (args.project_id) {
    if (auto p = core::projects::get(*ctx.db, *args.project_id); !p) return fail(std::move(p.error()));
  }
  Script script;
  for (const auto& s : chosen->scenes) script.scenes.push_back(instantiate(s));
  if (args.seed_text) {
    std::string seed = core::store::trim_unicode(*args.seed_text);
    if (!seed.empty() && !script.scenes.empty()) {
      contracts::ScriptBlock note;
      note.id = contracts::ids::new_id();
      note.kind = contracts::ScriptBlockKind::Note;
      note.text = std::move(seed);
      auto& blocks = script.scenes.front().blocks;
      blocks.insert(blocks.begin(), std::move(note));
    }
  }
  const std::string at = now();
  script.id = contracts::ids::new_id();
  script.project_id = args.project_id;
  if (args.line_id && !args.line_id->empty()) script.line_id = args.line_id;
  script.title = args.title;
  script.kind = args.kind.value_or(chosen->kind);
  script.audience = args.audience.value_or(contracts::Audience::GeneralPublic);
  script.status = ScriptStatus::Draft;
  script.version = 1;
  script.created_at = at;
  script.updated_at = at;
  prepare(ctx, script);
  return put_and_append(ctx, script, kCreatedSummary);
}

Result<Script> save(AppContext& ctx, Script script, bool overlapped) {
  auto held = script_locks().lock(script.id);
  auto stored = ctx.store->get<Script>(script.id);
  if (!stored) return fail(std::move(stored.error()));
  // Every write of a script sets its updated_at, and the desk sends back the one it last got. A
  // copy carrying another one was edited on an older state (a second window, a late autosave):
  // its status is no decision about the script as it stands, so the stored status holds.
  const bool stale = script.updated_at != stored->updated_at;
  if (stale) script.status = stored->status;
  if (stored->status == ScriptStatus::Archived && script.status == ScriptStatus::Archived) {
    return fail(AppError::conflict("El guion está archivado. Restáuralo para editarlo."));
  }
  script.created_at = stored->created_at;
  script.version = stored->version;
  script.variant_of = stored->variant_of;
  const std::string at = now();
  script.updated_at = at;
  prepare(ctx, script);
  const bool changed = content_fingerprint(*stored) != content_fingerprint(script);
  if (changed && stored->status == ScriptStatus::Approved && script.status == ScriptStatus::Approved) {
    script.status = ScriptStatus::Draft;
  }
  // An edit that did not start from the stored copy replaces content its author never saw. Unless
  // the newest history entry already holds that content, it goes to the history first and the
  // edit gets its own entry at once, whatever the age of the newest one, so neither side is lost.
  // When the stored content is already kept (a named version taken meanwhile, an earlier such
  // save), nothing can be lost and the usual rule applies.
  bool kept = false;
  if (changed && (stale || overlapped)) {
    auto held_already = newest_entry_holds(ctx, *stored);
    if (!held_already) return fail(std::move(held_already.error()));
    if (!*held_already) {
      if (auto v = ctx.store->snapshot(kEntity, stored->id, kReplacedSummary, *stored); !v) {
        return fail(std::move(v.error()));
      }
      kept = true;
    }
  }
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  if (!changed) return script;
  if (!kept) {
    auto history = ctx.store->history(kEntity, script.id);
    if (!history) return fail(std::move(history.error()));
    if (!history->empty() && within(history->front().created_at, at, kAutosaveSeconds)) return script;
  }
  if (auto v = ctx.store->snapshot(kEntity, script.id, kAutosaveSummary, script); !v) return fail(std::move(v.error()));
  return script;
}

Result<Script> snapshot(AppContext& ctx, std::string_view id, std::string_view summary) {
  auto held = script_locks().lock(id);
  auto script = ctx.store->get<Script>(id);
  if (!script) return fail(std::move(script.error()));
  script->version += 1;
  script->updated_at = now();
  std::string text = core::store::trim_unicode(summary);
  if (text.empty()) text = std::string(kNamedVersionSummary);
  return put_and_append(ctx, *script, text);
}

Result<Script> version_get(AppContext& ctx, std::string_view id, std::uint32_t version) {
  return ctx.store->history_snapshot<Script>(kEntity, id, version);
}

Result<Script> restore(AppContext& ctx, std::string_view id, std::uint32_t version) {
  auto held = script_locks().lock(id);
  auto current = ctx.store->get<Script>(id);
  if (!current) return fail(std::move(current.error()));
  auto entry = ctx.store->history_snapshot<Script>(kEntity, id, version);
  if (!entry) return fail(std::move(entry.error()));
  if (auto v = ctx.store->snapshot(kEntity, id, fmt::format("Antes de restaurar la versión {}", version), *current);
      !v) {
    return fail(std::move(v.error()));
  }
  Script restored = std::move(*entry);
  restored.id = current->id;
  restored.created_at = current->created_at;
  restored.version = current->version + 1;
  restored.status = ScriptStatus::Draft;
  restored.updated_at = now();
  prepare(ctx, restored);
  return put_and_append(ctx, restored, fmt::format("Restaurada la versión {}", version));
}

Result<Script> duplicate(AppContext& ctx, std::string_view id, std::optional<contracts::Audience> audience) {
  auto source = ctx.store->get<Script>(id);
  if (!source) return fail(std::move(source.error()));
  const std::string at = now();
  Script copy = *source;
  copy.id = contracts::ids::new_id();
  copy.status = ScriptStatus::Draft;
  copy.version = 1;
  copy.created_at = at;
  copy.updated_at = at;
  copy.editor_state.reset();
  for (auto& scene : copy.scenes) {
    scene.id = contracts::ids::new_id();
    for (auto& block : scene.blocks) {
      block.id = contracts::ids::new_id();
      block.claim_ids.clear();
    }
  }
  if (audience) {
    copy.audience = *audience;
    copy.variant_of = source->variant_of ? *source->variant_of : source->id;
    copy.title = fmt::format("{} \u2014 {}", source->title, audience_label(*audience));
  } else {
    copy.variant_of.reset();
    copy.title = fmt::format("{} (copia)", source->title);
  }
  return put_and_append(ctx, copy, kDuplicatedSummary);
}

Result<Script> set_status(AppContext& ctx, std::string_view id, ScriptStatus status) {
  auto held = script_locks().lock(id);
  auto script = ctx.store->get<Script>(id);
  if (!script) return fail(std::move(script.error()));
  if (status == ScriptStatus::Approved && script->word_count == 0) {
    return fail(AppError::invalid("No se puede aprobar un guion vacío."));
  }
  script->status = status;
  script->updated_at = now();
  if (auto st = ctx.store->put(*script); !st) return fail(std::move(st.error()));
  return std::move(*script);
}

Result<bool> remove_in(Connection& conn, std::string_view id) {
  auto read = Statement::prepare(conn, "SELECT data FROM scripts WHERE id = ?");
  if (!read) return fail(std::move(read.error()));
  if (auto b = read->bind(1, id); !b) return fail(std::move(b.error()));
  auto row = read->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::not_found(kEntity));
  auto script = core::store::decode<Script>(read->column_text(0).value_or(""));
  if (!script) return fail(std::move(script.error()));
  if (script->status != ScriptStatus::Archived) {
    return fail(AppError::conflict("Archiva el guion antes de eliminarlo.")
                    .with_recovery("Archivar es reversible; eliminar no."));
  }
  auto run = [&](const char* sql) -> Result<std::int64_t> {
    auto st = Statement::prepare(conn, sql);
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, id); !b) return fail(std::move(b.error()));
    return st->run();
  };
  auto removed = run("DELETE FROM scripts WHERE id = ? AND status = 'ARCHIVED'");
  if (!removed) return fail(std::move(removed.error()));
  if (*removed == 0) return false;
  for (const char* sql : {"DELETE FROM script_comments WHERE script_id = ?",
                          "DELETE FROM script_provenance WHERE script_id = ?",
                          "DELETE FROM script_imports WHERE script_id = ?"}) {
    if (auto r = run(sql); !r) return fail(std::move(r.error()));
  }
  if (auto st = core::store::remove_entry(conn, kEntity, id); !st) return fail(std::move(st.error()));
  return true;
}

Result<bool> remove(AppContext& ctx, std::string_view id) {
  // Taken before the transaction: a save holding the lock may be waiting for the database.
  auto held = script_locks().lock(id);
  bool removed = false;
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> contracts::Status {
    auto r = remove_in(conn, id);
    if (!r) return fail(std::move(r.error()));
    removed = *r;
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  if (removed) ctx.store->announce(kEntity, id);
  return removed;
}

}  // namespace editorial::scripts
