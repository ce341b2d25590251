/*
 * Exports the brand sheet as a batch: a folder of files, a database row per file and a closing
 * manifest. begin writes the tokens and logo files itself and opens the batch in BrandState; the
 * PDF and PNG files then arrive as uploads and file_commit adds them. finish requires a PDF,
 * writes the manifest and closes the batch. All files go through write_file, which puts them on
 * disk and records them. Open batches live only in memory, while latest works from the database,
 * so it finds finished batches without that state.
 */
#include "brand/sheet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brand/store.hpp"
#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "core/rt/local_stamp.hpp"
#include "core/paths/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"

namespace brand::sheet {
namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using core::context::AppContext;
using core::store::Statement;

namespace {

constexpr std::string_view kBatchNoun = "lote de exportación";

std::string_view extension(SheetFileKind kind) noexcept {
  switch (kind) {
    case SheetFileKind::Pdf: return "pdf";
    case SheetFileKind::Svg: return "svg";
    case SheetFileKind::Png: return "png";
    case SheetFileKind::Tokens:
    case SheetFileKind::Manifest: return "json";
  }
  return "json";
}

std::string_view variant_word(logo::LogoVariant v) noexcept {
  switch (v) {
    case logo::LogoVariant::Color: return "color";
    case logo::LogoVariant::Mono: return "monocromo";
    case logo::LogoVariant::Negative: return "negativo";
  }
  return "color";
}

// The error_code overload does not throw, so a path that is missing or cannot be examined simply
// counts as absent.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// SVG, tokens and manifest files are written by begin and finish, so a client asking to send one
// is refused before a transfer starts.
contracts::Result<std::uint64_t> upload_limit(SheetFileKind kind) {
  if (kind == SheetFileKind::Pdf) return kPdfLimit;
  if (kind == SheetFileKind::Png) return kPngLimit;
  return fail(AppError::invalid("Solo se reciben el PDF y los PNG; el resto lo escribe Lumivale."));
}

// One mutex for the whole process, shared by all batches. It is taken inside a batch's own turn,
// so code holding it must not wait for a batch turn, or two threads could block each other.
std::mutex& write_turn() {
  static std::mutex mu;
  return mu;
}

// Reads columns by name, so it does not depend on the order SELECT * returns them in. A missing or
// null column is an error, not a default.
contracts::Result<SheetFile> row_to_file(const Statement& st) {
  using core::store::detail::column_req;
  SheetFile f;
  auto path = column_req(st, "path");
  if (!path) return fail(std::move(path.error()));
  f.path = std::move(*path);
  for (auto [name, out] : {std::pair{"id", &f.id}, std::pair{"batch_id", &f.batch_id}}) {
    auto v = column_req(st, name);
    if (!v) return fail(std::move(v.error()));
    *out = std::move(*v);
  }
  const auto int_col = [&](std::string_view name) -> contracts::Result<std::int64_t> {
    const int col = st.column_index(name);
    if (col < 0 || st.column_is_null(col)) return fail(AppError::from_sql(1, "unreadable column " + std::string(name)));
    return st.column_int64(col);
  };
  auto rev = int_col("kit_revision");
  if (!rev) return fail(std::move(rev.error()));
  f.kit_revision = static_cast<std::uint32_t>(*rev);
  auto kind = column_req(st, "kind");
  if (!kind) return fail(std::move(kind.error()));
  f.kind = parse_kind(*kind);
  auto name = column_req(st, "file_name");
  if (!name) return fail(std::move(name.error()));
  f.file_name = std::move(*name);
  // Presence is not stored: it is tested on disk at each read, so a file deleted after export
  // shows up as absent.
  f.present = regular_file(f.path);
  auto size = int_col("size_bytes");
  if (!size) return fail(std::move(size.error()));
  f.size_bytes = *size;
  for (auto [col, out] : {std::pair{"sha256", &f.sha256}, std::pair{"created_at", &f.created_at}}) {
    auto v = column_req(st, col);
    if (!v) return fail(std::move(v.error()));
    *out = std::move(*v);
  }
  return f;
}

// The batch folder's name from the time of writing, in local time: "2026-03-04 10.22.33 r7".
std::string batch_folder_name(std::string_view now, std::uint32_t revision) {
  return fmt::format("{} r{}", core::rt::local_folder_stamp(now), revision);
}

// The imported logo's own file, when it is an SVG (sanitised) or PNG (size-checked) on disk.
contracts::Result<std::optional<std::pair<std::string, SheetFileKind>>> imported_logo_bytes(
    AppContext& ctx, const std::optional<BrandLogo>& logo) {
  using Out = std::optional<std::pair<std::string, SheetFileKind>>;
  // An empty result is not a failure: with no logo, a vanished file or another format, begin
  // carries on without a logo file. Once a usable file is expected, a read or format error stops
  // the export.
  if (!logo || !logo->present || (logo->format != "SVG" && logo->format != "PNG")) return Out{};
  auto path = ctx.paths->ensure_allowed(logo->path);
  if (!path) return fail(std::move(path.error()));
  auto bytes = read_file_bytes(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  if (logo->format == "PNG") {
    // Called only for its check; the PNG bytes are written unchanged, whereas an SVG is replaced
    // by its sanitised text.
    if (auto size = logo::png_size(*bytes); !size) return fail(std::move(size.error()));
    return Out{{std::move(*bytes), SheetFileKind::Png}};
  }
  auto clean = logo::sanitize_svg(*bytes);
  if (!clean) return fail(std::move(clean.error()));
  return Out{{std::move(clean->svg), SheetFileKind::Svg}};
}

}  // namespace

std::string_view kind_name(SheetFileKind kind) noexcept {
  switch (kind) {
    case SheetFileKind::Pdf: return "PDF";
    case SheetFileKind::Svg: return "SVG";
    case SheetFileKind::Png: return "PNG";
    case SheetFileKind::Tokens: return "TOKENS";
    case SheetFileKind::Manifest: return "MANIFEST";
  }
  return "MANIFEST";
}

// Reverses kind_name, and text it does not know becomes Manifest. On the upload path that is still
// refused, because check_signature accepts only PDF and PNG.
SheetFileKind parse_kind(std::string_view text) noexcept {
  for (auto k : {SheetFileKind::Pdf, SheetFileKind::Svg, SheetFileKind::Png, SheetFileKind::Tokens})
    if (text == kind_name(k)) return k;
  return SheetFileKind::Manifest;
}

// Returns a copy, so callers read the batch without holding mu_. The copy can outlive the entry,
// which is why file_commit and finish look the id up again after taking the turn.
std::optional<OpenBatch> BrandState::find(std::string_view batch_id) {
  std::lock_guard hold(mu_);
  const auto it = open_.find(batch_id);
  if (it == open_.end()) return std::nullopt;
  return it->second;
}

void BrandState::add(OpenBatch batch) {
  std::lock_guard hold(mu_);
  // The key is copied first because the batch, its own batch_id included, is moved in the next
  // statement.
  std::string id = batch.batch.batch_id;
  open_.insert_or_assign(std::move(id), std::move(batch));
}

bool BrandState::remove(std::string_view batch_id) {
  std::lock_guard hold(mu_);
  const auto it = open_.find(batch_id);
  if (it == open_.end()) return false;
  open_.erase(it);
  return true;
}

// A PDF must start with "%PDF-" and have "%%EOF" somewhere in its last 1024 bytes: for 5000 bytes
// the search starts at 3976, and a shorter file than 1024 is searched whole. The marker need not
// be the very end, so trailing bytes are tolerated. For other kinds than PDF and PNG ok stays
// false.
contracts::Status check_signature(SheetFileKind kind, std::string_view bytes) {
  bool ok = false;
  if (kind == SheetFileKind::Pdf) {
    const std::string_view tail = bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0);
    ok = bytes.size() >= 5 && bytes.substr(0, 5) == "%PDF-" && tail.find("%%EOF") != std::string_view::npos;
  } else if (kind == SheetFileKind::Png) {
    ok = logo::png_size(bytes).has_value();
  }
  if (ok) return {};
  return fail(AppError::make(ErrorCode::Integrity,
                             "El archivo recibido no corresponde al formato indicado y se ha descartado.")
                  .with_detail(fmt::format("formato declarado: {}", kind_name(kind))));
}

// Takes the last path component that is neither empty nor ".", then cuts its final extension:
// "informes/hoja.v2.pdf/" gives "hoja.v2". A name whose only dot comes first, such as ".pdf", is
// kept whole. Empty names, ".." and invalid UTF-8 become "archivo".
std::string name_stem(std::string_view file_name) {
  std::string_view last;
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash yields one last empty part, which is
  // skipped, and then ends the loop.
  while (start <= file_name.size()) {
    const std::size_t slash = file_name.find('/', start);
    const std::string_view part =
        file_name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (last.empty() || last == ".." || !core::proc::utf8_valid(last)) return "archivo";
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
  return std::string(last);
}

contracts::Result<SheetFile> write_file(AppContext& ctx, std::string_view batch_id, const fs::path& folder,
                                        std::string_view stem, std::string_view bytes, std::uint32_t kit_revision,
                                        SheetFileKind kind) {
  const std::string safe = core::paths::safe_file_name(stem);
  // Held until the function returns. Choosing a free name and creating the file must be one step,
  // or two writers could pick the same name and one would overwrite the other.
  std::lock_guard turn(write_turn());
  auto path = ctx.paths->ensure_allowed(uploads::unique_path(folder, safe, extension(kind)));
  if (!path) return fail(std::move(path.error()));
  if (auto w = core::proc::write_atomic(*path, bytes); !w) return fail(std::move(w.error()));
  const std::string meant = contracts::ai::sha256_hex(bytes);
  // The file is read back and hashed, so the recorded digest is known to match the disk and not
  // just the buffer. On a mismatch the file is removed, no row is inserted, and the error is
  // marked retryable.
  auto on_disk = core::proc::sha256_file(*path);
  if (!on_disk) return fail(std::move(on_disk.error()));
  if (*on_disk != meant) {
    std::error_code ec;
    fs::remove(*path, ec);
    return fail(AppError::make(ErrorCode::Integrity,
                               "El archivo escrito en disco no coincide con el generado y se ha descartado.")
                    .with_retryable(true));
  }
  const std::string name = path->filename().string();
  // The values follow the field order of SheetFile. The name is taken from the path actually
  // chosen, which may differ from the requested stem, and is left empty if it is not valid UTF-8.
  SheetFile f{contracts::ids::new_id(),
              std::string(batch_id),
              kit_revision,
              kind,
              core::proc::utf8_valid(name) ? name : std::string(),
              core::proc::utf8_lossy(path->string()),
              static_cast<std::int64_t>(bytes.size()),
              meant,
              contracts::ids::now_ts(),
              true};
  // Leased only after the disk work, so no connection is tied up while the file is written and
  // hashed.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "INSERT INTO brand_exports(id, batch_id, kit_revision, kind, file_name, path, "
                               "size_bytes, sha256, created_at) VALUES (?,?,?,?,?,?,?,?,?)");
  if (!st) return fail(std::move(st.error()));
  // Nine values in the order of the column list above; a new column needs a change in both places.
  if (auto b = st->bind_all(f.id, f.batch_id, static_cast<std::int64_t>(f.kit_revision), kind_name(kind),
                            f.file_name, f.path, f.size_bytes, f.sha256, f.created_at);
      !b)
    return fail(std::move(b.error()));
  if (auto r = st->run(); !r) return fail(std::move(r.error()));
  return f;
}

// A batch id without rows gives an empty list, not an error. The order is by file name, whatever
// order the files were written in.
contracts::Result<std::vector<SheetFile>> batch_files(AppContext& ctx, std::string_view batch_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, "SELECT * FROM brand_exports WHERE batch_id = ? ORDER BY file_name");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, batch_id); !b) return fail(std::move(b.error()));
  std::vector<SheetFile> out;
  for (;;) {
    auto next = st->step();
    if (!next) return fail(std::move(next.error()));
    if (!*next) return out;
    auto f = row_to_file(*st);
    if (!f) return fail(std::move(f.error()));
    out.push_back(std::move(*f));
  }
}

