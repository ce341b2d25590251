/*
 * Checks and edits the search queries meant for PubMed and OpenAlex, builds the OpenAlex address
 * and reads the answers of both. It works on text alone and sends no request. An OpenAlex query
 * goes through `parse_openalex_query` before its markers are replaced or its address is built, so
 * both steps refuse the same faults. Faults in a query come back as Spanish sentences, while
 * faults in an answer come back as an AppError.
 */
#include "evidence/providers/strategies.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "evidence/providers/http.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/text.hpp"
#include "privacy/pattern.hpp"

namespace evidence::providers::strategies {

using contracts::AppError;
using contracts::ErrorCode;
using nlohmann::json;
namespace det = privacy::detector;

namespace {

constexpr std::string_view kRecovery = "Revisa la sintaxis de la consulta o restablécela a la generada por reglas.";
constexpr std::string_view kPubmedUnreadable = "PubMed ha devuelto una respuesta que no se puede interpretar.";
constexpr std::string_view kOpenAlexRefused = "OpenAlex no ha aceptado la consulta.";
constexpr std::string_view kEmpty = "La consulta está vacía.";
// The limit is spelled out in the sentence, so it has to be changed together with kMaxQueryChars.
constexpr std::string_view kTooLong = "La consulta supera los 4.000 caracteres.";

// Covers the ranges 0x00 to 0x1F and 0x7F to 0x9F, so tab and newline count as control characters
// too.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Each character for which `blank` holds becomes one space; every other byte is kept as it is.
template <class Pred>
std::string blank_out(std::string_view text, Pred blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // `next_cp` moves `i` past the character, so its start is kept here to copy the original
    // bytes.
    const std::size_t from = i;
    const char32_t cp = det::next_cp(text, i);
    if (blank(cp)) {
      out += ' ';
    } else {
      out.append(text.substr(from, i - from));
    }
  }
  return out;
}

// Counts the bytes that begin a character: "año" has four bytes and counts as 3.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !det::is_continuation(static_cast<unsigned char>(c)); }));
}

// Tests whole characters, not bytes. In UTF-8 the bytes 0x80 to 0x9F also occur inside ordinary
// letters, which a bytewise control test would wrongly reject.
template <class Pred>
bool any_cp(std::string_view text, Pred pred) {
  for (std::size_t i = 0; i < text.size();) {
    if (pred(det::next_cp(text, i))) return true;
  }
  return false;
}

// The first `max` characters.
std::string first_chars(std::string_view text, std::size_t max) {
  // Cuts between characters, never inside one; a shorter text comes back whole.
  std::size_t i = 0;
  for (std::size_t n = 0; n < max && i < text.size(); ++n) det::next_cp(text, i);
  return std::string(text.substr(0, i));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Accented letters are not folded, so "É" and "é" differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Lets a query be pasted with the question mark that stood before it in an address.
std::string_view without_leading_questions(std::string_view text) {
  while (!text.empty() && text.front() == '?') text.remove_prefix(1);
  return text;
}

// The message is for the user, the detail holds the provider's own reason, and the recovery text
// is the same for both providers.
AppError refused(std::string_view message, std::string detail) {
  auto e = AppError::make(ErrorCode::ProviderError, std::string(message));
  e.detail = std::move(detail);
  e.recovery = std::string(kRecovery);
  return e;
}

}  // namespace

// Quotes, round and square brackets would end a phrase, open a group or start a field tag, so they
// become blanks, which are then collapsed: heart "failure" [MeSH] gives heart failure MeSH. The
// surrounding quotes are left to the caller.
std::string pubmed_phrase(std::string_view term) {
  return text::squash_ws(blank_out(term, [](char32_t cp) {
    switch (cp) {
      case U'"': case U'(': case U')': case U'[': case U']': case U'\u00AB': case U'\u00BB': case U'\u201C':
      case U'\u201D':
        return true;
      default:
        return is_control(cp);
    }
  }));
}

// Joins the terms as quoted alternatives. "Heart failure", "heart failure" and "HF:acute" give
// "Heart failure"|"HF acute". An empty result means that no term had usable text.
std::string openalex_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  for (const auto& term : terms) {
    // The blanked characters have a meaning in a filter or, like the ampersand, in the splitting
    // done by `parse_openalex_query`.
    std::string cleaned = text::squash_ws(blank_out(term, [](char32_t cp) {
      switch (cp) {
        case U'!': case U'"': case U'&': case U',': case U':': case U'=': case U'{': case U'|': case U'}':
          return true;
        default:
          return is_control(cp);
      }
    }));
    if (cleaned.empty()) continue;
    // Compared after cleaning, so terms that differ just in removed characters or ASCII case count
    // as one; the first spelling stays.
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return ascii_iequals(k, cleaned); })) continue;
    kept.push_back(std::move(cleaned));
  }
  std::string out;
  for (const auto& k : kept) out += (out.empty() ? "\"" : "|\"") + k + "\"";
  return out;
}

