// Checking one watch through a table of fake library and provider calls, on a real database: the
// outcomes of a DOI or PMID watch (revalidated, offline, failing; resolved, unknown, failing),
// the notice alerts with the claims and pieces that rest on the source, and a PubMed query watch
// from its baseline through its new articles.
#include <map>

#include <fmt/format.h>

#include "evidence/guardian/check.hpp"
#include "evidence/tests/guardian_fixture.hpp"

namespace guardian_check_test {

namespace {

using namespace guardian_test;
namespace guardian = evidence::guardian;
namespace src = evidence::sources;
using contracts::AppError;
using contracts::ErrorCode;
using ev::SourceNotice;

AppError network() { return AppError::make(ErrorCode::Network, "sin conexión"); }

// Scripted answers for the four calls a check makes, plus a log of what was asked. The tests set
// the fields, run a check and then compare the log.
struct Fake {
  enum class Reval { Ok, Offline, Fail } reval = Reval::Ok;
  enum class Look { Found, Unknown, Fail } look = Look::Found;
  ev::SourceRecord answer;  // what the providers know of the watched source
  std::vector<std::string> search;
  bool search_fails = false;
  std::vector<ev::SourceRecord> fetched;
  bool fetch_fails = false;
  // Each call is logged before its failure switch is looked at, so failed calls appear here too.
  std::vector<std::string> asked;

