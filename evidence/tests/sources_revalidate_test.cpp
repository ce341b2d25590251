// Checking stored sources again on a real database file: every outcome of one revalidation, the
// record it leaves, and the library-wide job with its counts, a source deleted while it runs and
// its cancellation.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/revalidate.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/tests/sources_fixture.hpp"

namespace sources_revalidate_test {

namespace {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using ev::SourceNotice;
using ev::SourceProvider;
using ev::SourceRecord;
using ev::SourceValidationStatus;

using sources_fixture::Providers;
using sources_fixture::record;

// Every test gets its own context on a fresh temporary directory, so row and audit counts start
// from zero. Provider lookups come from providers_.calls(), whose answers a test sets through the
// crossref map, the offline flag and the on_request hook. Single checks go through revalidate(),
// the whole library through run_job(), and both leave their effects in the same store, which
// get(), sources() and audit_lines() read back.
class Revalidation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  // Jobs run in the background and use the providers and the context, so they are given up to 30
  // seconds to finish before the context is dropped. The null test matters because gtest still
  // calls TearDown after a fatal failure in SetUp, when ctx_ was never set.
  void TearDown() override {
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(30));
    ctx_.reset();
  }

  // Writes the row directly instead of through the source upsert, so the version, notices and
  // check time are exactly the test's own and no SourceValidated line is added. That is why the
  // tests can expect audit counts that come from revalidation alone.
  SourceRecord put(SourceRecord r) {
    EXPECT_TRUE(evidence::db::put(*ctx_, r));
    return r;
  }
  // A missing row fails the test but yields a default record, so the checks that follow can run
  // without dereferencing an empty result.
  SourceRecord get(const std::string& id) {
    auto r = ctx_->store->get<SourceRecord>(id);
    EXPECT_TRUE(r) << id;
    return r ? *r : SourceRecord{};
  }
  // For checks that are expected to succeed: an error is reported with its log text and replaced
  // by an empty result. Tests that expect an error, or need altered calls, use src::revalidate
  // directly.
  src::RevalidationResult revalidate(const std::string& id) {
    auto r = src::revalidate(*ctx_, id, providers_.calls());
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : src::RevalidationResult{};
  }
  std::size_t sources() {
    auto all = ctx_->store->list_all<SourceRecord>(1000);
    return all ? all->size() : 0;
  }
  std::size_t audit_lines() {
    auto lines = core::audit::list(*ctx_->db, core::audit::AuditKind::SourceValidated, 1000);
    return lines ? lines->size() : 0;
  }
  // Runs the library-wide job from registration to its final status. The kind is registered on
  // each call, so a test may change the providers and run the job again, as the offline half of
  // the counting test does. The returned status is read only after the job system has gone idle.
  contracts::jobs::JobStatus run_job() {
    ctx_->jobs->register_kind(std::string(src::kRevalidateAllKind), contracts::jobs::JobClass::Network,
                              src::revalidate_all_job(providers_.calls()));
    auto started = ctx_->jobs->submit(ctx_, src::kRevalidateAllKind, "Revalidar todas las fuentes", std::nullopt,
                                      "sources", nlohmann::json::object());
    EXPECT_TRUE(started);
    if (!started) return {};
    job_id_ = started->id;
    EXPECT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(30)));
    auto done = ctx_->jobs->get(started->id);
    EXPECT_TRUE(done);
    return done ? *done : contracts::jobs::JobStatus{};
  }

  test_support::TempDir dir_{"lumivale-revalidate"};
  // Declared after dir_, so even without TearDown the context would be destroyed before the
  // directory that holds its files.
  std::shared_ptr<core::context::AppContext> ctx_;
  Providers providers_;
  std::string job_id_;
};

TEST_F(Revalidation, FreshAnswerIsStoredOverTheSameSource) {
  auto held = record("held", "10.1/a");
  held.version = 3;
  // The notice is held beforehand so that the same notice in the first answer is not reported as
  // new.
  held.notices = {SourceNotice::Corrected};
  put(held);

  // Same significant fields: the version stays, the check time moves, an audit line is written.
  auto same = record("fresh-1", "10.1/a");
  same.notices = {SourceNotice::Corrected};
  providers_.crossref["10.1/a"] = same;
  auto r = revalidate("held");
  EXPECT_EQ(r.outcome, "OK");
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(r.new_notices.empty());
  EXPECT_EQ(r.source.id, "held");
  EXPECT_EQ(r.source.version, 3u);
  // The comparison uses the local copy, which still carries the check time written by put(); a
  // check without changes must still move it.
  EXPECT_NE(get("held").last_checked_at, held.last_checked_at);
  EXPECT_EQ(audit_lines(), 1u);

  // Retracted now and no longer corrected: only the new notice is new, and the record changed.
  auto retracted = record("fresh-2", "10.1/a");
  retracted.notices = {SourceNotice::Retracted};
  providers_.crossref["10.1/a"] = retracted;
  r = revalidate("held");
  EXPECT_EQ(r.outcome, "OK");
  EXPECT_TRUE(r.changed);
  // New notices are those in the answer that the held record lacked: {Retracted} against the held
  // {Corrected} gives {Retracted}. The dropped correction is not listed, yet it is part of the
  // change that takes the version from 3 to 4.
  EXPECT_EQ(r.new_notices, std::vector<SourceNotice>{SourceNotice::Retracted});
  EXPECT_EQ(get("held").version, 4u);
  EXPECT_EQ(sources(), 1u);
}

