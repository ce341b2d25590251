/*
 * Shows, edits, resets, deletes and tries out stored searches, keeping them in step with the rules
 * of their area. An edit or reset loads the record, changes a copy, saves it and clears what the
 * provider reported about the old query; a trial sends one request and saves nothing. The rules
 * are rebuilt from the current profile when needed, so a search can stop matching them because its
 * area changed. What the user gets back joins the record with its row in the run-state table and
 * with that comparison.
 */
#include <fmt/format.h>

#include <algorithm>

#include "contracts/ids.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/providers/strategies.hpp"
#include "library/areas/areas.hpp"
#include "library/areas/sql.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas::strategies {

using contracts::fail;
namespace evp = evidence::providers;

namespace {

// Replaces the rule's explanation after an edit, since the old text would describe a query that is
// no longer sent.
constexpr std::string_view kEditedExplanation =
    "Consulta editada a mano: se envía tal cual la has escrito. Pulsa «Probar consulta» para ver cómo la interpreta "
    "el proveedor.";

// Turns a missing area into an error for callers that cannot go on without rules, such as reset.
// Viewing and updating accept a missing area and use area_of directly.
Result<FocusArea> area_in_profile(AppContext& ctx, const SearchStrategy& s) {
  auto area = area_of(ctx, s);
  if (!area) return fail(std::move(area.error()));
  if (!*area) {
    return fail(AppError::not_found("área de la estrategia")
                    .with_recovery("El área ya no existe: elimina la estrategia o vuelve a crear el área."));
  }
  return std::move(**area);
}

// A failure to get the descriptors is passed on instead of building without them: they influence
// the OpenAlex terms, so the rules could come out different and an unedited search would look
// edited.
Result<std::vector<Built>> rules_of(AppContext& ctx, const FocusArea& area) {
  auto details = mesh_details(ctx, area);
  if (!details) return fail(std::move(details.error()));
  return build(area, *details);
}

// One count-only request; the check's total, translation and warnings.
Result<StrategyCheck> send_check(AppContext& ctx, const SearchStrategy& s, const std::string& sent) {
  const auto base = evp::endpoints(ctx);
  StrategyCheck out;
  if (s.provider == kPubmed) {
    // retmax=0 asks for the count without any article ids. The term is encoded because queries
    // hold quotes, brackets and spaces. The key parameter follows it directly, so it has to bring
    // its own "&" or be empty.
    const std::string url =
        fmt::format("{}/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&retmax=0&term={}{}", base.pubmed,
                    evp::form_encode(textutil::trim_ws(sent)), evp::strategies::pubmed_key_param(ctx));
    auto answer = evp::fetch(ctx, {std::string(evp::kOriginPubmed), url, std::string(evp::kAcceptJson)});
    if (!answer) return fail(std::move(answer.error()));
    // The status goes into the detail, which outcome_message later shows in brackets after the
    // message.
    if (answer->status < 200 || answer->status > 299) {
      return fail(AppError::make(contracts::ErrorCode::ProviderError,
                                 fmt::format("El proveedor ({}) ha devuelto un error.", evp::kOriginPubmed))
                      .with_detail(fmt::format("HTTP {}", answer->status)));
    }
    auto read = evp::strategies::parse_pubmed_search(answer->body);
    if (!read) return fail(std::move(read.error()));
    out.total = read->count;
    if (read->query_translation && !read->query_translation->empty()) out.translation = read->query_translation;
    out.warnings = read->warnings;
    return out;
  }
  // Reached for OpenAlex: the caller resolves the search first, and that refuses any provider
  // other than the two. This branch fills in the total alone, leaving translation and warnings as
  // they start.
  auto url = evp::strategies::openalex_url(base.openalex, sent, 1);
  if (!url) return fail(AppError::invalid(url.error()));
  *url += evp::key_param(ctx, "evidence.openalex_api_key", "&api_key=");
  auto answer = evp::strategies::fetch_uncached(ctx, {std::string(evp::kOriginOpenAlex), *url, std::string(evp::kAcceptJson)});
  if (!answer) return fail(std::move(answer.error()));
  if (answer->status == 404) {
    return fail(AppError::make(contracts::ErrorCode::ProviderError, "OpenAlex no ha aceptado la consulta.")
                    .with_detail("HTTP 404"));
  }
  auto page = evp::strategies::parse_openalex_list(answer->body);
  if (!page) return fail(std::move(page.error()));
  out.total = page->total;
  return out;
}

}  // namespace

