/*
 * Turns claims and library sources into AI link proposals in two steps that may lie hours apart.
 * prepare numbers the claims, gathers the sources, hands the request to the gateway and stores the
 * claim and source ids under the token it gets back. run reads that row by its token, has the
 * gateway complete the request, deletes the row and lets validate_proposals turn the answer into
 * proposals or refuse it whole. The row is what ties the two steps together: the sentence numbers
 * in an answer mean something only against the claim order stored there, so run needs an earlier
 * prepare.
 */
#include "evidence/ai/links.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/traits.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/text.hpp"

namespace evidence::ai {

namespace {

namespace ce = contracts::evidence;
using contracts::AppError;
using contracts::ErrorCode;

constexpr std::string_view kNoManualLink = "No se ha creado ningún enlace. Puedes enlazar las fuentes a mano.";

AppError with_recovery(AppError e, std::string_view recovery) {
  e.recovery = std::string(recovery);
  return e;
}

// Every rule broken by an answer gives the user the same message; the particular rule goes only
// into the detail.
AppError broken_rule(std::string_view rule) {
  AppError e = AppError::make(ErrorCode::ProviderError,
                              "La respuesta de la IA no cumple el formato exigido y se ha descartado entera.");
  e.detail = std::string(rule);
  return with_recovery(std::move(e), kNoManualLink);
}

// The first `limit` Unicode scalar values of a UTF-8 text (continuation bytes never start one).
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The count is compared before it grows, so the cut falls where character limit + 1 starts.
    // With limit 2, "año" (bytes a, C3, B1, o) is cut at byte 3 and gives "añ", never half a
    // character.
    if (chars++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Runs one statement on a lease of its own, binding the values to the ? marks in order. Two calls
// in a row, such as the purge and the insert in prepare, therefore use two separate leases.
contracts::Status exec(const AppContext& ctx, std::string_view sql, const auto&... values) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(values...); !st) return st;
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

// Keeps three outcomes apart: a database failure is the outer error, an unknown token is an empty
// optional, and a row whose context is NULL gives an empty text.
Result<std::optional<std::string>> pending_context_text(const AppContext& ctx, const std::string& token) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "SELECT context FROM evidence_ai_pending WHERE token = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, token); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->column_text(0).value_or("")};
}

// A whole, non-negative JSON number literal: no fraction, no exponent, fits 64 bits.
std::optional<std::uint64_t> whole_number(const nlohmann::json& v) {
  // The type the JSON parser chose is test enough: 3 is stored as unsigned, -3 as signed, and 3.0,
  // 3e0 or a number too large for 64 bits as floating point, which falls through to the refusal.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);  // "-0"
  }
  return std::nullopt;
}

// The match is exact and case-sensitive. These four names also stand in the enum of output_schema,
// so a new relation has to be added in both places or validate_proposals will refuse it.
std::optional<ce::EvidenceRelation> relation_of(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "SUPPORTS") return ce::EvidenceRelation::Supports;
  if (s == "PARTIALLY_SUPPORTS") return ce::EvidenceRelation::PartiallySupports;
  if (s == "CONTRADICTS") return ce::EvidenceRelation::Contradicts;
  if (s == "CONTEXT") return ce::EvidenceRelation::Context;
  return std::nullopt;
}

}  // namespace

AiAvailability availability(const AppContext& ctx) {
  const auto gateway = ctx.services.ai();
  if (!gateway) {
    return {false,
            "Lumivale Cloud sin conectar: la detección de afirmaciones funciona por reglas deterministas, sin conexión."};
  }
  auto provider = gateway->provider_for(contracts::ai::AiTask::ClaimCheck);
  // A failed provider lookup is reported as "not available" with the error's own message as the
  // note, so the caller gets a plain answer instead of an error.
  if (!provider) return {false, provider.error().message};
  if (!*provider) {
    return {false, "Lumivale Cloud no está conectado para revisar afirmaciones. Todo lo demás funciona sin conexión."};
  }
  // Concatenated: the label is the user's own text.
  return {true, "Propuestas opcionales con " + (*provider)->label + " (" + (*provider)->model +
                    "). Solo se envía texto, con tu autorización."};
}