// Finds a clause such as "last 30 days"[dp] with its quotes. When that is the whole query, the
// span starts at 0, ends at 18 and holds 30 days.
std::optional<RecencySpan> recency_span(std::string_view query) {
  std::string lowered(query);
  // ASCII lowering keeps the byte length, so positions found in the copy are also right for the
  // original query.
  for (char& c : lowered) c = ascii_lower(c);
  const std::string_view q = lowered;
  const std::size_t start = q.find("\"last ");
  if (start == std::string_view::npos) return std::nullopt;
  // Six is the length of the opening quote, the word and the blank.
  std::size_t i = start + 6;
  const std::size_t digits_from = i;
  std::uint64_t days = 0;
  bool overflow = false;
  while (i < q.size() && q[i] >= '0' && q[i] <= '9') {
    // Once the number passes 32 bits it is no longer built up, which keeps the 64-bit sum from
    // wrapping, but the remaining digits are still stepped over.
    if (!overflow) {
      days = days * 10 + static_cast<std::uint64_t>(q[i] - '0');
      overflow = days > std::numeric_limits<std::uint32_t>::max();
    }
    ++i;
  }
  if (i == digits_from) return std::nullopt;
  constexpr std::string_view kDays = " days\"[";
  if (q.substr(i, kDays.size()) != kDays) return std::nullopt;
  i += kDays.size();
  const std::size_t close = q.find(']', i);
  if (close == std::string_view::npos) return std::nullopt;
  // Must equal one of the tags below exactly, apart from ASCII case; blanks inside the brackets
  // are not trimmed.
  const std::string_view tag = q.substr(i, close - i);
  constexpr std::string_view kTags[] = {"dp", "edat", "crdt", "date - entry", "date - create", "date - publication"};
  if (std::find(std::begin(kTags), std::end(kTags), tag) == std::end(kTags)) return std::nullopt;
  if (overflow) return std::nullopt;
  // `end` is one past the closing bracket, so the text from `end` on is what follows the clause.
  return RecencySpan{start, close + 1, static_cast<std::uint32_t>(days)};
}

// An existing clause is replaced where it stands and its field becomes edat, whatever it was.
// Otherwise the query is bracketed first, so a OR b with 30 days becomes (a OR b) AND "last 30
// days"[edat].
std::string pubmed_set_recency(std::string_view query, std::uint32_t days) {
  // Zero days becomes 1, and larger values stop at kMaxRecencyDays.
  const std::string clause = fmt::format("\"last {} days\"[edat]", std::clamp<std::uint32_t>(days, 1, kMaxRecencyDays));
  if (auto span = recency_span(query)) {
    return std::string(query.substr(0, span->start)) + clause + std::string(query.substr(span->end));
  }
  return "(" + std::string(text::trim(query)) + ") AND " + clause;
}

// Returns the first fault found, or nothing when the query passes. It checks form alone; field
// names and operators are not looked at.
std::optional<std::string> check_pubmed_syntax(std::string_view query) {
  const std::string_view q = text::trim(query);
  if (q.empty()) return std::string(kEmpty);
  if (char_count(q) > kMaxQueryChars) return std::string(kTooLong);
  // Tabs and newlines are let through here, so a query may span several lines.
  if (any_cp(q, [](char32_t cp) { return is_control(cp) && cp != U'\t' && cp != U'\n'; })) {
    return std::string("La consulta contiene caracteres de control.");
  }
  // Done before the brackets are counted: with an even number of quotes, each quoted stretch in
  // the loop below has an end.
  if (std::count(q.begin(), q.end(), '"') % 2 != 0) return std::string("Hay unas comillas sin cerrar.");
  bool quoted = false;
  std::int64_t depth = 0;
  for (char c : q) {
    if (c == '"') {
      // Brackets inside quotes are plain text and do not count.
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      // Tested at each closing bracket, because )( has equal numbers of both and would pass a
      // final count.
      if (depth == 0) return std::string("Hay un paréntesis de cierre de más.");
      --depth;
    }
  }
  if (depth != 0) return std::string("Hay un paréntesis sin cerrar.");
  return std::nullopt;
}

