/*
 * Checks how edit lists are created, fetched, saved, restored and given subtitles, zooms and
 * citations. Two pure helpers are tested first with tables of cases; the rest dispatches commands
 * by name, with JSON text as arguments, against a database. A typical test stores the sessions,
 * creates a list, changes its own copy and sends that back, then compares the answer with the
 * stored row and the version history. Refused commands are followed by a count of versions or
 * rows, because a refusal must leave nothing behind.
 */
#include "media/commands/edl_commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "contracts/brand_records.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/projects/identity.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/tests/store_fixture.hpp"
#include "media/commands/commands.hpp"
#include "media/tests/media_fixture.hpp"

namespace edl_commands_test {

using namespace media_test;
using contracts::ContentPiece;
using contracts::ErrorCode;
using contracts::capture::SessionMarker;
using contracts::evidence::Author;
using contracts::evidence::SourceRecord;
using contracts::media::EditDecisionList;
using contracts::media::EdlItem;
using contracts::media::EdlTrackKind;
using contracts::media::TimeRange;
using media::commands::citation_label;
using media::commands::script_for_range;

constexpr std::int64_t kMs = 1'000'000;

// The result of the search is used without a check, so the list must have a subtitle track. The
// reference points into the list, which has to outlive it.
const contracts::media::EdlTrack& subtitle_track(const EditDecisionList& list) {
  return *std::find_if(list.tracks.begin(), list.tracks.end(),
                       [](const auto& t) { return t.kind == EdlTrackKind::Subtitles; });
}

// ---- pure parts --------------------------------------------------------------------------------------

TEST(CitationLabel, FromTheSourceFields) {
  const auto authors = [](std::vector<std::string> families) {
    std::vector<Author> out;
    for (auto& f : families) out.push_back(Author{std::move(f), std::nullopt, std::nullopt});
    return out;
  };
  // 100 characters: accented letters and one astral character (U+1F9EA) before the cut at 80.
  std::string long_title;
  for (int i = 0; i < 39; ++i) long_title += "á";
  long_title += "\U0001F9EA";
  for (int i = 0; i < 40; ++i) long_title += "é";
  // The first 80 characters are 39 of two bytes, one of four and 40 of two, which makes 78 + 4 +
  // 80 = 162 bytes. A cut counted in bytes or in UTF-16 units would stop earlier and fail the
  // comparison.
  const std::string first_80 = long_title.substr(0, 39 * 2 + 4 + 40 * 2);
  for (int i = 0; i < 20; ++i) long_title += "x";
  struct Case {
    std::vector<Author> authors;
    std::optional<std::string> journal;
    std::optional<std::int32_t> year;
    std::optional<std::string> doi, pmid;
    std::string title, label;
  };
  // The rows fix which field wins. A DOI goes before a PMID, and the title appears when authors,
  // journal and year give nothing. An empty first family name drops the authors altogether, even
  // with others after it. A field that is present but empty still counts: the empty journal leaves
  // two spaces in "Smith,  2021", and the empty DOI gives "doi:" although there is a PMID.
  const Case cases[] = {
      {authors({"Smith", "Jones"}), "Lancet", 2020, "10.1000/xyz", "12345", "T",
       "Smith et al., Lancet 2020 · doi:10.1000/xyz"},
      {authors({"Smith"}), std::nullopt, 2019, std::nullopt, "31415", "T", "Smith, 2019 · PMID 31415"},
      {authors({"", "Jones", "Roe"}), "BMJ", std::nullopt, std::nullopt, std::nullopt, "T", "BMJ"},
      {authors({"Smith"}), "", 2021, std::nullopt, std::nullopt, "T", "Smith,  2021"},
      {{}, "X", -5, std::nullopt, std::nullopt, "T", "X -5"},
      {{}, std::nullopt, std::nullopt, std::nullopt, "777", long_title, first_80 + " · PMID 777"},
      {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", ""},
      {{}, std::nullopt, std::nullopt, "", "9", "Corto", "Corto · doi:"},
      {authors({"Núñez"}), std::nullopt, std::nullopt, std::nullopt, std::nullopt, "T", "Núñez"},
  };
  for (const auto& c : cases) {
    SourceRecord s;
    s.authors = c.authors;
    s.journal = c.journal;
    s.year = c.year;
    s.doi = c.doi;
    s.pmid = c.pmid;
    s.title = c.title;
    EXPECT_EQ(citation_label(s), c.label);
  }
}

// A scripted marker counts when it lies before the start or shortly after it, and the latest of
// those wins. With B at 10 s, a start at 8.5 s gives B, 1.5 s ahead, while a start at 8 s gives A,
// since 2 s is too far. If no marker is near enough, as with C at 20 s and a start at 0, a later
// one is still taken.
TEST(ScriptForRange, MarkersNearTheStart) {
  const auto marker = [](std::int64_t at, std::optional<std::string> script) {
    SessionMarker m;
    m.at_ns = at;
    m.script_id = std::move(script);
    return m;
  };
  RecordingSession two;
  // The markers are out of time order on purpose. The one at 9 s has no script and must be passed
  // over: from 8 s it is nearer than A, yet A is the answer.
  two.markers = {marker(10 * kSec, "B"), marker(0, "A"), marker(9 * kSec, std::nullopt)};
  RecordingSession single;
  single.markers = {marker(20 * kSec, "C")};
  RecordingSession none;
  none.markers = {marker(0, std::nullopt)};
  struct Case {
    const RecordingSession* session;
    std::int64_t start;
    std::optional<std::string> script;
  };
  // The last row starts at the largest 64-bit value, where adding a tolerance to the start would
  // overflow; it must still give B.
  const Case cases[] = {
      {&two, 8600 * kMs, "B"}, {&two, 8 * kSec, "A"},    {&two, 8500 * kMs, "B"},
      {&single, 0, "C"},       {&none, 0, std::nullopt}, {&two, std::numeric_limits<std::int64_t>::max(), "B"},
  };
  for (const auto& c : cases) {
    // The range ends where it starts, so its length cannot influence the choice.
    EXPECT_EQ(script_for_range(*c.session, {c.start, c.start}), c.script) << c.start;
  }
}

// ---- commands on a real database ----------------------------------------------------------------------

class EdlCommands : public ContextTest {
 protected:
  // The base class prepares the context first, because the commands are registered with it.
  void SetUp() override {
    ContextTest::SetUp();
    media::commands::register_area(ctx_, router_);
  }

  contracts::Result<nlohmann::json> call(std::string_view name, const std::string& args) {
    return router_.dispatch(ctx_, name, args);
  }
  // For calls that must succeed. A failure is reported with the command's name and gives a null
  // JSON value, so the test carries on to its next check.
  nlohmann::json ok(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : nlohmann::json();
  }
  // The counterpart of ok for calls that must be refused. An unexpected success is reported and
  // gives a default error, which the caller then compares with the one it wanted.
  contracts::AppError err(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args;
    return r ? contracts::AppError{} : r.error();
  }
  // Decodes with the same JSON dialect that save_args writes, so a list can go from an answer to a
  // new request. A decoding failure is reported and gives an empty list.
  EditDecisionList list_of(const nlohmann::json& j) {
    auto l = contracts::json::from_value<EditDecisionList>(j);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    return l ? *l : EditDecisionList{};
  }

  // The sessions, 10 s each: (a) a screen without size, a camera with sound, a microphone and a
  // click log, with script markers at 0 and 10 s ("a2" the same under another id); (b) a camera
  // only, in a project; (c) a microphone only; (d) clicks only; (e) a portrait 1080x1920 screen;
  // (f) a camera and a microphone with a pause from 5 s to 6 s.
  void store_sessions() {
    // The segments name media files that are not created here; the click log is written separately
    // by write_clicks. An ASSERT in this helper leaves the helper, not the test that called it.
    auto a = session("a", root() / "a",
                     {track("scr", TrackKind::Screen, "scr", {segment(0, "s.mkv", 0, 10 * kSec)}),
                      track("cam", TrackKind::Camera, "cam", {segment(0, "c.mkv", 0, 10 * kSec)}, 48000),
                      track("mic", TrackKind::Microphone, "mic", {segment(0, "m.mka", 0, 10 * kSec)}, 48000),
                      track("clk", TrackKind::Clicks, "clk", {segment(0, "clicks.jsonl", 0, 10 * kSec)})});
    SessionMarker m;
    m.id = "m1";
    m.at_ns = 0;
    m.script_id = "guion-A";
    a.markers.push_back(m);
    m.id = "m2";
    // This marker sits at the very end of the session, so a piece that starts at 0 gets the script
    // of the first one.
    m.at_ns = 10 * kSec;
    m.script_id = "guion-B";
    a.markers.push_back(m);
    ASSERT_TRUE(ctx().store->put(a));
    auto a2 = a;  // the same tracks under another id
    a2.id = "a2";
    a2.root_dir = (root() / "a2").string();
    // The tracks carry the id of their session as well, so both places have to change together.
    for (auto& t : a2.tracks) t.session_id = "a2";
    ASSERT_TRUE(ctx().store->put(a2));
    auto b = session("b", root() / "b", {track("cam", TrackKind::Camera, "cam", {segment(0, "c.mkv", 0, 10 * kSec)})});
    auto project = core::projects::create(*ctx().db, *ctx().paths, "Proyecto B", "", std::nullopt, std::nullopt);
    ASSERT_TRUE(project);
    // Kept for given_piece, which puts its pieces in this project. Tests therefore call
    // store_sessions before given_piece.
    project_b_ = project->id;
    b.project_id = project_b_;
    ASSERT_TRUE(ctx().store->put(b));
    ASSERT_TRUE(ctx().store->put(
        session("d", root() / "d", {track("clk", TrackKind::Clicks, "clk", {segment(0, "c.jsonl", 0, 10 * kSec)})})));
    auto f = session("f", root() / "f",
                     {track("cam", TrackKind::Camera, "cam", {segment(0, "c.mkv", 0, 10 * kSec)}),
                      track("mic", TrackKind::Microphone, "mic", {segment(0, "m.mka", 0, 10 * kSec)}, 48000)});
    // The pause takes 1 s out of the 10 s recorded, so a list over the whole session lasts 9 s.
    f.pauses.push_back({5 * kSec, 6 * kSec});
    ASSERT_TRUE(ctx().store->put(f));
    ASSERT_TRUE(ctx().store->put(session(
        "c", root() / "c", {track("mic", TrackKind::Microphone, "mic", {segment(0, "m.mka", 0, 10 * kSec)}, 48000)})));
    auto portrait = track("scr", TrackKind::Screen, "scr", {segment(0, "s.mkv", 0, 10 * kSec)});
    portrait.width = 1080;
    portrait.height = 1920;
    ASSERT_TRUE(ctx().store->put(session("e", root() / "e", {portrait})));
  }

  // Click log of session (a): one line per click, one malformed line.
  void write_clicks(const std::vector<std::pair<std::int64_t, std::pair<double, double>>>& clicks) {
    // The path written below has to match the "clk" track of session (a), both its directory and
    // the file name in its segment, or the zoom command would find no clicks.
    std::string text;
    for (const auto& [at, xy] : clicks) {
      contracts::capture::ClickEvent e;
      e.session_id = "a";
      e.track_id = "clk";
      e.at_ns = at;
      e.x_physical = xy.first;
      e.y_physical = xy.second;
      text += contracts::json::to_text(e) + "\n";
    }
    // The zoom test succeeds with this line in the log, so one unreadable click must not spoil the
    // others.
    text += "{no es un clic\n";
    write_file(root() / "a" / "clk" / "clicks.jsonl", text);
  }

  // Stores a transcript with a single segment. Words start every 500 ms and last 400 ms, so the
  // third runs from 1.0 s to 1.4 s and eleven words make a segment of 5.5 s. The caller chooses
  // updated_at, which decides between several transcripts of one session.
  void store_transcript(std::string id, std::string session_id, std::string updated_at,
                        std::vector<std::string> words) {
    contracts::media::TimecodedTranscript t;
    t.id = std::move(id);
    t.session_id = std::move(session_id);
    t.language = "es";
    t.engine = "fixture";
    t.created_at = updated_at;
    t.updated_at = updated_at;
    contracts::media::TranscriptSegment seg;
    seg.id = "s0";
    std::int64_t at = 0;
    for (auto& w : words) {
      seg.words.push_back({w, at, at + 400 * kMs, std::nullopt});
      seg.text += (seg.text.empty() ? "" : " ") + w;
      at += 500 * kMs;
    }
    seg.end_ns = at;
    t.segments.push_back(std::move(seg));
    ASSERT_TRUE(ctx().store->put(t));
  }

  // Builds the JSON by joining strings, without escaping. The extra text goes in just before the
  // closing brace, so it must begin with a comma; it may repeat a key on purpose, as the refusal
  // of a second title does. The spaces around the title let the tests see that it is trimmed.
  std::string create_args(std::string session_id, std::string extra = {}, std::string aspect = "VERTICAL9X16") {
    return R"({"session_id":")" + session_id + R"(","range":{"start_ns":0,"end_ns":10000000000},"aspect":")" + aspect +
           R"(","title":"  Tensión arterial  ")" + extra + "}";
  }
  EditDecisionList create(std::string session_id, std::string extra = {}) {
    return list_of(ok("media.edl_create", create_args(std::move(session_id), std::move(extra)))["edl"]);
  }
  // The extra text works as in create_args: it starts with a comma and adds keys beside "edl".
  std::string save_args(const EditDecisionList& l, std::string extra = {}) {
    return R"({"edl":)" + contracts::json::to_text(l) + extra + "}";
  }
  // Counts the entries in the list's history. A failed read gives -1, which cannot pass for a real
  // count.
  std::int64_t versions(const std::string& id) {
    auto h = ctx().store->history("edl", id);
    EXPECT_TRUE(h);
    return h ? static_cast<std::int64_t>(h->size()) : -1;
  }
  EditDecisionList stored(const std::string& id) {
    auto l = ctx().store->get<EditDecisionList>(id);
    EXPECT_TRUE(l);
    return l ? *l : EditDecisionList{};
  }
  ContentPiece piece(const std::string& id) {
    auto p = core::store::get_piece<ContentPiece>(*ctx().store, id);
    EXPECT_TRUE(p) << id;
    return p ? *p : ContentPiece{};
  }
  // Stores a piece that exists before its list. The time is handed over explicitly, so a test can
  // tell whether a command changed updated_at. The title and the tag are there to be found again
  // after the creation. Needs project_b_ from store_sessions.
  ContentPiece given_piece(std::string id, std::optional<std::string> session_id, std::optional<std::string> script) {
    ContentPiece p;
    p.id = std::move(id);
    p.project_id = project_b_;
    p.kind = contracts::PieceKind::ScreenTutorial;
    p.title = "Título propio";
    p.session_id = std::move(session_id);
    p.script_id = std::move(script);
    p.tags = {"clip:k1"};
    p.created_at = p.updated_at = "2026-01-02T03:04:05Z";
    EXPECT_TRUE(core::store::put_piece_at(*ctx().store, p, p.updated_at));
    return p;
  }
  // From here on the database refuses new history entries, which makes a command fail after it has
  // begun to write. That shows whether its earlier writes are undone. Dropping the trigger by name
  // lifts the block.
  void fail_versions() {
    store_test::exec(*ctx().db,
                     "CREATE TRIGGER no_versions BEFORE INSERT ON entity_history BEGIN SELECT RAISE(ABORT, 'x'); END");
  }

  core::router::CommandRouter router_;
  std::string project_b_;
};

