// Export rescans: the pure parts (labels, normalising, burned text, the edit's review text), the
// review built from stored rows, and the job on real FFmpeg and Tesseract over clips drawn with
// FFmpeg's drawtext in DejaVu Sans.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/store/stored_media.hpp"
#include "privacy/export_scan.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace export_scan_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;
using contracts::privacy::FrameLocation;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;
using contracts::privacy::TimeRange;
using privacy::export_scan::aspect_label;
using privacy::export_scan::BurnedIndex;
using privacy::export_scan::normalize;
using privacy_test::FindingResolution;
using privacy_test::PrivacyFinding;

// Doubles as the font FFmpeg draws with and as a precondition in have_tools(), so a machine
// without DejaVu skips the media tests instead of failing them.
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// One second in nanoseconds, the unit of the TimeRange bounds and of start_ns and end_ns below.
constexpr std::int64_t kS = 1'000'000'000;

TEST(ExportScanPure, AspectLabels) {
  // Named ratios win over the reduced fraction: 2100x900 reduces to 7:3 but must read 21:9. They
  // also tolerate a small deviation: 1000x1009 is about 0.9% off square and still 1:1, while
  // 2560x1080 is about 1.6% off 21:9 and falls back to its reduced form, 64:27 (both sides divided
  // by 40).
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cases = {
      {1920, 1080, "16:9"}, {1280, 720, "16:9"}, {1080, 1920, "9:16"}, {1080, 1350, "4:5"}, {1000, 1009, "1:1"},
      {1350, 1080, "5:4"},  {1024, 768, "4:3"},  {768, 1024, "3:4"},   {2100, 900, "21:9"}, {1000, 1500, "2:3"},
      {1280, 800, "8:5"},   {2560, 1080, "64:27"}};
  for (const auto& [w, h, label] : cases) EXPECT_EQ(aspect_label(w, h), label) << w << "x" << h;
}