TEST_F(Revalidation, AnswerWhoseIdentifiersNameAnotherRowStillLandsOnTheCheckedSource) {
  // Held by its OpenAlex id only; the fresh record carries a DOI that another stored row has.
  auto bare = record("by-openalex", std::nullopt);
  // With no DOI or PMID, the OpenAlex id is the only way to look this source up.
  bare.openalex_id = "W42";
  put(bare);
  put(record("other", "10.1/w"));
  auto fresh = record("fresh", "10.1/w");
  fresh.openalex_id = "W42";
  providers_.crossref["10.1/w"] = fresh;
  // The OpenAlex lookup goes through the work's DOI; OpenAlex itself is faked to know W42.
  auto calls = providers_.calls();
  // Replaces just this one call and leaves the others as the fixture supplies them. The record is
  // captured by value, and an id other than W42 gets an empty optional, meaning unknown, which is
  // different from a provider failure.
  calls.openalex_fetch_work = [fresh](const src::AppContext&, std::string_view id)
      -> contracts::Result<std::optional<SourceRecord>> {
    if (id == "W42") return std::optional<SourceRecord>(fresh);
    return std::optional<SourceRecord>();
  };
  auto r = src::revalidate(*ctx_, "by-openalex", calls);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->outcome, "OK");
  // The result must be written to the row that was asked about. Matching the answer by its DOI, as
  // an ordinary store does, would pick "other" and leave "by-openalex" unchecked.
  EXPECT_EQ(r->source.id, "by-openalex");
  EXPECT_EQ(get("by-openalex").doi, std::optional<std::string>("10.1/w"));
  EXPECT_EQ(get("other").title, "Effect of exercise");
  // Both rows now carry the DOI 10.1/w, and they are neither merged nor joined by a third row
  // under the id "fresh".
  EXPECT_EQ(sources(), 2u);
}

TEST_F(Revalidation, NoLongerKnownIsMarkedOnceWithoutAuditLine) {
  auto held = record("gone", "10.1/gone");
  held.version = 2;
  put(held);
  auto r = revalidate("gone");
  // The crossref map has no entry for this DOI, so the providers answer but do not know the work.
  // That counts as a recorded outcome, unlike being offline: the version goes from 2 to 3.
  EXPECT_EQ(r.outcome, "NOT_FOUND");
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.source.version, 3u);
  EXPECT_EQ(get("gone").validation_status, SourceValidationStatus::NotFound);
  EXPECT_EQ(get("gone").version, 3u);
  // Only the status is marked; the level reached by the earlier validation stays on the record.
  EXPECT_EQ(get("gone").validation_level, held.validation_level);
  EXPECT_EQ(audit_lines(), 0u);

  // Still unknown: nothing more to record, the version stays.
  r = revalidate("gone");
  EXPECT_EQ(r.outcome, "NOT_FOUND");
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(get("gone").version, 3u);

  // Known again: the fresh status replaces NOT_FOUND, a significant change.
  providers_.crossref["10.1/gone"] = record("back", "10.1/gone");
  r = revalidate("gone");
  EXPECT_EQ(r.outcome, "OK");
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(get("gone").validation_status, SourceValidationStatus::Validated);
  // The version path is 2, 3 on the first miss, 3 again on the second, and 4 once the work is
  // found.
  EXPECT_EQ(get("gone").version, 4u);
}

TEST_F(Revalidation, OfflineAndSkippedWriteNothing) {
  // The PMID is there so that the loop over the asked lines can show it was never sent.
  auto held = put(record("held", "10.1/a", "123"));
  auto bare = put(record("bare", std::nullopt));
  providers_.offline = true;
  auto r = revalidate("held");
  EXPECT_EQ(r.outcome, "OFFLINE");
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(get("held").last_checked_at, held.last_checked_at);
  // Asked by its DOI only, never by its PMID.
  for (const auto& line : providers_.asked) EXPECT_EQ(line.find("123"), std::string::npos) << line;

  providers_.asked.clear();
  r = revalidate("bare");
  EXPECT_EQ(r.outcome, "SKIPPED");
  EXPECT_FALSE(r.changed);
  // A source with no identifier is skipped before any provider is contacted, so the request log,
  // cleared just above, stays empty.
  EXPECT_TRUE(providers_.asked.empty());
  EXPECT_EQ(get("bare").last_checked_at, bare.last_checked_at);
  EXPECT_EQ(audit_lines(), 0u);

  // An id that is not in the library is an error, not one of the outcomes, so the call is made
  // without the helper that expects success.
  auto missing = src::revalidate(*ctx_, "nadie", providers_.calls());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: source");
}

