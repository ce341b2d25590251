/*
 * Checks the rules behind focus areas by calling them directly on values built here. An area and
 * its cached descriptors go into st::build, which yields queries with Spanish explanations;
 * from_built turns one into a stored strategy and resolve makes its query ready to send. The ai
 * functions write the request texts and then check the model's answer against the confirmed
 * descriptors, the guideline filter and the time window. Most tests are tables, and several fold
 * success and failure into one string, where a leading "!" marks the expected refusal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "library/areas/ai.hpp"
#include "library/areas/specialties.hpp"
#include "library/areas/strategies.hpp"
#include "library/textutil/textutil.hpp"

namespace areas_rules_test {

namespace sp = library::areas::specialties;
namespace st = library::areas::strategies;
namespace ai = library::areas::ai;
using contracts::FocusArea;
using contracts::FocusAreaKind;
using contracts::MeshTerm;
using contracts::SearchStrategy;
using contracts::StrategyPurpose;
using json = nlohmann::json;
using library::areas::DescriptorMap;
using library::areas::MeshDescriptor;
using library::areas::NetOutcome;

// Keeps the order of the list, so comparing slugs also checks the order of the suggestions.
std::vector<std::string> slugs(const std::vector<sp::SpecialtySuggestion>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.slug);
  return out;
}

// Suggesting is loose and exact matching is strict. "ped" also matches inside words, as in
// logopedia, and yields three suggestions but no exact specialty, while "cirugia" yields eight and
// still settles on cirugia-general.
TEST(AreaSpecialties, SuggestAndExactTable) {
  struct Case {
    std::optional<std::string> query;
    std::vector<std::string> suggest;  // empty: all 59 in table order
    std::optional<std::string> exact;
  };
  // Case and accents do not matter: "NEUMOLOGÍA" and "Neumología" give the same result. The
  // expected order is not alphabetical by slug: traumatologia stands between two cirugia entries.
  const std::vector<Case> cases = {
      {"cardio", {"cardiologia", "cirugia-cardiovascular"}, "cardiologia"},
      {"cirugia",
       {"angiologia", "cirugia-cardiovascular", "cirugia-general", "cirugia-maxilofacial", "traumatologia",
        "cirugia-plastica", "cirugia-toracica", "neurocirugia"},
       "cirugia-general"},
      {"ped", {"pediatria", "traumatologia", "logopedia"}, std::nullopt},
      {"vascular", {"angiologia", "cirugia-cardiovascular"}, "angiologia"},
      {"neuro", {"neurocirugia", "neurofisiologia", "neurologia"}, "neurologia"},
      {"enfermeria", {"enfermeria", "enfermeria-comunitaria", "matrona"}, "enfermeria"},
      {"salud", {"medicina-trabajo", "medicina-preventiva", "odontologia", "psiquiatria"}, std::nullopt},
      {"NEUMOLOGÍA", {"neumologia"}, "neumologia"},
      {"Neumología", {"neumologia"}, "neumologia"},
      {"Traumatología", {"traumatologia"}, "traumatologia"},
      {"", {}, std::nullopt},
      {"!!", {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  std::vector<std::string> all;
  for (const auto& row : sp::table()) all.emplace_back(row.slug);
  ASSERT_EQ(all.size(), 59u);
  EXPECT_EQ(all.front(), "alergologia");
  EXPECT_EQ(all.back(), "urologia");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.value_or("(none)"));
    // An empty expected list stands for the whole table, which is what an absent, empty or
    // punctuation-only query must return.
    EXPECT_EQ(slugs(sp::suggest(c.query)), c.suggest.empty() ? all : c.suggest);
    // exact takes plain text, so an absent query is passed as an empty one; both must find
    // nothing.
    const auto e = sp::exact(c.query.value_or(""));
    EXPECT_EQ(e ? std::optional<std::string>(e->slug) : std::nullopt, c.exact);
  }
  const auto ped = sp::suggest(std::string("ped"));
  // The two writers order keys differently: write_value puts label first, to_text puts slug first.
  // Both forms are pinned, so a change of either order shows up here.
  EXPECT_EQ(contracts::json::write_value(contracts::json::to_value(ped.front())),
            R"({"label":"Pediatría","search_terms":["Pediatrics","Child Health","Infant, Newborn, Diseases"],"slug":"pediatria"})");
  EXPECT_EQ(contracts::json::to_text(ped.front()),
            R"({"slug":"pediatria","label":"Pediatría","search_terms":["Pediatrics","Child Health","Infant, Newborn, Diseases"]})");
}

// The fixed timestamp keeps the terms identical from run to run; none of the expected texts
// contains it.
MeshTerm term(std::string ui, std::string name) { return MeshTerm{std::move(ui), std::move(name), "2024-01-01T00:00:00Z"}; }

FocusArea area(std::string label, FocusAreaKind kind, std::vector<MeshTerm> terms, std::vector<std::string> keywords,
               bool guidelines) {
  FocusArea a;
  a.id = "area-1";
  a.label = std::move(label);
  a.kind = kind;
  a.mesh_terms = std::move(terms);
  a.keywords = std::move(keywords);
  a.include_guidelines = guidelines;
  return a;
}

// Fields not set here keep their defaults, so the scope note is missing; the request text then
// shows "(sin nota)".
MeshDescriptor descriptor(std::string ui, std::string name, std::vector<std::string> entries) {
  MeshDescriptor d;
  d.ui = std::move(ui);
  d.name = std::move(name);
  d.entry_terms = std::move(entries);
  return d;
}

// size() counts bytes, so an accented letter in UTF-8 counts as two. These lengths catch an
// accidental edit, even of one space, in texts that other tests only compare with themselves
// through the constant.
TEST(AreaBuilder, FixedFiltersAndNotesHaveTheirLengths) {
  EXPECT_EQ(st::kTrialFilter.size(), 127u);
  EXPECT_EQ(st::kGuidelineFilter.size(), 116u);
  EXPECT_EQ(st::kQuotaText.size(), 190u);
  EXPECT_EQ(ai::kSystemText.size(), 817u);
}

TEST(AreaBuilder, AsthmaTopicWithGuidelines) {
  // The two keywords differ only in case, so just the first spelling, "asma grave", may reach the
  // queries.
  const auto built =
      st::build(area("Asma", FocusAreaKind::Topic, {term("D001249", "Asthma")}, {"asma grave", "Asma grave"}, true), {});
  // The order is fixed: PubMed articles, PubMed guidelines, OpenAlex articles, OpenAlex
  // guidelines. Without guidelines the second and fourth are absent, and OpenAlex moves to index
  // 1.
  ASSERT_EQ(built.size(), 4u);
  EXPECT_EQ(built[0].provider, "pubmed");
  EXPECT_EQ(built[0].purpose, StrategyPurpose::Articles);
  EXPECT_EQ(built[0].recency_days, 90u);
  // Alternatives are joined with OR inside parentheses, so the window that follows with AND
  // applies to all of them and not just to the last.
  EXPECT_EQ(built[0].query, R"(("Asthma"[MeSH Major Topic] OR "asma grave"[Title/Abstract]) AND "last 90 days"[edat])");
  EXPECT_EQ(built[0].explanation,
            "Artículos cuyo tema principal es «Asthma» (D001249) según el tesauro MeSH de la NLM (incluye sus términos "
            "más específicos; para excluirlos, cambia el campo a [MeSH Major Topic:noexp]), o que mencionan «asma "
            "grave» en el título o el resumen, incorporados a PubMed en los últimos 90 días. Los más recientes primero.");
  EXPECT_EQ(built[1].purpose, StrategyPurpose::Guidelines);
  EXPECT_EQ(built[1].recency_days, 730u);
  // The guideline filter stands between the topic and the window, and the window widens from 90 to
  // 730 days.
  EXPECT_EQ(built[1].query,
            R"(("Asthma"[MeSH Major Topic] OR "asma grave"[Title/Abstract]) AND ("Practice Guideline"[Publication Type] OR "Guideline"[Publication Type] OR "Consensus Statement"[Publication Type]) AND "last 730 days"[edat])");
  EXPECT_TRUE(built[1].explanation.starts_with(
      "Guías de práctica clínica y documentos de consenso (tipos de publicación «Practice Guideline», «Guideline» y "
      "«Consensus Statement») cuyo tema principal es «Asthma» (D001249)"));
  // 730 days are worded as "2 años", and the guideline text ends there, without the closing
  // sentence about the newest first.
  EXPECT_TRUE(built[1].explanation.ends_with("en el título o el resumen, incorporados a PubMed en los últimos 2 años."));
  EXPECT_EQ(built[2].provider, "openalex");
  // In an OpenAlex filter | means OR and a comma means AND. The dates stay as {desde} and {hasta}
  // in the stored query, and resolve fills them in, so the period moves with the day of the run.
  EXPECT_EQ(built[2].query,
            R"(filter=title.search:"Asthma"|"asma grave",type:article|review,from_publication_date:{desde},to_publication_date:{hasta}&sort=publication_date:desc)");
  EXPECT_EQ(built[2].explanation,
            "OpenAlex no usa MeSH: busca «Asthma» o «asma grave» en el título de artículos y revisiones publicados en "
            "los últimos 90 días. Las fechas de inicio y fin del periodo se calculan cada vez que se ejecuta la "
            "búsqueda. Sin clave propia, OpenAlex reparte una cuota diaria entre todos los usuarios de tu red y puede "
            "responder «cuota agotada».");
  // OpenAlex gets guideline words in the title as a second title.search condition, in place of
  // PubMed's publication types.
  EXPECT_EQ(built[3].query,
            R"(filter=title.search:"Asthma"|"asma grave",title.search:guideline|guidelines|consensus|recommendations,type:article|review,from_publication_date:{desde},to_publication_date:{hasta}&sort=publication_date:desc)");
  EXPECT_EQ(built[3].recency_days, 730u);
}

TEST(AreaBuilder, BroadSpecialtyAndLabelOnly) {
  // Only the second of the area's two terms is cached. Its first entry term is inverted with a
  // comma too, so the natural name must come from the second, "Rheumatoid Arthritis".
  const DescriptorMap cache = {{"D001172", descriptor("D001172", "Arthritis, Rheumatoid",
                                                      {"Arthritis, Rheumatic", "Rheumatoid Arthritis"})}};
  const auto spec = area("Reumatología", FocusAreaKind::Specialty,
                         {term("D002318", "Cardiovascular Diseases"), term("D001172", "Arthritis, Rheumatoid")}, {},
                         false);
  const auto broad = st::build(spec, cache);
  ASSERT_EQ(broad.size(), 2u);
  // A specialty with descriptors is broad, so its articles query is narrowed by the trial filter;
  // the explanation must say so.
  EXPECT_EQ(broad[0].query,
            R"(("Cardiovascular Diseases"[MeSH Major Topic] OR "Arthritis, Rheumatoid"[MeSH Major Topic]) AND )" +
                std::string(st::kTrialFilter) + R"( AND "last 90 days"[edat])");
  EXPECT_TRUE(broad[0].explanation.ends_with(
      "en los últimos 90 días. Como es un área amplia, se limita a ensayos aleatorizados, metaanálisis y revisiones "
      "sistemáticas. Los más recientes primero."));
  // OpenAlex searches titles, so it gets the natural word order, while PubMed keeps the official
  // "Arthritis, Rheumatoid". The uncached name has no comma and is used as it is.
  EXPECT_NE(broad[1].query.find(R"(title.search:"Cardiovascular Diseases"|"Rheumatoid Arthritis",)"), std::string::npos);

  // The same terms as a topic lose the trial filter and its sentence. The guideline query must not
  // depend on the kind, so both kinds give the same text.
  auto topic = spec;
  topic.kind = FocusAreaKind::Topic;
  topic.include_guidelines = true;
  auto with_guides = spec;
  with_guides.include_guidelines = true;
  const auto t = st::build(topic, cache);
  EXPECT_EQ(t[0].query.find("Randomized"), std::string::npos);
  EXPECT_EQ(t[0].explanation.find("área amplia"), std::string::npos);
  EXPECT_EQ(t[1].query, st::build(with_guides, cache)[1].query);

  // With no descriptors and no keywords the label itself becomes the search phrase. A single
  // alternative needs no parentheses.
  const auto label_only = st::build(area("insuficiencia cardiaca", FocusAreaKind::Topic, {}, {}, false), {});
  ASSERT_EQ(label_only.size(), 2u);
  EXPECT_EQ(label_only[0].query, R"("insuficiencia cardiaca"[Title/Abstract] AND "last 90 days"[edat])");
  EXPECT_EQ(label_only[0].explanation,
            "Artículos que mencionan «insuficiencia cardiaca» en el título o el resumen, incorporados a PubMed en los "
            "últimos 90 días. Todavía no hay descriptor MeSH confirmado: se busca el nombre del área tal cual, y PubMed "
            "indexa sobre todo en inglés. Los más recientes primero.");
  EXPECT_NE(label_only[1].query.find(R"(title.search:"insuficiencia cardiaca",)"), std::string::npos);

  // Without descriptors even a specialty gets no trial filter, and the label "x" is left out once
  // there are keywords. Repeats are dropped by ASCII case only: "Tos" and "tos" merge, while
  // "Émbolo" and "émbolo" both stay.
  const auto words = st::build(area("x", FocusAreaKind::Specialty, {}, {"Émbolo", "émbolo", "Tos", "tos"}, false), {});
  EXPECT_EQ(words[0].query,
            R"(("Émbolo"[Title/Abstract] OR "émbolo"[Title/Abstract] OR "Tos"[Title/Abstract]) AND "last 90 days"[edat])");
  EXPECT_TRUE(words[0].explanation.ends_with(
      " Sin descriptor MeSH solo se encuentran los artículos que usen exactamente esas palabras. Los más recientes "
      "primero."));

  // Quotes and brackets alone leave nothing to search, and neither does a blank keyword. The
  // result is an empty list, even with guidelines on, so a caller must check before taking the
  // first element.
  EXPECT_TRUE(st::build(area("\"[]\"", FocusAreaKind::Topic, {}, {"  "}, true), {}).empty());
}

TEST(AreaBuilder, NamesQuotesAndNewStrategies) {
  EXPECT_EQ(st::natural_name("Asthma", nullptr), "Asthma");
  // Without a descriptor an inverted name is turned round at its commas: the parts are trimmed and
  // joined in reverse, so "A, B , C" becomes "C B A".
  EXPECT_EQ(st::natural_name("Arthritis, Rheumatoid", nullptr), "Rheumatoid Arthritis");
  EXPECT_EQ(st::natural_name("A, B , C", nullptr), "C B A");
  // When every entry term has a comma too, the name itself is reversed, not an entry: the result
  // is "B A", not "Y X".
  const auto all_commas = descriptor("D1", "A, B", {"X, Y"});
  EXPECT_EQ(st::natural_name("A, B", &all_commas), "B A");
  EXPECT_EQ(st::quoted({}), "");
  EXPECT_EQ(st::quoted({"a"}), "«a»");
  EXPECT_EQ(st::quoted({"a", "b"}), "«a» o «b»");
  EXPECT_EQ(st::quoted({"a", "b", "c"}), "«a», «b» o «c»");

  const auto b = st::build(area("Asma", FocusAreaKind::Topic, {}, {}, false), {}).front();
  // Converting the same built query twice must give two strategies with different ids. Each starts
  // enabled, marked as made by rules, with equal creation and update times and no trace of a run.
  const auto s1 = st::from_built("area-9", b);
  const auto s2 = st::from_built("area-9", b);
  EXPECT_NE(s1.id, s2.id);
  EXPECT_EQ(s1.focus_area_id, "area-9");
  EXPECT_TRUE(s1.enabled);
  EXPECT_EQ(s1.origin, contracts::StrategyOrigin::Rules);
  EXPECT_EQ(s1.created_at, s1.updated_at);
  EXPECT_EQ(s1.query, b.query);
  EXPECT_FALSE(s1.last_run_at || s1.last_outcome || s1.last_result_count);
}

// The calendar date becomes a count of days since the epoch, and the hours and minutes are added
// to it, so the result does not depend on the machine's time zone.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(AreaStrategyQueries, ResolveTable) {
  struct Case {
    std::string provider;
    std::string query;
    std::uint32_t days;
    std::chrono::system_clock::time_point now;
    std::string want;  // "!" prefix: the reason
  };
  const std::string oa = "filter=from_publication_date:{desde},to_publication_date:{hasta}";
  // 18:30 on 5 March at UTC-6 is 00:30 on 6 March in UTC.
  const auto west_evening = utc(2024, 3, 5, 18, 30) + std::chrono::hours(6);
  // Dates are counted in UTC days. From 5 March 2024, 90 days back is 6 December 2023, and 730
  // days back is 6 March 2022, since the span includes 29 February 2024. Zero days gives the same
  // date twice, and so does a span too large to subtract. A leading "?" is dropped, and a PubMed
  // query is only trimmed, with no dates added.
  const std::vector<Case> cases = {
      {"openalex", oa, 90, utc(2024, 3, 5, 10, 0), "filter=from_publication_date:2023-12-06,to_publication_date:2024-03-05"},
      {"openalex", oa, 730, utc(2024, 3, 5, 10, 0), "filter=from_publication_date:2022-03-06,to_publication_date:2024-03-05"},
      {"openalex", oa, 1, west_evening, "filter=from_publication_date:2024-03-05,to_publication_date:2024-03-06"},
      {"openalex", "?" + oa, 0, utc(2024, 3, 5, 0, 0), "filter=from_publication_date:2024-03-05,to_publication_date:2024-03-05"},
      {"openalex", oa, 4000000000u, utc(2024, 3, 5, 0, 0), "filter=from_publication_date:2024-03-05,to_publication_date:2024-03-05"},
      {"pubmed", "  asthma[mh]  ", 90, utc(2024, 3, 5, 0, 0), "asthma[mh]"},
      {"pubmed", "\"asthma", 90, utc(2024, 3, 5, 0, 0), "!Hay unas comillas sin cerrar."},
      {"crossref", "x", 90, utc(2024, 3, 5, 0, 0), "!Proveedor no admitido: crossref."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.query);
    SearchStrategy s;
    s.provider = c.provider;
    s.query = c.query;
    s.recency_days = c.days;
    const auto got = st::resolve(s, c.now);
    // Success and failure end up as one string, so a query accepted by mistake also fails the
    // comparison with a "!" reason.
    EXPECT_EQ(got ? *got : "!" + got.error(), c.want);
  }
}

TEST(AreaStrategyQueries, ValidateAndMessages) {
  // The reason is built into the message after a fixed opening, so detail stays empty. Retrying
  // cannot help until the text is changed, hence retryable is false.
  const auto empty = st::validate_query("pubmed", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(empty.error().message, "La consulta no se puede guardar: La consulta está vacía.");
  EXPECT_EQ(empty.error().recovery, "Corrígela o restablece la generada por reglas.");
  EXPECT_FALSE(empty.error().detail);
  EXPECT_FALSE(empty.error().retryable);
  EXPECT_TRUE(st::validate_query("pubmed", "asthma[mh]"));
  EXPECT_EQ(st::validate_query("crossref", "x").error().message,
            "La consulta no se puede guardar: Proveedor no admitido: crossref.");
  EXPECT_TRUE(st::validate_query("openalex", "filter=title.search:x"));

  auto err = contracts::AppError::make(contracts::ErrorCode::ProviderError, "Falló.");
  struct Case {
    std::string provider;
    NetOutcome outcome;
    std::optional<std::string> detail;
    std::string want;
  };
  // For rate limits and offline the text depends on the provider, and the error's own message is
  // ignored. For other errors that message is used, with the detail in parentheses when it is
  // neither absent nor empty. An unknown provider gets a generic name.
  const std::vector<Case> cases = {
      {"pubmed", NetOutcome::RateLimited, std::nullopt,
       "PubMed ha limitado las peticiones por ahora. No significa que no haya resultados."},
      {"openalex", NetOutcome::RateLimited, std::nullopt, std::string(st::kQuotaText)},
      {"openalex", NetOutcome::Offline, std::nullopt,
       "No se ha podido consultar OpenAlex: no hay conexión o el destino no está permitido. Esto no significa que no "
       "haya novedades."},
      {"crossref", NetOutcome::Offline, std::nullopt,
       "No se ha podido consultar Proveedor desconocido: no hay conexión o el destino no está permitido. Esto no "
       "significa que no haya novedades."},
      {"pubmed", NetOutcome::Error, std::nullopt, "Falló."},
      {"pubmed", NetOutcome::Error, std::string(""), "Falló."},
      {"pubmed", NetOutcome::Error, std::string("HTTP 500"), "Falló. (HTTP 500)"},
  };
  for (const auto& c : cases) {
    // Works on a copy, so one case's detail does not carry over to the next.
    auto e = err;
    e.detail = c.detail;
    EXPECT_EQ(st::outcome_message(c.provider, c.outcome, e), c.want);
  }
}

// An unquoted term runs back from its tag to an operator in capitals: "asthma OR copd[mh]" gives
// "copd", but with a small "or" the whole "asthma or copd" is the term.
TEST(AreaAiChecks, MeshTaggedTermsTable) {
  struct Case {
    std::string query;
    std::vector<std::string> terms;
  };
  // A qualifier after a slash and a ":noexp" suffix are dropped, and case or spaces inside the
  // brackets do not matter. Subheading and [pa] tags count as well, while [tiab] and [pt] do not.
  // A tag after a closing parenthesis gives an empty term instead of none, so validation refuses
  // it instead of overlooking it.
  const std::vector<Case> cases = {
      {R"("heart failure"[MeSH Terms])", {"heart failure"}},
      {"(asthma[mh])", {"asthma"}},
      {R"("x"[tiab])", {}},
      {"asthma OR copd[mh]", {"copd"}},
      {"asthma or copd[mh]", {"asthma or copd"}},
      {R"("Heart Failure/therapy"[Mesh])", {"Heart Failure"}},
      {"a[majr:noexp] b[MeSH Major Topic:noexp] c[pt]", {"a", "b"}},
      {"x[mh] AND [y", {"x"}},
      {R"("a" OR ""[mh])", {""}},
      {"(a OR b)[mh]", {""}},
      {"x[sh] y [ pa ] z[Mesh Subheading]", {"x", "y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::mesh_tagged_terms(c.query), c.terms) << c.query;
}

TEST(AreaAiChecks, ValidateQueryTable) {
  const std::string g(st::kGuidelineFilter);
  std::string g_broken = g;
  // Changes only the white space around the first OR. The query must still pass, because runs of
  // white space are reduced to one space before the filter is looked for.
  g_broken.replace(g_broken.find(" OR "), 4, "\n OR\t ");
  struct Case {
    std::string query;
    bool guidelines;
    std::uint32_t days;
    std::string want;  // "!" prefix: the reason
  };
  // A query without a window is wrapped in parentheses and gets one; an existing window is
  // rewritten in place, so "last 30 days" becomes "last 730 days" without being added twice. The
  // days are held between 1 and 3650. The guideline filter must appear literally: one extra space
  // after its opening parenthesis survives the clean-up and is enough for a refusal.
  const std::vector<Case> cases = {
      {R"(  "heart failure"[mh]   AND x )", false, 90, R"(("heart failure"[mh] AND x) AND "last 90 days"[edat])"},
      {R"("Asthma"[mh] AND "last 30 days"[edat])", false, 730, R"("Asthma"[mh] AND "last 730 days"[edat])"},
      {R"(asthma[mh])", false, 0, R"((asthma[mh]) AND "last 1 days"[edat])"},
      {R"(asthma[mh])", false, 5000, R"((asthma[mh]) AND "last 3650 days"[edat])"},
      {"copd[mh]", false, 90, "!usa como MeSH «copd», que no está entre los descriptores confirmados en la NLM para esta área"},
      {R"("Insuficiencia Cardíaca"[mh])", false, 90,
       "!usa como MeSH «Insuficiencia Cardíaca», que no está entre los descriptores confirmados en la NLM para esta área"},
      {R"(""[mh])", false, 90, "!usa como MeSH «», que no está entre los descriptores confirmados en la NLM para esta área"},
      {"\"asthma", false, 90, "!Hay unas comillas sin cerrar."},
      {"asthma[mh] AND " + g_broken, true, 730, "(asthma[mh] AND " + g + ") AND \"last 730 days\"[edat]"},
      {"asthma[mh] AND ( " + g.substr(1), true, 730, "!ha quitado o cambiado el filtro de guías y consensos"},
      {"asthma[mh]", true, 730, "!ha quitado o cambiado el filtro de guías y consensos"},
  };
  // Names are compared without regard to case, so "asthma" and "heart failure" pass.
  const std::vector<std::string> allowed = {"Asthma", "Heart Failure"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto got = ai::validate_query(c.query, allowed, c.guidelines, c.days);
    EXPECT_EQ(got ? *got : "!" + got.error(), c.want);
  }
  // With no confirmed descriptors every MeSH tag is refused, but a query on title and abstract
  // words still passes.
  EXPECT_FALSE(ai::validate_query("asthma[mh]", {}, false, 90));
  EXPECT_TRUE(ai::validate_query("asthma[tiab]", {}, false, 90));
}

TEST(AreaAiChecks, AnswersTable) {
  const ai::PendingContext ctx{"s-1", {"Asthma"}, StrategyPurpose::Articles, 90};
  std::string long_rationale;
  // 601 two-byte letters, one over the limit of 600 characters. The expected text is cut at 1200
  // bytes, which is 600 whole letters, so a cut by bytes at 600 would fail.
  for (int i = 0; i < 601; ++i) long_rationale += "é";
  struct Case {
    json answer;
    std::string want;  // "!" prefix: the detail of the rejection
  };
  // A missing or null explanation becomes empty text and one that is too long is shortened, but
  // one of the wrong type rejects the answer, as does an extra property. A query that is a number
  // is treated like a missing one. Reasons from the query check come after "la consulta
  // propuesta".
  const std::vector<Case> cases = {
      {json{{"query", "asthma[mh]"}, {"rationale", "Más precisa."}}, R"((asthma[mh]) AND "last 90 days"[edat]|Más precisa.)"},
      {json{{"query", "asthma[mh]"}, {"rationale", nullptr}}, R"((asthma[mh]) AND "last 90 days"[edat]|)"},
      {json{{"query", "asthma[mh]"}}, R"((asthma[mh]) AND "last 90 days"[edat]|)"},
      {json{{"query", "asthma[mh]"}, {"rationale", long_rationale}},
       R"((asthma[mh]) AND "last 90 days"[edat]|)" + long_rationale.substr(0, 1200)},
      {json{{"query", "asthma[mh]"}, {"rationale", "r"}, {"notes", "x"}}, "!propiedades no permitidas"},
      {json{{"query", "asthma[mh]"}, {"rationale", 3}}, "!la explicación no es texto"},
      {json{{"rationale", "r"}}, "!falta la consulta"},
      {json{{"query", 7}, {"rationale", "r"}}, "!falta la consulta"},
      {json::array({"asthma[mh]", "r"}), "!la salida no es un objeto"},
      {json{{"query", "copd[mh]"}, {"rationale", "r"}},
       "!la consulta propuesta usa como MeSH «copd», que no está entre los descriptores confirmados en la NLM para "
       "esta área"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    const auto got = ai::parse_output(c.answer, ctx);
    if (got) {
      // The strategy id comes from the pending context, not from the model's answer.
      EXPECT_EQ(got->strategy_id, "s-1");
      EXPECT_EQ(got->query + "|" + got->rationale, c.want);
    } else {
      // Each rejection has the same message and recovery; only the detail tells the cause, so that
      // is what the table compares.
      EXPECT_EQ(got.error().code, contracts::ErrorCode::ProviderError);
      EXPECT_EQ(got.error().message, "La propuesta de la IA no cumple las condiciones y se ha descartado entera.");
      EXPECT_EQ(got.error().recovery, "No se ha cambiado nada. Puedes pedir otra propuesta o editar la consulta a mano.");
      EXPECT_FALSE(got.error().retryable);
      EXPECT_EQ("!" + got.error().detail.value_or(""), c.want);
    }
  }
  // The schema asks for both properties, while the reader above also accepts an answer without the
  // explanation.
  EXPECT_EQ(contracts::json::write_value(ai::output_schema()),
            R"({"additionalProperties":false,"properties":{"query":{"maxLength":2000,"minLength":3,"type":"string"},"rationale":{"maxLength":600,"type":"string"}},"required":["query","rationale"],"type":"object"})");
}

TEST(AreaAiChecks, PendingContextReading) {
  // Unknown keys are ignored, and 0 days is accepted here; the limit of at least 1 is applied when
  // the query is validated.
  const auto ok = contracts::json::from_text<ai::PendingContext>(
      R"({"strategy_id":"s","allowed_mesh":["A"],"purpose":"GUIDELINES","recency_days":0,"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->purpose, StrategyPurpose::Guidelines);
  // The same record may also come as an array, with its values in field order.
  EXPECT_TRUE(contracts::json::from_text<ai::PendingContext>(R"(["s",["A"],"ARTICLES",9999])"));
  const auto missing = contracts::json::from_text<ai::PendingContext>(R"({"strategy_id":"s","allowed_mesh":[],"purpose":"ARTICLES"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("missing field `recency_days`"), std::string::npos) << missing.error().text();
  // A repeated key and text after the closing brace are both errors; neither is silently resolved.
  EXPECT_FALSE(contracts::json::from_text<ai::PendingContext>(
      R"({"strategy_id":"s","strategy_id":"t","allowed_mesh":[],"purpose":"ARTICLES","recency_days":1})"));
  EXPECT_FALSE(contracts::json::from_text<ai::PendingContext>(
      R"({"strategy_id":"s","allowed_mesh":[],"purpose":"ARTICLES","recency_days":1} x)"));
}

TEST(AreaAiChecks, RequestTexts) {
  // The second term has no cached descriptor. It is still listed as allowed in the area text, but
  // it gets no descriptor block.
  auto a = area("Asma", FocusAreaKind::Topic, {term("D001249", "Asthma"), term("D000000", "Sin caché")}, {"asma grave", "tos"},
                true);
  std::vector<std::string> twenty;
  // Twenty entry terms, of which the block may show only the first twelve.
  for (int i = 1; i <= 20; ++i) twenty.push_back("e" + std::to_string(i));
  const DescriptorMap cache = {{"D001249", descriptor("D001249", "Asthma", twenty)}};
  EXPECT_EQ(ai::area_text(a),
            "Área de divulgación: Asma\nTipo: tema\nPalabras clave del usuario: asma grave; tos\nDescriptores MeSH "
            "confirmados (los únicos permitidos en campos MeSH):\n- Asthma (D001249)\n- Sin caché (D000000)");
  const auto blocks = ai::descriptor_blocks(a, cache);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "mesh:D001249");
  EXPECT_EQ(blocks[0].text,
            "Descriptor: Asthma\nNota de alcance (NLM): (sin nota)\nTérminos de entrada (NLM): e1; e2; e3; e4; e5; e6; "
            "e7; e8; e9; e10; e11; e12");
  auto big = cache;
  // The limit of 1500 covers the whole block, heading included, and is counted in characters. A
  // note of 2000 therefore also pushes the entry terms out.
  big["D001249"].scope_note = std::string(2000, 'n');
  EXPECT_EQ(library::textutil::char_count(ai::descriptor_blocks(a, big)[0].text), 1500u);

  auto bare = area("Tos", FocusAreaKind::Specialty, {}, {}, false);
  // With no descriptors the text itself tells the model not to use MeSH fields, which matches the
  // validator refusing any MeSH tag when the allowed list is empty.
  EXPECT_EQ(ai::area_text(bare),
            "Área de divulgación: Tos\nTipo: especialidad\nPalabras clave del usuario: (ninguna)\nDescriptores MeSH "
            "confirmados (los únicos permitidos en campos MeSH):\n(ninguno: no uses campos MeSH)");
  EXPECT_TRUE(ai::descriptor_blocks(bare, cache).empty());
  // The days are limited as in ai::validate_query, 0 to 1 and 9999 to 3650, so the model is asked
  // for the same window the check will write. For guidelines the text also quotes the filter that
  // the check looks for literally.
  EXPECT_EQ(ai::goal_text(StrategyPurpose::Articles, 0, "q"),
            "Objetivo: artículos recientes\nVentana obligatoria: \"last 1 days\"[edat]\nConsulta actual generada por "
            "reglas:\nq");
  EXPECT_EQ(ai::goal_text(StrategyPurpose::Guidelines, 9999, "q"),
            "Objetivo: guías de práctica clínica y consensos; conserva literalmente este filtro: " +
                std::string(st::kGuidelineFilter) +
                "\nVentana obligatoria: \"last 3650 days\"[edat]\nConsulta actual generada por reglas:\nq");
}

}  // namespace areas_rules_test
