/*
 * Connects the video side of the application to the job scheduler, the capability list and the
 * command router, and implements several of the commands itself. `register_area` does the wiring:
 * it installs the processor and renderer, then the capability source, then the job kinds, then the
 * commands. Ingest and derivative work goes through `submit_session_job` and answers with a job
 * status, while the registered job bodies take the session id out of their JSON payload and do the
 * work. Overview, proxy cleaning and the capability probe run inside the command call. Errors
 * travel as `Result` values, and the first failing step is normally what the caller receives.
 */
#include "media/commands/commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "media/assistant/hub.hpp"
#include "media/commands/edl_commands.hpp"
#include "media/derive/derive.hpp"
#include "media/derive/processor.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/ingest/ingest.hpp"
#include "media/pipeline/pipeline.hpp"
#include "media/commands/export_commands.hpp"
#include "media/commands/render_commands.hpp"
#include "media/render/clicks.hpp"
#include "media/session/index.hpp"
#include "media/state/state.hpp"

namespace media::commands {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::capability::Availability;
using contracts::capability::Capability;
using contracts::capture::RecordingSession;
using contracts::media::IngestReport;
using core::router::Context;
using core::router::NoArgs;

// What the editing page shows of one session's processing.
struct SessionOverview {
  RecordingSession session;
  pipeline::PipelineStatus pipeline;
  std::optional<derive::Derivatives> derivatives;
  std::optional<IngestReport> ingest;
  // The id of the transcript chosen by `transcript_for`; absent when the session has none.
  std::optional<std::string> transcript_id;
  // Only the number of stored clip candidates; the records themselves are not sent.
  std::uint32_t candidates = 0;
  std::vector<contracts::ContentPiece> pieces;
  std::int64_t end_ns = 0;
};
LUMI_JSON_RECORD(SessionOverview, session, pipeline, derivatives, ingest, transcript_id, candidates, pieces, end_ns)

struct CleanResult {
  // Sum of the `lstat` sizes of the removed entries, not the change in free disk space.
  std::int64_t freed_bytes = 0;
};
LUMI_JSON_RECORD(CleanResult, freed_bytes)

namespace {

// Reads the session id of a job payload into `id`, which is written only on success. The null JSON
// returned then carries no data: callers look only at whether the result holds an error, and hand
// that error on as the job's own.
contracts::Result<nlohmann::json> job_session(const nlohmann::json& payload, std::string& id) {
  auto arg = contracts::json::from_value<SessionArgOwned>(payload);
  if (!arg) return fail(AppError::from_json(arg.error().text()));
  id = std::move(arg->session_id);
  return nlohmann::json();
}

// The size of the entry itself, links not followed (a folder counts with its own entry); 0 when
// it cannot be read.
std::int64_t entry_size(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

// Empties the session's proxies folder, then clears the stored derivatives, then announces the
// change. The order matters: the record goes only once the files are gone, and listeners hear of
// it only when both steps succeeded. A failed removal returns early, so the record stays and no
// event is sent, although entries already deleted are not restored.
contracts::Result<CleanResult> clean(core::context::AppContext& ctx, const session::SessionIndex& index) {
  CleanResult result;
  const fs::path& P = index.proxies_dir;
  std::error_code ec;
  // A folder that does not exist is not an error: nothing is freed, but the stored derivatives are
  // still cleared and the event still goes out.
  if (fs::is_directory(P, ec)) {
    fs::directory_iterator it(P, ec);
    if (ec) return fail(AppError::from_io(ec, ec.message()));
    // The paths are collected before anything is deleted, because whether a directory iterator
    // notices entries removed during the walk is unspecified.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    for (const auto& q : entries) {
      if (fs::is_directory(q, ec)) {
        fs::directory_iterator inner(q, ec);
        if (ec) return fail(AppError::from_io(ec, ec.message()));
        for (; inner != fs::directory_iterator(); inner.increment(ec)) {
          if (ec) break;
          // Only the direct children are measured. A folder holding files of 1000 and 500 bytes
          // adds 1500; a folder nested inside it adds the size of its own entry and not of its
          // contents.
          result.freed_bytes += entry_size(inner->path());
        }
        // An error while walking the folder for sizes only makes the total smaller. It is cleared
        // here so that the check after the removal sees the result of `remove_all` alone.
        ec.clear();
        fs::remove_all(q, ec);
      } else {
        result.freed_bytes += entry_size(q);
        ec.clear();
        // `remove` returns false without setting an error when the path no longer exists. That
        // case is turned into an explicit error, so an entry that vanished after the listing ends
        // the command instead of being counted as freed.
        if (!fs::remove(q, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      }
      if (ec) return fail(AppError::from_io(ec, ec.message()));
    }
  }
  if (auto st = state::clear_derivatives(ctx, index.session.id); !st) return fail(std::move(st.error()));
  ctx.events.entity_changed("session", index.session.id);
  return result;
}

// Gathers what the editing page needs with one lookup after another. There is no partial overview:
// a failure in any lookup is returned in place of the whole record. A missing transcript is not a
// failure and just leaves `transcript_id` empty.
contracts::Result<SessionOverview> overview(core::context::AppContext& ctx, std::string_view session_id) {
  auto index = session::SessionIndex::load(ctx, session_id);
  if (!index) return fail(std::move(index.error()));
  auto status = pipeline::status(ctx, session_id);
  if (!status) return fail(std::move(status.error()));
  auto derivatives = derive::current(ctx, index->session);
  if (!derivatives) return fail(std::move(derivatives.error()));
  auto ingest = state::get<IngestReport>(ctx, session_id, state::StateColumn::Ingest);
  if (!ingest) return fail(std::move(ingest.error()));
  auto transcript = transcript_for(ctx, session_id);
  if (!transcript) return fail(std::move(transcript.error()));
  auto candidates = ctx.store->list_by<contracts::media::ClipCandidate>("session_id", session_id);
  if (!candidates) return fail(std::move(candidates.error()));
  auto pieces = core::store::list_pieces<contracts::ContentPiece>(
      *ctx.store, core::store::PieceFilter{"session_id", std::string(session_id)});
  if (!pieces) return fail(std::move(pieces.error()));
  SessionOverview o;
  // Taken while the index is still whole, since the next line moves the session out of it.
  o.end_ns = index->end_ns();
  o.session = std::move(index->session);
  o.pipeline = std::move(*status);
  o.derivatives = std::move(*derivatives);
  o.ingest = std::move(*ingest);
  if (*transcript) o.transcript_id = (*transcript)->id;
  o.candidates = static_cast<std::uint32_t>(candidates->size());
  o.pieces = std::move(*pieces);
  return o;
}

// Asks the scheduler to cancel the session's pipeline job if one is running and its id is known;
// otherwise nothing is cancelled and the call still succeeds. The status is queried again at the
// end, so the answer is not the one read before the cancellation.
contracts::Result<pipeline::PipelineStatus> cancel_pipeline(core::context::AppContext& ctx, std::string_view session_id) {
  auto status = pipeline::status(ctx, session_id);
  if (!status) return fail(std::move(status.error()));
  if (status->running && status->job_id) {
    if (auto c = ctx.jobs->cancel(*status->job_id); !c) return fail(std::move(c.error()));
  }
  return pipeline::status(ctx, session_id);
}

contracts::Result<RecordingSession> dev_fixture(core::context::AppContext& ctx, const DevFixtureArgs& args) {
  // Checked before anything is touched: without environment overrides the command refuses and no
  // project, session or transcript is created.
  if (!ctx.env_overrides) return fail(AppError::make(ErrorCode::Unsupported, std::string(kDevOnly)));
  auto project = core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));
  // Without a length the session lasts 24 seconds; a given one is kept within 8 to 600, so 5
  // becomes 8 and 1000 becomes 600.
  const std::uint32_t seconds = args.seconds ? std::clamp<std::uint32_t>(*args.seconds, 8, 600) : 24;
  // A tutorial implies a screen recording, so `tutorial` alone turns the screen on even when
  // `with_screen` is false.
  auto s = fixtures::create_session(ctx, fixtures::kTitle, seconds, 1280, 720, args.with_screen || args.tutorial,
                                    args.tutorial, project->id, args.fillers);
  if (!s) return fail(std::move(s.error()));
  // The marker sits at 10.4 seconds, which would lie beyond the end of the shortest sessions (8
  // seconds). Sessions under 16 seconds get no marker at all.
  if (seconds >= 16) {
    contracts::capture::SessionMarker marker;
    marker.id = contracts::ids::new_id();
    marker.at_ns = 10'400'000'000;
    marker.kind = contracts::capture::MarkerKind::SceneStart;
    marker.label = "Escena 2 (sintética)";
    s->markers.push_back(std::move(marker));
  }
  // The session is stored after the marker is added, so the marker is part of the stored record.
  // The transcript and then the candidates follow, both built from this session's id, the
  // candidates also from the transcript.
  if (auto st = ctx.store->put(*s); !st) return fail(std::move(st.error()));
  const auto transcript = fixtures::fixture_transcript(s->id, seconds, args.fillers);
  if (auto st = ctx.store->put(transcript); !st) return fail(std::move(st.error()));
  for (const auto& c : fixtures::fixture_candidates(s->id, transcript, seconds)) {
    if (auto st = ctx.store->put(c); !st) return fail(std::move(st.error()));
  }
  return std::move(*s);
}

}  // namespace

// Loads the session first, both to put its title in the job's label ("label · title") and to hand
// the record to the pipeline. If the load fails, its error is returned and no job is submitted.
contracts::Result<contracts::jobs::JobStatus> submit_session_job(const std::shared_ptr<core::context::AppContext>& ctx,
                                                                 std::string_view kind, std::string_view label,
                                                                 std::string_view session_id) {
  auto session = ctx->store->get<RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  return pipeline::submit_for(ctx, kind, std::string(label) + " · " + session->title, *session);
}

// Returns the most recently updated transcript of the session. Having none is a success with an
// empty optional, so callers must check both the result and the optional.
contracts::Result<std::optional<contracts::media::TimecodedTranscript>> transcript_for(core::context::AppContext& ctx,
                                                                                       std::string_view session_id) {
  auto all = ctx.store->list_by<contracts::media::TimecodedTranscript>("session_id", session_id);
  if (!all) return fail(std::move(all.error()));
  if (all->empty()) return std::optional<contracts::media::TimecodedTranscript>();
  // Stored times are compared as instants (their text order is not time order within a second).
  const auto later = [](const contracts::media::TimecodedTranscript& a, const contracts::media::TimecodedTranscript& b) {
    // This is the less-than order for `max_element`: true means `a` ranks below `b`, so the newest
    // transcript comes out as the maximum.
    const auto ta = contracts::ids::parse_ts(a.updated_at);
    const auto tb = contracts::ids::parse_ts(b.updated_at);
    if (ta.has_value() != tb.has_value()) return !ta.has_value();  // an unreadable time counts as the oldest
    if (ta && tb && *ta != *tb) return *ta < *tb;
    // Equal times, or two unreadable ones, are decided by id, so the choice does not depend on the
    // order in which the store lists the records.
    return a.id < b.id;
  };
  return std::optional<contracts::media::TimecodedTranscript>(*std::max_element(all->begin(), all->end(), later));
}

// Builds the four capability rows from the text of FFmpeg's encoder list. Only the first row
// depends on that text; the other three are fixed. An empty listing is valid input and gives
// `MissingRequirement` for the export row.
std::vector<Capability> capabilities_from_listing(std::string_view listing) {
  const auto has = [&](std::string_view name) {
    std::string_view rest = listing;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Only the first two words count: the flags column and the encoder name. A line such as "
      // V....D libx264 description" gives "V....D" and "libx264". Comparing the whole second word
      // keeps "libx264rgb" from passing as "libx264", and a name mentioned in a description from
      // counting.
      std::vector<std::string_view> words;
      std::size_t i = 0;
      while (i < line.size() && words.size() < 2) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f')) ++i;
        const std::size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f')) ++i;
        // Trailing blanks leave `i` equal to `start`, so no empty word is stored.
        if (i > start) words.push_back(line.substr(start, i - start));
      }
      if (words.size() == 2 && words[1] == name) return true;
    }
    return false;
  };
  // The export needs the video and the audio encoder together; one without the other is reported
  // as missing.
  const bool both = has("libx264") && has("aac");
  return {
      {"export.h264_aac", "Exportación MP4 H.264 + AAC", both ? Availability::Available : Availability::MissingRequirement,
       both ? "Render por software con libx264 y AAC nativo de FFmpeg, validado con ffprobe tras cada exportación."
            : "El FFmpeg instalado no incluye libx264 o AAC: instala una compilación de FFmpeg con ambos codificadores.",
       "ffmpeg/libx264+aac"},
      {"encode.hw", "Codificación por hardware", Availability::Unsupported,
       "Esta versión exporta siempre por software (libx264) para que el resultado sea reproducible. La aceleración por "
       "hardware no está implementada.",
       std::nullopt},
      {"reframe.subject", "Reencuadre automático por sujeto", Availability::Unsupported,
       "No implementado: el encuadre es centrado por defecto y se ajusta a mano con el recorte de cada elemento.",
       std::nullopt},
      {"mask.tracking", "Seguimiento automático de máscaras", Availability::Degraded,
       "Las máscaras siguen una trayectoria por fotogramas clave que defines tú; no hay seguimiento automático del "
       "objeto. Toda máscara exige revisión manual antes de una exportación final.",
       "fotogramas clave manuales"},
  };
}

