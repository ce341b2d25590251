/*
 * Imports slide images into a project and lists them. image_begin checks the user's data and opens
 * a transfer that carries it; image_commit ends the transfer, recognises the image, looks for the
 * same content in the project, places the file and then inserts its row. Content is unique per
 * project by SHA-256, so a repeated import answers the row already held. Between finish and
 * materialize the part file belongs to image_commit, which deletes it on each early return.
 */
#include "slides/images.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "contracts/ids.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "slides/files/place.hpp"
#include "slides/files/sniff.hpp"
#include "slides/storage/decks.hpp"

namespace slides {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using core::store::Statement;

namespace {

// Columns are found by name, so the SELECT * queries do not depend on the table's column order. A
// missing column is an error instead of a silent empty value.
Result<DeckImage> read_image_row(const Statement& st) {
  auto col = [&](std::string_view name) { return st.column_index(name); };
  for (auto name : {"id", "project_id", "path", "sha256", "mime", "size_bytes", "width", "height", "original_name",
                    "license", "source_url", "created_at"}) {
    if (col(name) < 0) return fail(AppError::from_sql(1, std::string("falta la columna ") + name));
  }
  DeckImage img;
  img.id = st.column_text(col("id")).value_or("");
  img.project_id = st.column_text(col("project_id")).value_or("");
  img.path = st.column_text(col("path")).value_or("");
  img.sha256 = st.column_text(col("sha256")).value_or("");
  img.mime = st.column_text(col("mime")).value_or("");
  img.size_bytes = st.column_int64(col("size_bytes"));
  img.width = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.column_int64(col("width"))));
  img.height = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.column_int64(col("height"))));
  img.original_name = st.column_text(col("original_name")).value_or("");
  img.license = st.column_text(col("license")).value_or("");
  img.source_url = st.column_text(col("source_url"));
  img.created_at = st.column_text(col("created_at")).value_or("");
  // Looked up on disk at each read and not stored, so it turns false once the file has been
  // deleted.
  img.present = files::is_regular_file(img.path);
  return img;
}

// bind sets the parameters before the first step. The answer is all or nothing: one failed step or
// unreadable row returns the error and drops the rows collected so far.
template <class Bind>
Result<std::vector<DeckImage>> query_images(core::context::AppContext& ctx, std::string_view sql, Bind&& bind) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  std::vector<DeckImage> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto img = read_image_row(*st);
    if (!img) return fail(std::move(img.error()));
    out.push_back(std::move(*img));
  }
  return out;
}

template <class Bind>
contracts::Status run(core::context::AppContext& ctx, std::string_view sql, Bind&& bind) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return b;
  auto n = st->run();
  if (!n) return fail(std::move(n.error()));
  return {};
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(AppError::from_errno(errno, path.string()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(AppError::from_errno(errno, path.string()));
  return bytes;
}

// The project is part of the key, so the same picture in two projects gives two rows and two
// files.
Result<std::vector<DeckImage>> same_content(core::context::AppContext& ctx, const std::string& project_id,
                                            const std::string& sha) {
  return query_images(ctx, "SELECT * FROM deck_images WHERE project_id = ? AND sha256 = ?",
                      [&](Statement& st) { return st.bind_all(project_id, sha); });
}

}  // namespace

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), and cuts just before a byte
// that starts a character, so none is split. "añb" with n = 2 is 61 C3 B1 62: the count is already
// 2 on reaching 62, so the first three bytes are returned. Text of n characters or fewer comes
// back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

Result<fs::path> project_root(core::context::AppContext& ctx, std::string_view project_id) {
  auto project = core::projects::get(*ctx.db, project_id);
  if (!project) return fail(std::move(project.error()));
  return ctx.paths->ensure_allowed(project->root_dir);
}

// The checks come before uploads.begin, so refused data leaves no part file and takes no transfer
// slot.
Result<UploadBegun> image_begin(core::context::AppContext& ctx, files::Uploads& uploads,
                                const ImageUploadBeginArgs& args) {
  std::string license(core::proc::trim_ws(args.license));
  if (license.empty()) {
    return fail(AppError::invalid("Indica la licencia o el origen del derecho de uso de la imagen.")
                    .with_recovery("Por ejemplo: «Elaboración propia», «CC BY 4.0» o «Cedida por…»."));
  }
  std::optional<std::string> source;
  if (args.source_url) {
    std::string url(core::proc::trim_ws(*args.source_url));
    // A blank address counts as none given.
    if (!url.empty()) {
      const bool scheme = url.starts_with("https://") || url.starts_with("http://");
      // The two cuts differ in size just when there is a 2001st character: a URL of 2000 gives the
      // same text twice and passes.
      if (!scheme || first_chars(url, 2001).size() != first_chars(url, 2000).size()) {
        return fail(AppError::invalid("La dirección de origen de la imagen no es válida."));
      }
      source = std::move(url);
    }
  }
  // The project is taken from the deck, so the image lands in the project that owns it.
  auto deck = load_deck(ctx, args.deck_id);
  if (!deck) return fail(std::move(deck.error()));
  auto id = uploads.begin(
      files::ImagePurpose{deck->project_id, first_chars(args.original_name, 200), std::move(license), std::move(source)});
  if (!id) return fail(std::move(id.error()));
  return UploadBegun{std::move(*id), kMaxChunkBytes};
}