// Missing rules and an empty list have the same effect: the search is shown as not matching.
Result<StrategyView> view(AppContext& ctx, const SearchStrategy& s, const std::optional<std::vector<Built>>& rules) {
  StrategyView v;
  v.strategy = s;
  v.provider_label = std::string(provider_label(s.provider));
  auto resolved = resolve(s, std::chrono::system_clock::now());
  // A search that cannot be resolved is still shown, with its trimmed stored text, so that the
  // user can see and correct it.
  v.resolved_query = resolved ? *resolved : std::string(textutil::trim_ws(s.query));
  v.matches_rules = rules && matching(*rules, s, true) != nullptr;
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, "SELECT * FROM novelty_strategy_state WHERE strategy_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, s.id); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // No state row is a normal case, not an error; the run fields simply stay unset.
  if (!*row) return v;
  // Columns are looked up by name, so the SELECT * does not depend on their order in the table.
  const auto text = [&](std::string_view col) { return st->column_text(st->column_index(col)); };
  v.next_attempt_at = text("next_attempt_at");
  v.last_error = text("last_error");
  v.last_success_at = text("last_success_at");
  // The NULL test keeps an unknown total apart from a real total of 0.
  if (const int col = st->column_index("last_total"); !st->column_is_null(col)) {
    // Clamping before the cast prevents wrap-around: -1 becomes 0 and 5000000000 becomes
    // 4294967295.
    v.last_total = static_cast<std::uint32_t>(std::clamp<std::int64_t>(st->column_int64(col), 0, UINT32_MAX));
  }
  v.last_translation = text("last_translation");
  if (auto w = text("warnings")) {
    auto parsed = contracts::json::from_text<std::vector<std::string>>(*w);
    // Warnings that cannot be parsed are left out, and the rest of the view is still returned.
    if (parsed) v.warnings = std::move(*parsed);
  }
  return v;
}

// Has three results: an error if the profile cannot be read, an empty optional if the area is
// gone, or a copy of the area.
Result<std::optional<FocusArea>> area_of(AppContext& ctx, const SearchStrategy& s) {
  auto p = profile(ctx);
  if (!p) return fail(std::move(p.error()));
  for (const auto& a : p->focus_areas) {
    if (a.id == s.focus_area_id) return std::optional<FocusArea>(a);
  }
  return std::optional<FocusArea>();
}

// Builds the rules for a single search. A caller showing several searches of one area can build
// them once and pass them to view instead.
Result<StrategyView> view_one(AppContext& ctx, const SearchStrategy& s) {
  auto area = area_of(ctx, s);
  if (!area) return fail(std::move(area.error()));
  std::vector<Built> rules;
  if (*area) {
    auto built = rules_of(ctx, **area);
    if (!built) return fail(std::move(built.error()));
    rules = std::move(*built);
  }
  return view(ctx, s, rules);
}

Result<std::vector<SearchStrategy>> of_area(AppContext& ctx, std::string_view focus_area_id) {
  auto list = ctx.store->list_by<SearchStrategy>("focus_area_id", focus_area_id);
  if (!list) return fail(std::move(list.error()));
  std::stable_sort(list->begin(), list->end(), [](const SearchStrategy& a, const SearchStrategy& b) {
    const auto key = [](const SearchStrategy& s) {
      // false sorts before true, so PubMed comes first and, within a provider, articles before
      // guidelines, the same order in which the rules are built. The id settles ties, for instance
      // between two searches with the same provider and purpose.
      return std::tuple(s.provider != kPubmed, s.purpose == StrategyPurpose::Guidelines, std::string_view(s.id));
    };
    return key(a) < key(b);
  });
  return list;
}

