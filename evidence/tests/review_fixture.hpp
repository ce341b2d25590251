// The claims fixture (a real migrated database) with what a piece review needs besides: a deck
// links service answering from a scripted list, a fixed clock for report and signing times,
// privacy findings and conflict disclosures, and the review commands registered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/review/build.hpp"
#include "evidence/review/commands.hpp"
#include "evidence/tests/claims_fixture.hpp"
#include "privacy/finding_store.hpp"

namespace review_test {

using contracts::traits::LinkedDeck;
namespace ce = contracts::evidence;
namespace cp = contracts::privacy;

// Answers from a list the test edits; counts the calls.
class FakeDeckLinks final : public contracts::traits::DeckLinks {
 public:
  // The whole call runs under mu, and calls goes up before fail is checked, so a refused call
  // counts too. Decks come back as copies, in list order; a piece without decks gets an empty
  // list, not an error.
  contracts::Result<std::vector<LinkedDeck>> decks_for_piece(std::string_view piece_id) override {
    std::lock_guard lock(mu);
    ++calls;
    // The hook runs with mu held and mu is not recursive, so it must not call either service
    // method of this object. It may edit decks directly, and the loop below then sees the edit.
    if (during) during();
    if (fail) return contracts::fail(contracts::AppError::make(contracts::ErrorCode::Database, "mazos no disponibles"));
    std::vector<LinkedDeck> out;
    for (const auto& d : decks) {
      if (d.piece_id == piece_id) out.push_back(d);
    }
    return out;
  }
  // Ignores fail and leaves calls alone. An unknown deck is a successful answer holding no value,
  // which callers must tell apart from an error.
  contracts::Result<std::optional<std::string>> piece_for_deck(std::string_view deck_id) override {
    std::lock_guard lock(mu);
    for (const auto& d : decks) {
      if (d.deck_id == deck_id) return std::optional<std::string>(d.piece_id);
    }
    return std::optional<std::string>();
  }
  // Takes no lock. A missing id yields a new default entry whose fields, deck_id included, are
  // left to the caller. The reference lasts only until decks next grows.
  LinkedDeck& deck(const std::string& id) {
    for (auto& d : decks) {
      if (d.deck_id == id) return d;
    }
    return decks.emplace_back();
  }

  std::mutex mu;
  std::vector<LinkedDeck> decks;
  bool fail = false;
  int calls = 0;
  std::function<void()> during;  // runs inside decks_for_piece, while a build is under way
};

// The blocks stay empty, so a test that wants slide text has to push its own.
inline LinkedDeck linked_deck(std::string id, std::string piece_id, std::string title, std::string hash,
                              std::optional<std::uint32_t> pending = 0, std::vector<std::string> sources = {}) {
  LinkedDeck d;
  d.deck_id = std::move(id);
  d.piece_id = std::move(piece_id);
  d.title = std::move(title);
  d.content_hash = std::move(hash);
  d.privacy_critical_pending = pending;
  d.source_ids = std::move(sources);
  d.revision = 1;
  return d;
}

class ReviewTest : public claims_test::ClaimsTest {
 protected:
  void SetUp() override {
    ClaimsTest::SetUp();
    evidence::review::register_commands(router_);
    // The clock is installed outside the fixture and captures this, so TearDown has to take it out
    // again. The time is copied under the lock because a reader may be on another thread.
    evidence::review::set_clock([this] {
      std::lock_guard lock(clock_mu_);
      return clock_;
    });
  }
  void TearDown() override {
    // Runs before the base teardown so that nothing can read the time through a fixture that is
    // going away.
    evidence::review::set_clock({});
    ClaimsTest::TearDown();
  }

  void set_time(std::string ts) {
    std::lock_guard lock(clock_mu_);
    clock_ = std::move(ts);
  }

  // The registry and the test share one object, so changing decks, fail or during afterwards
  // affects the next call without registering again.
  std::shared_ptr<FakeDeckLinks> use_decks() {
    auto links = std::make_shared<FakeDeckLinks>();
    ctx_->services.set_deck_links(links);
    return links;
  }

  // ASSERT_TRUE leaves only this helper when the store refuses the record; the test itself carries
  // on.
  void put_privacy(const std::string& id, const std::string& subject_type, const std::string& subject_id,
                   cp::PrivacySeverity severity, cp::FindingResolution resolution = cp::FindingResolution::Pending) {
    cp::PrivacyFinding f;
    f.id = id;
    f.subject_type = subject_type;
    f.subject_id = subject_id;
    f.severity = severity;
    f.resolution = resolution;
    f.excerpt_masked = "***";
    f.detector = "local";
    f.rule = "dni";
    f.created_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(f));
  }

  void put_disclosure(const std::string& id, const std::string& entity, std::vector<std::string> products,
                      std::vector<std::string> topics, const std::string& statement, bool sponsored = false) {
    contracts::ConflictDisclosure d;
    d.id = id;
    d.identity_id = "yo";
    d.entity = entity;
    d.relationship = "Ponente";
    d.products = std::move(products);
    d.topics = std::move(topics);
    d.statement = statement;
    d.sponsored_content = sponsored;
    // Both times are fixed, so they do not follow set_time.
    d.created_at = d.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(d));
  }

  // A piece with a title of its own and an optional script.
  contracts::ContentPiece piece(const std::string& id, const std::string& title,
                                std::optional<std::string> script_id = std::nullopt) {
    // The base helper stores the piece first; the title is then set and the piece stored again, so
    // the database and the returned copy agree. EXPECT is used because ASSERT cannot return from a
    // function with a value.
    auto p = put_piece(id, std::move(script_id));
    p.title = title;
    EXPECT_TRUE(evidence::db::put_piece(*ctx_, p));
    return p;
  }

  // Reads the database again, which shows status changes that a copy held by the test would miss.
  // A failed read marks the test failed and gives a default piece instead of dereferencing an
  // error.
  contracts::ContentPiece stored_piece(const std::string& id) {
    auto p = core::store::get_piece<contracts::ContentPiece>(*ctx_->store, id);
    EXPECT_TRUE(p) << id;
    return p ? *p : contracts::ContentPiece{};
  }

  // On failure the error text goes to the test log and an empty Review comes back, so later checks
  // fail without a crash.
  evidence::review::Review built(const std::string& piece_id, bool reextract = true) {
    auto r = evidence::review::build(*ctx_, piece_id, reextract);
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : evidence::review::Review{};
  }

  std::mutex clock_mu_;
  std::string clock_ = "2026-03-01T10:00:00Z";
};

}  // namespace review_test