Result<DeckImage> image_commit(core::context::AppContext& ctx, files::Uploads& uploads, const UploadCommitArgs& args) {
  auto done = uploads.finish(args.upload_id, args.sha256);
  if (!done) return fail(std::move(done.error()));
  const auto* purpose = std::get_if<files::ImagePurpose>(&done->purpose);
  // finish has already ended the transfer, so an export sent here by mistake cannot be resumed and
  // its file is dropped.
  if (purpose == nullptr) {
    files::remove_quietly(done->path);
    return fail(AppError::invalid("La transferencia no corresponde a una imagen."));
  }
  auto bytes = read_whole(done->path);
  if (!bytes) {
    files::remove_quietly(done->path);
    return fail(std::move(bytes.error()));
  }
  // The type comes from the bytes, and the extension and MIME type below follow it: a PNG sent as
  // "foto.jpg" is stored as .png.
  auto sniffed = files::sniff_image(*bytes);
  if (!sniffed) {
    files::remove_quietly(done->path);
    return fail(std::move(sniffed.error()));
  }
  auto held = same_content(ctx, purpose->project_id, done->sha256);
  if (!held) {
    files::remove_quietly(done->path);
    return fail(std::move(held.error()));
  }
  if (!held->empty()) {
    // A row whose file is still there is answered as it stands, so name, licence and source stay
    // those of the earlier import.
    if (held->front().present) {
      files::remove_quietly(done->path);
      return std::move(held->front());
    }
    // The row has outlived its file. It goes first, because the unique index on the content would
    // refuse the new row.
    const std::string gone = held->front().id;
    if (auto st = run(ctx, "DELETE FROM deck_images WHERE id = ?", [&](Statement& s) { return s.bind(1, gone); }); !st) {
      files::remove_quietly(done->path);
      return fail(std::move(st.error()));
    }
  }
  auto root = project_root(ctx, purpose->project_id);
  if (!root) {
    files::remove_quietly(done->path);
    return fail(std::move(root.error()));
  }
  const bool png = sniffed->kind == files::ImageKind::Png;
  const std::string ext = png ? "png" : "jpg";
  std::string stem = files::file_stem(purpose->original_name);
  if (stem.empty() || !core::proc::utf8_valid(stem)) stem = "imagen";
  // The digest part tells apart different images of the same name. The suffix takes 11 bytes and
  // the dot with the extension 4, which leaves 200 - 15 = 185 for the stem.
  const std::string name =
      files::fitted_name(core::paths::safe_file_name(stem), " [" + done->sha256.substr(0, 8) + "]", ext);
  const fs::path folder = *root / "documentos" / "laminas" / "imagenes";
  // The placed name may have gained "-2" or higher if this one was taken, so the row below takes
  // its path from the answer and not from name.
  auto placed = files::materialize(done->path, folder, name, ext,
                                   [&](const fs::path& p) { return ctx.paths->ensure_allowed(p); });
  if (!placed) return fail(std::move(placed.error()));
  DeckImage img;
  img.id = contracts::ids::new_id();
  img.project_id = purpose->project_id;
  img.path = placed->string();
  img.sha256 = done->sha256;
  img.mime = png ? "image/png" : "image/jpeg";
  img.size_bytes = static_cast<std::int64_t>(done->size);
  img.width = sniffed->width;
  img.height = sniffed->height;
  img.original_name = purpose->original_name;
  img.license = purpose->license;
  img.source_url = purpose->source_url;
  img.created_at = contracts::ids::now_ts();
  img.present = true;
  // Inserted once the file is in place, so that no row points to a file still to be written.
  auto inserted = run(ctx,
                      "INSERT INTO deck_images(id, project_id, path, sha256, mime, size_bytes, width, height, "
                      "original_name, license, source_url, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                      [&](Statement& st) {
                        return st.bind_all(img.id, img.project_id, img.path, img.sha256, img.mime, img.size_bytes,
                                           static_cast<std::int64_t>(img.width), static_cast<std::int64_t>(img.height),
                                           img.original_name, img.license, img.source_url, img.created_at);
                      });
  if (!inserted) {
    // The same content imported at the same moment won the unique index: answer its row.
    auto again = same_content(ctx, img.project_id, img.sha256);
    if (again && !again->empty()) {
      // This is the call's own copy, placed under its own free name, so deleting it leaves the
      // other import's file alone.
      files::remove_quietly(*placed);
      return std::move(again->front());
    }
    return fail(std::move(inserted.error()));
  }
  return img;
}

// Newest first. A project without images, or an unknown one, gives an empty list and not an error.
Result<std::vector<DeckImage>> images(core::context::AppContext& ctx, std::string_view project_id) {
  return query_images(ctx, "SELECT * FROM deck_images WHERE project_id = ? ORDER BY created_at DESC",
                      [&](Statement& st) { return st.bind(1, project_id); });
}

}  // namespace slides