TEST(ExportScanPure, NormalizeAndBurnedCover) {
  // Normalising lowers case, folds accents and drops spaces and punctuation, so differently spaced
  // or hyphenated readings of one text compare equal. Text made of punctuation alone becomes
  // empty, which the index has to treat as a special case.
  EXPECT_EQ(normalize("Cama 12-B"), "cama12b");
  EXPECT_EQ(normalize("  José  Núñez."), "josenunez");
  EXPECT_EQ(normalize("-- . --"), "");

  // The first entry serves most of the cases below. The second normalises to nothing, and the
  // third checks that accents are folded on the burned side as well as on the detected side.
  const BurnedIndex index({{TimeRange{4'200'000'000, 4'900'000'000}, "cama 12 B"},
                           {TimeRange{0, kS}, "..."},
                           {TimeRange{20 * kS, 21 * kS}, "Paciente José Núñez"}});
  struct Case {
    std::int64_t t;
    const char* text;
    bool covered;
  };
  // covers() needs two things: the frame time lies within one sampling interval of the burned
  // range, bounds included, and the normalised detection is contained in the normalised burned
  // text. At 5 s the range has ended 0.1 s before, so those cases pass on the tolerance alone. The
  // "--" case matters because an empty string is contained in any text.
  const std::vector<Case> cases = {
      {5 * kS, "Cama 12", true},          // inside the burned text, within one interval
      {5 * kS, "12", true},               // a shorter piece of it
      {5 * kS, "Cama 12 B 3", false},     // the detection must lie inside the burned text
      {5 * kS, "--", false},              // punctuation only: never covered
      {6 * kS, "cama 12", false},         // 4.9 s is more than one interval before 6 s
      {3'200'000'000, "cama 12", true},   // 4.2 s is at most one interval after 3.2 s
      {3'100'000'000, "cama 12", false},  // ... and not after 3.1 s
      {20 * kS, "jose nunez", true},      // folded accents and case
  };
  for (const auto& c : cases) EXPECT_EQ(index.covers(c.t, kS, c.text), c.covered) << c.t << " " << c.text;
  // Containment runs one way. A burned "12" must not excuse a detected "Cama 12", because the rest
  // of that detection came from somewhere else in the picture.
  EXPECT_FALSE(BurnedIndex({{TimeRange{0, kS}, "12"}}).covers(0, kS, "Cama 12"));
}

TEST(ExportScanPure, EdlReviewTextByStartThenText) {
  using namespace contracts::media;
  // The items are put in out of time order and over two tracks, so the expected text can come only
  // from sorting across tracks. The last field of an item switches it on or off.
  EditDecisionList edl;
  EdlTrack subs;
  subs.items.push_back(EdlItem{"a", {3 * kS, 4 * kS}, Subtitle{"tercero"}, true});
  subs.items.push_back(EdlItem{"b", {1 * kS, 2 * kS}, Subtitle{"b-primero"}, true});
  subs.items.push_back(EdlItem{"c", {0, 2 * kS}, Subtitle{"apagado"}, false});
  subs.items.push_back(EdlItem{"d", {5 * kS, 6 * kS}, Subtitle{""}, true});
  EdlTrack titles;
  titles.items.push_back(EdlItem{"e", {1 * kS, 2 * kS}, Title{"a-primero", "subtítulo", "lower_third"}, true});
  titles.items.push_back(EdlItem{"f", {2 * kS, 3 * kS}, Title{"segundo", std::nullopt, "card"}, true});
  edl.tracks = {subs, titles};
  // Three lines start at 1 s and are sorted by text. A title's second text is a line of its own,
  // so "subtítulo" lands after "b-primero" although it belongs to the same title as "a-primero".
  // "apagado" starts at 0 and would come first if switched-off items counted; the empty subtitle
  // adds no blank line.
  EXPECT_EQ(privacy::export_scan::edl_review_text(edl), "a-primero\nb-primero\nsubtítulo\nsegundo\ntercero\n");
  EXPECT_EQ(privacy::export_scan::edl_review_text(EditDecisionList{}), "");
  // The list's own title leaves as file names and the video's title tag: it comes first.
  edl.title = "Paciente DNI 12345678Z";
  EXPECT_EQ(privacy::export_scan::edl_review_text(edl),
            "Paciente DNI 12345678Z\na-primero\nb-primero\nsubtítulo\nsegundo\ntercero\n");
  // With no items the title stands alone without a line break, whereas above it is followed by one
  // because item lines come after it.
  EditDecisionList titled;
  titled.title = "Solo el título";
  EXPECT_EQ(privacy::export_scan::edl_review_text(titled), "Solo el título");
}

// ---------------------------------------------------------------------------------------------

class ExportScanTest : public privacy_test::PrivacyCommandsTest {
 protected:
  // The base set-up runs first because the lines below use dir_ and ctx_. The folder must exist
  // and be authorised before a scan is started, otherwise the command answers PermissionDenied, as
  // the failure test shows for paths outside it.
  void SetUp() override {
    PrivacyCommandsTest::SetUp();
    exports_ = dir_ / "exportaciones";
    fs::create_directories(exports_);
    ASSERT_TRUE(ctx_->authorize_root(exports_));
  }
  // Guard for the tests that draw or scan clips. clip() dereferences ffmpeg() without checking it,
  // so a test has to skip on a false answer before its first clip.
  static bool have_tools() {
    return core::proc::find_tool("tesseract") && core::proc::ffmpeg() && fs::exists(kFont);
  }
  // A white clip with `text` (may be empty) drawn in black for its whole length.
  fs::path clip(const std::string& name, const std::string& size, int seconds, const std::string& text) {
    const fs::path out = exports_ / name;
    // The picture comes from FFmpeg's lavfi colour source, so no sample file is needed. At 10
    // frames per second a 2-second clip has 20 frames, more than the one per second that the scan
    // samples by default.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=white:s=" + size + ":d=" + std::to_string(seconds) + ":r=10"};
    // Empty text leaves the filter out and gives a blank clip, which the rescan test uses as a
    // video with nothing to find. Other text goes unescaped between single quotes, so it must not
    // contain one.
    if (!text.empty()) {
      args.insert(args.end(), {"-vf", std::string("drawtext=fontfile=") + kFont + ":text='" + text +
                                          "':fontsize=44:fontcolor=black:x=40:y=220"});
    }
    // yuv420p halves the colour planes in both directions, so sizes passed in should be even. -y
    // lets a clip replace an earlier one of the same name without FFmpeg asking.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-y", out.string()});
    auto run = core::proc::run(*core::proc::ffmpeg(), args, {});
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
    // functions returning void. The helpers below that return a value do the same.
    EXPECT_TRUE(run && run->success) << (run ? run->stderr : run.error().display());
    return out;
  }
  // Waits until the whole job queue is idle, not just this job, then reads the final status by id.
  // Other jobs a test has started must therefore be able to finish too.
  JobStatus wait_for(const nlohmann::json& started) {
    EXPECT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(300)));
    auto status = ctx_->jobs->get(started.value("id", ""));
    EXPECT_TRUE(status);
    return status ? *status : JobStatus{};
  }
  // Starts a scan and blocks until it has ended, so callers can check the tables straight away.
  // The default piece is "p1", the one piece_findings() looks at; a test that passes another piece
  // has to query for itself.
  JobStatus scan(nlohmann::json args) {
    if (!args.contains("piece_id")) args["piece_id"] = "p1";
    return wait_for(ok("privacy.scan_export_start", args));
  }
  // Selects by subject id alone. Findings of an edit list are stored under the list's own id, so
  // they do not show up here even when the list belongs to the piece.
  std::vector<PrivacyFinding> piece_findings() {
    auto list = ctx_->store->list_by<PrivacyFinding>("subject_id", "p1");
    EXPECT_TRUE(list);
    return list ? *list : std::vector<PrivacyFinding>{};
  }
  // Returns the first identity-number finding. Tests read an empty answer as "not reported" or
  // "withdrawn", so it has to look at findings that were read after the scan ended.
  static std::optional<PrivacyFinding> dni(const std::vector<PrivacyFinding>& all) {
    for (const auto& f : all)
      if (f.category == PiiCategory::NifNie) return f;
    return std::nullopt;
  }
  // `columns` is pasted in as SQL, so several values can be joined with || and compared as one
  // string. In SQLite a NULL makes the whole joined value NULL, so join only columns expected to
  // be set. The marker tells a missing row from an empty value.
  std::string row(const std::string& id, const std::string& columns) {
    auto rows = texts("SELECT " + columns + " FROM privacy_export_scans WHERE id = '" + id + "'");
    return rows.empty() ? std::string("<no row>") : rows.front();
  }
  // Lists the scan's temporary frame folders, known by their "ocr-" prefix. The error-code forms
  // keep a missing cache folder from throwing: the answer is then simply empty. An empty answer
  // therefore shows clean-up only when frames are known to have existed.
  std::vector<fs::path> frame_folders() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(ctx_->paths->cache_dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("ocr-")) out.push_back(it->path());
    return out;
  }
  // Stores an edit list of "p1" with one enabled subtitle running from 0 to 10 s, longer than the
  // clips it is used with.
  void put_edl(const std::string& id, const std::string& subtitle) {
    contracts::media::EditDecisionList edl;
    edl.id = id;
    edl.piece_id = "p1";
    edl.created_at = edl.updated_at = "2026-01-01T00:00:00Z";
    contracts::media::EdlTrack track;
    track.id = "t";
    track.items.push_back(contracts::media::EdlItem{"i", {0, 10 * kS}, contracts::media::Subtitle{subtitle}, true});
    edl.tracks.push_back(track);
    // Written as a list saved while the program was not running: no change is announced, so the
    // edit-text listener leaves it unscanned.
    std::string data = contracts::json::to_text(edl);
    // The id and the JSON are pasted between single quotes, so the subtitle must not contain one.
    sql("INSERT INTO edls(id, piece_id, session_id, data, created_at, updated_at) VALUES ('" + id + "', 'p1', NULL, '" +
        data + "', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  }

  // Folder for the clips. It is authorised once in SetUp(), so a test need only put its files here
  // for the scan command to accept them.
  fs::path exports_;
};

TEST_F(ExportScanTest, ScanStoresFindingsWithTracksFormatAndRowThenRemovesItsFrames) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  const auto video = clip("final.mp4", "1280x720", 2, "DNI 12345678Z");
  const auto status = scan({{"file", video.string()}, {"edl_revision", 2}, {"draft", true}, {"export_id", "x1"}});
  ASSERT_EQ(status.state, JobState::Succeeded) << (status.error ? status.error->log_text() : "");
  EXPECT_EQ(status.title, "Buscar datos personales en el vídeo exportado");
  // The subject holds the piece id and then the path, separated by colons. The review finds a
  // piece's running scans through this subject, so its shape matters beyond display.
  EXPECT_EQ(status.subject, "export:p1:" + video.string());
  const auto& r = *status.result;
  // No interval was passed, so this is the default. Two seconds sampled every 1000 ms give at
  // least the frames at 0 s and 1 s, hence the lower bound of two further down.
  EXPECT_EQ(r["every_ms"], 1000);
  EXPECT_EQ(r["superseded"], false);
  EXPECT_EQ(r["discounted_burned"], 0);
  EXPECT_GE(r["frames_analyzed"].get<int>(), 2);
  EXPECT_GE(r["critical"].get<int>(), 1);

  const auto found = dni(piece_findings());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->subject_type, "export");
  EXPECT_EQ(std::get<FrameLocation>(found->location).track_id, "export");
  // The format is derived from the frame size: 1280x720 gives 16:9. SQLite yields 1 for the draft
  // flag and for the finished_at test, which is why the expected string ends in 1.
  EXPECT_EQ(row(status.id, "state || '|' || format || '|' || frame_width || '|' || frame_height || '|' || draft || "
                           "'|' || export_id || '|' || edl_revision || '|' || every_ms || '|' || "
                           "(finished_at IS NOT NULL)"),
            "DONE|16:9|1280|720|1|x1|2|1000|1");
  EXPECT_EQ(row(status.id, "frames"), std::to_string(r["frames_analyzed"].get<int>()));
  EXPECT_EQ(row(status.id, "findings"), std::to_string(r["findings"].get<int>()));
  // The row keeps the canonical path while the job's subject keeps the path as the caller wrote
  // it. The two can differ when the temporary folder is reached through a symbolic link.
  EXPECT_EQ(row(status.id, "file"), fs::canonical(video).string());
  // This row ties the finding to its scan and its format. The format is what later decides whether
  // a rescan may withdraw the finding.
  EXPECT_EQ(texts("SELECT scan_id || '|' || format || '|' || frame_width FROM privacy_finding_meta WHERE "
                  "finding_id = '" +
                  found->id + "'"),
            std::vector<std::string>{status.id + "|16:9|1280"});
  // The text stays on screen for the whole clip, so the finding's track has a position for at
  // least two sampled frames.
  EXPECT_GE(ok("privacy.frame_track", {{"id", found->id}}).size(), 2u);
  // The audit names the piece, not the export, although the finding itself is stored with subject
  // type "export".
  EXPECT_EQ(count("audit_events WHERE kind = 'PRIVACY_BLOCKED' AND subject = 'piece:p1'"), 1);
  EXPECT_TRUE(frame_folders().empty());

  const auto review = ok("privacy.export_review", {{"piece_id", "p1"}});
  EXPECT_EQ(review["scanning"], false);
  EXPECT_EQ(review["last_scan"]["id"], status.id);
  EXPECT_EQ(review["last_scans"].size(), 1u);
  EXPECT_GE(review["critical_pending"].get<int>(), 1);
  // Text recognition may report more than one finding, so the loop looks for the known id and
  // skips the rest. Without this flag the test would also pass if the review left that finding
  // out.
  bool seen = false;
  for (const auto& f : review["findings"]) {
    if (f["finding"]["id"] != found->id) continue;
    seen = true;
    EXPECT_EQ(f["scan_id"], status.id);
    EXPECT_EQ(f["edl_revision"], 2);
    EXPECT_EQ(f["draft"], true);
    EXPECT_EQ(f["format"], "16:9");
    EXPECT_EQ(f["frame_height"], 720);
  }
  EXPECT_TRUE(seen);
  const auto masks =
      ok("privacy.mask_proposals", {{"subject_type", "export"}, {"subject_id", "p1"}, {"format", "16:9"}});
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks[0]["frame_width"], 1280);
}

