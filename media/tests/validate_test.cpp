/*
 * Exercises the export checks at two levels. The parsing, range and box functions get tables of
 * small inputs made by hand, while the whole validation runs on short MP4 files encoded by FFmpeg.
 * Those files are made once in the suite's set-up and reached through a static directory pointer,
 * so a test that altered one would affect the tests after it. Failure sentences are compared word
 * for word, which means a change of wording in the validator has to be repeated here.
 */
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/temp_dir.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"
#include "media/validate/validate.hpp"

namespace validate_test {

namespace fs = std::filesystem;
using contracts::media::ExportSettings;
using contracts::media::TimeRange;
using namespace media::validate;

using edl_builders::kMs;

// Feeds log text straight to the parser, so no tool runs. The rows cover what can vary in a log: a
// tag before the keyword, CRLF endings, a missing or unreadable number and repeated summary
// blocks.
TEST(ParseAnalysis, BlackRangesAndTruePeak) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<TimeRange> black;
    std::optional<float> peak;
  };
  // In "last block wins" the second header opens a new block, the "other" line is passed over, and
  // -2.5 replaces 1.0. In "repeated prefix, no word" both prefixes are stripped, nothing is left
  // to read, and the peak stays empty.
  const std::vector<Case> cases{
      {"black line", "[blackdetect @ 0x1] black_start:2.5 black_end:3.1 black_duration:0.6\n", {{2500 * kMs, 3100 * kMs}},
       std::nullopt},
      {"crlf and two ranges", "black_start:0 black_end:0.5\r\nx black_start:1.25 black_end:2\r\n",
       {{0, 500 * kMs}, {1250 * kMs, 2000 * kMs}}, std::nullopt},
      {"no end", "black_start:2.5 black_duration:0.6\n", {}, std::nullopt},
      {"start does not parse", "black_start:abc black_end:3\n", {}, std::nullopt},
      {"summary peak", "  True peak:\n    Peak:        0.3 dBFS\n", {}, 0.3f},
      {"last block wins", "True peak:\n Peak: 1.0 dBFS\nTrue peak:\n other\n Peak: -2.5 dBFS\n", {}, -2.5f},
      {"peak without block", "Peak: 4.0 dBFS\n", {}, std::nullopt},
      {"minus infinity", "True peak:\nPeak: -inf dBFS\n", {}, -std::numeric_limits<float>::infinity()},
      {"repeated prefix, no word", "True peak:\nPeak:Peak:\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = parse_analysis(c.log);
    EXPECT_EQ(a.black, c.black) << c.name;
    // Exact comparison works because the parser reads the text directly as a float, giving the
    // same nearest value as the literal 0.3f.
    EXPECT_EQ(a.true_peak_db, c.peak) << c.name;
  }
}