// Never reports an error: if FFmpeg is not found or the run fails, the listing stays empty and the
// export row comes out as a missing requirement. The call blocks while FFmpeg runs, with a timeout
// of 30 seconds.
std::vector<Capability> capabilities() {
  std::string listing;
  if (auto program = core::proc::ffmpeg()) {
    core::proc::RunOptions options;
    options.nice = true;
    options.timeout = std::chrono::seconds(30);
    if (auto out = core::proc::run(*program, {"-hide_banner", "-encoders"}, options)) {
      listing = contracts::json::make_valid_utf8(out->stdout);
    }
  }
  return capabilities_from_listing(listing);
}

void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router) {
  // ---- 1. the video processor, holding the context weakly (the registry lives in it) -----------
  ctx->services.set_video(std::make_shared<derive::MediaProcessor>(std::weak_ptr<core::context::AppContext>(ctx)));
  install_renderer(ctx);

  // ---- 2. capability rows, from one look at FFmpeg, taken when they are first asked for so that
  //         start-up never waits on FFmpeg ------------------------------------------------------
  struct Rows {
    std::once_flag once;
    std::vector<Capability> rows;
  };
  // A `once_flag` can be neither copied nor moved, so flag and rows live behind a shared pointer.
  // That keeps the lambda copyable, and its copies share one probe.
  ctx->services.add_capability_source([cache = std::make_shared<Rows>()] {
    // Callers arriving during the first probe wait for it to finish. The rows are then kept as
    // they are, so an FFmpeg installed later does not show up through this source.
    std::call_once(cache->once, [&] { cache->rows = capabilities(); });
    return cache->rows;
  });

  // ---- 3. job kinds ------------------------------------------------------------------------------
  using contracts::jobs::JobClass;
  ctx->jobs->register_kind(std::string(pipeline::kIngestKind), JobClass::Heavy,
                           [](const core::jobs::Context& c, core::jobs::JobHandle& h,
                              const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
                             std::string id;
                             // The `Result` from `job_session` has the same type as the job's own,
                             // so a bad payload can be returned directly and the ingest never
                             // starts.
                             if (auto r = job_session(payload, id); !r) return r;
                             auto report = ingest::ingest(*c, id, h);
                             if (!report) return fail(std::move(report.error()));
                             return contracts::json::to_value(*report);
                           });
  ctx->jobs->register_kind(std::string(pipeline::kDerivativesKind), JobClass::Heavy,
                           [](const core::jobs::Context& c, core::jobs::JobHandle& h,
                              const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
                             std::string id;
                             if (auto r = job_session(payload, id); !r) return r;
                             // The index is loaded when the job runs and not when it is submitted,
                             // so the build works from the session as it is at that moment.
                             auto index = session::SessionIndex::load(*c, id);
                             if (!index) return fail(std::move(index.error()));
                             auto d = derive::build(*c, *index, h);
                             if (!d) return fail(std::move(d.error()));
                             return contracts::json::to_value(*d);
                           });
  // A pipeline waits for the jobs it submits, LIGHT ones among them: it runs under a limit of its
  // own instead of holding a LIGHT permit.
  ctx->jobs->register_kind(
      std::string(pipeline::kPipelineKind), JobClass::Light,
      [](const core::jobs::Context& c, core::jobs::JobHandle& h,
         const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
        // The payload is read as `StartArgs` instead of through `job_session`, because it also
        // carries `replace_transcript`; when absent, that counts as false, as in the
        // `media.pipeline_start` command.
        auto args = contracts::json::from_value<pipeline::StartArgs>(payload);
        if (!args) return fail(AppError::from_json(args.error().text()));
        return pipeline::run(c, h, args->session_id, {args->replace_transcript.value_or(false)});
      },
      core::jobs::KindOptions{pipeline::kConcurrentPipelines});
  register_export_kind(ctx);
  register_preview_kind(ctx);

  // ---- 4. commands -----------------------------------------------------------------------------
  add_palette_command(router);
  router.add<SessionArg>("media.session_overview", [](Context c, SessionArg a) { return overview(*c, a.session_id); });
  router.add<pipeline::StartArgs>("media.pipeline_start", [](Context c, pipeline::StartArgs a) {
    return pipeline::start(c, a.session_id, {a.replace_transcript.value_or(false)});
  });
  router.add<SessionArg>("media.pipeline_status",
                         [](Context c, SessionArg a) { return pipeline::status(*c, a.session_id); });
  router.add<SessionArg>("media.pipeline_cancel", [](Context c, SessionArg a) { return cancel_pipeline(*c, a.session_id); });
  // Answers with the status of the submitted job; the ingest report is the result of the job
  // itself.
  router.add<SessionArg>("media.ingest", [](Context c, SessionArg a) {
    return submit_session_job(c, pipeline::kIngestKind, kIngestLabel, a.session_id);
  });
  router.add<SessionArg>("media.build_derivatives", [](Context c, SessionArg a) {
    return submit_session_job(c, pipeline::kDerivativesKind, kDerivativesLabel, a.session_id);
  });
  router.add<SessionArg>("media.derivatives",
                         [](Context c, SessionArg a) -> contracts::Result<std::optional<derive::Derivatives>> {
                           auto index = session::SessionIndex::load(*c, a.session_id);
                           if (!index) return fail(std::move(index.error()));
                           return derive::current(*c, index->session);
                         });
  // Runs directly in the command, without a job, so the reply comes after the files are gone and
  // carries the freed size.
  router.add<SessionArg>("media.clean_proxies", [](Context c, SessionArg a) -> contracts::Result<CleanResult> {
    auto index = session::SessionIndex::load(*c, a.session_id);
    if (!index) return fail(std::move(index.error()));
    return clean(*c, *index);
  });
  router.add<SessionArg>("media.clicks",
                         [](Context c, SessionArg a) -> contracts::Result<std::vector<contracts::capture::ClickEvent>> {
                           auto index = session::SessionIndex::load(*c, a.session_id);
                           if (!index) return fail(std::move(index.error()));
                           return render::read_clicks(*index);
                         });
  register_edl_commands(router);
  add_export_commands(router);
  add_preview_command(router);
  router.add<DevFixtureArgs>("media.dev_fixture_session", [](Context c, DevFixtureArgs a) { return dev_fixture(*c, a); });
  // Probes FFmpeg again on each call instead of using the rows cached above, so it can notice an
  // installation changed since start-up.
  router.add<NoArgs>("media.capabilities",
                     [](Context, NoArgs) -> contracts::Result<std::vector<Capability>> { return capabilities(); });
  // The editing assistant's six commands come last.
  assistant::register_commands(router);
}

}  // namespace media::commands
