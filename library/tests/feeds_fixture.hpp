// The library's test context with scripted evidence providers in the registry: each answers its
// searches through a function the test sets and logs what it was asked; plus seeds of sources,
// lines and ideas for the ideas feed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/traits.hpp"
#include "core/store/stored_evidence.hpp"
#include "library/feeds/feeds.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {

using contracts::traits::EvidenceSearch;
using contracts::evidence::SourceNotice;
using contracts::evidence::SourceRecord;

class FakeProvider final : public contracts::traits::EvidenceProvider {
 public:
  using Answer = std::function<contracts::Result<std::vector<SourceRecord>>(const EvidenceSearch&)>;
  explicit FakeProvider(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }
  // Lookups by identifier succeed with no record, which a caller can tell apart from a failed
  // request.
  contracts::Result<std::optional<SourceRecord>> resolve_doi(std::string_view) override { return std::nullopt; }
  contracts::Result<std::optional<SourceRecord>> resolve_pmid(std::string_view) override { return std::nullopt; }
  contracts::Result<std::vector<SourceRecord>> search(const EvidenceSearch& s) override {
    Answer answer;
    {
      // The lock covers logging the search and copying the answer, but not running it. An answer
      // function may therefore call back into this provider without deadlock, and a slow one does
      // not hold up other searches.
      std::lock_guard lock(mu_);
      calls_.push_back(s);
      answer = answer_;
    }
    // Until a test sets an answer, a search succeeds with no records. It is logged all the same.
    if (!answer) return std::vector<SourceRecord>{};
    return answer(s);
  }
  // Takes effect from the next search; one already running keeps the copy it took.
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  // Answers these records to every search.
  void answer_records(std::vector<SourceRecord> records) {
    // The records are captured by value, so they outlive the caller's vector and each search gets
    // its own copy.
    answer([records](const EvidenceSearch&) -> contracts::Result<std::vector<SourceRecord>> { return records; });
  }
  void answer_error(contracts::ErrorCode code, std::string message) {
    answer([code, message](const EvidenceSearch&) -> contracts::Result<std::vector<SourceRecord>> {
      return contracts::fail(contracts::AppError::make(code, message));
    });
  }
  // Returns a copy, so a test can walk the log without holding the lock while more searches
  // arrive.
  std::vector<EvidenceSearch> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::string name_;
  std::mutex mu_;
  Answer answer_;
  std::vector<EvidenceSearch> calls_;
};

// Records every step reported; cancelled once `cancel_after` reports were made (never by default).
class StepLog final : public contracts::traits::ProgressSink {
 public:
  // The step is logged before cancellation is tested, so the report that reaches the limit is kept
  // too. With cancel_after = 2 the first report returns true and the second returns false. A
  // missing fraction is logged as -1, which keeps steps and fractions the same length.
  bool report(std::optional<float> progress, std::string_view step) override {
    steps.emplace_back(step);
    fractions.push_back(progress.value_or(-1.0f));
    return !is_cancelled();
  }
  bool is_cancelled() const override { return steps.size() >= cancel_after; }
  std::vector<std::string> steps;
  std::vector<float> fractions;
  // The largest std::size_t, a number of steps that no run reaches. Zero would mean cancelled
  // before the first report.
  std::size_t cancel_after = static_cast<std::size_t>(-1);
};

// Connects the scripted providers to the test context and wraps the feed calls, so that a test
// states only its records, its line and the result it expects.
class FeedsTest : public LibraryTest {
 protected:
  // Registers scripted providers under these names, in this order.
  void providers(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      auto p = std::make_shared<FakeProvider>(n);
      // The registry and fakes_ share the same object, so an answer set through fake() after
      // registration still reaches the feed.
      ctx_->services.add_evidence_provider(p);
      fakes_[n] = p;
    }
  }
  // A name that was not registered throws std::out_of_range instead of creating an empty entry, as
  // operator[] would.
  FakeProvider& fake(const std::string& name) { return *fakes_.at(name); }

  // Builds a record without storing it. The provider field is Pubmed whichever fake returns it,
  // and the fresh id at the end of the address keeps two records with the same title distinct.
  static SourceRecord record(const std::string& title, std::optional<std::string> doi = std::nullopt,
                             std::optional<std::string> pmid = std::nullopt, std::vector<SourceNotice> notices = {}) {
    SourceRecord s;
    s.id = contracts::ids::new_id();
    s.provider = contracts::evidence::SourceProvider::Pubmed;
    s.title = title;
    s.doi = std::move(doi);
    s.pmid = std::move(pmid);
    s.notices = std::move(notices);
    s.canonical_url = "https://example.org/" + s.id;
    s.retrieved_at = s.last_checked_at = contracts::ids::now_ts();
    return s;
  }
  SourceRecord stored(SourceRecord s) {
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // Stores an editorial line and returns its id, from which a feed key can be built. Queries and
  // keywords are kept apart because providers may search with one or the other.
  std::string line_with(const std::string& name, std::vector<std::string> queries, std::vector<std::string> keywords,
                        std::vector<std::string> exclusions = {}) {
    contracts::EditorialLine l;
    l.id = contracts::ids::new_id();
    l.identity_id = "local";
    l.name = name;
    l.audience = contracts::Audience::Patients;
    l.pubmed_queries = std::move(queries);
    l.keywords = std::move(keywords);
    l.exclusions = std::move(exclusions);
    l.created_at = l.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(l));
    return l.id;
  }
  // Uses the library's own builder rather than filling in fields by hand, so a seeded idea has the
  // shape that the builder gives to ideas made from a source.
  contracts::Idea idea_of(const SourceRecord& s) {
    auto idea = library::feeds::idea_from_source("local", s, nullptr, contracts::IdeaOrigin::PubmedQuery, "porque sí");
    EXPECT_TRUE(ctx_->store->put(idea));
    return idea;
  }
  contracts::Result<library::feeds::IdeasRefreshResult> refresh(library::feeds::IdeasRefreshArgs args = {},
                                                                contracts::traits::ProgressSink* sink = nullptr) {
    // Stands in when the caller passes no sink; it lives on this stack frame, which lasts until
    // refresh returns.
    contracts::traits::NoProgress none;
    return library::feeds::refresh(*ctx_, args, sink ? *sink : static_cast<contracts::traits::ProgressSink&>(none));
  }
  // For tests that expect success: a failure is recorded with its log text and an empty result
  // returned, so the test goes on without dereferencing an error.
  library::feeds::IdeasRefreshResult refreshed(library::feeds::IdeasRefreshArgs args = {}) {
    auto r = refresh(std::move(args));
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : library::feeds::IdeasRefreshResult{};
  }
  // Empty means that there is no row for the key. A failed read also returns empty, but fails the
  // test through the EXPECT.
  std::optional<library::feeds::FeedStatus> row(const std::string& key) {
    auto r = library::feeds::feed_get(*ctx_, key);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // An empty origin selects all ideas; otherwise the enum's text must match exactly. Rows come by
  // creation time and then id, so ideas made at the same moment still have a fixed order.
  std::vector<contracts::Idea> ideas_where(const std::string& origin) {
    std::vector<contracts::Idea> out;
    for (const auto& text : texts("SELECT data FROM ideas ORDER BY created_at, id")) {
      auto idea = contracts::json::from_text<contracts::Idea>(text);
      EXPECT_TRUE(idea);
      if (idea && (origin.empty() || library::textutil::enum_text(idea->origin) == origin)) out.push_back(*idea);
    }
    return out;
  }

  std::map<std::string, std::shared_ptr<FakeProvider>> fakes_;
};

}  // namespace library_test
