// "editorial.publications" over 1,000 generated publications of every kind, against the same reads
// done by plain SQLite statements in the same run (the piece listing, the publication_meta query,
// one script read and decode per piece); target: within 2x.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/db.hpp"
#include "editorial/posts/model.hpp"
#include "editorial/posts/service.hpp"

namespace {

namespace fs = std::filesystem;
namespace sv = editorial::posts::service;
namespace m = editorial::posts::model;
// Used both to generate the data and, at the end, to check that the listing returned every
// publication.
constexpr int kPublications = 1000;

// Returns 1 so that main can report an error and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "bench_publications: %s\n", text.c_str());
  return 1;
}

// The plain reads: every piece row, every meta row, then each publication's script decoded.
std::size_t plain_reads(core::store::Pool& pool) {
  // One connection serves all three reads. The statements are declared after the lease and so are
  // destroyed before it is given back.
  auto lease = pool.acquire();
  if (!lease) return 0;
  std::vector<std::pair<std::string, std::string>> pieces;  // kind, script id
  {
    // Selects whole rows although two columns are used, as a full listing would have to read them.
    // The column positions are looked up by name once, before the loop, so they do not depend on
    // the table's column order.
    auto st = core::store::Statement::prepare(**lease, "SELECT * FROM content_pieces ORDER BY updated_at DESC, id DESC");
    const int kind = st->column_index("kind");
    const int script = st->column_index("script_id");
    while (*st->step()) pieces.emplace_back(st->column_text(kind).value_or(""), st->column_text(script).value_or(""));
  }
  std::size_t rows = 0;
  {
    auto st = core::store::Statement::prepare(**lease,
                                              "SELECT piece_id, platform, origin_kind, variant_axis FROM publication_meta");
    while (*st->step()) rows += st->column_text(0).has_value();
  }
  // Prepared once and run again for each piece, which keeps SQL parsing out of the per-piece cost.
  // SQLite needs the reset before a new value can be bound to a statement that has been stepped.
  auto read = core::store::Statement::prepare(**lease, "SELECT data FROM scripts WHERE id = ?");
  std::size_t blocks = 0;
  for (const auto& [kind, script_id] : pieces) {
    // Pieces without a script id, stored as an empty string above when the column is null, have
    // nothing to decode.
    if (script_id.empty()) continue;
    (void)read->reset();
    (void)read->bind(1, script_id);
    if (!*read->step()) continue;
    auto script = contracts::json::from_text<contracts::Script>(read->column_text(0).value_or(""));
    // Adding up the scenes makes use of each decoded script; a text that does not decode adds
    // nothing.
    if (script) blocks += script->scenes.size();
  }
  return rows + blocks;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-publications-" + std::to_string(::getpid()));
  // Removes the folder on every return from main, early failures included. It is declared before
  // the context, so it is destroyed after it. The error code form keeps remove_all from throwing
  // inside the destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  auto made = core::context::AppContext::init(
      {dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
  if (!made) return fail(made.error().log_text());
  auto& ctx = **made;

  const auto& kinds = m::publication_kinds();
  for (int i = 0; i < kPublications; ++i) {
    editorial::posts::PublicationCreateArgs args;
    // Walks through the kinds in rotation, so their counts differ by one at most.
    args.kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
    args.title = fmt::format("Publicación de prueba número {}", i);
    auto created = sv::create(ctx, args);
    if (!created) return fail(created.error().log_text());
    editorial::posts::PublicationSaveArgs save;
    save.piece_id = created->piece.id;
    save.title = created->piece.title;
    // The units come from the creation result and only their text is replaced, so whatever else
    // each unit carries goes back unchanged in the save.
    save.units = created->units;
    for (std::size_t u = 0; u < save.units.size(); ++u) {
      save.units[u].text = fmt::format(
          "La vacuna reduce el riesgo de hospitalización en mayores según los ensayos clínicos, unidad {} de la "
          "publicación {}. Conviene consultar al médico si aparecen síntomas.",
          u, i);
    }
    if (auto saved = sv::save(ctx, save); !saved) return fail(saved.error().log_text());
  }

  std::size_t listed = 0, read = 0;
  const double ours = bench::median_of(7, [&] {
    auto list = sv::list(ctx);
    // A failed listing counts as zero, which makes the final check fail even if its time was
    // short.
    listed = list ? list->size() : 0;
  });
  const double plain = bench::median_of(7, [&] { read = plain_reads(*ctx.db); });
  std::printf("editorial.publications: %zu publications in %.1f ms; plain SQLite reads and decodes (%zu) in %.1f ms; "
              "ratio %.2fx (target within 2x)\n",
              listed, ours * 1000, read, plain * 1000, ours / plain);
  // Evaluated before the count is checked, so the ratio is reported even when the listing came
  // back incomplete.
  const bool met = bench::report("editorial.publications vs plain SQLite", ours / plain, 2.0);
  return listed == static_cast<std::size_t>(kPublications) && met ? 0 : 1;
}
