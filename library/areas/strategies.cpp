/*
 * Turns a focus area into searches for PubMed and OpenAlex, each with a Spanish explanation, and
 * works on searches already stored. The builder cleans the area's MeSH names and keywords, joins
 * them into one core and wraps that per provider and purpose; a proposal then becomes a record
 * that the caller has to save. PubMed queries carry a relative window in their text, while
 * OpenAlex queries keep date placeholders that are filled in when the query is resolved for a
 * given moment. The other functions compare stored searches with the proposals, check typed
 * queries and word failures. No state is kept between calls.
 */
#include "library/areas/strategies.hpp"

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "evidence/providers/strategies.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas::strategies {

namespace ev = evidence::providers::strategies;

namespace {

// 90 gives "last 90 days"[edat]. PubMed counts back from the day of the search, so the stored text
// keeps its meaning without being rewritten.
std::string recency_clause(std::uint32_t days) { return fmt::format("\"last {} days\"[edat]", days); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The title-search value split at "|", each piece without its enclosing double quotes.
std::vector<std::string> display_items(std::string_view value) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    // The piece is added before the end test, so text after the last bar counts as an item and an
    // empty value gives one empty item. The builder returns before passing an empty value here.
    const std::size_t bar = value.find('|', from);
    std::string_view piece = value.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return out;
}

}  // namespace

std::string quoted(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::vector<std::string> q;
  for (const auto& item : items) q.push_back(fmt::format("«{}»", item));
  if (q.size() == 1) return q.front();
  // The last item is copied out before pop_back, then joined with " o " while the others take
  // commas.
  const std::string last = q.back();
  q.pop_back();
  return join(q, ", ") + " o " + last;
}

