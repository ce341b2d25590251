/*
 * Exports a slide deck as a batch of files in one folder, closed by a JSON manifest. export_begin
 * checks the saved revision, pending personal data and the review of the linked piece, then opens
 * the batch; export_file_begin and export_file_commit bring in one file at a time, and
 * export_finish verifies the batch and writes the manifest. Open batches live in SlidesState under
 * batches_mu and keep the deck and review as they were at the start, so later edits to the deck do
 * not reach the manifest. The deck_exports rows tie files to their batch.
 */
#include "slides/export.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "contracts/evidence_records.hpp"
#include "contracts/ids.hpp"
#include "core/rt/local_stamp.hpp"
#include "core/audit/audit.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored_evidence.hpp"
#include "slides/files/place.hpp"
#include "slides/links.hpp"
#include "slides/model/derived.hpp"
#include "slides/storage/decks.hpp"

namespace slides {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using core::store::Statement;

namespace {

constexpr std::string_view kAppVersion = "1.0.0";
// Above this number export_begin logs a warning but still opens the batch. A batch leaves the map
// when export_finish closes it, so abandoned ones add up.
constexpr std::size_t kOpenBatchWarning = 16;

// One answer for a batch that is unknown, already closed or being closed, so a caller cannot tell
// these apart.
AppError batch_missing() { return AppError::not_found("lote de exportación"); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The return after the switch covers a value outside the enumeration, which a cast could produce.
std::string_view extension(ExportFormat f) {
  switch (f) {
    case ExportFormat::Png: return "png";
    case ExportFormat::Pdf: return "pdf";
    case ExportFormat::Pptx: return "pptx";
    case ExportFormat::Manifest: return "json";
  }
  return "bin";
}

std::string format_text(ExportFormat f) { return core::store::enum_text(f).value_or(""); }

// The last `n` code points of a text.
std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t i = text.size();
  std::size_t count = 0;
  while (i > 0 && count < n) {
    --i;
    // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the cut
    // never falls inside one in valid UTF-8. For "añb" and n = 2, b counts one, the second byte of
    // ñ none and its first byte the other, which gives "ñb".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return std::string(text.substr(i));
}

Status audit(core::context::AppContext& ctx, contracts::events::AuditKind kind, const model::Deck& deck,
             nlohmann::json detail) {
  auto r = core::audit::record(*ctx.db, kind, deck.project_id, "deck:" + deck.id, std::move(detail));
  if (!r) return fail(std::move(r.error()));
  return {};
}

Status insert_export(core::context::AppContext& ctx, const ExportedFile& f) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "INSERT INTO deck_exports(id, deck_id, batch_id, deck_revision, format, file_name, path, "
                               "size_bytes, sha256, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)");
  if (!st) return fail(std::move(st.error()));
  // The values follow the column list of the INSERT by position, so the two must change together.
  // The format is stored as text, which query_exports turns back into the enumeration.
  if (auto b = st->bind_all(f.id, f.deck_id, f.batch_id, static_cast<std::int64_t>(f.deck_revision),
                            format_text(f.format), f.file_name, f.path, f.size_bytes, f.sha256, f.created_at);
      !b) {
    return b;
  }
  auto n = st->run();
  if (!n) return fail(std::move(n.error()));
  return {};
}

// The query needs one placeholder, filled with key, and must return the columns read below. These
// are looked up by name, so their order is free.
Result<std::vector<ExportedFile>> query_exports(core::context::AppContext& ctx, std::string_view sql,
                                                std::string_view key) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, key); !b) return fail(std::move(b.error()));
  std::vector<ExportedFile> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto text = [&](std::string_view name) { return st->column_text(st->column_index(name)).value_or(""); };
    ExportedFile f;
    auto format = contracts::json::from_value<ExportFormat>(nlohmann::json(text("format")));
    // A stored format that cannot be read fails the whole query instead of leaving out a row, so a
    // list is never silently short.
    if (!format) return fail(AppError::from_json(format.error().text()));
    f.format = *format;
    f.id = text("id");
    f.deck_id = text("deck_id");
    f.batch_id = text("batch_id");
    f.deck_revision = static_cast<std::uint32_t>(st->column_int64(st->column_index("deck_revision")));
    f.file_name = text("file_name");
    f.path = text("path");
    f.size_bytes = st->column_int64(st->column_index("size_bytes"));
    f.sha256 = text("sha256");
    f.created_at = text("created_at");
    // Not stored but checked on disk at each query. export_finish relies on it to notice files
    // that have gone since their commit.
    f.present = files::is_regular_file(f.path);
    out.push_back(std::move(f));
  }
  return out;
}

