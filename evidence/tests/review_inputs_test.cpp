// The reviewable text, cited sources, current review event and content hash of a piece, on a real
// database; the content document checked against known answers.
#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "evidence/review/inputs.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_inputs_test {

namespace {

using namespace review_test;
namespace rv = evidence::review;

// Has no script or edit list, which is why the fourth and fifth places of the expected documents
// can be null.
contracts::ContentPiece vacunas() {
  contracts::ContentPiece p;
  p.id = "p1";
  p.kind = contracts::PieceKind::ShortVideoVertical;
  p.title = "Vacunas";
  return p;
}

ce::Claim cafe_claim() {
  ce::Claim c;
  c.id = "c1";
  c.text = "El café reduce";
  c.kind = ce::ClaimKind::Factual;
  c.status = contracts::ReviewStatus::Revisar;
  // The initialiser order differs from the document's: the strength 3 is last here but second in
  // the expected ["s1",3,"SUPPORTS",null].
  c.links = {ce::ClaimLink{"s1", std::nullopt, ce::EvidenceRelation::Supports, 3}};
  c.media_time_range = contracts::privacy::TimeRange{1000, 2000};
  return c;
}

// Compares exact bytes, since the digest is taken over them: a changed separator, key order or
// enum word would change the hash of content nobody edited.
TEST(ContentDocument, KnownAnswers) {
  auto bare = rv::content_document(vacunas(), std::nullopt, std::nullopt, {}, {}, {});
  ASSERT_TRUE(bare);
  // With no decks the array ends after the findings, at seven elements; there is no empty decks
  // object.
  EXPECT_EQ(*bare, R"(["p1","SHORT_VIDEO_VERTICAL","Vacunas",null,null,[],[]])");
  EXPECT_EQ(bare->size(), 55u);
  EXPECT_EQ(contracts::ai::sha256_hex(*bare), "eabe7e93f3c8a780069a8033d1f457280730c5820fb5b16383fe170a17f1ccc3");

  ce::ReviewFinding f;
  f.id = "PERSONAL_DATA_REVIEW";
  f.resolved = true;
  // This message and the deck title below are missing from the expected text: a finding adds only
  // its id and resolved flag, a deck only its id and content hash.
  f.message = "no cuenta";
  auto full = rv::content_document(vacunas(), std::string("Línea 1\n\nLínea 2"), std::nullopt, {cafe_claim()}, {f},
                                   {linked_deck("d1", "p1", "Título que no cuenta", "h1")});
  ASSERT_TRUE(full);
  // Raw strings keep the backslashes, so \n here is the two-character JSON escape for a line break
  // in the script. The time range is an object with its keys in alphabetical order, end_ns before
  // start_ns.
  EXPECT_EQ(*full,
            R"(["p1","SHORT_VIDEO_VERTICAL","Vacunas","Línea 1\n\nLínea 2",null,[["c1","El café reduce","FACTUAL",)"
            R"("REVISAR",[["s1",3,"SUPPORTS",null]],{"end_ns":2000,"start_ns":1000}]],[["PERSONAL_DATA_REVIEW",true]],)"
            R"({"decks":[["d1","h1"]]}])");
  // The size counts bytes, so each accented letter in the text adds two.
  EXPECT_EQ(full->size(), 229u);
  EXPECT_EQ(contracts::ai::sha256_hex(*full), "0637681f9fc1c8b19f02b948f77be5a6c3a0f5d385f5b324e1a726eca5573022");
}

TEST(ContentDocument, EscapesControlCharactersOnlyAndRefusesBrokenText) {
  auto p = vacunas();
  // One byte or pair for each escaping case: a slash, a control character, DEL, a quote, a
  // backslash, a tab and a two-byte UTF-8 letter.
  p.title = std::string("a/\x01\x7f\"\\\t\xc3\xb1");
  auto doc = rv::content_document(p, std::nullopt, std::nullopt, {}, {}, {});
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find(R"("a/\u0001)" "\x7f" R"(\"\\\tñ")"), std::string::npos) << *doc;
  // The byte 0xff cannot occur in UTF-8, so the document is refused rather than built with a
  // replacement character.
  p.title = "\xff";
  EXPECT_FALSE(rv::content_document(p, std::nullopt, std::nullopt, {}, {}, {}));
}

TEST(ContentDocument, ClaimsSortedByTheirTextLinksAndFindingsKeepTheirOrder) {
  auto a = cafe_claim();
  auto b = cafe_claim();
  // Only the id differs, so c1 before c0 and c0 before c1 must give the same document.
  b.id = "c0";
  auto one = rv::content_document(vacunas(), std::nullopt, std::nullopt, {a, b}, {}, {});
  auto two = rv::content_document(vacunas(), std::nullopt, std::nullopt, {b, a}, {}, {});
  EXPECT_EQ(*one, *two);

  // Both claims hold the same two links and differ only in their order, which therefore has to
  // reach the document.
  auto swapped = a;
  swapped.links.push_back(ce::ClaimLink{"s0", std::nullopt, ce::EvidenceRelation::Context, 1});
  auto reversed = swapped;
  std::swap(reversed.links[0], reversed.links[1]);
  EXPECT_NE(*rv::content_document(vacunas(), std::nullopt, std::nullopt, {swapped}, {}, {}),
            *rv::content_document(vacunas(), std::nullopt, std::nullopt, {reversed}, {}, {}));

  // Findings are not sorted either: A then B and B then A are different content.
  ce::ReviewFinding f1, f2;
  f1.id = "A";
  f2.id = "B";
  EXPECT_NE(*rv::content_document(vacunas(), std::nullopt, std::nullopt, {}, {f1, f2}, {}),
            *rv::content_document(vacunas(), std::nullopt, std::nullopt, {}, {f2, f1}, {}));
}

class ReviewInputsTest : public ReviewTest {};

TEST_F(ReviewInputsTest, PieceTextJoinsTitleDecksScriptAndNewestTranscript) {
  auto p = piece("p1", "Vacunas");
  // With no script, session or decks the text is the title alone, with no trailing line break.
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {}), "Vacunas");

  auto bare = linked_deck("d1", "p1", "Mazo", "h");
  auto with_block = linked_deck("d2", "p1", "Otro", "h");
  // Each deck adds its title and then its blocks, a line apiece, so the first deck without blocks
  // adds just one line.
  with_block.blocks.push_back({"s", "e", "Lámina uno", {}, 1});
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {bare}), "Vacunas\nMazo");
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {bare, with_block}), "Vacunas\nMazo\nOtro\nLámina uno");

  // A script that cannot be found adds nothing, while a blank one still adds an empty part. That
  // is the difference between "Vacunas" and "Vacunas\n".
  p.script_id = "no-such-script";
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {}), "Vacunas");
  put_script("blank", {{{"b1", "   "}, {"b2", ""}}});
  p.script_id = "blank";
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {}), "Vacunas\n");
  // Block text is trimmed, and the two groups of blocks are separated by an empty line.
  put_script("g1", {{{"b1", "  Uno  "}}, {{"b2", "Dos"}}});
  p.script_id = "g1";
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {}), "Vacunas\nUno\n\nDos");

  // Both transcripts belong to one session and the later timestamp wins. The empty second segment
  // of the newer one still takes a line, hence the final line break.
  put_transcript("t-old", "sess", "2026-01-01T00:00:00Z", {{0, 1, "Antigua"}});
  put_transcript("t-new", "sess", "2026-02-01T00:00:00Z", {{0, 1, "Nueva"}, {1, 2, ""}});
  // The script is dropped so that the expected text shows the transcript's part alone.
  p.script_id.reset();
  p.session_id = "sess";
  EXPECT_EQ(*rv::piece_text(*ctx_, p, {}), "Vacunas\nNueva\n");
}

