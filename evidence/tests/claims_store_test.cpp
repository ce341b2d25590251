// The evaluation context and saving of claims, and the small table operations, on a real database:
// what the context holds, when an evaluation counts as a change (and then writes once), the claims
// of a piece, deleting with the confirmation row, and the deck rows of a piece.
#include <functional>

#include <gtest/gtest.h>

#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/rules/evaluate.hpp"
#include "evidence/tests/claims_fixture.hpp"

namespace claims_store_test {

namespace {

using namespace claims_test;
namespace claims = evidence::claims;
namespace decks = evidence::decks;
using ce::ClaimLink;
using ce::EvidenceRelation;
using contracts::EvidenceType;
using Changes = std::vector<std::pair<std::string, std::string>>;

Claim claim(const std::string& id, const std::string& text = "El ejercicio reduce la mortalidad cardiovascular.") {
  Claim c;
  c.id = id;
  c.text = text;
  c.piece_id = "p";
  c.created_at = c.updated_at = "2026-01-01T00:00:00Z";
  return c;
}

class ClaimStore : public ClaimsTest {};

TEST_F(ClaimStore, ContextReadsEachLinkedSourceOnceAndSkipsWhatIsGone) {
  put_source("s1", 3, "Título uno", "Resumen uno", EvidenceType::Guideline);
  put_meta("s1", std::nullopt, "nota de validación");
  put_source("s2", 1, "Título dos");
  put_meta("s2", "Texto completo del artículo.");
  ASSERT_TRUE(ctx_->store->put(ce::EvidenceSpan{"span-1", "s1", ce::SpanLocation::Abstract, "uno", {}, {}, true, "x"}));
  auto c = claim("c1");
  c.links = {ClaimLink{"s1", "span-1", EvidenceRelation::Supports, 3},
             ClaimLink{"s1", "span-gone", EvidenceRelation::Context, 3},
             ClaimLink{"s-gone", std::nullopt, EvidenceRelation::Supports, 1},
             ClaimLink{"s2", std::nullopt, EvidenceRelation::Contradicts, 1}};
  confirm_row("c1", "abc");
  contracts::ConflictDisclosure d;
  d.id = "d1";
  auto ctx = claims::eval_context(*ctx_, c, {d});
  ASSERT_TRUE(ctx) << ctx.error().log_text();
  ASSERT_EQ(ctx->sources.size(), 2u);
  const auto& one = ctx->sources.at("s1");
  EXPECT_EQ(one.record.version, 3u);
  EXPECT_EQ(one.text.title, "Título uno");
  EXPECT_EQ(one.text.abstract_text, "Resumen uno");
  EXPECT_EQ(one.text.full_text, std::nullopt);  // a side row without a full text
  EXPECT_EQ(one.validation_note, "nota de validación");
  EXPECT_EQ(ctx->sources.at("s2").text.full_text, "Texto completo del artículo.");
  EXPECT_EQ(ctx->sources.at("s2").validation_note, std::nullopt);
  ASSERT_EQ(ctx->spans.size(), 1u);
  EXPECT_EQ(ctx->spans.at("span-1").quote, "uno");
  EXPECT_EQ(ctx->confirmed_fingerprint, "abc");
  ASSERT_EQ(ctx->conflicts.size(), 1u);

  auto bare = claims::eval_context(*ctx_, claim("c2"), {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->sources.empty() && bare->spans.empty() && !bare->confirmed_fingerprint);

  // A stored source that does not decode ends the read.
  exec("UPDATE sources SET data = '{\"id\":1}' WHERE id = 's2'");
  EXPECT_FALSE(claims::eval_context(*ctx_, c, {}));
}

TEST_F(ClaimStore, EvidenceTypeComesFromTheFirstSupportingKnownSource) {
  put_source("guide", 1, "Guía", std::nullopt, EvidenceType::Guideline);
  put_source("unknown", 1, "Sin tipo");
  put_source("trial", 1, "Ensayo", std::nullopt, EvidenceType::RandomizedTrial);
  const struct {
    std::vector<ClaimLink> links;
    EvidenceType want;
  } cases[] = {
      {{{"guide", {}, EvidenceRelation::Context, 1},
        {"unknown", {}, EvidenceRelation::Supports, 1},
        {"trial", {}, EvidenceRelation::PartiallySupports, 1}},
       EvidenceType::RandomizedTrial},
      {{{"trial", {}, EvidenceRelation::Contradicts, 1}}, EvidenceType::Unknown},
      {{{"missing", {}, EvidenceRelation::Supports, 1}, {"guide", {}, EvidenceRelation::Supports, 1}},
       EvidenceType::Guideline},
      {{}, EvidenceType::Unknown},
  };
  for (const auto& c : cases) {
    auto cl = claim("c");
    cl.links = c.links;
    auto ctx = claims::eval_context(*ctx_, cl, {});
    ASSERT_TRUE(ctx);
    claims::apply(cl, evidence::rules::evaluate(cl, *ctx), *ctx);
    EXPECT_EQ(cl.evidence_type, c.want) << c.links.size();
  }
}

TEST_F(ClaimStore, ApplyComparesFindingsByPositionOnFourFields) {
  auto c = claim("c");
  evidence::rules::EvalContext ctx;
  auto finding = [](std::string id, std::string rule, std::optional<std::string> source) {
    ce::ReviewFinding f;
    f.id = std::move(id);
    f.rule = std::move(rule);
    f.severity = ce::FindingSeverity::Review;
    f.message = "Mensaje de " + f.rule;
    f.source_id = std::move(source);
    f.detector = "rules";
    return f;
  };
  evidence::rules::Evaluation first;
  first.status = contracts::ReviewStatus::Revisar;
  first.validation_level = ce::ValidationLevel::ExistenceMetadata;
  first.findings = {finding("f1", "A", std::nullopt), finding("f2", "B", "s")};
  ASSERT_TRUE(claims::apply(c, first, ctx));
  EXPECT_EQ(c.status, contracts::ReviewStatus::Revisar);
  EXPECT_EQ(c.validation_level, ce::ValidationLevel::ExistenceMetadata);
  const auto kept = c.findings;
  const auto stamp = c.updated_at;

  // New ids, another severity and suggestion: no change, the stored findings stay.
  auto again = first;
  again.findings[0].id = "g1";
  again.findings[1].id = "g2";
  again.findings[0].severity = ce::FindingSeverity::Info;
  again.findings[1].suggestion = "otra";
  again.findings[1].sentence = "otra frase";
  EXPECT_FALSE(claims::apply(c, again, ctx));
  EXPECT_EQ(c.findings, kept);
  EXPECT_EQ(c.updated_at, stamp);

  // Each compared field, and the order, is a change.
  const std::function<void(evidence::rules::Evaluation&)> edits[] = {
      [](auto& e) { std::swap(e.findings[0], e.findings[1]); },
      [](auto& e) { e.findings[1].source_id = std::nullopt; },
      [](auto& e) { e.findings[0].resolved = true; },
      [](auto& e) { e.findings[0].message += "."; },
      [](auto& e) { e.findings[0].rule = "C"; },
      [](auto& e) { e.findings.pop_back(); },
      [](auto& e) { e.needs_rereview = true; },
      [](auto& e) { e.status = contracts::ReviewStatus::Bloqueado; },
      [](auto& e) { e.validation_level = ce::ValidationLevel::FullText; },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    auto copy = c;
    auto changed = first;
    edits[i](changed);
    EXPECT_TRUE(claims::apply(copy, changed, ctx)) << i;
    EXPECT_EQ(copy.findings.size(), changed.findings.size()) << i;
  }

  // A confirmation fingerprint that differs alone is a change.
  ctx.confirmed_fingerprint = "f";
  EXPECT_TRUE(claims::apply(c, first, ctx));
  EXPECT_EQ(c.reviewed_fingerprint, "f");
}

TEST_F(ClaimStore, EvaluateAndSaveWritesOnlyWhatChanged) {
  auto c = put_claim(claim("c"));
  auto rx = ctx_->events.subscribe();
  auto first = claims::evaluate_and_save(*ctx_, c, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(changes(rx), (Changes{{"claim", "c"}}));
  EXPECT_EQ(stored("c"), c);

  auto second = claims::evaluate_and_save(*ctx_, c, {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(stored("c").findings, c.findings);  // the stored ids stay

  // The confirmation row comes and goes: the reviewed fingerprint mirrors it.
  confirm_row("c", second->fingerprint);
  ASSERT_TRUE(claims::evaluate_and_save(*ctx_, c, {}));
  EXPECT_EQ(stored("c").reviewed_fingerprint, second->fingerprint);
  exec("DELETE FROM evidence_claim_confirmations");
  ASSERT_TRUE(claims::evaluate_and_save(*ctx_, c, {}));
  EXPECT_EQ(stored("c").reviewed_fingerprint, std::nullopt);
  changes(rx);

  auto gone = claims::reevaluate(*ctx_, "nope");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(gone.error().message, "No se ha encontrado: claim");
  auto same = claims::reevaluate(*ctx_, "c");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, stored("c"));
  EXPECT_TRUE(changes(rx).empty());
}

TEST_F(ClaimStore, ClaimsOfAPieceInCreationOrder) {
  auto piece = put_piece("p", "script-1");
  auto mk = [&](const std::string& id, const std::string& created, std::optional<std::string> piece_id,
                std::optional<std::string> script_id) {
    auto c = claim(id);
    c.piece_id = std::move(piece_id);
    c.script_id = std::move(script_id);
    c.created_at = created;
    return put_claim(c);
  };
  mk("b", "2026-01-02T00:00:00Z", "p", std::nullopt);
  mk("a", "2026-01-02T00:00:00Z", "p", std::nullopt);                // equal time: by id
  mk("s1", "2026-01-01T00:00:00Z", std::nullopt, "script-1");
  mk("s-other-piece", "2026-01-01T00:00:00Z", "q", "script-1");       // belongs to another piece
  mk("z", "2026-01-01T00:00:05.15Z", "p", std::nullopt);
  mk("y", "2026-01-01T00:00:05.1Z", "p", std::nullopt);               // byte order, not instant order
  auto ids = [](const std::vector<Claim>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.id);
    return out;
  };
  auto listed = claims::for_piece(*ctx_, piece);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"s1", "z", "y", "a", "b"}));