// Splits the query into search, filter and sort. Values are kept as typed, without decoding;
// `openalex_url` encodes them later.
Checked<OpenAlexQuery> parse_openalex_query(std::string_view query) {
  const std::string_view q = without_leading_questions(text::trim(query));
  if (q.empty()) return tl::unexpected(std::string(kEmpty));
  if (char_count(q) > kMaxQueryChars) return tl::unexpected(std::string(kTooLong));
  // Stricter than the PubMed check: tabs and newlines are refused as well.
  if (any_cp(q, is_control)) {
    return tl::unexpected(std::string("La consulta contiene saltos de línea o caracteres de control."));
  }
  OpenAlexQuery out;
  std::string_view rest = q;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // Blank pieces are skipped, so a doubled or trailing ampersand does no harm.
    if (!text::trim(piece).empty()) {
      // The first equals sign separates name and value; further ones belong to the value.
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return tl::unexpected(fmt::format("Falta «=» en «{}».", piece));
      const std::string name(text::trim(piece.substr(0, eq)));
      const std::string_view value = text::trim(piece.substr(eq + 1));
      if (value.empty()) return tl::unexpected(fmt::format("El parámetro «{}» está vacío.", name));
      // Names are case-sensitive. The pointer selects the field to fill, and stays null for an
      // unknown name.
      std::optional<std::string>* slot = name == "search"   ? &out.search
                                         : name == "filter" ? &out.filter
                                         : name == "sort"   ? &out.sort
                                                            : nullptr;
      if (!slot) {
        return tl::unexpected(
            fmt::format("OpenAlex: el parámetro «{}» no se admite aquí (solo search, filter y sort).", name));
      }
      // A filled slot means the name came before; refusing it avoids silently dropping one of the
      // two values.
      if (*slot) return tl::unexpected(fmt::format("El parámetro «{}» está repetido.", name));
      *slot = std::string(value);
    }
    // Must come before the next line, since npos + 1 wraps to 0 and the loop would read the same
    // piece forever.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // A sort alone selects no works, so it is not enough.
  if (!out.search && !out.filter) return tl::unexpected(std::string("La consulta necesita «filter=» o «search=»."));
  return out;
}

// Puts the two given values in place of their markers. The check runs first, so it sees the
// markers and not the values put in.
Checked<std::string> openalex_resolve(std::string_view query, std::string_view desde, std::string_view hasta) {
  if (auto parsed = parse_openalex_query(query); !parsed) return tl::unexpected(std::move(parsed).error());
  const std::string_view q = without_leading_questions(text::trim(query));
  return text::replace_all(text::replace_all(q, kDesde, desde), kHasta, hasta);
}

Checked<std::string> openalex_url(std::string_view base, std::string_view query, std::uint32_t per_page) {
  auto parsed = parse_openalex_query(query);
  if (!parsed) return tl::unexpected(std::move(parsed).error());
  std::string url = fmt::format("{}/works?per-page={}", base, std::clamp<std::uint32_t>(per_page, 1, kMaxOpenAlexPerPage));
  // The address lists the parameters in this fixed order, however the query had them. The pointers
  // refer to `parsed`, which lives until the end of the function.
  const std::pair<const char*, const std::optional<std::string>*> params[] = {
      {"search", &parsed->search}, {"filter", &parsed->filter}, {"sort", &parsed->sort}};
  for (const auto& [name, value] : params) {
    if (*value) url += fmt::format("&{}={}", name, form_encode(**value));
  }
  url += "&select=";
  url += kOpenAlexSelect;
  return url;
}

