/*
 * Builds and stores a draft script from what was said in a recording session, and reads back where
 * each block came from. The transcript's segments are filtered by time, joined into paragraphs and
 * cut into scenes, while one provenance row per block is collected under the block's new id. The
 * script is stored first, then its history snapshot, then the provenance rows; the warnings and
 * the privacy scan come last, when the script is already in the store. Times are in nanoseconds
 * throughout, and an error at any step ends the work and goes back to the caller.
 */
#include "editorial/reuse/reuse.hpp"

#include <limits>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/import/document.hpp"
#include "editorial/scripts/model.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::reuse {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;

namespace {

// Subtraction of two values of opposite sign is the only kind that can overflow, so the sign of b
// tells which way it went. With a at the 64-bit maximum and b = -1 the answer is the maximum; with
// a at the minimum and b = 1 it is the minimum, which the callers read as no gap at all.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Looks only at the very end of the text, so it must be trimmed first, and a stop followed by a
// closing quote or bracket does not count. Three plain dots pass through the '.' test; the
// single-character ellipsis needs its own.
bool ends_sentence(std::string_view text) {
  return text.ends_with('.') || text.ends_with('?') || text.ends_with('!') || text.ends_with("\u2026");
}

// The scene being filled. start is fixed by its first paragraph and serves both the span test and
// the title; last_end follows the latest block added and is used for the title alone.
struct OpenScene {
  contracts::Scene scene;
  std::int64_t start = 0;
  std::int64_t last_end = 0;
};

// The title can only be made now, when the last end is known: a scene from 65 s to 250 s becomes
// "Tramo 01:05–04:10". The scene is moved out, so the caller must replace open before filling it
// again.
void close_scene(contracts::Script& script, OpenScene& open) {
  open.scene.title = fmt::format("Tramo {}\u2013{}", mmss(open.start), mmss(open.last_end));
  script.scenes.push_back(std::move(open.scene));
}

}  // namespace

std::vector<Paragraph> group_segments(const std::vector<const TranscriptSegment*>& segments) {
  std::vector<Paragraph> out;
  Paragraph open;
  std::size_t words = 0;  // of the open paragraph: its segments are joined by spaces, so counts add up
  std::int64_t last_end = 0;
  for (const TranscriptSegment* segment : segments) {
    std::string text = core::store::trim_unicode(segment->text);
    if (text.empty()) continue;
    if (!open.text.empty()) {
      // Strictly greater: after an end at 10.0 s, a start at 11.2 s stays in the paragraph and one
      // just later leaves it. Overlapping segments give a negative difference and never count as a
      // gap.
      const bool gap = minus(segment->start_ns, last_end) > kParagraphGapNs;
      // Tested on the paragraph before the new segment joins it, so cuts fall only between
      // segments. A paragraph that reaches 78 words in mid-sentence keeps growing until a segment
      // ends with a stop or a pause comes; there is no upper limit.
      const bool sentence = words >= kParagraphSentenceWords && ends_sentence(open.text);
      if (gap || sentence) {
        open.end_ns = last_end;
        out.push_back(std::move(open));
        // An empty text is what marks that no paragraph is open, and a moved-from string promises
        // no particular content, so a fresh value is needed here.
        open = Paragraph{};
        words = 0;
      }
    }
    // Must come before the text is moved into the paragraph just below.
    words += editorial::text::tokenize::words(text).size();
    if (open.text.empty()) {
      open.text = std::move(text);
      open.start_ns = segment->start_ns;
    } else {
      open.text += ' ';
      open.text += text;
    }
    last_end = segment->end_ns;
  }
  // The loop closes a paragraph only when another segment follows, so the last one is closed here.
  if (!open.text.empty()) {
    open.end_ns = last_end;
    out.push_back(std::move(open));
  }
  return out;
}

// Integer division drops fractions: 59.9 s gives 00:59, and 3725 s gives 62:05.
std::string mmss(std::int64_t ns) {
  if (ns < 0) ns = 0;
  return fmt::format("{:02}:{:02}", ns / 60'000'000'000, (ns / 1'000'000'000) % 60);
}

