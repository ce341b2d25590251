// Deck claims on a real database through a stand-in deck links service: nothing happens without
// the service, sentences of linked decks become piece claims with their deck rows, a sentence is
// matched across decks and keeps its stored text, vanished claims are deleted or marked once, a
// returning sentence and a new citation reach the store, and a deck claim superseded by the
// piece's own claim is marked although its sentence is still on the slide.
#include <algorithm>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "evidence/claims/decks.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/tests/claims_fixture.hpp"
#include "evidence/tests/deck_links_fake.hpp"

namespace claims_decks_test {

namespace {

using namespace claims_test;
namespace decks = evidence::decks;
using ce::ClaimLink;
using ce::EvidenceRelation;

constexpr const char* kExercise = "El ejercicio reduce la mortalidad cardiovascular.";
constexpr const char* kSalt = "La sal aumenta la presión arterial.";
constexpr const char* kTea = "El té verde reduce el colesterol total.";

LinkedDeckBlock block(std::string slide, std::uint32_t number, std::string element, std::string text,
                      std::vector<std::string> sources = {}) {
  return deck_block(std::move(slide), number, std::move(element), std::move(text), std::move(sources));
}

LinkedDeck deck(std::string id, std::vector<LinkedDeckBlock> blocks) { return linked_deck(std::move(id), std::move(blocks)); }

std::size_t claim_events(const std::vector<std::pair<std::string, std::string>>& events) {
  return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "claim"; });
}

std::size_t text_changed(const Claim& c) {
  return std::count_if(c.findings.begin(), c.findings.end(),
                       [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; });
}

class DeckClaims : public ClaimsTest {
 protected:
  void SetUp() override {
    ClaimsTest::SetUp();
    links_ = std::make_shared<FakeDeckLinks>();
    ctx_->services.set_deck_links(links_);
    put_piece("p", std::nullopt);
  }
  contracts::Status extract(const std::vector<LinkedDeck>& decks) { return decks::extract_claims(*ctx_, "p", decks); }
  void extract_ok(const std::vector<LinkedDeck>& decks) {
    auto st = extract(decks);
    ASSERT_TRUE(st) << st.error().log_text();
  }
  // The piece's deck rows as "claim text|deck|slide|number|element", in row order.
  std::vector<std::string> deck_rows() {
    return texts(
        "SELECT json_extract(c.data, '$.text') || '|' || d.deck_id || '|' || d.slide_id || '|' || d.slide_number || "
        "'|' || d.element_id FROM evidence_deck_claims d JOIN claims c ON c.id = d.claim_id WHERE d.piece_id = 'p' "
        "ORDER BY d.rowid");
  }
  Claim only_claim_with_text(const std::string& text) {
    Claim found;
    int n = 0;
    for (const auto& c : all_claims()) {
      if (c.text == text) {
        found = c;
        ++n;
      }
    }
    EXPECT_EQ(n, 1) << text;
    return found;
  }
  std::shared_ptr<FakeDeckLinks> links_;
};

TEST_F(DeckClaims, WithoutTheServiceOrWithoutDecksNothingIsWritten) {
  ctx_->services.set_deck_links(nullptr);
  exec("INSERT INTO evidence_deck_claims VALUES ('gone','p','d','s',1,'e','x')");
  const auto decks = std::vector<LinkedDeck>{deck("d", {block("s1", 1, "e1", kExercise)})};
  extract_ok(decks);
  EXPECT_EQ(count("claims"), 0);
  EXPECT_EQ(count("evidence_deck_claims"), 1);  // not even read

  ctx_->services.set_deck_links(links_);
  exec("DELETE FROM evidence_deck_claims");
  auto rx = ctx_->events.subscribe();
  extract_ok({});
  EXPECT_EQ(count("claims"), 0);
  EXPECT_TRUE(changes(rx).empty());

  // A row whose claim was deleted elsewhere goes at the start of the next run.
  exec("INSERT INTO evidence_deck_claims VALUES ('gone','p','d','s',1,'e','x')");
  extract_ok({});
  EXPECT_EQ(count("evidence_deck_claims"), 0);
}

