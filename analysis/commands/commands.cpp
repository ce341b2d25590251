/*
 * Serves the analysis commands for status, vocabulary, mode, transcripts, cuts and clip
 * candidates, and builds the capability rows. Many handlers only forward their arguments; the
 * logic kept here is the choice of availability, the saving of an edited transcript and the
 * follow-up to a changed cut. Text and cuts both affect clip candidates, so a stored change to
 * either leads to pipeline::reevaluate_candidates. The table of transcript locks is the one state
 * shared between calls.
 */
#include "analysis/commands/commands.hpp"

#include <string>
#include <utility>

#include "analysis/db/db.hpp"
#include "analysis/engine/whisper_engine.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/candidates.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "contracts/ai.hpp"
#include "core/context/context.hpp"
#include "core/proc/tools.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_media.hpp"

namespace analysis::commands {

using contracts::fail;
using contracts::capability::Availability;
using contracts::capability::Capability;
using contracts::media::TimecodedTranscript;
using Context = std::shared_ptr<core::context::AppContext>;

namespace {

constexpr std::string_view kPrompterId = "prompter.voice";
constexpr std::string_view kPrompterLabel = "Teleprompter por voz";
constexpr std::string_view kPrompterImpl = "whisper.cpp + alineación incremental";

// The recognition models that count for the local rows, in the order they are tried; the voice
// detector's model does not count.
constexpr std::string_view kRecognitionModels[] = {"whisper-tiny",  "whisper-base",      "whisper-small-q5",
                                                   "whisper-small", "whisper-medium-q5", "whisper-large-v3-turbo-q5"};

// An empty finder selects the real lookup, so callers can leave the argument out and tests can
// pass their own.
bool worker_found(const cloud::ToolFinder& find_tool) {
  return find_tool ? find_tool(engine::kWorkerName).has_value() : core::proc::find_tool(engine::kWorkerName).has_value();
}

bool any_recognition_model(core::context::AppContext& ctx) {
  for (auto id : kRecognitionModels) {
    // An id that gives no catalogue entry is skipped, and the first installed model settles the
    // answer.
    auto entry = models::spec(id);
    if (entry && models::installed_path(*ctx.paths, **entry)) return true;
  }
  return false;
}

// One lock per transcript id, held by a save from its read to its last write: two saves of one
// transcript never merge into the same stored copy, so each keeps the state the other left.
core::rt::KeyedMutex& transcript_locks() {
  // Built on first use, which C++ makes thread-safe, and shared by the whole process, so saves
  // through different contexts also meet at the same lock.
  static core::rt::KeyedMutex locks;
  return locks;
}

Capability prompter_row(Availability availability, std::string note) {
  // The braces fill Capability by position, so this order has to match the order of its fields.
  return Capability{std::string(kPrompterId), std::string(kPrompterLabel), availability, std::move(note),
                    std::string(kPrompterImpl)};
}

}  // namespace

// Takes a weak pointer so that holding it does not keep the context alive. Once the context is
// gone the list is empty; otherwise the locked pointer keeps it valid until the rows are built.
std::vector<Capability> capability_rows(const std::weak_ptr<core::context::AppContext>& weak,
                                        const cloud::ToolFinder& find_tool) {
  const auto ctx = weak.lock();
  if (!ctx) return {};
  const bool worker = worker_found(find_tool);
  const bool model = any_recognition_model(*ctx);

  Capability local{"asr.local", "Transcripción en este equipo", Availability::MissingRequirement, "",
                   std::string("whisper.cpp (proceso lumivale-asr)")};
  // The program is checked first: with both missing, the note asks for the program and does not
  // send the user to download a model.
  if (!worker) {
    local.note = "Falta el motor de transcripción local (lumivale-asr).";
  } else if (!model) {
    local.note = "Descarga un modelo en Ajustes › Transcripción para transcribir en este equipo.";
  } else {
    local.availability = Availability::Available;
    local.note = "Transcripción sin conexión con whisper.cpp y un modelo descargado.";
  }
  Capability prompter =
      worker && model
          ? prompter_row(Availability::Untested,
                         "Probado solo con voz sintética; falta validarlo con micrófono real. Degrada a velocidad fija "
                         "si falla.")
          : prompter_row(Availability::MissingRequirement,
                         "Necesita la transcripción local; mientras tanto el teleprompter va a velocidad fija.");
  return {cloud::cloud_capability(*ctx), std::move(local), std::move(prompter), vad_capability(*ctx),
          diarization_capability()};
}

// Unlike capability_rows, this takes the local row from the engine itself. Failing to read the
// mode or the default model fails the whole status, while a gateway that is absent or gives an
// error does not.
contracts::Result<AnalysisStatus> status(core::context::AppContext& ctx, contracts::traits::TranscriptionEngine& engine,
                                         const cloud::ToolFinder& find_tool) {
  AnalysisStatus out;
  out.asr = engine.capability();

  if (auto gateway = ctx.services.ai()) {
    auto provider = gateway->provider_for(contracts::ai::AiTask::ClipProposal);
    // The provider is an optional inside a result: a failed lookup and a lookup that finds no
    // provider both give false.
    out.remote_ai_for_clips = provider && provider->has_value();
  }

  if (out.asr.availability == Availability::Available) {
    out.prompter = prompter_row(Availability::Untested,
                                "Seguimiento por voz con reconocimiento local. Probado solo con voz sintética: falta "
                                "validarlo con micrófono real. Latencia de unos 3 s compensada con el ritmo medido; si "
                                "el reconocimiento falla, pasa a velocidad fija.");
  } else {
    // The engine's own note goes in the middle, so the user reads why local transcription is not
    // available.
    out.prompter = prompter_row(Availability::MissingRequirement,
                                "Necesita la transcripción local. " + out.asr.note +
                                    " El teleprompter funciona a velocidad fija.");
  }

  out.asr_cloud = cloud::cloud_capability(ctx);
  auto mode = cloud::mode(ctx);
  if (!mode) return fail(std::move(mode).error());
  out.transcription_mode = *mode;
  out.vad = vad_capability(ctx);
  out.diarization = diarization_capability();
  auto model = models::default_asr_model(ctx);
  if (!model) return fail(std::move(model).error());
  // A null pointer is the normal answer when there is no default model; the id is then left unset.
  if (*model != nullptr) out.default_model_id = std::string((*model)->id);
  out.worker_present = worker_found(find_tool);
  return out;
}

// Runs as lock, read, check, merge, snapshot, store, re-evaluate. The edit is merged into the
// stored record instead of replacing it, and the caller gets back the merged record, which may
// differ from what was sent.
contracts::Result<TimecodedTranscript> save_transcript(core::context::AppContext& ctx, const TimecodedTranscript& edit) {
  // Taken before the read and held by this variable until the function returns. Locking later
  // would let two saves merge into the same old copy, and the second would overwrite the first.
  auto held = transcript_locks().lock(edit.id);
  auto found = ctx.store->find_row<TimecodedTranscript>(edit.id);
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(contracts::AppError::not_found("transcript"));
  const TimecodedTranscript& stored = (*found)->record;
  // The id alone finds the row, so the session is compared before anything is written; otherwise
  // an edit could change a transcript of another session.
  if (stored.session_id != edit.session_id) {
    return fail(contracts::AppError::invalid("La transcripción no pertenece a esa sesión."));
  }
  auto merged = pipeline::merge_transcript_edit(stored, edit);
  if (!merged) return fail(std::move(merged).error());
  // An edit that changes nothing leaves the record, its history and its listeners alone.
  if (merged->segments == stored.segments) return std::move((*found)->record);

  // The history keeps the stored text itself: it was read from the row, so it needs no new writing.
  if (auto v = ctx.store->snapshot_row("transcript", stored.id, "Edición manual", **found); !v) {
    return fail(std::move(v).error());
  }
  if (auto st = ctx.store->put(*merged); !st) return fail(std::move(st).error());
  // The merge just stored is the session's current transcript: no need to read it back.
  if (auto re = pipeline::reevaluate_candidates(ctx, *merged, std::nullopt); !re) {
    return fail(std::move(re).error());
  }
  return std::move(*merged);
}

// The handler owns a share of the engine, so the reference passed to status stays valid during the
// call.
void add_status(core::router::CommandRouter& router, std::shared_ptr<contracts::traits::TranscriptionEngine> engine) {
  router.add<core::router::NoArgs>("analysis.status", [engine = std::move(engine)](Context c, core::router::NoArgs) {
    return status(*c, *engine);
  });
}

void add_vocabulary(core::router::CommandRouter& router) {
  router.add<core::router::NoArgs>("analysis.vocabulary",
                                   [](Context c, core::router::NoArgs) { return db::vocabulary(*c); });
  router.add<db::Vocabulary>("analysis.vocabulary_set",
                             [](Context c, db::Vocabulary v) { return db::set_vocabulary(*c, v); });
}

// Both handlers copy the shared pointer, because moving it into the first would leave the second
// with a null engine.
void add_mode(core::router::CommandRouter& router, std::shared_ptr<contracts::traits::TranscriptionEngine> engine) {
  router.add<core::router::NoArgs>("analysis.transcription_mode", [engine](Context c, core::router::NoArgs) {
    return cloud::mode_info(*c, engine->capability());
  });
  router.add<cloud::TranscriptionModeSetArgs>(
      "analysis.transcription_mode_set",
      [engine](Context c, cloud::TranscriptionModeSetArgs a) -> contracts::Result<cloud::TranscriptionModeInfo> {
        // After storing, the full summary is read again and returned, so the caller sees the mode
        // as it was saved and needs no second command.
        if (auto st = cloud::set_mode(*c, a.mode); !st) return fail(std::move(st).error());
        return cloud::mode_info(*c, engine->capability());
      });
}

void add_transcript(core::router::CommandRouter& router) {
  router.add<SessionArg>("analysis.transcript",
                         [](Context c, SessionArg a) { return pipeline::transcript_for(*c, a.session_id); });
  router.add<TimecodedTranscript>("analysis.transcript_save",
                                  [](Context c, TimecodedTranscript t) { return save_transcript(*c, t); });
}

// Cuts change what a candidate's range says, so every change of a cut is followed by the
// re-evaluation of the session's candidates (those overlapping the cut when it has a range).
void add_cuts(core::router::CommandRouter& router) {
  using contracts::media::CutSuggestion;
  router.add<SessionArg>("analysis.cuts", [](Context c, SessionArg a) { return db::list_cuts(*c, a.session_id); });
  router.add<db::CutUpdateArgs>(
      "analysis.cut_update", [](Context c, db::CutUpdateArgs a) -> contracts::Result<CutSuggestion> {
        auto cut = db::update_cut(*c, a);
        if (!cut) return cut;
        // Deleted in the meantime: nothing left to weigh the candidates against.
        auto session = db::cut_session(*c, cut->id);
        if (!session) return fail(std::move(session).error());
        if (*session) {
          if (auto re = pipeline::reevaluate_candidates(*c, **session, cut->range); !re) {
            return fail(std::move(re).error());
          }
        }
        return cut;
      });
  router.add<db::CutAddArgs>("analysis.cut_add", [](Context c, db::CutAddArgs a) -> contracts::Result<CutSuggestion> {
    auto cut = db::add_manual_cut(*c, a);
    if (!cut) return cut;
    // The session comes straight from the arguments here, so no lookup is needed.
    if (auto re = pipeline::reevaluate_candidates(*c, a.session_id, cut->range); !re) return fail(std::move(re).error());
    return cut;
  });
  router.add<AnalysisIdArg>("analysis.cut_delete", [](Context c, AnalysisIdArg a) -> contracts::Result<bool> {
    // Read before the deletion, because afterwards the cut's row is no longer there to tell its
    // session.
    auto session = db::cut_session(*c, a.id);
    if (!session) return fail(std::move(session).error());
    auto deleted = db::delete_cut(*c, a.id);
    if (!deleted) return deleted;
    if (*session) {
      // The range of the deleted cut was not kept, so the candidates are re-evaluated without one.
      if (auto re = pipeline::reevaluate_candidates(*c, **session, std::nullopt); !re) return fail(std::move(re).error());
    }
    return deleted;
  });
}

// These handlers leave all checks and storage to the pipeline functions and return their results
// unchanged, errors included.
void add_candidates(core::router::CommandRouter& router) {
  router.add<SessionArg>("analysis.candidates",
                         [](Context c, SessionArg a) { return pipeline::list_candidates(*c, a.session_id); });
  router.add<CandidateUpdateArgs>("analysis.candidate_update",
                                  [](Context c, CandidateUpdateArgs a) { return pipeline::update_candidate(*c, a); });
  router.add<CandidateAddArgs>("analysis.candidate_add",
                               [](Context c, CandidateAddArgs a) { return pipeline::add_candidate(*c, a); });
  router.add<CandidatesMergeArgs>("analysis.candidates_merge",
                                  [](Context c, CandidatesMergeArgs a) { return pipeline::merge_candidates(*c, a); });
}

}  // namespace analysis::commands