Result<std::string> read_head(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(AppError::from_errno(errno, path.string()));
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  // A file shorter than n is no error: the head is cut to what was read, and the signature check
  // decides.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// A copy of the open batch, or none when it is closed or being closed.
std::optional<OpenBatch> copy_batch(SlidesState& state, std::string_view id) {
  std::lock_guard lock(state.batches_mu);
  auto it = state.batches.find(id);
  if (it == state.batches.end() || it->second->finishing) return std::nullopt;
  // The copy is made under the lock, so the caller can go on with slow file work without holding
  // it.
  return *it->second;
}

// Reads review and draft, so both must be filled in first. Without a review the deck has no linked
// piece, and the draft flag is not looked at.
std::string review_note(const ExportManifest& m) {
  if (!m.review) {
    return "Mazo sin pieza vinculada: se exporta sin firma de revisión. La revisión clínica y editorial del "
           "contenido corresponde a su autor.";
  }
  if (m.draft) {
    return fmt::format("BORRADOR DE TRABAJO — sin aprobación humana vigente de la pieza «{}». No apto para publicar.",
                       m.review->piece_title);
  }
  return fmt::format("Versión final: la revisión de la pieza «{}» está firmada y cubre el contenido de este mazo.",
                     m.review->piece_title);
}

}  // namespace

// Decides whether an export may go ahead and whether it is a draft. A deck without a linked piece
// passes with no review and is never a draft, even if no final version was asked for. For a linked
// one, blocking reasons stop drafts and final versions alike, while the other reasons stop only a
// final one.
Result<ExportDecision> check_export_request(const DeckExportClearance& c, bool final_export) {
  if (!c.linked) return ExportDecision{false, std::nullopt};
  if (!c.blocking.empty()) {
    return fail(AppError::make(ErrorCode::ReviewRequired,
                               "La pieza a la que pertenece este mazo tiene bloqueos de revisión y no se puede exportar.")
                    .with_detail(join(c.blocking, " · "))
                    .with_recovery("Corrige o excluye lo señalado en Revisión. No existe exportación que lo omita."));
  }
  std::vector<std::string> reasons = c.draft_only_reasons;
  // The missing approval is named only when no other reason is given, so a refusal or a draft
  // without approval always has at least one.
  if (!c.human_approved && reasons.empty()) {
    reasons.emplace_back("Falta la aprobación humana vigente para el contenido actual.");
  }
  if (final_export && !c.can_export_final) {
    return fail(AppError::make(ErrorCode::ReviewRequired, "El mazo aún no puede exportarse como versión final.")
                    .with_detail(join(reasons, " · "))
                    .with_recovery("Completa la revisión de la pieza y fírmala, o exporta un borrador de trabajo "
                                   "(queda marcado como BORRADOR)."));
  }
  ManifestReview review;
  review.piece_id = c.piece_id.value_or("");
  review.piece_title = c.piece_title.value_or("");
  review.review_status = c.review_status ? core::store::enum_text(*c.review_status).value_or("") : "";
  review.human_approved = c.human_approved;
  // What was asked for decides, not the state of the review: a fully approved piece still gives a
  // draft unless the final version was requested.
  const bool draft = !final_export;
  if (draft) review.draft_reasons = std::move(reasons);
  return ExportDecision{draft, std::move(review)};
}

contracts::Status check_export_signature(ExportFormat format, std::string_view head) {
  std::string_view sig;
  switch (format) {
    case ExportFormat::Png: sig = std::string_view("\x89PNG\r\n\x1a\n", 8); break;
    case ExportFormat::Pdf: sig = "%PDF-"; break;
    // A PPTX file is a ZIP package, so it begins with the header of a ZIP entry.
    case ExportFormat::Pptx: sig = std::string_view("PK\x03\x04", 4); break;
    case ExportFormat::Manifest: sig = "{"; break;
  }
  // The length is compared first, so an empty or very short file is refused as a mismatch.
  if (head.size() >= sig.size() && head.substr(0, sig.size()) == sig) return {};
  return fail(AppError::make(ErrorCode::Integrity,
                             "El archivo recibido no corresponde al formato indicado y se ha descartado.")
                  .with_detail("formato declarado: " + format_text(format)));
}