TEST_F(EdlCommands, CreationMakesThePieceAndTheFirstVersion) {
  store_sessions();
  auto answer = ok("media.edl_create", create_args("a"));
  const auto list = list_of(answer["edl"]);
  const auto& p = answer["piece"];
  EXPECT_EQ(p["kind"], "SCREEN_TUTORIAL");
  EXPECT_EQ(p["status"], "EDITING");
  EXPECT_EQ(p["review_status"], "NO_EVALUADO");
  EXPECT_EQ(p["title"], "Tensión arterial");
  EXPECT_EQ(p["session_id"], "a");
  EXPECT_EQ(p["edl_id"], list.id);
  EXPECT_EQ(p["tags"], nlohmann::json::array());
  // The range starts at 0, where the marker for "guion-A" is; the one for "guion-B" is 10 s away.
  EXPECT_EQ(p["script_id"], "guion-A");
  EXPECT_EQ(p["created_at"], p["updated_at"]);
  // The session has no project: the default one, made on the way.
  auto project = core::projects::ensure_default(*ctx().db, *ctx().paths);
  ASSERT_TRUE(project);
  EXPECT_EQ(p["project_id"], project->id);
  EXPECT_EQ(list.title, "Tensión arterial");
  EXPECT_EQ(list.piece_id, p["id"].get<std::string>());
  EXPECT_EQ(list.revision, 1u);
  EXPECT_EQ(list.duration_ns, 10 * kSec);
  EXPECT_FALSE(list.clip_candidate_id);
  // The answer must equal the stored row in full, not just in the fields looked at above.
  EXPECT_EQ(stored(list.id), list);
  auto h = ctx().store->history("edl", list.id);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ(h->front().summary, "Pieza creada desde la sesión");
  // The link runs both ways: the list names its piece, and the stored piece names the list.
  EXPECT_EQ(piece(p["id"].get<std::string>()).edl_id, list.id);
  // No transcript: the subtitle track stays empty.
  for (const auto& t : list.tracks) {
    if (t.kind == EdlTrackKind::Subtitles) {
      EXPECT_TRUE(t.items.empty());
    }
  }

  // Kinds by session and frame shape; the session's own project; a candidate stored unchecked.
  struct Case {
    const char* session;
    const char* aspect;
    const char* extra;
    const char* kind;
  };
  // A screen track makes the piece a tutorial whatever the frame, as session (e) shows with a
  // horizontal one. Without a screen the frame decides: horizontal gives a long video, square and
  // 4:5 give a short one. The candidate "nadie" has no record and is kept all the same, while
  // null, absent and empty optional arguments are accepted.
  const Case cases[] = {
      {"b", "HORIZONTAL16X9", R"(,"candidate_id":"nadie","cuts":[])", "LONG_VIDEO_HORIZONTAL"},
      {"b", "SQUARE1X1", R"(,"candidate_id":null,"piece_id":null)", "SHORT_VIDEO_VERTICAL"},
      {"f", "PORTRAIT4X5", "", "SHORT_VIDEO_VERTICAL"},
      {"c", "HORIZONTAL16X9", "", "LONG_VIDEO_HORIZONTAL"},
      {"e", "HORIZONTAL16X9", "", "SCREEN_TUTORIAL"},
  };
  for (const auto& c : cases) {
    auto r = ok("media.edl_create", create_args(c.session, c.extra, c.aspect));
    EXPECT_EQ(r["piece"]["kind"], c.kind) << c.session << c.aspect;
    // These sessions have no markers, so there is no script to take over.
    EXPECT_TRUE(r["piece"]["script_id"].is_null());
    if (std::string_view(c.session) == "b") {
      EXPECT_EQ(r["piece"]["project_id"], project_b_);
    }
    EXPECT_EQ(r["edl"]["clip_candidate_id"], std::string_view(c.extra).find("nadie") != std::string_view::npos
                                                 ? nlohmann::json("nadie")
                                                 : nlohmann::json());
  }
  // The pause of (f) is cut like a cut.
  auto f = create("f");
  EXPECT_EQ(f.duration_ns, 9 * kSec);
}

