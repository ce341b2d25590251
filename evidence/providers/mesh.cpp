/*
 * Turns a free-text term into MeSH descriptors with two blocking requests: lookup sends the
 * collapsed term to esearch, and the uids in that answer form the esummary request whose entries
 * become the descriptors. Both parsers work on plain body texts, so they need neither a context
 * nor a network, and they share the small helpers for reading JSON, collecting string arrays and
 * building errors. One time stamp, taken between the two requests, goes onto the lookup and its
 * descriptors. The first step that fails ends the lookup with its error; no partial result is
 * returned.
 */
#include "evidence/providers/mesh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/text.hpp"

namespace evidence::providers::mesh {

using contracts::ErrorCode;
using nlohmann::json;

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "año" is four bytes but
// counts as 3, so accented letters do not use up the length limit of lookup twice.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

AppError invalid(std::string_view message) {
  return AppError::make(ErrorCode::InvalidInput, std::string(message));
}

// For a body that is valid JSON but lacks a needed object. It has the same sentence and retryable
// flag as a syntax error, so the detail is what tells the two apart.
AppError missing_part(std::string detail) { return unreadable_answer(kUnreadable, std::move(detail), true); }

Result<json> read(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    return contracts::fail(unreadable(e, body));
  }
}

// Takes the result of member() unchecked: a null pointer or a value that is no array gives an
// empty list. Elements that are not strings are dropped without an error.
std::vector<std::string> texts_of(const json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& v : *array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The size check has to come first: it keeps ui[0] off an empty text and refuses a bare "D", for
// which all_of over no characters would be true.
bool descriptor_ui(const std::string& ui) {
  return ui.size() >= 2 && ui[0] == 'D' &&
         std::all_of(ui.begin() + 1, ui.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

AppError unreadable(const json::parse_error& error, std::string_view body) {
  return unreadable_answer(kUnreadable, json_fault_detail(error, body), true);
}

Result<MeshSearch> parse_mesh_esearch(std::string_view body) {
  auto doc = read(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  const json* result = member(*doc, "esearchresult");
  // Looked for before the object check, which works because text_member accepts a null pointer. A
  // search the service refuses is thus reported with the service's own text as detail.
  if (auto error = text_member(result, "ERROR")) {
    auto e = AppError::make(ErrorCode::ProviderError, "La NLM no ha aceptado la búsqueda en el tesauro MeSH.");
    e.detail = std::move(*error);
    return contracts::fail(std::move(e));
  }
  if (!result || !result->is_object()) return contracts::fail(missing_part("falta esearchresult"));
  MeshSearch out;
  out.ids = texts_of(member(*result, "idlist"));
  // Read as a decimal text; a JSON number or a missing member leaves 0. It is the total the
  // service reports, so it can exceed the number of ids, which retmax limits.
  if (auto count = text_member(result, "count")) out.count = parse_u32_or_zero(*count);
  if (const json* errors = member(*result, "errorlist")) out.phrases_not_found = texts_of(member(*errors, "phrasesnotfound"));
  if (auto translation = text_member(result, "querytranslation"); translation && !translation->empty()) {
    out.query_translation = std::move(translation);
  }
  return out;
}

Result<std::vector<MeshDescriptor>> parse_mesh_esummary(std::string_view body, const std::vector<std::string>& uids,
                                                        std::string_view retrieved_at) {
  auto doc = read(body);
  if (!doc) return contracts::fail(std::move(doc).error());
  const json* result = member(*doc, "result");
  if (!result || !result->is_object()) return contracts::fail(missing_part("falta result"));
  std::vector<MeshDescriptor> out;
  // The uids drive the loop, not the members of the JSON object, whose own order would lose the
  // relevance order of the search.
  for (const auto& uid : uids) {
    const json* entry = member(*result, uid.c_str());
    if (!entry) continue;
    // An empty optional is unequal to any text, so an entry without a record type is skipped like
    // one of another type.
    if (text_member(entry, "ds_recordtype") != "descriptor") continue;
    auto ui = text_member(entry, "ds_meshui");
    if (!ui || !descriptor_ui(*ui)) continue;
    auto terms = texts_of(member(*entry, "ds_meshterms"));
    // The first term becomes the name, so an empty list must be dropped before front() and begin()
    // + 1 are used below.
    if (terms.empty() || text::trim(terms.front()).empty()) continue;
    // Must run before ui is moved into the new descriptor. The first entry with a given ui wins.
    if (std::any_of(out.begin(), out.end(), [&](const MeshDescriptor& d) { return d.ui == *ui; })) continue;
    MeshDescriptor d;
    d.ui = std::move(*ui);
    d.name = std::move(terms.front());
    // Starts at the second term because the first was just moved into the name: terms A, B, C give
    // the name A and the entry terms B, C.
    d.entry_terms.assign(std::make_move_iterator(terms.begin() + 1), std::make_move_iterator(terms.end()));
    if (auto note = text_member(entry, "ds_scopenote")) {
      const auto trimmed = text::trim(*note);
      if (!trimmed.empty()) d.scope_note = std::string(trimmed);
    }
    if (const json* links = member(*entry, "ds_idxlinks"); links && links->is_array()) {
      for (const auto& link : *links) {
        if (auto tree = text_member(link, "treenum")) d.tree_numbers.push_back(std::move(*tree));
      }
    }
    d.retrieved_at = std::string(retrieved_at);
    out.push_back(std::move(d));
  }
  return out;
}

Result<MeshLookup> lookup(const AppContext& ctx, std::string_view term, std::uint32_t limit) {
  MeshLookup out;
  out.term = text::squash_ws(term);
  // Tested after collapsing, so a term of nothing but white space is refused too.
  if (out.term.empty()) return contracts::fail(invalid("Escribe un término para buscarlo en el tesauro MeSH."));
  if (scalar_count(out.term) > kMaxTermChars) {
    return contracts::fail(invalid("El término es demasiado largo para buscarlo en el tesauro MeSH."));
  }
  const std::string base = endpoints(ctx).pubmed;
  const std::string key = pubmed::api_key_param(ctx);
  // A limit of 0 asks for 1 uid and a limit of 50 for 20.
  const std::uint32_t retmax = std::clamp<std::uint32_t>(limit, 1, kMaxUids);
  // The key text follows the encoded term directly, so it has to bring its own separator. The same
  // holds for the summary URL.
  const std::string search_url =
      fmt::format("{}/esearch.fcgi?db=mesh&retmode=json&tool=lumivale&retmax={}&sort=relevance&term={}{}", base,
                  retmax, form_encode(out.term), key);
  auto searched = fetch(ctx, {std::string(kOriginPubmed), search_url, std::string(kAcceptJson)});
  if (!searched) return contracts::fail(std::move(searched).error());
  auto found = parse_mesh_esearch(searched->body);
  if (!found) return contracts::fail(std::move(found).error());
  out.retrieved_at = contracts::ids::now_ts();
  out.phrases_not_found = std::move(found->phrases_not_found);
  out.query_translation = std::move(found->query_translation);
  out.count = found->count;
  // Finding nothing is a success: the caller still gets the count, the unmatched phrases and the
  // translation, and no second request is sent, as it would have no ids.
  if (found->ids.empty()) return out;
  std::string ids;
  for (const auto& id : found->ids) ids += (ids.empty() ? "" : ",") + id;
  const std::string summary_url =
      fmt::format("{}/esummary.fcgi?db=mesh&retmode=json&tool=lumivale&id={}{}", base, ids, key);
  auto summary = fetch(ctx, {std::string(kOriginPubmed), summary_url, std::string(kAcceptJson)});
  if (!summary) return contracts::fail(std::move(summary).error());
  auto descriptors = parse_mesh_esummary(summary->body, found->ids, out.retrieved_at);
  if (!descriptors) return contracts::fail(std::move(descriptors).error());
  out.descriptors = std::move(*descriptors);
  return out;
}

}  // namespace evidence::providers::mesh