// A name without a comma comes back unchanged and the descriptor is not consulted. The descriptor
// may be null, which skips the entry terms and goes straight to reordering.
std::string natural_name(std::string_view name, const MeshDescriptor* descriptor) {
  if (name.find(',') == std::string_view::npos) return std::string(name);
  if (descriptor != nullptr) {
    for (const auto& entry : descriptor->entry_terms) {
      if (entry.find(',') == std::string::npos) return entry;
    }
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = name.find(',', from);
    pieces.emplace_back(textutil::trim_ws(
        name.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  // Joining the pieces in reverse restores spoken order: "Drug Resistance, Microbial" becomes
  // "Microbial Drug Resistance".
  return join(std::vector<std::string>(pieces.rbegin(), pieces.rend()), " ");
}

// Gives up to four proposals in a fixed order, PubMed first. The PubMed articles search is present
// whenever the result is not empty.
std::vector<Built> build(const FocusArea& area, const DescriptorMap& descriptors) {
  std::vector<std::string> mesh;
  for (const auto& term : area.mesh_terms) {
    // A name that cleans to nothing is dropped, since an empty phrase would leave an empty pair of
    // quotes in the query.
    if (auto p = ev::pubmed_phrase(term.name); !p.empty()) mesh.push_back(std::move(p));
  }
  std::vector<std::string> words;
  for (const auto& keyword : area.keywords) {
    auto p = ev::pubmed_phrase(keyword);
    if (p.empty()) continue;
    bool seen = false;
    // Keywords that differ only in ASCII case count as one, and the first spelling is kept:
    // "Asthma" then "asthma" leaves "Asthma".
    for (const auto& w : words) seen = seen || textutil::ascii_ieq(w, p);
    if (!seen) words.push_back(std::move(p));
  }
  bool label_only = false;
  // The label is the fallback when neither headings nor keywords are usable. If it cleans to
  // nothing too, there is nothing to search for and no proposal is made for either provider.
  if (mesh.empty() && words.empty()) {
    auto p = ev::pubmed_phrase(area.label);
    if (p.empty()) return {};
    words.push_back(std::move(p));
    label_only = true;
  }

  std::vector<std::string> terms;
  for (const auto& m : mesh) terms.push_back(fmt::format("\"{}\"[MeSH Major Topic]", m));
  for (const auto& w : words) terms.push_back(fmt::format("\"{}\"[Title/Abstract]", w));
  // The brackets make the OR group a single operand for the AND filters added later. One heading m
  // and one keyword k give ("m"[MeSH Major Topic] OR "k"[Title/Abstract]); a single term needs no
  // brackets.
  const std::string core = terms.size() == 1 ? terms.front() : "(" + join(terms, " OR ") + ")";

  std::vector<std::string> parts;
  if (!mesh.empty()) {
    std::vector<std::string> mentions;
    for (const auto& term : area.mesh_terms) mentions.push_back(fmt::format("«{}» ({})", term.name, term.ui));
    parts.push_back(fmt::format(
        "cuyo tema principal es {} según el tesauro MeSH de la NLM (incluye sus términos más específicos; para "
        "excluirlos, cambia el campo a [MeSH Major Topic:noexp])",
        join(mentions, " o ")));
  }
  if (!words.empty()) parts.push_back(fmt::format("que mencionan {} en el título o el resumen", quoted(words)));
  // Joined with "o" to mirror the OR between headings and words in the query.
  const std::string description = join(parts, ", o ");
  std::string note;
  if (label_only) {
    note = " Todavía no hay descriptor MeSH confirmado: se busca el nombre del área tal cual, y PubMed indexa sobre "
           "todo en inglés.";
  } else if (mesh.empty()) {
    note = " Sin descriptor MeSH solo se encuentran los artículos que usen exactamente esas palabras.";
  }
  // A specialty with headings covers a wide field, so its articles search is narrowed to trials
  // and reviews. Without headings the filter is left off, even for a specialty.
  const bool broad = !mesh.empty() && area.kind == contracts::FocusAreaKind::Specialty;
  const std::string days90 = fmt::format("los últimos {} días", kArticlesDays);
  // Written by hand, unlike the 90-day text above, so it has to change together with
  // kGuidelinesDays, whose 730 days it describes.
  const std::string years2 = "los últimos 2 años";

  std::vector<Built> out;
  const std::string recent = recency_clause(kArticlesDays);
  // The window stands both in the PubMed text and in recency_days. The two have to agree, because
  // a stored search is compared with the rules on both.
  out.push_back(Built{
      broad ? fmt::format("{} AND {} AND {}", core, kTrialFilter, recent) : fmt::format("{} AND {}", core, recent),
      fmt::format("Artículos {}, incorporados a PubMed en {}.{}{} Los más recientes primero.", description, days90,
                  broad ? " Como es un área amplia, se limita a ensayos aleatorizados, metaanálisis y revisiones "
                          "sistemáticas."
                        : "",
                  note),
      std::string(kPubmed), kArticlesDays, StrategyPurpose::Articles});
  if (area.include_guidelines) {
    out.push_back(Built{fmt::format("{} AND {} AND {}", core, kGuidelineFilter, recency_clause(kGuidelinesDays)),
                        fmt::format("Guías de práctica clínica y documentos de consenso (tipos de publicación "
                                    "«Practice Guideline», «Guideline» y «Consensus Statement») {}, incorporados a "
                                    "PubMed en {}.{}",
                                    description, years2, note),
                        std::string(kPubmed), kGuidelinesDays, StrategyPurpose::Guidelines});
  }

  std::vector<std::string> oa_terms;
  for (const auto& term : area.mesh_terms) {
    const auto it = descriptors.find(term.ui);
    // OpenAlex is searched by title, where inverted headings are unlikely, so names go in natural
    // order. A term without a cached descriptor passes null and is reordered from its name.
    oa_terms.push_back(natural_name(term.name, it == descriptors.end() ? nullptr : &it->second));
  }
  // Includes the label when it was used as the fallback.
  oa_terms.insert(oa_terms.end(), words.begin(), words.end());
  const std::string value = ev::openalex_terms(oa_terms);
  if (value.empty()) return out;
  // Read back from the finished filter value, so the explanation names the terms that are really
  // sent.
  const std::string shown = quoted(display_items(value));
  // Placeholders instead of real dates keep the query text the same from day to day, which lets a
  // stored copy still equal its rule.
  const std::string dates = fmt::format("from_publication_date:{},to_publication_date:{}", ev::kDesde, ev::kHasta);
  out.push_back(Built{
      fmt::format("filter=title.search:{},type:article|review,{}&sort=publication_date:desc", value, dates),
      fmt::format("OpenAlex no usa MeSH: busca {} en el título de artículos y revisiones publicados en {}. Las fechas "
                  "de inicio y fin del periodo se calculan cada vez que se ejecuta la búsqueda. Sin clave propia, "
                  "OpenAlex reparte una cuota diaria entre todos los usuarios de tu red y puede responder «cuota "
                  "agotada».",
                  shown, days90),
      std::string(kOpenAlex), kArticlesDays, StrategyPurpose::Articles});
  if (area.include_guidelines) {
    // In an OpenAlex filter a comma means AND and a bar means OR, so a title has to match the area
    // and also one of the guideline words.
    out.push_back(Built{
        fmt::format("filter=title.search:{},title.search:{},type:article|review,{}&sort=publication_date:desc", value,
                    "guideline|guidelines|consensus|recommendations", dates),
        fmt::format("OpenAlex no distingue las guías como tipo de documento: se aproxima con títulos que contienen {} "
                    "y además «guideline», «guidelines», «consensus» o «recommendations», publicados en {}. Puede "
                    "traer artículos que solo hablan de guías.",
                    shown, years2),
        std::string(kOpenAlex), kGuidelinesDays, StrategyPurpose::Guidelines});
  }
  return out;
}

// Makes a new id on each call, so converting the same proposal twice gives two separate records.
SearchStrategy from_built(const std::string& focus_area_id, const Built& built) {
  SearchStrategy s;
  s.id = contracts::ids::new_id();
  s.focus_area_id = focus_area_id;
  s.provider = built.provider;
  s.purpose = built.purpose;
  s.query = built.query;
  s.explanation = built.explanation;
  s.origin = StrategyOrigin::Rules;
  s.enabled = true;
  s.recency_days = built.recency_days;
  s.created_at = s.updated_at = contracts::ids::now_ts();
  return s;
}

// The pointer leads into the given vector and is valid only while that vector lives unchanged;
// null means no match. With same_query the question is whether a search still equals its rule,
// without it which rule it would be reset to.
const Built* matching(const std::vector<Built>& rules, const SearchStrategy& s, bool same_query) {
  for (const auto& b : rules) {
    if (b.provider != s.provider || b.purpose != s.purpose) continue;
    // The window needs its own comparison because an OpenAlex query holds no day count: a changed
    // window leaves its text untouched.
    if (same_query && (b.query != s.query || b.recency_days != s.recency_days)) continue;
    return &b;
  }
  return nullptr;
}

std::string_view provider_label(std::string_view provider) {
  if (provider == kPubmed) return "PubMed";
  if (provider == kOpenAlex) return "OpenAlex";
  return "Proveedor desconocido";
}

tl::expected<std::string, std::string> resolve(const SearchStrategy& s, std::chrono::system_clock::time_point now) {
  if (s.provider == kOpenAlex) {
    // Rounds down to the UTC day. With 90 days, a run on 31 March of a leap year starts at 1
    // January.
    const textutil::Date run{std::chrono::floor<std::chrono::days>(now)};
    textutil::Date start = run;
    // The limit is the largest int, so the cast and the minus sign cannot overflow. Beyond it, or
    // if the subtraction fails, the window shrinks to the day of the run.
    if (s.recency_days <= 2147483647u) {
      if (auto d = textutil::add_days(run, -static_cast<int>(s.recency_days))) start = *d;
    }
    auto r = ev::openalex_resolve(s.query, textutil::format_date(start), textutil::format_date(run));
    if (!r) return tl::unexpected(r.error());
    return *r;
  }
  if (s.provider == kPubmed) {
    // The window is already in the PubMed text, so recency_days plays no part here.
    if (auto why = ev::check_pubmed_syntax(s.query)) return tl::unexpected(*why);
    return std::string(textutil::trim_ws(s.query));
  }
  return tl::unexpected(fmt::format("Proveedor no admitido: {}.", s.provider));
}

contracts::Status validate_query(std::string_view provider, std::string_view query) {
  // Stays empty when the query is accepted; otherwise it holds the reason that goes into the
  // message. An unknown provider counts as a refusal.
  std::optional<std::string> why;
  if (provider == kOpenAlex) {
    if (auto parsed = ev::parse_openalex_query(query); !parsed) why = parsed.error();
  } else if (provider == kPubmed) {
    why = ev::check_pubmed_syntax(query);
  } else {
    why = fmt::format("Proveedor no admitido: {}.", provider);
  }
  if (!why) return {};
  return contracts::fail(AppError::invalid(fmt::format("La consulta no se puede guardar: {}", *why))
                             .with_recovery("Corrígela o restablece la generada por reglas."));
}

std::string outcome_message(std::string_view provider, NetOutcome outcome, const AppError& error) {
  const auto label = provider_label(provider);
  switch (outcome) {
    case NetOutcome::Offline:
      return fmt::format(
          "No se ha podido consultar {}: no hay conexión o el destino no está permitido. Esto no significa que no "
          "haya novedades.",
          label);
    case NetOutcome::RateLimited:
      if (provider == kOpenAlex) return std::string(kQuotaText);
      return fmt::format("{} ha limitado las peticiones por ahora. No significa que no haya resultados.", label);
    default:
      // The detail is added in brackets, as in "... (HTTP 500)", and left out when empty so that
      // no bare brackets appear.
      if (error.detail && !error.detail->empty()) return fmt::format("{} ({})", error.message, *error.detail);
      return error.message;
  }
}

std::optional<std::uint32_t> clause_days(std::string_view query) {
  const auto span = ev::recency_span(query);
  // No clause and a clause outside the range give the same empty answer, so callers leave their
  // stored window as it was.
  if (!span || span->days < 1 || span->days > ev::kMaxRecencyDays) return std::nullopt;
  return span->days;
}

}  // namespace library::areas::strategies
