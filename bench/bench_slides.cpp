// Two figures of the slides area, each against the plain work it cannot avoid:
// - 64 MiB sent through the upload store in 1 MiB base64 chunks (strict decoding, running SHA-256,
//   the append, the verified finish) against OpenSSL's base64 decoder, one SHA-256 and a plain write
//   of the same chunks, the two timed in turns (target within 1.5x);
// - saving a deck of 200 slides of 60 elements (validation, the write transaction with its
//   revision and image checks, the search entry) against the compact writer, one UPDATE and one
//   search insert through the SQLite C API (target within 2x).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/secrets/secrets.hpp"
#include "slides/files/uploads.hpp"
#include "slides/model/derived.hpp"
#include "slides/model/validate.hpp"
#include "slides/storage/decks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace slides::model;

// Base64 turns every 3 bytes, rounded up, into 4 characters: 1,048,576 bytes give 349,526 groups
// and 1,398,104 characters. EVP_EncodeBlock also writes a final zero byte, which lands on the
// string's own terminator and is not part of the returned length.
std::string encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Two lowercase digits per byte, so a SHA-256 digest becomes 64 characters, the form `finish` is
// given.
std::string hex_of(const unsigned char* md, unsigned int len) {
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

double uploads_ratio(const fs::path& dir) {
  constexpr int kChunks = 64;
  std::string mib(1048576, '\0');
  // A fixed pattern that varies from byte to byte and is the same on each run: index 0 gives 0,
  // index 1 gives 187.
  for (std::size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string chunk = encode(mib);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // The upload is the same MiB sent 64 times, so its digest is that of 64 repeats. It is worked
    // out once, before the timing.
    for (int i = 0; i < kChunks; ++i) EVP_DigestUpdate(ctx, mib.data(), mib.size());
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
  }
  const std::string sha = hex_of(md, len);
  auto store = slides::files::Uploads::open(dir / "cache").value();
  const fs::path plain = dir / "plain.bin";
  const auto turns = bench::in_turns(5, [&] {
    auto id = store->begin(slides::files::ExportPurpose{"b", "x.pdf", slides::files::ExportFormat::Pdf}).value();
    // Chunks are numbered from 0 and sent in order under the id that `begin` returned for this
    // turn.
    for (int i = 0; i < kChunks; ++i) (void)store->chunk(id, static_cast<std::uint32_t>(i), chunk).value();
    auto done = store->finish(id, sha).value();
    // The finished file is removed within the turn, so 64 MiB files do not pile up from one turn
    // to the next.
    fs::remove(done.path);
  }, [&] {
    // Truncated at each turn, so each one writes the file from empty. The turn also pays for the
    // fsync before the close.
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // As long as the encoded text, which is more than the decoder writes.
    std::string out(chunk.size(), '\0');
    for (int i = 0; i < kChunks; ++i) {
      // EVP_DecodeBlock counts padding as data. One MiB leaves 1 byte over after groups of 3, so
      // the text ends in two padding signs and the result is 1,048,578. That is why the hash and
      // the write use the literal size and the check below asks only for "not less".
      const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
      EVP_DigestUpdate(ctx, out.data(), 1048576);
      // A decoding error returns -1 and so fails the same test as a short result. Either that or a
      // partial write aborts, since the time would mean nothing.
      if (::write(fd, out.data(), 1048576) != 1048576 || n < 1048576) std::abort();
    }
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int l = 0;
    EVP_DigestFinal_ex(ctx, d, &l);
    EVP_MD_CTX_free(ctx);
    ::fsync(fd);
    ::close(fd);
  });
  const double ours = bench::median(turns.a);
  const double base = bench::median(turns.b);
  std::printf("upload store, 64 MiB in 1 MiB chunks: %8.1f ms\n", ours * 1e3);
  std::printf("OpenSSL base64 + SHA-256 + write:     %8.1f ms\n", base * 1e3);
  return ours / base;
}

// Ids are built from the slide and element positions, so none of the 12,000 elements shares one.
// The text is the same on each slide.
Deck big_deck(const std::string& id, const std::string& project) {
  Deck d;
  d.id = id;
  d.project_id = project;
  d.title = "Hipertensión: lo esencial";
  d.format = builtin_formats()[3];
  d.theme = builtin_themes()[0];
  d.created_at = d.updated_at = "2026-01-01T00:00:00Z";
  for (int s = 0; s < 200; ++s) {
    Slide slide;
    slide.id = fmt::format("slide-{}", s);
    slide.name = fmt::format("Lámina {}", s + 1);
    slide.notes = "Notas del ponente:\nrecordar la pausa.";
    for (int e = 0; e < 60; ++e) {
      TextStyle style{24.0f, false, TextAlign::Left, std::nullopt, true};
      // Even elements are titles and odd ones are texts, 30 of each per slide.
      ElementContent content = e % 2 == 0 ? ElementContent{kind::Title{"Medir en ambos brazos y registrar", style}}
                                          : ElementContent{kind::Text{"La medición domiciliaria mejora el control "
                                                                      "de la presión arterial.",
                                                                      style}};
      // The first frame value runs from 0.05 to 0.14 and starts over every ten elements, so
      // elements 0 and 10 get the same frame.
      slide.elements.push_back(SlideElement{fmt::format("el-{}-{}", s, e),
                                            Frame{0.05f + 0.01f * static_cast<float>(e % 10), 0.1f, 0.3f, 0.15f},
                                            std::move(content), false});
    }
    d.slides.push_back(std::move(slide));
  }
  return d;
}

double save_ratio(const fs::path& dir) {
  auto ctx = core::context::AppContext::init(
                 {dir / "data", std::make_shared<core::secrets::MemorySecretStore>(), false, false})
                 .value();
  // The deck needs the id of a project that exists in this database.
  const auto project = core::projects::ensure_default(*ctx->db, *ctx->paths).value();
  Deck deck = big_deck("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", project.id);
  // Setup problems exit with 2 and a failed save with 3, which keeps them apart from the 1 that
  // `main` returns for a missed target.
  if (auto st = validate_deck(deck); !st) {
    std::printf("the bench deck does not validate: %s\n", st.error().message.c_str());
    std::exit(2);
  }
  // Stored once before the timing, so the timed saves work on a deck that already exists, like the
  // UPDATE on the plain side.
  if (!slides::write_deck(*ctx, deck, true)) std::exit(2);
  // The command receives its deck decoded and moves it in: the copies are made before timing.
  std::vector<Deck> copies(8, deck);  // one more for the untimed first turn
  std::size_t next = 0;
  std::uint32_t revision = deck.revision;
  auto save_ours = [&] {
    Deck& d = copies[next++];
    // All copies were made with the first revision, but each save moves the stored one on. The
    // number returned by the previous save goes in here, or the revision check would meet an
    // outdated value.
    d.revision = revision;
    // The save empties its copy, so each one is used once.
    auto saved = slides::deck_save(*ctx, slides::DeckSaveArgs{std::move(d), false, std::nullopt});
    if (!saved) std::exit(3);
    revision = saved->revision;
  };

  sqlite3* db = nullptr;
  sqlite3_open((dir / "plain.db").c_str(), &db);
  // The last statement seeds the row 'd' that each UPDATE rewrites; without it the UPDATE would
  // match nothing and cost almost nothing.
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE decks(id TEXT PRIMARY KEY, title TEXT, kind TEXT, revision INTEGER, slide_count INTEGER,"
               " data TEXT, updated_at TEXT);"
               "CREATE VIRTUAL TABLE search_index USING fts5(entity_type UNINDEXED, entity_id UNINDEXED,"
               " project_id UNINDEXED, title, body, tokenize = 'unicode61 remove_diacritics 2');"
               "INSERT INTO decks(id) VALUES ('d');",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* upd = nullptr;
  sqlite3_stmt* ins = nullptr;
  // Both statements are prepared once, outside the timing, and reused through reset.
  sqlite3_prepare_v2(db, "UPDATE decks SET title=?, kind=?, revision=?, slide_count=?, data=?, updated_at=? WHERE id='d'",
                     -1, &upd, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO search_index(entity_type, entity_id, project_id, title, body) VALUES "
                         "('deck','d','p',?,?)", -1, &ins, nullptr);
  std::int64_t rev = 1;
  auto save_plain = [&] {
    // Serialising and extracting the text happen inside the turn, because the plain side is meant
    // to include the compact writer. `deck` itself stays intact: the other side moves from the
    // copies.
    const std::string text = contracts::json::to_text(deck);
    const std::string body = deck_plain_text(deck);
    // SQLITE_TRANSIENT makes SQLite take its own copy. Bindings outlive a reset, while `text` and
    // `body` end with this call; the literals can be bound as static.
    sqlite3_bind_text(upd, 1, deck.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 2, "SLIDES", -1, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 3, ++rev);
    // Has to match the number of slides made by `big_deck`.
    sqlite3_bind_int64(upd, 4, 200);
    sqlite3_bind_text(upd, 5, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 6, "2026-01-01T00:00:00Z", -1, SQLITE_STATIC);
    // With no open transaction, each step commits by itself, so a turn makes two commits.
    sqlite3_step(upd);
    sqlite3_reset(upd);
    sqlite3_bind_text(ins, 1, deck.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    // Each turn adds a search row and none is deleted, so the index grows slightly as the turns go
    // on.
    sqlite3_step(ins);
    sqlite3_reset(ins);
  };
  // Both sides in turns, so that a change in the machine's load meets them alike.
  const auto turns = bench::in_turns(7, save_ours, save_plain);
  const double ours = bench::median(turns.a);
  const double base = bench::median(turns.b);
  // Statements go before the connection, since sqlite3_close refuses to close while any remain.
  sqlite3_finalize(upd);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  std::printf("deck save, 200 slides x 60 elements:  %8.1f ms\n", ours * 1e3);
  std::printf("compact writer + UPDATE + search row: %8.1f ms\n", base * 1e3);
  return ours / base;
}

}  // namespace

// Both measurements share one folder but use different names inside it. Each is reported as soon
// as it is taken, and the second runs even if the first misses its target.
int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-slides-{}", ::getpid());
  // Clears what an earlier process with the same id may have left, so both stores start empty.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const double up = uploads_ratio(dir);
  const bool up_met = bench::report("slides upload store against base64, SHA-256 and write", up, 1.5);
  const double save = save_ratio(dir);
  const bool save_met = bench::report("slides deck save against writer, UPDATE and search row", save, 2.0);
  // By now `save_ratio` has returned and its context and plain database are closed, so no open
  // database is deleted.
  fs::remove_all(dir);
  return up_met && save_met ? 0 : 1;
}