// Exports the kit as last saved, not one sent by the caller, so without a saved row there is
// nothing to do. The revision read here names the folder and is stamped on the batch's files, even
// if the kit is saved again before finish.
contracts::Result<SheetBatch> begin(AppContext& ctx, BrandState& state, const std::optional<std::string>& project_id) {
  auto row = load_kit_row(ctx);
  if (!row) return fail(std::move(row.error()));
  if (!*row) {
    return fail(AppError::invalid("Todavía no has guardado la marca: no hay nada que exportar.")
                    .with_recovery("Guarda la marca y vuelve a exportar la hoja."));
  }
  const kit::BrandKit& saved = (*row)->kit;
  const std::uint32_t revision = (*row)->revision;
  auto project = project_id ? core::projects::get(*ctx.db, *project_id) : core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));
  auto root = ctx.paths->ensure_allowed(project->root_dir);
  if (!root) return fail(std::move(root.error()));
  // The project root was checked already, but the full path is checked again once the subfolders
  // are added. The stamp counts in seconds, so two exports of one revision within a second get the
  // same folder name.
  auto folder =
      ctx.paths->ensure_allowed(*root / "exportaciones" / "marca" / batch_folder_name(contracts::ids::now_ts(), revision));
  if (!folder) return fail(std::move(folder.error()));
  if (auto made = core::proc::create_own_folders(*folder); !made) return fail(std::move(made.error()));
  auto derived = derive(ctx, saved);
  if (!derived) return fail(std::move(derived.error()));

  SheetBatch batch{contracts::ids::new_id(), revision, core::proc::utf8_lossy(folder->string()), {}};
  // Writes one file and appends it, so batch.files keeps the order of writing. The first failure
  // ends begin.
  const auto put = [&](std::string_view stem, std::string_view bytes, SheetFileKind kind) -> contracts::Status {
    auto f = write_file(ctx, batch.batch_id, *folder, stem, bytes, revision, kind);
    if (!f) return fail(std::move(f.error()));
    batch.files.push_back(std::move(*f));
    return {};
  };
  if (auto s = put("tokens", contracts::json::write_value_pretty(derived->tokens), SheetFileKind::Tokens); !s)
    return fail(std::move(s.error()));
  // A generated logo must have been drawn, or the export fails with the reason derive gave. An
  // imported one may be missing. A kit holding neither kind gets only the tokens file here.
  if (std::holds_alternative<kit::GeneratedLogo>(saved.logo)) {
    if (!derived->logos) {
      return fail(AppError::invalid(derived->logo_error.value_or("No se ha podido dibujar el logotipo.")));
    }
    for (const auto& art : derived->logos->variants) {
      if (auto s = put(fmt::format("logotipo-{}", variant_word(art.variant)), art.svg, SheetFileKind::Svg); !s)
        return fail(std::move(s.error()));
    }
    if (auto s = put("monograma", derived->logos->mark.svg, SheetFileKind::Svg); !s) return fail(std::move(s.error()));
  } else if (std::holds_alternative<kit::ImportedLogo>(saved.logo)) {
    auto logo = imported_logo_bytes(ctx, derived->imported_logo);
    if (!logo) return fail(std::move(logo.error()));
    if (*logo) {
      if (auto s = put("logotipo", (*logo)->first, (*logo)->second); !s) return fail(std::move(s.error()));
    }
  }
  // Added last, so a begin that fails part-way leaves no open batch to upload to. The state also
  // keeps the name and tagline, so the manifest shows them as they were at this moment.
  state.add(OpenBatch{batch, *folder, saved.public_name, saved.tagline});
  return batch;
}