TEST_F(DeckClaims, SentencesOfTheDecksBecomePieceClaimsWithRowsAndLinks) {
  put_source("s1", 3, "Ensayo", std::nullopt, contracts::EvidenceType::RandomizedTrial, "10.1/a");
  put_source("s2", 1, "Cohorte");
  const auto decks = std::vector<LinkedDeck>{
      deck("d1", {block("sl1", 1, "e1", std::string("Hola a todos. ") + kExercise, {"s1", "missing", "s1"}),
                  block("sl2", 2, "notas", kSalt, {"s2"})}),
      deck("d2", {block("sl9", 1, "e4", kExercise, {"s2"}), block("sl9", 1, "e5", "Gracias por venir.")})};
  auto rx = ctx_->events.subscribe();
  extract_ok(decks);

  // The sentence on two slides of two decks is one claim; its row is its first occurrence, and only
  // that occurrence's sources are linked.
  EXPECT_EQ(deck_rows(), (std::vector<std::string>{std::string(kExercise) + "|d1|sl1|1|e1",
                                                   std::string(kSalt) + "|d1|sl2|2|notas"}));
  ASSERT_EQ(count("claims"), 2);
  const Claim exercise = only_claim_with_text(kExercise);
  EXPECT_EQ(exercise.piece_id, "p");
  EXPECT_FALSE(exercise.script_id || exercise.session_id || exercise.media_time_range);
  EXPECT_EQ(exercise.links, (std::vector<ClaimLink>{{"s1", std::nullopt, EvidenceRelation::Supports, 3}}));
  EXPECT_EQ(exercise.evidence_type, contracts::EvidenceType::RandomizedTrial);
  EXPECT_NE(exercise.status, contracts::ReviewStatus::NoEvaluado);
  EXPECT_EQ(only_claim_with_text(kSalt).links, (std::vector<ClaimLink>{{"s2", std::nullopt, EvidenceRelation::Supports, 1}}));
  EXPECT_EQ(texts("SELECT kind || ' ' || target FROM guardian_watches"), std::vector<std::string>{"DOI 10.1/a"});
  EXPECT_EQ(claim_events(changes(rx)), 2u);  // each new claim written once

  // Unchanged decks: nothing written, every row refreshed.
  exec("UPDATE evidence_deck_claims SET updated_at = 'antes'");
  extract_ok(decks);
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(count("evidence_deck_claims WHERE updated_at = 'antes'"), 0);
  EXPECT_EQ(count("claims"), 2);
  EXPECT_EQ(only_claim_with_text(kExercise).id, exercise.id);
}

TEST_F(DeckClaims, AClaimFollowsItsSentenceToAnotherDeckAndKeepsItsText) {
  extract_ok({deck("d1", {block("sl1", 1, "e1", kExercise)})});
  const Claim first = only_claim_with_text(kExercise);
  put_source("s1", 2, "Guía");
  extract_ok({deck("d1", {block("sl1", 1, "e1", "Sin afirmaciones aquí.")}),
              deck("d2", {block("sl7", 7, "e3", "EL EJERCICIO reduce la  mortalidad cardiovascular.", {"s1"})})});
  const Claim moved = stored(first.id);
  EXPECT_EQ(moved.text, kExercise);
  EXPECT_EQ(count("claims"), 1);
  EXPECT_EQ(deck_rows(), std::vector<std::string>{std::string(kExercise) + "|d2|sl7|7|e3"});
  // The new citation reaches the store, whether or not the evaluation changed anything else.
  EXPECT_EQ(moved.links, (std::vector<ClaimLink>{{"s1", std::nullopt, EvidenceRelation::Supports, 2}}));
}

TEST_F(DeckClaims, TheSameDeckIsPreferredWhenASentenceRepeatsAcrossDecks) {
  // Two stored deck claims with one sentence (one per deck); the run matches each in its own deck
  // first, so the claim of d2 keeps its row even though d1 comes first in the walk.
  Claim a = evidence::claims::blank_claim(kTea, ce::ClaimKind::Factual);
  a.piece_id = "p";
  Claim b = evidence::claims::blank_claim(kTea, ce::ClaimKind::Factual);
  b.piece_id = "p";
  b.links = {{"gone-source", std::nullopt, EvidenceRelation::Supports, 1}};
  put_claim(a);
  put_claim(b);
  exec("INSERT INTO evidence_deck_claims VALUES ('" + a.id + "','p','d1','s',1,'e','x'),('" + b.id +
       "','p','d2','s',1,'e','x')");
  extract_ok({deck("d2", {block("sl2", 2, "e2", kTea)}), deck("d1", {block("sl1", 1, "e1", kTea)})});
  // One sentence per run (the second occurrence is skipped): d2's own claim carried, d1's
  // unworked claim deleted with its row.
  EXPECT_EQ(count("claims WHERE id = '" + a.id + "'"), 0);
  EXPECT_EQ(texts("SELECT claim_id || '|' || deck_id FROM evidence_deck_claims"),
            std::vector<std::string>{b.id + "|d2"});
}

TEST_F(DeckClaims, SentencesThePieceAlreadyHoldsAndNonClaimsAreSkipped) {
  Claim own = evidence::claims::blank_claim(kExercise, ce::ClaimKind::Factual);
  own.piece_id = "p";
  put_claim(own);
  Claim marked = evidence::claims::blank_claim(kSalt, ce::ClaimKind::Factual);
  marked.piece_id = "p";
  marked.findings = {evidence::claims::text_changed(marked, "m", "s")};
  put_claim(marked);
  extract_ok({deck("d1", {block("sl1", 1, "e1", std::string(kExercise) + " " + kSalt + " ¿Es así? Hola.")})});
  // The piece's own sentence makes no deck claim; one marked as gone from the piece's text does.
  EXPECT_EQ(deck_rows(), std::vector<std::string>{std::string(kSalt) + "|d1|sl1|1|e1"});
  EXPECT_EQ(count("claims"), 3);
}

