// The "store." read commands: one record by id and filtered lists for every record type whose
// storage the core declares (core/store/stored_*.hpp), plus pieces, assets, the brand profile and
// entity histories. A record whose storage an area declares gets its pair from that area's own
// registration through add_store_reads (the privacy findings: privacy/register.cpp).
#include <string>

#include "contracts/piece_records.hpp"
#include "core/assets/assets.hpp"
#include "core/commands/args.hpp"
#include "core/commands/register.hpp"
#include "core/commands/store_reads.hpp"
#include "core/context/context.hpp"
#include "core/projects/identity.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"

namespace core::commands {

namespace {

using contracts::AppError;
using contracts::Result;
using contracts::fail;
using core::router::Context;
using core::store::Statement;

// The column names that list_assets may place in its SQL. A column name cannot be bound as a
// parameter, so the key is compared with this list instead. A name added here becomes a filter at
// once and must be a real column of the assets table.
inline constexpr std::string_view kAssetFilterColumns[] = {"kind", "class", "sha256", "project_id", "derived_from"};

// Forwards to the public template in store_reads.hpp, so the core's pairs behave exactly like
// those an area registers for itself.
template <class T>
void add_record(core::router::CommandRouter& router, const std::string& get_name, const std::string& list_name) {
  add_store_reads<T>(router, get_name, list_name);
}

// Runs an asset query (the value, when given, is parameter 1; the limit follows it).
Result<std::vector<core::assets::Asset>> query_assets(core::store::Pool& pool, const std::string& sql,
                                                      const std::optional<std::string>& value,
                                                      std::optional<std::int64_t> limit) {
  // The statement is prepared on the leased connection, so the lease is declared first: locals are
  // destroyed in reverse order, and the statement goes before the connection is given up.
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  // The index moves on only when a value is bound. With both, the value is parameter 1 and the
  // limit 2; with a limit alone, the limit is 1. The SQL passed in must have its placeholders in
  // that order.
  int index = 1;
  if (value) {
    if (auto b = st->bind(index++, *value); !b) return fail(std::move(b.error()));
  }
  if (limit) {
    if (auto b = st->bind(index, *limit); !b) return fail(std::move(b.error()));
  }
  std::vector<core::assets::Asset> out;
  // Each step has three outcomes: an error, false when the rows are used up, or true with a row to
  // read. A row that cannot be converted fails the whole query, so a caller does not get a list
  // with silent gaps.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto asset = core::assets::row_to_asset(*st);
    if (!asset) return fail(std::move(asset.error()));
    out.push_back(std::move(*asset));
  }
  return out;
}

// Runs the list query with an id and no limit, then turns an empty list into NOT_FOUND. The
// message is the user's, in Spanish.
Result<core::assets::Asset> get_asset(const Context& ctx, const std::string& id) {
  auto rows = query_assets(*ctx->db, "SELECT * FROM assets WHERE id = ?", id, std::nullopt);
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return fail(AppError::not_found("recurso"));
  // front() is an lvalue, so without the move the asset would be copied out of a list that is
  // about to be destroyed.
  return std::move(rows->front());
}

// Unlike store_list, the limit holds here with and without a filter. No limit gives 500, and a
// request for 20000 is cut to 10000.
Result<std::vector<core::assets::Asset>> list_assets(const Context& ctx, const StoreListArgs& args) {
  const std::int64_t limit = clamp_limit(args.limit, kDefaultListLimit, 1, kMaxListLimit);
  // A key without a value, or a value without a key, counts as no filter and gives the newest
  // assets.
  if (!(args.key && args.value)) {
    return query_assets(*ctx->db, "SELECT * FROM assets ORDER BY created_at DESC, id DESC LIMIT ?", std::nullopt,
                        limit);
  }
  // Only an admitted column name (one of the constants above) enters the statement text.
  std::string_view column;
  for (auto c : kAssetFilterColumns) {
    if (c == *args.key) column = c;
  }
  // A key equal to none of the constants, the empty key included, leaves column empty and stops
  // here, before any statement text is built.
  if (column.empty()) return fail(AppError::internal("clave no admitida: " + *args.key));
  // Only the column name is joined to the text; the value is bound as parameter 1 and the limit as
  // parameter 2. Sorting by id as well keeps the order fixed among assets with the same
  // created_at.
  return query_assets(*ctx->db,
                      "SELECT * FROM assets WHERE " + std::string(column) +
                          " = ? ORDER BY created_at DESC, id DESC LIMIT ?",
                      args.value, limit);
}

// The filter is set only when key and value are both present; otherwise list_pieces in the store
// receives an empty optional.
Result<std::vector<contracts::ContentPiece>> list_pieces(const Context& ctx, const StoreListArgs& args) {
  std::optional<core::store::PieceFilter> filter;
  if (args.key && args.value) filter = core::store::PieceFilter{*args.key, *args.value};
  return core::store::list_pieces<contracts::ContentPiece>(*ctx->store, filter);
}

// The profile is looked up under the identity's id, so the identity has to be obtained first and
// its failure ends the read.
Result<nlohmann::json> brand_profile(const Context& ctx) {
  auto identity = core::projects::ensure_identity(*ctx->db);
  if (!identity) return fail(std::move(identity.error()));
  auto found = ctx->store->find<contracts::BrandProfile>(identity->id);
  if (!found) return fail(std::move(found.error()));
  // A default-constructed json value is null. A profile not yet stored is therefore a successful
  // null answer, not NOT_FOUND, which is also why the function returns json and not the record
  // type.
  if (!*found) return nlohmann::json();
  return contracts::json::to_value(**found);
}

Result<nlohmann::json> history(const Context& ctx, const HistoryArgs& args) {
  auto entries = ctx->store->history(args.entity_type, args.entity_id);
  if (!entries) return fail(std::move(entries.error()));
  // Made an array explicitly: a plain json value would stay null when there are no entries, and
  // the caller would get null in place of an empty list.
  auto out = nlohmann::json::array();
  for (const auto& e : *entries) {
    // Each inner pair starts with a string, so nlohmann builds an object with these three keys
    // rather than an array of arrays.
    out.push_back({{"version", e.version}, {"summary", e.summary}, {"created_at", e.created_at}});
  }
  return out;
}

}  // namespace