// States the same rules that validate_proposals checks again on the answer: closed key sets,
// 1-based claim numbers, listed sources and four relations. rationale is left out of the required
// keys, which is why the validator accepts an item without it.
nlohmann::json output_schema(std::size_t claims, const std::vector<std::string>& allowed_source_ids) {
  using json = nlohmann::json;
  // Counts at least one source, so that maxItems does not fall to 0 for an empty set. Otherwise it
  // allows one link per pair: 5 claims and 3 sources give 15.
  const std::size_t sources = std::max<std::size_t>(allowed_source_ids.size(), 1);
  json link = {{"type", "object"},
               {"additionalProperties", false},
               {"required", {"claim_index", "source_id", "relation"}},
               {"properties",
                {{"claim_index", {{"type", "integer"}, {"minimum", 1}, {"maximum", claims}}},
                 {"source_id", {{"type", "string"}, {"enum", allowed_source_ids}}},
                 {"relation",
                  {{"type", "string"}, {"enum", {"SUPPORTS", "PARTIALLY_SUPPORTS", "CONTRADICTS", "CONTEXT"}}}},
                 {"rationale", {{"type", "string"}, {"maxLength", kMaxRationaleChars}}}}}};
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"links"}},
          {"properties", {{"links", {{"type", "array"}, {"maxItems", claims * sources}, {"items", std::move(link)}}}}}};
}

// One claim with one source gives 410, two claims with three sources give 1460, and three with
// three would need 2090 and are held at 1500. The lower bound takes effect only when one of the
// counts is zero.
std::uint32_t answer_budget(std::size_t claims, std::size_t sources) {
  const std::uint64_t wanted = 200 + 210 * static_cast<std::uint64_t>(claims) * static_cast<std::uint64_t>(sources);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(wanted, kMinAnswerTokens, kMaxAnswerTokens));
}