contracts::Result<SheetFile> file_commit(AppContext& ctx, BrandState& state, const UploadCommitArgs& args) {
  auto done = state.uploads().finish(args.upload_id, args.sha256);
  if (!done) return fail(std::move(done.error()));
  // Digest and purpose are copied out first, because take_bytes consumes the finished upload.
  const std::string received = done->sha256();
  const UploadPurpose purpose = done->purpose();
  auto bytes = std::move(*done).take_bytes();
  if (!bytes) return fail(std::move(bytes.error()));
  // Font and logo imports share the same upload store, so an id from one of them can reach this
  // command; its purpose type gives it away.
  const auto* sheet = std::get_if<SheetFileUpload>(&purpose);
  if (!sheet) return fail(AppError::invalid("La transferencia no corresponde a la hoja de marca."));
  auto open = state.find(sheet->batch_id);
  if (!open) return fail(AppError::not_found(kBatchNoun));
  // Commits and finish for one batch take this turn, so no file can slip in while the manifest is
  // being put together. Other batches are not held up.
  std::lock_guard turn(*open->turn);
  // A finish that ran while this commit waited has closed the batch.
  if (!state.find(sheet->batch_id)) return fail(AppError::not_found(kBatchNoun));
  const SheetFileKind kind = parse_kind(sheet->kind);
  // Checked before write_file, so a file of the wrong format does not reach the batch folder.
  if (auto s = check_signature(kind, *bytes); !s) return fail(std::move(s.error()));
  auto f = write_file(ctx, sheet->batch_id, open->folder, name_stem(sheet->file_name), *bytes,
                      open->batch.kit_revision, kind);
  if (!f) return fail(std::move(f.error()));
  if (f->sha256 != received) return fail(AppError::make(ErrorCode::Integrity, "El archivo escrito no coincide con el recibido."));
  return std::move(*f);
}

