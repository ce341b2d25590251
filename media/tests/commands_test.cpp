/*
 * Drives the media area's commands through the router with JSON text, as a caller would, and
 * checks the JSON or the error that comes back. The fixture registers the area on a fresh router
 * for each test; tests then put sessions, logs and cache files in place and dispatch by name.
 * State is shared through the context, so a test can write a column directly and see a command
 * read or clear it. The parser of FFmpeg's encoder listing is tested on its own, without the
 * fixture.
 */
#include <gtest/gtest.h>

#include "contracts/capability.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/commands.hpp"
#include "media/pipeline/pipeline.hpp"
#include "media/state/state.hpp"
#include "media/tests/media_fixture.hpp"

namespace commands_test {

using namespace media_test;
using contracts::capability::Availability;
using media::commands::capabilities_from_listing;

TEST(Capabilities, EncoderListing) {
  struct Case {
    const char* listing;
    Availability first;
  };
  // The encoder's name has to be the whole second word of a line. So libx264rgb and aac_at do not
  // count, nor does a name in the first or third column. Headings, CRLF ends, tabs and a short
  // flags word do no harm. Both encoders are needed for the row to be available.
  const Case cases[] = {
      {"Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\r\n A....D aac                  AAC\n",
       Availability::Available},
      {" V....D libx264rgb  x\n A....D aac_at  x\n", Availability::MissingRequirement},
      {"libx264 V....D\n A....D x aac\n V....D libx264\n", Availability::MissingRequirement},
      {"", Availability::MissingRequirement},
      {"\t V....D\tlibx264 x\n A aac\n", Availability::Available},
  };
  for (const auto& c : cases) {
    const auto rows = capabilities_from_listing(c.listing);
    // The number of rows does not depend on the listing: even an empty one gives four.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].availability, c.first) << c.listing;
  }
  const auto rows = capabilities_from_listing("");
  EXPECT_EQ(rows[0].note,
            "El FFmpeg instalado no incluye libx264 o AAC: instala una compilación de FFmpeg con ambos codificadores.");
  EXPECT_EQ(rows[0].implementation, "ffmpeg/libx264+aac");
  EXPECT_EQ(rows[1].id, "encode.hw");
  EXPECT_EQ(rows[1].availability, Availability::Unsupported);
  // A capability with no implementation carries no value here, and it reaches JSON as null.
  EXPECT_FALSE(rows[1].implementation);
  EXPECT_EQ(rows[2].id, "reframe.subject");
  EXPECT_EQ(rows[3].id, "mask.tracking");
  EXPECT_EQ(rows[3].availability, Availability::Degraded);
  EXPECT_EQ(rows[3].implementation, "fotogramas clave manuales");
}

class Commands : public ContextTest {
 protected:
  void SetUp() override {
    // The base goes first: registration needs the context it prepares.
    ContextTest::SetUp();
    media::commands::register_area(ctx_, router_);
  }
  nlohmann::json ok(std::string_view name, std::string_view args) {
    auto r = router_.dispatch(ctx_, name, args);
    // A failure is recorded without ending the test, and the caller then gets a null JSON value.
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : nlohmann::json();
  }
  core::router::CommandRouter router_;
};

TEST_F(Commands, RegisteredInTheirOrder) {
  // The whole list is compared, so adding, removing or moving a command means editing it here too.
  EXPECT_EQ(router_.names(),
            (std::vector<std::string>{"media.preview_palette", "media.session_overview", "media.pipeline_start",
                                      "media.pipeline_status", "media.pipeline_cancel", "media.ingest",
                                      "media.build_derivatives", "media.derivatives", "media.clean_proxies",
                                      "media.clicks", "media.edl_create", "media.edl_get", "media.edl_for_piece",
                                      "media.edl_save", "media.edl_restore", "media.edl_subtitles",
                                      "media.edl_auto_zoom", "media.edl_add_citation", "media.export_clearance",
                                      "media.export", "media.export_batch", "media.preview_render",
                                      "media.dev_fixture_session", "media.capabilities",
                                      "media.assistant_prepare", "media.assistant_run", "media.assistant_cancel",
                                      "media.assistant_offline", "media.assistant_screen_map",
                                      "media.assistant_apply"}));
  EXPECT_TRUE(ctx().services.renderer());
  for (const char* kind : {"media.ingest", "media.derivatives", "media.pipeline", "media.export", "media.preview"}) {
    // Submitting shows that the kind is registered and gives its class. No session called nadie
    // was stored, and how the job ends is not looked at.
    auto j = ctx().jobs->submit(ctx_, kind, "t", std::nullopt, std::string("session:nadie"), nlohmann::json::object());
    ASSERT_TRUE(j) << kind;
    EXPECT_EQ(j->job_class, std::string_view(kind) == "media.pipeline" ? contracts::jobs::JobClass::Light
                                                                       : contracts::jobs::JobClass::Heavy);
  }
  // Lets the submitted jobs finish before the test goes on and its context is torn down.
  ctx().jobs->wait_idle(std::chrono::seconds(10));
  // The start-up rows are in the registry's report; the command looks at FFmpeg again.
  const auto rows = ctx().services.capabilities();
  // Exactly one row: registering the area must not report the same capability twice.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "export.h264_aac"; }), 1);
  const auto answer = ok("media.capabilities", "null");
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer[0]["availability"], "AVAILABLE");  // Debian's FFmpeg has both encoders
  EXPECT_EQ(answer[1]["implementation"], nullptr);
}