std::string folder_stamp(std::string_view timestamp) { return core::rt::local_folder_stamp(timestamp); }

std::string manifest_text(const ExportManifest& manifest) {
  return contracts::json::pretty_text(contracts::json::to_text(manifest));
}

Result<ExportBatch> export_begin(core::context::AppContext& ctx, SlidesState& state, const ExportBeginArgs& args) {
  auto deck = load_deck(ctx, args.deck_id);
  if (!deck) return fail(std::move(deck.error()));
  // The files are rendered from the revision the caller has on screen. If 7 is saved and 6 was
  // rendered, they would be recorded under a deck they do not show.
  if (deck->revision != args.revision) {
    return fail(AppError::conflict("Hay cambios sin guardar en el mazo; no se exporta una versión distinta de la que ves.")
                    .with_detail(fmt::format("revisión guardada {}, renderizada {}", deck->revision, args.revision))
                    .with_recovery("Espera a que termine el guardado automático y vuelve a exportar."));
  }
  bool visible = false;
  for (const auto& s : deck->slides) visible = visible || !s.hidden;
  if (!visible) return fail(AppError::invalid("El mazo no tiene láminas visibles que exportar."));

  auto findings = stored_findings(ctx, deck->id);
  if (!findings) return fail(std::move(findings.error()));
  // There are three outcomes: a positive count stops the export, zero lets it pass, and no value
  // means the text was not analysed. The last also passes, but with privacy_checked false and a
  // note that asks for a check by hand.
  const auto pending = pending_critical(ctx, *deck, *findings);
  if (pending && *pending > 0) {
    // The refusal is recorded before it is returned. If the record cannot be written, that error
    // is returned instead, and the export still does not happen.
    if (auto st = audit(ctx, contracts::events::AuditKind::PrivacyBlocked, *deck,
                        {{"critical_pending", *pending}, {"operation", "slides.export"}});
        !st) {
      return fail(std::move(st.error()));
    }
    return fail(AppError::make(ErrorCode::PrivacyBlocked,
                               fmt::format("Hay {} posible(s) dato(s) personal(es) crítico(s) sin revisar en las "
                                           "láminas. No se exporta.",
                                           *pending))
                    .with_recovery("Revisa los hallazgos en el preflight: corrige el texto o márcalos como falso "
                                   "positivo."));
  }
  const bool checked = pending.has_value();
  const std::string note =
      checked ? "El detector local no encontró datos personales críticos pendientes. No garantiza anonimato."
              : "El detector local de privacidad no está disponible: el texto de las láminas NO se ha analizado. "
                "Revísalo a mano.";

  auto clearance = deck_clearance(ctx, *deck);
  if (!clearance) return fail(std::move(clearance.error()));
  // Leaving the flag out asks for a draft, so a final version has to be requested explicitly.
  const bool final_export = args.final_export.value_or(false);
  auto decision = check_export_request(*clearance, final_export);
  if (!decision) {
    // Only the numbers of reasons go into the audit entry, not their texts, which the caller gets
    // in the error.
    nlohmann::json detail = {{"kind", "slides"},
                             {"final", final_export},
                             {"piece_id", deck->piece_id ? nlohmann::json(*deck->piece_id) : nlohmann::json()},
                             {"blocking", clearance->blocking.size()},
                             {"draft_only_reasons", clearance->draft_only_reasons.size()}};
    if (auto st = audit(ctx, contracts::events::AuditKind::ExportBlocked, *deck, std::move(detail)); !st) {
      return fail(std::move(st.error()));
    }
    return fail(std::move(decision.error()));
  }

  // Nothing is written to disk before this point, so a refused export leaves no folder behind.
  auto root = project_root(ctx, deck->project_id);
  if (!root) return fail(std::move(root.error()));
  // The end of the deck id keeps two decks with the same title in separate folders.
  const std::string deck_folder =
      files::fitted_name(core::paths::safe_file_name(deck->title), " [" + last_chars(deck->id, 8) + "]", "");
  // Revision 7 as a draft gives the time stamp followed by " r7 BORRADOR", so the state can be
  // read from the folder name alone.
  std::string batch_folder = folder_stamp(contracts::ids::now_ts()) + " r" + std::to_string(deck->revision);
  if (decision->draft) batch_folder += " BORRADOR";
  auto dir = ctx.paths->ensure_allowed(*root / "exportaciones" / "laminas" / deck_folder / batch_folder);
  if (!dir) return fail(std::move(dir.error()));
  if (auto made = core::proc::create_own_folders(*dir); !made) return fail(std::move(made.error()));
  // Keeps the exported state as a version of the deck. It comes before the batch opens, so no
  // batch exists without its snapshot, and before the deck is moved away below.
  if (auto v = ctx.store->snapshot(kDeckEntity, deck->id, fmt::format("Exportación (revisión {})", deck->revision),
                                   *deck);
      !v) {
    return fail(std::move(v.error()));
  }
  auto open = std::make_shared<OpenBatch>();
  // These fields are read from the deck here because it is moved into the batch a few lines later.
  open->batch = ExportBatch{contracts::ids::new_id(), deck->id, deck->revision, contracts::json::make_valid_utf8(dir->string()),
                            checked, note, decision->draft};
  open->dir = *dir;
  open->deck = std::move(*deck);
  open->review = std::move(decision->review);
  // Copied now, since the pointer is moved into the map in the next block and another thread may
  // then use the batch.
  ExportBatch answer = open->batch;
  std::size_t count = 0;
  {
    std::lock_guard lock(state.batches_mu);
    state.batches.emplace(answer.batch_id, std::move(open));
    count = state.batches.size();
  }
  if (count > kOpenBatchWarning) spdlog::warn("lotes de exportación de láminas abiertos: {}", count);
  return answer;
}