// The search itself goes first, then its run state and its hits, both found by its id. The first
// failure ends the sequence and is returned.
Status delete_with_state(AppContext& ctx, std::string_view strategy_id) {
  if (auto gone = ctx.store->remove<SearchStrategy>(strategy_id); !gone) return fail(std::move(gone.error()));
  if (auto st = sql::exec(ctx, "DELETE FROM novelty_strategy_state WHERE strategy_id = ?", strategy_id); !st) {
    return fail(std::move(st.error()));
  }
  if (auto st = sql::exec(ctx, "DELETE FROM novelty_hits WHERE strategy_id = ?", strategy_id); !st) {
    return fail(std::move(st.error()));
  }
  return {};
}

Status clear_provider_feedback(AppContext& ctx, std::string_view strategy_id) {
  // These columns describe the query last sent and would mislead after a change; clearing failures
  // and next_attempt_at also drops any waiting time. last_success_at is kept. The warnings become
  // '[]' because view reads them as a JSON list. A search without a state row is left as it is,
  // and that counts as success.
  auto st = sql::exec(ctx,
                      "UPDATE novelty_strategy_state SET failures = 0, next_attempt_at = NULL, last_error = NULL, "
                      "last_total = NULL, last_sent = NULL, last_translation = NULL, warnings = '[]' "
                      "WHERE strategy_id = ?",
                      strategy_id);
  if (!st) return fail(std::move(st.error()));
  return {};
}

// Applies the query first, then the window, then the switch. Both inputs are checked before
// anything is written, so a refused value leaves the stored search untouched.
Result<StrategyView> update(AppContext& ctx, const StrategyUpdateArgs& args) {
  auto got = ctx.store->get<SearchStrategy>(args.id);
  if (!got) return fail(std::move(got.error()));
  SearchStrategy s = std::move(*got);
  bool changed = false;
  if (args.query) {
    // Trimmed before the comparison, so added outer spaces do not mark the search as edited.
    const std::string q(textutil::trim_ws(*args.query));
    if (auto ok = validate_query(s.provider, q); !ok) return fail(std::move(ok.error()));
    if (q != s.query) {
      s.query = q;
      changed = true;
    }
    if (s.provider == kPubmed) {
      // A typed "last 30 days"[edat] also sets the stored window to 30, keeping number and text
      // equal. OpenAlex queries have no such clause.
      if (auto days = clause_days(q); days && *days != s.recency_days) {
        s.recency_days = *days;
        changed = true;
      }
    }
  }
  if (args.recency_days) {
    const std::uint32_t days = *args.recency_days;
    if (days < 1 || days > evidence::providers::strategies::kMaxRecencyDays) {
      return fail(AppError::invalid("La ventana debe estar entre 1 y 3.650 días."));
    }
    // Comes after the query, so an explicit number wins over a typed clause: 30 in the text and 60
    // here end as 60, with the PubMed clause rewritten to match.
    if (days != s.recency_days) {
      s.recency_days = days;
      if (s.provider == kPubmed) s.query = evidence::providers::strategies::pubmed_set_recency(s.query, days);
      changed = true;
    }
  }
  // Switching a search on or off does not count as a change, so its origin, explanation and last
  // results survive.
  if (args.enabled) s.enabled = *args.enabled;
  if (changed) {
    s.origin = StrategyOrigin::UserEdited;
    s.explanation = std::string(kEditedExplanation);
    // The last outcome and count belong to the previous query or window.
    s.last_outcome.reset();
    s.last_result_count.reset();
    auto area = area_of(ctx, s);
    if (!area) return fail(std::move(area.error()));
    if (*area) {
      auto rules = rules_of(ctx, **area);
      if (!rules) return fail(std::move(rules.error()));
      // Typing the rule's own query and window back in makes the search a rule search again, with
      // the rule's explanation.
      if (const Built* b = matching(*rules, s, true)) {
        s.origin = StrategyOrigin::Rules;
        s.explanation = b->explanation;
      }
    }
    if (auto st = clear_provider_feedback(ctx, s.id); !st) return fail(std::move(st.error()));
  }
  s.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  return view_one(ctx, s);
}