TEST_F(Commands, OverviewOfASessionNeverProcessed) {
  // The session exists only as a record: the segment's file is not created, and the overview must
  // still answer.
  ASSERT_TRUE(ctx().store->put(session("s1", root() / "s1",
                                       {track("cam", TrackKind::Camera, "cam", {segment(0, "a", 0, 3 * kSec)})})));
  auto o = ok("media.session_overview", R"({"session_id":"s1"})");
  EXPECT_EQ(o["session"]["id"], "s1");
  // The steps are listed even though no pipeline has run for this session.
  EXPECT_EQ(o["pipeline"]["steps"].size(), 5u);
  EXPECT_EQ(o["pipeline"]["running"], false);
  EXPECT_TRUE(o["derivatives"].is_null());
  EXPECT_TRUE(o["ingest"].is_null());
  EXPECT_TRUE(o["transcript_id"].is_null());
  EXPECT_EQ(o["candidates"], 0);
  EXPECT_EQ(o["pieces"], nlohmann::json::array());
  // Comes from the end of the segment, 3 s, since there are no derivatives to give a length.
  EXPECT_EQ(o["end_ns"], 3 * kSec);
  // Cut-off JSON in the column must read as no ingest at all, not make the whole overview fail.
  ASSERT_TRUE(media::state::set_text(ctx(), "s1", media::state::StateColumn::Ingest, "{\"session_id\":"));
  // The arguments may also come as an array, with the values in place of named fields.
  EXPECT_TRUE(ok("media.session_overview", R"(["s1"])")["ingest"].is_null());

  // Transcripts: the latest by time, not by text; candidates counted whatever their state.
  contracts::media::TimecodedTranscript a;
  a.id = "a";
  a.session_id = "s1";
  a.language = "es";
  a.engine = "x";
  a.created_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(ctx().store->put(a));
  auto b = a;
  b.id = "b";
  ASSERT_TRUE(ctx().store->put(b));
  auto t = media::commands::transcript_for(ctx(), "s1");
  // Two layers: the lookup can fail, and a lookup that works can still find no transcript.
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->id, "b");  // equal times: the greater id
  contracts::media::ClipCandidate c;
  c.id = "k";
  c.session_id = "s1";
  c.created_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(ctx().store->put(c));
  o = ok("media.session_overview", R"({"session_id":"s1"})");
  EXPECT_EQ(o["transcript_id"], "b");
  EXPECT_EQ(o["candidates"], 1);

  auto missing = router_.dispatch(ctx_, "media.session_overview", R"({"session_id":"nadie"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: session");
  // Status and cancel never load the session.
  EXPECT_EQ(ok("media.pipeline_status", R"({"session_id":"nadie"})")["steps"][0]["state"], "PENDING");
  EXPECT_EQ(ok("media.pipeline_cancel", R"({"session_id":"nadie"})")["running"], false);
}