TEST_F(EdlCommands, CreationRefusals) {
  store_sessions();
  given_piece("con-lista", "otra", std::nullopt);
  // No list "L" exists. The filled column alone makes the piece count as taken, and the count of
  // lists below can still be 0.
  store_test::exec(*ctx().db, "UPDATE content_pieces SET edl_id = 'L' WHERE id = 'con-lista'");
  given_piece("de-otra", "otra", std::nullopt);
  struct Case {
    std::string args;
    ErrorCode code;
    std::string message;
  };
  // The order of the checks shows in the first row, where the title and the session are both bad
  // and the title is reported; an ideographic space counts as blank. Session (d) has clicks alone,
  // which is no material for a piece. The cut from -1 to 10000000001 reaches one nanosecond past
  // both ends of the range and leaves nothing. A repeated key and an absent aspect fail while the
  // arguments are read.
  const Case cases[] = {
      {R"({"session_id":"nadie","range":{"start_ns":0,"end_ns":1},"aspect":"SQUARE1X1","title":" \u3000 "})",
       ErrorCode::InvalidInput, "La pieza necesita un título."},
      {create_args("nadie"), ErrorCode::NotFound, "No se ha encontrado: session"},
      {create_args("a", R"(,"piece_id":"ninguna")"), ErrorCode::NotFound, "No se ha encontrado: pieza"},
      {create_args("a", R"(,"piece_id":"con-lista")"), ErrorCode::Conflict, "Esta pieza ya tiene línea de tiempo."},
      {create_args("a", R"(,"piece_id":"de-otra")"), ErrorCode::InvalidInput, "La pieza pertenece a otra sesión."},
      {create_args("d"), ErrorCode::InvalidInput, "El tramo elegido es demasiado corto o queda fuera de la sesión."},
      {create_args("a", R"(,"cuts":[{"start_ns":-1,"end_ns":10000000001}])"), ErrorCode::InvalidInput,
       "Tras aplicar los cortes no queda material en el tramo elegido."},
      {create_args("a", R"(,"title":"otro")"), ErrorCode::InvalidInput, "Los argumentos del comando no son válidos."},
      {R"({"session_id":"a","range":{"start_ns":0,"end_ns":1},"title":"t"})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
  };
  for (const auto& c : cases) {
    auto e = err("media.edl_create", c.args);
    EXPECT_EQ(e.code, c.code) << c.args;
    EXPECT_EQ(e.message, c.message) << c.args;
    EXPECT_FALSE(e.retryable);
  }
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(*) FROM edls"), 0);
  // The two pieces are the ones given above, and the one with a list is "con-lista", so no refused
  // call left a piece or a link.
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(*) FROM content_pieces"), 2);
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(*) FROM content_pieces WHERE edl_id IS NOT NULL"), 1);
}

TEST_F(EdlCommands, CreationForAGivenPiece) {
  store_sessions();
  given_piece("propia", std::nullopt, "guion-propio");
  given_piece("sin-guion", "a", std::nullopt);
  // What the piece already has is kept, and what it lacks is filled in. "propia" brings a script
  // and gets the session; "sin-guion" brings the session and gets the script of the marker at 0.
  // The title in the arguments goes to the list, not to the piece.
  auto r = ok("media.edl_create", create_args("a", R"(,"piece_id":"propia")"));
  const auto& p = r["piece"];
  EXPECT_EQ(p["title"], "Título propio");
  EXPECT_EQ(p["kind"], "SCREEN_TUTORIAL");
  EXPECT_EQ(p["project_id"], project_b_);
  EXPECT_EQ(p["tags"], nlohmann::json::array({"clip:k1"}));
  EXPECT_EQ(p["script_id"], "guion-propio");
  EXPECT_EQ(p["session_id"], "a");
  EXPECT_EQ(p["status"], "EDITING");
  EXPECT_EQ(p["updated_at"], "2026-01-02T03:04:05Z");  // the value handed to the store
  EXPECT_EQ(r["edl"]["title"], "Tensión arterial");
  EXPECT_EQ(piece("propia").edl_id, r["edl"]["id"]);
  EXPECT_EQ(ok("media.edl_create", create_args("a", R"(,"piece_id":"sin-guion")"))["piece"]["script_id"], "guion-A");
  // A second creation for the piece is refused.
  EXPECT_EQ(err("media.edl_create", create_args("a", R"(,"piece_id":"propia")")).code, ErrorCode::Conflict);
}

TEST_F(EdlCommands, FailedCreationLeavesNoPieceWithoutItsList) {
  store_sessions();
  given_piece("propia", "a", std::nullopt);
  // The block comes after the setup, so that it hits the writes of the commands and not those of
  // the helpers.
  fail_versions();
  EXPECT_EQ(err("media.edl_create", create_args("a")).code, ErrorCode::Database);
  EXPECT_EQ(err("media.edl_create", create_args("a", R"(,"piece_id":"propia")")).code, ErrorCode::Database);
  // The first call had to make a piece of its own, which must be gone again; the one left is
  // "propia".
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(*) FROM content_pieces"), 1);
  const auto p = piece("propia");
  // The given piece must look untouched, with no list, script or new status, or it would claim an
  // edit list that does not exist.
  EXPECT_FALSE(p.edl_id);
  EXPECT_FALSE(p.script_id);
  EXPECT_EQ(p.status, contracts::WorkflowStatus::Proposal);
  EXPECT_EQ(p.updated_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(*) FROM edls"), 0);
  // Once the database takes versions again the same piece gets its list.
  store_test::exec(*ctx().db, "DROP TRIGGER no_versions");
  // This would be a conflict if the failed attempt had left its mark on the piece.
  EXPECT_TRUE(call("media.edl_create", create_args("a", R"(,"piece_id":"propia")")));
}

TEST_F(EdlCommands, GetAndForPiece) {
  store_sessions();
  const auto l = create("a");
  EXPECT_EQ(list_of(ok("media.edl_get", R"({"edl_id":")" + l.id + "\"}")), l);
  auto e = err("media.edl_get", R"({"edl_id":"nada"})");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: edl");
  // A piece without a list is a normal answer here, null, whereas edl_get reports an unknown id as
  // an error.
  EXPECT_TRUE(ok("media.edl_for_piece", R"({"piece_id":"nadie"})").is_null());
  // Two lists of one piece: the later updated_at (as a time, not as text), then the greater id.
  auto other = l;
  other.id = "zz-" + l.id;
  // Half a second later as a time, yet smaller as text, because "." sorts before "Z". A comparison
  // of strings would pick the other list.
  other.updated_at = "2030-01-01T00:00:00.5Z";
  auto later = l;
  later.id = "aa-" + l.id;
  later.updated_at = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(ctx().store->put(other));
  ASSERT_TRUE(ctx().store->put(later));
  const std::string arg = R"({"piece_id":")" + l.piece_id + "\"}";
  EXPECT_EQ(ok("media.edl_for_piece", arg)["id"], other.id);
  later.updated_at = other.updated_at;
  // Storing under the same id replaces the row, so there are still two lists with this time, and
  // the prefixes "zz-" and "aa-" settle the tie.
  ASSERT_TRUE(ctx().store->put(later));
  EXPECT_EQ(ok("media.edl_for_piece", arg)["id"], other.id);  // equal times: the greater id
}

