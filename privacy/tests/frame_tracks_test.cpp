// Frame tracks and mask proposals through their commands, on findings, meta rows and track rows
// written into a real database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "privacy/ocr/tracks.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace frame_tracks_test {

namespace {

using contracts::privacy::FindingLocation;
using contracts::privacy::FrameLocation;
using contracts::privacy::NormRect;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;
using contracts::privacy::TextLocation;
using contracts::privacy::TimeRange;
using privacy_test::FindingResolution;
using privacy_test::PrivacyFinding;

// One second in nanoseconds, the unit of at_ns and of the ranges.
constexpr std::int64_t kS = 1'000'000'000;

// Writes the rows a scan would leave behind, so these tests need neither OCR nor FFmpeg.
// put_finding, meta and point fill three tables that are joined by the finding id; the commands
// then read them back.
class FrameTracksTest : public privacy_test::PrivacyCommandsTest {
 protected:
  // The defaults describe a pending, critical finding on export "p1", which gets a proposal. Each
  // test changes only what it is about.
  PrivacyFinding put_finding(const std::string& id, FindingLocation loc,
                             FindingResolution res = FindingResolution::Pending,
                             PrivacySeverity sev = PrivacySeverity::Critical, const std::string& created = "2026-01-01",
                             const std::string& subject_id = "p1") {
    PrivacyFinding f;
    f.id = id;
    f.subject_type = "export";
    f.subject_id = subject_id;
    f.category = PiiCategory::NifNie;
    f.severity = sev;
    f.location = std::move(loc);
    f.excerpt_masked = "1234****Z";
    f.detector = "ocr";
    f.rule = "dni";
    f.confidence = 0.9f;
    f.resolution = res;
    f.created_at = created;
    EXPECT_TRUE(ctx_->store->put(f));
    return f;
  }
  static FrameLocation frame(std::int64_t start, std::int64_t end, NormRect r, std::string track = "export") {
    return FrameLocation{TimeRange{start, end}, r, std::move(track)};
  }
  // `format_sql` is pasted in as three SQL values: format, width and height. Text needs its own
  // quotes, as in "'9:16', 1080, 1920", and NULL can stand for any of them.
  void meta(const std::string& id, const std::string& format_sql) {
    sql("INSERT INTO privacy_finding_meta(finding_id, fingerprint, subject_type, subject_id, format, frame_width, "
        "frame_height) VALUES ('" +
        id + "', 'fp-" + id + "', 'export', 'p1', " + format_sql + ")");
  }
  // The INSERT names no columns, so the values must follow the table's order: finding id, time, x,
  // y, w, h. No finding has to exist for the id.
  void point(const std::string& id, std::int64_t at, double x, double y, double w, double h) {
    sql(fmt::format("INSERT INTO privacy_frame_tracks VALUES ('{}', {}, {}, {}, {}, {})", id, at, x, y, w, h));
  }
  nlohmann::json proposals(const nlohmann::json& args) { return ok("privacy.mask_proposals", args); }
  static std::vector<double> values(const nlohmann::json& list) {
    std::vector<double> out;
    for (const auto& k : list) out.push_back(k["value"].get<double>());
    return out;
  }
  static std::vector<std::int64_t> times(const nlohmann::json& list) {
    std::vector<std::int64_t> out;
    for (const auto& k : list) out.push_back(k["at_ns"].get<std::int64_t>());
    return out;
  }
};

// The size check comes first and leaves the function on a mismatch, so the loop can't read past
// `want`. The tolerance absorbs rounding in the padding arithmetic.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST_F(FrameTracksTest, TrackIsReadInTimeOrderAndUnknownIdsAreEmpty) {
  // Written in the order 5, 1, 3 s, so the result is in time order only if the command sorts it.
  // The row of "f2" must not slip in.
  point("f1", 5 * kS, 0.5, 0.5, 0.1, 0.1);
  point("f1", 1 * kS, 0.1, 0.2, 0.3, 0.4);
  point("f1", 3 * kS, 0.3, 0.3, 0.1, 0.1);
  point("f2", 2 * kS, 0.9, 0.9, 0.1, 0.1);
  const auto track = ok("privacy.frame_track", {{"id", "f1"}});
  ASSERT_EQ(track.size(), 3u);
  EXPECT_EQ(track[0]["at_ns"], 1 * kS);
  EXPECT_EQ(track[1]["at_ns"], 3 * kS);
  EXPECT_EQ(track[2]["at_ns"], 5 * kS);
  EXPECT_EQ(track[0]["rect"], nlohmann::json({{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.4}}));
  EXPECT_EQ(ok("privacy.frame_track", nlohmann::json::array({"f1"})).size(), 3u);
  // An unknown id gives an empty list and no error, whereas a missing id or one of the wrong type
  // is refused.
  EXPECT_EQ(ok("privacy.frame_track", {{"id", "nadie"}}), nlohmann::json::array());
  expect_invalid_args("privacy.frame_track", {{"id", 3}});
  expect_invalid_args("privacy.frame_track", nlohmann::json::object());
  expect_invalid_args("privacy.mask_proposals", {{"subject_type", "export"}});
}