  auto timed = claim("t");
  timed.media_time_range = contracts::privacy::TimeRange{0, 1};
  timed.created_at = "2026-01-03T00:00:00Z";
  put_claim(timed);
  listed = claims::for_piece(*ctx_, piece);
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"z", "y", "a", "b", "t"}));
}

TEST_F(ClaimStore, DeleteTakesTheConfirmationRowEvenWithoutAClaim) {
  put_claim(claim("c"));
  confirm_row("c", "f");
  confirm_row("orphan", "f");
  exec("INSERT INTO evidence_deck_claims VALUES ('c','p','d','s',1,'e','x')");
  auto rx = ctx_->events.subscribe();
  EXPECT_TRUE(claims::remove(*ctx_, "c").value());
  EXPECT_EQ(changes(rx), (Changes{{"claim", "c"}}));
  EXPECT_FALSE(claims::remove(*ctx_, "c").value());
  EXPECT_FALSE(claims::remove(*ctx_, "orphan").value());
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);
  EXPECT_EQ(count("evidence_deck_claims"), 1);  // the deck row stays
}

TEST_F(ClaimStore, DeckRowsOfAPiece) {
  exec("INSERT INTO evidence_deck_claims VALUES ('zz','p','d1','s',1,'e','x');"
       "INSERT INTO evidence_deck_claims VALUES ('aa','p','d2','s',2,'e','x');"
       "INSERT INTO evidence_deck_claims VALUES ('mm','q','d1','s',1,'e','x');");
  // An upsert keeps the row's place.
  exec("INSERT INTO evidence_deck_claims VALUES ('zz','p','d3','s',1,'e','y') ON CONFLICT(claim_id) DO UPDATE SET "
       "deck_id = excluded.deck_id");
  auto rows = decks::rows(*ctx_, "p");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<decks::Row>{{"zz", "d3"}, {"aa", "d2"}}));
  EXPECT_EQ(decks::claim_ids(*ctx_, "p").value(), (std::set<std::string>{"aa", "zz"}));
  EXPECT_TRUE(decks::forget(*ctx_, "zz"));
  EXPECT_TRUE(decks::forget(*ctx_, "zz"));
  EXPECT_EQ(decks::claim_ids(*ctx_, "p").value(), (std::set<std::string>{"aa"}));
  EXPECT_TRUE(decks::claim_ids(*ctx_, "none").value().empty());
}