TEST_F(EdlCommands, SaveAndRestore) {
  store_sessions();
  auto l = create("a");
  const std::string created = l.created_at;
  // Revisions follow the stored one whatever the caller sends; the length is recomputed.
  l.revision = 40;
  l.duration_ns = 1;
  l.created_at = "2000-01-01T00:00:00Z";
  l.title = "Segunda";
  // The local copy is not refreshed after a save and goes on sending revision 40. The stored
  // revision still rises by one each time, from 1 to 2 here, so a stale number in the request is
  // no reason to refuse it.
  auto s2 = list_of(ok("media.edl_save", save_args(l)));
  EXPECT_EQ(s2.revision, 2u);
  EXPECT_EQ(s2.duration_ns, 10 * kSec);
  EXPECT_EQ(s2.created_at, created);
  l.title = "Tercera";
  auto s3 = list_of(ok("media.edl_save", save_args(l, R"(,"summary":null)")));
  EXPECT_EQ(s3.revision, 3u);
  l.title = "Cuarta";
  EXPECT_EQ(list_of(ok("media.edl_save", save_args(l, R"(,"summary":"")"))).revision, 4u);
  l.title = "Quinta";
  EXPECT_EQ(list_of(ok("media.edl_save", save_args(l, R"(,"summary":"Recorte","otra":1)"))).revision, 5u);
  auto h = ctx().store->history("edl", l.id);
  ASSERT_TRUE(h);
  std::vector<std::string> summaries;
  for (const auto& e : *h) summaries.push_back(e.summary);
  // The history comes newest first. An absent summary and a null one both become "Edición", while
  // an empty string is kept as it is. The unknown key "otra" did not stop the last save.
  EXPECT_EQ(summaries, (std::vector<std::string>{"Recorte", "", "Edición", "Edición", "Pieza creada desde la sesión"}));
  // The version holds the list as saved.
  auto v2 = ctx().store->history_snapshot<EditDecisionList>("edl", l.id, 2);
  ASSERT_TRUE(v2);
  // Compares the whole record, so the snapshot must hold the corrected revision, length and
  // creation time, not the values that were sent.
  EXPECT_EQ(*v2, s2);

  // Restoring version 2 stores its content as revision 6, with a version of its own.
  auto r = list_of(ok("media.edl_restore", R"({"edl_id":")" + l.id + R"(","version":2})"));
  EXPECT_EQ(r.title, "Segunda");
  EXPECT_EQ(r.revision, 6u);
  EXPECT_EQ(r.created_at, created);
  EXPECT_EQ(versions(l.id), 6);
  EXPECT_EQ(ctx().store->history("edl", l.id)->front().summary, "Restaurada la versión 2");
  // Restoring adds a version at the end and leaves the one it copied from as it was.
  EXPECT_EQ(*ctx().store->history_snapshot<EditDecisionList>("edl", l.id, 2), s2);
  EXPECT_EQ(stored(l.id), r);

  struct Case {
    std::string name, args;
    ErrorCode code;
    std::string message;
  };
  auto moved = l;
  moved.piece_id = "otra";
  // Session "a2" has the same tracks as "a", so the media would fit and the change of session
  // itself must be what is refused.
  auto other_session = l;
  other_session.session_id = "a2";
  auto unknown = l;
  unknown.id = "nueva";
  auto broken = l;
  // The end is set equal to the start, which gives an item of no length.
  broken.tracks[0].items[0].timeline.end_ns = broken.tracks[0].items[0].timeline.start_ns;
  const std::string id = l.id;
  // An unknown list and an unknown version give the same message on restore, since the search is
  // for the version. Version numbers must fit an unsigned 32-bit integer: 4294967296 is one more
  // than the largest, and -1 and 1.5 fail as well. A repeated key is refused rather than settled
  // in favour of one value.
  const Case cases[] = {
      {"media.edl_save", save_args(moved), ErrorCode::Conflict,
       "No se puede cambiar la pieza ni la sesión de una EDL existente."},
      {"media.edl_save", save_args(unknown), ErrorCode::NotFound, "No se ha encontrado: edl"},
      {"media.edl_save", save_args(broken), ErrorCode::InvalidInput,
       "Hay un elemento con duración nula o negativa en la pista «Pantalla»."},
      {"media.edl_save", R"({"edl":{"id":"x"}})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
      {"media.edl_restore", R"({"edl_id":")" + id + R"(","version":99})", ErrorCode::NotFound,
       "No se ha encontrado: versión"},
      {"media.edl_restore", R"({"edl_id":"nada","version":1})", ErrorCode::NotFound, "No se ha encontrado: versión"},
      {"media.edl_restore", R"({"edl_id":")" + id + R"(","version":-1})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
      {"media.edl_restore", R"({"edl_id":")" + id + R"(","version":1.5})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
      {"media.edl_restore", R"({"edl_id":")" + id + R"(","version":4294967296})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
      {"media.edl_restore", R"({"edl_id":")" + id + R"(","version":1,"version":2})", ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
  };
  for (const auto& c : cases) {
    auto e = err(c.name, c.args);
    EXPECT_EQ(e.code, c.code) << c.args;
    EXPECT_EQ(e.message, c.message) << c.args;
  }
  EXPECT_EQ(err("media.edl_save", save_args(other_session)).code, ErrorCode::Conflict);
  // The column is that of the last character of the bad number: in this text the minus sign is the
  // 25th character and the 1 is the 26th.
  EXPECT_EQ(*err("media.edl_restore", R"({"edl_id":"x","version":-1})").detail,
            "media.edl_restore: invalid value: integer `-1`, expected u32 at line 1 column 26");
  // None of the refusals above may have touched the row or added a version.
  EXPECT_EQ(stored(l.id), r);
  EXPECT_EQ(versions(l.id), 6);

  // A version whose media the session no longer has is refused; nothing changes.
  auto a = ctx().store->get<RecordingSession>("a");
  // The first track of session (a) is its screen, which version 1 refers to.
  a->tracks.erase(a->tracks.begin());
  ASSERT_TRUE(ctx().store->put(*a));
  auto e = err("media.edl_restore", R"({"edl_id":")" + id + R"(","version":1})");
  EXPECT_EQ(e.message, "La pista «Pantalla» referencia material que ya no existe en la sesión.");
  EXPECT_EQ(versions(l.id), 6);
  // Nor is any save once the session is gone.
  ASSERT_TRUE(ctx().store->remove<RecordingSession>("a"));
  EXPECT_EQ(err("media.edl_save", save_args(l)).message, "No se ha encontrado: session");
  EXPECT_EQ(versions(l.id), 6);

  // A list whose row is gone comes back with the snapshot's revision and creation time.
  auto b = create("b");
  // The history outlives the row, and restore works from it.
  ASSERT_TRUE(ctx().store->remove<EditDecisionList>(b.id));
  auto back = list_of(ok("media.edl_restore", R"({"edl_id":")" + b.id + R"(","version":1})"));
  EXPECT_EQ(back.revision, 1u);
  EXPECT_EQ(back.created_at, b.created_at);
  // Revision and version part ways here: the row starts again at revision 1 while the history
  // gains its second entry.
  EXPECT_EQ(versions(b.id), 2);
}

TEST_F(EdlCommands, OverlappingSavesTakeTurns) {
  store_sessions();
  const auto l = create("a");
  constexpr int kSavers = 8;
  {
    // The inner block ends the threads: a jthread joins when it is destroyed, so the checks below
    // run after the last save.
    std::vector<std::jthread> savers;
    for (int i = 0; i < kSavers; ++i) {
      // The number is captured by value because the loop goes on changing it. The list is shared
      // but read only to be copied, so the threads need no lock of their own. Each copy still says
      // revision 1, and the saves have to number themselves one after another.
      savers.emplace_back([&, i] {
        auto copy = l;
        copy.title = "Guardado " + std::to_string(i);
        EXPECT_TRUE(media::commands::save_edl(ctx(), copy, "Edición"));
      });
    }
  }
  // Revisions 2..9, each in exactly one version, versions 1..9 without repeats.
  std::set<std::uint32_t> revisions;
  // If two saves had read the same stored revision, a number would appear twice or be skipped, and
  // some version would not match its revision.
  for (std::uint32_t v = 2; v <= kSavers + 1; ++v) {
    auto snap = ctx().store->history_snapshot<EditDecisionList>("edl", l.id, v);
    ASSERT_TRUE(snap) << v;
    EXPECT_EQ(snap->revision, v);
    revisions.insert(snap->revision);
  }
  EXPECT_EQ(revisions.size(), static_cast<std::size_t>(kSavers));
  // Nine distinct numbers: one for the creation and eight for the saves.
  EXPECT_EQ(store_test::scalar(*ctx().db, "SELECT count(DISTINCT version) FROM entity_history"), kSavers + 1);
  EXPECT_EQ(stored(l.id).revision, static_cast<std::uint32_t>(kSavers + 1));
}

TEST_F(EdlCommands, ASaveIsAnnouncedOnceItsVersionExists) {
  store_sessions();
  auto l = create("a");
  // The announcement looks at the history through another connection when it comes.
  std::vector<std::int64_t> seen;
  // The usual store is set aside and put back at the end, because the callback of its replacement
  // refers to a local variable of this test, and the fixture lives longer than that.
  auto wired = std::move(ctx_->store);
  ctx_->store = std::make_unique<core::store::RecordStore>(ctx_->db, [&](std::string_view entity, std::string_view id) {
    if (entity == "edl")
      seen.push_back(static_cast<std::int64_t>(core::store::RecordStore(ctx_->db).history(entity, id)->size()));
  });
  l.title = "Otra";
  ASSERT_TRUE(call("media.edl_save", save_args(l)));
  // One announcement, and at that moment two versions, those of the creation and of this save.
  // Announcing before the version was written would have shown 1.
  EXPECT_EQ(seen, std::vector<std::int64_t>{2});

  // A save failing between the row and the version stores neither and announces nothing.
  fail_versions();
  l.title = "Nunca";
  EXPECT_EQ(err("media.edl_save", save_args(l)).code, ErrorCode::Database);
  // The row was written before the version failed, so the old title and revision prove that it was
  // rolled back.
  EXPECT_EQ(stored(l.id).title, "Otra");
  EXPECT_EQ(stored(l.id).revision, 2u);
  EXPECT_EQ(seen.size(), 1u);
  ctx_->store = std::move(wired);
}

TEST_F(EdlCommands, SubtitlesFromTheTranscript) {
  store_sessions();
  auto l = create("a");
  auto e = err("media.edl_subtitles", R"({"edl_id":")" + l.id + "\"}");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "Esta sesión aún no tiene transcripción.");
  EXPECT_EQ(e.recovery,
            "Transcribe la sesión (en la nube o con un modelo descargado) o escribe los subtítulos a mano "
            "en la línea de tiempo.");
  EXPECT_EQ(err("media.edl_subtitles", R"({"edl_id":"nada"})").message, "No se ha encontrado: edl");
  // Neither refusal may add to the one version from the creation.
  EXPECT_EQ(versions(l.id), 1);

  // The newer of two transcripts (by time, not text); words every 0.5 s.
  store_transcript("t-old", "a", "2026-01-01T00:00:00Z", {"vieja"});
  // As text this time would sort before the other one, because "." comes before "Z", and the old
  // transcript would win.
  store_transcript("t-new", "a", "2026-01-01T00:00:00.5Z",
                   {"La", "tensión", "arterial", "alta", "afecta", "a", "uno", "de", "cada", "tres", "adultos."});
  // An emphasis and a title on the subtitle track: the emphasis stays, the title goes.
  auto& subs_track =
      *std::find_if(l.tracks.begin(), l.tracks.end(), [](const auto& t) { return t.kind == EdlTrackKind::Subtitles; });
  // The emphasis is given an id that can be recognised later, so the test can tell that this same
  // item survived.
  subs_track.items.push_back(
      EdlItem{"enf", {1 * kSec, 2 * kSec}, contracts::media::SubtitleEmphasis{{"tensión"}}, true});
  subs_track.items.push_back(
      EdlItem{"tit", {0, kSec}, contracts::media::Title{"Hola", std::nullopt, "LOWER_THIRD"}, true});
  ASSERT_TRUE(call("media.edl_save", save_args(l)));

  // Turns the subtitle track into plain strings, in item order: the text of a cue, "TITLE" for a
  // title, and the id in brackets for an emphasis. Cue ids are left out, so two runs can be
  // compared although their ids differ.
  const auto texts = [](const EditDecisionList& list) {
    std::vector<std::string> out;
    for (const auto& t : list.tracks) {
      if (t.kind != EdlTrackKind::Subtitles) continue;
      for (const auto& i : t.items) {
        if (const auto* s = std::get_if<contracts::media::Subtitle>(&i.kind)) out.push_back(s->text);
        if (std::holds_alternative<contracts::media::Title>(i.kind)) out.push_back("TITLE");
        if (std::holds_alternative<contracts::media::SubtitleEmphasis>(i.kind)) out.push_back("[" + i.id + "]");
      }
    }
    return out;
  };
  auto first = list_of(ok("media.edl_subtitles", R"({"edl_id":")" + l.id + "\"}"));
  const auto default_texts = texts(first);
  ASSERT_GE(default_texts.size(), 2u);
  // The text must begin with these two words, so the first item is a cue and not the emphasis. The
  // comparison of the front ids further down relies on that.
  EXPECT_EQ(default_texts[0].find("La tensión"), 0u);
  EXPECT_EQ(std::count(default_texts.begin(), default_texts.end(), "[enf]"), 1);
  EXPECT_EQ(std::count(default_texts.begin(), default_texts.end(), "TITLE"), 0);
  for (const auto& t : default_texts) EXPECT_EQ(t.find("vieja"), std::string::npos);
  EXPECT_EQ(ctx().store->history("edl", l.id)->front().summary, "Subtítulos generados desde la transcripción");
  // Twice: the same cues with new ids.
  auto second = list_of(ok("media.edl_subtitles", R"({"edl_id":")" + l.id + "\"}"));
  EXPECT_EQ(texts(second), default_texts);
  // A changed id shows that the cues were built again and not simply kept.
  EXPECT_NE(subtitle_track(second).items.front().id, subtitle_track(first).items.front().id);
  for (const auto& line_block : default_texts) {
    // Counts characters, not bytes. In UTF-8 the bytes after the first of a character have 10 as
    // their top bits and are skipped, so "tensión" counts 7 for its 8 bytes. A line break starts a
    // new count.
    std::size_t lines = 1, longest = 0, run = 0;
    for (std::size_t i = 0; i < line_block.size(); ++i) {
      if (line_block[i] == '\n') {
        ++lines;
        run = 0;
      } else if ((static_cast<unsigned char>(line_block[i]) & 0xC0) != 0x80) {
        longest = std::max(longest, ++run);
      }
    }
    // With no brand profile stored, cues hold at most two lines of 32 characters.
    EXPECT_LE(lines, 2u);
    EXPECT_LE(longest, 32u);
  }

  // The brand's limits: 20 characters, one line.
  auto identity = core::projects::ensure_identity(*ctx().db);
  ASSERT_TRUE(identity);
  contracts::BrandProfile profile;
  // The profile takes effect through the identity it names, so the identity has to exist first.
  profile.identity_id = identity->id;
  profile.visual.subtitle_style.max_chars_per_line = 20;
  profile.visual.subtitle_style.max_lines = 1;
  ASSERT_TRUE(ctx().store->put(profile));
  const auto branded = texts(list_of(ok("media.edl_subtitles", R"({"edl_id":")" + l.id + "\"}")));
  // The same words in shorter, single lines need more cues.
  EXPECT_GT(branded.size(), default_texts.size());
  for (const auto& t : branded) {
    // The bracket marks the emphasis item, whose string is no subtitle text.
    if (t.front() == '[') continue;
    EXPECT_EQ(t.find('\n'), std::string::npos) << t;
    EXPECT_LE(t.size(), 21u) << t;  // "tensión" is one byte longer than its characters
  }

  // Without a subtitle track: refused, nothing saved.
  auto no_track = stored(l.id);
  std::erase_if(no_track.tracks, [](const auto& t) { return t.kind == EdlTrackKind::Subtitles; });
  ASSERT_TRUE(call("media.edl_save", save_args(no_track)));
  // Counted after the save that removed the track, so a difference could come only from the
  // refused command.
  const auto before = versions(l.id);
  EXPECT_EQ(err("media.edl_subtitles", R"({"edl_id":")" + l.id + "\"}").message,
            "La pieza no tiene pista de subtítulos.");
  EXPECT_EQ(versions(l.id), before);
}

