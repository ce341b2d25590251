/*
 * Turns a typed identifier into a stored source, and deletes a source as long as no claim links
 * it. Resolving runs from recognising the identifier to `lookup` and, when there is an answer, to
 * `upsert`; the library is read through `find_existing` only when the providers failed. Deletion
 * counts the linking claims and removes the rows in one write transaction, under the same lock
 * that `upsert` takes.
 */
#include "evidence/sources/resolve.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/store/db.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/store.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;
using core::store::Connection;
using core::store::Statement;
using Kind = SourceIdentifier::Kind;

// Claims whose links name the source, however many links each has, over every stored claim.
constexpr std::string_view kCountLinking =
    "SELECT COUNT(*) FROM claims WHERE EXISTS (SELECT 1 FROM json_each(claims.data, '$.links') AS l "
    "WHERE json_extract(l.value, '$.source_id') = ?)";

// Binds `id` as the single parameter and hands back what the statement reports; `delete_source`
// reads that as the number of rows removed.
Result<std::int64_t> run(Connection& conn, std::string_view sql, const std::string& id) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, id); !st) return contracts::fail(std::move(st).error());
  return stmt->run();
}

}  // namespace

Result<SourceRecord> resolve(const AppContext& ctx, const std::string& identifier, const ProviderCalls& calls) {
  const auto id = evidence::text::detect_identifier(identifier);
  if (!id) {
    auto e = AppError::invalid("Eso no es un DOI ni un PMID.");
    e.recovery = "Escribe un DOI (10.xxxx/…) o un PMID (solo dígitos), o usa la búsqueda por texto.";
    return contracts::fail(std::move(e));
  }
  auto answer = lookup(ctx, *id, calls);
  // `partial` travels with the record because it decides whether `upsert` replaces the held copy
  // or only adds to it.
  if (auto* found = std::get_if<Found>(&answer)) return upsert(ctx, std::move(found->record), found->partial);
  if (std::holds_alternative<NotFound>(answer)) return contracts::fail(not_found(*id));

  // The providers could not be asked: a publication already held is still good to pick.
  AppError provider_error = std::get<Failed>(std::move(answer)).error;
  std::optional<std::string> doi, pmid;
  if (id->kind == Kind::Doi) doi = id->value;
  if (id->kind == Kind::Pmid) pmid = id->value;
  // Held sources are matched by DOI or PMID alone, so for another kind of identifier the
  // provider's error is the answer.
  if (!doi && !pmid) return contracts::fail(std::move(provider_error));
  auto held = find_existing(ctx, doi, pmid);
  if (!held) return contracts::fail(std::move(held).error());
  if (*held) return std::move(**held);
  return contracts::fail(std::move(provider_error));
}

Result<bool> delete_source(const AppContext& ctx, const std::string& id) {
  using S = core::store::Stored<SourceRecord>;
  std::lock_guard guard(source_write_lock());
  // Declared outside the lambda so that `deleted` outlives it; a repeated attempt counts the
  // claims afresh instead of trusting an earlier count.
  std::int64_t linking = 0;
  bool deleted = false;
  auto done = evidence::db::retry_busy([&]() -> contracts::Status {
    return core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> contracts::Status {
      auto stmt = Statement::prepare(conn, kCountLinking);
      if (!stmt) return contracts::fail(std::move(stmt).error());
      if (auto st = stmt->bind(1, id); !st) return st;
      auto row = stmt->step();
      if (!row) return contracts::fail(std::move(row).error());
      linking = *row ? stmt->column_int64(0) : 0;
      // The refusal comes before either DELETE, so a source that is still linked keeps all its
      // rows.
      if (linking > 0) {
        return contracts::fail(AppError::conflict(fmt::format(
            "Esta fuente respalda {} afirmación(es). Desenlázala antes de eliminarla.", linking)));
      }
      auto meta = run(conn, "DELETE FROM evidence_source_meta WHERE source_id = ?", id);
      if (!meta) return contracts::fail(std::move(meta).error());
      // SQL takes no bound parameter for a table name, so it is joined in from the type's trait
      // while the id stays bound.
      auto rows = run(conn, "DELETE FROM " + std::string(S::table) + " WHERE id = ?", id);
      if (!rows) return contracts::fail(std::move(rows).error());
      deleted = *rows != 0;
      return core::store::remove_entry(conn, S::entity, id);
    });
  });
  if (!done) return contracts::fail(std::move(done).error());
  // Announced only once the transaction has succeeded, and not for an id that matched no row.
  if (deleted) ctx.store->announce(S::entity, id);
  return deleted;
}

}  // namespace evidence::sources
