/*
 * Creates, loads, saves, lists and checks text publications, each spread over three stored
 * records: a content piece, the script with its text and a publication_meta row. Most reads go
 * through `load`, which gathers the three, and then `assemble`, which derives units and rules
 * afresh; the check, the gate and the family work on the same `Loaded`. Creation turns a starting
 * point into a seed, stores script and piece, and writes the meta row last. `save` takes the
 * piece's lock before its load and keeps it past its last write. `list` bypasses `load` and reads
 * meta rows and scripts in bulk.
 */
#include "editorial/posts/service.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/proc/text.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/text_commands.hpp"
#include "editorial/posts/texts.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/reuse/reuse.hpp"
#include "editorial/scripts/model.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/text/adapt.hpp"

namespace editorial::posts::service {

using contracts::AppError;
using contracts::ContentPiece;
using contracts::fail;
using contracts::PieceKind;
using contracts::Result;
using contracts::Script;
using contracts::Status;
using contracts::WorkflowStatus;
using model::PublicationUnit;

// ---- per-piece lock -------------------------------------------------------------------------

core::rt::KeyedMutex& piece_locks() { return core::store::piece_locks(); }

// The caller has to keep the result in a local variable for as long as it needs the lock; `save`
// also asks it later whether another holder was in the way.
core::store::PieceLock piece_lock(std::string_view piece_id) { return core::store::piece_lock(piece_id); }

// ---- rules and lines ----------------------------------------------------------------------------

Result<model::PublicationRules> rules_of(AppContext& ctx, PieceKind kind, const std::optional<std::string>& platform) {
  // The specs are asked for at each call instead of being stored with the publication, so a change
  // in them reaches existing publications at their next read.
  auto specs = editorial::commands::platform_specs(ctx);
  if (!specs) return fail(std::move(specs.error()));
  return model::rules_for(kind, platform, *specs);
}

// An editorial line is optional, so an absent, blank or unknown id comes back as no line and only
// a store failure is an error. A save that names a line deleted in the meantime therefore still
// goes through, without the line.
Result<std::optional<std::string>> valid_line(AppContext& ctx, const std::optional<std::string>& line_id) {
  if (!line_id) return std::optional<std::string>{};
  std::string id = model::trim(*line_id);
  if (id.empty()) return std::optional<std::string>{};
  auto found = ctx.store->find<contracts::EditorialLine>(id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>((*found)->id);
}

// ---- the meta row -----------------------------------------------------------------------------

namespace {

// ?14 is bound once and fills both created_at and updated_at, so a new row starts with equal
// times. The closing space separates the text from the ON CONFLICT clause that each caller
// appends.
constexpr std::string_view kMetaInsert =
    "INSERT INTO publication_meta (piece_id, script_id, platform, length_goal, origin_kind, origin_id, "
    "origin_label, brief, variant_axis, include_references, include_coi, number_units, deck_id, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14) ";

// Shared by both writers, whose SQL must begin with `kMetaInsert`: the values below are bound by
// position and have to follow the order of ?1 to ?14. Enums are stored as their JSON names and the
// flags as 0 or 1.
Status meta_write(AppContext& ctx, const Meta& m, const std::string& sql) {
  const std::string at = contracts::ids::now_ts();
  std::optional<std::string> axis;
  if (m.variant_axis) axis = enum_text(*m.variant_axis);
  auto done = core::store::detail::execute(*ctx.db, sql, [&](core::store::Statement& st) -> Status {
    return st.bind_all(m.piece_id, m.script_id, m.platform, enum_text(m.length_goal), enum_text(m.origin_kind),
                       m.origin_id, m.origin_label, m.brief, axis, static_cast<std::int64_t>(m.include_references),
                       static_cast<std::int64_t>(m.include_coi), static_cast<std::int64_t>(m.number_units), m.deck_id,
                       at);
  });
  if (!done) return fail(std::move(done.error()));
  return {};
}

}  // namespace

// Replaces the row as a whole, so a caller that wants to change one field must start from the
// stored Meta, as `save` does; a field left at its default overwrites the stored value.
Status meta_put(AppContext& ctx, const Meta& m) {
  // Built once, at the first call. created_at is missing from the update on purpose of the rule
  // that it keeps the time of the first insert. A new column must be added here as well as to the
  // insert, or later writes would leave its first value in place.
  static const std::string sql =
      std::string(kMetaInsert) +
      "ON CONFLICT(piece_id) DO UPDATE SET script_id = excluded.script_id, platform = excluded.platform, "
      "length_goal = excluded.length_goal, origin_kind = excluded.origin_kind, origin_id = excluded.origin_id, "
      "origin_label = excluded.origin_label, brief = excluded.brief, variant_axis = excluded.variant_axis, "
      "include_references = excluded.include_references, include_coi = excluded.include_coi, "
      "number_units = excluded.number_units, deck_id = excluded.deck_id, updated_at = excluded.updated_at";
  return meta_write(ctx, m, sql);
}

// An existing row wins and the call still succeeds, so the caller has to read the row back to
// learn which values are stored.
Status meta_put_if_missing(AppContext& ctx, const Meta& m) {
  static const std::string sql = std::string(kMetaInsert) + "ON CONFLICT(piece_id) DO NOTHING";
  return meta_write(ctx, m, sql);
}

// A missing row is an empty optional and not an error, which lets callers tell "no row yet" from a
// failed read. The column numbers below start at 0 and follow the SELECT list, while the parameter
// is number 1.
Result<std::optional<Meta>> meta_find(AppContext& ctx, std::string_view piece_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(
      **lease,
      "SELECT piece_id, script_id, platform, length_goal, origin_kind, origin_id, origin_label, brief, variant_axis, "
      "include_references, include_coi, number_units, deck_id FROM publication_meta WHERE piece_id = ?1");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, piece_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<Meta>{};
  // Reads NULL as an empty string. The columns where absence has a meaning (origin id, axis, deck)
  // are read without it.
  auto text = [&](int col) { return st->column_text(col).value_or(std::string{}); };
  Meta m;
  m.piece_id = text(0);
  m.script_id = text(1);
  m.platform = text(2);
  // An unknown name does not fail the load; it falls back to the default of its column.
  m.length_goal = enum_parse<LengthGoal>(text(3)).value_or(LengthGoal::Long);
  m.origin_kind = enum_parse<PublicationOriginKind>(text(4)).value_or(PublicationOriginKind::Blank);
  m.origin_id = st->column_text(5);
  m.origin_label = text(6);
  m.brief = text(7);
  // An axis name that does not parse leaves the field empty, so the piece is then treated as no
  // variant at all.
  if (auto axis = st->column_text(8)) m.variant_axis = enum_parse<VariantAxis>(*axis);
  m.include_references = st->column_int64(9) != 0;
  m.include_coi = st->column_int64(10) != 0;
  m.number_units = st->column_int64(11) != 0;
  m.deck_id = st->column_text(12);
  return std::optional<Meta>(std::move(m));
}

// ---- loading and assembling ---------------------------------------------------------------------

Result<Loaded> load(AppContext& ctx, std::string_view piece_id) {
  // The checks run from the piece outwards (it exists, it is a publication, it has a script), so
  // each failure gets its own message, and nothing is written before they have all passed.
  auto piece = core::store::find_piece<ContentPiece>(*ctx.store, piece_id);
  if (!piece) return fail(std::move(piece.error()));
  if (!*piece) return fail(AppError::not_found("pieza"));
  if (!model::is_publication_kind((*piece)->kind)) {
    return fail(AppError::invalid("Esta pieza no es una publicación de texto.")
                    .with_recovery("Ábrela desde Archivo: los vídeos se editan en Vorizur y los guiones en el Escritorio."));
  }
  if (!(*piece)->script_id) {
    return fail(AppError::make(contracts::ErrorCode::Integrity, "Esta publicación no tiene texto asociado.")
                    .with_recovery("Crea una publicación nueva; la pieza original no se ha modificado."));
  }
  // `get` answers the script itself and not an optional as `find` does, so past this point there
  // is a text to work with.
  auto script = ctx.store->get<Script>(*(*piece)->script_id);
  if (!script) return fail(std::move(script.error()));
  auto meta = meta_find(ctx, (*piece)->id);
  if (!meta) return fail(std::move(meta.error()));
  // Piece and script are moved out here; the code below must read them from `out`, no longer from
  // the results above.
  Loaded out{std::move(**piece), std::move(*script), {}};
  if (*meta) {
    out.meta = std::move(**meta);
    return out;
  }
  // A piece without a meta row gets one made from what the piece shows: the default platform of
  // its kind, a transcript origin if it has a session, and default values for the rest.
  Meta m;
  m.piece_id = out.piece.id;
  m.script_id = out.script.id;
  m.platform = std::string(model::default_platform(out.piece.kind));
  if (out.piece.session_id) {
    m.origin_kind = PublicationOriginKind::Transcript;
    m.origin_label = std::string(kDefaultTranscriptLabel);
  }
  // This makes even a plain read able to write. Reads do not take the piece's lock, so two of them
  // may arrive here together; the insert keeps the row that came first, and reading it back gives
  // both the same answer.
  if (auto st = meta_put_if_missing(ctx, m); !st) return fail(std::move(st.error()));
  auto stored = meta_find(ctx, out.piece.id);
  if (!stored) return fail(std::move(stored.error()));
  // The built values are used only if the row has disappeared again between the insert and this
  // read.
  out.meta = *stored ? std::move(**stored) : std::move(m);
  return out;
}

// Works on records handed in instead of on an id, so that `create` and `save` can answer with
// exactly what they have just written, without a second load.
Result<Publication> assemble(AppContext& ctx, const ContentPiece& piece, const Meta& meta, const Script& script) {
  auto rules = rules_of(ctx, piece.kind, meta.platform);
  if (!rules) return fail(std::move(rules.error()));
  Publication p;
  p.piece = piece;
  p.script_id = script.id;
  p.line_id = script.line_id;
  p.audience = piece.audience.value_or(script.audience);
  p.length_goal = meta.length_goal;
  p.origin = PublicationOrigin{meta.origin_kind, meta.origin_id, meta.origin_label};
  p.brief = meta.brief;
  p.variant_axis = meta.variant_axis;
  p.include_references = meta.include_references;
  p.include_coi = meta.include_coi;
  p.number_units = meta.number_units;
  p.deck_id = meta.deck_id;
  // The kind decides how the script is divided into units, so the same script can give other units
  // under another kind.
  p.units = model::units_from_script(piece.kind, script);
  p.rules = std::move(*rules);
  p.word_count = script.word_count;
  p.version = script.version;
  return p;
}

Result<Publication> get(AppContext& ctx, std::string_view piece_id) {
  auto loaded = load(ctx, piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  return assemble(ctx, loaded->piece, loaded->meta, loaded->script);
}

// ---- creation ----------------------------------------------------------------------------------

Result<std::pair<ContentPiece, Script>> persist_new(AppContext& ctx, NewPublication fresh) {
  // Units are normalised before anything is stored, so units that are refused leave no script
  // behind.
  auto units = model::normalize_units(fresh.kind, std::move(fresh.units));
  if (!units) return fail(std::move(units.error()));
  Script script = blank_script(fresh.kind, fresh.title, fresh.audience, fresh.project_id);
  script.line_id = fresh.line_id;
  script.variant_of = fresh.variant_of;
  // The order matters: the units fill the script, the original paragraphs are then matched to it,
  // `normalize` settles the result and `recompute` works on that settled text.
  model::apply_units(fresh.kind, script, *units);
  model::hold_paragraphs(fresh.kind, script, fresh.paragraphs);
  editorial::scripts::normalize(script);
  editorial::scripts::recompute(script, editorial::scripts::pace_wpm(ctx));
  // The script goes in before the piece that names it, so a failure here leaves no piece pointing
  // to a missing script.
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  // Opens the script's history with its first text; the piece gets its own first entry below under
  // the same summary.
  if (auto v = ctx.store->snapshot(contracts::kScriptEntity, script.id, fresh.summary, script); !v) {
    return fail(std::move(v.error()));
  }
  ContentPiece piece;
  piece.id = contracts::ids::new_id();
  piece.project_id = fresh.project_id;
  piece.kind = fresh.kind;
  // Taken from the script after normalising, not from the request, so both records start with the
  // same title.
  piece.title = script.title;
  piece.status = WorkflowStatus::Script;
  piece.review_status = contracts::ReviewStatus::NoEvaluado;
  piece.script_id = script.id;
  piece.audience = fresh.audience;
  piece.derived_from_piece_id = fresh.derived_from_piece_id;
  piece.created_at = contracts::ids::now_ts();
  // Copied instead of read from the clock again, so a new piece has equal times.
  piece.updated_at = piece.created_at;
  if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("piece", piece.id, fresh.summary, piece); !v) return fail(std::move(v.error()));
  return std::pair{std::move(piece), std::move(script)};
}

namespace {

// What a starting point contributes to a new publication. Title, line, project and audience are
// suggestions that an explicit argument of `create` overrides; units, paragraphs and origin are
// used as they are.
struct PublicationSeed {
  std::string title;
  PublicationOrigin origin;
  std::vector<PublicationUnit> units;
  std::vector<model::SeedParagraph> paragraphs;  // what a single-text body was made from
  // Added to the brief by `create`; only a research summary made from paragraphs fills it.
  std::string notes;
  std::optional<std::string> line_id;
  std::optional<std::string> project_id;
  std::optional<contracts::Audience> audience;
};

// The units and notes seeded from paragraphs (a script or a transcript).
void seed_paragraphs(PieceKind kind, const model::PublicationRules& rules, std::string_view title,
                     const std::vector<model::SeedParagraph>& paragraphs, PublicationSeed& seed) {
  // A research summary keeps its template's sections: the paragraphs go to the notes as material
  // to work from, and their sources are linked to the template units.
  if (kind == PieceKind::ResearchSummary) {
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    for (const auto& p : paragraphs) {
      texts.push_back(p.text);
      for (const auto& s : p.source_ids) {
        // Keeps the order of first appearance and drops repeats: paragraphs with sources a, b and
        // b, c give a, b, c.
        if (std::find(ids.begin(), ids.end(), s) == ids.end()) ids.push_back(s);
      }
    }
    seed.notes = joined(texts, "\n\n");
    seed.units = model::template_units(kind);
    link_sources(seed.units, ids);
    return;
  }
  seed.units = model::distribute(kind, rules, title, paragraphs);
  // A multi-unit kind has its paragraphs spread over the units already. A single text keeps the
  // original list too, because `persist_new` passes it to `hold_paragraphs`.
  if (!model::is_multi_unit(kind)) seed.paragraphs = paragraphs;
}

Result<PublicationSeed> seed_of(AppContext& ctx, const PublicationCreateArgs& args,
                                const model::PublicationRules& rules) {
  using OK = PublicationOriginKind;
  // No origin kind means a blank start.
  const OK origin = args.origin_kind.value_or(OK::Blank);
  PublicationSeed seed;
  seed.origin.kind = origin;
  // Refused before the id is looked at, so the caller is sent to the original and not told that an
  // id is missing.
  if (origin == OK::Variant) return fail(AppError::invalid("Las variantes se crean desde la publicación original."));
  if (origin == OK::Blank) {
    seed.units = model::template_units(args.kind);
    return seed;
  }
  if (!args.origin_id || model::blank(*args.origin_id)) {
    return fail(AppError::invalid("Falta indicar el punto de partida."));
  }
  const std::string id = model::trim(*args.origin_id);
  switch (origin) {
    case OK::Source: {
      auto source = ctx.store->find<contracts::evidence::SourceRecord>(id);
      if (!source) return fail(std::move(source.error()));
      if (!*source) {
        return fail(AppError::not_found("fuente").with_recovery("Impórtala por DOI o PMID en Revisión y vuelve a intentarlo."));
      }
      seed.units = model::template_units(args.kind);
      // Links the id of the stored record, and the origin below keeps the same one, so both point
      // to what was really found.
      link_sources(seed.units, {(*source)->id});
      seed.title = clip((*source)->title, 110);
      seed.origin.id = (*source)->id;
      seed.origin.label = citation_label(**source);
      return seed;
    }
    case OK::Idea: {
      auto idea = ctx.store->find<contracts::Idea>(id);
      if (!idea) return fail(std::move(idea.error()));
      if (!*idea) return fail(AppError::not_found("idea"));
      seed.units = model::template_units(args.kind);
      // Sources that are no longer stored are dropped, and so are repeats: with ids a, a, b and b
      // missing, only a is linked. The new publication thus does not begin with unresolved links
      // from its idea.
      std::vector<std::string> kept;
      for (const auto& sid : (*idea)->source_ids) {
        if (std::find(kept.begin(), kept.end(), sid) != kept.end()) continue;
        auto found = ctx.store->find<contracts::evidence::SourceRecord>(sid);
        if (!found) return fail(std::move(found.error()));
        if (*found) kept.push_back(sid);
      }
      link_sources(seed.units, kept);
      seed.title = clip((*idea)->title, 110);
      seed.origin.id = (*idea)->id;
      seed.origin.label = seed.title;
      seed.line_id = (*idea)->line_id;
      seed.audience = (*idea)->audience;
      return seed;
    }
    case OK::Script: {
      auto script = ctx.store->get<Script>(id);
      if (!script) return fail(std::move(script.error()));
      // The paragraphs carry their source ids with them, which is how the links of the script
      // reach the new publication.
      seed_paragraphs(args.kind, rules, script->title, model::script_paragraphs(*script), seed);
      seed.title = script->title;
      seed.origin.id = script->id;
      seed.origin.label = fmt::format("Guion «{}»", clip(script->title, 90));
      seed.line_id = script->line_id;
      seed.project_id = script->project_id;
      seed.audience = script->audience;
      return seed;
    }
    case OK::Transcript: {
      auto transcript = ctx.store->find<contracts::media::TimecodedTranscript>(id);
      if (!transcript) return fail(std::move(transcript.error()));
      if (!*transcript) return fail(AppError::not_found("transcript"));
      // The session only supplies a name and a project, so a session that no longer exists does
      // not prevent the use of its transcript.
      auto session = ctx.store->find<contracts::capture::RecordingSession>((*transcript)->session_id);
      if (!session) return fail(std::move(session.error()));
      // A session without a title is named like a missing one, never «».
      std::string name = "sesión";
      if (*session && !model::blank((*session)->title)) name = (*session)->title;
      // Holds pointers into the transcript loaded above, which must stay alive and unchanged until
      // the segments have been grouped.
      std::vector<const contracts::media::TranscriptSegment*> segments;
      for (const auto& s : (*transcript)->segments) segments.push_back(&s);
      std::vector<model::SeedParagraph> paragraphs;
      // The second member stays empty: a transcript has no source links to pass on.
      for (auto& p : editorial::reuse::group_segments(segments)) paragraphs.push_back({std::move(p.text), {}});
      if (paragraphs.empty()) {
        return fail(AppError::invalid("La transcripción está vacía.")
                        .with_recovery("Transcribe la sesión en Vorizur o elige otro punto de partida."));
      }
      seed_paragraphs(args.kind, rules, name, paragraphs, seed);
      seed.title = name;
      seed.origin.id = (*transcript)->id;
      seed.origin.label = fmt::format("Transcripción local de «{}»", clip(name, 80));
      if (*session) seed.project_id = (*session)->project_id;
      return seed;
    }
    // Blank and Variant were answered before the switch and the other four kinds have a case of
    // their own; a new kind would arrive here and give an empty seed.
    default:
      return seed;
  }
}

}  // namespace

// Kind, starting point, project and line are settled before `persist_new` stores script and piece,
// so a refusal of any of them leaves no half-made publication. The meta row comes last because it
// needs the ids of both.
Result<Publication> create(AppContext& ctx, const PublicationCreateArgs& args) {
  if (!model::is_publication_kind(args.kind)) {
    return fail(AppError::invalid("Ese tipo de pieza no se crea en Publicaciones.")
                    .with_recovery("Los guiones de vídeo se crean en el Escritorio y las diapositivas en Vazirud."));
  }
  const std::string platform(model::default_platform(args.kind));
  auto rules = rules_of(ctx, args.kind, platform);
  if (!rules) return fail(std::move(rules.error()));
  auto seed = seed_of(ctx, args, *rules);
  if (!seed) return fail(std::move(seed.error()));

  std::string project_id;
  if (args.project_id) {
    auto p = core::projects::get(*ctx.db, *args.project_id);
    if (!p) return fail(std::move(p.error()));
    project_id = p->id;
  } else {
    std::optional<contracts::Project> inherited;
    if (seed->project_id) {
      // An inherited project is only a suggestion: if it cannot be read, the default project takes
      // its place. A project named in the arguments has to resolve.
      if (auto p = core::projects::get(*ctx.db, *seed->project_id)) inherited = std::move(*p);
    }
    if (!inherited) {
      auto d = core::projects::ensure_default(*ctx.db, *ctx.paths);
      if (!d) return fail(std::move(d.error()));
      inherited = std::move(*d);
    }
    project_id = inherited->id;
  }
  // The save's limits apply from the start, so the first autosave never cuts anything.
  std::string title;
  // Emptiness is tested after cleaning, so a title that cleaning reduces to nothing gives way to
  // the next candidate.
  const std::string asked = args.title ? core::proc::clean_name(*args.title) : std::string();
  const std::string seeded = core::proc::clean_name(seed->title);
  if (!asked.empty()) {
    title = clip(asked, 200);
  } else if (!seeded.empty()) {
    title = clip(seeded, 200);
  } else {
    title = fmt::format("{} sin título", model::kind_label(args.kind));
  }
  // The argument comes first, then the audience of the starting point, then the general public.
  const auto audience = args.audience.value_or(seed->audience.value_or(contracts::Audience::GeneralPublic));
  // An id in the arguments hides the one of the starting point even when it is blank or unknown;
  // the result is then no line, not the inherited one.
  auto line = valid_line(ctx, args.line_id ? args.line_id : seed->line_id);
  if (!line) return fail(std::move(line.error()));

  NewPublication fresh;
  // Only units and paragraphs leave the seed here. Its origin and notes must stay in place, as the
  // meta row below still reads them.
  fresh.units = std::move(seed->units);
  fresh.paragraphs = std::move(seed->paragraphs);
  fresh.kind = args.kind;
  fresh.title = title;
  fresh.audience = audience;
  fresh.project_id = project_id;
  fresh.line_id = *line;
  fresh.summary = std::string(kCreatedSummary);
  auto stored = persist_new(ctx, std::move(fresh));
  if (!stored) return fail(std::move(stored.error()));

  std::vector<std::string> briefs;
  // The cast gives both pointers one type: `args` is const and `seed` is not, and a braced list in
  // a loop needs equal element types.
  for (const std::string* b : {&args.brief, static_cast<const std::string*>(&seed->notes)}) {
    std::string t = model::trim(*b);
    if (!t.empty()) briefs.push_back(std::move(t));
  }
  Meta m;
  m.piece_id = stored->first.id;
  m.script_id = stored->second.id;
  m.platform = platform;
  m.length_goal = args.length_goal.value_or(LengthGoal::Long);
  m.origin_kind = seed->origin.kind;
  m.origin_id = seed->origin.id;
  m.origin_label = seed->origin.label;
  // Blank parts were skipped above, so the separator appears only between two real texts: a brief
  // A with notes B gives A, a blank line and B. The cut at 20000 is the one `save` applies.
  m.brief = model::first_chars(joined(briefs, "\n\n"), 20000);
  // Written with the replacing form: if a read of the new piece has already filled in a default
  // row, this one takes its place.
  if (auto st = meta_put(ctx, m); !st) return fail(std::move(st.error()));
  return assemble(ctx, stored->first, m, stored->second);
}

// ---- checks and gate ----------------------------------------------------------------------------

Result<std::pair<std::vector<contracts::evidence::SourceRecord>, std::uint32_t>> references_of(
    AppContext& ctx, const std::vector<PublicationUnit>& units) {
  // Each id adds at most one record, so the difference of the two sizes is the number of links
  // without a stored source: three ids with one missing give two records and 1.
  const auto ids = model::linked_source_ids(units);
  std::vector<contracts::evidence::SourceRecord> found;
  for (const auto& id : ids) {
    auto s = ctx.store->find<contracts::evidence::SourceRecord>(id);
    if (!s) return fail(std::move(s.error()));
    if (*s) found.push_back(std::move(**s));
  }
  const auto missing = static_cast<std::uint32_t>(ids.size() - found.size());
  return std::pair{std::move(found), missing};
}

// Collects what `check_units` needs and leaves the judging to it. It takes a `Loaded`, so the gate
// can reuse the records it already has.
Result<PublicationCheck> check_loaded(AppContext& ctx, const Loaded& loaded) {
  auto rules = rules_of(ctx, loaded.piece.kind, loaded.meta.platform);
  if (!rules) return fail(std::move(rules.error()));
  CheckInputs in;
  in.units = model::units_from_script(loaded.piece.kind, loaded.script);
  auto refs = references_of(ctx, in.units);
  if (!refs) return fail(std::move(refs.error()));
  for (const auto& s : refs->first) in.references.push_back(editorial::text::adapt::short_reference(s));
  in.unresolved_sources = refs->second;
  // The title is examined along with the text; the line break keeps its last word apart from the
  // first word of the body. The planned date goes along as well.
  auto conflicts = editorial::profile::conflicts_for_text(ctx, loaded.piece.title + "\n" + model::full_text(in.units),
                                                          loaded.piece.scheduled_for);
  if (!conflicts) return fail(std::move(conflicts.error()));
  in.conflicts = std::move(*conflicts);
  in.rules = std::move(*rules);
  in.kind = loaded.piece.kind;
  in.include_references = loaded.meta.include_references;
  in.include_coi = loaded.meta.include_coi;
  in.number_units = loaded.meta.number_units;
  in.length_goal = loaded.meta.length_goal;
  return check_units(in);
}

Result<PublicationCheck> check(AppContext& ctx, std::string_view piece_id) {
  auto loaded = load(ctx, piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  return check_loaded(ctx, *loaded);
}

// Goes one step up and not to the top of a chain. When the piece is no variant, or its original is
// gone, the answer is the piece itself, so callers compare ids to find out whether there is a
// separate original.
Result<ContentPiece> root_of(AppContext& ctx, const ContentPiece& piece, const Meta& meta) {
  if (!meta.variant_axis || !piece.derived_from_piece_id) return piece;
  auto parent = core::store::find_piece<ContentPiece>(*ctx.store, *piece.derived_from_piece_id);
  if (!parent) return fail(std::move(parent.error()));
  if (!*parent) return piece;
  return std::move(**parent);
}

// Nothing to compare is an empty answer and not an error: no axis, no separate original, or an
// original without a stored script. Only a failed read is passed on as an error.
Result<std::optional<text::variant::VariantCheck>> variant_check_loaded(AppContext& ctx, const Loaded& loaded) {
  using None = std::optional<text::variant::VariantCheck>;
  if (!loaded.meta.variant_axis) return None{};
  auto root = root_of(ctx, loaded.piece, loaded.meta);
  if (!root) return fail(std::move(root.error()));
  // Equal ids mean that `root_of` found no original; without this test the text would be compared
  // with itself.
  if (root->id == loaded.piece.id || !root->script_id) return None{};
  auto script = ctx.store->find<Script>(*root->script_id);
  if (!script) return fail(std::move(script.error()));
  if (!*script) return None{};
  // The original goes first and the variant second. Each side is divided by its own kind, since a
  // variant may be of another kind than its original.
  return None(check_variant(model::units_from_script(root->kind, **script),
                            model::units_from_script(loaded.piece.kind, loaded.script)));
}

// Joins three sources of objections: the review service, the check of the text and the comparison
// with the original. A failure in any of them fails the gate, so it does not answer from partial
// results.
Result<PublicationGate> gate_loaded(AppContext& ctx, const Loaded& loaded) {
  PublicationGate g;
  auto service = ctx.services.review_gate();
  if (!service) {
    // Without the service the status last stored on the piece is shown. `available` stays false,
    // which alone rules out approval below, but the text checks still run and report.
    g.review_status = loaded.piece.review_status;
    g.draft_only_reasons = {
        "El motor de revisión no está disponible en esta instalación: sin firma de revisión solo cabe un borrador de "
        "trabajo."};
  } else {
    auto clearance = service->export_clearance(loaded.piece.id);
    // A service that is present but fails is an error, not the same case as a missing one.
    if (!clearance) return fail(std::move(clearance.error()));
    g.available = true;
    g.review_status = clearance->review_status;
    g.human_approved = clearance->human_approved;
    g.blocking = std::move(clearance->blocking);
    g.draft_only_reasons = std::move(clearance->draft_only_reasons);
  }
  auto checked = check_loaded(ctx, loaded);
  if (!checked) return fail(std::move(checked.error()));
  for (const auto& w : checked->warnings) {
    if (w.blocking) g.blocking.push_back(w.message);
  }
  auto variant = variant_check_loaded(ctx, loaded);
  if (!variant) return fail(std::move(variant.error()));
  if (*variant) {
    for (const auto& w : (*variant)->warnings) {
      if (w.blocking) g.blocking.push_back("Variante: " + w.message);
    }
  }
  // Adds a reason only when the service gave none, so an unsigned text has an explanation without
  // hiding a more exact one.
  if (!g.human_approved && g.draft_only_reasons.empty()) {
    g.draft_only_reasons.push_back("Falta la firma de revisión humana del texto actual.");
  }
  // All three are needed: a signed text with a single blocking reason still cannot be approved.
  g.can_approve = g.available && g.human_approved && g.blocking.empty();
  return g;
}

Result<PublicationGate> gate(AppContext& ctx, std::string_view piece_id) {
  auto loaded = load(ctx, piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  return gate_loaded(ctx, *loaded);
}

Result<std::vector<PublicationFamilyMember>> family(AppContext& ctx, std::string_view piece_id) {
  auto loaded = load(ctx, piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  // Whichever member was asked for, the family is built around its original, so the original and
  // each of its variants give the same list.
  auto root = root_of(ctx, loaded->piece, loaded->meta);
  if (!root) return fail(std::move(root.error()));
  // Fills what original and variants have in common; axis and check are added only for variants,
  // further down.
  auto member = [](const ContentPiece& p) {
    PublicationFamilyMember m;
    m.piece_id = p.id;
    m.title = p.title;
    m.kind = p.kind;
    m.kind_label = std::string(model::kind_label(p.kind));
    m.audience = p.audience;
    m.status = p.status;
    return m;
  };
  std::vector<PublicationFamilyMember> out;
  out.push_back(member(*root));
  out.back().is_original = true;
  auto candidates =
      core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"derived_from_piece_id", root->id});
  if (!candidates) return fail(std::move(candidates.error()));
  // Oldest first, with the id as tie-breaker so that pieces created at the same moment keep one
  // fixed order.
  std::stable_sort(candidates->begin(), candidates->end(), [](const ContentPiece& a, const ContentPiece& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  for (auto& c : *candidates) {
    if (!model::is_publication_kind(c.kind)) continue;
    auto meta = meta_find(ctx, c.id);
    if (!meta) return fail(std::move(meta.error()));
    // A piece can be derived from another without being a variant; the axis in its meta row makes
    // the difference. Pieces with no meta row are passed over, and none is created for them here.
    if (!*meta || !(*meta)->variant_axis || !c.script_id) continue;
    auto script = ctx.store->find<Script>(*c.script_id);
    if (!script) return fail(std::move(script.error()));
    // A variant whose script is gone is left out instead of failing the whole family.
    if (!*script) continue;
    // Put together from the rows just read. The piece is copied, since `member` reads it again
    // below, but the meta is moved, so from here on the axis has to come from `l`.
    Loaded l{c, std::move(**script), std::move(**meta)};
    auto check = variant_check_loaded(ctx, l);
    if (!check) return fail(std::move(check.error()));
    auto m = member(c);
    m.axis = l.meta.variant_axis;
    m.check = std::move(*check);
    out.push_back(std::move(m));
  }
  return out;
}

// ---- kinds and saving ---------------------------------------------------------------------------

Result<std::vector<PublicationKindInfo>> kinds(AppContext& ctx) {
  auto specs = editorial::commands::platform_specs(ctx);
  if (!specs) return fail(std::move(specs.error()));
  // A kind added to `publication_kinds` without a case here is still listed, but with an empty
  // description.
  auto description = [](PieceKind k) -> std::string_view {
    switch (k) {
      case PieceKind::PostLinkedin: return "Texto profesional, corto o largo, con referencias al pie.";
      case PieceKind::PostInstagram: return "Pie de publicación: lo esencial en las primeras líneas.";
      case PieceKind::PostX: return "Una idea en pocas palabras; las referencias van en una respuesta.";
      case PieceKind::PostFacebook: return "Texto divulgativo para público general.";
      case PieceKind::Thread: return "Secuencia de elementos, una idea en cada uno.";
      case PieceKind::Newsletter: return "Asunto, preencabezado y secciones con subtítulo.";
      case PieceKind::Carousel: return "Lámina a lámina: titular y texto. Se convierte en mazo en Vazirud.";
      case PieceKind::ResearchSummary: return "Qué se preguntó, qué se encontró y qué no se puede concluir.";
      case PieceKind::VideoCaption: return "Descripción que acompaña a un vídeo exportado.";
      default: return "";
    }
  };
  std::vector<PublicationKindInfo> out;
  for (auto k : model::publication_kinds()) {
    // No platform is passed, so these are the general rules of the kind and not those of a
    // particular publication.
    out.push_back({k, std::string(model::kind_label(k)), std::string(description(k)),
                   model::rules_for(k, std::nullopt, *specs)});
  }
  return out;
}

// Reads the pieces, then all the meta rows, then one script per candidate. It does not use `load`,
// so a piece without a meta row is shown with default values and nothing is written for it.
Result<std::vector<PublicationSummary>> list(AppContext& ctx) {
  auto specs = editorial::commands::platform_specs(ctx);
  if (!specs) return fail(std::move(specs.error()));
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, std::nullopt);
  if (!pieces) return fail(std::move(pieces.error()));
  std::vector<const ContentPiece*> candidates;
  for (const auto& p : *pieces) {
    // Stores pointers into `*pieces`, which must not change until the summaries are built. Pieces
    // without a script are skipped here, where `load` would answer with an error.
    if (model::is_publication_kind(p.kind) && p.script_id) candidates.push_back(&p);
  }
  struct Stored {
    std::string platform;
    PublicationOriginKind origin = PublicationOriginKind::Blank;
    std::optional<VariantAxis> axis;
  };
  std::map<std::string, Stored, std::less<>> stored;
  {
    // The enclosing block ends this lease before the one for the scripts is taken, so the two are
    // not held at the same time.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = core::store::Statement::prepare(
        **lease, "SELECT piece_id, platform, origin_kind, variant_axis FROM publication_meta");
    if (!st) return fail(std::move(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      auto id = st->column_text(0);
      auto platform = st->column_text(1);
      auto origin = st->column_text(2);
      // A NULL in one of these three columns stops the whole list, whereas an unknown origin name
      // is merely read as Blank.
      if (!id || !platform || !origin) return fail(core::store::detail::integrity_error("publication_meta", "NULL en una columna de texto"));
      Stored s{std::move(*platform), enum_parse<PublicationOriginKind>(*origin).value_or(PublicationOriginKind::Blank),
               std::nullopt};
      if (auto axis = st->column_text(3)) s.axis = enum_parse<VariantAxis>(*axis);
      stored.insert_or_assign(std::move(*id), std::move(s));
    }
  }
  std::map<std::string, std::uint32_t, std::less<>> variants;
  for (const auto* p : candidates) {
    if (!p->derived_from_piece_id) continue;
    auto it = stored.find(p->id);
    // Counted in a pass of its own, because an original may come before its variants in the list.
    // A piece counts only if it has both a parent and a stored axis.
    if (it != stored.end() && it->second.axis) ++variants[*p->derived_from_piece_id];
  }
  // Blanks around a text do not count towards the totals or the limits.
  auto measure = [](const std::string& text) { return model::chars(model::trim(text)); };
  // One connection and one prepared statement for every script; the rules of each kind and
  // platform computed once.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto read = core::store::Statement::prepare(**lease, "SELECT data FROM scripts WHERE id = ?1");
  if (!read) return fail(std::move(read.error()));
  std::map<std::pair<PieceKind, std::string>, model::PublicationRules> rules_cache;
  std::vector<PublicationSummary> out;
  out.reserve(candidates.size());
  for (const auto* p : candidates) {
    // SQLite refuses a new binding on a statement that has been stepped until it is reset; in the
    // first round this changes nothing.
    if (auto r = read->reset(); !r) return fail(std::move(r.error()));
    if (auto b = read->bind(1, *p->script_id); !b) return fail(std::move(b.error()));
    auto row = read->step();
    if (!row) return fail(std::move(row.error()));
    // A piece whose script row is gone is left out of the list, but a script that cannot be
    // decoded fails it.
    if (!*row) continue;
    auto script = core::store::decode<Script>(read->column_text(0).value_or(""));
    if (!script) return fail(std::move(script.error()));
    auto it = stored.find(p->id);
    PublicationSummary s;
    std::optional<std::string> platform = std::string(model::default_platform(p->kind));
    if (it != stored.end()) {
      platform = it->second.platform;
      s.origin_kind = it->second.origin;
      s.variant_axis = it->second.axis;
    }
    // The key needs both parts because the rules depend on kind and platform; the specs are the
    // same for the whole call.
    auto cached = rules_cache.find({p->kind, *platform});
    if (cached == rules_cache.end()) {
      cached = rules_cache.emplace(std::pair{p->kind, *platform}, model::rules_for(p->kind, platform, *specs)).first;
    }
    const auto& rules = cached->second;
    const auto units = model::units_from_script(p->kind, *script);
    for (const auto& u : units) {
      const std::uint32_t text = measure(u.text);
      const std::uint32_t heading = u.heading ? measure(*u.heading) : 0;
      s.chars += text + heading;
      if (!model::blank(u.text) || (u.heading && !model::blank(*u.heading))) ++s.units;
      // Placed after the sums on purpose of the count: characters and units cover all the units
      // even once one is over its limit. Kinds with a single text are judged after the loop, from
      // the total.
      if (!rules.multi_unit || s.over_limit) continue;
      // A limit of 0 means no limit, and reaching the limit is still allowed: with 280, a text of
      // 280 passes and one of 281 does not.
      auto over = [](std::uint32_t n, std::uint32_t limit) { return limit != 0 && n != 0 && n > limit; };
      switch (u.role) {
        // Text and heading are measured separately, each against its own limit, so a short text
        // does not make up for a long heading.
        case model::UnitRole::Item:
        case model::UnitRole::Slide:
          s.over_limit = over(text, rules.unit_max_chars) || over(heading, rules.heading_max_chars);
          break;
        case model::UnitRole::Subject: s.over_limit = over(text, rules.subject_max_chars); break;
        case model::UnitRole::Preheader: s.over_limit = over(text, rules.preheader_max_chars); break;
        // Other roles add to the totals but cannot mark the publication as over its limit.
        default: break;
      }
    }
    s.limit = rules.multi_unit ? rules.unit_max_chars : rules.max_chars;
    // The total includes headings: with a limit of 3000, a heading of 60 and a text of 2950 make
    // 3010, which is over.
    if (!rules.multi_unit) s.over_limit = rules.max_chars != 0 && s.chars > rules.max_chars;
    s.excerpt = excerpt(units);
    s.piece = *p;
    s.script_id = *p->script_id;
    s.line_id = script->line_id;
    s.kind_label = rules.kind_label;
    s.platform = rules.platform;
    s.platform_label = rules.platform_label;
    if (auto v = variants.find(p->id); v != variants.end()) s.variants = v->second;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// Looks only at text, heading and source links, position by position, so swapping two different
// units counts as a change. Source ids count because they are part of what was approved along with
// the words.
bool text_changed(const std::vector<PublicationUnit>& before, const std::vector<PublicationUnit>& after) {
  if (before.size() != after.size()) return true;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].text != after[i].text || before[i].heading != after[i].heading ||
        before[i].source_ids != after[i].source_ids) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<Publication> save(AppContext& ctx, const PublicationSaveArgs& args) {
  // Taken before the load and held until the function returns, so the records read below cannot be
  // replaced by another holder of the lock between this read and the last write.
  auto held = piece_lock(args.piece_id);
  auto loaded = load(ctx, args.piece_id);
  if (!loaded) return fail(std::move(loaded.error()));
  const auto& piece = loaded->piece;
  // An archived piece is read-only here; the test comes before any input is examined, so the
  // caller hears about the archive first.
  if (piece.status == WorkflowStatus::Archived) {
    return fail(AppError::conflict(std::string(kArchived)).with_recovery(std::string(kArchivedRecovery)));
  }
  // The planned date is read before anything is written: a refused save changes nothing.
  std::optional<std::string> date;
  if (args.scheduled_for && !model::blank(*args.scheduled_for)) {
    std::string d = model::trim(*args.scheduled_for);
    if (!valid_date(d)) return fail(AppError::invalid("La fecha prevista debe tener el formato AAAA-MM-DD."));
    date = std::move(d);
  }
  const auto before = model::units_from_script(piece.kind, loaded->script);
  auto units = model::normalize_units(piece.kind, args.units);
  if (!units) return fail(std::move(units.error()));
  // Compared after normalising, because that is the form that gets stored; raw input could differ
  // from the stored units without a real change.
  const bool changed = text_changed(before, *units);
  auto line = valid_line(ctx, args.line_id);
  if (!line) return fail(std::move(line.error()));

  // A copy, so that fields this command does not set keep their stored values.
  Script script = loaded->script;
  model::apply_units(piece.kind, script, *units);
  const std::string title = core::proc::clean_name(args.title);
  script.title = title.empty() ? fmt::format("{} sin título", model::kind_label(piece.kind)) : clip(title, 200);
  script.audience = args.audience;
  script.line_id = *line;
  // The piece itself is known not to be archived at this point, so its script does not stay
  // archived either.
  if (script.status == contracts::ScriptStatus::Archived) script.status = contracts::ScriptStatus::Draft;
  // The page sends its saves one after another, so a save that found another writing command of
  // the piece under way was made without seeing what that one stores: the scripts service then
  // keeps the text it replaces in the history when no entry holds it yet, and its own after it.
  auto saved = editorial::scripts::save(ctx, std::move(script), held.contended());
  if (!saved) return fail(std::move(saved.error()));

  ContentPiece updated = piece;
  // Taken from what the scripts service returned, not from the arguments, so piece and script keep
  // the same title.
  updated.title = saved->title;
  updated.audience = args.audience;
  updated.scheduled_for = date;
  // An approval holds for the text it was given for, so changed units send the piece back to
  // review. A new title, audience, date or brief alone leaves the status as it is.
  if (changed && (piece.status == WorkflowStatus::Approved || piece.status == WorkflowStatus::Exported)) {
    updated.status = WorkflowStatus::Review;
  }
  // Compared before the time is set, since a new time would itself make the two differ. A save
  // that leaves the piece as it was does not rewrite it or move its `updated_at`.
  if (updated != piece) {
    updated.updated_at = contracts::ids::now_ts();
    if (auto st = core::store::put_piece(*ctx.store, updated); !st) return fail(std::move(st.error()));
  }
  // Starts from the stored row, because `meta_put` replaces all of it; origin, variant axis and
  // deck are not in the arguments and would otherwise be lost.
  Meta meta = loaded->meta;
  if (args.platform) {
    const auto allowed = model::allowed_platforms(piece.kind);
    if (std::find(allowed.begin(), allowed.end(), std::string_view(*args.platform)) != allowed.end()) {
      meta.platform = *args.platform;
    }
  }
  meta.length_goal = args.length_goal;
  meta.brief = model::first_chars(args.brief, 20000);
  meta.include_references = args.include_references;
  meta.include_coi = args.include_coi;
  meta.number_units = args.number_units;
  if (auto st = meta_put(ctx, meta); !st) return fail(std::move(st.error()));
  // Answers from the values just written and not from a new load, while the lock is still held.
  return assemble(ctx, updated, meta, *saved);
}

}  // namespace editorial::posts::service