// Everything that can be refused locally (scope, claims, sources) is checked before the gateway is
// handed anything. The context row comes last because its key is the token the gateway returns.
Result<contracts::ai::PendingAiRequest> prepare(const AppContext& ctx, const AiLinksPrepareArgs& args) {
  const auto gateway = ctx.services.ai();
  if (!gateway) {
    return contracts::fail(AppError::make(ErrorCode::Unsupported,
                                          "Lumivale Cloud no está conectado. Las reglas siguen funcionando sin conexión."));
  }

  std::vector<ce::Claim> claims;
  std::optional<std::string> project;
  if (args.piece_id) {
    auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, *args.piece_id);
    if (!piece) return contracts::fail(std::move(piece).error());
    auto of_piece = evidence::claims::for_piece(ctx, *piece);
    if (!of_piece) return contracts::fail(std::move(of_piece).error());
    claims = std::move(*of_piece);
    project = piece->project_id;
  } else if (args.script_id) {
    auto of_script = ctx.store->list_by<ce::Claim>("script_id", *args.script_id);
    if (!of_script) return contracts::fail(std::move(of_script).error());
    // Claims that also belong to a piece are handled under that piece, so a script request covers
    // only the script's own. Such a request carries no project id either.
    std::erase_if(*of_script, [](const ce::Claim& c) { return c.piece_id.has_value(); });
    claims = std::move(*of_script);
  } else {
    return contracts::fail(AppError::invalid("Indica el guion o la pieza."));
  }
  // An empty claim list has to stop here: the schema would otherwise ask for a claim_index of at
  // least 1 and at most 0.
  if (claims.empty()) {
    return contracts::fail(
        with_recovery(AppError::invalid("No hay afirmaciones detectadas todavía."), "Pulsa «Detectar afirmaciones» primero."));
  }

  // Order decides who gets a place: sources already linked to the claims come first, then the
  // extra ones. With 10 distinct linked sources and 5 new extras, only the first 2 extras fit
  // within the limit of 12.
  std::vector<std::string> candidates;
  for (const auto& c : claims) {
    for (const auto& link : c.links) candidates.push_back(link.source_id);
  }
  candidates.insert(candidates.end(), args.extra_source_ids.begin(), args.extra_source_ids.end());
  std::vector<ce::SourceRecord> taken;
  for (const auto& id : candidates) {
    if (taken.size() == kMaxSources) break;
    // Repeated ids are skipped before the lookup and take up no place. An id that is not in the
    // library is passed over as well, while a store failure ends the whole request.
    if (std::any_of(taken.begin(), taken.end(), [&](const ce::SourceRecord& s) { return s.id == id; })) continue;
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return contracts::fail(std::move(source).error());
    if (*source) taken.push_back(std::move(**source));
  }
  if (taken.empty()) {
    return contracts::fail(with_recovery(AppError::invalid("No hay fuentes en la biblioteca que proponer."),
                                         "Importa fuentes por DOI o PMID y vuelve a intentarlo."));
  }

  PendingContext context;
  contracts::ai::AiTextRequest request;
  request.task = contracts::ai::AiTask::ClaimCheck;
  request.project_id = std::move(project);
  request.system = std::string(kSystemText);
  // Sentence i + 1 in the text and claim_ids[i] in the context must be the same claim, because
  // validate_proposals maps a claim_index of 2 back to claim_ids[1]. Filtering or sorting in only
  // one of the two would attach proposals to the wrong claims.
  for (std::size_t i = 0; i < claims.size(); ++i) {
    context.claim_ids.push_back(claims[i].id);
    if (i > 0) request.user_text += '\n';
    request.user_text += std::to_string(i + 1) + ". " + claims[i].text;
  }
  // Source texts travel in the untrusted blocks, apart from the numbered claims. The title comes
  // first, so the cut at kMaxBlockChars normally costs the end of the abstract. The allowed ids
  // are kept without the "source:" prefix of the block label.
  for (const auto& s : taken) {
    context.allowed_source_ids.push_back(s.id);
    const std::string text = "Título: " + s.title + "\nResumen: " + s.abstract_text.value_or("(sin resumen disponible)");
    request.untrusted.push_back(contracts::ai::UntrustedBlock{"source:" + s.id, first_chars(text, kMaxBlockChars)});
  }
  // The request, its schema and the stored context all take the same closed set, so an id allowed
  // by one is allowed by the others.
  request.allowed_source_ids = context.allowed_source_ids;
  request.json_schema = output_schema(claims.size(), context.allowed_source_ids);
  request.max_output_tokens = answer_budget(claims.size(), taken.size());

  auto pending = gateway->prepare(std::move(request));
  if (!pending) return pending;
  // One time serves both the purge and the new row. A row written yesterday at 10:00 is gone after
  // a prepare at 10:01 today, and run then reports its token as not found.
  const std::string now = contracts::ids::now_ts();
  // Instants compared, not texts; a time SQLite cannot read is never purged.
  if (auto st = exec(ctx, "DELETE FROM evidence_ai_pending WHERE julianday(created_at) < julianday(?) - 1.0", now); !st) {
    return contracts::fail(std::move(st).error());
  }
  if (auto st = exec(ctx, "INSERT OR REPLACE INTO evidence_ai_pending(token, context, created_at) VALUES (?,?,?)",
                     pending->token, contracts::json::to_text(context), now);
      !st) {
    return contracts::fail(std::move(st).error());
  }
  return pending;
}

