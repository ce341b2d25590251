// The analysis audio of a session: the track chosen, the path and list helpers, and the built-in
// extraction through real FFmpeg (a quote in a folder name, a missing segment, a line break in a
// file name, failure, cancellation, reuse, two callers at once) and the video-processor slot.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/session_audio/session_audio.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/timing/timing.hpp"
#include "analysis/wav/wav.hpp"
#include "core/paths/paths.hpp"

namespace session_audio_test {

namespace {

namespace fs = std::filesystem;
namespace sa = analysis::session_audio;
using analysis_test::segment;
using analysis_test::track;
using contracts::ErrorCode;
using contracts::capture::RecordingSession;
using contracts::capture::TrackKind;

// One second in nanoseconds, the unit of the segment times and WAV durations compared below.
constexpr std::int64_t kS = 1'000'000'000;

TEST(PickAudioTrack, Table) {
  using TK = TrackKind;
  const auto seg = segment(0, "a.wav", 0, kS);
  // One row per rule of the choice. `want` is the id of the expected track, and the order of
  // `tracks` matters because some rows put a less preferred kind first.
  struct Case {
    const char* name;
    std::vector<contracts::capture::Track> tracks;
    const char* want;  // nullptr: NOT_FOUND
  };
  // In the first row the camera leads the list with data and a sample rate, yet a microphone wins,
  // so kind outranks position. m0 is passed over for having no segments, and m1 beats m2 by coming
  // first. In the third row the clicks track has both segments and a rate and still does not count
  // as audio.
  const Case cases[] = {
      {"first microphone with segments",
       {track("cam", TK::Camera, {seg}, 48000), track("m0", TK::Microphone, {}), track("m1", TK::Microphone, {seg}),
        track("m2", TK::Microphone, {seg})},
       "m1"},
      {"system audio when no microphone has segments",
       {track("m", TK::Microphone, {}), track("cam", TK::Camera, {seg}, 48000), track("sys", TK::SystemAudio, {seg})},
       "sys"},
      {"camera with a sample rate",
       {track("clk", TK::Clicks, {seg}, 1000), track("scr", TK::Screen, {seg}), track("cam", TK::Camera, {seg}, 48000)},
       "cam"},
      {"only clicks", {track("clk", TK::Clicks, {seg}, 1000)}, nullptr},
      {"no segments anywhere", {track("m", TK::Microphone, {}), track("cam", TK::Camera, {}, 48000)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSession s;
    s.tracks = c.tracks;
    auto got = sa::pick_audio_track(s);
    if (c.want) {
      ASSERT_TRUE(got);
      // The result is dereferenced twice: once for the value it holds, and again because that
      // value points to a track.
      EXPECT_EQ((*got)->id, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::NotFound);
      // The Spanish texts are compared whole, so a change of wording in the code under test must
      // be made here too.
      EXPECT_EQ(got.error().message, "La sesión no tiene ninguna pista de audio con datos.");
      EXPECT_EQ(got.error().recovery, "Graba con micrófono o importa un archivo con audio.");
      EXPECT_FALSE(got.error().retryable);
    }
  }
}

TEST(ConcatEntry, QuotesAreClosedEscapedAndReopened) {
  // A backslash has no effect inside single quotes in an FFmpeg list, so the quote is closed,
  // written as \' and opened again: it's becomes 'it'\''s'. The doubled backslash here is C++
  // escaping for a single one. The newline belongs to the entry, as each file takes one line.
  EXPECT_EQ(sa::concat_entry("/tmp/it's/a.wav"), "file '/tmp/it'\\''s/a.wav'\n");
  EXPECT_EQ(sa::concat_entry("/x/b.ogg"), "file '/x/b.ogg'\n");
}

TEST(PathIds, RefusedBeforeAPathIsBuilt) {
  // The last id is built with an explicit length of 3. Without it the constructor would stop at
  // the NUL and leave "a", which is an acceptable id.
  for (std::string id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                         std::string("a\0b", 3)}) {
    auto st = sa::check_path_id(id);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
  }
  EXPECT_TRUE(sa::check_path_id("0190f1c2-aaaa"));
  // Dots are refused only when they are the whole id. A name that merely begins with two dots
  // stays inside its folder.
  EXPECT_TRUE(sa::check_path_id("..a"));
}

// Fixture for the extraction tests. `session` and `wav_path` use the same two ids, "ses1" and
// "pista1", and must stay in step, otherwise the tests would look for the output in the wrong
// place.
class SessionAudio : public analysis_test::ContextTest {
 protected:
  // A session whose microphone track has the given segment files (made by FFmpeg unless
  // `make` is false) in "<root>/audio".
  RecordingSession session(const fs::path& root, const std::vector<std::string>& files, bool make = true) {
    RecordingSession s;
    s.id = "ses1";
    s.root_dir = root.string();
    std::vector<contracts::capture::Segment> segs;
    // Start of the next segment. Each one lasts 1 s and is followed by a 1 s gap, so two files
    // cover 0-1 s and 2-3 s of the session.
    std::int64_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (make) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns a session.
        EXPECT_TRUE(analysis_test::make_tone(root / "audio" / files[i], 1.0));
      }
      segs.push_back(segment(static_cast<std::uint32_t>(i), files[i], at, at + kS));
      at += 2 * kS;
    }
    s.tracks.push_back(track("pista1", TrackKind::Microphone, segs, 48000));
    return s;
  }
  fs::path wav_path() { return sa::analysis_wav_path(*ctx().paths, "ses1", "pista1"); }
};

TEST_F(SessionAudio, ExtractsOneMonoFileFromSegmentsInAFolderWithAQuote) {
  const auto root = dir_.path() / "it's here";
  // The quote appears in the folder and again in the second file name, next to a space, so the
  // list entries need their escaping to be opened by FFmpeg.
  const auto s = session(root, {"seg 0.ogg", "seg'1.ogg"});
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_TRUE(got) << got.error().log_text();
  EXPECT_EQ(got->first.id, "pista1");
  EXPECT_EQ(got->second, wav_path());
  // The layout is also spelled out by hand. `wav_path` asks the library for the path, so that
  // comparison alone would not notice a change of folder or name.
  EXPECT_EQ(got->second, ctx().paths->cache_dir / "analysis" / "ses1" / "pista1.wav");

  auto audio = analysis::wav::read_wav(got->second);
  ASSERT_TRUE(audio) << audio.error().text;
  EXPECT_EQ(audio->sample_rate, 16000u);
  // Two segments of 1 s at 16000 samples a second give 32000. The 1 s gap between them is not
  // filled, which would give 48000. The margin of 800 samples is 50 ms, the same as the 0.05 s
  // allowed on the duration below.
  EXPECT_NEAR(static_cast<double>(audio->samples.size()), 32000.0, 800.0);
  EXPECT_NEAR(static_cast<double>(analysis::pipeline::wav_duration_ns(got->second)), 2.0 * kS, 0.05 * kS);
  // Neither the list nor the temporary output stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(got->second.parent_path()), fs::directory_iterator()), 1);
  for (const auto& [p, step] : sink.snapshot()) EXPECT_EQ(step, sa::kExtractStep);
}

TEST_F(SessionAudio, AnExistingFileIsReusedWithoutFfmpeg) {
  // With no segment on disk an extraction could not succeed, so a good result here can only come
  // from the file already in the cache.
  const auto s = session(dir_.path() / "r", {"a.ogg"}, /*make=*/false);  // no segment file at all
  fs::create_directories(wav_path().parent_path());
  std::ofstream(wav_path()).close();  // empty: reused all the same
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_TRUE(got) << got.error().log_text();
  EXPECT_EQ(got->second, wav_path());
  // Reuse reports no progress at all, which also shows that no extraction step was started.
  EXPECT_TRUE(sink.snapshot().empty());
}

TEST_F(SessionAudio, AMissingSegmentIsAnIntegrityErrorAndWritesNothing) {
  auto s = session(dir_.path() / "r", {"a.ogg"});
  // The first segment exists and the second was never created, so the check has to go through the
  // whole list and not stop at the first file.
  s.tracks[0].segments.push_back(segment(1, "gone.ogg", 3 * kS, 4 * kS));
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Integrity);
  EXPECT_EQ(got.error().message, "Falta un segmento de audio de la sesión.");
  EXPECT_EQ(got.error().detail, "gone.ogg");
  EXPECT_FALSE(got.error().retryable);
  // `is_empty` throws for a folder that does not exist, so this expects the session's cache folder
  // to be there, with no list or partial WAV in it.
  EXPECT_TRUE(fs::is_empty(wav_path().parent_path()));
}