// A final shorter than one sampling step, whose title bar shows a patient's number in white on
// dark blue: its first frame is read, and so is the bar.
TEST_F(ExportScanTest, ADarkTitleBarIsReadAndAVideoShorterThanOneStepReadsItsFirstFrame) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  // Drawn here rather than with clip(), which can make only black text on white and whole seconds.
  // At 0.45 s the video ends before the second sampling point at 1 s.
  const fs::path video = exports_ / "corto.mp4";
  auto run = core::proc::run(
      *core::proc::ffmpeg(),
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       std::string("color=c=0xf4f4f4:s=1280x720:d=0.45:r=25,drawbox=x=0:y=0:w=1280:h=64:color=0x103070:t=fill,"
                   "drawtext=fontfile=") +
           kFont + ":text='Paciente DNI 12345678Z NHC 000123':fontsize=30:fontcolor=white:x=24:y=17",
       "-pix_fmt", "yuv420p", "-y", video.string()},
      {});
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error().display());
  const auto status = scan({{"file", video.string()}, {"draft", false}, {"export_id", "x9"}});
  ASSERT_EQ(status.state, JobState::Succeeded) << (status.error ? status.error->log_text() : "");
  EXPECT_EQ((*status.result)["frames_analyzed"], 1);
  EXPECT_GE((*status.result)["critical"].get<int>(), 1);
  const auto all = piece_findings();
  const auto found = dni(all);
  ASSERT_TRUE(found) << all.size() << " findings";
  // Rectangles are fractions of the frame, so the 64-pixel bar ends at 64 / 720, about 0.089. The
  // text is drawn at y=17, about 0.024, and a rectangle starting below the bar would mean the
  // number was read from the wrong place.
  EXPECT_LT(std::get<FrameLocation>(found->location).rect.y, 64.0 / 720);
  // The same line also holds the "NHC" number, which must be reported under its own category and
  // not be swallowed by the identity number beside it.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const PrivacyFinding& f) {
    return f.category == PiiCategory::MedicalRecordNumber;
  }));
  EXPECT_TRUE(frame_folders().empty());
}