TEST_F(Revalidation, JobCountsEveryOutcome) {
  put(record("ok", "10.1/ok"));
  put(record("gone", "10.1/gone"));
  put(record("bare", std::nullopt));
  auto fresh = record("x", "10.1/ok");
  fresh.notices = {SourceNotice::Retracted};
  providers_.crossref["10.1/ok"] = fresh;
  auto done = run_job();
  EXPECT_EQ(done.state, contracts::jobs::JobState::Succeeded);
  ASSERT_TRUE(done.result);
  // All three sources count as checked, including "bare", which is skipped. Two changed: "ok"
  // gained a retraction and "gone" was marked as not found. The comparison is on the whole object,
  // so an extra key would fail too.
  EXPECT_EQ(*done.result, (nlohmann::json{{"checked", 3}, {"offline", 0}, {"changed", 2}}));

  providers_.offline = true;
  done = run_job();
  ASSERT_TRUE(done.result);
  // Offline sources are counted apart from checked ones: "ok" and "gone" can't be asked, while
  // "bare" needs no provider and remains the one checked.
  EXPECT_EQ(*done.result, (nlohmann::json{{"checked", 1}, {"offline", 2}, {"changed", 0}}));
}

TEST_F(Revalidation, JobOnAnEmptyLibrary) {
  auto done = run_job();
  EXPECT_EQ(done.state, contracts::jobs::JobState::Succeeded);
  ASSERT_TRUE(done.result);
  // An empty library still gives a full result with zeros, not a missing one.
  EXPECT_EQ(*done.result, (nlohmann::json{{"checked", 0}, {"offline", 0}, {"changed", 0}}));
}

TEST_F(Revalidation, JobSkipsASourceDeletedWhileItRuns) {
  put(record("a", "10.1/a"));
  put(record("b", "10.1/b"));
  providers_.crossref["10.1/a"] = record("x", "10.1/a");
  providers_.crossref["10.1/b"] = record("y", "10.1/b");
  bool first = true;
  // The hook runs while the first source is being checked. It captures locals by reference, which
  // holds because run_job() waits for the job before the test returns.
  providers_.on_request = [&] {
    if (!first) return;
    first = false;
    // The test doesn't assume which source the job takes first. It reads the first request and
    // deletes the other one, which the job has yet to reach.
    const std::string other = providers_.asked.front() == "crossref:10.1/a" ? "b" : "a";
    ASSERT_TRUE(evidence::db::remove<SourceRecord>(*ctx_, other));
  };
  auto done = run_job();
  EXPECT_EQ(done.state, contracts::jobs::JobState::Succeeded);
  ASSERT_TRUE(done.result);
  // The deleted source enters no count and does not fail the job: of two sources at the start, one
  // is checked.
  EXPECT_EQ(*done.result, (nlohmann::json{{"checked", 1}, {"offline", 0}, {"changed", 0}}));
  EXPECT_EQ(sources(), 1u);
}

TEST_F(Revalidation, CancelledJobStopsBeforeTheNextSource) {
  put(record("a", "10.1/a"));
  put(record("b", "10.1/b"));
  providers_.crossref["10.1/a"] = record("x", "10.1/a");
  providers_.crossref["10.1/b"] = record("y", "10.1/b");
  providers_.on_request = [&] {
    // Cancels on the very first request, while one source is in progress and the other has not
    // been started.
    if (providers_.asked.size() == 1) {
      ASSERT_TRUE(ctx_->jobs->cancel(job_id_));
    }
  };
  auto done = run_job();
  EXPECT_EQ(done.state, contracts::jobs::JobState::Cancelled);
  std::size_t crossref_calls = 0;
  // Counts only requests that begin with "crossref:", since checking one source may ask other
  // providers as well. One such request means the second source was never looked up.
  for (const auto& line : providers_.asked) crossref_calls += line.rfind("crossref:", 0) == 0;
  EXPECT_EQ(crossref_calls, 1u);
  // The source checked before the cancellation keeps what was stored for it.
  EXPECT_EQ(audit_lines(), 1u);
}

}  // namespace

}  // namespace sources_revalidate_test