// Refusals leave the batch open: after a missing PDF, the client can still upload one and call
// finish again.
contracts::Result<SheetFinished> finish(AppContext& ctx, BrandState& state, std::string_view batch_id) {
  auto open = state.find(batch_id);
  if (!open) return fail(AppError::not_found(kBatchNoun));
  {
    std::lock_guard turn(*open->turn);
    // Of two finish calls for one batch, the second waits for the turn and then finds the batch
    // gone, which prevents a second manifest.
    if (!state.find(batch_id)) return fail(AppError::not_found(kBatchNoun));
    auto files = batch_files(ctx, batch_id);
    if (!files) return fail(std::move(files.error()));
    if (std::none_of(files->begin(), files->end(), [](const SheetFile& f) { return f.kind == SheetFileKind::Pdf; })) {
      return fail(AppError::invalid("La hoja de marca en PDF no ha llegado: el lote no se cierra.")
                      .with_recovery("Vuelve a exportar la hoja de marca."));
    }
    for (const auto& f : *files) {
      if (!f.present) {
        return fail(AppError::make(ErrorCode::Integrity,
                                   fmt::format("Falta en disco «{}»: el lote no se cierra.", f.file_name)));
      }
    }
    // Built from the rows read before the manifest is written, so the manifest does not list
    // itself.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& f : *files) {
      entries.push_back({{"archivo", f.file_name}, {"bytes", f.size_bytes}, {"sha256", f.sha256}, {"tipo", kind_name(f.kind)}});
    }
    const nlohmann::json manifest{
        {"archivos", std::move(entries)},
        {"avisos", nlohmann::json::array({kNotice})},
        {"esquema", 1},
        {"generado_con", fmt::format("Lumivale {}", core::platform::kAppVersion)},
        {"generado_el", contracts::ids::now_ts()},
        {"marca", {{"lema", open->tagline}, {"nombre", open->public_name}, {"revision", open->batch.kit_revision}}}};
    std::string text;
    // Serialising can throw; the exception is turned into an ordinary error and the batch stays
    // open.
    try {
      text = contracts::json::write_value_pretty(manifest);
    } catch (const std::exception& e) {
      return fail(AppError::from_json(e.what()));
    }
    auto written = write_file(ctx, batch_id, open->folder, "manifiesto", text, open->batch.kit_revision,
                              SheetFileKind::Manifest);
    if (!written) return fail(std::move(written.error()));
    // Closed only once the manifest is on disk and recorded, and still under the turn, so a
    // waiting commit sees the closure as soon as it gets in.
    state.remove(batch_id);
  }
  // Read again so that the answer includes the manifest's own row. The local copy of the batch
  // still supplies the folder after removal.
  auto files = batch_files(ctx, batch_id);
  if (!files) return fail(std::move(files.error()));
  return SheetFinished{std::string(batch_id), open->batch.dir, std::move(*files)};
}