Result<UploadBegun> export_file_begin(SlidesState& state, const ExportFileBeginArgs& args) {
  // Nobody may upload a manifest; the only one comes from export_finish, which builds it from the
  // recorded files.
  if (args.format == ExportFormat::Manifest) {
    return fail(AppError::invalid("El manifiesto lo genera el backend al cerrar el lote."));
  }
  // An early refusal that spares a useless upload. It is not enough by itself, because the batch
  // can close while the upload runs, so export_file_commit looks again.
  if (!copy_batch(state, args.batch_id)) return fail(batch_missing());
  auto id = state.uploads->begin(files::ExportPurpose{args.batch_id, first_chars(args.file_name, 200), args.format});
  if (!id) return fail(std::move(id.error()));
  return UploadBegun{std::move(*id), kMaxChunkBytes};
}

Result<ExportedFile> export_file_commit(core::context::AppContext& ctx, SlidesState& state,
                                        const UploadCommitArgs& args) {
  auto done = state.uploads->finish(args.upload_id, args.sha256);
  if (!done) return fail(std::move(done.error()));
  // The purpose given at the start of an upload is kept with it. Other kinds of transfer go
  // through the same uploads object, so one that was not begun for an export is turned away here.
  const auto* purpose = std::get_if<files::ExportPurpose>(&done->purpose);
  if (purpose == nullptr) {
    // The finished upload is now this function's to clean up: each refusal before materialize
    // removes the file.
    files::remove_quietly(done->path);
    return fail(AppError::invalid("La transferencia no corresponde a una exportación."));
  }
  auto batch = copy_batch(state, purpose->batch_id);
  if (!batch) {
    files::remove_quietly(done->path);
    return fail(batch_missing());
  }
  auto head = read_head(done->path, 16);
  if (!head) {
    files::remove_quietly(done->path);
    return fail(std::move(head.error()));
  }
  // The declared format came from the caller, so the first bytes must confirm it before the file
  // gets that format's extension.
  if (auto st = check_export_signature(purpose->format, *head); !st) {
    files::remove_quietly(done->path);
    return fail(std::move(st.error()));
  }
  std::string stem = files::file_stem(purpose->file_name);
  // The fallback serves a name that has nothing before its extension or is not valid UTF-8.
  if (stem.empty() || !core::proc::utf8_valid(stem)) stem = "lamina";
  std::string safe = core::paths::safe_file_name(stem);
  // The extension follows the checked format and not the name that was sent.
  const std::string_view ext = extension(purpose->format);
  std::string suffix;
  // Marks each file of a draft, since a file may be passed on without its folder. "portada" gets
  // the suffix, while "portada-BORRADOR" keeps its single one.
  if (batch->batch.draft && !safe.ends_with("-BORRADOR")) suffix = "-BORRADOR";
  const std::string name = files::fitted_name(safe, suffix, ext);
  auto placed = files::materialize(done->path, batch->dir, name, ext,
                                   [&](const fs::path& p) { return ctx.paths->ensure_allowed(p); });
  if (!placed) return fail(std::move(placed.error()));
  // The hash is taken again from the file in its final place, which catches damage on the way
  // there. A mismatch removes the file and is marked as retryable.
  auto hash = core::proc::sha256_file(*placed);
  if (!hash) {
    files::remove_quietly(*placed);
    return fail(std::move(hash.error()));
  }
  if (*hash != done->sha256) {
    files::remove_quietly(*placed);
    return fail(AppError::make(ErrorCode::Integrity, "El archivo escrito en disco no coincide con el recibido y se ha "
                                                     "descartado.")
                    .with_retryable(true));
  }
  ExportedFile f;
  f.id = contracts::ids::new_id();
  f.deck_id = batch->batch.deck_id;
  f.batch_id = batch->batch.batch_id;
  f.deck_revision = batch->batch.deck_revision;
  f.format = purpose->format;
  // Name and path are taken from the file as placed, not from the name that was asked for.
  f.file_name = contracts::json::make_valid_utf8(placed->filename().string());
  f.path = contracts::json::make_valid_utf8(placed->string());
  f.size_bytes = static_cast<std::int64_t>(done->size);
  f.sha256 = done->sha256;
  f.created_at = contracts::ids::now_ts();
  f.present = true;
  // export_finish finds the files of a batch through these rows, so a file belongs to the batch
  // only once this succeeds.
  if (auto st = insert_export(ctx, f); !st) return fail(std::move(st.error()));
  return f;
}