TEST_F(SessionAudio, ALineBreakInASegmentPathIsRefusedByTheListWriter) {
  const auto s = session(dir_.path() / "r", {"a\nfile.ogg"}, /*make=*/false);
  fs::create_directories(dir_.path() / "r" / "audio");
  // The file really exists, so the refusal cannot be the missing-segment error of the test above.
  // A line break is legal in a Linux file name but would split an entry of the line-based list in
  // two. The folder is made first because a stream does not create it.
  std::ofstream(dir_.path() / "r" / "audio" / "a\nfile.ogg") << "x";
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
  EXPECT_FALSE(fs::exists(wav_path()));
}

TEST_F(SessionAudio, BadIdsAreRefusedBeforeAnyPath) {
  auto s = session(dir_.path() / "r", {"a.ogg"}, false);
  s.id = "..";
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
  // The session id is made good again, so the second refusal can only come from the track id.
  s.id = "ses1";
  s.tracks[0].id = "../x";
  got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
  // Not even the common parent folder was created, so both ids were checked before the disk was
  // touched.
  EXPECT_FALSE(fs::exists(ctx().paths->cache_dir / "analysis"));
}

// Three calls on the same session: one fails in FFmpeg, one is cancelled and the last succeeds.
// Since an existing WAV is reused even when empty, anything left at the final path by the first
// two would be taken as a finished result by the third.
TEST_F(SessionAudio, FailureAndCancellationLeaveNoFileAndTheNextCallRunsAgain) {
  const auto root = dir_.path() / "r";
  const auto s = session(root, {"a.ogg"});
  // The real audio is set aside and text takes its name. The segment is therefore present, and the
  // failure comes from the external tool and not from the integrity check.
  fs::rename(root / "audio" / "a.ogg", root / "audio" / "keep.ogg");
  std::ofstream(root / "audio" / "a.ogg") << "no es audio";

  analysis_test::RecordingSink sink;
  auto failed = sa::analysis_audio(ctx(), s, sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::ExternalTool) << failed.error().log_text();
  EXPECT_FALSE(fs::exists(wav_path()));
  // `replace_extension` changes the path it is called on, hence the copy. The list file is looked
  // for beside the WAV, under the same name with .txt.
  EXPECT_FALSE(fs::exists(fs::path(wav_path()).replace_extension("txt")));

  fs::rename(root / "audio" / "keep.ogg", root / "audio" / "a.ogg");
  analysis_test::RecordingSink cancelled;
  // Cancelled before the call starts, so the outcome does not depend on how fast FFmpeg runs.
  cancelled.cancel();
  auto stopped = sa::analysis_audio(ctx(), s, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
  EXPECT_FALSE(fs::exists(wav_path()));
  EXPECT_FALSE(fs::exists(fs::path(wav_path()).replace_extension("txt")));

  auto again = sa::analysis_audio(ctx(), s, sink);
  ASSERT_TRUE(again) << again.error().log_text();
  EXPECT_TRUE(fs::is_regular_file(wav_path()));
}

TEST_F(SessionAudio, TwoCallersAtOnceShareOneExtraction) {
  const auto s = session(dir_.path() / "r", {"a.ogg", "b.ogg"});
  // Each caller has its own sink, while the context and the session are shared by reference. Both
  // outlive the threads, because the results are collected before the test ends.
  auto run = [&] {
    analysis_test::RecordingSink sink;
    return sa::analysis_audio(ctx(), s, sink);
  };
  // `std::launch::async` forces a thread for each call. The default policy may put the work off
  // until `get()`, and the two would then run one after the other.
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error().log_text();
  ASSERT_TRUE(rb) << rb.error().log_text();
  EXPECT_EQ(ra->second, rb->second);
  EXPECT_TRUE(analysis::wav::read_wav(ra->second));
}

class FakeVideo final : public contracts::traits::VideoProcessor {
 public:
  explicit FakeVideo(fs::path answer) : answer_(std::move(answer)) {}
  contracts::Result<fs::path> extract_analysis_audio(std::string_view session_id, std::string_view track_id,
                                                     contracts::traits::ProgressSink&) override {
    // Copied into an owned string, because the views need not outlive the call and the test reads
    // this afterwards.
    asked = std::string(session_id) + "/" + std::string(track_id);
    return answer_;
  }
  contracts::Result<fs::path> extract_frame(std::string_view, std::string_view, std::int64_t) override {
    // Part of the interface but not wanted here, so it answers with an error and not with a
    // made-up frame.
    return contracts::fail(contracts::AppError::internal("no"));
  }
  std::string asked;

 private:
  fs::path answer_;
};

TEST_F(SessionAudio, TheVideoProcessorSlotWinsAndTheBuiltInPathIsUntouched) {
  const auto s = session(dir_.path() / "r", {"a.ogg"}, false);
  // media.wav is never created. The test expects the processor's path to be handed on as it is.
  auto video = std::make_shared<FakeVideo>(dir_.path() / "media.wav");
  ctx().services.set_video(video);
  fs::create_directories(wav_path().parent_path());
  std::ofstream(wav_path()).close();  // would be reused by the built-in road
  analysis_test::RecordingSink sink;
  auto got = sa::analysis_audio(ctx(), s, sink);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, dir_.path() / "media.wav");
  EXPECT_EQ(video->asked, "ses1/pista1");
}

}  // namespace

}  // namespace session_audio_test