// Ignored ranges grow by 120 ms on both sides before they are cut out, and what remains of a cut
// range must last 400 ms to count.
TEST(DiscountIntended, WidenedCardsAndShortRemnants) {
  const TimeRange black{10'000 * kMs, 12'000 * kMs};
  struct Case {
    const char* name;
    std::vector<TimeRange> black;
    std::vector<TimeRange> ignored;
    std::vector<TimeRange> kept;
  };
  // "right remnant too short": 10.1 to 11.5 s widens to 9.98 to 11.62 s, leaving 380 ms up to 12
  // s, which is dropped. "left dropped, right kept": the window is 10.38 to 11.12 s, so 380 ms go
  // and 880 ms stay. In the last row the window ends at 2.12 s, just where the black starts, so
  // the 80 ms range is uncut and survives despite its length.
  const std::vector<Case> cases{
      {"nothing ignored keeps short ranges", {{0, 100 * kMs}}, {}, {{0, 100 * kMs}}},
      {"right remnant too short", {black}, {{10'100 * kMs, 11'500 * kMs}}, {}},
      {"left dropped, right kept", {black}, {{10'500 * kMs, 11'000 * kMs}}, {{11'120 * kMs, 12'000 * kMs}}},
      {"untouched range kept whatever its length", {{0, 100 * kMs}}, {{5'000 * kMs, 6'000 * kMs}}, {{0, 100 * kMs}}},
      {"two cards cut one range", {{0, 10'000 * kMs}}, {{1'000 * kMs, 2'000 * kMs}, {5'000 * kMs, 6'000 * kMs}},
       {{0, 880 * kMs}, {2'120 * kMs, 4'880 * kMs}, {6'120 * kMs, 10'000 * kMs}}},
      {"touching window end is no overlap", {{2'120 * kMs, 2'200 * kMs}}, {{1'000 * kMs, 2'000 * kMs}},
       {{2'120 * kMs, 2'200 * kMs}}},
  };
  for (const auto& c : cases) EXPECT_EQ(discount_intended(c.black, c.ignored), c.kept) << c.name;
}

TEST(FullCardRanges, OnlyEnabledFullCardsOnVisibleTracks) {
  using namespace edl_builders;
  // Builds a title lasting one second from `s`, so the rows differ just in start, style and the
  // enabled flag.
  auto card = [](std::int64_t s, std::string style, bool enabled = true) {
    auto it = item(s, s + 1000 * kMs, contracts::media::Title{"Texto", std::nullopt, std::move(style)});
    it.enabled = enabled;
    return it;
  };
  contracts::media::EditDecisionList list;
  // The second card fails on its style, which must match in full and not as a prefix, and the
  // third on being disabled. That leaves the ones at 0 and 6 s.
  auto visible = track(contracts::media::EdlTrackKind::Titles,
                       {card(0, "CONTEXT_CARD"), card(2000 * kMs, "CONTEXT_CARD_SIDE"), card(4000 * kMs, "CONTEXT_CARD", false),
                        card(6000 * kMs, "CONTEXT_CARD")});
  // This card would qualify by itself; the hidden track alone excludes it.
  auto hidden = track(contracts::media::EdlTrackKind::Titles, {card(8000 * kMs, "CONTEXT_CARD")});
  hidden.hidden = true;
  list.tracks = {visible, hidden};
  EXPECT_EQ(full_card_ranges(list), (std::vector<TimeRange>{{0, 1000 * kMs}, {6000 * kMs, 7000 * kMs}}));
}

// A top-level box header.
std::string box(std::uint32_t size, std::string_view type, std::size_t body = 0) {
  std::string out;
  // The size goes out big-endian, as MP4 stores it. It is not checked against `body`, so a case
  // can declare 900 bytes and supply just the eight of the header.
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((size >> shift) & 0xff));
  out.append(type);
  out.append(body, '\0');
  return out;
}

TEST(IsFaststart, TopLevelBoxes) {
  test_support::TempDir dir("faststart");
  // A size of 1 announces a 64-bit size after the type. Three bytes follow instead of eight, so
  // the read meets the end of the file.
  std::string large = box(1, "free");
  // The explicit count is needed: as a plain C string the literal would end at its first zero and
  // append nothing.
  large.append("\0\0\0", 3);  // a 64-bit size cut short
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> result;  // none: an error
  };
  // "no room for another header" is 24 bytes long: after the box at offset 16 nothing is left, so
  // the walk ends without finding moov. "moov last with no size check" passes because the type is
  // examined before the declared size.
  const std::vector<Case> cases{
      {"ftyp moov mdat", box(16, "ftyp", 8) + box(8, "moov") + box(16, "mdat", 8), true},
      {"ftyp mdat moov", box(16, "ftyp", 8) + box(16, "mdat", 8) + box(8, "moov"), false},
      {"seven bytes", std::string(7, 'x'), false},
      {"size below eight", box(4, "free") + box(8, "moov"), false},
      {"no room for another header", box(16, "ftyp", 8) + box(8, "free"), false},
      {"moov last with no size check", box(16, "ftyp", 8) + box(900, "moov"), true},
      {"truncated 64-bit size", large, std::nullopt},
      {"zero size runs to the end", box(0, "free", 8), false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / "caja.mp4";
    media_test::write_file(p, c.bytes);
    auto r = is_faststart(p);
    if (c.result) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().log_text();
      EXPECT_EQ(*r, *c.result) << c.name;
    } else {
      // Tests for an error, not for a false answer: a result that holds false still converts to
      // true here.
      EXPECT_FALSE(r) << c.name;
    }
  }
  // A file that cannot be opened is an error too, unlike one that is too short, which gives false.
  EXPECT_FALSE(is_faststart(dir.path() / "no-existe.mp4"));
}