// Entries that are not strings or are blank are passed over: foo, a blank, 3 and bar give «foo»,
// «bar». None is returned when nothing remains, so callers add no empty warning.
std::optional<std::string> quoted_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::string out;
  for (const auto& v : value) {
    if (!v.is_string()) continue;
    const auto& s = v.get_ref<const std::string&>();
    if (text::trim(s).empty()) continue;
    if (!out.empty()) out += ", ";
    out += "«" + s + "»";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads the identifiers, the count and PubMed's own reading of the query, and turns its remarks
// into Spanish warnings. A remark does not make the search fail; an ERROR member does.
Result<PubmedSearch> parse_pubmed_search(std::string_view body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::parse_error& e) {
    return contracts::fail(unreadable_answer(kPubmedUnreadable, json_fault_detail(e, body), true));
  }
  const json* result = member(doc, "esearchresult");
  // Checked before the shape of the answer, so that PubMed's stated reason wins over the general
  // message below.
  if (auto error = text_member(result, "ERROR")) {
    return contracts::fail(refused("PubMed no ha aceptado la consulta.", std::move(*error)));
  }
  if (!result || !result->is_object()) {
    // Valid JSON without the expected object is marked as worth another try.
    auto e = AppError::make(ErrorCode::ProviderError, std::string(kPubmedUnreadable));
    e.retryable = true;
    return contracts::fail(std::move(e));
  }
  PubmedSearch out;
  const json* errors = member(*result, "errorlist");
  const json* warnings = member(*result, "warninglist");
  // Gives none when the object or its key is absent, so each warning below needs a single test.
  const auto list_at = [](const json* obj, const char* key) -> std::optional<std::string> {
    const json* v = obj ? member(*obj, key) : nullptr;
    return v ? quoted_list(*v) : std::nullopt;
  };
  if (auto l = list_at(errors, "phrasesnotfound")) {
    out.warnings.push_back(fmt::format("PubMed no reconoce {} y lo ha descartado de la consulta.", *l));
  }
  if (auto l = list_at(errors, "fieldsnotfound")) out.warnings.push_back(fmt::format("PubMed no reconoce los campos {}.", *l));
  if (auto l = list_at(warnings, "quotedphrasesnotfound")) {
    out.warnings.push_back(fmt::format("PubMed no encuentra la frase {} y la ha descartado de la consulta.", *l));
  }
  if (auto l = list_at(warnings, "phrasesignored")) out.warnings.push_back(fmt::format("PubMed ha ignorado {}.", *l));
  if (const json* messages = warnings ? member(*warnings, "outputmessages") : nullptr; messages && messages->is_array()) {
    std::vector<std::string> kept;
    for (const auto& m : *messages) {
      // This message reports an empty result, not an ignored part of the query, so it makes no
      // warning.
      if (m.is_string() && m.get_ref<const std::string&>() != "No items found.") kept.push_back(m.get<std::string>());
    }
    if (!kept.empty()) {
      out.warnings.push_back(
          fmt::format("PubMed ha ignorado partes sueltas de la consulta: {}.", fmt::join(kept, " ")));
    }
  }
  if (auto count = text_member(result, "count")) out.count = parse_u32_or_zero(*count);
  if (const json* ids = member(*result, "idlist"); ids && ids->is_array()) {
    for (const auto& id : *ids) {
      if (id.is_string()) out.ids.push_back(id.get<std::string>());
    }
  }
  out.query_translation = text_member(result, "querytranslation");
  return out;
}

Result<OpenAlexPage> parse_openalex_list(std::string_view body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::parse_error& e) {
    return contracts::fail(unreadable_answer(openalex::kUnreadable, json_fault_detail(e, body), true));
  }
  // The presence of a results array decides: with it the answer is a page, even an empty one, and
  // without it a refusal.
  if (const json* results = member(doc, "results"); results && results->is_array()) {
    OpenAlexPage page;
    for (const auto& w : *results) {
      // Works that `parse_work` cannot read are left out, so a page may hold fewer records than
      // the answer listed.
      if (auto r = openalex::parse_work(w)) page.records.push_back(std::move(*r));
    }
    // A missing meta object or count leaves the total at its default.
    if (const json* count = member(doc, "meta") ? member(*member(doc, "meta"), "count") : nullptr;
        count && count->is_number_unsigned()) {
      page.total = static_cast<std::uint32_t>(count->get<std::uint64_t>());
    }
    return page;
  }
  // Prefers the message, then the error, then a fixed sentence, so the detail is filled even when
  // OpenAlex gives no reason.
  std::string reason = text_member(doc, "message")
                           .value_or(text_member(doc, "error").value_or("respuesta sin lista de resultados"));
  // Limits the detail to 300 characters, cut on a character boundary.
  return contracts::fail(refused(kOpenAlexRefused, first_chars(reason, 300)));
}

// Puts records back into the order of the search. Those without a PMID, or with one not in `ids`,
// get the key `ids.size()` and go last. With ids 7, 3, 9, the records 9, none, 7 become 7, 9,
// none.
void sort_by_search_order(std::vector<SourceRecord>& records, const std::vector<std::string>& ids) {
  const auto key = [&](const SourceRecord& r) {
    if (!r.pmid) return ids.size();
    return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), *r.pmid) - ids.begin());
  };
  // Stable, so records with equal keys keep their order among themselves.
  std::stable_sort(records.begin(), records.end(),
                   [&](const SourceRecord& a, const SourceRecord& b) { return key(a) < key(b); });
}

}  // namespace evidence::providers::strategies