Result<ReuseTranscriptResult> reuse_transcript(core::context::AppContext& ctx, const ReuseTranscriptArgs& args) {
  auto transcripts = ctx.store->list_by<TimecodedTranscript>("session_id", args.session_id);
  if (!transcripts) return fail(std::move(transcripts.error()));
  if (transcripts->empty()) {
    return fail(AppError::not_found("transcripción de la sesión")
                    .with_recovery("Transcribe la sesión en Vorizur antes de reutilizarla. Para hacerlo sin conexión, "
                                   "descarga un modelo en Ajustes › Transcripción."));
  }
  // The header promises the newest transcript, so this relies on list_by returning it first. The
  // kept pointers below point into this record, so transcripts has to outlive them.
  const TimecodedTranscript& transcript = transcripts->front();
  // Only a failed read stops the work. A session that is not found leaves an empty optional, and
  // the script then gets the generic title and no project.
  auto session = ctx.store->find<contracts::capture::RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session.error()));

  const std::int64_t from = args.from_ns.value_or(std::numeric_limits<std::int64_t>::min());
  const std::int64_t to = args.to_ns.value_or(std::numeric_limits<std::int64_t>::max());
  std::vector<const TranscriptSegment*> kept;
  for (const auto& segment : transcript.segments) {
    // Keeps each segment that overlaps the range, with its whole text. For 60 s to 120 s, a
    // segment from 55 to 61 is kept, while one from 50 to 60 or from 120 to 125 only touches the
    // range and is left out.
    if (segment.end_ns > from && segment.start_ns < to) kept.push_back(&segment);
  }
  const auto paragraphs = group_segments(kept);
  if (paragraphs.empty()) return fail(AppError::invalid(std::string(kNoTextInRange)));

  std::string title = args.title ? core::store::trim_unicode(*args.title) : std::string();
  if (title.empty()) {
    const bool named = *session && !core::store::trim_unicode((*session)->title).empty();
    title = fmt::format("Guion a partir de «{}»", named ? (*session)->title : std::string("sesión"));
  }

  contracts::Script script;
  std::vector<BlockProvenance> rows;
  OpenScene open;
  open.scene.id = contracts::ids::new_id();
  open.start = paragraphs.front().start_ns;
  for (const auto& paragraph : paragraphs) {
    // A scene that starts at 00:10 still takes a paragraph starting at 03:05 (175 s), even if it
    // runs on past three minutes; one starting at 03:10 (180 s) opens the next scene.
    if (!open.scene.blocks.empty() && minus(paragraph.start_ns, open.start) >= kSceneSpanNs) {
      close_scene(script, open);
      open = OpenScene{};
      open.scene.id = contracts::ids::new_id();
      open.start = paragraph.start_ns;
    }
    contracts::ScriptBlock block;
    block.id = contracts::ids::new_id();
    block.kind = contracts::ScriptBlockKind::Free;
    block.text = paragraph.text;
    // Copies the block's id before the block is moved into the scene. From here on the ids must
    // stay as they are, or the rows would point at nothing.
    rows.push_back({block.id, args.session_id, transcript.id, paragraph.start_ns, paragraph.end_ns});
    open.scene.blocks.push_back(std::move(block));
    open.last_end = paragraph.end_ns;
  }
  // There is at least one paragraph, so the scene still open here always holds a block.
  close_scene(script, open);

  const std::string at = editorial::scripts::clock_now();
  script.id = contracts::ids::new_id();
  if (*session) script.project_id = (*session)->project_id;
  script.title = std::move(title);
  script.kind = args.kind.value_or(contracts::PieceKind::Script);
  script.audience = args.audience.value_or(contracts::Audience::GeneralPublic);
  script.status = contracts::ScriptStatus::Draft;
  script.version = 1;
  script.created_at = at;
  script.updated_at = at;
  // Done before the first write, so the stored script, its snapshot and the returned copy all
  // carry the same normalized text and figures.
  editorial::scripts::normalize(script);
  editorial::scripts::recompute(script, editorial::scripts::pace_wpm(ctx));

  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot(contracts::kScriptEntity, script.id, kReuseSummary, script); !v) {
    return fail(std::move(v.error()));
  }
  auto written = core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> contracts::Status {
    auto st = core::store::Statement::prepare(
        conn,
        "INSERT INTO script_provenance(script_id, block_id, session_id, transcript_id, start_ns, end_ns) "
        "VALUES (?,?,?,?,?,?)");
    if (!st) return fail(std::move(st.error()));
    for (const auto& row : rows) {
      // SQLite refuses new bindings on a statement that has run until it is reset.
      if (auto r = st->reset(); !r) return r;
      if (auto b = st->bind_all(script.id, row.block_id, row.session_id, row.transcript_id, row.start_ns, row.end_ns);
          !b) {
        return b;
      }
      if (auto r = st->run(); !r) return fail(std::move(r.error()));
    }
    return {};
  });
  if (!written) return fail(std::move(written.error()));

  ReuseTranscriptResult result;
  result.warnings.push_back(fmt::format(
      "Texto literal de la transcripción ({}). La transcripción automática puede contener errores: revísala antes de "
      "reutilizarla.",
      transcript.engine));
  // Goes through the whole transcript, not just the chosen range; a single unedited segment is
  // enough, and the break keeps the warning from repeating.
  for (const auto& segment : transcript.segments) {
    if (!segment.edited) {
      result.warnings.emplace_back(kUnreviewedWarning);
      break;
    }
  }
  // Reads the script's text, so it has to run before the script is moved into the result.
  result.privacy_critical =
      import::scan_new_script(ctx, script.id, core::store::script_plain_text(script), result.warnings);
  result.script = std::move(script);
  result.provenance = std::move(rows);
  return result;
}

Result<std::vector<BlockProvenance>> provenance(core::context::AppContext& ctx, std::string_view script_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT * FROM script_provenance WHERE script_id = ? ORDER BY start_ns");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, script_id); !b) return fail(std::move(b.error()));
  const int block = st->column_index("block_id");
  const int session = st->column_index("session_id");
  const int transcript = st->column_index("transcript_id");
  const int start = st->column_index("start_ns");
  const int end = st->column_index("end_ns");
  // The query selects every column, so positions are looked up by name and a negative index means
  // the table lacks that column.
  if (block < 0 || session < 0 || transcript < 0 || start < 0 || end < 0) {
    return fail(AppError::internal("script_provenance: columnas inesperadas"));
  }
  std::vector<BlockProvenance> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto b = st->column_text(block);
    auto s = st->column_text(session);
    auto t = st->column_text(transcript);
    // One unreadable row fails the whole read, so the caller never gets a partial list that looks
    // complete.
    if (!b || !s || !t) return fail(AppError::internal("script_provenance: una fila no tiene el formato esperado"));
    out.push_back({std::move(*b), std::move(*s), std::move(*t), st->column_int64(start), st->column_int64(end)});
  }
  return out;
}

}  // namespace editorial::reuse