// Every record type the core's store declarations cover, one pair of reads each, in this order.
void register_store_reads(core::router::CommandRouter& router) {
  // Both names are written out because the plural is not always the singular plus "s": see
  // "store.history" below, which has no list, and "store.search_strategies". A new type also needs
  // the header that declares its storage included above.
  add_record<contracts::capture::RecordingSession>(router, "store.session", "store.sessions");
  add_record<contracts::media::TimecodedTranscript>(router, "store.transcript", "store.transcripts");
  add_record<contracts::evidence::SourceRecord>(router, "store.source", "store.sources");
  add_record<contracts::evidence::EvidenceSpan>(router, "store.evidence_span", "store.evidence_spans");
  add_record<contracts::evidence::Claim>(router, "store.claim", "store.claims");
  add_record<contracts::media::EditDecisionList>(router, "store.edl", "store.edls");
  add_record<contracts::media::ClipCandidate>(router, "store.clip_candidate", "store.clip_candidates");
  add_record<contracts::evidence::ReviewEvent>(router, "store.review_event", "store.review_events");
  add_record<contracts::media::ExportJob>(router, "store.export", "store.exports");
  add_record<contracts::Script>(router, "store.script", "store.scripts");
  add_record<contracts::ConflictDisclosure>(router, "store.conflict", "store.conflicts");
  add_record<contracts::Idea>(router, "store.idea", "store.ideas");
  add_record<contracts::EditorialLine>(router, "store.line", "store.lines");
  add_record<contracts::SearchStrategy>(router, "store.search_strategy", "store.search_strategies");

  // These reads do not fit the template: the profile takes no id, pieces go through their own
  // store functions, and assets are read from their table with SQL.
  router.add<NoArgs>("store.brand_profile", [](Context ctx, NoArgs) { return brand_profile(ctx); });
  router.add<IdArg>("store.piece", [](Context ctx, IdArg args) {
    return core::store::get_piece<contracts::ContentPiece>(*ctx->store, args.id);
  });
  router.add<StoreListArgs>("store.pieces", [](Context ctx, StoreListArgs args) { return list_pieces(ctx, args); });
  router.add<IdArg>("store.asset", [](Context ctx, IdArg args) { return get_asset(ctx, args.id); });
  router.add<StoreListArgs>("store.assets", [](Context ctx, StoreListArgs args) { return list_assets(ctx, args); });
  router.add<HistoryArgs>("store.history", [](Context ctx, HistoryArgs args) { return history(ctx, args); });
}

// A new group of core commands can be reached through this function only once its call is added
// here. Each group adds to the same router.
void register_all(core::router::CommandRouter& router) {
  register_store_reads(router);
  register_app_commands(router);
  register_job_commands(router);
  register_project_commands(router);
  register_folder_commands(router);
}

}  // namespace core::commands
