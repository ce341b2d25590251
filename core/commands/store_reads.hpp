// The pair of "store." read commands of one record type the record store keeps as a JSON
// document: "store.{x}" reads one record by id, "store.{x}s" lists them. The core registers the
// pairs of the records it declares (core/commands/store_reads.cpp); an area whose record's storage
// is declared in the area (a `core::store::Stored<T>` specialisation of its own) registers its pair
// from its own registration with this template, so the core never includes an area.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands/args.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/store/store.hpp"

namespace core::commands {

inline constexpr std::int64_t kDefaultListLimit = 500;
inline constexpr std::int64_t kMaxListLimit = 10000;

// The list shared by every JSON-document record: filtered when both key and value are given
// (no limit), otherwise the newest records up to the limit (default 500, within 1..10000).
template <class T>
contracts::Result<std::vector<T>> store_list(const core::router::Context& ctx, const StoreListArgs& args) {
  if (args.key && args.value) return ctx->store->list_by<T>(*args.key, *args.value);
  return ctx->store->list_all<T>(clamp_limit(args.limit, kDefaultListLimit, 1, kMaxListLimit));
}

// Registers `get_name` (one record by id; NOT_FOUND when absent) and `list_name` for T.
template <class T>
void add_store_reads(core::router::CommandRouter& router, const std::string& get_name, const std::string& list_name) {
  router.add<IdArg>(get_name, [](core::router::Context ctx, IdArg args) { return ctx->store->get<T>(args.id); });
  router.add<StoreListArgs>(list_name,
                            [](core::router::Context ctx, StoreListArgs args) { return store_list<T>(ctx, args); });
}

}  // namespace core::commands
