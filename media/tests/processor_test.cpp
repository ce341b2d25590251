/*
 * Runs MediaProcessor on a recorded session with real media and checks the WAV and PNG files it
 * derives. A test changes the session, puts it in the store, calls the processor by ids, then
 * looks at the returned path, the file and the FFmpeg calls kept by ToolLog. The call counts show
 * when a finished file is reused and when it is made again. Edits to the fixture's session have no
 * effect until they are stored, so that step has to come before the call.
 */
#include <clocale>
#include <thread>

#include <gtest/gtest.h>

#include "core/projects/default_project.hpp"
#include "media/derive/processor.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/session/index.hpp"
#include "media/tests/media_fixture.hpp"

namespace processor_test {

using namespace media_test;
using media::derive::MediaProcessor;

// Mean absolute sample of [from_s, to_s) of a 16 kHz mono 16-bit WAV whose data starts at `data`.
double loudness(const std::string& wav, std::size_t data, double from_s, double to_s) {
  // Seconds become whole samples first and bytes after, so the offset cannot split a sample: 0.5 s
  // is 8000 samples, 16000 bytes past `data`.
  const auto a = data + static_cast<std::size_t>(from_s * 16000) * 2;
  // A range past the end of the file is cut there, and the loop below leaves out a trailing half
  // sample.
  const auto b = std::min(wav.size(), data + static_cast<std::size_t>(to_s * 16000) * 2);
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = a; i + 1 < b; i += 2, ++n) {
    // WAV samples are little-endian. The bytes go through unsigned char so that a high low byte is
    // not sign-extended into the upper half; 00 80 becomes 0x8000, that is -32768.
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(wav[i]) |
                                                                        (static_cast<unsigned char>(wav[i + 1]) << 8)));
    sum += std::abs(static_cast<double>(s));
  }
  // An empty range reads 0, the same as silence.
  return n ? sum / static_cast<double>(n) : 0;
}

// Skips the four letters of the chunk id and its four-byte size. The header's length varies, so
// the chunk is searched for; the text must contain it.
std::size_t data_offset(const std::string& wav) { return wav.find("data") + 8; }

// Gives each test its own stored session of 8 s, cut into 2 s segments, with the camera as track 0
// and the microphone as track 1. s_ is a local copy of what the store holds.
class Processor : public ContextTest {
 protected:
  void SetUp() override {
    // The base goes first: the processor built below takes the context it sets up.
    ContextTest::SetUp();
    auto s = tone_session("Proc", 8, false);
    // A fatal failure here makes GoogleTest skip the test body, so tests may rely on s_ and
    // processor_.
    ASSERT_TRUE(s) << s.error().log_text();
    s_ = *s;
    processor_ = std::make_shared<MediaProcessor>(ctx_);
  }
  const Track& cam() const { return s_.tracks[0]; }
  const Track& mic() const { return s_.tracks[1]; }
  fs::path derived() const {
    return media::session::SessionIndex::load(*ctx_, s_.id).value().derived_dir;
  }
  RecordingSession s_;
  std::shared_ptr<MediaProcessor> processor_;
};

// Restores the program's locale when it goes.
struct SpanishLocale {
  // A null argument asks for the current locale without changing it. The name is copied here,
  // before the body switches, as a later setlocale may overwrite the text returned.
  SpanishLocale() : saved(std::setlocale(LC_ALL, nullptr) ? std::setlocale(LC_ALL, nullptr) : "C") {
    active = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
  }
  ~SpanishLocale() { std::setlocale(LC_ALL, saved.c_str()); }
  std::string saved;
  bool active = false;
};