TEST_F(DeckClaims, VanishedClaimsAreDeletedOrMarkedOnceAndComeBack) {
  put_source("s1", 1, "Fuente");
  extract_ok({deck("d1", {block("sl1", 1, "e1", kExercise, {"s1"}), block("sl2", 2, "e2", kTea)})});
  const Claim linked = only_claim_with_text(kExercise);
  const Claim bare = only_claim_with_text(kTea);
  confirm_row(bare.id, "f");

  // Both sentences gone: the unworked claim goes with its confirmation and deck rows; the linked
  // one is marked for re-review and keeps its row.
  auto rx = ctx_->events.subscribe();
  extract_ok({deck("d1", {block("sl1", 1, "e1", "Nada que comprobar hoy.")})});
  EXPECT_EQ(count("claims WHERE id = '" + bare.id + "'"), 0);
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);
  EXPECT_EQ(texts("SELECT claim_id FROM evidence_deck_claims"), std::vector<std::string>{linked.id});
  Claim marked = stored(linked.id);
  EXPECT_TRUE(marked.needs_rereview);
  EXPECT_EQ(marked.status, contracts::ReviewStatus::Revisar);
  ASSERT_EQ(text_changed(marked), 1u);
  const auto& f = marked.findings.back();
  EXPECT_EQ(f.message, decks::kDeckTextChangedMessage);
  EXPECT_EQ(f.message.size(), 67u);
  EXPECT_EQ(f.suggestion, decks::kDeckTextChangedSuggestion);
  EXPECT_EQ(f.suggestion->size(), 96u);
  EXPECT_EQ(f.severity, ce::FindingSeverity::Review);
  EXPECT_EQ(f.detector, "rules");
  EXPECT_EQ(f.claim_id, linked.id);
  EXPECT_EQ(f.sentence, linked.text);
  EXPECT_FALSE(f.source_id || f.resolved || f.resolution_note);
  EXPECT_EQ(claim_events(changes(rx)), 2u);  // the deletion and the mark

  // A second run adds no second finding and writes nothing.
  extract_ok({deck("d1", {block("sl1", 1, "e1", "Nada que comprobar hoy.")})});
  EXPECT_EQ(stored(linked.id), marked);
  EXPECT_TRUE(changes(rx).empty());

  // The sentence comes back: the mark is gone from the store too.
  extract_ok({deck("d1", {block("sl3", 3, "e9", kExercise)})});
  const Claim back = stored(linked.id);
  EXPECT_EQ(text_changed(back), 0u);
  EXPECT_EQ(deck_rows(), std::vector<std::string>{std::string(kExercise) + "|d1|sl3|3|e9"});
}

TEST_F(DeckClaims, ADeckClaimSupersededByThePiecesOwnClaimIsMarkedWhileStillOnTheSlide) {
  // Kept as the deck extraction is defined: once the piece's own text says the same sentence, the
  // deck sentence is skipped and the worked-on deck claim is marked as gone from the deck.
  put_source("s1", 1, "Fuente");
  const auto decks = std::vector<LinkedDeck>{deck("d1", {block("sl1", 1, "e1", kExercise, {"s1"})})};
  extract_ok(decks);
  const Claim from_deck = only_claim_with_text(kExercise);
  Claim own = evidence::claims::blank_claim(kExercise, ce::ClaimKind::Factual);
  own.piece_id = "p";
  put_claim(own);
  extract_ok(decks);
  const Claim marked = stored(from_deck.id);
  EXPECT_TRUE(marked.needs_rereview);
  ASSERT_EQ(text_changed(marked), 1u);
  EXPECT_EQ(marked.findings.back().message, decks::kDeckTextChangedMessage);
  EXPECT_EQ(marked.links.size(), 1u);  // the links stay, to be moved by hand
  EXPECT_EQ(count("evidence_deck_claims"), 1);
}

TEST_F(DeckClaims, TheRunHoldsThePieceExtractionLock) {
  std::optional<evidence::claims::ScopeLock> held;
  held.emplace("piece:p");
  contracts::Status result;
  std::thread run([&] { result = extract({deck("d1", {block("sl1", 1, "e1", kExercise)})}); });
  while (evidence::claims::scope_users("piece:p") < 2) std::this_thread::yield();
  EXPECT_EQ(count("claims"), 0);  // waiting behind the held lock
  held.reset();
  run.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(count("claims"), 1);
  EXPECT_EQ(evidence::claims::scope_users("piece:p"), 0u);
}

}  // namespace

}  // namespace claims_decks_test