TEST_F(EdlCommands, CreationWithATranscriptHasSubtitles) {
  store_sessions();
  store_transcript("t", "a", "2026-01-01T00:00:00Z", {"Hola", "a", "todos."});
  const auto l = create("a");
  const auto& t =
      *std::find_if(l.tracks.begin(), l.tracks.end(), [](const auto& t) { return t.kind == EdlTrackKind::Subtitles; });
  // One item and no more, checked before it is read: three short words fit in a single cue, made
  // by the creation without a call to the subtitle command.
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(std::get<contracts::media::Subtitle>(t.items[0].kind).text, "Hola a todos.");
}

TEST_F(EdlCommands, AutoZoomFromTheClicks) {
  store_sessions();
  auto l = create("a");
  const std::string arg = R"({"edl_id":")" + l.id + "\"}";
  // No clicks yet: the recovery hint, nothing saved.
  auto e = err("media.edl_auto_zoom", arg);
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "Esta sesión no tiene clics registrados.");
  EXPECT_EQ(e.recovery, "Añade el zoom a mano desde el inspector, o graba con el registro de clics activado.");
  // The first two clicks are 1.5 s apart and share a zoom; the third comes 2.5 s later and gets
  // its own. Each zoom begins 0.3 s before its first click and ends 1.8 s after its last: 1 - 0.3
  // = 0.7 and 2.5 + 1.8 = 4.3, then 5 - 0.3 = 4.7 and 5 + 1.8 = 6.8.
  write_clicks({{1 * kSec, {960, 540}}, {2500 * kMs, {100, 100}}, {5 * kSec, {1900, 1000}}});

  // A zoom the user made stays through both runs.
  auto& overlays =
      *std::find_if(l.tracks.begin(), l.tracks.end(), [](const auto& t) { return t.kind == EdlTrackKind::Overlays; });
  contracts::media::Zoom mine;
  mine.scale = {{0, 2.0, contracts::media::Easing::Linear}};
  // Placed after the last automatic zoom, which ends at 6.8 s, so the two kinds do not overlap.
  overlays.items.push_back(EdlItem{"mio", {8 * kSec, 9 * kSec}, mine, true});
  ASSERT_TRUE(call("media.edl_save", save_args(l)));

  // Collects zooms and cursor highlights in the order they have in the list. The checks below
  // depend on that order, not on the times.
  const auto zooms = [](const EditDecisionList& list) {
    std::vector<EdlItem> out;
    for (const auto& t : list.tracks) {
      for (const auto& i : t.items) {
        if (std::holds_alternative<contracts::media::Zoom>(i.kind) ||
            std::holds_alternative<contracts::media::CursorHighlight>(i.kind)) {
          out.push_back(i);
        }
      }
    }
    return out;
  };
  auto once = zooms(list_of(ok("media.edl_auto_zoom", arg)));
  // The user's zoom, then two automatic ones (0.7-4.3 s and 4.7-6.8 s), then the cursor highlight.
  ASSERT_EQ(once.size(), 4u);
  EXPECT_EQ(once[0].id, "mio");
  EXPECT_EQ(once[1].timeline, (TimeRange{700 * kMs, 4300 * kMs}));
  EXPECT_EQ(once[2].timeline, (TimeRange{4700 * kMs, 6800 * kMs}));
  const auto& cursor = std::get<contracts::media::CursorHighlight>(once[3].kind);
  EXPECT_EQ(cursor.color, "#F4C542");
  EXPECT_EQ(cursor.radius_rel, 0.035f);
  // The highlight covers the whole list, not just the stretches with clicks.
  EXPECT_EQ(once[3].timeline, (TimeRange{0, 10 * kSec}));
  EXPECT_EQ(ctx().store->history("edl", l.id)->front().summary, "Zoom automático desde clics");
  auto twice = zooms(list_of(ok("media.edl_auto_zoom", arg)));
  // Still four: the second run replaces the automatic zooms instead of adding to them. The new
  // ones are appended, so they now come after the cursor highlight, which was kept.
  ASSERT_EQ(twice.size(), 4u);
  EXPECT_EQ(twice[0].id, "mio");
  EXPECT_EQ(twice[1].id, once[3].id);  // the cursor highlight stays where it was
  EXPECT_EQ(twice[2].timeline, once[1].timeline);
  EXPECT_NE(twice[2].id, once[1].id);
  EXPECT_EQ(twice[3].timeline, once[2].timeline);

  // Without an overlays track; a session without a screen: refused, nothing saved.
  auto no_overlays = stored(l.id);
  std::erase_if(no_overlays.tracks, [](const auto& t) { return t.kind == EdlTrackKind::Overlays; });
  ASSERT_TRUE(call("media.edl_save", save_args(no_overlays)));
  // Session (b) has a camera and nothing else, so it fails for want of a screen although its list
  // is new and unchanged.
  auto b = create("b");
  const auto before = versions(l.id);
  e = err("media.edl_auto_zoom", arg);
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "La pieza no tiene pista de zoom.");
  e = err("media.edl_auto_zoom", R"({"edl_id":")" + b.id + "\"}");
  EXPECT_EQ(e.code, ErrorCode::Unsupported);
  EXPECT_EQ(e.message, "El zoom automático necesita una pista de pantalla con clics registrados.");
  EXPECT_FALSE(e.recovery);
  EXPECT_EQ(versions(l.id), before);
  EXPECT_EQ(versions(b.id), 1);
}