TEST_F(Processor, AnalysisAudioOnTheSessionClock) {
  const SpanishLocale es;  // GTK sets the user's locale: no number may take its decimal comma
  // The microphone starts 3 s into the session: its WAV begins with 3 s of silence.
  for (auto& seg : s_.tracks[1].segments) {
    // The 8 s recording now covers 3 s to 11 s of the session.
    seg.start_ns += 3 * kSec;
    seg.end_ns += 3 * kSec;
  }
  ASSERT_TRUE(ctx().store->put(s_));
  RecordingSink sink;
  ToolLog log;
  auto wav = processor_->extract_analysis_audio(s_.id, mic().id, sink);
  ASSERT_TRUE(wav) << wav.error().log_text();
  EXPECT_EQ(*wav, derived() / ("analisis-" + mic().id + ".wav"));
  const std::string bytes = read_file(*wav);
  const auto data = data_offset(bytes);
  // 16000 samples of two bytes are 32000 bytes a second, and 11 s is 3 s of silence plus 8 s of
  // tone.
  EXPECT_NEAR(static_cast<double>(bytes.size() - data) / 32000.0, 11.0, 0.01);
  // Both windows keep 0.1 s away from the edge at 3 s, so small shifts there do not count.
  EXPECT_LT(loudness(bytes, data, 0.0, 2.9), 1.0);
  EXPECT_GT(loudness(bytes, data, 3.1, 10.9), 1000.0);
  const auto calls = log.calls_of("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  auto a = calls[0].args;
  // Checked with ASSERT because a[17] is read next.
  ASSERT_EQ(a.size(), 28u);
  EXPECT_EQ(fs::path(a[17]).filename(), "analisis.ffconcat");
  // rfind with position 0 tests for a prefix. The folder's full name is not fixed, so the list
  // path is replaced by "L" before the whole command is compared.
  EXPECT_EQ(fs::path(a[17]).parent_path().filename().string().rfind(".trabajo-audio-", 0), 0u);
  a[17] = "L";
  // The offset moves the sound to its place on the session clock and first_pts=0 fills the front
  // with silence. FFmpeg writes under a ".parcial" name that differs from the returned path, so an
  // unfinished file does not sit under the final name.
  EXPECT_EQ(a, (std::vector<std::string>{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress",
                                         "pipe:1", "-y", "-itsoffset", "3.000000", "-protocol_whitelist", "file,pipe",
                                         "-f", "concat", "-safe", "0", "-i", "L", "-vn", "-af",
                                         "aresample=16000:async=1:first_pts=0", "-ac", "1", "-c:a", "pcm_s16le", "-t",
                                         "11.000000", (derived() / (".analisis-" + mic().id + ".wav.parcial.wav")).string()}));
  EXPECT_FALSE(sink.reports.empty());
  EXPECT_EQ(sink.reports.back().second, "Preparando audio para análisis local");

  // Reused while it holds samples; FFmpeg's bare 78-byte header is made again.
  EXPECT_EQ(processor_->extract_analysis_audio(s_.id, mic().id, sink).value(), *wav);
  EXPECT_EQ(log.calls_of("ffmpeg").size(), 1u);
  // Leaves the header without one sample, a file that exists but must not be reused.
  write_file(*wav, bytes.substr(0, data));
  EXPECT_FALSE(media::derive::wav_has_samples(*wav));
  ASSERT_TRUE(processor_->extract_analysis_audio(s_.id, mic().id, sink));
  EXPECT_EQ(log.calls_of("ffmpeg").size(), 2u);
  EXPECT_TRUE(media::derive::wav_has_samples(*wav));
}

TEST_F(Processor, RefusalsAndTwoCallsAtOnce) {
  RecordingSink sink;
  auto no_audio = processor_->extract_analysis_audio(s_.id, cam().id, sink);  // no sample rate
  ASSERT_FALSE(no_audio);
  EXPECT_EQ(no_audio.error().message, "La pista indicada no contiene audio.");
  EXPECT_EQ(processor_->extract_frame(s_.id, mic().id, 0).error().message, "La pista indicada no contiene imagen.");
  EXPECT_EQ(processor_->extract_frame(s_.id, "otra", 0).error().message, "No se ha encontrado: pista de la sesión");

  ToolLog log;
  std::vector<std::thread> threads;
  // Both slots begin as errors, so a slot left unwritten would fail the assertion. Each thread
  // writes its own slot, which needs no lock.
  std::vector<contracts::Result<fs::path>> got(2, contracts::fail(contracts::AppError::internal("")));
  for (int i = 0; i < 2; ++i) {
    // i is captured by value since the loop goes on changing it; the rest may be by reference as
    // the threads are joined before it goes.
    threads.emplace_back([&, i] {
      RecordingSink own;
      got[i] = processor_->extract_analysis_audio(s_.id, mic().id, own);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(*got[0], *got[1]);
  // Two requests for one file cost one FFmpeg run, whether they overlap or follow each other.
  EXPECT_EQ(log.calls_of("ffmpeg").size(), 1u);

  std::weak_ptr<core::context::AppContext> gone;
  {
    auto other = std::make_shared<core::context::AppContext>();
    // `other` is the sole owner, so the weak pointer has expired when the block ends.
    gone = other;
  }
  MediaProcessor orphan(gone);
  auto r = orphan.extract_frame(s_.id, cam().id, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "contexto no disponible");
}

TEST_F(Processor, FramesAtEdgesAndInAGap) {
  ToolLog log;
  // Exactly at a segment's start: that segment, sought from 0.
  auto at2 = processor_->extract_frame(s_.id, cam().id, 2 * kSec);
  ASSERT_TRUE(at2) << at2.error().log_text();
  EXPECT_EQ(*at2, derived() / "fotogramas" / (cam().id + "-2000000000.png"));
  auto calls = log.calls_of("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  // Argument 7 is the seek position inside the segment: 2 s in the session is 0 s in the second
  // one.
  EXPECT_EQ(calls[0].args[7], "0.000000");
  // Takes the eight arguments before the last; the last, the output path, is left out.
  EXPECT_EQ(std::vector<std::string>(calls[0].args.end() - 9, calls[0].args.end() - 1),
            (std::vector<std::string>{"-frames:v", "1", "-f", "image2", "-update", "1", "-c:v", "png"}));
  EXPECT_EQ(processor_->extract_frame(s_.id, cam().id, 2 * kSec).value(), *at2);
  EXPECT_EQ(log.calls_of("ffmpeg").size(), 1u);
  // Inside the last frame interval of the session: no frame at or after it; one earlier is taken.
  auto late = processor_->extract_frame(s_.id, cam().id, 7'990'000'000);
  ASSERT_TRUE(late) << late.error().log_text();
  calls = log.calls_of("ffmpeg");
  ASSERT_EQ(calls.size(), 3u);
  // The last segment starts at 6 s, so 7.99 s is 1.99 s into it. That try yields no picture, and
  // the second one seeks 0.1 s earlier.
  EXPECT_EQ(calls[1].args[7], "1.990000");
  EXPECT_EQ(calls[2].args[7], "1.890000");
  // At the end of the last segment, and in a gap: no material, and no folder made for it.
  EXPECT_EQ(processor_->extract_frame(s_.id, cam().id, 8 * kSec).error().message,
            "No hay material grabado en ese tramo de la pista.");
  // A segment's end is exclusive, hence the refusal at 8 s above. Without the second segment, 2 s
  // to 4 s becomes a gap that holds the 3 s asked for below.
  s_.tracks[0].segments.erase(s_.tracks[0].segments.begin() + 1);
  ASSERT_TRUE(ctx().store->put(s_));
  // Earlier calls made the folder, so it must go before its absence can prove anything.
  fs::remove_all(derived());
  auto gap = processor_->extract_frame(s_.id, cam().id, 3 * kSec);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().code, contracts::ErrorCode::NotFound);
  EXPECT_FALSE(fs::exists(derived() / "fotogramas"));
}

}  // namespace processor_test
