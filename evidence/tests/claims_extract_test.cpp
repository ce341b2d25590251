// Claim extraction on a real database: a script's blocks (carried by key, automatic links with a
// watch, a moved sentence stores its new block, duplicates, kept and deleted unmatched claims) and
// a piece's newest transcript within its edit list's source ranges (claims taken from similar
// script claims, time ranges stored, kept and deleted unmatched claims), and two runs for one
// script that meet after listing their candidates.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "evidence/claims/commands.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/tests/claims_fixture.hpp"

namespace claims_extract_test {

namespace {

using namespace claims_test;
namespace claims = evidence::claims;
using ce::ClaimLink;
using ce::EvidenceRelation;

constexpr const char* kExercise = "El ejercicio reduce la mortalidad cardiovascular.";
constexpr const char* kCoffee = "Creo que el café protege el corazón.";

std::vector<std::string> ids(const std::vector<Claim>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

std::size_t claim_events(const std::vector<std::pair<std::string, std::string>>& events) {
  return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "claim"; });
}

class ScriptExtraction : public ClaimsTest {
 protected:
  contracts::Result<std::vector<Claim>> extract(const std::string& script_id) {
    return claims::extract_for_script(*ctx_, script_id);
  }
};

TEST_F(ScriptExtraction, BlocksBecomeClaimsWithOneAutomaticLinkPerSource) {
  put_source("s1", 4, "Ensayo", std::nullopt, contracts::EvidenceType::RandomizedTrial, "10.1/a");
  put_source("s2", 1, "Sin identificadores");
  const std::string salt = "La sal aumenta la presión arterial.";
  put_script("sc", {{{"b1", std::string(kExercise) + " Hola a todos.", {"s1", "s1", "missing"}}, {"b2", salt, {"s2"}}},
                    {{"b3", kCoffee}}});
  auto rx = ctx_->events.subscribe();
  auto first = extract("sc");
  ASSERT_TRUE(first) << first.error().log_text();
  ASSERT_EQ(texts_of(*first), (std::vector<std::string>{kExercise, salt, kCoffee}));
  EXPECT_EQ((*first)[0].links, (std::vector<ClaimLink>{{"s1", std::nullopt, EvidenceRelation::Supports, 4}}));
  EXPECT_EQ((*first)[1].links, (std::vector<ClaimLink>{{"s2", std::nullopt, EvidenceRelation::Supports, 1}}));
  EXPECT_TRUE((*first)[2].links.empty());
  EXPECT_EQ((*first)[2].kind, ce::ClaimKind::Opinion);
  const char* blocks[] = {"b1", "b2", "b3"};
  for (std::size_t i = 0; i < first->size(); ++i) {
    const auto& c = (*first)[i];
    EXPECT_EQ(c.script_block_id, blocks[i]);
    EXPECT_EQ(c.script_id, "sc");
    EXPECT_FALSE(c.piece_id || c.session_id || c.media_time_range);
    EXPECT_NE(c.status, contracts::ReviewStatus::NoEvaluado);
    EXPECT_EQ(stored(c.id), c);
  }
  EXPECT_EQ((*first)[0].evidence_type, contracts::EvidenceType::RandomizedTrial);
  EXPECT_EQ(texts("SELECT kind || ' ' || target FROM guardian_watches"), std::vector<std::string>{"DOI 10.1/a"});
  EXPECT_EQ(claim_events(changes(rx)), 3u);

  // The same script again: every claim carried, nothing written, no watch asked for again.
  auto second = extract("sc");
  ASSERT_TRUE(second);
  EXPECT_EQ(ids(*second), ids(*first));
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(changes(rx).empty());
}

TEST_F(ScriptExtraction, ACarriedClaimKeepsItsTextAndStoresItsNewBlock) {
  put_source("s1", 2, "Guía", std::nullopt, contracts::EvidenceType::Guideline, std::nullopt, "123");
  put_script("sc", {{{"b1", kExercise}}});
  auto first = extract("sc");
  ASSERT_TRUE(first && first->size() == 1);
  put_script("sc", {{{"b0", "Introducción sin afirmaciones."}}, {{"b9", "EL EJERCICIO reduce la  mortalidad cardiovascular.", {"s1"}}}});
  auto moved = extract("sc");
  ASSERT_TRUE(moved && moved->size() == 1);
  const auto& c = moved->front();
  EXPECT_EQ(c.id, first->front().id);
  EXPECT_EQ(c.text, kExercise);
  EXPECT_EQ(c.script_block_id, "b9");
  EXPECT_EQ(c.links, (std::vector<ClaimLink>{{"s1", std::nullopt, EvidenceRelation::Supports, 2}}));
  EXPECT_EQ(stored(c.id), c);  // block and link reach the store
  EXPECT_EQ(texts("SELECT kind || ' ' || target FROM guardian_watches"), std::vector<std::string>{"PMID 123"});

  // Moved back to a block without sources, the evaluation changing nothing: still stored.
  put_script("sc", {{{"b1", kExercise}}});
  auto back = extract("sc");
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ(stored(c.id).script_block_id, "b1");
  EXPECT_EQ(stored(c.id).links.size(), 1u);  // a link once made stays
}

// A hand edit of a detected claim's wording is the user's: the sentence it was found in still
// brings back that claim, reworded, and no second one, in a script and in a piece's transcript.
TEST_F(ScriptExtraction, AHandEditOfTheWordingSurvivesTheNextExtraction) {
  put_script("sc", {{{"b1", kExercise}}});
  auto first = extract("sc");
  ASSERT_TRUE(first && first->size() == 1);
  const std::string reworded = "El ejercicio regular reduce la mortalidad cardiovascular en adultos.";
  claims::ClaimPatch patch;
  patch.text = reworded;
  ASSERT_TRUE(claims::update(*ctx_, first->front().id, patch));
  for (int run = 0; run < 2; ++run) {
    auto again = extract("sc");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().id, first->front().id);
    EXPECT_EQ(again->front().text, reworded);
    EXPECT_FALSE(again->front().needs_rereview);
  }
  EXPECT_EQ(count("claims"), 1);