TEST_F(ExportScanTest, RescanOfAnotherFormatLeavesFindingsAloneAndTheSameFormatWithdrawsThem) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  const auto wide = clip("ancho.mp4", "1280x720", 1, "DNI 12345678Z");
  ASSERT_EQ(scan({{"file", wide.string()}}).state, JobState::Succeeded);
  const auto first = dni(piece_findings());
  ASSERT_TRUE(first);

  // The upright clip is blank on purpose. If withdrawal ignored the format, this empty result
  // would delete the finding of the 16:9 video.
  const auto tall = clip("vertical.mp4", "720x1280", 1, "");
  const auto vertical = scan({{"file", tall.string()}});
  ASSERT_EQ(vertical.state, JobState::Succeeded) << (vertical.error ? vertical.error->log_text() : "");
  EXPECT_EQ(row(vertical.id, "format"), "9:16");
  const auto kept = dni(piece_findings());
  ASSERT_TRUE(kept) << "the 9:16 rescan withdrew a 16:9 finding";
  // The same id shows that the finding was left in place, not deleted and created again.
  EXPECT_EQ(kept->id, first->id);

  // A different file name with the same piece and format: withdrawal goes by format, so a new 16:9
  // export replaces the results of the earlier one. The finding's track rows must go with it.
  const auto blank = clip("ancho-limpio.mp4", "1280x720", 1, "");
  ASSERT_EQ(scan({{"file", blank.string()}}).state, JobState::Succeeded);
  EXPECT_FALSE(dni(piece_findings()));
  EXPECT_EQ(count("privacy_frame_tracks WHERE finding_id = '" + first->id + "'"), 0);
}