// Checks each item completely before adding it, and gives either the whole list or an error, never
// the part read so far. An empty "links" list is valid and yields no proposals. claim_ids must be
// in the order in which the sentences were numbered.
Result<std::vector<AiLinkProposal>> validate_proposals(const nlohmann::json& answer,
                                                       const std::vector<std::string>& claim_ids,
                                                       const std::vector<std::string>& allowed_source_ids) {
  if (!answer.is_object()) return contracts::fail(broken_rule("la salida no es un objeto"));
  for (const auto& [k, v] : answer.items()) {
    if (k != "links") return contracts::fail(broken_rule("propiedades no permitidas en la raíz"));
  }
  const auto links = answer.find("links");
  if (links == answer.end() || !links->is_array()) return contracts::fail(broken_rule("falta la lista «links»"));

  std::vector<AiLinkProposal> out;
  std::set<std::pair<std::uint64_t, std::string>> taken;
  for (const auto& item : *links) {
    if (!item.is_object()) return contracts::fail(broken_rule("elemento que no es un objeto"));
    for (const auto& [k, v] : item.items()) {
      if (k != "claim_index" && k != "source_id" && k != "relation" && k != "rationale") {
        return contracts::fail(broken_rule("propiedades no permitidas en un enlace"));
      }
    }
    const auto index_field = item.find("claim_index");
    const auto index = index_field == item.end() ? std::nullopt : whole_number(*index_field);
    if (!index) return contracts::fail(broken_rule("claim_index no es un entero"));
    // Guards the claim_ids[*index - 1] below: with 3 claims, 1 to 3 pass, while 0 would wrap
    // around to a huge position.
    if (*index < 1 || *index > claim_ids.size()) return contracts::fail(broken_rule("claim_index fuera de rango"));
    const auto source_field = item.find("source_id");
    if (source_field == item.end() || !source_field->is_string()) {
      return contracts::fail(broken_rule("source_id no es texto"));
    }
    const auto& source_id = source_field->get_ref<const std::string&>();
    if (std::find(allowed_source_ids.begin(), allowed_source_ids.end(), source_id) == allowed_source_ids.end()) {
      return contracts::fail(broken_rule("source_id fuera del conjunto cerrado autorizado"));
    }
    const auto relation_field = item.find("relation");
    const auto relation = relation_field == item.end() ? std::nullopt : relation_of(*relation_field);
    if (!relation) return contracts::fail(broken_rule("relation no reconocida"));
    std::string rationale;
    // A null rationale counts as missing and leaves the text empty. One that is too long is
    // shortened, not refused, unlike the other breaches.
    if (const auto r = item.find("rationale"); r != item.end() && !r->is_null()) {
      if (!r->is_string()) return contracts::fail(broken_rule("rationale no es texto"));
      rationale = first_chars(r->get_ref<const std::string&>(), kMaxRationaleChars);
    }
    // The first link for a claim and source wins, even if a later one names another relation:
    // SUPPORTS followed by CONTRADICTS for the same pair keeps SUPPORTS. As this comes after the
    // checks, a malformed repeat still discards the answer.
    if (!taken.emplace(*index, source_id).second) continue;
    out.push_back(AiLinkProposal{claim_ids[*index - 1], source_id, *relation, std::move(rationale)});
  }
  return out;
}

Result<std::vector<AiLinkProposal>> run(const AppContext& ctx, const std::string& token) {
  const auto gateway = ctx.services.ai();
  if (!gateway) return contracts::fail(AppError::make(ErrorCode::Unsupported, "Lumivale Cloud no está conectado."));
  // The context is read and decoded before the gateway is called, so an unknown token or an
  // unreadable row ends here without a request being completed.
  auto text = pending_context_text(ctx, token);
  if (!text) return contracts::fail(std::move(text).error());
  if (!*text) return contracts::fail(AppError::not_found("petición pendiente"));
  auto context = contracts::json::from_text<PendingContext>(**text);
  if (!context) return contracts::fail(AppError::from_json(context.error().text()));

  contracts::traits::NoProgress progress;
  auto response = gateway->complete_pending(token, progress);
  if (!response) return contracts::fail(std::move(response).error());
  // A gateway failure returns above and leaves the row in place. Once there is a response the row
  // goes, even if the answer then turns out to be invalid, and a new attempt needs a new prepare.
  if (auto st = exec(ctx, "DELETE FROM evidence_ai_pending WHERE token = ?", token); !st) {
    return contracts::fail(std::move(st).error());
  }

  auto answer = contracts::ai::answer_as_json(*response);
  if (!answer) {
    return contracts::fail(with_recovery(
        AppError::make(ErrorCode::ProviderError, "La IA no ha devuelto JSON válido y su respuesta se ha descartado."),
        kNoManualLink));
  }
  return validate_proposals(*answer, context->claim_ids, context->allowed_source_ids);
}

void register_commands(core::router::CommandRouter& router) {
  using core::router::Context;
  router.add<core::router::NoArgs>("evidence.ai_status",
                                   [](Context c, core::router::NoArgs) -> Result<AiAvailability> { return availability(*c); });
  router.add<AiLinksPrepareArgs>("evidence.ai_links_prepare", [](Context c, AiLinksPrepareArgs a) { return prepare(*c, a); });
  router.add<TokenArg>("evidence.ai_links_run", [](Context c, TokenArg a) { return run(*c, a.token); });
}

}  // namespace evidence::ai