// Overwrites the query, explanation and window with those of the current rule. The id, the
// creation time and the enabled switch stay as they are.
Result<StrategyView> reset(AppContext& ctx, std::string_view id) {
  auto got = ctx.store->get<SearchStrategy>(id);
  if (!got) return fail(std::move(got.error()));
  SearchStrategy s = std::move(*got);
  auto area = area_in_profile(ctx, s);
  if (!area) return fail(std::move(area.error()));
  auto rules = rules_of(ctx, *area);
  if (!rules) return fail(std::move(rules.error()));
  // The query is ignored here because an edited one would not match. The result is null when the
  // area no longer yields such a search, for example a guidelines search after guidelines were
  // turned off for the area.
  const Built* b = matching(*rules, s, false);
  if (b == nullptr) return fail(AppError::invalid("Las reglas no generan esta estrategia para el área tal como está ahora."));
  s.query = b->query;
  s.explanation = b->explanation;
  s.recency_days = b->recency_days;
  s.origin = StrategyOrigin::Rules;
  s.last_outcome.reset();
  s.last_result_count.reset();
  s.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  if (auto st = clear_provider_feedback(ctx, s.id); !st) return fail(std::move(st.error()));
  return view_one(ctx, s);
}

// Changes a local copy that is not saved, so a typed query can be tried before it is stored.
Result<StrategyCheck> check(AppContext& ctx, const StrategyCheckArgs& args) {
  auto got = ctx.store->get<SearchStrategy>(args.id);
  if (!got) return fail(std::move(got.error()));
  SearchStrategy s = std::move(*got);
  if (args.query) {
    const std::string q(textutil::trim_ws(*args.query));
    if (auto ok = validate_query(s.provider, q); !ok) return fail(std::move(ok.error()));
    s.query = q;
    if (s.provider == kPubmed) {
      if (auto days = clause_days(q)) s.recency_days = *days;
    }
  }
  auto sent = resolve(s, std::chrono::system_clock::now());
  // A query that cannot be resolved is returned as an error, whereas a failed request below is
  // reported inside a successful result.
  if (!sent) return fail(AppError::invalid(sent.error()));
  StrategyCheck out;
  out.sent = *sent;
  out.checked_at = contracts::ids::now_ts();
  // Tested after resolving, so the user still sees the text that would have been sent.
  if (ctx.egress->offline_mode()) {
    out.outcome = NetOutcome::Offline;
    out.message = "El modo sin conexión está activado en Ajustes: no se ha enviado nada.";
    return out;
  }
  auto answer = send_check(ctx, s, out.sent);
  if (!answer) {
    // The error code picks the outcome, and the outcome picks the wording. The totals are not
    // filled in, because no answer was read.
    out.outcome = outcome_of(answer.error().code);
    out.message = outcome_message(s.provider, out.outcome, answer.error());
    return out;
  }
  out.total = answer->total;
  out.translation = answer->translation;
  out.warnings = answer->warnings;
  return out;
}

// Blocked destinations count as offline along with network failures, and the offline message names
// both causes. Codes not listed, including ones added later, become a plain error that shows its
// own message.
NetOutcome outcome_of(contracts::ErrorCode code) {
  using contracts::ErrorCode;
  switch (code) {
    case ErrorCode::Timeout:
    case ErrorCode::Network:
    case ErrorCode::Offline:
    case ErrorCode::EgressBlocked:
      return NetOutcome::Offline;
    case ErrorCode::RateLimited:
      return NetOutcome::RateLimited;
    default:
      return NetOutcome::Error;
  }
}

}  // namespace library::areas::strategies