TEST_F(ExportScanTest, OlderRevisionIsSupersededAndStoresNothing) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  // Revision 5 of the same edit list is already DONE, so a scan of revision 3 arrives too late.
  // The second row has the same revision as the scan, which is not a newer one.
  sql("INSERT INTO privacy_export_scans(id, piece_id, edl_id, edl_revision, file, state, started_at) VALUES "
      "('newer', 'p1', 'e1', 5, '/x.mp4', 'DONE', '2026-01-01T00:00:00Z'), "
      "('same', 'p1', 'e1', 3, '/y.mp4', 'DONE', '2026-01-01T00:00:00Z')");
  const auto video = clip("v3.mp4", "1280x720", 1, "DNI 12345678Z");
  const auto status = scan({{"file", video.string()}, {"edl_id", "e1"}, {"edl_revision", 3}});
  ASSERT_EQ(status.state, JobState::Succeeded) << (status.error ? status.error->log_text() : "");
  // Being overtaken is not an error: the job succeeds and says so in its result, with both counts
  // at zero because nothing was stored.
  EXPECT_EQ((*status.result)["superseded"], true);
  EXPECT_EQ((*status.result)["findings"], 0);
  EXPECT_EQ((*status.result)["critical"], 0);
  // The row still records that something was found, while its critical count is zero. A maintainer
  // comparing row and result should expect them to differ here.
  EXPECT_EQ(row(status.id, "state || '|' || critical || '|' || (findings > 0)"), "SUPERSEDED|0|1");
  // The clip does show an identity number, so these empty tables prove that the results were
  // dropped before findings, metadata or audit were written.
  EXPECT_TRUE(piece_findings().empty());
  EXPECT_EQ(count("privacy_finding_meta"), 0);
  EXPECT_EQ(count("audit_events WHERE kind = 'PRIVACY_BLOCKED'"), 0);
  EXPECT_TRUE(frame_folders().empty());
}