  // The callbacks hold a pointer to this object, so it must outlive them. They read the fields
  // when called, which lets a test change an answer between two checks.
  guardian::CheckCalls calls() {
    guardian::CheckCalls c;
    c.revalidate = [this](const src::AppContext&, const std::string& id) -> contracts::Result<src::RevalidationResult> {
      asked.push_back("revalidate " + id);
      if (reval == Reval::Fail) return contracts::fail(network());
      src::RevalidationResult r;
      r.source = answer;
      // The answer takes the id that was asked for, as a revalidated library source keeps its own
      // id.
      r.source.id = id;
      // Being offline is a successful result with its own outcome, distinct from the error
      // returned above. The check has to treat both as OFFLINE.
      r.outcome = reval == Reval::Offline ? "OFFLINE" : "OK";
      return r;
    };
    c.lookup = [this](const src::AppContext&, const src::SourceIdentifier& id) -> src::Lookup {
      asked.push_back("lookup " + id.value);
      // An unknown identifier and a failed call are different answers: the first ends the check as
      // NOT_FOUND, the second as OFFLINE.
      if (look == Look::Unknown) return src::NotFound{};
      if (look == Look::Fail) return src::Failed{network()};
      return src::Found{answer, false};
    };
    c.search_ids = [this](const src::AppContext&, std::string_view q, std::uint32_t max,
                          std::string_view sort) -> contracts::Result<std::vector<std::string>> {
      // The limit and sort order go into the log, so a test also fixes how the search is asked
      // for.
      asked.push_back(fmt::format("search {} {} {}", q, max, sort));
      if (search_fails) return contracts::fail(network());
      return search;
    };
    c.fetch_pmids = [this](const src::AppContext&,
                           const std::vector<std::string>& ids) -> contracts::Result<std::vector<ev::SourceRecord>> {
      // Logs only how many ids were asked for; which ones they were is not checked.
      asked.push_back(fmt::format("fetch {}", ids.size()));
      if (fetch_fails) return contracts::fail(network());
      return fetched;
    };
    return c;
  }
};

class GuardianCheck : public GuardianTest {
 protected:
  // Takes the watch by reference because the check records its outcome, time and source in it. The
  // tests read these from the object, not from the database.
  contracts::Result<std::uint32_t> check(GuardianWatch& w) { return guardian::check_watch(*ctx_, w, fake_.calls()); }
  Fake fake_;
};

TEST_F(GuardianCheck, SourceWatchOutcomes) {
  const struct {
    const char* name;
    bool held;  // the library holds the watched DOI
    Fake::Reval reval;
    Fake::Look look;
    const char* outcome;
    // The time moves only when an answer was obtained. NOT_FOUND counts as an answer; OFFLINE does
    // not, so the old time stays.
    bool checked_at_moves;
    std::uint32_t alerts;
  } cases[] = {
      {"revalidated", true, Fake::Reval::Ok, Fake::Look::Found, "OK", true, 1},
      {"revalidation offline", true, Fake::Reval::Offline, Fake::Look::Found, "OFFLINE", false, 0},
      {"revalidation failing", true, Fake::Reval::Fail, Fake::Look::Found, "OFFLINE", false, 0},
      {"resolved", false, Fake::Reval::Ok, Fake::Look::Found, "OK", true, 1},
      {"unknown", false, Fake::Reval::Ok, Fake::Look::Unknown, "NOT_FOUND", true, 0},
      {"lookup failing", false, Fake::Reval::Ok, Fake::Look::Fail, "OFFLINE", false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new DOI for each case keeps the sources, watches and alerts of earlier cases, which stay
    // in the same database, out of this one.
    const std::string doi = fmt::format("10.1000/case{}", n++);
    fake_ = Fake{};
    fake_.reval = c.reval;
    fake_.look = c.look;
    fake_.answer.title = "Effect of exercise";
    fake_.answer.provider = ev::SourceProvider::Crossref;
    fake_.answer.doi = doi;
    // The notice is set in every case, including those that expect no alert. This shows that an
    // offline result raises none even if its record carries a notice.
    fake_.answer.notices = {SourceNotice::Corrected};
    fake_.answer.last_checked_at = "2026-02-03T10:00:00Z";
    if (c.held) source("held-" + doi, doi);
    auto w = watch("w-" + doi, WatchKind::Doi, doi);
    // A marker that cannot be a real time, so any update by the check is visible.
    w.last_checked_at = "earlier";
    auto rx = ctx_->events.subscribe();
    auto got = check(w);
    // Provider failures do not make the check fail. It returns zero alerts and leaves the reason
    // in the outcome of the watch.
    ASSERT_TRUE(got) << c.name << ": " << got.error().log_text();
    EXPECT_EQ(*got, c.alerts) << c.name;
    EXPECT_EQ(w.last_outcome, std::optional<std::string>(c.outcome)) << c.name;
    EXPECT_EQ(w.last_checked_at != std::optional<std::string>("earlier"), c.checked_at_moves) << c.name;
    // A source in the library is revalidated under its library id; only a DOI the library does not
    // hold is looked up with the providers.
    EXPECT_EQ(fake_.asked.front(), c.held ? "revalidate held-" + doi : "lookup " + doi) << c.name;
    if (c.alerts > 0) {
      ASSERT_TRUE(w.source_id) << c.name;
      if (c.held) {
        EXPECT_EQ(*w.source_id, "held-" + doi) << c.name;
      }
      // A resolved target was stored in the library under a new id.
      auto stored = ctx_->store->find<ev::SourceRecord>(*w.source_id);
      ASSERT_TRUE(stored && *stored) << c.name;
      EXPECT_EQ((*stored)->doi, doi) << c.name;
      EXPECT_EQ(texts("SELECT kind || ' ' || dedupe_key || ' ' || json_extract(data, '$.source_id') FROM "
                      "guardian_alerts WHERE watch_id = '" + w.id + "'"),
                std::vector<std::string>{"CORRECTION Corrected " + *w.source_id})
          << c.name;
      // The channel can carry other events as well, for example for the stored source, so only
      // those of the guardian are counted.
      std::vector<std::string> guardian_events;
      for (const auto& e : drain(rx)) {
        if (e.find("guardian") != std::string::npos || e.rfind("GUARDIAN", 0) == 0) guardian_events.push_back(e);
      }
      ASSERT_EQ(guardian_events.size(), 1u) << c.name;
      EXPECT_EQ(guardian_events.front().rfind("GUARDIAN_ALERT_RAISED ", 0), 0u) << c.name;
    } else {
      // Without an answer the watch is not tied to a source, not even in the offline cases where
      // the library holds one.
      EXPECT_FALSE(w.source_id) << c.name;
      EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_alerts WHERE watch_id = '" + w.id + "'"), 0) << c.name;
    }
    // The check never saves the watch itself.
    EXPECT_EQ(texts("SELECT json_extract(data, '$.last_outcome') FROM guardian_watches WHERE id = '" + w.id + "'"),
              std::vector<std::string>{"NULL"})
        << c.name;
  }
}

TEST_F(GuardianCheck, AnythingButAnIdentifierEndsOffline) {
  auto w = watch("w", WatchKind::Doi, "no es un identificador");
  auto got = check(w);
  // A target that cannot be read as an identifier is not an error of the check. It ends as OFFLINE
  // before any call is made, as the empty log shows.
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OFFLINE"));
  EXPECT_TRUE(fake_.asked.empty());
}

TEST_F(GuardianCheck, NoticeAlertsNameWhatRestsOnTheSourceOnce) {
  auto s = source("s1", "10.1000/x", std::nullopt);
  piece("p-script-a", "script-1", "2026-01-01T00:00:01Z");
  piece("p-own", "script-1", "2026-01-01T00:00:02Z");  // reached through both its claim and the script: listed once
  claim("c-old", {"s1"}, "p-other", std::nullopt, "2026-01-01T00:00:01Z");
  // Cites the source twice but must be counted once. Its later time puts it ahead of "c-old" in
  // the alert.
  claim("c-twice", {"s1", "s1"}, "p-own", "script-1", "2026-01-01T00:00:03Z");
  // Rests on another source, so neither this claim nor its piece may appear in the alerts.
  claim("c-unrelated", {"s2"}, "p-x", std::nullopt, "2026-01-01T00:00:02Z");
  fake_.answer = s;
  fake_.answer.provider = ev::SourceProvider::Pubmed;
  fake_.answer.confirmed_by = {ev::SourceProvider::Crossref, ev::SourceProvider::Openalex};
  fake_.answer.title = "Ejercicio y tensión";
  // Three notices but two alerts: a preprint notice raises none, while retraction and withdrawal
  // each raise their own.
  fake_.answer.notices = {SourceNotice::Retracted, SourceNotice::Preprint, SourceNotice::Withdrawn};
  auto w = watch("w", WatchKind::Doi, "10.1000/x");
  w.source_id = "s1";

  auto got = check(w);
  ASSERT_TRUE(got) << got.error().log_text();
  EXPECT_EQ(*got, 2u);
  auto listed = guardian::alerts(*ctx_, false);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The key is read from its own database column and matched to the listed alerts by id, so each
  // notice can be checked separately.
  std::map<std::string, ev::GuardianAlert> by_key;
  for (const auto& key : texts("SELECT dedupe_key || ' ' || id FROM guardian_alerts")) {
    const auto space = key.find(' ');
    for (const auto& a : *listed) {
      if (a.id == key.substr(space + 1)) by_key[key.substr(0, space)] = a;
    }
  }
  ASSERT_EQ(by_key.size(), 2u);
  // Both notices share kind and title; only the name quoted in the explanation and the key tell
  // the two alerts apart.
  for (const char* display : {"Retracted", "Withdrawn"}) {
    const auto& a = by_key[display];
    EXPECT_EQ(a.kind, ev::GuardianAlertKind::Retraction);
    EXPECT_EQ(a.title, "«Ejercicio y tensión» está retractado o retirado");
    EXPECT_EQ(a.explanation,
              fmt::format("Dato comprobable: el registro de la fuente (Pubmed, Crossref, Openalex), consultado el "
                          "2026-02-03, incluye el aviso «{}». Afecta a 2 afirmación(es) y 3 pieza(s). Lumivale no ha "
                          "cambiado ninguna pieza: decide tú qué hacer.",
                          display));
    // Newest claim first, each listed once. The two ids here and the three pieces below are the
    // numbers given in the explanation.
    EXPECT_EQ(a.affected_claim_ids, (std::vector<std::string>{"c-twice", "c-old"}));
    // The claim's own piece, then its script's pieces newest first, then the older claim's piece.
    EXPECT_EQ(a.affected_piece_ids, (std::vector<std::string>{"p-own", "p-script-a", "p-other"}));
    EXPECT_EQ(a.source_id, std::optional<std::string>("s1"));
    EXPECT_FALSE(a.new_source_id || a.human_note || a.acknowledged);
  }
  // Checking again raises nothing new.
  EXPECT_EQ(check(w), contracts::Result<std::uint32_t>(0u));
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_alerts"), 2);
}

TEST_F(GuardianCheck, QueryWatchFromBaselineToTenAlertsOfFifteenNewIds) {
  auto w = watch("wq", WatchKind::PubmedQuery, "exercise AND hypertension");
  for (int i = 1; i <= 20; ++i) fake_.search.push_back(std::to_string(i));
  // The first check of a query only records what is already there. Raising alerts for it would
  // report 20 old articles as new.
  auto base = check(w);
  ASSERT_TRUE(base) << base.error().log_text();
  EXPECT_EQ(*base, 0u);
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OK (línea base de 20 resultados)"));
  EXPECT_TRUE(w.last_checked_at);
  // The baseline needs ids alone, so no articles are fetched.
  EXPECT_EQ(fake_.asked, (std::vector<std::string>{"search exercise AND hypertension 20 pub_date"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_seen WHERE watch_id = 'wq'"), 20);

  // 15 new ids among 20; the fetch answers them all, the fourth without a PMID.
  fake_.search.clear();
  // Ids 106 to 120 are new, and 1 to 5 are known from the baseline. Only the new ones may be
  // fetched.
  for (int i = 6; i <= 20; ++i) fake_.search.push_back(std::to_string(100 + i));
  for (int i = 1; i <= 5; ++i) fake_.search.push_back(std::to_string(i));
  for (int i = 6; i <= 20; ++i) {
    ev::SourceRecord r;
    r.id = fmt::format("fetched-{}", 100 + i);  // the provider gives each answer an id of its own
    r.provider = ev::SourceProvider::Pubmed;
    r.title = fmt::format("Artículo {}", 100 + i);
    // Number 109, the fourth new one, comes back without a PMID. It must still get its alert, with
    // the key "pmid:" and nothing after it.
    if (i != 9) r.pmid = std::to_string(100 + i);
    r.retrieved_at = r.last_checked_at = "2026-02-03T10:00:00Z";
    fake_.fetched.push_back(r);
  }
  // The fetch fails first: nothing is recorded as seen, so the same ids are new next time.
  fake_.fetch_fails = true;
  // Marking the ids as seen before the fetch had succeeded would lose these 15 articles for good.
  auto failed = check(w);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, 0u);
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OFFLINE"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_seen WHERE watch_id = 'wq'"), 20);

  fake_.fetch_fails = false;
  fake_.asked.clear();
  auto got = check(w);
  ASSERT_TRUE(got) << got.error().log_text();
  // One check raises at most ten alerts here, although 15 articles were new.
  EXPECT_EQ(*got, 10u);
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OK"));
  EXPECT_EQ(fake_.asked, (std::vector<std::string>{"search exercise AND hypertension 20 pub_date", "fetch 15"}));
  // The 20 of the baseline plus all 15 new ones. The five beyond the alert limit are recorded too,
  // so they will not count as new next time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_seen WHERE watch_id = 'wq'"), 35);
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_alerts WHERE kind = 'NEW_POTENTIALLY_RELEVANT_ARTICLE'"), 10);
  // The ten alerts cover 106 to 115, so 116 is the first one without.
  EXPECT_EQ(count("SELECT COUNT(*) FROM guardian_alerts WHERE dedupe_key = 'pmid:116'"), 0);  // past the tenth
  auto nopmid = texts("SELECT data FROM guardian_alerts WHERE dedupe_key = 'pmid:'");
  ASSERT_EQ(nopmid.size(), 1u);
  auto a = contracts::json::from_text<ev::GuardianAlert>(nopmid.front());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Nuevo artículo potencialmente relevante: «Artículo 109»");
  EXPECT_EQ(a->explanation,
            "Aparece por primera vez en tu consulta vigilada de PubMed «exercise AND hypertension» (PMID ). Es un "
            "resultado de búsqueda: no implica un cambio de consenso ni que contradiga tus piezas. Léelo antes de "
            "sacar conclusiones.");
  // A new article is named in its own field and the field for a watched source stays empty, since
  // nothing in the user's work rests on it yet.
  ASSERT_TRUE(a->new_source_id);
  EXPECT_FALSE(a->source_id);
  EXPECT_TRUE(a->affected_claim_ids.empty() && a->affected_piece_ids.empty());
  // The new article was added to the library.
  auto stored = ctx_->store->find<ev::SourceRecord>(*a->new_source_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->title, "Artículo 109");

  // A failing search changes only the outcome.
  fake_.search_fails = true;
  // Kept to compare with the time after the failed search, which must not move it.
  const auto before = w.last_checked_at;
  EXPECT_EQ(check(w), contracts::Result<std::uint32_t>(0u));
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OFFLINE"));
  EXPECT_EQ(w.last_checked_at, before);
}

// A query counts as new for as long as no seen ids are recorded. After an empty result the next
// check is a baseline again, so both rounds give the same outcome.
TEST_F(GuardianCheck, AQueryWithoutResultsStaysInItsBaseline) {
  auto w = watch("wq", WatchKind::PubmedQuery, "nothing at all");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(check(w), contracts::Result<std::uint32_t>(0u));
    EXPECT_EQ(w.last_outcome, std::optional<std::string>("OK (línea base de 0 resultados)"));
  }
  fake_.search = {"7"};
  // The first id that turns up is therefore taken into the baseline and raises no alert.
  ASSERT_EQ(check(w), contracts::Result<std::uint32_t>(0u));
  EXPECT_EQ(w.last_outcome, std::optional<std::string>("OK (línea base de 1 resultados)"));
  // With one id found, a fetch would have been logged as "fetch 1"; its absence shows that the
  // baseline path was taken.
  EXPECT_EQ(std::count(fake_.asked.begin(), fake_.asked.end(), "fetch 1"), 0);
}

}  // namespace

}  // namespace guardian_check_test