Result<ExportFinished> export_finish(core::context::AppContext& ctx, SlidesState& state, std::string_view batch_id,
                                     const PreflightSummary& preflight) {
  OpenBatch batch;
  {
    std::lock_guard lock(state.batches_mu);
    auto it = state.batches.find(batch_id);
    if (it == state.batches.end() || it->second->finishing) return fail(batch_missing());
    // Lookup, mark and copy happen under one lock, so of two simultaneous calls only one goes on.
    // From here copy_batch also refuses the batch, which turns away new uploads and commits.
    it->second->finishing = true;
    batch = *it->second;
  }
  // Any failure before the batch is closed leaves it open for a retry.
  auto reopen = [&] {
    std::lock_guard lock(state.batches_mu);
    // The batch is looked up again because the lock was released in between and the earlier
    // iterator must not be relied on.
    if (auto it = state.batches.find(batch_id); it != state.batches.end()) it->second->finishing = false;
  };
  // Every failure up to the manifest's row has to leave through here. A plain return would keep
  // the finishing mark set, and the batch could be neither filled nor closed again.
  auto fail_open = [&](AppError e) -> Result<ExportFinished> {
    reopen();
    return fail(std::move(e));
  };

  auto rows = query_exports(ctx, "SELECT * FROM deck_exports WHERE batch_id = ? ORDER BY file_name", batch_id);
  if (!rows) return fail_open(std::move(rows.error()));
  if (rows->empty()) return fail_open(AppError::invalid("El lote no contiene ningún archivo exportado."));
  for (const auto& f : *rows) {
    if (!f.present) {
      return fail_open(AppError::make(ErrorCode::Integrity,
                                      "Falta en disco un archivo del lote; la exportación no se da por válida.")
                           .with_detail(f.file_name));
    }
  }
  ExportManifest m;
  m.app_version = std::string(kAppVersion);
  m.deck_id = batch.deck.id;
  m.deck_title = batch.deck.title;
  m.deck_revision = batch.batch.deck_revision;
  m.project_id = batch.deck.project_id;
  m.batch_id = batch.batch.batch_id;
  m.format = batch.deck.format;
  // Counts visible slides only: ten slides with two hidden give 8.
  for (const auto& s : batch.deck.slides) m.slide_count += s.hidden ? 0 : 1;
  // The manifest is not in this list, because its own row is written later.
  m.files = *rows;
  for (const auto& id : model::deck_source_ids(batch.deck)) {
    auto found = ctx.store->find<contracts::evidence::SourceRecord>(id);
    if (!found) return fail_open(std::move(found.error()));
    if (!*found) {
      // A source that is no longer in the store is listed and does not stop the export; an error
      // while reading the store does.
      m.missing_source_ids.push_back(id);
      continue;
    }
    const auto& src = **found;
    ManifestSource ms{src.id, src.title, src.doi, src.pmid, core::store::enum_text(src.validation_status).value_or(""),
                      {}, src.last_checked_at};
    for (const auto& n : src.notices) ms.notices.push_back(core::store::enum_text(n).value_or(""));
    m.sources.push_back(std::move(ms));
  }
  m.preflight = preflight;
  m.privacy_checked = batch.batch.privacy_checked;
  m.privacy_note = batch.batch.privacy_note;
  m.draft = batch.batch.draft;
  m.review = batch.review;
  // Comes after draft and review are set, because the note is worded from them.
  m.review_note = review_note(m);
  m.generated_at = contracts::ids::now_ts();
  const std::string text = manifest_text(m);

  auto placed = files::place_bytes(text, batch.dir, "manifiesto", "json",
                                   [&](const fs::path& p) { return ctx.paths->ensure_allowed(p); });
  if (!placed) return fail_open(std::move(placed.error()));
  // A manifest cannot contain its own hash, so this one goes into its row and into the audit
  // entry.
  auto hash = core::proc::sha256_file(*placed);
  if (!hash) return fail_open(std::move(hash.error()));
  ExportedFile mf;
  mf.id = contracts::ids::new_id();
  mf.deck_id = m.deck_id;
  mf.batch_id = m.batch_id;
  mf.deck_revision = m.deck_revision;
  mf.format = ExportFormat::Manifest;
  const std::string last = placed->filename().string();
  mf.file_name = core::proc::utf8_valid(last) ? last : std::string();
  mf.path = contracts::json::make_valid_utf8(placed->string());
  mf.size_bytes = static_cast<std::int64_t>(text.size());
  mf.sha256 = *hash;
  mf.created_at = contracts::ids::now_ts();
  mf.present = true;
  // The last step that can reopen the batch. Once this row exists, the batch is closed for good.
  if (auto st = insert_export(ctx, mf); !st) return fail_open(std::move(st.error()));
  {
    std::lock_guard lock(state.batches_mu);
    state.batches.erase(std::string(batch_id));
  }
  nlohmann::json formats = nlohmann::json::array();
  for (const auto& f : *rows) formats.push_back(format_text(f.format));
  nlohmann::json detail = {{"kind", "slides"},
                           {"batch_id", m.batch_id},
                           {"deck_revision", m.deck_revision},
                           {"files", rows->size()},
                           {"formats", std::move(formats)},
                           {"manifest_sha256", mf.sha256},
                           {"privacy_checked", m.privacy_checked},
                           {"draft", m.draft},
                           {"piece_id", batch.deck.piece_id ? nlohmann::json(*batch.deck.piece_id) : nlohmann::json()},
                           {"preflight_errors", preflight.errors},
                           {"preflight_acknowledged", preflight.acknowledged}};
  // The batch has already left the map, so there is nothing to reopen. A failure here is returned
  // as an error, while the files, the manifest and their rows stay.
  if (auto st = audit(ctx, contracts::events::AuditKind::ExportCompleted, batch.deck, std::move(detail)); !st) {
    return fail(std::move(st.error()));
  }
  // Sent last, so a listener that asks for the exports again finds the manifest's row in place.
  ctx.events.entity_changed("deck_export", m.deck_id);
  return ExportFinished{std::move(m), std::move(mf)};
}

Result<std::vector<ExportedFile>> exports(core::context::AppContext& ctx, std::string_view deck_id) {
  // Newest first; files with the same time are ordered by name, which keeps the list stable.
  return query_exports(ctx, "SELECT * FROM deck_exports WHERE deck_id = ? ORDER BY created_at DESC, file_name",
                       deck_id);
}

}  // namespace slides
