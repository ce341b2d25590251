/*
 * Tests how an ideas refresh turns editorial lines, stored publications and health days into
 * ideas. The first tests call the building blocks directly: feeds made from a line, duplicate
 * detection, and an idea made from a source. The others run whole refreshes against fake providers
 * and compare the returned counts with the rows left in ideas, sources, idea_feeds and settings. A
 * refresh handles own publications first, then health days, then the provider feeds, and the tests
 * on offline mode and cancellation rely on that order. Feed rows carry failures and waits from one
 * refresh to the next, so several tests run refreshes in sequence on the same database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/projects/identity.hpp"
#include "core/settings/settings.hpp"
#include "library/ideas/ideas.hpp"
#include "library/ranking/ranking.hpp"
#include "library/tests/feeds_fixture.hpp"

namespace library_test {
namespace feeds_test {

using contracts::ErrorCode;
using library::feeds::Duplicate;
using library::feeds::IdeasRefreshArgs;
using library::feeds::KnownIdeas;

class Feeds : public FeedsTest {
 protected:
  // Lists the feedback recorded for one idea, so a test can show that a refresh adds no signal
  // beside the user's own decision.
  std::vector<std::string> signals_of(const std::string& idea_id) {
    return texts("SELECT signal FROM feedback_events WHERE subject_type = 'idea' AND subject_id = '" + idea_id + "'");
  }
};

// Compares only the whole seconds of both times. If either text does not parse, the expectation
// fails and -1 comes back, which matches none of the positive waits the tests look for.
std::int64_t seconds_between(const std::string& from, const std::string& to) {
  auto a = library::ranking::parse_rfc3339(from);
  auto b = library::ranking::parse_rfc3339(to);
  EXPECT_TRUE(a && b) << from << " / " << to;
  return a && b ? b->seconds - a->seconds : -1;
}

// Each non-blank PubMed query gives its own feed, trimmed; the entry made of a space and a
// no-break space counts as blank. The keywords give one shared query for OpenAlex and Crossref,
// built from the first four non-blank ones, so "niños" in fifth place is left out. That makes 2 +
// 2 feeds, and only the two PubMed ones once no usable keyword remains.
TEST_F(Feeds, ProviderFeedsOfALine) {
  contracts::EditorialLine l;
  l.id = "L1";
  l.name = "Respiratorio";
  l.pubmed_queries = {"  asma[mh] ", " \u00a0", "epoc"};
  l.keywords = {"  ", "asma", "", "EPOC", "inhaladores", "adherencia", "niños"};
  const auto feeds = library::feeds::provider_feeds({l});
  ASSERT_EQ(feeds.size(), 4u);
  EXPECT_EQ(feeds[0].key(), "pubmed:L1:asma[mh]");
  EXPECT_EQ(feeds[0].rationale, "Resultado de tu ecuación PubMed «asma[mh]» en la línea «Respiratorio».");
  EXPECT_EQ(feeds[1].key(), "pubmed:L1:epoc");
  EXPECT_EQ(feeds[2].key(), "openalex:L1:asma EPOC inhaladores adherencia");
  EXPECT_EQ(feeds[2].rationale,
            "OpenAlex lo devuelve para las palabras clave «asma EPOC inhaladores adherencia» de la línea «Respiratorio».");
  EXPECT_EQ(feeds[2].origin, contracts::IdeaOrigin::Openalex);
  EXPECT_EQ(feeds[3].key(), "crossref:L1:asma EPOC inhaladores adherencia");
  EXPECT_EQ(feeds[3].rationale,
            "Crossref lo devuelve para las palabras clave «asma EPOC inhaladores adherencia» de la línea «Respiratorio».");
  l.keywords = {" "};
  EXPECT_EQ(library::feeds::provider_feeds({l}).size(), 2u);
}

TEST_F(Feeds, FindDuplicateRules) {
  auto doi_src = record("Vitamina D y fracturas de cadera en mayores", "10.1/a", "111");
  auto pre = record("Ejercicio aeróbico y memoria en adultos mayores sanos", std::nullopt, std::nullopt,
                    {SourceNotice::Preprint});
  contracts::Idea with_doi = library::feeds::idea_from_source("local", doi_src, nullptr,
                                                             contracts::IdeaOrigin::PubmedQuery, "r");
  contracts::Idea preprint = library::feeds::idea_from_source("local", pre, nullptr, contracts::IdeaOrigin::Openalex, "r");
  contracts::Idea bare;
  bare.id = "bare";
  bare.title = "Dormir poco y riesgo cardiovascular en jóvenes";
  auto later_src = record("Un tema distinto de todos", "10.4/later");
  contracts::Idea later = library::feeds::idea_from_source("local", later_src, nullptr, contracts::IdeaOrigin::Crossref, "r");
  // The order of these calls matters: the last two cases below depend on with_doi coming before
  // preprint, and preprint before later.
  KnownIdeas known;
  known.add(with_doi, {doi_src});
  known.add(preprint, {pre});
  known.add(bare, {});
  known.add(later, {later_src});
  auto same = [](const contracts::Idea& i) { return Duplicate{Duplicate::Kind::Same, i.id}; };
  auto with_id = [](SourceRecord s, std::string id) {
    s.id = std::move(id);
    return s;
  };
  // The PMID case carries a different DOI, so one matching identifier is enough. The candidate
  // with no identifiers meets ideas that have none either, and two absent values must not count as
  // equal. Titles match despite a final full stop, but one changed word ("cadera" to "muñeca")
  // makes them different. In the last case the DOI belongs to the fourth idea and the title to the
  // second, and the second wins.
  const struct {
    const char* name;
    SourceRecord candidate;
    std::optional<Duplicate> expected;
  } cases[] = {
      {"linked source id", with_id(record("otra cosa"), doi_src.id), same(with_doi)},
      {"same DOI", record("Otro título", "10.1/a"), same(with_doi)},
      {"same PMID", record("Otro título", "10.9/z", "111"), same(with_doi)},
      {"no identifiers never match each other", record("Nada que ver con nada"), std::nullopt},
      {"title of a source", record("Vitamina D y fracturas de cadera en mayores."), same(with_doi)},
      {"title of an idea without sources", record("Dormir poco y riesgo cardiovascular en jóvenes"), same(bare)},
      {"a different title", record("Vitamina D y fracturas de muñeca en mayores"), std::nullopt},
      {"published version of a preprint", record("Ejercicio aeróbico y memoria en adultos mayores sanos"),
       Duplicate{Duplicate::Kind::PublishedVersion, preprint.id}},
      {"a preprint of a preprint",
       record("Ejercicio aeróbico y memoria en adultos mayores sanos", std::nullopt, std::nullopt,
              {SourceNotice::Preprint}),
       same(preprint)},
      // The first idea in the list that any rule matches decides, by its own first rule.
      {"an identifier of an earlier idea", record("Ejercicio aeróbico y memoria en adultos mayores sanos", "10.9/q", "111"),
       same(with_doi)},
      {"a title of an earlier idea", record("Ejercicio aeróbico y memoria en adultos mayores sanos", "10.4/later"),
       Duplicate{Duplicate::Kind::PublishedVersion, preprint.id}},
  };
  for (const auto& c : cases) EXPECT_EQ(library::feeds::find_duplicate(known, c.candidate), c.expected) << c.name;
}

TEST_F(Feeds, IdeaFromSource) {
  using contracts::evidence::TextAvailability;
  auto s = record("Vacunas y asma");
  s.authors = {{"Ortega", "Ana", std::nullopt}, {"Vidal", std::nullopt, std::nullopt}};
  s.journal = "Lancet";
  s.year = 2024;
  s.notices = {SourceNotice::Retracted, SourceNotice::HasPublishedVersion};
  contracts::EditorialLine line;
  line.id = "L";
  line.audience = contracts::Audience::Patients;
  const auto idea = library::feeds::idea_from_source("yo", s, &line, contracts::IdeaOrigin::Crossref, "Porque sí.");
  // With more than one author only the first surname is shown, followed by "et al.".
  EXPECT_EQ(idea.summary, "Ortega et al. · Lancet · 2024. Solo se han consultado los metadatos.");
  EXPECT_EQ(idea.identity_id, "yo");
  EXPECT_EQ(idea.line_id, "L");
  EXPECT_EQ(idea.audience, contracts::Audience::Patients);
  EXPECT_EQ(idea.title, "Vacunas y asma");
  EXPECT_EQ(idea.origin, contracts::IdeaOrigin::Crossref);
  EXPECT_EQ(idea.origin_ref, s.canonical_url);
  EXPECT_EQ(idea.origin_date, s.retrieved_at);
  EXPECT_EQ(idea.rationale, "Porque sí.");
  EXPECT_EQ(idea.source_ids, std::vector<std::string>{s.id});
  EXPECT_EQ(idea.priority, 3);
  EXPECT_EQ(idea.relevance, 50.0f);
  EXPECT_EQ(idea.tags, (std::vector<std::string>{"retractado", "tiene versión publicada"}));
  EXPECT_EQ(idea.created_at, idea.updated_at);
  // These optional fields must all be empty in a new idea: they are not derived from the source,
  // and a decision, a postponement or a script can only come later.
  EXPECT_FALSE(idea.suggested_kind || idea.decision_reason || idea.postponed_until || idea.converted_script_id);

  // Absent parts are left out together with their separator, so with no author, journal or year
  // the summary starts at the full stop. When the first author has an empty surname the whole
  // author part goes, even though a second author has one.
  const struct {
    std::vector<contracts::evidence::Author> authors;
    std::optional<std::string> journal;
    std::optional<std::int32_t> year;
    TextAvailability text;
    const char* summary;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, TextAvailability::MetadataOnly, ". Solo se han consultado los metadatos."},
      {{{"Ruiz", std::nullopt, std::nullopt}}, std::nullopt, 2020, TextAvailability::Abstract,
       "Ruiz · 2020. Solo se han consultado título y resumen; la lectura completa no se ha realizado."},
      {{{"", std::nullopt, std::nullopt}, {"Vidal", std::nullopt, std::nullopt}}, "BMJ", std::nullopt,
       TextAvailability::FullText, "BMJ. Texto completo disponible legalmente."},
  };
  for (const auto& c : cases) {
    s.authors = c.authors;
    s.journal = c.journal;
    s.year = c.year;
    s.text_availability = c.text;
    EXPECT_EQ(library::feeds::idea_from_source("yo", s, nullptr, contracts::IdeaOrigin::Crossref, "r").summary, c.summary);
  }
  // The tags come out in the order of the notices given.
  EXPECT_EQ(library::feeds::notice_tags({SourceNotice::ExpressionOfConcern, SourceNotice::Corrected,
                                         SourceNotice::Preprint, SourceNotice::Withdrawn}),
            (std::vector<std::string>{"expresión de preocupación", "corregido", "preprint", "retirado"}));
}

// 13 December to 27 January holds no health day: only the provider feeds make ideas.
constexpr const char* kQuietDay = "2026-12-13";

// The first year the providers should be asked for is the year before the current one, in UTC. It
// is read from the real clock, not from the day passed to the refresh: a run at any time in 2027
// expects 2026.
int search_year() {
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  return static_cast<int>(today.year()) - 1;
}

// One line searched in the three providers: new ideas with their rationales, a candidate of a
// stored DOI using the stored row, a candidate without identifiers that an idea covers (stored
// nowhere), the counts, the feed rows, the steps and what the providers were asked.
TEST_F(Feeds, RefreshSearchesEveryFeedOfALine) {
  providers({"pubmed", "crossref", "openalex"});
  const std::string line = line_with("Asma", {"asma[mh]"}, {"asma", "inhaladores"});
  // This source is in the database before the refresh, and the provider's record below has the
  // same DOI but another title and id, so the test can tell which of the two the idea was built
  // from.
  const auto held = stored(record("Inhaladores en el asma infantil", "10.1/held"));
  auto fresh_doi = record("Inhaladores en el asma infantil (registro del proveedor)", "10.1/held");
  const auto newcomer = record("Adherencia al tratamiento inhalado en adultos", std::nullopt, "999");
  fake("pubmed").answer_records({fresh_doi, newcomer});
  const auto near = record("Adherencia al tratamiento inhalado en adultos.");
  const auto other = record("Educación sanitaria para familias con asma");
  fake("openalex").answer_records({near, other});
  // The subscription has to exist before the refresh starts in order to receive its change events.
  auto rx = ctx_->events.subscribe();

  StepLog log;
  auto r = refresh({std::nullopt, kQuietDay, std::nullopt}, &log);
  ASSERT_TRUE(r) << r.error().log_text();
  // PubMed's two records and the second OpenAlex one make 3 ideas. The first OpenAlex record
  // differs from PubMed's newcomer only by a full stop and is the 1 duplicate. Crossref answers
  // with nothing, which still counts as a feed that worked, hence 3 feeds.
  EXPECT_EQ(*r, (library::feeds::IdeasRefreshResult{3, 1, 3, 0, 0, false, {}}));
  EXPECT_EQ(log.steps, (std::vector<std::string>{"Publicaciones propias", "Efemérides sanitarias", "Consultando pubmed",
                                                 "Consultando openalex", "Consultando crossref"}));
  // The two fixed steps come first, then the feeds share the remaining 0.85 evenly: with three
  // feeds, 0.15, about 0.433 and about 0.717. The floats are compared exactly, so the way these
  // expressions are written matters.
  EXPECT_EQ(log.fractions, (std::vector<float>{0.05f, 0.10f, 0.15f, 0.15f + 0.85f / 3.0f, 0.15f + 0.85f * 2 / 3.0f}));
  for (const char* name : {"pubmed", "openalex", "crossref"}) {
    const auto calls = fake(name).calls();
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].query, std::string(name) == "pubmed" ? "asma[mh]" : "asma inhaladores") << name;
    EXPECT_EQ(calls[0].from_year, search_year());
    EXPECT_EQ(calls[0].max_results, 10u);
  }

  const auto made = ideas_where("");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].title, held.title) << "the stored source of the DOI is used as stored";
  EXPECT_EQ(made[0].source_ids, std::vector<std::string>{held.id});
  EXPECT_EQ(made[0].rationale, "Resultado de tu ecuación PubMed «asma[mh]» en la línea «Asma».");
  EXPECT_EQ(made[0].line_id, line);
  EXPECT_EQ(made[0].audience, contracts::Audience::Patients);
  EXPECT_EQ(made[1].source_ids, std::vector<std::string>{newcomer.id});
  EXPECT_EQ(made[2].source_ids, std::vector<std::string>{other.id});
  EXPECT_EQ(made[2].origin, contracts::IdeaOrigin::Openalex);
  EXPECT_EQ(made[2].rationale, "OpenAlex lo devuelve para las palabras clave «asma inhaladores» de la línea «Asma».");
  // The expected list is in the order the records were created, so this comparison relies on new
  // ids sorting by creation.
  EXPECT_EQ(texts("SELECT id FROM sources ORDER BY id"),
            (std::vector<std::string>{held.id, newcomer.id, other.id}))
      << "neither the provider's copy of the DOI nor the covered candidate is stored";

  const auto pubmed = row("pubmed:" + line + ":asma[mh]");
  ASSERT_TRUE(pubmed);
  EXPECT_EQ(pubmed->kind, "pubmed");
  EXPECT_EQ(pubmed->line_id, line);
  EXPECT_EQ(pubmed->last_count, 2u);
  EXPECT_EQ(pubmed->failures, 0u);
  EXPECT_TRUE(pubmed->last_success_at && pubmed->last_checked_at == pubmed->last_success_at);
  EXPECT_FALSE(pubmed->next_attempt_at || pubmed->last_error);
  EXPECT_EQ(row("crossref:" + line + ":asma inhaladores")->last_count, 0u);
  const auto own = row("own");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->target, "Publicaciones propias (ORCID)");
  EXPECT_FALSE(own->line_id);
  EXPECT_EQ(row("health_day")->target, "Efemérides sanitarias (OMS)");
  auto last = core::settings::get<std::string>(*ctx_->db, library::feeds::kLastRefreshKey);
  ASSERT_TRUE(last && *last);
  EXPECT_TRUE(library::ranking::parse_rfc3339(**last));
  const auto events = changes(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"idea", "refresh"}));

  // A second run finds every candidate covered.
  auto again = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(again.created, 0u);
  // All four provider records now meet an idea: one by its DOI, the others by identifier or title.
  EXPECT_EQ(again.duplicates_skipped, 4u);
  EXPECT_EQ(count("sources"), 3);
}

TEST_F(Feeds, LineFiltersDropCandidatesUncounted) {
  providers({"pubmed"});
  contracts::EditorialLine l;
  l.id = contracts::ids::new_id();
  l.name = "Ensayos";
  l.pubmed_queries = {"q"};
  // The line is built by hand because the test needs exclusions and evidence types. "niños" in the
  // title drops the first record and the observational type the second. The last record, whose
  // evidence type the test leaves alone, passes next to the trial, so a type filter does not drop
  // what it cannot judge.
  l.exclusions = {"niños"};
  l.evidence_types = {contracts::EvidenceType::RandomizedTrial};
  l.created_at = l.updated_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(l));
  auto excluded = record("Asma en niños pequeños");
  auto observational = record("Cohorte de asmáticos");
  observational.evidence_type = contracts::EvidenceType::Observational;
  auto trial = record("Ensayo de un inhalador");
  trial.evidence_type = contracts::EvidenceType::RandomizedTrial;
  auto unknown = record("Tipo aún sin determinar");
  fake("pubmed").answer_records({excluded, observational, trial, unknown});
  auto r = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(r.created, 2u);
  // Records dropped by the line's filters are not reported as duplicates, so the counts need not
  // add up to the number of records answered.
  EXPECT_EQ(r.duplicates_skipped, 0u);
  EXPECT_EQ(texts("SELECT id FROM sources ORDER BY id"), (std::vector<std::string>{trial.id, unknown.id}));
}

// The published version of a preprint enriches the preprint's idea, once, on the idea as stored
// when it is written: a decision taken while the refresh ran stays.
TEST_F(Feeds, PublishedVersionEnrichesThePreprintIdeaOnce) {
  providers({"openalex"});
  line_with("Memoria", {}, {"memoria"});
  const auto pre = stored(record("Ejercicio aeróbico y memoria en mayores", std::nullopt, std::nullopt,
                                 {SourceNotice::Preprint}));
  const auto idea = idea_of(pre);
  auto published = record("Ejercicio aeróbico y memoria en mayores");
  published.canonical_url = "https://doi.org/10.5/pub";
  fake("openalex").answer([&](const EvidenceSearch&) -> contracts::Result<std::vector<SourceRecord>> {
    // The decision is made from inside the provider's answer, while the refresh is already under
    // way. Writing back a copy of the idea read earlier would undo it. The condition limits this
    // to the first refresh, as the call is already listed when the answer runs.
    if (fake("openalex").calls().size() == 1) {
      ok("library.idea_decide", {{"id", idea.id}, {"decision", "ACCEPT"}, {"reason", "Me interesa"}});
    }
    auto copy = published;
    copy.id = contracts::ids::new_id();  // every answer of a provider is a new record
    return std::vector<SourceRecord>{copy};
  });
  auto first = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(first.created, 0u);
  // A published version that enriches an existing idea is counted as a duplicate, not as a new
  // idea.
  EXPECT_EQ(first.duplicates_skipped, 1u);
  auto got = ctx_->store->get<contracts::Idea>(idea.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, contracts::IdeaStatus::Accepted) << "the decision taken during the refresh stays";
  EXPECT_EQ(got->decision_reason, "Me interesa");
  ASSERT_EQ(got->source_ids.size(), 2u);
  EXPECT_EQ(got->source_ids[0], pre.id);
  EXPECT_EQ(got->tags, (std::vector<std::string>{"preprint", "versión publicada disponible"}));
  EXPECT_EQ(got->rationale, "porque sí Hay una versión publicada del preprint: https://doi.org/10.5/pub.");
  EXPECT_GT(got->updated_at, idea.updated_at);
  // Only the user's decision left a signal; the enrichment records none.
  EXPECT_EQ(signals_of(idea.id), std::vector<std::string>{"ACCEPTED"});

  // The provider returns the same article under a new id and without DOI or PMID, so only the
  // title can reveal it. Tags and rationale must stay as they are, or every refresh would append
  // the same sentence again.
  auto second = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(second.duplicates_skipped, 1u);
  auto after = ctx_->store->get<contracts::Idea>(idea.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->tags, got->tags);
  EXPECT_EQ(after->rationale, got->rationale);
  EXPECT_EQ(count("sources"), 2) << "the second copy without identifiers is covered and not stored";
}

TEST_F(Feeds, BackoffAfterFailuresAndForce) {
  // The wait starts at 5 minutes and doubles with each failure up to a day: the ninth gives 5 *
  // 256 = 1280, and the tenth would give 2560 but is held at 1440. The very large count checks
  // that the doubling does not overflow.
  for (const auto& [failures, minutes] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
           {1, 5}, {2, 10}, {3, 20}, {9, 1280}, {10, 1440}, {13, 1440}, {14, 1440}, {4000000000u, 1440}}) {
    EXPECT_EQ(library::feeds::backoff_minutes(failures), minutes) << failures;
  }
  providers({"openalex", "crossref"});
  const std::string line = line_with("Sueño", {}, {"sueño"});
  const std::string key = "crossref:" + line + ":sueño";
  fake("crossref").answer_error(ErrorCode::ProviderError, "Crossref no responde.");
  // Measures the wait from the row's own check time, so the result does not depend on how long the
  // test takes. An ASSERT in here leaves only the lambda, not the test.
  auto waits = [&](std::uint32_t failures, std::int64_t minutes) {
    const auto r = row(key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failures, failures);
    EXPECT_EQ(r->last_error, "Crossref no responde.");
    ASSERT_TRUE(r->next_attempt_at && r->last_checked_at);
    EXPECT_EQ(seconds_between(*r->last_checked_at, *r->next_attempt_at), minutes * 60);
  };

  auto first = refreshed({std::nullopt, kQuietDay, false});
  EXPECT_EQ(first.feeds_ok, 1u);
  EXPECT_EQ(first.feeds_failed, 1u);
  EXPECT_EQ(first.messages, std::vector<std::string>{"crossref: Crossref no responde."});
  EXPECT_FALSE(first.offline);
  waits(1, 5);
  const auto waiting = row(key);

  // Without force the feed is still inside its 5 minutes: it is skipped, the provider gets no
  // second call and the row stays identical.
  auto held_back = refreshed({std::nullopt, kQuietDay, false});
  EXPECT_EQ(held_back.feeds_skipped, 1u);
  EXPECT_EQ(held_back.feeds_failed, 0u);
  EXPECT_EQ(fake("crossref").calls().size(), 1u);
  EXPECT_EQ(row(key), waiting) << "a feed in backoff keeps its row";

  refreshed({std::nullopt, kQuietDay, true});
  waits(2, 10);
  // Setting the count to 9 makes the next failure the tenth, which reaches the one-day limit
  // without running every step before it.
  sql("UPDATE idea_feeds SET failures = 9 WHERE key = '" + key + "'");
  refreshed({std::nullopt, kQuietDay, true});
  waits(10, 1440);

  // A wait that does not read as a time holds nothing back.
  sql("UPDATE idea_feeds SET next_attempt_at = 'pronto' WHERE key = '" + key + "'");
  refreshed({std::nullopt, kQuietDay, false});
  waits(11, 1440);

  // One successful answer, even an empty one, resets the count and clears both the wait and the
  // error.
  fake("crossref").answer_records({});
  auto healed = refreshed({std::nullopt, kQuietDay, true});
  EXPECT_EQ(healed.feeds_ok, 2u);
  const auto ok_row = row(key);
  ASSERT_TRUE(ok_row);
  EXPECT_EQ(ok_row->failures, 0u);
  EXPECT_FALSE(ok_row->next_attempt_at || ok_row->last_error);
  EXPECT_TRUE(ok_row->last_success_at);
}

TEST_F(Feeds, OfflineAtTheStartQueriesNoProvider) {
  providers({"pubmed", "crossref", "openalex"});
  const std::string line = line_with("Dieta", {"dieta"}, {"dieta"});
  const std::string key = "pubmed:" + line + ":dieta";
  // A row with an earlier failure is prepared to show that an offline refresh leaves existing feed
  // rows untouched; for feeds without a row it creates none.
  ASSERT_TRUE(library::feeds::feed_failed(*ctx_, key, line, "pubmed", "dieta", "antes", true));
  const auto before = row(key);
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  // This day has health days ahead, so ideas can still be made while the three provider feeds are
  // skipped.
  auto r = refreshed({std::nullopt, "2026-04-07", std::nullopt});
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(r.feeds_skipped, 3u);
  EXPECT_EQ(r.feeds_ok + r.feeds_failed, 0u);
  EXPECT_GT(r.created, 0u) << "health days still run";
  EXPECT_EQ(r.messages, std::vector<std::string>{std::string(library::feeds::kOfflineNote)});
  for (const char* name : {"pubmed", "crossref", "openalex"}) EXPECT_TRUE(fake(name).calls().empty()) << name;
  EXPECT_EQ(row(key), before);
  EXPECT_FALSE(row("openalex:" + line + ":dieta"));
  EXPECT_TRUE(row("own") && row("health_day"));
}

TEST_F(Feeds, OfflineOrBlockedSearchSkipsTheRestUncounted) {
  providers({"pubmed", "crossref", "openalex"});
  for (const auto code : {ErrorCode::Offline, ErrorCode::EgressBlocked}) {
    // Removing the previous line leaves three feeds in each round. The fakes keep their call lists
    // across rounds, which is why calls are compared with the number taken beforehand.
    sql("DELETE FROM editorial_lines");
    const std::string line = line_with("Piel", {"piel"}, {"piel"});
    const std::string key = "pubmed:" + line + ":piel";
    ASSERT_TRUE(library::feeds::feed_failed(*ctx_, key, line, "pubmed", "piel", "antes", true));
    ASSERT_TRUE(library::feeds::feed_failed(*ctx_, key, line, "pubmed", "piel", "antes", true));
    fake("pubmed").answer_error(code, "Sin salida a la red.");
    const auto asked = fake("openalex").calls().size();
    auto r = refreshed({std::nullopt, kQuietDay, true});  // past the wait of the two failures
    EXPECT_TRUE(r.offline);
    // PubMed is searched first, and its own feed counts among the three skipped, together with the
    // OpenAlex and Crossref feeds that are no longer tried.
    EXPECT_EQ(r.feeds_skipped, 3u);
    EXPECT_EQ(r.feeds_failed, 0u);
    EXPECT_EQ(r.messages, std::vector<std::string>{std::string(library::feeds::kOfflineNote)});
    EXPECT_EQ(fake("openalex").calls().size(), asked);
    const auto after = row(key);
    ASSERT_TRUE(after);
    // The two earlier failures stay at two because losing the connection is not the feed's fault.
    // The wait is cleared so the feed can be tried again at once, while the error text is
    // replaced.
    EXPECT_EQ(after->failures, 2u);
    EXPECT_FALSE(after->next_attempt_at);
    EXPECT_EQ(after->last_error, "Sin salida a la red.");
  }
}

// A redirect the firewall refused, or a name that led to this computer, is that feed's failure
// with its wait: the connection is not lost and the other feeds still run.
TEST_F(Feeds, ARefusedRedirectIsAFailureOfItsFeed) {
  providers({"pubmed", "crossref", "openalex"});
  // The error code is the same EgressBlocked as in the previous test, where it ended the provider
  // searches. Only the message differs, so these exact texts decide between a lost connection and
  // a failure of one feed.
  for (const std::string message : {"El servicio ha redirigido a un destino no permitido.",
                                    "El destino «x.example» apunta a este equipo o a la red local y no se permite."}) {
    SCOPED_TRACE(message);
    sql("DELETE FROM editorial_lines");
    sql("DELETE FROM idea_feeds");
    const std::string line = line_with("Piel", {"piel"}, {"piel"});
    const std::string key = "pubmed:" + line + ":piel";
    fake("pubmed").answer_error(ErrorCode::EgressBlocked, message);
    const auto asked = fake("openalex").calls().size();
    auto r = refreshed({std::nullopt, kQuietDay, true});
    EXPECT_FALSE(r.offline);
    EXPECT_EQ(r.feeds_failed, 1u);
    EXPECT_EQ(r.feeds_skipped, 0u);
    EXPECT_EQ(r.messages, std::vector<std::string>{"pubmed: " + message});
    EXPECT_EQ(fake("openalex").calls().size(), asked + 1);
    const auto after = row(key);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->failures, 1u);
    EXPECT_TRUE(after->next_attempt_at);
    EXPECT_EQ(after->last_error, message);
  }
}

TEST_F(Feeds, MissingProviderLinesAndCancellation) {
  providers({"pubmed"});
  const std::string line = line_with("Piel", {"piel"}, {"piel"});
  const std::string crossref = "crossref:" + line + ":piel";
  // This Crossref feed has a wait running and the refresh is not forced. Its error still changes
  // from "antes" to the missing-provider text, so the missing provider is noticed before the wait
  // is considered.
  ASSERT_TRUE(library::feeds::feed_failed(*ctx_, crossref, line, "crossref", "piel", "antes", true));
  auto r = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(r.feeds_ok, 1u);
  EXPECT_EQ(r.feeds_skipped, 2u);
  EXPECT_FALSE(r.offline);
  for (const auto& key : {"openalex:" + line + ":piel", crossref}) {
    const auto f = row(key);
    ASSERT_TRUE(f) << key;
    EXPECT_EQ(f->last_error, "Proveedor no disponible en esta instalación.");
    EXPECT_FALSE(f->next_attempt_at);
  }
  EXPECT_EQ(row(crossref)->failures, 1u) << "an uncounted failure keeps the count";

  // Only the named line is active; a line that does not exist leaves none.
  contracts::EditorialLine old;
  old.id = contracts::ids::new_id();
  old.name = "Archivada";
  old.pubmed_queries = {"x"};
  old.archived = true;
  old.created_at = old.updated_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(old));
  const std::string archived = old.id;
  // Asking for an archived line by its id does not bring it back: the refresh succeeds but reports
  // that there are no lines.
  EXPECT_EQ(refreshed({archived, kQuietDay, std::nullopt}).messages,
            std::vector<std::string>{std::string(library::feeds::kNoLinesNote)});
  auto none = refreshed({"no-existe", kQuietDay, std::nullopt});
  EXPECT_EQ(none.feeds_ok + none.feeds_skipped, 0u);
  EXPECT_EQ(none.messages, std::vector<std::string>{std::string(library::feeds::kNoLinesNote)});

  // Earlier refreshes in this test stored their time. With it deleted, the zero count at the end
  // proves that a cancelled refresh does not write one, so it does not pass for a completed one.
  sql("DELETE FROM settings WHERE key = 'library.ideas.last_refresh_at'");
  StepLog cancelled;
  cancelled.cancel_after = 2;  // after the own and health-day steps
  const auto asked = fake("pubmed").calls().size();
  auto stopped = refresh({std::nullopt, kQuietDay, std::nullopt}, &cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), contracts::AppError::cancelled());
  EXPECT_EQ(fake("pubmed").calls().size(), asked);
  EXPECT_EQ(count("settings WHERE key = 'library.ideas.last_refresh_at'"), 0);
}

TEST_F(Feeds, HealthDayIdeas) {
  auto r = refreshed({std::nullopt, "2026-04-07", std::nullopt});
  EXPECT_EQ(r.created, 5u);  // 7, 14, 24 (a week) and 25 April, 5 May
  EXPECT_EQ(row("health_day")->last_count, 5u);
  const auto days = ideas_where("HEALTH_DAY");
  ASSERT_EQ(days.size(), 5u);
  // Returns a copy, or an empty idea after recording a failure, so a missing title fails the later
  // checks instead of ending the test run.
  auto find = [&](const std::string& title) {
    for (const auto& d : days) {
      if (d.title == title) return d;
    }
    ADD_FAILURE() << title;
    return contracts::Idea{};
  };
  const auto today = find("Día Mundial de la Salud");
  // The day itself is included, with 0 days to go; the week that starts on 24 April is 24 - 7 = 17
  // days away.
  EXPECT_EQ(today.rationale,
            "Faltan 0 días para esta efeméride; la fecha y el origen figuran en la web oficial enlazada.");
  EXPECT_EQ(today.summary,
            "Efeméride oficial de la Organización Mundial de la Salud (OMS): 7 de abril de 2026. Fuente comprobada el "
            "2026-11-21.");
  EXPECT_EQ(today.tags, (std::vector<std::string>{"efeméride", "efeméride:world-health-day:2026"}));
  EXPECT_EQ(today.origin_ref, "https://www.who.int/campaigns/world-health-day");
  EXPECT_EQ(today.origin_date, "2026-04-07T00:00:00Z");
  EXPECT_EQ(today.priority, 3);
  EXPECT_FALSE(today.line_id || today.audience || !today.source_ids.empty());
  const auto week = find("Semana Mundial de la Inmunización");
  EXPECT_NE(week.summary.find(": del 24 al 30 de abril de 2026."), std::string::npos) << week.summary;
  EXPECT_EQ(week.rationale.rfind("Faltan 17 días", 0), 0u);

  // The tag holds the occasion and its year, and a repeated refresh makes no second idea for the
  // same pair.
  EXPECT_EQ(refreshed({std::nullopt, "2026-04-07", std::nullopt}).created, 0u) << "the same day twice";
  auto january = refreshed({std::nullopt, "2026-12-20", std::nullopt});
  EXPECT_EQ(january.created, 2u);
  std::vector<std::string> keys;
  for (const auto& d : ideas_where("HEALTH_DAY")) {
    // The April and May ideas are still stored, so only tags of 2027 are kept. The refresh day is
    // in December 2026, which shows that the tag takes the year of the occasion, not that of the
    // refresh.
    if (d.tags.size() == 2 && d.tags[1].ends_with(":2027")) keys.push_back(d.tags[1]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"efeméride:world-ntd-day:2027", "efeméride:world-leprosy-day:2027"}));
}

TEST_F(Feeds, OwnPublications) {
  ASSERT_TRUE(core::projects::update_identity(*ctx_->db, "Yo", std::string("0000-0002-1825-0097")));
  const std::string line = line_with("Asma", {}, {"asma"});
  // A stored source counts as the user's own in three ways: it came from ORCID, ORCID confirmed
  // it, or one of its authors carries the user's ORCID. The foreign record's ORCID differs only in
  // the last digit and must not match.
  auto by_orcid = record("Asma grave en la infancia");
  by_orcid.provider = contracts::evidence::SourceProvider::Orcid;
  auto confirmed = record("Dermatitis y sueño");
  confirmed.confirmed_by = {contracts::evidence::SourceProvider::Orcid};
  auto authored = record("Un trabajo con mi ORCID");
  authored.authors = {{"Otra", std::nullopt, std::nullopt}, {"Yo", std::nullopt, "0000-0002-1825-0097"}};
  auto foreign = record("Un trabajo ajeno");
  foreign.authors = {{"Otra", std::nullopt, "0000-0002-1825-0098"}};
  for (const auto& s : {by_orcid, confirmed, authored, foreign}) stored(s);
  const auto stamps = texts("SELECT updated_at FROM sources ORDER BY id");

  auto r = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(r.created, 3u);
  EXPECT_EQ(row("own")->last_count, 3u);
  const auto own = ideas_where("OWN_PUBLICATION");
  ASSERT_EQ(own.size(), 3u);
  for (const auto& i : own) {
    EXPECT_EQ(i.rationale, "Es una publicación tuya importada de ORCID: puedes contarla con tu propia voz.");
    // An own publication gets a line only where the line's keyword fits it: "asma" is found in
    // "Asma grave en la infancia", while the other two keep no line.
    EXPECT_EQ(i.line_id, i.title == by_orcid.title ? std::optional<std::string>(line) : std::nullopt) << i.title;
  }
  EXPECT_EQ(texts("SELECT updated_at FROM sources ORDER BY id"), stamps) << "stored sources are used as stored";
  auto again = refreshed({std::nullopt, kQuietDay, std::nullopt});
  EXPECT_EQ(again.created, 0u);
  EXPECT_EQ(again.duplicates_skipped, 3u);
  // The row counts ideas newly made, not publications found: the second refresh meets the same
  // three, skips them as duplicates and stores 0.
  EXPECT_EQ(row("own")->last_count, 0u);
}

}  // namespace feeds_test
}  // namespace library_test