TEST_F(FrameTracksTest, ProposalFollowsTheTrackAndHoldsTheLastBoxToTheEnd) {
  // The finding's own box is 0.22 wide and the track's boxes 0.20, so the widths below show which
  // of them was used. The range also starts before the first point and ends after the last.
  put_finding("f1", frame(2 * kS, 6 * kS, {0.40, 0.50, 0.22, 0.10}));
  point("f1", 3 * kS, 0.40, 0.50, 0.20, 0.10);
  point("f1", 4 * kS, 0.42, 0.50, 0.20, 0.10);
  const auto list = proposals({{"subject_type", "export"}, {"subject_id", "p1"}});
  ASSERT_EQ(list.size(), 1u);
  const auto& m = list[0];
  EXPECT_EQ(m["finding_id"], "f1");
  EXPECT_EQ(m["track_id"], "export");
  EXPECT_EQ(m["range"], nlohmann::json({{"start_ns", 2 * kS}, {"end_ns", 6 * kS}}));
  EXPECT_EQ(m["effect"], "BLUR");
  EXPECT_EQ(m["needs_manual_review"], true);
  EXPECT_EQ(m["note"], std::string(privacy::ocr::kMaskNote));
  EXPECT_TRUE(m["format"].is_null());
  EXPECT_TRUE(m["frame_width"].is_null());
  EXPECT_TRUE(m["frame_height"].is_null());
  for (const char* key : {"x", "y", "w", "h"}) {
    // Nothing is added at 2 s, where the range starts before the track does. At 6 s the box of 4 s
    // is repeated, so the mask doesn't end while the finding's range goes on.
    EXPECT_EQ(times(m[key]), (std::vector<std::int64_t>{3 * kS, 4 * kS, 6 * kS})) << key;
    for (const auto& k : m[key]) EXPECT_EQ(k["easing"], "LINEAR");
  }
  // Padding adds 15 % of the size on each side: 0.40 - 0.15 × 0.20 = 0.37 and 0.42 - 0.03 = 0.39,
  // held to the end. The width grows to 0.20 × 1.3 = 0.26.
  expect_near_all(values(m["x"]), {0.37, 0.39, 0.39});
  expect_near_all(values(m["y"]), {0.485, 0.485, 0.485});
  expect_near_all(values(m["w"]), {0.26, 0.26, 0.26});
  expect_near_all(values(m["h"]), {0.13, 0.13, 0.13});
}