TEST_F(ReviewInputsTest, SourceIdsComeFromEveryPlaceOnceInByteOrder) {
  put_script("g1", {{{"b1", "Texto", {"b-script", "Z-upper"}}}});
  contracts::media::EditDecisionList edl;
  edl.id = "e1";
  edl.piece_id = "p1";
  edl.session_id = "sess";
  contracts::media::EdlTrack track;
  track.id = "t";
  auto citation = [](std::string id, std::string source, bool enabled) {
    contracts::media::EdlItem item;
    item.id = std::move(id);
    item.kind = contracts::media::Citation{std::move(source), std::nullopt, "Cita"};
    item.enabled = enabled;
    return item;
  };
  // The disabled citation must not count: off-edl is absent from the expected ids.
  track.items = {citation("i1", "c-edl", true), citation("i2", "off-edl", false)};
  edl.tracks.push_back(track);
  edl.created_at = edl.updated_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(ctx_->store->put(edl));

  auto p = piece("p1", "Vacunas", "g1");
  // Set on the local copy only; the function works from the piece it is given, not from the stored
  // one.
  p.edl_id = "e1";
  auto claim = cafe_claim();
  // b-script is now cited by both script and claim, and s1 by both claim and deck, yet each may
  // appear once.
  claim.links.push_back(ce::ClaimLink{"b-script", std::nullopt, ce::EvidenceRelation::Supports, 1});
  auto ids = rv::piece_source_ids(*ctx_, p, {claim}, {linked_deck("d", "p1", "M", "h", 0, {"a-deck", "s1"})});
  ASSERT_TRUE(ids);
  // In byte order capitals come before small letters, so Z-upper precedes a-deck.
  EXPECT_EQ(*ids, (std::vector<std::string>{"Z-upper", "a-deck", "b-script", "c-edl", "s1"}));
}