TEST_F(ExportScanTest, BurnedTextIsDiscountedOnlyOnceTheEditTextWasScanned) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  put_edl("e1", "DNI 12345678Z");
  const auto video = clip("subtitulado.mp4", "1280x720", 1, "DNI 12345678Z");
  // Tells the scan which text the export drew into the picture and when. The range matches the
  // 1-second clip, so the detection at 0 s falls inside it.
  const nlohmann::json burned =
      nlohmann::json::array({{{"range", {{"start_ns", 0}, {"end_ns", kS}}}, {"text", "DNI 12345678Z"}}});

  // The edit's text was never scanned: the burned text counts like any other.
  auto unscanned = scan({{"file", video.string()}, {"edl_id", "e1"}, {"burned_text", burned}});
  ASSERT_EQ(unscanned.state, JobState::Succeeded) << (unscanned.error ? unscanned.error->log_text() : "");
  // Discounting rests on the datum being reported already under the edit list. While that has not
  // happened, dropping it here would leave it reported nowhere.
  EXPECT_EQ((*unscanned.result)["discounted_burned"], 0);
  EXPECT_TRUE(dni(piece_findings()));

  // Once scanned as text, the same detection is not reported a second time.
  ok("privacy.scan_text", {{"subject_type", "edl"}, {"subject_id", "e1"}, {"text", "DNI 12345678Z"}, {"persist", true}});
  auto scanned = scan({{"file", video.string()}, {"edl_id", "e1"}, {"burned_text", burned}, {"every_ms", 1000}});
  ASSERT_EQ(scanned.state, JobState::Succeeded);
  EXPECT_GE((*scanned.result)["discounted_burned"].get<int>(), 1);
  // The finding stored by the first scan is withdrawn as well: the second scan has the same format
  // and no longer reports it. The datum stays reported under the edit list, which piece_findings()
  // does not look at.
  EXPECT_FALSE(dni(piece_findings()));
  EXPECT_EQ(row(scanned.id, "discounted_burned"), std::to_string((*scanned.result)["discounted_burned"].get<int>()));
}

