/*
 * Tests the storage side of one-take proposals: their JSON form, planning, discarding, acceptance
 * and the per-platform character limits. The first test works on JSON text alone; the others go
 * through the fixture, which stores a session and its clips, runs a library command by name, then
 * checks both the answer and the SQLite rows behind it. A plan writes pending proposals, a discard
 * or an acceptance decides them, and a later plan replaces just those still pending. Acceptance
 * turns proposals into content pieces under one master piece for the session. Many expected values
 * depend on the fixture's clip times and scores, so changing those shifts results in several
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "library/onetake/onetake.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace onetake_store_test {

namespace ot = library::onetake;
using contracts::ErrorCode;
using contracts::PieceKind;
using contracts::capture::RecordingState;
using contracts::media::ClipCandidate;
using library::types::DerivedProposal;
using library::types::PlatformLimits;
using library::types::ProvenanceSpan;

// Nanoseconds in one second. Ranges and markers are held in nanoseconds, so the tests write
// seconds and multiply: 75 * kSec is 75,000,000,000.
constexpr std::int64_t kSec = 1'000'000'000;

// A proposal with its lists and texts set to known values, but with `piece_id`, the span's clip id
// and `coi_statements` left empty, so the expected text also fixes how an unset optional (null)
// and an empty list ([]) are written.
DerivedProposal golden() {
  DerivedProposal p;
  p.id = "p1";
  p.session_id = "s1";
  p.kind = PieceKind::PostX;
  p.title = "X: Vacunas";
  p.body = {"Texto «literal»."};
  p.provenance = {ProvenanceSpan{{5 * kSec, 40 * kSec}, "Texto «literal».", std::nullopt, {"g1", "g2"}}};
  p.source_ids = {"src"};
  p.claim_ids = {"cl"};
  p.coi_statements = {};
  p.uncertainty_statements = {"Podría ser."};
  p.warnings = {"w"};
  p.rationale = "r";
  p.status = "PROPOSED";
  p.char_limit = 280;
  return p;
}

TEST(OneTakeRecords, GoldenTextAndReaders) {
  // The comparison is on exact text, so field order, the absence of spaces and unescaped UTF-8 are
  // all part of what is fixed. The range 5 to 40 s appears as 5000000000 and 40000000000.
  EXPECT_EQ(contracts::json::to_text(golden()),
            R"({"id":"p1","session_id":"s1","kind":"POST_X","title":"X: Vacunas","body":["Texto «literal»."],)"
            R"("provenance":[{"range":{"start_ns":5000000000,"end_ns":40000000000},"text":"Texto «literal».",)"
            R"("clip_candidate_id":null,"transcript_segment_ids":["g1","g2"]}],"source_ids":["src"],"claim_ids":["cl"],)"
            R"("coi_statements":[],"uncertainty_statements":["Podría ser."],"warnings":["w"],"rationale":"r",)"
            R"("status":"PROPOSED","piece_id":null,"char_limit":280})");

  // Holds the required fields except `status`, without braces, so a case can add its own ending.
  // With nothing added it is the missing-field case; `piece_id` and `char_limit` are left out on
  // purpose because they are optional.
  const std::string base =
      R"("id":"p","session_id":"s","kind":"SLIDE_DECK","title":"t","body":[],"provenance":[],"source_ids":[],)"
      R"("claim_ids":[],"coi_statements":[],"uncertainty_statements":[],"warnings":[],"rationale":"r")";
  // Reading is lenient in three ways: the unknown key `extra` is skipped along with its nested
  // values, `status` takes a word outside the known ones, and absent optionals come back empty.
  auto lean = contracts::json::from_text<DerivedProposal>("{" + base + R"(,"status":"OTRO","extra":[1,{"a":2}]})");
  ASSERT_TRUE(lean) << lean.error().text();
  EXPECT_EQ(lean->kind, PieceKind::SlideDeck);
  EXPECT_EQ(lean->status, "OTRO");
  EXPECT_FALSE(lean->piece_id);
  EXPECT_FALSE(lean->char_limit);

  // Gives the error text, or the word "read" for a success. An input that is accepted by mistake
  // then fails the substring check below instead of having its error accessed when there is none.
  const auto error = [](auto r) { return r ? std::string("read") : r.error().text(); };
  const auto has = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  // Pairs the error received with a part it must contain. A JSON array is read by position, so
  // three items against DerivedProposal's 15 fields report the expected length. The limits are
  // unsigned 32-bit: -3 is below the range, 4294967296 is one past the maximum of 4294967295, and
  // 3.0 is refused for being a floating-point number even though its value is whole.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {error(contracts::json::from_text<DerivedProposal>("{" + base + "}")), "missing field `status`"},
      {error(contracts::json::from_text<DerivedProposal>("{" + base + R"(,"status":"P","status":"P"})")),
       "duplicate field `status`"},
      {error(contracts::json::from_text<DerivedProposal>(R"(["p","s","POST_X"])")),
       "struct DerivedProposal with 15 elements"},
      {error(contracts::json::from_text<DerivedProposal>("3")), "struct DerivedProposal"},
      {error(contracts::json::from_text<ProvenanceSpan>(R"({"range":{"start_ns":0,"end_ns":1},"text":"t"})")),
       "missing field `transcript_segment_ids`"},
      {error(contracts::json::from_text<ProvenanceSpan>(R"([{"start_ns":0,"end_ns":1}])")),
       "struct ProvenanceSpan with 4 elements"},
      {error(contracts::json::from_text<ProvenanceSpan>("true")), "struct ProvenanceSpan"},
      {error(contracts::json::from_text<library::types::SessionArg>("[]")), "struct SessionArg with 1 element"},
      {error(contracts::json::from_text<library::types::OneTakeAcceptArgs>(R"(["s"])")),
       "struct OneTakeAcceptArgs with 2 elements"},
      {error(contracts::json::from_text<PlatformLimits>("[1,2,3]")), "struct PlatformLimits with 4 elements"},
      {error(contracts::json::from_text<PlatformLimits>(R"({"linkedin":1,"instagram":2,"x":-3,"facebook":4})")),
       "expected u32"},
      {error(contracts::json::from_text<PlatformLimits>(R"({"linkedin":1,"instagram":2,"x":3.0,"facebook":4})")),
       "floating point"},
      {error(contracts::json::from_text<PlatformLimits>(R"({"linkedin":1,"instagram":2,"x":4294967296,"facebook":4})")),
       "expected u32"},
  };
  for (const auto& [got, want] : refused) EXPECT_TRUE(has(got, want)) << got << " / " << want;
  // Keys may come in another order than the one written out. `clip_candidate_id` may be missing,
  // while the table above shows that `transcript_segment_ids` may not.
  auto span = contracts::json::from_text<ProvenanceSpan>(
      R"({"transcript_segment_ids":[],"text":"t","range":{"start_ns":0,"end_ns":1}})");
  ASSERT_TRUE(span);
  EXPECT_FALSE(span->clip_candidate_id);
}

// Fixture for the command tests. `talk` and `clips` prepare the input, `plan`, `accept` and
// `refused_accept` run the commands, and `rows` and `id_of` pick out results. The helpers check
// with EXPECT rather than ASSERT because googletest's ASSERT macros return without a value and so
// don't compile in functions that return one.
class OneTake : public LibraryTest {
 protected:
  // Makes a session ready to edit with one good-take marker at 75 s. That instant falls inside the
  // second clip from `clips` (70 to 90 s) and outside the other two, which is what the ranking
  // check relies on. The marker is added to a local value, so the `put` is needed for it to reach
  // the store.
  contracts::capture::RecordingSession talk(const std::optional<std::string>& project_id = std::nullopt,
                                            const std::string& title = "Charla de tensión") {
    auto s = session(project_id, title, RecordingState::ReadyToEdit);
    contracts::capture::SessionMarker m;
    m.id = contracts::ids::new_id();
    m.at_ns = 75 * kSec;
    m.kind = contracts::capture::MarkerKind::GoodTake;
    s.markers.push_back(m);
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // Stores a 20-second clip with one score repeated in the four score slots. Start 70 gives the
  // range 70 to 90 s, the title "Clip 70" and the segment id "g70", so starts should differ within
  // a session.
  ClipCandidate clip(const std::string& session_id, std::int64_t start_s, std::string text, float score = 60) {
    ClipCandidate c;
    c.id = contracts::ids::new_id();
    c.session_id = session_id;
    c.title = "Clip " + std::to_string(start_s);
    c.range = {start_s * kSec, (start_s + 20) * kSec};
    c.transcript_segment_ids = {"g" + std::to_string(start_s)};
    c.source_text = std::move(text);
    c.scores = {score, score, score, score};
    c.editorial_safety.passed = true;
    c.created_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(c));
    return c;
  }
  // Three clips whose texts differ, the middle one with a good take.
  std::vector<ClipCandidate> clips(const std::string& session_id) {
    // By score alone the order would be 65, 60, 50. The marker at 75 s has to outweigh the 5-point
    // gap for the second clip to come first, so narrowing or widening these scores can change what
    // the planning and acceptance tests expect.
    return {clip(session_id, 10, "La presión arterial se mide sentado. Conviene repetirla dos veces.", 65),
            clip(session_id, 70, "Caminar cada día ayuda al corazón de forma sostenida y medible.", 60),
            clip(session_id, 130, "Los estudios sugieren beneficios modestos en personas mayores.", 50)};
  }
  json plan(const std::string& session_id) { return ok("library.onetake_plan", {{"session_id", session_id}}); }
  // One line per stored proposal, such as "POST_X PROPOSED -". The coalesce is needed because in
  // SQL joining text with NULL gives NULL, which would lose the whole line of a proposal without a
  // piece.
  std::vector<std::string> rows(const std::string& session_id) {
    return texts("SELECT kind || ' ' || status || ' ' || coalesce(piece_id, '-') FROM onetake_proposals WHERE "
                 "session_id = '" + session_id + "' ORDER BY created_at, id");
  }
  // Returns the first proposal of that kind that is still pending. The status test matters after a
  // second plan, whose answer also carries accepted proposals. With no match it records a failure,
  // prints the plan and returns an empty id, so the test runs on.
  static std::string id_of(const json& plan, const std::string& kind) {
    for (const auto& p : plan["proposals"]) {
      if (p["kind"] == kind && p["status"] == "PROPOSED") return p["id"];
    }
    ADD_FAILURE() << "no " << kind << " in " << plan.dump();
    return {};
  }
  json accept(const std::string& session_id, std::vector<std::string> ids) {
    return ok("library.onetake_accept", {{"session_id", session_id}, {"proposal_ids", ids}});
  }
  contracts::AppError refused_accept(const std::string& session_id, std::vector<std::string> ids) {
    return err("library.onetake_accept", {{"session_id", session_id}, {"proposal_ids", ids}});
  }
};

// ---- planning ---------------------------------------------------------------------------------------

TEST_F(OneTake, PlanStoresTheProposalsAndAnswersThem) {
  const auto s = talk();
  const auto c = clips(s.id);
  const json p = plan(s.id);
  EXPECT_EQ(p["session_id"], s.id);
  EXPECT_EQ(p["session_title"], "Charla de tensión");
  EXPECT_EQ(p["has_transcript"], false);
  EXPECT_EQ(p["clip_candidates_used"], 3);
  // An ASSERT, since the lines after it index into the list and must not run on an empty one.
  ASSERT_GE(p["proposals"].size(), 5u);
  // The good take lifts the second clip above the first.
  EXPECT_EQ(p["proposals"][0]["provenance"][0]["clip_candidate_id"], c[1].id);
  // The rows of a plan share one `created_at`, as checked further down, so here the id alone
  // decides the order. Comparing row i with proposal i therefore also requires that ids sort in
  // the order in which the proposals were answered.
  const auto stored_rows = texts("SELECT data FROM onetake_proposals ORDER BY created_at, id");
  ASSERT_EQ(stored_rows.size(), p["proposals"].size());
  for (std::size_t i = 0; i < stored_rows.size(); ++i) {
    auto back = contracts::json::from_text<DerivedProposal>(stored_rows[i]);
    ASSERT_TRUE(back);
    EXPECT_EQ(contracts::json::to_value(*back), p["proposals"][i]);
  }
  EXPECT_EQ(count("onetake_proposals WHERE created_at = updated_at AND status = 'PROPOSED' AND piece_id IS NULL"),
            static_cast<std::int64_t>(stored_rows.size()));
  EXPECT_EQ(texts("SELECT count(DISTINCT created_at) FROM onetake_proposals"), std::vector<std::string>{"1"});
  EXPECT_EQ(ok("library.onetake_proposals", {{"session_id", s.id}}), p["proposals"]);
  // Listing an unknown session gives an empty array, whereas planning one fails with NotFound.
  EXPECT_EQ(ok("library.onetake_proposals", {{"session_id", "nadie"}}), json::array());
}

// No clips are stored in this test, so the proposals have to come from the transcript. Claims,
// sources and disclosures must then be attached to the first of them.
TEST_F(OneTake, PlanReadsTheLatestTranscriptClaimsAndDisclosures) {
  const auto s = talk();
  const std::string words = "Hoy hablamos de la tensión arterial y de cómo medirla bien en casa cada mañana.";
  // The timestamps first differ after "02", where "." sorts before "Z", so comparing them as text
  // would rank 10:00:02.5Z ahead of 10:00:02Z and pick the wrong latest. The ids are arranged the
  // same way: choosing the last id would also give the older transcript.
  for (const auto& [id, text, at] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"b-older", "Transcripción vieja con suficientes palabras para formar un bloque completo aquí.",
            "2025-01-01T10:00:02Z"},
           {"a-newer", words, "2025-01-01T10:00:02.5Z"}}) {  // later, although its text sorts first
    contracts::media::TimecodedTranscript t;
    t.id = id;
    t.session_id = s.id;
    contracts::media::TranscriptSegment seg;
    seg.id = "seg-" + id;
    seg.start_ns = 0;
    seg.end_ns = 5 * kSec;
    seg.text = text;
    t.segments = {seg};
    t.created_at = t.updated_at = at;
    ASSERT_TRUE(ctx_->store->put(t));
    touch("transcripts", id, at);
  }
  contracts::evidence::Claim claim;
  claim.id = contracts::ids::new_id();
  claim.session_id = s.id;
  // The claim covers 1 to 2 s, inside the segment from 0 to 5 s, so its time places it within the
  // text of the first proposal. The link to "fuente-1" is where the expected source id comes from.
  claim.media_time_range = contracts::privacy::TimeRange{kSec, 2 * kSec};
  claim.links = {{"fuente-1", std::nullopt, contracts::evidence::EvidenceRelation::Supports, 1}};
  claim.created_at = claim.updated_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(claim));
  contracts::ConflictDisclosure d;
  d.id = contracts::ids::new_id();
  d.identity_id = "local";
  d.entity = "Farma SA";
  d.relationship = "asesoría";
  // The product word occurs in the session title and in the newer transcript. It is what ties this
  // disclosure to the session, whose text never names the entity.
  d.products = {"tensión"};
  d.statement = "Asesoro a Farma SA.";
  d.created_at = d.updated_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(d));
  const json p = plan(s.id);
  EXPECT_EQ(p["has_transcript"], true);
  ASSERT_FALSE(p["proposals"].empty()) << p.dump();
  const json& first = p["proposals"][0];
  EXPECT_EQ(first["provenance"][0]["text"], words) << "the transcript updated last";
  EXPECT_EQ(first["claim_ids"], json::array({claim.id}));
  EXPECT_EQ(first["source_ids"], json::array({"fuente-1"}));
  EXPECT_EQ(first["coi_statements"], json::array({"Asesoro a Farma SA."}));
}

TEST_F(OneTake, ReplanningKeepsDecidedRowsAndReplacesPendingOnesAtOnce) {
  const auto s = talk();
  clips(s.id);
  const json first = plan(s.id);
  const std::string linkedin = id_of(first, "POST_LINKEDIN");
  const std::string carousel = id_of(first, "CAROUSEL");
  const json accepted = accept(s.id, {linkedin});
  // Discarding answers true only when it moves a pending proposal. A second discard, an accepted
  // proposal and an unknown id all answer false rather than raising an error.
  EXPECT_EQ(ok("library.onetake_discard", {{"id", carousel}}), true);
  EXPECT_EQ(ok("library.onetake_discard", {{"id", carousel}}), false);
  EXPECT_EQ(ok("library.onetake_discard", {{"id", linkedin}}), false);
  EXPECT_EQ(ok("library.onetake_discard", {{"id", "nadie"}}), false);
  // Joins id, `updated_at` and status into one string per decided row. Comparing the strings again
  // after the second plan shows that the rows were not even rewritten with the same content, as
  // that would move the timestamp.
  const auto decided = texts("SELECT id || updated_at || status FROM onetake_proposals WHERE status <> 'PROPOSED' "
                             "ORDER BY id");
  ASSERT_EQ(decided.size(), 2u);

  const json second = plan(s.id);
  EXPECT_EQ(texts("SELECT id || updated_at || status FROM onetake_proposals WHERE status <> 'PROPOSED' ORDER BY id"),
            decided);
  // The accepted post comes first, with its piece; no pending proposal repeats it; the discarded
  // carousel is proposed again under a new id.
  ASSERT_FALSE(second["proposals"].empty());
  EXPECT_EQ(second["proposals"][0]["id"], linkedin);
  EXPECT_EQ(second["proposals"][0]["status"], "ACCEPTED");
  EXPECT_EQ(second["proposals"][0]["piece_id"], accepted["pieces"][0]["id"]);
  // Adds the comparison result as 0 or 1. The total must be 1, the accepted post itself, so
  // planning has not offered a second one beside it.
  std::size_t linkedins = 0;
  for (const auto& p : second["proposals"]) linkedins += p["kind"] == "POST_LINKEDIN";
  EXPECT_EQ(linkedins, 1u);
  const std::string again = id_of(second, "CAROUSEL");
  EXPECT_NE(again, carousel);
  // Pending proposals are not updated in place: the ids of the first plan disappear, apart from
  // the two that were decided. An id kept from an earlier plan may thus no longer exist after
  // planning again.
  for (const auto& p : first["proposals"]) {
    if (p["id"] == linkedin || p["id"] == carousel) continue;
    EXPECT_EQ(count("onetake_proposals WHERE id = '" + p["id"].get<std::string>() + "'"), 0) << "replaced";
  }
  // The list shows every status, the accepted row with its column's piece although its data says
  // PROPOSED.
  const json listed = ok("library.onetake_proposals", {{"session_id", s.id}});
  // The extra entry is the discarded carousel. The list includes it, but the plan's answer holds
  // just the accepted and pending proposals.
  EXPECT_EQ(listed.size(), second["proposals"].size() + 1);
  // The stored JSON is left as it was when planned; acceptance changes the columns. SQLite's
  // `json_type` gives the text "null" for a JSON null but SQL NULL for a missing key, so this also
  // shows that the `piece_id` key is present.
  EXPECT_EQ(texts("SELECT json_extract(data, '$.status') || json_type(data, '$.piece_id') FROM onetake_proposals WHERE "
                  "id = '" + linkedin + "'"),
            std::vector<std::string>{"PROPOSEDnull"});
  // Reading through `stored` must take status and piece from the columns, because the JSON of this
  // row still says PROPOSED and null.
  auto from_store = ot::stored(*ctx_, s.id, "ACCEPTED");
  ASSERT_TRUE(from_store);
  ASSERT_EQ(from_store->size(), 1u);
  EXPECT_EQ(from_store->front().status, "ACCEPTED");
  EXPECT_EQ(from_store->front().piece_id, accepted["pieces"][0]["id"].get<std::string>());

  // A failing insert rolls the whole replacement back: the previous pending rows stay.
  const auto before = texts("SELECT id FROM onetake_proposals ORDER BY id");
  // Only a carousel insert fails, so rows of other kinds may already have been written and the old
  // ones deleted by then. ABORT undoes just the failing statement; getting the earlier ids back
  // needs deletion and inserts to share one transaction. The trigger is dropped afterwards so that
  // the next plan can run.
  sql("CREATE TRIGGER refuse AFTER INSERT ON onetake_proposals WHEN NEW.kind = 'CAROUSEL' BEGIN "
      "SELECT RAISE(ABORT, 'sin sitio'); END");
  const auto e = err("library.onetake_plan", {{"session_id", s.id}});
  EXPECT_EQ(e.code, ErrorCode::Database);
  EXPECT_EQ(texts("SELECT id FROM onetake_proposals ORDER BY id"), before);
  sql("DROP TRIGGER refuse");

  // With nothing to propose from, planning still clears the pending rows.
  sql("DELETE FROM clip_candidates");
  const json bare = plan(s.id);
  EXPECT_EQ(bare["notes"], json::array({"La sesión todavía no tiene transcripción: ejecuta el montaje para obtenerla."}));
  EXPECT_EQ(count("onetake_proposals WHERE status = 'PROPOSED'"), 0);
  // The two decided rows, accepted and discarded, outlive a plan that has nothing to propose.
  EXPECT_EQ(count("onetake_proposals"), 2);
  EXPECT_EQ(bare["proposals"].size(), 1u);  // the accepted one
}

TEST_F(OneTake, PlanFailures) {
  const auto before = count("onetake_proposals");
  const auto missing = err("library.onetake_plan", {{"session_id", "nadie"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: session");
  EXPECT_EQ(count("onetake_proposals"), before);
  // Three malformed argument shapes: null, an array with no elements, and an object without
  // `proposal_ids`.
  expect_invalid_args("library.onetake_plan", nullptr);
  expect_invalid_args("library.onetake_proposals", json::array());
  expect_invalid_args("library.onetake_accept", {{"session_id", "s"}});

  const auto s = talk();
  clips(s.id);
  plan(s.id);
  const auto rows_before = texts("SELECT id FROM onetake_proposals ORDER BY id");
  // An empty object is valid JSON but lacks the required fields. One such row makes the whole list
  // fail instead of being skipped, and acceptance fails with it before any piece is made.
  sql("UPDATE onetake_proposals SET data = '{}' WHERE rowid = (SELECT min(rowid) FROM onetake_proposals)");
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"library.onetake_proposals", {{"session_id", s.id}}},
           {"library.onetake_accept", {{"session_id", s.id}, {"proposal_ids", {rows_before[0]}}}}}) {
    const auto e = err(name, args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << name;
    EXPECT_EQ(e.message, "Los datos no tienen el formato esperado.") << name;
  }
  EXPECT_EQ(count("content_pieces"), 0) << "nothing written when the pending list does not read";
}

// ---- acceptance -------------------------------------------------------------------------------------

TEST_F(OneTake, AcceptMakesPiecesScriptsAndVersionsUnderOneMasterPiece) {
  const auto proj = project("Cardio");
  const auto s = talk(proj.id);
  const auto c = clips(s.id);
  const json p = plan(s.id);
  const std::string video = id_of(p, "SHORT_VIDEO_VERTICAL");
  const std::string post = id_of(p, "POST_LINKEDIN");
  // Subscribed after the setup and just before the acceptance, so the events compared below come
  // from that call alone.
  core::events::EventReceiver rx = ctx_->events.subscribe();
  const json a = accept(s.id, {video, post});
  ASSERT_EQ(a["pieces"].size(), 2u);
  const auto master = stored_piece(a["master_piece_id"]);
  EXPECT_EQ(master.title, "Sesión: Charla de tensión");
  EXPECT_EQ(master.kind, PieceKind::LongVideoHorizontal);
  EXPECT_EQ(master.status, WorkflowStatus::Recorded);
  EXPECT_EQ(master.tags, (std::vector<std::string>{"sesión", "one-take"}));
  EXPECT_EQ(master.project_id, proj.id);
  EXPECT_EQ(master.session_id, s.id);
  // The master piece derives from nothing and starts without history, unlike the pieces below,
  // which point to it and record where they came from.
  EXPECT_FALSE(master.derived_from_piece_id);
  EXPECT_EQ(master.created_at, master.updated_at);
  EXPECT_TRUE(history("piece", master.id).empty());

  const json& v = a["pieces"][0];
  EXPECT_EQ(v["kind"], "SHORT_VIDEO_VERTICAL");
  EXPECT_EQ(v["status"], "EDITING");
  EXPECT_EQ(v["review_status"], "NO_EVALUADO");
  EXPECT_TRUE(v["script_id"].is_null());
  // The clip tag names the second clip, as the marked clip leads the ranking and so gives the
  // first vertical video.
  EXPECT_EQ(v["tags"], json::array({"one-take", "clip:" + c[1].id}));
  EXPECT_EQ(v["derived_from_piece_id"], master.id);
  EXPECT_EQ(v["project_id"], proj.id);
  EXPECT_EQ(v["session_id"], s.id);
  EXPECT_EQ(contracts::json::to_value(stored_piece(v["id"])), v);
  // The times in the note are the clip's range as minutes and seconds: 70 s is 01:10 and 90 s is
  // 01:30.
  EXPECT_EQ(history("piece", v["id"]), std::vector<std::string>{"Derivada de la sesión «Charla de tensión» (01:10–01:30)"});

  const json& t = a["pieces"][1];
  EXPECT_EQ(t["status"], "SCRIPT");
  EXPECT_EQ(t["tags"], json::array({"one-take"})) << "no clip tag on a text kind";
  EXPECT_EQ(t["created_at"], t["updated_at"]);
  // A text kind gets a draft script and starts in SCRIPT, whereas the video above has no script
  // and starts in EDITING. The script is filed under the same project as the piece.
  auto script = ctx_->store->get<contracts::Script>(t["script_id"].get<std::string>());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(script->kind, PieceKind::PostLinkedin);
  EXPECT_EQ(script->project_id, proj.id);
  EXPECT_EQ(history("script", script->id), std::vector<std::string>{"Borrador derivado de una sesión (Vud Arez)"});
  EXPECT_EQ(texts("SELECT status || ' ' || piece_id || ' ' || updated_at FROM onetake_proposals WHERE id = '" + post + "'"),
            std::vector<std::string>{"ACCEPTED " + t["id"].get<std::string>() + " " + t["created_at"].get<std::string>()});
  // The order is part of the check: the master piece comes first because the others refer to it,
  // and a script is announced before the piece that carries its id.
  std::vector<std::pair<std::string, std::string>> want_events = {
      {"piece", master.id}, {"piece", v["id"]}, {"script", script->id}, {"piece", t["id"]}};
  EXPECT_EQ(changes(rx), want_events);

  // A second acceptance reuses the master piece.
  const json again = accept(s.id, {id_of(p, "POST_X")});
  EXPECT_EQ(again["master_piece_id"], master.id);
  EXPECT_EQ(count("content_pieces WHERE derived_from_piece_id IS NULL"), 1);
  // Once its tag is gone, the next acceptance makes a new one; the pieces made before keep theirs.
  sql("UPDATE content_pieces SET tags = '[\"one-take\"]' WHERE id = '" + master.id + "'");
  const json third = accept(s.id, {id_of(p, "CAROUSEL")});
  EXPECT_NE(third["master_piece_id"], master.id);
  EXPECT_EQ(stored_piece(v["id"]).derived_from_piece_id, master.id);
}

TEST_F(OneTake, MasterPieceIsTheLatestTaggedUnderivedPieceOfTheSession) {
  const auto proj = project("Cardio");
  const auto s = talk(proj.id);
  // Stores a piece with a chosen time, so that the cases below can differ by half a second and in
  // their tags.
  const auto make = [&](const std::string& id, const std::string& at, std::vector<std::string> tags,
                        std::optional<std::string> derived = std::nullopt) {
    ContentPiece p;
    p.id = id;
    p.project_id = proj.id;
    p.title = id;
    p.session_id = s.id;
    p.tags = std::move(tags);
    p.derived_from_piece_id = std::move(derived);
    p.created_at = p.updated_at = at;
    EXPECT_TRUE(core::store::put_piece_at(*ctx_->store, p, at));
  };
  // Candidates built to catch a wrong choice. "z-older" wins if times are compared as text,
  // "z-derived" is later but derived from another piece, and "z-untagged" is later but has
  // "sesion" and "Sesión", which differ from the tag in accent or case. In "a-later" the tag comes
  // second, so its position must not matter.
  make("z-older", "2025-01-01T10:00:02Z", {"sesión"});
  make("a-later", "2025-01-01T10:00:02.5Z", {"x", "sesión"});
  make("z-derived", "2025-01-01T10:00:09Z", {"sesión"}, "a-later");
  make("z-untagged", "2025-01-01T10:00:09Z", {"sesion", "Sesión"});
  auto master = ot::master_piece(*ctx_, s);
  ASSERT_TRUE(master);
  EXPECT_EQ(master->id, "a-later");
}

TEST_F(OneTake, MasterPieceGoesToTheDefaultProjectWithoutAReadableOne) {
  const auto gone = project("Borrado");
  trash(gone.id);
  // Runs once with no project and once with a project in the trash. The second session still names
  // that project, so the id alone is not enough: the project must be readable.
  for (const std::optional<std::string>& project_id : {std::optional<std::string>(), std::optional(gone.id)}) {
    const auto s = talk(project_id);
    clips(s.id);
    const json a = accept(s.id, {id_of(plan(s.id), "NEWSLETTER")});
    const auto master = stored_piece(a["master_piece_id"]);
    const auto def = core::projects::ensure_default(*ctx_->db, *ctx_->paths);
    ASSERT_TRUE(def);
    EXPECT_EQ(master.project_id, def->id);
    // The derived piece and its script follow the master piece into the default project, not the
    // project id kept on the session.
    EXPECT_EQ(a["pieces"][0]["project_id"], def->id);
    auto script = ctx_->store->get<contracts::Script>(a["pieces"][0]["script_id"].get<std::string>());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->project_id, def->id);
  }
}

TEST_F(OneTake, ConflictsAndWhatStaysBehind) {
  const auto s = talk();
  const auto other = talk(std::nullopt, "Otra");
  clips(s.id);
  clips(other.id);
  const json p = plan(s.id);
  const json q = plan(other.id);

  // The session is unknown here as well, yet the answer is InvalidInput: the empty selection is
  // checked before the session is looked up.
  const auto empty = err("library.onetake_accept", {{"session_id", "nadie"}, {"proposal_ids", json::array()}});
  EXPECT_EQ(empty.code, ErrorCode::InvalidInput);
  EXPECT_EQ(empty.message, "Selecciona al menos una propuesta.");
  EXPECT_EQ(refused_accept("nadie", {"x"}).code, ErrorCode::NotFound);
  EXPECT_EQ(count("content_pieces"), 0);

  const std::string conflict = "Alguna propuesta ya no está disponible. Vuelve a calcular las propuestas.";
  const std::string a = id_of(p, "POST_LINKEDIN");
  const std::string b = id_of(p, "POST_INSTAGRAM");
  const std::string c = id_of(p, "POST_X");
  const std::string d = id_of(p, "NEWSLETTER");
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::int64_t pieces_made;  // by this call, master piece aside
  };
  ok("library.onetake_discard", {{"id", b}});
  // The cases run in order and depend on one another. The third accepts `a` before failing on `b`,
  // which was discarded above, and that is why the fourth finds `a` already accepted. In the last,
  // the first `c` goes through and the second conflicts with it.
  const std::vector<Case> cases = {
      {"unknown id", {"nadie"}, 0},
      {"another session's proposal", {id_of(q, "POST_X")}, 0},
      {"discarded meanwhile, after one that goes through", {a, b}, 1},
      {"already accepted", {a}, 0},
      {"the same id twice", {c, c}, 1},
  };
  // Starts at 0, as nothing has been accepted yet, and then holds the running number of derived
  // pieces: 0, 0, 1, 1, 2 over the five cases. Acceptance works proposal by proposal, so a
  // conflict keeps what was made before it.
  std::int64_t pieces = count("content_pieces");
  for (const auto& k : cases) {
    const auto e = refused_accept(s.id, k.ids);
    EXPECT_EQ(e.code, ErrorCode::Conflict) << k.name;
    EXPECT_EQ(e.message, conflict) << k.name;
    const std::int64_t now = count("content_pieces WHERE derived_from_piece_id IS NOT NULL");
    EXPECT_EQ(now - pieces, k.pieces_made) << k.name;
    pieces = now;
  }
  EXPECT_EQ(rows(s.id).size(), p["proposals"].size());
  EXPECT_EQ(count("onetake_proposals WHERE id = '" + a + "' AND status = 'ACCEPTED'"), 1) << "not rolled back";
  EXPECT_EQ(count("onetake_proposals WHERE id = '" + c + "' AND status = 'ACCEPTED'"), 1);
  EXPECT_EQ(count("content_pieces WHERE id IN (SELECT piece_id FROM onetake_proposals)"), 2);

  // Discarded between the reading of the pending list and the status update: the piece made
  // stays, the row keeps its status and gets no piece.
  const auto scripts = count("scripts");
  // The trigger discards `d` at the moment its piece is inserted, which stands in for another
  // caller acting halfway through and needs no threads. The status update must therefore apply
  // only to a row still PROPOSED; otherwise it would overwrite the discard.
  sql("CREATE TRIGGER meanwhile AFTER INSERT ON content_pieces WHEN NEW.derived_from_piece_id IS NOT NULL BEGIN "
      "UPDATE onetake_proposals SET status = 'DISCARDED' WHERE id = '" + d + "'; END");
  const auto late = refused_accept(s.id, {d});
  EXPECT_EQ(late.code, ErrorCode::Conflict);
  EXPECT_EQ(late.message, conflict);
  EXPECT_EQ(texts("SELECT status || coalesce(piece_id, '-') FROM onetake_proposals WHERE id = '" + d + "'"),
            std::vector<std::string>{"DISCARDED-"});
  EXPECT_EQ(count("content_pieces WHERE derived_from_piece_id IS NOT NULL") - pieces, 1);
  EXPECT_EQ(count("scripts") - scripts, 1) << "its draft script stays too";
}

// ---- limits -----------------------------------------------------------------------------------------------

TEST_F(OneTake, PlatformLimits) {
  const json defaults = {{"linkedin", 3000}, {"instagram", 2200}, {"x", 280}, {"facebook", 5000}};
  EXPECT_EQ(ok("library.platform_limits"), defaults);
  // Reading the defaults does not store them; the settings row appears once limits are set.
  EXPECT_EQ(count("settings WHERE key = 'library.platform_limits'"), 0);

  // Both bounds, 50 and 100000, are accepted. The unknown key "otra" is ignored: it is neither
  // answered nor stored, and its value 1 is not held against the bounds.
  const json edges = {{"linkedin", 50}, {"instagram", 100000}, {"x", 50}, {"facebook", 5000}, {"otra", 1}};
  EXPECT_EQ(ok("library.platform_limits_set", edges),
            (json{{"linkedin", 50}, {"instagram", 100000}, {"x", 50}, {"facebook", 5000}}));
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'library.platform_limits'"),
            std::vector<std::string>{R"({"linkedin":50,"instagram":100000,"x":50,"facebook":5000})"});
  // 49 and 100001 lie one step outside the bounds. A refusal for range carries a message without
  // detail, while a missing field, checked below, names the field in the detail.
  for (const std::int64_t bad : {49, 100001, 0}) {
    const auto e = err("library.platform_limits_set", {{"linkedin", 3000}, {"instagram", 2200}, {"x", bad}, {"facebook", 5000}});
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << bad;
    EXPECT_EQ(e.message, "Cada límite debe estar entre 50 y 100 000 caracteres.") << bad;
    EXPECT_FALSE(e.detail) << bad;
  }
  expect_invalid_args("library.platform_limits_set", {{"linkedin", 3000}, {"instagram", 2200}, {"x", 280}});
  const auto missing = err("library.platform_limits_set", {{"linkedin", 3000}, {"instagram", 2200}, {"x", 280}});
  EXPECT_NE(missing.detail.value_or("").find("missing field `facebook`"), std::string::npos);
  // A negative number fails while the arguments are being read as unsigned, so this is an argument
  // error and not the range message.
  expect_invalid_args("library.platform_limits_set", {{"linkedin", 3000}, {"instagram", 2200}, {"x", -1}, {"facebook", 1}});
  // Still the 50 stored earlier, so none of the refused calls changed the setting.
  EXPECT_EQ(ok("library.platform_limits")["x"], 50);

  // A stored value out of bounds is used as it is; a damaged one fails until it is overwritten.
  sql(R"(UPDATE settings SET value = '{"linkedin":10,"instagram":10,"x":10,"facebook":10}')");
  EXPECT_EQ(ok("library.platform_limits")["x"], 10);
  auto l = ot::limits(*ctx_);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->x, 10u);
  // Without `facebook` the value no longer reads. Planning needs the limits too, so it fails along
  // with the plain query, while setting new limits works because it replaces the value.
  sql(R"(UPDATE settings SET value = '{"linkedin":10,"instagram":10,"x":10}' WHERE key = 'library.platform_limits')");
  const auto s = talk();
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"library.platform_limits", nullptr}, {"library.onetake_plan", {{"session_id", s.id}}}}) {
    const auto e = err(name, args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << name;
    EXPECT_EQ(e.message, "Los datos no tienen el formato esperado.") << name;
  }
  EXPECT_EQ(ok("library.platform_limits_set", defaults), defaults);
  EXPECT_EQ(ok("library.platform_limits"), defaults);
}

TEST_F(OneTake, CapabilityRowsAreConstant) {
  std::vector<std::string> ids;
  for (const auto& row : ctx_->services.capabilities()) {
    // `rfind` with position 0 can match only at the start, so this keeps the ids that begin with
    // "library.".
    if (row.id.rfind("library.", 0) == 0) ids.push_back(row.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"library.ideas_ranking", "library.novelties", "library.onetake_orchestrator"}));
  const auto rows = ot::capabilities();
  // Two of the three rows above come from here; `library.novelties` is registered elsewhere.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Zav Aruz Ozuvadezezir");
  EXPECT_EQ(rows[0].availability, contracts::capability::Availability::Available);
  EXPECT_EQ(rows[0].implementation, "reglas locales");
  EXPECT_EQ(rows[1].id, "library.ideas_ranking");
  EXPECT_EQ(rows[1].note,
            "Suma de aportaciones con nombre, aprendida de tus decisiones. Se puede inspeccionar, reiniciar y desactivar.");
  EXPECT_EQ(rows[1].implementation, "modelo lineal interpretable");
}

}  // namespace onetake_store_test
}  // namespace library_test