TEST_F(EdlCommands, Citations) {
  store_sessions();
  auto l = create("a");
  SourceRecord s;
  s.id = "fuente";
  s.title = "Ensayo";
  s.authors = {Author{"García", std::nullopt, std::nullopt}, Author{"Roe", std::nullopt, std::nullopt}};
  s.journal = "Rev Esp Cardiol";
  s.year = 2021;
  s.pmid = "123";
  ASSERT_TRUE(ctx().store->put(s));
  // Takes the times as they are, also negative or backwards ones, because the command has to deal
  // with them. The extra text must begin with a comma.
  const auto args = [&](std::string edl, std::string source, std::int64_t a, std::int64_t b, std::string extra = {}) {
    return R"({"edl_id":")" + edl + R"(","source_id":")" + source + R"(","timeline":{"start_ns":)" + std::to_string(a) +
           R"(,"end_ns":)" + std::to_string(b) + "}" + extra + "}";
  };
  struct Case {
    std::string args;
    ErrorCode code;
    std::string message;
  };
  const std::string too_short = "El rótulo debe durar al menos medio segundo dentro de la pieza.";
  // The list is looked up before the source, as the first row shows with both unknown. The length
  // is measured after the span is cut to the piece: 9.8 s to 14.8 s leaves 0.2 s before the end at
  // 10 s, and -1 s to 0.4 s leaves 0.4 s. One nanosecond under 500 ms is already too short.
  const Case refused[] = {
      {args("nada", "nada", 0, kSec), ErrorCode::NotFound, "No se ha encontrado: edl"},
      {args(l.id, "nada", 0, kSec), ErrorCode::NotFound, "No se ha encontrado: source"},
      {args(l.id, "fuente", 0, 500 * kMs - 1), ErrorCode::InvalidInput, too_short},
      {args(l.id, "fuente", 9800 * kMs, 14800 * kMs), ErrorCode::InvalidInput, too_short},
      {args(l.id, "fuente", 3 * kSec, 2 * kSec), ErrorCode::InvalidInput, too_short},
      {args(l.id, "fuente", -kSec, 400 * kMs), ErrorCode::InvalidInput, too_short},
      {args(l.id, "fuente", 0, kSec, R"(,"claim_id":1)"), ErrorCode::InvalidInput,
       "Los argumentos del comando no son válidos."},
  };
  for (const auto& c : refused) {
    auto e = err("media.edl_add_citation", c.args);
    EXPECT_EQ(e.code, c.code) << c.args;
    EXPECT_EQ(e.message, c.message) << c.args;
  }
  EXPECT_EQ(versions(l.id), 1);

  // Exactly half a second; a span before 0 cut at 0; a later span appended after earlier ones.
  auto saved = list_of(ok("media.edl_add_citation", args(l.id, "fuente", 2 * kSec, 2500 * kMs, R"(,"claim_id":"c1")")));
  saved = list_of(ok("media.edl_add_citation", args(l.id, "fuente", -kSec, kSec)));
  saved = list_of(ok("media.edl_add_citation", args(l.id, "fuente", 9 * kSec, 30 * kSec, R"(,"claim_id":null)")));
  const auto& cites = *std::find_if(saved.tracks.begin(), saved.tracks.end(),
                                    [](const auto& t) { return t.kind == EdlTrackKind::Citations; });
  // The items stay in the order they were added and are not sorted by time: the one from 0 follows
  // the one from 2 s.
  ASSERT_EQ(cites.items.size(), 3u);
  EXPECT_EQ(cites.items[0].timeline, (TimeRange{2 * kSec, 2500 * kMs}));
  EXPECT_EQ(cites.items[1].timeline, (TimeRange{0, kSec}));
  // The span asked for ran to 30 s and is cut where the piece ends.
  EXPECT_EQ(cites.items[2].timeline, (TimeRange{9 * kSec, 10 * kSec}));
  const auto& c0 = std::get<contracts::media::Citation>(cites.items[0].kind);
  EXPECT_EQ(c0.source_id, "fuente");
  EXPECT_EQ(c0.claim_id, "c1");
  // The label is made from the source when the citation is added. This source has two authors and
  // no DOI, hence "et al." and the PMID.
  EXPECT_EQ(c0.label, "García et al., Rev Esp Cardiol 2021 · PMID 123");
  EXPECT_FALSE(std::get<contracts::media::Citation>(cites.items[1].kind).claim_id);
  EXPECT_EQ(ctx().store->history("edl", l.id)->front().summary, "Rótulo bibliográfico añadido");

  // Two citation tracks: the first takes it. None at all: refused after the length test.
  auto two = stored(l.id);
  auto copy = *std::find_if(two.tracks.begin(), two.tracks.end(),
                            [](const auto& t) { return t.kind == EdlTrackKind::Citations; });
  // The second track needs an id of its own and goes to the end, so the original remains the
  // first.
  copy.id = "segunda";
  copy.items.clear();
  two.tracks.push_back(copy);
  ASSERT_TRUE(call("media.edl_save", save_args(two)));
  saved = list_of(ok("media.edl_add_citation", args(l.id, "fuente", 0, kSec)));
  // The last track is the copy, and the new citation must not have landed there.
  EXPECT_EQ(saved.tracks.back().items.size(), 0u);
  // This local copy predates the last citation, and saving it replaces the stored tracks with its
  // own, which now include none for citations.
  std::erase_if(two.tracks, [](const auto& t) { return t.kind == EdlTrackKind::Citations; });
  ASSERT_TRUE(call("media.edl_save", save_args(two)));
  EXPECT_EQ(err("media.edl_add_citation", args(l.id, "fuente", 0, 100)).message, too_short);
  EXPECT_EQ(err("media.edl_add_citation", args(l.id, "fuente", 0, kSec)).message,
            "La pieza no tiene pista de rótulos bibliográficos.");
}

}  // namespace edl_commands_test