// Short real files made by FFmpeg once for the whole suite.
class ValidateFiles : public ::testing::Test {
 protected:
  // Apart from "bueno", which should pass everything, a file departs from the settings in one
  // respect, so that a failing check can be traced to its cause. The two black files also change
  // the sound.
  static void SetUpTestSuite() {
    media_test::FakeTools::get();
    dir_ = new test_support::TempDir("validate");
    const std::string pic = "testsrc2=s=320x180:r=30:d=2";
    const std::string tone = "sine=f=440:r=48000:d=2";
    const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> aac{"-c:a", "aac", "-b:a", "64k"};
    // Joins the groups in the order given. That order matters because FFmpeg applies options to
    // the file named after them, so inputs come first and encoder options last.
    auto join = [](std::vector<std::vector<std::string>> parts) {
      std::vector<std::string> out;
      for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
      return out;
    };
    const std::vector<std::string> two{"-f", "lavfi", "-i", pic, "-f", "lavfi", "-i", tone};
    const std::vector<std::string> fast{"-movflags", "+faststart"};
    make("bueno", join({two, h264, aac, fast}));
    // Two seconds of picture followed by one of black. The tone's amplitude of 0.99 is about -0.09
    // dB, just above the -0.1 limit for the peak warning.
    make("negro_final",
         join({{"-f", "lavfi", "-i", pic, "-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=1", "-f", "lavfi", "-i",
                "aevalsrc=0.99*sin(2*PI*997*t):s=48000:d=3", "-filter_complex", "[0][1]concat=n=2:v=1:a=0[v]", "-map",
                "[v]", "-map", "2:a"},
               h264, aac, fast}));
    // The silent source has no end of its own, so "-t 2" is what stops the encode.
    make("negro_mudo", join({{"-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=2", "-f", "lavfi", "-i",
                              "anullsrc=r=48000:cl=stereo", "-t", "2"},
                             h264, aac, fast}));
    make("mpeg4", join({two, {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"}, aac, fast}));
    make("yuv444", join({two, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}, aac, fast}));
    make("44100", join({two, h264, aac, {"-ar", "44100"}, fast}));
    // As an output option "-r" drops frames but keeps the two seconds, so the rate check fails and
    // the duration check does not.
    make("25fps", join({two, {"-r", "25"}, h264, aac, fast}));
    // Without the flag FFmpeg writes moov after mdat.
    make("sin_faststart", join({two, h264, aac}));
    make("sin_audio", join({{"-f", "lavfi", "-i", pic}, h264, fast}));
  }
  // The directory is held by a raw pointer, so it must be deleted by hand. file() and make()
  // cannot be used from here on.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Returns void because the ASSERT macros leave the function with a bare return. A failed encode
  // therefore ends this call but not the set-up that made it.
  static void make(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> full{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back((dir_->path() / (name + ".mp4")).string());
    auto ffmpeg = core::proc::ffmpeg();
    ASSERT_TRUE(ffmpeg);
    auto run = core::proc::run(*ffmpeg, full, {});
    ASSERT_TRUE(run && run->success) << name << (run ? run->stderr : run.error().log_text());
  }
  static fs::path file(const std::string& name) { return dir_->path() / (name + ".mp4"); }
  // Matches "bueno". At 30 fps two frames last about 67 ms, so the duration tolerance is its floor
  // of 100 ms.
  static ExportSettings settings() {
    ExportSettings s;
    s.width = 320;
    s.height = 180;
    s.fps = 30;
    s.audio_sample_rate = 48000;
    return s;
  }
  static inline test_support::TempDir* dir_ = nullptr;
};

TEST_F(ValidateFiles, ChecksOnRealFiles) {
  struct Case {
    const char* file;
    double expected_ms;
    std::vector<TimeRange> ignored;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
  };
  // Warnings are compared by prefix, since the measured peak that follows depends on the encoder.
  const std::string peak_prefix = "El pico real de audio alcanza ";
  // "bueno" against 3000 ms is 1000 ms off, far beyond the tolerance. For "negro_final" the
  // ignored range widens to 1.88 to 3.12 s and swallows the black, leaving the peak warning.
  // "negro_mudo" is black throughout, which turns the warning into a failure.
  const std::vector<Case> cases{
      {"bueno", 2000, {}, {}, {}},
      {"bueno", 3000, {}, {"La duración es 2.00 s y se esperaban 3.00 s."}, {}},
      {"negro_final", 3000, {}, {},
       {"Se han detectado 1 tramo(s) de fotogramas negros (1.0 s en total). Revísalos.", peak_prefix}},
      {"negro_final", 3000, {{2000 * kMs, 3000 * kMs}}, {}, {peak_prefix}},
      {"negro_mudo", 2000, {}, {"Más de la mitad del vídeo son fotogramas negros."}, {}},
      {"mpeg4", 2000, {}, {"El vídeo no es H.264 (es «mpeg4»)."}, {}},
      {"yuv444", 2000, {}, {"El formato de píxel no es yuv420p (es «yuv444p»)."}, {}},
      {"44100", 2000, {}, {"La frecuencia de audio es 44100 Hz y se esperaban 48000 Hz."}, {}},
      {"25fps", 2000, {}, {"La cadencia es 25.000 fps y se esperaban 30.000 fps."}, {}},
      {"sin_faststart", 2000, {}, {"El archivo no tiene «faststart» (moov antes de mdat)."}, {}},
      {"sin_audio", 2000, {},
       {"El audio no es AAC (es «ausente»).", "La frecuencia de audio es 0 Hz y se esperaban 48000 Hz."}, {}},
  };
  // Two files appear twice in the table. try_emplace keeps the earlier result, so "negro_final"
  // below is the run with nothing ignored.
  std::map<std::string, contracts::media::ExportValidation> first;
  for (const auto& c : cases) {
    auto v = validate_export_ignoring(file(c.file), settings(), c.ignored, c.expected_ms);
    ASSERT_TRUE(v) << c.file << ": " << v.error().log_text();
    first.try_emplace(c.file, *v);
    EXPECT_EQ(v->failures, c.failures) << c.file << " " << c.expected_ms;
    // Must be fatal, because the loop indexes the actual warnings by the expected count.
    ASSERT_EQ(v->warnings.size(), c.warnings.size()) << c.file << " " << c.expected_ms;
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(v->warnings[i].substr(0, c.warnings[i].size()), c.warnings[i]) << c.file;
    }
    // Warnings alone leave a file passed, as "negro_final" shows.
    EXPECT_EQ(v->passed, c.failures.empty()) << c.file;
    EXPECT_EQ(v->expected_duration_ms, c.expected_ms);
    EXPECT_EQ(v->size_bytes, static_cast<std::int64_t>(fs::file_size(file(c.file))));
    EXPECT_EQ(v->sha256.size(), 64u);
  }
  const auto* good = &first.at("bueno");
  EXPECT_EQ(good->video_codec, "h264");
  EXPECT_EQ(good->audio_codec, "aac");
  EXPECT_TRUE(good->faststart);
  EXPECT_NEAR(good->duration_ms, 2000, 1);
  ASSERT_TRUE(good->max_true_peak_db);
  EXPECT_LT(*good->max_true_peak_db, -0.1f);

  const auto* silent = &first.at("sin_audio");
  // The field stays empty; "ausente" is put in just for the sentence. With one duration missing
  // the difference is reported as 0.
  EXPECT_EQ(silent->audio_codec, "");
  EXPECT_EQ(silent->av_duration_delta_ms, 0);
  EXPECT_FALSE(silent->max_true_peak_db);

  const auto* tail = &first.at("negro_final");
  ASSERT_EQ(tail->black_frame_ranges.size(), 1u);
  // The margin of 40 ms is a little more than one frame at 30 fps.
  EXPECT_NEAR(static_cast<double>(tail->black_frame_ranges[0].start_ns), 2e9, 4e7);
}

// The size lookup comes before the probe, so a missing file is reported without starting a
// process.
TEST_F(ValidateFiles, MissingFileRunsNoTool) {
  media_test::ToolLog log;
  const fs::path missing = dir_->path() / "no-existe.mp4";
  auto v = validate_export_ignoring(missing, settings(), {}, 2000);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code, contracts::ErrorCode::Integrity);
  EXPECT_EQ(v.error().message, "El archivo exportado no existe tras el render.");
  EXPECT_EQ(v.error().detail, std::optional<std::string>(missing.string()));
  EXPECT_TRUE(log.calls().empty());
}

TEST_F(ValidateFiles, DecodeFailureDropsTheLogAndAnalysisArguments) {
  // Fails the decoding pass after printing findings that would matter if they were read: 1.5 s of
  // black in a 2 s file is over half, and a 3.0 peak would warn. The empty fields below thus show
  // that the log was discarded.
  media_test::ToolLog log(
      "case \"$*\" in *blackdetect*) echo 'black_start:0 black_end:1.5' >&2; echo 'True peak:' >&2; "
      "echo 'Peak: 3.0 dBFS' >&2; exit 1;; esac");
  auto v = validate_export_ignoring(file("bueno"), settings(), {}, 2000);
  ASSERT_TRUE(v) << v.error().log_text();
  // ffprobe is left working, so the stream checks still pass and this is the sole failure.
  EXPECT_EQ(v->failures, (std::vector<std::string>{"El archivo no se puede decodificar por completo."}));
  EXPECT_TRUE(v->black_frame_ranges.empty());
  EXPECT_FALSE(v->max_true_peak_db);
  EXPECT_TRUE(v->warnings.empty());
  const auto calls = log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "ffprobe");
  EXPECT_EQ(calls[1].tool, "ffmpeg");
  auto args = calls[1].args;
  // "nice" may run the wrapper: the wrapper sees FFmpeg's own arguments.
  EXPECT_EQ(args, analysis_args(file("bueno").string()));
  // Five leading options, four from file_input, with the path last at index 8, and seven for the
  // filters and the null output.
  EXPECT_EQ(args.size(), 16u);
  EXPECT_EQ(args[8], file("bueno").string());
}

TEST_F(ValidateFiles, CancelledPassStopsTheCheck) {
  const auto stop = std::make_unique<std::stop_source>();
  // The stop is requested before the call, so the outcome does not depend on timing. The probe
  // does not receive the token; the decoding pass does.
  stop->request_stop();
  auto v = validate_export_ignoring(file("bueno"), settings(), {}, 2000, stop->get_token());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code, contracts::ErrorCode::Cancelled);
}

}  // namespace validate_test