  // Deleted by the user, the reworded claim's sentence stays away too.
  ASSERT_TRUE(claims::withdraw(*ctx_, first->front().id));
  auto after = extract("sc");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(ScriptExtraction, RepeatedSentencesEachCarryOneClaim) {
  const auto copies = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(kExercise) + " ";
    return text;
  };
  const auto id_set = [](const std::vector<Claim>& cs) {
    std::set<std::string> out;
    for (const auto& c : cs) out.insert(c.id);
    return out;
  };
  put_script("sc", {{{"b1", copies(40)}, {"b2", copies(20)}}});
  auto first = extract("sc");
  ASSERT_TRUE(first) << first.error().log_text();
  ASSERT_EQ(first->size(), 60u);
  const auto made = id_set(*first);
  EXPECT_EQ(made.size(), 60u);

  // Every copy carries one of the claims, none twice, none new.
  auto second = extract("sc");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 60u);
  EXPECT_EQ(id_set(*second), made);

  // Fewer copies: each keeps one of the claims; the rest, untouched, go.
  put_script("sc", {{{"b2", copies(25)}}});
  auto fewer = extract("sc");
  ASSERT_TRUE(fewer);
  ASSERT_EQ(fewer->size(), 25u);
  const auto kept = id_set(*fewer);
  EXPECT_EQ(kept.size(), 25u);
  EXPECT_TRUE(std::includes(made.begin(), made.end(), kept.begin(), kept.end()));
  for (const auto& c : *fewer) EXPECT_EQ(stored(c.id).script_block_id, "b2");
  EXPECT_EQ(count("claims"), 25);
}

