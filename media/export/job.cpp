/*
 * Takes an export from request to finished files. `submit_export` checks a request and queues it;
 * `run_export` later repeats the clearance and settings checks inside the job, renders to a
 * partial file, validates it and gives it its final name. Companion files, a privacy re-scan, the
 * manifest, the completed record, the asset and the audit entry follow in that order. The stored
 * `ExportJob` record links the steps, and `write_batch_manifest` rebuilds a batch's "lote.json"
 * from those records. Two locks matter: one per batch around that rebuild, one per piece around
 * the end of an export.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/assets/assets.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "media/derive/derive.hpp"
#include "media/edl/edl.hpp"
#include "media/export/export.hpp"
#include "media/render/render.hpp"
#include "media/session/index.hpp"
#include "media/subs/captions.hpp"
#include "media/validate/validate.hpp"

namespace media::export_ {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::EditDecisionList;
using contracts::media::ExportJob;
using contracts::media::ExportSettings;
using contracts::media::ExportValidation;

namespace {


// Text form of a path for records, messages and JSON; `run_export` keeps the `fs::path` itself for
// its file operations.
std::string lossy(const fs::path& p) { return core::proc::utf8_lossy(p.string()); }

// Turns "9x16" into "9:16" for the job title; file names and subjects keep the 'x'.
std::string ratio(contracts::media::AspectPreset aspect) {
  std::string r(aspect_label(aspect));
  std::replace(r.begin(), r.end(), 'x', ':');
  return r;
}

// Called on failure paths, so a removal that fails must neither throw nor replace the error about
// to be returned. A file that does not exist is no error either.
void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

contracts::Status write_text(const fs::path& target, std::string_view text) {
  return core::proc::write_atomic(target, text);
}

contracts::Status write_json(const fs::path& target, const nlohmann::json& doc) {
  return write_text(target, contracts::json::write_value_pretty(doc));
}

// An absent value becomes null instead of a missing key, so the manifest keeps the same shape.
nlohmann::json opt_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// A path without a last component, such as one ending in a slash, gives null.
nlohmann::json file_name_or_null(const fs::path& p) {
  if (!p.has_filename()) return nullptr;
  return core::proc::utf8_lossy(p.filename().string());
}

// One lock per batch, held from the database read to the rename of "lote.json".
std::shared_ptr<std::mutex> batch_lock(std::string_view batch_id) {
  // `guard` protects just the map, not the batch work. The map holds weak pointers, so a batch's
  // mutex lives as long as some caller holds it and callers at the same moment share it. Once it
  // has expired, the next caller puts a new one in the slot.
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[std::string(batch_id)];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

// The privacy re-scan of the exported video; its outcome goes into the manifest.
nlohmann::json queue_rescan(const core::jobs::Context& ctx, const contracts::ContentPiece& piece,
                            const EditDecisionList& list, const ExportRequest& request, const std::string& export_id,
                            const fs::path& final_file) {
  // Subtitles count as burned in when both the request and the list ask for them. Their texts go
  // along in the payload, and their number is reported as the export's own texts that the scan may
  // discount.
  const bool burn = request.settings.burn_subtitles && list.burn_subtitles;
  const auto burned = subs::burned_texts(list, burn);
  nlohmann::json payload = nlohmann::json::object();
  payload["burned_text"] = contracts::json::to_value(burned);
  payload["draft"] = !request.final_export;
  payload["edl_id"] = list.id;
  payload["edl_revision"] = list.revision;
  payload["export_id"] = export_id;
  payload["file"] = lossy(final_file);
  payload["piece_id"] = piece.id;
  // The subject contains the export id, so two exports of one piece have different subjects.
  auto job = ctx->jobs->submit(ctx, kPrivacyKind, "Reescaneo de privacidad · " + list.title, piece.project_id,
                               "export:" + piece.id + ":" + export_id, payload);
  nlohmann::json out = nlohmann::json::object();
  // A job that cannot be queued does not fail the export. The outcome is returned as data, goes
  // into the manifest with a note to check by hand, and `run_export` reads "estado" to set the
  // privacy state of a final.
  if (!job) {
    out["estado"] = "no_disponible";
    out["nota"] = "El módulo de privacidad no está cargado: revisa el vídeo a mano antes de difundirlo.";
    return out;
  }
  out["estado"] = "enviado";
  out["job_id"] = job->id;
  out["revision_vorizur"] = list.revision;
  out["textos_propios_descontables"] = burned.size();
  return out;
}

}  // namespace

// With ordinal 3, the title "Clip", the vertical preset and a draft, the result is "03 - Clip
// [9x16]-BORRADOR", provided `safe_file_name` leaves "Clip" as it is. The extension is added
// elsewhere.
std::string base_name(std::string_view title, const ExportSettings& settings, bool final_export,
                      std::optional<std::uint32_t> ordinal) {
  std::string out = ordinal ? fmt::format("{:02} - ", *ordinal) : std::string();
  out += core::paths::safe_file_name(title);
  out += fmt::format(" [{}]", aspect_label(settings.aspect));
  if (!final_export) out += "-BORRADOR";
  return out;
}

contracts::Status write_cover(const fs::path& video, const fs::path& cover, double at_s) {
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  // "-ss" stands before the input arguments, so FFmpeg seeks in the input instead of decoding up
  // to that point. "-nostdin" keeps it from waiting on a terminal, and "-y" lets it replace a file
  // already at the cover path.
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
                                "-ss", fmt::format("{:.3f}", at_s)};
  for (auto& a : core::proc::file_input(video.string())) args.push_back(std::move(a));
  // "-update 1": the cover path is one file, never an image-sequence pattern ("%d" in a title).
  for (const char* a : {"-frames:v", "1", "-q:v", "2", "-update", "1"}) args.emplace_back(a);
  args.push_back(cover.string());
  auto run = core::proc::run(*ffmpeg, std::move(args), {});
  if (!run) return fail(std::move(run.error()));
  std::error_code ec;
  // The exit code alone is not enough: FFmpeg can end successfully without writing a frame, for
  // example when the seek lands past the end. The file itself is therefore checked too.
  if (!run->success || !fs::is_regular_file(cover, ec)) return fail(core::proc::tool_failed("FFmpeg", *run));
  return {};
}

// Stores how many reasons there were, not their texts. The result of the audit call is dropped, so
// a failed entry does not change the refusal the caller is about to return.
void audit_blocked(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                   const ExportClearance& clearance, bool final_export) {
  nlohmann::json detail = nlohmann::json::object();
  detail["final_export"] = final_export;
  detail["blocking"] = clearance.blocking.size();
  detail["draft_only_reasons"] = clearance.draft_only_reasons.size();
  detail["human_approved"] = clearance.human_approved;
  (void)core::audit::record(*ctx.db, contracts::events::AuditKind::ExportBlocked, piece.project_id, "piece:" + piece.id,
                            std::move(detail));
}

// Adds an audit entry to each refusal by `check_request` and passes its status on unchanged.
// Submission and run both come through here, so a piece refused at either point leaves a trace.
contracts::Status gate(core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                       const ExportClearance& clearance, bool final_export) {
  auto st = check_request(clearance, final_export);
  if (!st) audit_blocked(ctx, piece, clearance, final_export);
  return st;
}

// Makes its checks before queueing, so a request that cannot succeed is refused at once instead of
// failing later as a job. The piece and the session are found through the list, which is why it is
// loaded first.
contracts::Result<contracts::jobs::JobStatus> submit_export(const core::jobs::Context& ctx, const ExportRequest& request) {
  auto list = ctx->store->get<EditDecisionList>(request.edl_id);
  if (!list) return fail(std::move(list.error()));
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx->store, list->piece_id);
  if (!piece) return fail(std::move(piece.error()));
  auto index = session::SessionIndex::load(*ctx, list->session_id);
  if (!index) return fail(std::move(index.error()));
  if (auto st = edl::validate(*list, *index); !st) return fail(std::move(st.error()));
  auto cleared = clearance(*ctx, *piece, *list);
  if (!cleared) return fail(std::move(cleared.error()));
  if (auto st = gate(*ctx, *piece, *cleared, request.final_export); !st) return fail(std::move(st.error()));
  if (auto st = check_settings(request.settings); !st) return fail(std::move(st.error()));
  if (request.output_dir) {
    // Here the folder is just tested and the returned path is dropped; `run_export` asks again and
    // uses the path it gets then.
    if (auto allowed = ctx->paths->ensure_allowed(*request.output_dir); !allowed) return fail(std::move(allowed.error()));
  }
  const std::string title = fmt::format("Exportar «{}» ({})", list->title, ratio(request.settings.aspect));
  // The whole request travels as the job's payload. The subject comes from the list, its aspect
  // and the final or draft choice.
  return ctx->jobs->submit(ctx, kExportKind, title, piece->project_id,
                           subject_for(list->id, request.settings, request.final_export),
                           contracts::json::to_value(request));
}

// Has three outcomes: an error when the query fails, an empty optional when no such batch exists
// or its folder is NULL, and otherwise the folder. Callers must test both layers. Note that `bind`
// counts parameters from 1 while `column_text` counts columns from 0.
contracts::Result<std::optional<std::string>> batch_dir(core::context::AppContext& ctx, std::string_view batch_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT output_dir FROM media_export_batches WHERE id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, batch_id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_text(0);
}

// Rebuilds the whole file from the database on each call instead of patching the old one, so it
// can be repeated at will. An unknown batch, or one without a folder, is a success that writes
// nothing.
contracts::Status write_batch_manifest(core::context::AppContext& ctx, std::string_view batch_id) {
  // Declared before the guard below, so the mutex is still alive when the guard unlocks it on the
  // way out.
  const auto lock_of_batch = batch_lock(batch_id);
  // Two exports of a batch may finish together. Without the lock, one could read the records first
  // and write last, replacing the newer file with an older count.
  std::lock_guard hold(*lock_of_batch);
  auto dir = batch_dir(ctx, batch_id);
  if (!dir) return fail(std::move(dir.error()));
  if (!*dir) return {};
  nlohmann::json lote = nlohmann::json::object();
  {
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = core::store::Statement::prepare(
        **lease, "SELECT name, final_export, created_at FROM media_export_batches WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, batch_id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    lote["creado"] = st->column_text(2).value_or("");
    lote["exportacion_final"] = st->column_int64(1) != 0;
    lote["id"] = std::string(batch_id);
    lote["nombre"] = st->column_text(0).value_or("");
  }
  auto records = ctx.store->list_by<ExportJob>("batch_id", batch_id);
  if (!records) return fail(std::move(records.error()));
  // Pieces appear in order of creation; the stable sort leaves records with equal times in the
  // order the store returned them.
  std::stable_sort(records->begin(), records->end(),
                   [](const ExportJob& a, const ExportJob& b) { return a.created_at < b.created_at; });
  nlohmann::json pieces = nlohmann::json::array();
  std::size_t done = 0;
  for (const auto& r : *records) {
    // Unfinished exports are listed too, with null where they have no file or validation yet.
    // Three records of which two completed give "completadas" 2 and three entries in "piezas".
    done += r.completed ? 1 : 0;
    nlohmann::json e = nlohmann::json::object();
    e["archivo"] = r.output_file ? file_name_or_null(fs::path(*r.output_file)) : nlohmann::json(nullptr);
    e["completado"] = r.completed;
    e["edl"] = r.edl_id;
    e["estado_revision"] = contracts::json::to_value(r.review_status_at_export);
    e["export_id"] = r.id;
    e["pieza"] = r.piece_id;
    e["revision_edl"] = r.edl_revision;
    e["sha256"] = r.validation ? nlohmann::json(r.validation->sha256) : nlohmann::json(nullptr);
    pieces.push_back(std::move(e));
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["completadas"] = done;
  doc["lote"] = std::move(lote);
  doc["nota"] = "Ninguna pieza se publica desde Lumivale. Los archivos marcados como BORRADOR no están aprobados.";
  doc["piezas"] = std::move(pieces);
  doc["schema_version"] = 1;
  // The first star unwraps the result and the second the optional; both were tested above.
  return write_json(fs::path(**dir) / "lote.json", doc);
}

// Runs inside the job and returns the JSON shown as its result. The order of steps is the
// contract: record before files, validation before the final name, manifest before the record is
// marked completed, and the batch file last.
contracts::Result<nlohmann::json> run_export(const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                                             const ExportRequest& request) {
  auto& c = *ctx;
  // `find` tells a list that no longer exists from a failed read, so the first can be reported as
  // not found.
  auto found = c.store->find<EditDecisionList>(request.edl_id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(AppError::not_found("edl"));
  // One copy serves the render, the companion files and the manifest, so all of them describe the
  // same revision even if the list is edited during the export.
  const EditDecisionList list = std::move(**found);
  auto got_piece = core::store::get_piece<contracts::ContentPiece>(*c.store, list.piece_id);
  if (!got_piece) return fail(std::move(got_piece.error()));
  contracts::ContentPiece piece = std::move(*got_piece);
  auto index = session::SessionIndex::load(c, list.session_id);
  if (!index) return fail(std::move(index.error()));

  // The review may have changed while the job was waiting, so the answer from submission is not
  // reused. This fresh answer is also what the record, the companion text and the manifest report.
  auto cleared = clearance(c, piece, list);
  if (!cleared) return fail(std::move(cleared.error()));
  if (auto st = gate(c, piece, *cleared, request.final_export); !st) return fail(std::move(st.error()));
  const bool draft = !request.final_export;
  if (auto st = check_settings(request.settings); !st) return fail(std::move(st.error()));

  // An explicit folder wins over the batch's folder, and that over a folder named after the title
  // in the session's exports. A batch id without a usable folder is an error here, unlike in
  // `write_batch_manifest`.
  fs::path out_dir;
  if (request.output_dir) {
    auto allowed = c.paths->ensure_allowed(*request.output_dir);
    if (!allowed) return fail(std::move(allowed.error()));
    out_dir = *allowed;
  } else if (request.batch_id) {
    auto dir = batch_dir(c, *request.batch_id);
    if (!dir) return fail(std::move(dir.error()));
    if (!*dir) return fail(AppError::not_found("lote de exportación"));
    out_dir = **dir;
  } else {
    out_dir = index->exports_dir / core::paths::safe_file_name(list.title);
  }
  std::error_code ec;
  // A folder that already exists is no error, so exports can share one.
  fs::create_directories(out_dir, ec);
  if (ec) return fail(AppError::from_io(ec, lossy(out_dir)));

  // The record (with its folder) is stored before anything is written there, so that the start-up
  // clean-up finds what a killed export leaves.
  const std::string export_id = contracts::ids::new_id();
  // Stored at this point without an output file or validation. Later writes use the same id and
  // fill in the rest.
  ExportJob record;
  record.id = export_id;
  record.job_id = handle.id();
  record.piece_id = piece.id;
  record.edl_id = list.id;
  record.edl_revision = list.revision;
  record.batch_id = request.batch_id;
  record.settings = request.settings;
  record.output_dir = lossy(out_dir);
  record.review_status_at_export = cleared->review_status;
  record.created_at = contracts::ids::now_ts();
  if (auto st = c.store->put(record); !st) return fail(std::move(st.error()));

  auto reserved = reserve_name(out_dir, base_name(list.title, request.settings, request.final_export, request.ordinal));
  if (!reserved) {
    // An end time on a record that is not completed shows that the export ended without a result.
    record.finished_at = contracts::ids::now_ts();
    if (auto again = c.store->put(record); !again) return fail(std::move(again.error()));
    return fail(std::move(reserved.error()));
  }
  const fs::path& final_file = reserved->final_file;
  const fs::path& partial = reserved->partial_file;
  const std::string& stem = reserved->stem;

  // Kept in a variable because the manifest must name the same preset the renderer was given.
  const std::string preset = render::default_preset();
  {
    // The render's own progress fills the job's bar from 0 to 0.88; validation then reports 0.9.
    derive::SubProgress progress(handle, 0.0f, 0.88f);
    if (auto st = render::render_edl(c, *index, list, request.settings, render::RenderOptions{preset, true}, partial,
                                     progress);
        !st) {
      remove_quietly(partial);
      record.finished_at = contracts::ids::now_ts();
      // If the record cannot be stored, that error is returned in place of the render's.
      if (auto again = c.store->put(record); !again) return fail(std::move(again.error()));
      return fail(std::move(st.error()));
    }
  }
  // Asked again between the two long steps, so a job told to stop does not go on to validate; its
  // partial file is removed.
  if (auto st = handle.check(); !st) {
    remove_quietly(partial);
    return fail(std::move(st.error()));
  }

  handle.report(0.9f, "Validando el archivo exportado");
  // The expected length is passed in milliseconds: 12'500'000'000 ns become 12500.0. The stop
  // token lets a cancellation reach into the check.
  auto validation = validate::validate_export_ignoring(partial, request.settings, validate::full_card_ranges(list),
                                                       static_cast<double>(list.duration_ns) / 1e9 * 1000.0,
                                                       handle.stop_token());
  if (!validation) {
    // A cancelled check leaves nothing behind; any other failure keeps the file for inspection.
    if (validation.error().code == ErrorCode::Cancelled) remove_quietly(partial);
    return fail(std::move(validation.error()));
  }
  // Assigned before the verdict is tested, so the record of a rejected export keeps the validation
  // that explains it.
  record.validation = *validation;
  if (!validation->passed) {
    remove_quietly(partial);
    record.finished_at = contracts::ids::now_ts();
    if (auto st = c.store->put(record); !st) return fail(std::move(st.error()));
    std::string detail;
    for (std::size_t i = 0; i < validation->failures.size(); ++i) {
      if (i) detail += " · ";
      detail += validation->failures[i];
    }
    return fail(AppError::make(ErrorCode::Integrity, "La exportación no ha superado la validación y se ha descartado.")
                    .with_detail(std::move(detail))
                    .with_recovery("Revisa la línea de tiempo y vuelve a exportar. Los originales no se han modificado.")
                    .with_retryable(false));
  }
  // Just a file that has passed validation takes the final name; until here the video exists under
  // its partial name.
  if (auto st = place_new(partial, final_file); !st) {
    remove_quietly(partial);
    return fail(std::move(st.error()));
  }

  handle.report(0.95f, "Escribiendo subtítulos, texto acompañante y manifiesto");
  // Gathers the names of the companions actually written, for the manifest. Each is added after
  // its write has succeeded.
  std::vector<std::string> companions;
  const auto& s = request.settings;
  if (s.write_srt) {
    if (auto st = write_new(*reserved, "srt", subs::srt(list)); !st) return fail(std::move(st.error()));
    companions.push_back(stem + ".srt");
  }
  if (s.write_vtt) {
    if (auto st = write_new(*reserved, "vtt", subs::vtt(list)); !st) return fail(std::move(st.error()));
    companions.push_back(stem + ".vtt");
  }
  if (s.write_cover) {
    // Takes the middle of the video but no later than 1 s, which stays inside short clips: 10 s
    // gives 1.0 and 1.2 s gives 0.6.
    const double at = std::min(static_cast<double>(list.duration_ns) / 1e9 * 0.5, 1.0);
    const fs::path cover = reserved->partial_companion("jpg");
    // The image is made under a partial name and then moved, so a half-written picture does not
    // appear under the final one.
    auto st = write_cover(final_file, cover, at);
    if (st) st = place_new(cover, reserved->companion("jpg"));
    if (!st) {
      remove_quietly(cover);
      return fail(std::move(st.error()));
    }
    companions.push_back(stem + ".jpg");
  }
  // Stays empty without a review gate, which `companion_text` reports as not available. When a
  // gate is there but its lookup fails, the export fails rather than claiming there are no
  // references.
  std::optional<CompanionReferences> references;
  if (const auto review = c.services.review_gate()) {
    auto refs = review->companion_references(piece.id);
    if (!refs) return fail(std::move(refs.error()));
    references = std::move(*refs);
  }
  if (s.write_companion_text) {
    if (auto st = write_new(*reserved, "txt", companion_text(list, s, *cleared, references, draft)); !st) {
      return fail(std::move(st.error()));
    }
    companions.push_back(stem + ".txt");
  }
  // From here to the last write of the record, the piece is held: the re-scan settles a final's
  // privacy check under the same lock, so its answer never lands before the record it updates.
  auto held = core::store::piece_lock(piece.id);
  // Must come after the lock is taken, because the queued scan may start at once, before this
  // function has stored the final record.
  const nlohmann::json rescan = queue_rescan(ctx, piece, list, request, export_id, final_file);
  if (request.final_export) {
    // A final is not valid yet: its re-scan decides (and marks the piece EXPORTED when clear).
    contracts::media::ExportPrivacyCheck check;
    // "enviado" is the word `queue_rescan` writes once the job was accepted, so the two places
    // must change together. Otherwise the final is recorded as unchecked, with a note and the
    // time.
    if (rescan.value("estado", "") == "enviado") {
      check.state = contracts::media::ExportPrivacyState::Pending;
      check.scan_job_id = rescan.value("job_id", "");
    } else {
      check.state = contracts::media::ExportPrivacyState::Unchecked;
      check.note = std::string(kNoRescanNote);
      check.checked_at = contracts::ids::now_ts();
    }
    record.privacy_check = std::move(check);
  }

  nlohmann::json manifest = nlohmann::json::object();
  manifest["ajustes"] = contracts::json::to_value(s);
  manifest["aplicacion"] = "Lumivale " + std::string(core::platform::kAppVersion);
  // The companions listed here do not include the manifest itself. Size and hash come from the
  // validation, which read the same file under its partial name.
  manifest["archivo"] = {{"acompanantes", companions},
                         {"bytes", validation->size_bytes},
                         {"nombre", file_name_or_null(final_file)},
                         {"sha256", validation->sha256}};
  const auto version = core::proc::ffmpeg_version();
  // The codec names are fixed text, so a change of encoder in the renderer has to be repeated
  // here. An unknown FFmpeg version is written as null.
  manifest["codificador"] = {{"audio", "aac"},
                             {"ffmpeg", opt_text(version)},
                             {"preajuste", preset},
                             {"video", "libx264"}};
  manifest["creado"] = contracts::ids::now_ts();
  manifest["decisiones_editoriales"] = decisions(list);
  manifest["edl"] = {{"candidato", opt_text(list.clip_candidate_id)}, {"id", list.id}, {"revision", list.revision}};
  manifest["export_id"] = export_id;
  manifest["nota"] = "Exportación local. Lumivale no publica contenido.";
  manifest["pieza"] = {{"id", piece.id}, {"titulo", piece.title}};
  manifest["proyecto"] = piece.project_id;
  manifest["reescaneo_privacidad"] = rescan;
  // Shows the review as it stood when this run was cleared, not as it is when the manifest is
  // written.
  manifest["revision"] = {{"aprobacion_humana", cleared->human_approved},
                          {"borrador_de_trabajo", draft},
                          {"estado", contracts::json::to_value(cleared->review_status)},
                          {"motivos_borrador", cleared->draft_only_reasons}};
  manifest["schema_version"] = 1;
  manifest["sesion"] = list.session_id;
  manifest["validacion"] = contracts::json::to_value(*validation);
  // Written before the record is marked completed, so a completed record implies that its manifest
  // was written.
  if (auto st = write_new(*reserved, "manifiesto.json", contracts::json::write_value_pretty(manifest)); !st) {
    return fail(std::move(st.error()));
  }

  // The one place that sets `completed`. This write replaces the earlier one under the same id and
  // also carries the privacy state of a final.
  record.output_file = lossy(final_file);
  record.completed = true;
  record.finished_at = contracts::ids::now_ts();
  if (auto st = c.store->put(record); !st) return fail(std::move(st.error()));

  // Registers the video as a project asset with the measurements from the validation, so the file
  // need not be read again. The asset has its own id, separate from the export's.
  core::assets::Asset asset;
  asset.id = contracts::ids::new_id();
  asset.project_id = piece.project_id;
  asset.asset_class = core::assets::AssetClass::Export;
  asset.kind = core::assets::AssetKind::Video;
  asset.path = lossy(final_file);
  asset.size_bytes = validation->size_bytes;
  asset.sha256 = validation->sha256;
  asset.mime = "video/mp4";
  asset.duration_ms = validation->duration_ms;
  asset.width = validation->width;
  asset.height = validation->height;
  asset.present = true;
  asset.created_at = contracts::ids::now_ts();
  if (auto st = core::assets::register_asset(*c.db, c.events, asset); !st) return fail(std::move(st.error()));

  nlohmann::json detail = nlohmann::json::object();
  detail["aspecto"] = aspect_label(s.aspect);
  detail["edl_rev"] = list.revision;
  detail["export_id"] = export_id;
  detail["final"] = request.final_export;
  detail["sha256"] = validation->sha256;
  // Unlike the entry for a refusal, this one counts: if it cannot be recorded, the job ends with
  // an error.
  if (auto ev = core::audit::record(*c.db, contracts::events::AuditKind::ExportCompleted, piece.project_id,
                                    "piece:" + piece.id, std::move(detail));
      !ev) {
    return fail(std::move(ev.error()));
  }
  // Comes after the record was stored as completed, because the batch file is built from the
  // stored records and would otherwise list this export as unfinished.
  if (request.batch_id) {
    if (auto st = write_batch_manifest(c, *request.batch_id); !st) return fail(std::move(st.error()));
  }
  // From here the re-scan can take the lock and settle the privacy check, since the record is no
  // longer written below.
  held.unlock();
  handle.report(1.0f, draft ? "Exportación validada" : "Exportación validada; falta el reescaneo de privacidad");
  nlohmann::json result = nlohmann::json::object();
  result["draft"] = draft;
  result["export_id"] = export_id;
  result["file"] = lossy(final_file);
  result["sha256"] = validation->sha256;
  // Drafts have no privacy state, so the key is present just for finals.
  if (record.privacy_check) result["privacy_check"] = contracts::json::to_value(record.privacy_check->state);
  return result;
}

}  // namespace media::export_