TEST_F(ExportScanTest, FailuresCloseTheRowAndRemoveTheFrames) {
  if (!have_tools()) GTEST_SKIP() << "Tesseract, FFmpeg or DejaVu Sans missing";
  // Missing file and folder: no row at all.
  for (const auto& path : {exports_ / "no-existe.mp4", exports_}) {
    // A folder exists but is not a video file, so it gets the same NotFound answer as a missing
    // path. Both are found out inside the job, before a scan row is written.
    const auto status = scan({{"file", path.string()}});
    ASSERT_TRUE(status.error) << path;
    EXPECT_EQ(status.error->code, ErrorCode::NotFound);
    EXPECT_EQ(status.error->message, "No se ha encontrado: archivo exportado");
  }
  EXPECT_EQ(count("privacy_export_scans"), 0);

  // Outside the authorised folders or through "..": refused before any job.
  EXPECT_EQ(err("privacy.scan_export_start", {{"piece_id", "p1"}, {"file", "/etc/passwd"}}).code,
            ErrorCode::PermissionDenied);
  // The path resolves back into the authorised folder and is still refused, so the ".." itself is
  // the reason, not where it leads.
  EXPECT_EQ(err("privacy.scan_export_start",
                {{"piece_id", "p1"}, {"file", (exports_ / ".." / "exportaciones" / "a.mp4").string()}})
                .code,
            ErrorCode::PermissionDenied);
  // Called directly because scan() would fill in the missing piece_id.
  expect_invalid_args("privacy.scan_export_start", {{"file", "a.mp4"}});

  // Not a video: FFmpeg fails, the row is FAILED with zero counts.
  std::ofstream(exports_ / "roto.mp4") << "no es un vídeo";
  // The temporary stream above closes at the end of its statement, so the text is on disk before
  // the scan opens the file.
  const auto broken = scan({{"file", (exports_ / "roto.mp4").string()}});
  ASSERT_EQ(broken.state, JobState::Failed);
  // A failed scan also gets its finish time. Otherwise its row would look like one still in
  // progress.
  EXPECT_EQ(row(broken.id, "state || '|' || findings || '|' || frames || '|' || (finished_at IS NOT NULL)"),
            "FAILED|0|0|1");
  EXPECT_TRUE(frame_folders().empty());

  // Cancelled while reading frames.
  const auto longer = clip("largo.mp4", "1280x720", 30, "DNI 12345678Z");
  // Thirty seconds sampled every 100 ms give about 300 frames, enough work for the cancellation to
  // arrive midway. scan() is not used because it waits for the end.
  const auto started =
      ok("privacy.scan_export_start", {{"piece_id", "p1"}, {"file", longer.string()}, {"every_ms", 100}});
  const std::string id = started["id"];
  // Polls until the job reports the text-recognition step, for at most 2400 x 50 ms, or two
  // minutes. By then the frames have been extracted and are being read.
  for (int i = 0; i < 2400; ++i) {
    auto st = ctx_->jobs->get(id);
    if (st && st->step == std::string(privacy::kOcrStep)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Shows that there are frames to remove. Without it, the check for no folders after the
  // cancellation could pass without any clean-up having taken place.
  ASSERT_FALSE(frame_folders().empty());
  ASSERT_TRUE(ctx_->jobs->cancel(id));
  const auto cancelled = wait_for(started);
  EXPECT_EQ(cancelled.state, JobState::Cancelled);
  // The job ends as Cancelled but the scan row has no such state and closes as FAILED. Nothing
  // recognised before the cancellation is kept as a finding.
  EXPECT_EQ(row(id, "state"), "FAILED");
  EXPECT_TRUE(frame_folders().empty());
  EXPECT_TRUE(piece_findings().empty());
}

// ---------------------------------------------------------------------------------------------

class ExportReviewTest : public ExportScanTest {
 protected:
  // Writes a scan row without running a job. `format_sql` is pasted in as it stands, so callers
  // pass a quoted literal or NULL. Revision 7, the draft flag and the file "/v/<id>.mp4" are
  // fixed, so a test can tell which fields of a finding came from its scan; the frame size is left
  // NULL.
  void scan_row(const std::string& id, const std::string& state, const std::string& format_sql,
                const std::string& started, const std::string& piece = "p1") {
    sql("INSERT INTO privacy_export_scans(id, piece_id, edl_revision, file, draft, state, started_at, format) "
        "VALUES ('" +
        id + "', '" + piece + "', 7, '/v/" + id + ".mp4', 1, '" + state + "', '" + started + "', " + format_sql +
        ")");
  }
  // Stores a finding with no metadata row; meta() adds that separately. With `frame` false the
  // location stays at its default, so `start` is ignored and the finding has no place in time on a
  // frame.
  void finding(const std::string& id, std::int64_t start, PrivacySeverity severity, FindingResolution resolution,
               bool frame = true) {
    PrivacyFinding f;
    f.id = id;
    f.subject_type = "export";
    f.subject_id = "p1";
    f.severity = severity;
    f.resolution = resolution;
    f.created_at = "2026-01-01";
    if (frame) f.location = FrameLocation{TimeRange{start, start + kS}, {0.1, 0.1, 0.1, 0.1}, "export"};
    ASSERT_TRUE(ctx_->store->put(f));
  }
  // Scan, format and width are SQL fragments, which lets a case pass NULL or an impossible width.
  // The shared fingerprint "fp" does no harm here because the review test runs no scan that would
  // pair findings by it.
  void meta(const std::string& id, const std::string& scan_sql, const std::string& format_sql,
            const std::string& width_sql) {
    sql("INSERT INTO privacy_finding_meta(finding_id, fingerprint, subject_type, subject_id, scan_id, format, "
        "frame_width, frame_height) VALUES ('" +
        id + "', 'fp', 'export', 'p1', " + scan_sql + ", " + format_sql + ", " + width_sql + ", 1920)");
  }
};

TEST_F(ExportReviewTest, NewestDoneScanPerFormatFindingsInOrderAndCounts) {
  scan_row("w-old", "DONE", "'16:9'", "2026-01-01T00:00:01Z");
  scan_row("w-new", "DONE", "'16:9'", "2026-01-01T00:00:03Z");
  scan_row("tall", "DONE", "'9:16'", "2026-01-01T00:00:02Z");
  scan_row("none-1", "DONE", "NULL", "2026-01-01T00:00:00Z");
  scan_row("none-2", "DONE", "NULL", "2025-12-01T00:00:00Z");
  // The RUNNING and SUPERSEDED rows start later than "w-new" and must still not be chosen, since
  // only DONE counts. The row of "p10" would slip in if the piece were matched by prefix.
  scan_row("running", "RUNNING", "'1:1'", "2026-01-01T00:00:09Z");
  scan_row("old-sup", "SUPERSEDED", "'16:9'", "2026-01-01T00:00:08Z");
  scan_row("other", "DONE", "'16:9'", "2026-01-01T00:00:09Z", "p10");

  finding("late", 5 * kS, PrivacySeverity::Critical, FindingResolution::Pending);
  meta("late", "'w-new'", "'16:9'", "1080");
  finding("early", 2 * kS, PrivacySeverity::Low, FindingResolution::Pending);
  // The scan is still running and the width is impossible: the scan's fields must be filled in all
  // the same, while the negative width has to come out as null.
  meta("early", "'running'", "'16:9'", "-4");
  finding("text", 0, PrivacySeverity::Critical, FindingResolution::AcceptedRisk, false);
  meta("text", "'gone'", "'16:9'", "1080");
  finding("bare", 9 * kS, PrivacySeverity::Critical, FindingResolution::Pending);
  finding("tall-b", kS, PrivacySeverity::Medium, FindingResolution::DismissedFalsePositive);
  meta("tall-b", "NULL", "'9:16'", "1080");
  finding("tall-a", kS, PrivacySeverity::Medium, FindingResolution::Pending);
  meta("tall-a", "'tall'", "'9:16'", "1080");

  const auto r = ok("privacy.export_review", nlohmann::json::array({"p1"}));
  EXPECT_EQ(r["piece_id"], "p1");
  EXPECT_EQ(r["scanning"], false);
  EXPECT_EQ(r["last_scan"]["id"], "w-new");
  // Pins the number of fields in a scan's JSON, so adding or removing one has to be reflected
  // here.
  EXPECT_EQ(r["last_scan"].size(), 18u);
  std::vector<std::string> last;
  for (const auto& s : r["last_scans"]) last.push_back(s["id"]);
  // One scan per format, newest first: started at second 3, 2 and 0. The two rows without a format
  // count as one group, of which "none-1" is the newer.
  EXPECT_EQ(last, (std::vector<std::string>{"w-new", "tall", "none-1"}));
  EXPECT_TRUE(r["last_scans"][2]["format"].is_null());
  EXPECT_TRUE(r["last_scans"][2]["frame_width"].is_null());

  std::vector<std::string> order;
  for (const auto& f : r["findings"]) order.push_back(f["finding"]["id"]);
  // Sorted by format, with none first, then by start: "text" has no frame and precedes 2 s and 5
  // s. "bare" comes first despite starting at 9 s because it has no format. "tall-a" and "tall-b"
  // start together and follow their ids, although "tall-b" was stored first.
  EXPECT_EQ(order, (std::vector<std::string>{"bare", "text", "early", "late", "tall-a", "tall-b"}));
  const auto& bare = r["findings"][0];
  EXPECT_TRUE(bare["scan_id"].is_null());
  EXPECT_TRUE(bare["file"].is_null());
  EXPECT_EQ(bare["draft"], false);
  const auto& text = r["findings"][1];
  // The scan id comes from the finding's metadata and survives even though no such scan row
  // exists. What would come from that row falls back to null, and the draft flag to false.
  EXPECT_EQ(text["scan_id"], "gone");
  EXPECT_TRUE(text["edl_revision"].is_null());
  EXPECT_EQ(text["draft"], false);
  const auto& early = r["findings"][2];
  EXPECT_EQ(early["file"], "/v/running.mp4");
  EXPECT_EQ(early["edl_revision"], 7);
  EXPECT_EQ(early["draft"], true);
  EXPECT_TRUE(early["frame_width"].is_null());
  EXPECT_EQ(early["frame_height"], 1920);
  EXPECT_EQ(r["pending"], 4);           // late, early, bare, tall-a
  // "text" is critical too, but its risk was accepted, so it is no longer pending.
  EXPECT_EQ(r["critical_pending"], 2);  // late, bare

  // An unknown piece gives an empty review, not an error.
  const auto empty = ok("privacy.export_review", {{"piece_id", "nada"}});
  EXPECT_TRUE(empty["last_scan"].is_null());
  EXPECT_TRUE(empty["last_scans"].empty());
  EXPECT_TRUE(empty["findings"].empty());
  expect_invalid_args("privacy.export_review", {{"piece_id", 3}});
  expect_invalid_args("privacy.export_review", nlohmann::json::object());
}

TEST_F(ExportReviewTest, ScanningFollowsActiveJobsOfThePiece) {
  // A body that waits, registered under the scan's kind, stands in for a running scan.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The shared flag is captured by value, so the job owns a reference of its own and can go on
  // polling it from its worker thread.
  ctx_->jobs->register_kind("privacy.scan_export", contracts::jobs::JobClass::Light,
                            [release](const core::jobs::Context&, core::jobs::JobHandle&,
                                      const nlohmann::json&) -> contracts::Result<nlohmann::json> {
                              while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              return nlohmann::json::object();
                            });
  // "export:p10:" begins with "export:p1", so this job would count for "p1" if the match left out
  // the colon after the piece id.
  ASSERT_TRUE(ctx_->jobs->submit(ctx_, "privacy.scan_export", "t", std::nullopt, "export:p10:/a.mp4", {}));
  EXPECT_EQ(ok("privacy.export_review", {{"piece_id", "p1"}})["scanning"], false);
  ASSERT_TRUE(ctx_->jobs->submit(ctx_, "privacy.scan_export", "t", std::nullopt, "export:p1:/a.mp4", {}));
  EXPECT_EQ(ok("privacy.export_review", {{"piece_id", "p1"}})["scanning"], true);
  *release = true;
  ASSERT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(ok("privacy.export_review", {{"piece_id", "p1"}})["scanning"], false);
}

}  // namespace

}  // namespace export_scan_test