TEST_F(FrameTracksTest, ProposalWithoutTrackUsesTheFindingsOwnBox) {
  struct Case {
    const char* name;
    std::int64_t start, end;
    std::vector<std::int64_t> times;
  };
  // Without track rows the keyframes sit at both ends of the range. An instant has equal ends and
  // must give one keyframe, not two at the same time.
  const std::vector<Case> cases = {
      {"range", 1 * kS, 4 * kS, {1 * kS, 4 * kS}},
      {"instant", 2 * kS, 2 * kS, {2 * kS}},
  };
  for (const auto& c : cases) {
    // Removes the previous case's finding, so that exactly one proposal comes back.
    sql("DELETE FROM privacy_findings");
    put_finding("f", frame(c.start, c.end, {0.0, 0.0, 0.5, 0.2}));
    const auto list = proposals({{"subject_type", "export"}, {"subject_id", "p1"}});
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(times(list[0]["x"]), c.times) << c.name;
    // At the top-left corner the padding cannot move the box out of the frame.
    for (double v : values(list[0]["x"])) EXPECT_EQ(v, 0.0) << c.name;
    // The width keeps its full padding, 0.5 × 1.3 = 0.65, even though x was stopped at 0.
    for (double v : values(list[0]["w"])) EXPECT_NEAR(v, 0.65, 1e-12) << c.name;
  }
}

TEST_F(FrameTracksTest, PaddingIsCutAtTheFrameEdges) {
  struct Case {
    NormRect in, want;
  };
  // The near and far edges behave differently. At 0 the box is only moved, so 0.2 still grows to
  // 0.26. At the far edge it is shortened: x = 0.8 - 0.03 = 0.77 leaves a width of 1 - 0.77 =
  // 0.23.
  const std::vector<Case> cases = {
      {{0.4, 0.5, 0.2, 0.1}, {0.37, 0.485, 0.26, 0.13}},
      {{0.0, 0.0, 0.2, 0.1}, {0.0, 0.0, 0.26, 0.13}},
      {{0.8, 0.9, 0.2, 0.1}, {0.77, 0.885, 0.23, 0.115}},
  };
  for (const auto& c : cases) {
    const auto p = privacy::ocr::pad_mask_rect(c.in);
    EXPECT_NEAR(p.x, c.want.x, 1e-12);
    EXPECT_NEAR(p.y, c.want.y, 1e-12);
    EXPECT_NEAR(p.w, c.want.w, 1e-12);
    EXPECT_NEAR(p.h, c.want.h, 1e-12);
  }
}

