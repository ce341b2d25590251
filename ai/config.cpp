/*
 * Reads provider rows from the database, picks the row and model for a task, and checks and
 * normalises base addresses. Single and list reads share query_rows, which passes each result
 * through row_to_provider, so both apply the same rules to damaged data. Whether a provider has a
 * key is not a column: it is looked up in the secret store on each read, except for the relay row.
 * The list order decides which provider wins a task, because the callers that choose take the
 * first match.
 */
#include "ai/config.hpp"

#include <algorithm>


#include "contracts/json/dialect.hpp"
#include "core/egress/url_parts.hpp"
#include "core/proc/text.hpp"
#include "core/store/db.hpp"

namespace ai::config {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::ai::AiTask;
using core::store::Statement;

constexpr std::string_view kInvalidUrl = "La URL base del proveedor no es válida.";
constexpr std::string_view kUrlParts =
    "La URL base debe tener solo protocolo, host y ruta (sin usuario, contraseña ni parámetros).";

std::string_view relay_tier(AiTask task) {
  switch (task) {
    case AiTask::ScriptDraft:
    case AiTask::Rewrite:
    case AiTask::HardQuestions:
    case AiTask::CommentReply:
      return "balanced";
    case AiTask::ClaimCheck:
    case AiTask::EditAssistant:
      return "best";
    // Tasks not named above, Summary among them, get the cheapest-sounding tier by default, so a
    // newly added task lands on "fast" until it has a case of its own.
    default:
      return "fast";
  }
}

// The message is general, while the detail names the column that could not be read.
AppError column_error(std::string_view column) {
  return AppError::make(ErrorCode::Database, "No se ha podido leer la base de datos.")
      .with_detail("ai_providers: columna ilegible " + std::string(column));
}

contracts::Result<PricedRow> row_to_provider(core::context::AppContext& ctx, const Statement& st) {
  auto text = [&](std::string_view name) -> contracts::Result<std::string> {
    const int col = st.column_index(name);
    // A column missing from the result and a NULL in it are treated alike, as an unreadable row.
    if (col < 0 || st.column_is_null(col)) return fail(column_error(name));
    return st.column_text(col).value_or("");
  };
  auto integer = [&](std::string_view name) -> contracts::Result<std::int64_t> {
    const int col = st.column_index(name);
    if (col < 0 || st.column_is_null(col)) return fail(column_error(name));
    return st.column_int64(col);
  };
  auto price = [&](std::string_view name) -> contracts::Result<std::optional<double>> {
    const int col = st.column_index(name);
    if (col < 0) return fail(column_error(name));
    // NULL is a valid price and means that none is set; only a missing column is an error.
    if (st.column_is_null(col)) return std::optional<double>();
    return std::optional<double>(st.column_double(col));
  };

  PricedRow out;
  auto& c = out.row.config;
  auto id = text("id");
  if (!id) return fail(id.error());
  c.id = std::move(*id);
  auto tasks = text("tasks");
  if (!tasks) return fail(tasks.error());
  // Text that doesn't parse leaves the list empty and the row readable; the provider then serves
  // no task. The task_models column below is treated the same way, and model_for then falls back
  // to the row's general model.
  if (auto list = contracts::json::from_text<std::vector<AiTask>>(*tasks)) c.tasks = std::move(*list);
  auto models = text("task_models");
  if (!models) return fail(models.error());
  if (auto map = contracts::json::from_text<std::map<std::string, std::string>>(*models)) {
    out.row.task_models = std::move(*map);
  }
  // The relay row counts as having a key without a look in the secret store, so for provider_for
  // only its enabled flag and its tasks matter.
  if (c.id == kRelayProviderId) {
    c.has_key = true;
  } else if (ctx.secrets) {
    auto key = ctx.secrets->get(key_entry(c.id));
    // A failed lookup, a missing entry and an empty value all count as having no key; none of them
    // fails the row.
    c.has_key = key && key->has_value() && !(*key)->empty();
  }
  auto kind = text("kind");
  if (!kind) return fail(kind.error());
  // The column holds the bare code, so it is wrapped as a JSON string to go through the enum's own
  // decoder. Unlike the tasks, an unknown kind fails the row, and with it the whole query.
  auto parsed_kind = contracts::json::from_value<contracts::ai::AiProviderKind>(nlohmann::json(*kind));
  if (!parsed_kind) return fail(AppError::from_json(parsed_kind.error().text()));
  c.kind = *parsed_kind;
  for (auto [name, field] : {std::pair{"label", &c.label}, {"base_url", &c.base_url}, {"model", &c.model}}) {
    auto v = text(name);
    if (!v) return fail(v.error());
    *field = std::move(*v);
  }
  auto enabled = integer("enabled");
  if (!enabled) return fail(enabled.error());
  c.enabled = *enabled != 0;
  auto timeout = integer("timeout_secs");
  if (!timeout) return fail(timeout.error());
  c.timeout_secs = static_cast<std::uint32_t>(*timeout);
  auto max_out = integer("max_output_tokens");
  if (!max_out) return fail(max_out.error());
  c.max_output_tokens = static_cast<std::uint32_t>(*max_out);
  auto in = price("input_price_per_mtok");
  if (!in) return fail(in.error());
  auto outp = price("output_price_per_mtok");
  if (!outp) return fail(outp.error());
  out.input_price = *in;
  out.output_price = *outp;
  return out;
}

// The id must be given exactly when the statement has its one placeholder. The first row that
// cannot be converted ends the query with its error, and the rows already read are dropped.
contracts::Result<std::vector<PricedRow>> query_rows(core::context::AppContext& ctx, std::string_view sql,
                                                     std::optional<std::string_view> id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(lease.error());
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(st.error());
  if (id) {
    if (auto b = st->bind(1, *id); !b) return fail(b.error());
  }
  std::vector<PricedRow> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto row = row_to_provider(ctx, *st);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

std::string ProviderRow::model_for(AiTask task) const {
  // For the relay the map only acts as a switch: when it isn't empty, the tier is worked out from
  // the task and the map's values are not read.
  if (config.id == kRelayProviderId && !task_models.empty()) return std::string(relay_tier(task));
  // An entry made up only of white space counts as absent and yields config.model. Any other entry
  // is returned as stored, untrimmed.
  if (const auto it = task_models.find(task_text(task));
      it != task_models.end() && !core::proc::trim_ws(it->second).empty()) {
    return it->second;
  }
  return config.model;
}

std::string kind_text(contracts::ai::AiProviderKind kind) { return contracts::json::to_value(kind).get<std::string>(); }
// The same code serves as the key of task_models, so a lookup there must go through this function.
std::string task_text(AiTask task) { return contracts::json::to_value(task).get<std::string>(); }

// The id "abc" gives "ai.provider.abc.key". Keys already stored are found only under this form, so
// a change to it would make their providers appear without a key.
std::string key_entry(std::string_view provider_id) { return "ai.provider." + std::string(provider_id) + ".key"; }

contracts::Result<PricedRow> get_row(core::context::AppContext& ctx, std::string_view id) {
  auto rows = query_rows(ctx, "SELECT * FROM ai_providers WHERE id = ?", id);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(AppError::not_found("proveedor de IA"));
  return std::move(rows->front());
}

contracts::Result<std::vector<PricedRow>> list_rows(core::context::AppContext& ctx) {
  // The id breaks ties between rows created at the same time, which keeps the first match for a
  // task stable from one read to the next.
  return query_rows(ctx, "SELECT * FROM ai_providers ORDER BY created_at, id", std::nullopt);
}

contracts::Result<std::optional<PricedRow>> provider_for(core::context::AppContext& ctx, AiTask task) {
  auto rows = list_rows(ctx);
  if (!rows) return fail(rows.error());
  for (auto& r : *rows) {
    const auto& c = r.row.config;
    // Rows that list the task but are disabled or lack a key are skipped, and a later row may
    // serve it. If none fits, the result is an empty optional and not an error.
    if (c.enabled && c.has_key && std::find(c.tasks.begin(), c.tasks.end(), task) != c.tasks.end()) {
      return std::optional<PricedRow>(std::move(r));
    }
  }
  return std::optional<PricedRow>();
}

contracts::Result<BaseUrl> parse_base_url(std::string_view text) {
  const std::string trimmed(core::proc::trim_ws(text));
  auto u = core::egress::url_parts(trimmed);
  if (!u) return fail(AppError::invalid(std::string(kInvalidUrl)));
  auto host = u->host;
  if (host.empty()) return fail(AppError::invalid(std::string(kUrlParts)));
  // Only ASCII letters are changed, whatever the locale. The loopback comparison below needs this,
  // as it matches lower-case names exactly.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!u->user.empty() || u->has_password || u->has_query) return fail(AppError::invalid(std::string(kUrlParts)));
  BaseUrl out;
  out.loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
  const auto& scheme = u->scheme;
  if (!(scheme == "https" || (scheme == "http" && out.loopback))) {
    return fail(AppError::invalid("La URL base debe usar https://.")
                    .with_recovery("Solo se admite http:// para un servidor en este mismo equipo (localhost), y "
                                   "únicamente en modo desarrollo."));
  }
  auto url = u->url;
  if (!url) return fail(AppError::invalid(std::string(kInvalidUrl)));
  // The parser keeps the host as written; the stored form has it in lower case.
  if (const auto at = url->find("://"); at != std::string::npos) {
    const auto start = at + 3;
    // The host ends at the first slash or colon, or at the end of the text. For an IPv6 host the
    // search starts at the closing bracket, since the colons inside would otherwise end it too
    // early. With scheme http followed by LOCALHOST:8080/v1, start is 7 and end is 16, so only the
    // host is lowered and the path keeps its case.
    const auto end = std::min(url->find_first_of("/:", start + (url->compare(start, 1, "[") == 0 ? url->find(']', start) - start : 0)), url->size());
    for (auto i = start; i < end; ++i) {
      const char c = (*url)[i];
      if (c >= 'A' && c <= 'Z') (*url)[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  while (!url->empty() && url->back() == '/') url->pop_back();
  // Trailing slashes are gone by now, so an address written with or without them gives the same
  // url.
  out.url = std::move(*url);
  out.host = std::move(host);
  return out;
}

}  // namespace ai::config