TEST_F(ClaimStore, DeckChangesSinceASignature) {
  exec("INSERT INTO evidence_review_decks VALUES ('ev','d-same','Igual',3,'h1'),('ev','d-changed','Antes',2,'h2'),"
       "('ev','d-gone','Retirado',1,'h3'),('ev','a-gone','Anterior',1,'h4'),('other','d-new','Otro',1,'h5')");
  auto deck = [](std::string id, std::string title, std::string hash, std::uint32_t revision) {
    contracts::traits::LinkedDeck d;
    d.deck_id = std::move(id);
    d.title = std::move(title);
    d.content_hash = std::move(hash);
    d.revision = revision;
    return d;
  };
  auto covered = decks::signed_decks(*ctx_, "ev");
  ASSERT_TRUE(covered);
  ASSERT_EQ(covered->size(), 4u);
  EXPECT_EQ(covered->front(), (decks::Signed{"a-gone", "Anterior", 1, "h4"}));
  auto texts = decks::changes_since(*ctx_, "ev",
                                    {deck("d-new", "Nuevo", "x", 1), deck("d-same", "Igual", "h1", 3),
                                     deck("d-changed", "Después", "h9", 5)});
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{
                        "La firma no cubre el mazo de láminas «Nuevo», vinculado a la pieza.",
                        "El mazo de láminas «Después» ha cambiado desde la firma (revisión firmada 2, actual 5).",
                        "El mazo de láminas «Anterior», que la firma cubría, ya no forma parte de la pieza "
                        "(desvinculado, archivado o eliminado).",
                        "El mazo de láminas «Retirado», que la firma cubría, ya no forma parte de la pieza "
                        "(desvinculado, archivado o eliminado).",
                    }));
  auto same = decks::changes_since(*ctx_, "other", {deck("d-new", "Otro", "h5", 1)});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
}

}  // namespace

}  // namespace claims_store_test