TEST_F(FrameTracksTest, TrackEndingAtOrAfterTheRangeEndGetsNoExtraKeyframe) {
  put_finding("f1", frame(0, 2 * kS, {0.1, 0.1, 0.1, 0.1}));
  point("f1", 1 * kS, 0.1, 0.1, 0.1, 0.1);
  point("f1", 2 * kS, 0.1, 0.1, 0.1, 0.1);
  // Medium severity lists "f2" after the critical "f1", which fixes the indexes used below.
  put_finding("f2", frame(0, 2 * kS, {0.1, 0.1, 0.1, 0.1}), FindingResolution::Pending, PrivacySeverity::Medium);
  point("f2", 3 * kS, 0.1, 0.1, 0.1, 0.1);
  const auto list = proposals({{"subject_type", "export"}, {"subject_id", "p1"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(times(list[0]["h"]), (std::vector<std::int64_t>{1 * kS, 2 * kS}));
  // The only point, at 3 s, lies past the range end of 2 s. A closing keyframe at 2 s would run
  // backwards in time.
  EXPECT_EQ(times(list[1]["h"]), (std::vector<std::int64_t>{3 * kS}));
}

TEST_F(FrameTracksTest, OnlyPendingFrameFindingsInListingOrder) {
  const NormRect r{0.1, 0.1, 0.1, 0.1};
  // "low-old" is stored first and is older than "crit-new", yet must come last: severity decides
  // first, then the earlier creation time.
  put_finding("low-old", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Low, "2026-01-01");
  put_finding("crit-new", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-02-01");
  put_finding("crit-old", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-01");
  put_finding("dismissed", frame(0, kS, r), FindingResolution::DismissedFalsePositive);
  put_finding("redacted", frame(0, kS, r), FindingResolution::Redacted);
  put_finding("accepted", frame(0, kS, r), FindingResolution::AcceptedRisk);
  // A text location has no box to cover, so it gives no proposal although it is pending.
  put_finding("text", TextLocation{0, 4});
  put_finding("other-piece", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-01",
              "p2");
  const auto list = proposals(nlohmann::json::array({"export", "p1"}));
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m["finding_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"crit-old", "crit-new", "low-old"}));
}

TEST_F(FrameTracksTest, FormatFilterAndNote) {
  const NormRect r{0.1, 0.1, 0.1, 0.1};
  // The creation dates rise from finding to finding, so the unfiltered list below keeps this order
  // and can be read by index.
  put_finding("vertical", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-01");
  meta("vertical", "'9:16', 1080, 1920");
  put_finding("no-format", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-02");
  meta("no-format", "NULL, NULL, NULL");
  put_finding("no-width", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-03");
  // A format without its width counts as no format at all: the 9:16 filter passes over this
  // finding, and its stored height of 1920 is reported as null.
  meta("no-width", "'9:16', NULL, 1920");
  put_finding("negative", frame(0, kS, r), FindingResolution::Pending, PrivacySeverity::Critical, "2026-01-04");
  // A negative size is different: the format stays and the width is raised to 0, in the field and
  // in the note.
  meta("negative", "'16:9', -5, 720");

  const auto vertical = proposals({{"subject_type", "export"}, {"subject_id", "p1"}, {"format", "9:16"}});
  ASSERT_EQ(vertical.size(), 1u);
  EXPECT_EQ(vertical[0]["finding_id"], "vertical");
  EXPECT_EQ(vertical[0]["format"], "9:16");
  EXPECT_EQ(vertical[0]["frame_width"], 1080);
  EXPECT_EQ(vertical[0]["frame_height"], 1920);
  EXPECT_EQ(vertical[0]["note"],
            std::string(privacy::ocr::kMaskNote) +
                " Calculada sobre el formato 9:16 (1080×1920): al exportar en otro formato el encuadre cambia y esta "
                "máscara puede no coincidir con el dato; cada formato se reescanea al exportarlo.");
  // "9:1" is the beginning of "9:16", so this shows that the filter compares the whole text.
  EXPECT_TRUE(proposals({{"subject_type", "export"}, {"subject_id", "p1"}, {"format", "9:1"}}).empty());

  // A null format means no filter, so findings without a usable format are listed as well.
  const auto all = proposals({{"subject_type", "export"}, {"subject_id", "p1"}, {"format", nullptr}});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[1]["format"].is_null());
  EXPECT_EQ(all[1]["note"], std::string(privacy::ocr::kMaskNote));
  EXPECT_TRUE(all[2]["format"].is_null());
  EXPECT_TRUE(all[2]["frame_height"].is_null());
  EXPECT_EQ(all[3]["frame_width"], 0);
  EXPECT_NE(all[3]["note"].get<std::string>().find("(0×720)"), std::string::npos);
}

TEST_F(FrameTracksTest, RemovingAFindingRemovesItsTrack) {
  put_finding("f1", frame(0, kS, {0.1, 0.1, 0.1, 0.1}));
  point("f1", 0, 0.1, 0.1, 0.1, 0.1);
  privacy::service::PrivacyService service(std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'a')));
  // Called on the service directly with the test's own context. The table holds just this
  // finding's point, so a count of 0 proves that the point went along with the finding.
  ASSERT_TRUE(service.remove(*ctx_, "f1"));
  EXPECT_EQ(count("privacy_frame_tracks"), 0);
}

}  // namespace

}  // namespace frame_tracks_test