// Only finish writes a manifest row, so a batch that was begun but not finished is not reported.
// Having none is a success with an empty value.
contracts::Result<std::optional<SheetFinished>> latest(AppContext& ctx) {
  struct Manifest {
    std::optional<contracts::ids::Instant> at;
    std::string id, batch_id, path;
  };
  std::optional<Manifest> best;
  {
    // The inner block gives this lease back before batch_files asks for its own, so one call does
    // not hold two connections.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = Statement::prepare(**lease,
                                 "SELECT id, batch_id, path, created_at FROM brand_exports WHERE kind = 'MANIFEST'");
    if (!st) return fail(std::move(st.error()));
    for (;;) {
      auto next = st->step();
      if (!next) return fail(std::move(next.error()));
      if (!*next) break;
      // Columns are read by position here, so these indexes must follow the SELECT list: 0 id, 1
      // batch_id, 2 path, 3 created_at.
      Manifest m{contracts::ids::parse_ts(st->column_text(3).value_or("")), st->column_text(0).value_or(""),
                 st->column_text(1).value_or(""), st->column_text(2).value_or("")};
      // The latest instant wins, and equal instants are settled by the greater id. An unreadable
      // timestamp is an empty optional, which compares below any real one, so such a row wins only
      // if no other row has a readable time.
      if (!best || std::tie(m.at, m.id) > std::tie(best->at, best->id)) best = std::move(m);
    }
  }
  if (!best) return std::optional<SheetFinished>{};
  auto files = batch_files(ctx, best->batch_id);
  if (!files) return fail(std::move(files.error()));
  // The folder is derived from the manifest's own path, since the rows do not hold it separately.
  return std::optional<SheetFinished>{
      SheetFinished{best->batch_id, core::proc::utf8_lossy(fs::path(best->path).parent_path().string()), std::move(*files)}};
}