TEST_F(ScriptExtraction, UnmatchedClaimsAreKeptForReviewOrDeleted) {
  put_source("s1", 1, "Fuente");
  auto mk = [&](const std::string& id, const std::string& text) {
    Claim c;
    c.id = id;
    c.text = text;
    c.script_id = "sc";
    c.status = contracts::ReviewStatus::Verificado;
    c.created_at = c.updated_at = "2026-01-01T00:00:00Z";
    return c;
  };
  auto linked = mk("k-link", "El café protege el hígado graso.");
  linked.links = {{"s1", std::nullopt, EvidenceRelation::Supports, 1}};
  auto confirmed = mk("k-fp", "La sal aumenta la presión arterial.");
  confirmed.reviewed_fingerprint = "f";
  auto resolved = mk("k-res", "El sueño mejora la memoria a largo plazo.");
  ce::ReviewFinding note;
  note.id = "n1";
  note.rule = "CAUSAL_LANGUAGE";
  note.message = "m";
  note.detector = "rules";
  note.resolved = true;
  note.resolution_note = "Revisado con la autora.";
  resolved.findings = {note};
  auto bare = mk("del", "El té verde reduce el colesterol total.");
  auto of_piece = mk("piece-claim", "Una frase que ya no está en el guion.");
  of_piece.piece_id = "p";
  for (auto c : {linked, confirmed, resolved, bare, of_piece}) put_claim(c);
  confirm_row("del", "f");
  put_script("sc", {});

  auto run = extract("sc");
  ASSERT_TRUE(run) << run.error().log_text();
  std::set<std::string> kept;
  for (const auto& c : *run) {
    kept.insert(c.id);
    EXPECT_TRUE(c.needs_rereview) << c.id;
    EXPECT_EQ(c.status, contracts::ReviewStatus::Revisar) << c.id;
    const auto marks = std::count_if(c.findings.begin(), c.findings.end(),
                                     [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; });
    ASSERT_EQ(marks, 1) << c.id;
    const auto& f = c.findings.back();
    EXPECT_EQ(f.severity, ce::FindingSeverity::Review);
    EXPECT_EQ(f.message, "Esta frase ya no aparece tal cual en el guion.");
    EXPECT_EQ(f.suggestion,
              "Revisa la frase nueva del guion y vuelve a enlazar la evidencia, o elimina esta afirmación.");
    EXPECT_EQ(f.detector, "rules");
    EXPECT_EQ(f.claim_id, c.id);
    EXPECT_EQ(f.sentence, c.text);
    EXPECT_FALSE(f.source_id || f.resolved || f.resolution_note);
    EXPECT_EQ(stored(c.id), c);
  }
  EXPECT_EQ(kept, (std::set<std::string>{"k-link", "k-fp", "k-res"}));
  EXPECT_EQ(count("claims WHERE id = 'del'"), 0);
  EXPECT_EQ(count("evidence_claim_confirmations"), 0);
  EXPECT_EQ(stored("piece-claim"), of_piece);

  // Again: no second mark, but the claims are saved again.
  auto rx = ctx_->events.subscribe();
  auto again = extract("sc");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 3u);
  for (const auto& c : *again) {
    EXPECT_EQ(std::count_if(c.findings.begin(), c.findings.end(),
                            [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; }),
              1);
  }
  EXPECT_EQ(claim_events(changes(rx)), 3u);

  // The sentence comes back: carried, evaluated, the mark gone with the evaluation.
  put_script("sc", {{{"b1", "El café protege el hígado graso."}}});
  auto back = extract("sc");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->front().id, "k-link");
  EXPECT_TRUE(std::none_of(back->front().findings.begin(), back->front().findings.end(),
                           [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; }));
}