TEST_F(Commands, ClicksAndCleaning) {
  const fs::path ses = root() / "s2";
  contracts::capture::ClickEvent e;
  e.session_id = "s2";
  e.track_id = "k1";
  e.at_ns = 5;
  const std::string late = contracts::capture::click_log_line(e);
  e.at_ns = 2;
  const std::string early = contracts::capture::click_log_line(e);
  // Half a record cannot be parsed, as when writing stopped midway. It is skipped, so the click at
  // 2 is missing below while the one at 5, on the line before it, survives.
  write_file(ses / "k1" / "a.jsonl", late + early.substr(0, early.size() / 2));  // last line cut off
  e.track_id = "k2";
  e.at_ns = 3;
  std::string crlf = contracts::capture::click_log_line(e);
  // Puts the carriage return before the final newline, making a CRLF line that must still be read.
  crlf.insert(crlf.size() - 1, "\r");
  write_file(ses / "k2" / "b.jsonl", crlf);
  // One segment path climbs out of the session folder and another names a file that does not
  // exist. Both add no clicks, and the command still succeeds.
  ASSERT_TRUE(ctx().store->put(session("s2", ses,
                                       {track("k1", TrackKind::Clicks, "k1", {segment(0, "a.jsonl", 0, 9), segment(1, "../../x", 0, 9)}),
                                        track("k2", TrackKind::Clicks, "k2", {segment(0, "b.jsonl", 0, 9), segment(1, "no.jsonl", 0, 9)})})));
  const auto clicks = ok("media.clicks", R"({"session_id":"s2"})");
  ASSERT_EQ(clicks.size(), 2u);
  // Clicks of all tracks are merged by time: 3 from k2 comes before 5 from k1.
  EXPECT_EQ(clicks[0]["at_ns"], 3);
  EXPECT_EQ(clicks[1]["at_ns"], 5);

  // Cleaning: first-level sizes only, links deleted and never followed.
  const fs::path P = ctx().paths->cache_dir / "sesiones" / "s2" / "proxies";
  write_file(P / "previa.mp4", std::string(1000, 'x'));
  for (int i = 0; i < 300; ++i) write_file(P / "miniaturas-cam" / ("m_" + std::to_string(i) + ".jpg"), "12345");
  write_file(P / "miniaturas-cam" / "dentro" / "hondo.bin", std::string(7777, 'y'));
  write_file(root() / "fuera" / "keep.txt", "k");
  fs::create_directory_symlink(root() / "fuera", P / "enlace");
  ASSERT_TRUE(media::state::set_text(ctx(), "s2", media::state::StateColumn::Derivatives, "{}"));
  ASSERT_TRUE(media::state::set_text(ctx(), "s2", media::state::StateColumn::Ingest, "{}"));
  const auto freed = ok("media.clean_proxies", R"({"session_id":"s2"})")["freed_bytes"].get<std::int64_t>();
  const auto dir_entry = static_cast<std::int64_t>(4096);
  // The files that must count add up to 1000 + 300 × 5 = 2500 bytes. The rest is a range because
  // the sizes of a folder entry and of a link depend on the file system and the path.
  EXPECT_GE(freed, 1000 + 300 * 5 + 1);           // the nested folder counts with its own entry
  EXPECT_LE(freed, 1000 + 300 * 5 + dir_entry + 1 + 64 + 4096);
  // The proxies folder is emptied but stays in place.
  EXPECT_TRUE(fs::is_empty(P));
  EXPECT_TRUE(fs::exists(root() / "fuera" / "keep.txt"));
  // The derivatives record describes files that are now gone, so it is cleared with them. The
  // ingest record does not depend on them and is kept.
  EXPECT_FALSE(*media::state::get_text(ctx(), "s2", media::state::StateColumn::Derivatives));
  EXPECT_TRUE(*media::state::get_text(ctx(), "s2", media::state::StateColumn::Ingest));
  // With the folder itself missing, cleaning succeeds and frees 0, however often it is repeated.
  fs::remove_all(P);
  EXPECT_EQ(ok("media.clean_proxies", R"({"session_id":"s2"})")["freed_bytes"], 0);
  EXPECT_EQ(ok("media.clean_proxies", R"({"session_id":"s2"})")["freed_bytes"], 0);
  EXPECT_TRUE(ok("media.derivatives", R"({"session_id":"s2"})").is_null());
}

TEST_F(Commands, DevelopmentSessionRefusedOutsideDevelopmentMode) {
  auto r = router_.dispatch(ctx_, "media.dev_fixture_session", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, contracts::ErrorCode::Unsupported);
  EXPECT_EQ(r.error().message, "Las sesiones sintéticas solo existen en el modo de desarrollo.");
  // The refusal comes before anything is written: not even the project folder appears.
  EXPECT_FALSE(fs::exists(ctx().paths->projects_dir / "Sesiones rápidas"));
  // A repeated key is an error here, not a case of the last value winning. The message is about
  // the arguments although development mode is still off, so they are checked before the mode.
  auto bad = router_.dispatch(ctx_, "media.dev_fixture_session", R"({"seconds":8,"seconds":9})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Los argumentos del comando no son válidos.");
}

}  // namespace commands_test