void register_commands(const std::shared_ptr<BrandState>& state, core::router::CommandRouter& router) {
  using core::router::Context;
  router.add<SheetBeginArgs>("brand.sheet_begin",
                             [state](Context c, SheetBeginArgs a) { return begin(*c, *state, a.project_id); });
  router.add<SheetFileBeginArgs>(
      "brand.sheet_file_begin", [state](Context, SheetFileBeginArgs a) -> contracts::Result<UploadBegun> {
        // Checked here to refuse early, and again in file_commit, because the batch may be
        // finished while the chunks are still arriving.
        if (!state->find(a.batch_id)) return fail(AppError::not_found(kBatchNoun));
        auto limit = upload_limit(a.kind);
        if (!limit) return fail(std::move(limit.error()));
        // The kind travels with the upload as text, and file_commit turns it back with parse_kind.
        // The client therefore states it once, and the size limit and the later signature check
        // refer to the same kind.
        auto id = state->uploads().begin(
            SheetFileUpload{std::string(kind_name(a.kind)), a.batch_id, std::move(a.file_name)}, *limit);
        if (!id) return fail(std::move(id.error()));
        return UploadBegun{std::move(*id), kMaxChunkBytes};
      });
  router.add<UploadCommitArgs>("brand.sheet_file_commit",
                               [state](Context c, UploadCommitArgs a) { return file_commit(*c, *state, a); });
  router.add<SheetFinishArgs>("brand.sheet_finish",
                              [state](Context c, SheetFinishArgs a) { return finish(*c, *state, a.batch_id); });
  router.add<core::router::NoArgs>("brand.sheet_latest", [](Context c, core::router::NoArgs) { return latest(*c); });
}

}  // namespace brand::sheet
