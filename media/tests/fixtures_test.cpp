/*
 * Compares the made-up talk, its clip proposals, the FFmpeg filter texts and the session rendered
 * from them with exact values, so that a change in timing, wording or layout shows up here. The
 * transcript is the input of both the proposals and the filler detection, and its segments, words
 * and ranges count nanoseconds from the start of the talk. The plain tests compare returned values
 * and strings and need no folder. Those on FixtureSession first get an application context on a
 * scratch folder, then run FFmpeg and read the results back from disk, the store or the OCR.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "contracts/json/dialect.hpp"
#include "core/projects/default_project.hpp"
#include "analysis/cuts/cuts.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/tests/media_fixture.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/ocr/hits.hpp"
#include "privacy/scanner.hpp"

namespace fixtures_test {

using namespace media_test;
using media::fixtures::fixture_candidates;
using media::fixtures::fixture_transcript;

// Sentences start 0.5 s in and then every 5 s, each lasts 4.6 s, and one is kept if it ends within
// the talk. At 24 s the starts are 0.5, 5.5, 10.5 and 15.5; a fifth would end at 25.1 s, so four
// remain.
TEST(FixtureTranscript, Lengths) {
  struct Case {
    double seconds;
    std::size_t segments;
    std::int64_t last_start, last_end;
  };
  // The 5.1 s and 5 s rows sit on either side of the limit: the first sentence ends at exactly 5.1
  // s, so it is kept at that length and dropped at 5 s, which leaves an empty transcript.
  const Case cases[] = {{8, 1, 500000000, 5100000000}, {24, 4, 15500000000, 20100000000}, {600, 119, 590500000000, 595100000000},
                        {5.1, 1, 500000000, 5100000000}, {5, 0, 0, 0}};
  for (const auto& c : cases) {
    const auto t = fixture_transcript("s1", c.seconds);
    ASSERT_EQ(t.segments.size(), c.segments) << c.seconds;
    EXPECT_EQ(t.created_at, t.updated_at);
    EXPECT_EQ(t.engine, "fixture");
    EXPECT_EQ(t.language, "es");
    EXPECT_FALSE(t.model);
    // back() on an empty vector is undefined, so the row with no segments stops here.
    if (c.segments == 0) continue;
    EXPECT_EQ(t.segments.back().start_ns, c.last_start);
    EXPECT_EQ(t.segments.back().end_ns, c.last_end);
  }
  const auto t = fixture_transcript("s1", 24);
  // Words share the 4.6 s of their sentence by length plus one: "La" gets 3 of 55 parts, 0.2509 s,
  // and "adultos." gets 9. Each word ends 30 ms before its share does, so "La" stops at 0.7209 s
  // and the next one starts at 0.7509 s.
  const auto& w = t.segments[0].words;
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ(w[0].text, "La");
  EXPECT_EQ(w[0].start_ns, 500000000);
  EXPECT_EQ(w[0].end_ns, 720909091);
  EXPECT_EQ(w[1].start_ns, 750909091);
  EXPECT_EQ(w[1].end_ns, 1808181818);
  EXPECT_EQ(w.back().text, "adultos.");
  EXPECT_EQ(w.back().start_ns, 4347272727);
  EXPECT_EQ(w.back().end_ns, 5070000000);
  EXPECT_EQ(t.segments[3].text, "Si el paciente tiene más de 75 años, la decisión debe individualizarse.");
}

TEST(FixtureTranscript, TheTalkWithFillersHasTheCutsTheDetectionFinds) {
  // Plain, the talk has no filler; said as a person says it, each sentence has one.
  EXPECT_TRUE(analysis::cuts::filler_cuts(fixture_transcript("s1", 24)).empty());
  // The third argument turns the fillers on; the timing rule is unchanged, so 24 s still gives
  // four sentences.
  const auto t = fixture_transcript("s1", 24, true);
  ASSERT_EQ(t.segments.size(), 4u);
  const auto cuts = analysis::cuts::filler_cuts(t);
  std::vector<std::string> texts;
  for (const auto& c : cuts) {
    // A cut without text becomes an empty string, which the comparison below then shows as a
    // mismatch.
    texts.push_back(c.text.value_or(""));
    EXPECT_EQ(c.detector, "rules");
    // Detection only proposes, so a new cut starts out unaccepted.
    EXPECT_FALSE(c.accepted);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Eh,", "o sea,", "eh,", "Bueno,"}));
  // Each cut lies inside its sentence's segment.
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // Index i can stand for both cut and sentence because the list above has one filler per
    // sentence, in spoken order.
    EXPECT_GE(cuts[i].range.start_ns, t.segments[i].start_ns);
    EXPECT_LE(cuts[i].range.end_ns, t.segments[i].end_ns);
  }
  // The fifth sentence runs from 20.5 s to 25.1 s, so it needs a longer talk than the 24 s used
  // above.
  EXPECT_EQ(fixture_transcript("s1", 30, true).segments[4].text,
            "Mañana, mmm, revisaremos qué dicen las guías sobre la señal de alarma en niños.");
}

// The talk is divided in thirds; a range starts 0.3 s after its third begins and ends 0.2 s before
// it closes. For 24 s a third is 8 s, so the second range is 8.3 s to 15.8 s.
TEST(FixtureCandidates, Ranges) {
  struct Case {
    double seconds;
    std::int64_t ranges[3][2];
    // A segment counts for a range only if it lies wholly inside. At 600 s the one from 195.5 s to
    // 200.1 s crosses the first boundary and belongs to neither side, which leaves 39 for each
    // range.
    std::size_t taken[3];
  };
  const Case cases[] = {
      {8, {{300000000, 2466666667}, {2966666667, 5133333333}, {5633333333, 7800000000}}, {0, 0, 0}},
      {24, {{300000000, 7800000000}, {8300000000, 15800000000}, {16300000000, 23800000000}}, {1, 1, 0}},
      {600, {{300000000, 199800000000}, {200300000000, 399800000000}, {400300000000, 599800000000}}, {39, 39, 39}},
  };
  for (const auto& c : cases) {
    const auto t = fixture_transcript("s1", c.seconds);
    const auto cands = fixture_candidates("s1", t, c.seconds);
    ASSERT_EQ(cands.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(cands[n].range.start_ns, c.ranges[n][0]) << c.seconds << " " << n;
      EXPECT_EQ(cands[n].range.end_ns, c.ranges[n][1]) << c.seconds << " " << n;
      EXPECT_EQ(cands[n].transcript_segment_ids.size(), c.taken[n]) << c.seconds << " " << n;
      EXPECT_EQ(cands[n].handle_before_ns, 300000000);
      EXPECT_EQ(cands[n].rationale, "Propuesta de ejemplo de la sesión sintética (no generada por análisis).");
    }
    // At each length the third proposal carries one blocking issue over its whole range and the
    // first has none, which gives a failing and a passing example.
    ASSERT_EQ(cands[2].editorial_safety.issues.size(), 1u);
    EXPECT_FALSE(cands[2].editorial_safety.passed);
    EXPECT_EQ(cands[2].editorial_safety.issues[0].rule, "CUT_CONDITION");
    EXPECT_EQ(cands[2].editorial_safety.issues[0].range, cands[2].range);
    EXPECT_TRUE(cands[2].editorial_safety.issues[0].blocking);
    EXPECT_TRUE(cands[0].editorial_safety.passed && cands[0].editorial_safety.issues.empty());
  }
  const auto t = fixture_transcript("s1", 24);
  const auto c = fixture_candidates("s1", t, 24);
  EXPECT_EQ(c[0].transcript_segment_ids, std::vector<std::string>{t.segments[0].id});
  // segments[1] is in no proposal: it runs from 5.5 s to 10.1 s, across the boundary at 8 s.
  EXPECT_EQ(c[1].transcript_segment_ids, std::vector<std::string>{t.segments[2].id});
  EXPECT_EQ(c[1].source_text, t.segments[2].text);
  // The fourth sentence starts at 15.5 s, before this range opens at 16.3 s, so there is no text
  // to quote.
  EXPECT_EQ(c[2].source_text, "");
}

TEST(FixturePictures, TextsAtTheCommandSizes) {
  // Shapes scale with the frame: the red box starts at a tenth of the width, 128 of 1280, and a
  // fifth of the height, 144 of 720. The doubled backslash is a single one in the string, and it
  // keeps FFmpeg from taking the colon as the end of the text option.
  EXPECT_EQ(media::fixtures::camera_pattern(1280, 720),
            "color=c=0x203040:s=1280x720:r=30,drawgrid=w=16:h=16:t=1:c=white@0.7,"
            "drawbox=x=128:y=144:w=256:h=216:color=red:t=fill,drawbox=x=896:y=144:w=256:h=216:color=blue:t=fill,"
            "drawbox=x=576:y=288:w=128:h=144:color=0x00ff00:t=fill,drawtext=text='%{pts\\:hms}':fontsize=36:"
            "fontcolor=white:box=1:boxcolor=black@0.6:x=(w-tw)/2:y=h*0.86");
  // The scan test further down reads the white label on this box, so its size, colour and place
  // matter there too.
  EXPECT_EQ(media::fixtures::screen_pattern(1920, 1080),
            "color=c=0xe6e6e6:s=1920x1080:r=30,drawgrid=w=24:h=24:t=1:c=0x808080@0.8,drawbox=x=1056:y=108:w=768:h=130:"
            "color=0x103070:t=fill,drawtext=text='NHC 000000 PACIENTE FICTICIO':fontsize=49:fontcolor=white:x=1094:"
            "y=146,drawtext=text='%{pts\\:hms}':fontsize=54:fontcolor=black:x=w*0.05:y=h*0.9");
  const auto tutorial = media::fixtures::tutorial_pattern(1920, 1080);
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(tutorial.rfind("color=c=0xf4f4f4:s=1920x1080:r=30,drawbox=x=0:y=0:w=1920:h=90:color=0x2a3a4a:t=fill,", 0), 0u);
  EXPECT_NE(tutorial.find("drawtext=text='Paciente DNI 12345678Z':fontsize=46:fontcolor=black:x=1040:y=520"), std::string::npos);
  // enable keeps this label out of the picture until its clock reaches 8 s.
  EXPECT_TRUE(tutorial.ends_with(
      ",drawtext=text='Informe exportado':fontsize=46:fontcolor=black:x=160:y=760:enable='gte(t,8)'"));
}

TEST(FixtureRender, ArgumentsKeepEveryFileTwoSecondsLong) {
  media::fixtures::RenderPlan plan;
  plan.seconds = 8;
  plan.camera_width = 160;
  plan.camera_height = 90;
  plan.with_screen = true;
  const auto args = media::fixtures::render_args(plan, "/p/100% salud/S [x]");
  // An output's options end with this run, followed by its file name. segment_time sets the 2 s
  // length, and reset_timestamps 0 lets the times run on from one file to the next.
  const std::vector<std::string> segment_tail{"-f", "segment", "-segment_time", "2", "-segment_format", "matroska",
                                              "-reset_timestamps", "0", "-initial_offset", "1700000000"};
  std::size_t groups = 0;
  // The strict bound keeps the argument after a match in range, since it is read as the output
  // name.
  for (std::size_t i = 0; i + segment_tail.size() < args.size(); ++i) {
    if (std::equal(segment_tail.begin(), segment_tail.end(), args.begin() + static_cast<std::ptrdiff_t>(i))) {
      ++groups;
      const std::string& pattern = args[i + segment_tail.size()];
      // The segment muxer treats the name as a number pattern, so a percent sign in the folder has
      // to be doubled; the space and the brackets pass through unchanged.
      EXPECT_EQ(pattern.rfind("/p/100%% salud/S [x]/", 0), 0u) << pattern;
    }
  }
  EXPECT_EQ(groups, 3u);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-output_ts_offset"), 0);
  // -t stands before -i, so it limits the generated input, which has no end of its own.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 12),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y", "-f", "lavfi",
                                      "-t", "8", "-i", media::fixtures::camera_pattern(160, 90)}));
  EXPECT_NE(std::find(args.begin(), args.end(), "sine=frequency=220:sample_rate=48000,tremolo=f=3:d=0.8"), args.end());
}

class FixtureSession : public ContextTest {};

TEST_F(FixtureSession, EightSecondsWithScreenInAFolderWithPercent) {
  auto s = tone_session("100% salud", 8, true);
  ASSERT_TRUE(s) << s.error().log_text();
  ASSERT_EQ(s->tracks.size(), 4u);
  const fs::path R = s->root_dir;
  // The folder is the title plus the last 8 characters of the id. The percent sign stays single on
  // disk, as the doubling is only for FFmpeg's pattern.
  EXPECT_EQ(R.filename().string(), "100% salud [" + s->id.substr(s->id.size() - 8) + "]");
  // The first three tracks hold media, four files of 2 s for the 8 s; the fourth is the click log
  // and is checked apart.
  for (int k = 0; k < 3; ++k) {
    const auto& t = s->tracks[k];
    ASSERT_EQ(t.segments.size(), 4u) << t.dir;
    EXPECT_EQ(t.segments.back().end_ns, 8 * kSec);
    EXPECT_EQ(t.segments[1].file, t.kind == TrackKind::Microphone ? "seg_000001.mka" : "seg_000001.mkv");
    EXPECT_EQ(t.segments[1].start_ns, 2 * kSec);
    EXPECT_EQ(t.segments[1].size_bytes, static_cast<std::int64_t>(fs::file_size(R / t.dir / t.segments[1].file)));
  }
  // 8 s at 30 frames a second.
  EXPECT_EQ(s->tracks[0].frames_captured, 240);
  EXPECT_EQ(s->tracks[0].width, 160u);
  const auto& clicks = s->tracks[3];
  EXPECT_EQ(clicks.kind, TrackKind::Clicks);
  const std::string log = read_file(R / "clics" / "clicks.jsonl");
  const auto events = contracts::capture::read_click_log(log);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at_ns, 3 * kSec);
  EXPECT_EQ(events[0].x_physical, 1440.0);
  EXPECT_EQ(events[0].track_id, clicks.id);
  EXPECT_EQ(clicks.segments.at(0).size_bytes, static_cast<std::int64_t>(log.size()));
  EXPECT_FALSE(fs::exists(R / "voz-sintetica.wav"));
  auto manifest = contracts::json::from_text<RecordingSession>(read_file(R / "session.json"));
  ASSERT_TRUE(manifest);
  // The returned record, the manifest in the folder and the stored record must be equal, so a
  // session reads the same from each place.
  EXPECT_EQ(*manifest, *s);
  EXPECT_EQ(ctx().store->get<RecordingSession>(s->id).value(), *s);
  EXPECT_EQ(s->platform, "linux/synthetic");
}

// The scans of a screen recording must read the patient label the synthetic screen shows, white
// on its dark-blue banner: one frame of it, as the OCR path reads it, gives the record number.
TEST_F(FixtureSession, TheScreensPatientLabelIsReadByTheScan) {
  const auto ffmpeg = core::proc::find_tool("ffmpeg");
  if (!ffmpeg || !core::proc::find_tool("tesseract")) GTEST_SKIP() << "FFmpeg o Tesseract no están instalados";
  const fs::path frame = root() / "pantalla.png";
  auto made = core::proc::run(*ffmpeg,
                              {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               media::fixtures::screen_pattern(1920, 1080), "-frames:v", "1", frame.string()},
                              {});
  // The run can fail by not starting or by exiting with an error, and each has its own message.
  ASSERT_TRUE(made && made->success) << (made ? made->stderr : made.error().log_text());
  auto page = privacy::ocr::ocr_image(frame, privacy::ocr::ocr_lang());
  ASSERT_TRUE(page) << page.error().log_text();
  // Collected so that a failed check can show what the OCR read.
  std::string text;
  for (const auto& line : page->lines)
    for (const auto& w : line.words) text += w.text + " ";
  privacy::scanner::LocalScanner scanner(std::string(64, 'f'));
  const auto hits = privacy::ocr::hits_in_page(scanner, "session_frames", "s1", *page);
  const auto nhc = std::find_if(hits.begin(), hits.end(), [](const privacy::ocr::FrameHit& h) {
    return h.analyzed.finding.category == contracts::privacy::PiiCategory::MedicalRecordNumber;
  });
  // Has to stop the test when nothing matches, since the lines below dereference the iterator.
  ASSERT_NE(nhc, hits.end()) << text;
  EXPECT_EQ(nhc->analyzed.finding.severity, contracts::privacy::PrivacySeverity::Critical);
  // The banner is at x 1056..1824, y 108..238 of the 1920x1080 frame; the hit lies on it.
  EXPECT_GE(nhc->rect.x, 1040.0 / 1920) << text;
  // rect is in fractions of the frame, so the pixel limits are divided by its size. They leave 16
  // pixels to the left of the banner and 12 below it for OCR boxes that run over.
  EXPECT_LE(nhc->rect.y + nhc->rect.h, 250.0 / 1080) << text;
}

}  // namespace fixtures_test