TEST_F(ReviewInputsTest, LastEventIsTheLatestInstantThenTheGreaterId) {
  piece("p1", "Vacunas");
  // A piece without events is a success holding no value, not an error.
  EXPECT_FALSE(*rv::last_event(*ctx_, "p1"));
  auto event = [&](std::string id, std::string at) {
    ce::ReviewEvent e;
    e.id = std::move(id);
    e.piece_id = "p1";
    e.reviewer_name = "R";
    e.signed_at = std::move(at);
    EXPECT_TRUE(evidence::db::put(*ctx_, e));
  };
  // Stored newest last, so the store's own order would pick the wrong one.
  event("b", "2026-01-05T10:00:00Z");
  event("a", "2026-01-05T10:00:00Z");
  // Both events carry the same instant, so the greater id decides, although a was stored after b.
  EXPECT_EQ((*rv::last_event(*ctx_, "p1"))->id, "b");
  // Byte order would put "…00Z" after "…00.5Z"; the instants say otherwise.
  event("c", "2026-01-05T10:00:00.5Z");
  EXPECT_EQ((*rv::last_event(*ctx_, "p1"))->id, "c");
  // Byte order would fail here as well, since Z sorts after the digit 5; the fractions have to be
  // compared as numbers, .55 above .5.
  event("d", "2026-01-05T10:00:00.55Z");
  EXPECT_EQ((*rv::last_event(*ctx_, "p1"))->id, "d");
}

TEST_F(ReviewInputsTest, HashFollowsWhatTheSignOffCoversOnly) {
  put_script("g1", {{{"b1", "Uno"}}});
  auto p = piece("p1", "Vacunas", "g1");
  auto claim = cafe_claim();
  ce::ReviewFinding f;
  f.id = "COI";
  auto deck = linked_deck("d1", "p1", "Mazo", "h1");
  // Claims, findings and decks are passed in, but the script is read from the database on each
  // call. That is why put_script below changes the result for the same p.
  auto hash = [&](const contracts::ContentPiece& piece, const ce::Claim& c, const ce::ReviewFinding& finding,
                  const LinkedDeck& d) {
    auto h = rv::content_hash(*ctx_, piece, {c}, {finding}, {d});
    EXPECT_TRUE(h);
    return h ? *h : std::string();
  };
  const std::string base = hash(p, claim, f, deck);
  // A SHA-256 digest is 32 bytes, so 64 lowercase hex digits.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Everything altered in this group lies outside the sign-off: the piece's status and tags, the
  // claim's own findings, the finding's message, and the deck's title and revision. All change
  // together, since none may matter.
  auto p2 = p;
  p2.review_status = contracts::ReviewStatus::Verificado;
  p2.tags = {"x"};
  auto c2 = claim;
  c2.findings.push_back(f);
  auto f2 = f;
  f2.message = "otro";
  auto d2 = deck;
  d2.title = "Otro título";
  d2.revision = 9;
  EXPECT_EQ(hash(p2, c2, f2, d2), base);

  // These changes do count, and each is hashed alone so that one cannot hide another that has no
  // effect.
  auto c3 = claim;
  c3.status = contracts::ReviewStatus::Verificado;
  auto f3 = f;
  f3.resolved = true;
  auto d3 = deck;
  d3.content_hash = "h2";
  EXPECT_NE(hash(p, c3, f, deck), base);
  EXPECT_NE(hash(p, claim, f3, deck), base);
  EXPECT_NE(hash(p, claim, f, d3), base);

  // Trimming gives "Uno" again and the blank block drops out, so the hash returns to the base
  // value. Spacing edits leave an approval standing.
  put_script("g1", {{{"b1", "  Uno  "}, {"b2", "   "}}});
  EXPECT_EQ(hash(p, claim, f, deck), base);
  put_script("g1", {{{"b1", "Uno cambiado"}}});
  EXPECT_NE(hash(p, claim, f, deck), base);
}

// The record writer's form of the edit list is part of every approval of a piece with one: a
// change here voids those approvals. The list's title counts when it is not the piece's.
TEST_F(ReviewInputsTest, EditTextIsTheRecordWritersForm) {
  contracts::media::EditDecisionList edl;
  edl.id = "e1";
  edl.piece_id = "p1";
  edl.title = "no cuenta";
  contracts::media::EdlTrack track;
  track.id = "t";
  contracts::media::EdlItem item;
  item.id = "i1";
  item.kind = contracts::media::Citation{"s1", std::nullopt, "Cita"};
  track.items.push_back(item);
  edl.tracks.push_back(track);
  edl.burn_subtitles = false;
  // The second argument is the piece's title. It equals the list's title here, so the title is
  // left out of the form.
  const std::string text = rv::edit_text(edl, "no cuenta");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind(R"(["e1",[{"id":"t",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("source_id":"s1")"), std::string::npos) << text;
  // The expected ending is 23 characters long. Its last value is the burn_subtitles flag set
  // above.
  EXPECT_EQ(text.substr(text.size() - 23), R"(],"VERTICAL9X16",false])") << text;
  EXPECT_EQ(text.find("no cuenta"), std::string::npos);
  edl.title = "Paciente DNI 12345678Z";
  const std::string renamed = rv::edit_text(edl, "no cuenta");
  // A differing title is added as one last element: all but the closing bracket stays as it was,
  // so lists titled like their piece keep their form and their approvals.
  EXPECT_EQ(renamed.substr(0, text.size() - 1), text.substr(0, text.size() - 1));
  EXPECT_EQ(renamed.substr(text.size() - 1), R"(,"Paciente DNI 12345678Z"])") << renamed;
}

}  // namespace

}  // namespace review_inputs_test