TEST_F(ScriptExtraction, AnUnknownScriptIsNotFound) {
  auto r = extract("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(r.error().message, "No se ha encontrado: script");
}

TEST_F(ScriptExtraction, TwoRunsThatMeetAfterListingStoreOneClaim) {
  put_script("sc", {{{"b1", kExercise}}});
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  claims::set_candidates_hook([&](const std::string& scope) {
    if (scope != "script:sc") return;
    std::unique_lock lock(m);
    if (++calls > 1) return;
    cv.notify_all();
    // The first run waits, holding its scope, until the second run queues behind it. Without the
    // lock the second run would list its candidates here as well and store a twin claim.
    lock.unlock();
    while (claims::scope_users("script:sc") < 2) std::this_thread::yield();
  });
  contracts::Result<std::vector<Claim>> a, b;
  std::thread first([&] { a = extract("sc"); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return calls >= 1; });
  }
  std::thread second([&] { b = extract("sc"); });
  first.join();
  second.join();
  claims::set_candidates_hook(nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(count("claims"), 1);
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(ids(*a), ids(*b));
  EXPECT_EQ(claims::scope_users("script:sc"), 0u);  // the entry is dropped when unused
}

class PieceExtraction : public ClaimsTest {
 protected:
  contracts::Result<std::vector<Claim>> extract(const std::string& piece_id) {
    return claims::extract_for_piece(*ctx_, piece_id);
  }
};

TEST_F(PieceExtraction, WithoutATranscriptOnlyTheScriptRuns) {
  put_piece("bare", std::nullopt);
  auto none = extract("bare");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  put_script("sc", {{{"b1", kExercise}}});
  put_piece("p", "sc", "sess-without-transcript");
  Claim earlier = claims::blank_claim("Una frase de la pieza que ya no está.", ce::ClaimKind::Factual);
  earlier.piece_id = "p";
  put_claim(earlier);
  auto run = extract("p");
  ASSERT_TRUE(run);
  ASSERT_EQ(texts_of(*run), std::vector<std::string>{kExercise});
  EXPECT_EQ(run->front().script_id, "sc");
  EXPECT_EQ(stored(earlier.id), earlier);  // neither kept nor deleted

  auto missing = extract("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: pieza");
  put_piece("broken", "no-script", "sess");
  auto broken = extract("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "No se ha encontrado: script");
}

TEST_F(PieceExtraction, SentencesOfTheNewestTranscriptWithinTheEdit) {
  put_source("s1", 3, "Ensayo", std::nullopt, contracts::EvidenceType::RandomizedTrial, "10.1/a");
  put_script("sc", {{{"b1", kExercise, {"s1"}}}});
  put_piece("p", "sc", "sess", "edl");
  put_edl("edl", {{0, 10}, {10, 20, false}, {12, 18, true, true}, {20, 30}, {35, 36}});
  put_transcript("old", "sess", "2026-01-01T00:00:00Z", {{0, 10, "El café reduce el riesgo de ictus en adultos."}});
  const std::string sugar = "El azúcar aumenta el riesgo de caries.";
  put_transcript("new", "sess", "2026-02-01T00:00:00Z",
                 {{0, 10, "El ejercicio reduce la mortalidad cardiovascular en adultos. Hola."},
                  {10, 20, "La sal aumenta la presión arterial en todos."},  // touches the kept ranges only
                  {20, 30, sugar + " " + sugar},
                  {30, 35, "El tabaco aumenta el riesgo de cáncer."}});
  auto run = extract("p");
  ASSERT_TRUE(run) << run.error().log_text();
  ASSERT_EQ(texts_of(*run), (std::vector<std::string>{"El ejercicio reduce la mortalidad cardiovascular en adultos.",
                                                     sugar, sugar}));
  // Four of five title tokens shared: exactly 0.8 takes the script claim's script, block, links and kind.
  const auto& similar = (*run)[0];
  EXPECT_EQ(similar.piece_id, "p");
  EXPECT_EQ(similar.script_id, "sc");
  EXPECT_EQ(similar.script_block_id, "b1");
  EXPECT_EQ(similar.links, (std::vector<ClaimLink>{{"s1", std::nullopt, EvidenceRelation::Supports, 3}}));
  EXPECT_EQ(similar.media_time_range, (contracts::privacy::TimeRange{0, 10}));
  EXPECT_EQ((*run)[1].media_time_range, (contracts::privacy::TimeRange{20, 30}));
  EXPECT_NE((*run)[1].id, (*run)[2].id);
  for (const auto& c : *run) {
    EXPECT_EQ(c.session_id, "sess");
    EXPECT_EQ(stored(c.id), c);
  }
  EXPECT_FALSE((*run)[1].script_id);

  // Run again: carried by key, nothing written.
  auto rx = ctx_->events.subscribe();
  auto again = extract("p");
  ASSERT_TRUE(again);
  // The two equal sentences may trade their claims (candidates come newest first); nothing else moves.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ids(*again)), sorted(ids(*run)));
  EXPECT_EQ((*again)[0].id, (*run)[0].id);
  EXPECT_EQ(claim_events(changes(rx)), 0u);

  // A new edit that keeps only the tabaco segment.
  put_edl("edl", {{30, 35}}, false);
  auto narrowed = extract("p");
  ASSERT_TRUE(narrowed);
  ASSERT_EQ(narrowed->size(), 2u);
  EXPECT_EQ((*narrowed)[0].text, "El tabaco aumenta el riesgo de cáncer.");
  // The linked claim stays for review, untouched otherwise; the unlinked ones are gone.
  EXPECT_EQ((*narrowed)[1].id, similar.id);
  EXPECT_TRUE((*narrowed)[1].needs_rereview);
  EXPECT_EQ((*narrowed)[1].status, similar.status);
  EXPECT_EQ((*narrowed)[1].findings, similar.findings);
  EXPECT_EQ(count("claims WHERE id IN ('" + (*run)[1].id + "','" + (*run)[2].id + "')"), 0);
}

TEST_F(PieceExtraction, AHandEditOfASpokenClaimSurvives) {
  put_piece("p", std::nullopt, "sess");
  put_transcript("t", "sess", "2026-02-01T00:00:00Z", {{0, 10, kExercise}});
  auto first = extract("p");
  ASSERT_TRUE(first && first->size() == 1);
  claims::ClaimPatch patch;
  patch.text = std::string("El ejercicio físico reduce la mortalidad cardiovascular.");
  ASSERT_TRUE(claims::update(*ctx_, first->front().id, patch));
  auto again = extract("p");
  ASSERT_TRUE(again && again->size() == 1);
  EXPECT_EQ(again->front().id, first->front().id);
  EXPECT_EQ(again->front().text, *patch.text);
  EXPECT_EQ(count("claims"), 1);
}

// A text accepted from a one-take plan is literal excerpts of the recording: its claims are its
// script's, and extracting the piece again stores no copy of the spoken ones (earlier copies go).
TEST_F(PieceExtraction, ATextDerivedFromARecordingStoresNoCopiesOfTheSpokenClaims) {
  const std::string salt = "La sal aumenta la presión arterial en adultos.";
  put_script("dsc", {{{"b1", std::string(kExercise) + " " + salt}}});
  put_piece("master", std::nullopt, "sess");
  contracts::ContentPiece piece = put_piece("d", "dsc", "sess");
  piece.kind = contracts::PieceKind::PostLinkedin;
  piece.derived_from_piece_id = "master";
  {
    auto st = evidence::db::put_piece(*ctx_, piece);
    ASSERT_TRUE(st) << st.error().log_text();
  }
  put_transcript("t", "sess", "2026-02-01T00:00:00Z", {{0, 10, std::string(kExercise) + " " + salt}, {10, 20, kCoffee}});
  Claim copy = claims::blank_claim(salt, ce::ClaimKind::Factual);
  copy.piece_id = "d";
  copy.session_id = "sess";
  put_claim(copy);
  for (int run = 0; run < 3; ++run) {
    auto got = extract("d");
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ(texts_of(*got), (std::vector<std::string>{kExercise, salt}));
    for (const auto& c : *got) EXPECT_FALSE(c.piece_id) << c.text;
  }
  EXPECT_EQ(count("claims"), 2) << "one claim per sentence of the text; the earlier spoken copy is gone";
  EXPECT_EQ(count("claims WHERE id = '" + copy.id + "'"), 0);
}

TEST_F(PieceExtraction, UnmatchedPieceClaims) {
  put_piece("p", std::nullopt, "sess");
  put_transcript("t", "sess", "2026-02-01T00:00:00Z", {{0, 10, "Buenos días a todos y todas."}});
  auto mk = [&](const std::string& id) {
    Claim c = claims::blank_claim("La frase " + id + " reduce el riesgo.", ce::ClaimKind::Factual);
    c.id = id;
    c.piece_id = "p";
    return put_claim(c);
  };
  mk("manual");  // added by hand, no link: deleted by a run that reads a transcript
  auto fp = mk("fp");
  fp.reviewed_fingerprint = "f";
  put_claim(fp);
  confirm_row("manual", "f");
  auto res = mk("res");
  ce::ReviewFinding note;
  note.id = "n";
  note.rule = "CAUSAL_LANGUAGE";
  note.message = "m";
  note.detector = "rules";
  note.resolved = true;
  note.resolution_note = "Comprobado a mano.";
  res.findings = {note};
  put_claim(res);
  auto deck = mk("deck");
  exec("INSERT INTO evidence_deck_claims VALUES ('deck','p','d','s',1,'e','x')");

  auto run = extract("p");
  ASSERT_TRUE(run) << run.error().log_text();
  std::set<std::string> kept;
  for (const auto& c : *run) {
    kept.insert(c.id);
    EXPECT_TRUE(c.needs_rereview);
    EXPECT_EQ(stored(c.id), c);
  }
  EXPECT_EQ(kept, (std::set<std::string>{"fp", "res"}));
  EXPECT_EQ(count("claims WHERE id = 'manual'"), 0);
  EXPECT_EQ(count("evidence_claim_confirmations WHERE claim_id = 'manual'"), 0);
  EXPECT_EQ(stored("deck"), deck);
}

}  // namespace

}  // namespace claims_extract_test
