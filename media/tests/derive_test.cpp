/*
 * Builds previews, track proxies, waveforms and thumbnail strips with real FFmpeg runs, then
 * checks the files, the stored record and the commands used. The usual path is to store a session,
 * load its index, call build with a progress sink, and probe what it left in the proxies folder. A
 * ToolLog opened before a build shows which processes it started, which is how reuse of an earlier
 * result is proved. The peak calculation and the progress bands are tested without any media.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "core/projects/default_project.hpp"
#include "core/secrets/secrets.hpp"
#include "media/derive/derive.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/session/probe.hpp"
#include "media/state/state.hpp"
#include "media/tests/media_fixture.hpp"

namespace derive_test {

using namespace media_test;
using media::derive::Derivatives;
using media::session::SessionIndex;

TEST(Peaks, Buckets) {
  using media::derive::peaks_from_pcm;
  // Writes samples as signed 16-bit little-endian bytes, the form the peak function reads.
  auto le = [](std::initializer_list<int> samples) {
    std::string out;
    for (int s : samples) {
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
    return out;
  };
  EXPECT_TRUE(peaks_from_pcm("", 640).empty());
  // The bucket size is in bytes, so 641 bytes make two buckets. The second holds half a sample and
  // counts as silence.
  EXPECT_EQ(peaks_from_pcm(std::string(641, '\0'), 640), (std::vector<std::uint8_t>{0, 0}));
  // The stray last byte is ignored, and the full-scale sample before it still gives 255. Its
  // magnitude, 32768, does not fit in 16 signed bits.
  EXPECT_EQ(peaks_from_pcm(std::string(640, '\0') + le({-32768}) + "\x01", 640), (std::vector<std::uint8_t>{0, 255}));
  // The expected values fit magnitude × 255 / 32768 rounded down: 32767 gives 254.99, so 254.
  EXPECT_EQ(peaks_from_pcm(le({1, 32767, -5}), 640), std::vector<std::uint8_t>{254});
  // This is where the scale leaves zero: 129 gives 1.004, so 1, while 128 below gives 0.996, so 0.
  EXPECT_EQ(peaks_from_pcm(le({129}), 640), std::vector<std::uint8_t>{1});
  EXPECT_EQ(peaks_from_pcm(le({-128, 128}), 640), std::vector<std::uint8_t>{0});
  EXPECT_EQ(peaks_from_pcm(le({100, -32768}), 2), (std::vector<std::uint8_t>{0, 255}));
}

TEST(SubProgress, Bands) {
  RecordingSink parent;
  // The band starts at 1/3 and is 1/3 wide, so 0.5 inside it is 1/3 + 1/6 = 0.5 for the parent.
  // Values outside 0 to 1 are held at the band's ends, and a report without a fraction passes
  // through without one.
  media::derive::SubProgress band(parent, 1.0f / 3.0f, 1.0f / 3.0f);
  EXPECT_TRUE(band.report(0.5f, "x"));
  EXPECT_TRUE(band.report(-1.0f, "y"));
  EXPECT_TRUE(band.report(7.0f, "z"));
  EXPECT_TRUE(band.report(std::nullopt, "w"));
  ASSERT_EQ(parent.reports.size(), 4u);
  EXPECT_FLOAT_EQ(*parent.reports[0].first, 0.5f);
  EXPECT_FLOAT_EQ(*parent.reports[1].first, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(*parent.reports[2].first, 2.0f / 3.0f);
  EXPECT_FALSE(parent.reports[3].first);
  EXPECT_EQ(parent.reports[3].second, "w");
  // Cancelling the parent must be visible in all three ways a step can ask: the result of report,
  // the flag and the stop token.
  parent.cancel();
  EXPECT_FALSE(band.report(0.1f, "x"));
  EXPECT_TRUE(band.is_cancelled());
  EXPECT_TRUE(band.stop_token().stop_requested());
}

// The data folder's path holds "100% salud": every output pattern must take it literally.
class Derive : public ContextTest {
 protected:
  void SetUp() override {
    FakeTools::get();
    // Stands in for the base class's SetUp, which is not called, because the data folder needs its
    // own name.
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "100% salud" / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  SessionIndex load(const std::string& id) {
    auto idx = SessionIndex::load(ctx(), id);
    EXPECT_TRUE(idx) << idx.error().log_text();
    return std::move(*idx);
  }
  // A file made by FFmpeg from a lavfi source, as a segment of a hand-written session.
  void make(const fs::path& file, const std::string& source, const std::vector<std::string>& codec) {
    fs::create_directories(file.parent_path());
    // The source and the path go in single quotes for the shell, so neither may contain one. The
    // codec words are added bare.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i '" + source + "'";
    for (const auto& c : codec) cmd += " " + c;
    cmd += " '" + file.string() + "'";
    // A fatal check needs a function returning void, and it ends only this helper: the calling
    // test carries on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

// A sink whose cancellation is seen at the n-th look.
class CancelAtLook final : public contracts::traits::ProgressSink {
 public:
  explicit CancelAtLook(int n) : n_(n) {}
  bool report(std::optional<float>, std::string_view) override { return true; }
  // Counts the call first, so look n and those after it answer true. The counter is mutable
  // because asking is const, and atomic so that looks from several threads are all counted. Since
  // report keeps returning true, a build can learn of the cancellation only by looking.
  bool is_cancelled() const override { return ++looks_ >= n_; }
  int looks() const { return looks_; }

 private:
  int n_;
  mutable std::atomic<int> looks_{0};
};

TEST_F(Derive, CameraScreenMicrophoneThenReuse) {
  auto s = tone_session("Charla", 8, true);
  ASSERT_TRUE(s) << s.error().log_text();
  const auto& cam = s->tracks[0];
  const auto& mic = s->tracks[1];
  const auto& scr = s->tracks[2];
  const SessionIndex idx = load(s->id);
  // Makes sure the percent sign really is in the output path; without it the pattern check further
  // down would prove nothing.
  ASSERT_NE(idx.proxies_dir.string().find("100% salud"), std::string::npos);

  RecordingSink sink;
  ToolLog log;
  auto d = media::derive::build(ctx(), idx, sink);
  ASSERT_TRUE(d) << d.error().log_text();
  const fs::path P = idx.proxies_dir;
  EXPECT_EQ(d->preview, (P / "previa.mp4").string());
  EXPECT_TRUE(d->preview_has_video);
  EXPECT_EQ(d->preview_track_id, cam.id);
  // The camera gets no proxy of its own, since the preview already shows it.
  ASSERT_EQ(d->tracks.size(), 1u);
  EXPECT_EQ(d->tracks[0], (media::derive::TrackProxy{scr.id, TrackKind::Screen, (P / ("pista-" + scr.id + ".mp4")).string(), 960, 540}));
  ASSERT_EQ(d->waveforms.size(), 1u);
  EXPECT_EQ(d->waveforms[0].track_id, mic.id);
  ASSERT_EQ(d->thumbs.size(), 2u);
  EXPECT_EQ(d->thumbs[0].track_id, cam.id);
  EXPECT_EQ(d->thumbs[0].count, 2u);
  EXPECT_EQ(d->thumbs[1].track_id, scr.id);
  EXPECT_EQ(d->duration_ns, 8 * kSec);
  EXPECT_EQ(d->fingerprint, media::derive::fingerprint(*s));
  // What build returns and what it stores must be the same record, because a later build answers
  // from the stored one.
  EXPECT_EQ(media::state::get<Derivatives>(ctx(), s->id, media::state::StateColumn::Derivatives)->value(), *d);

  auto preview = media::session::probe(P / "previa.mp4");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 160u);
  EXPECT_EQ(preview->height, 90u);
  EXPECT_TRUE(preview->has_audio);
  EXPECT_EQ(preview->sample_rate, 48000u);
  const std::string wave = read_file(P / ("onda-" + mic.id + ".json"));
  EXPECT_EQ(wave.rfind(R"({"bucket_ms":40,"peaks":[)", 0), 0u);
  EXPECT_TRUE(wave.ends_with(R"(],"schema_version":1,"track_id":")" + mic.id + R"("})"));
  // 8 s / 40 ms is 200 peaks with 199 commas between them, and 3 more separate the four keys: 202.
  EXPECT_EQ(std::count(wave.begin(), wave.end(), ','), 200 + 2);  // 8 s of 40-ms peaks
  EXPECT_TRUE(fs::is_regular_file(P / ("miniaturas-" + cam.id) / "m_00002.jpg"));

  // The preview's argument list (the work folder's lists named by their label).
  const auto calls = log.calls_of("ffmpeg");
  ASSERT_EQ(calls.size(), 5u);  // preview, screen proxy, waveform, two strips
  auto a = calls[0].args;
  ASSERT_GT(a.size(), 30u);
  EXPECT_EQ(fs::path(a[17]).filename(), "previa-v.ffconcat");
  EXPECT_EQ(fs::path(a[27]).filename(), "previa-a.ffconcat");
  // The folder's name varies from run to run, so only its prefix is checked, and both list paths
  // are replaced before the full comparison.
  EXPECT_EQ(fs::path(a[17]).parent_path().filename().string().rfind(".trabajo-derivados-", 0), 0u);
  a[17] = "V";
  a[27] = "A";
  // Order matters: -itsoffset acts on the input that follows it. The single quotes keep the comma
  // inside min() from ending the filter. Heights are cut to an even number and to 540 at most, and
  // -2 gives a matching even width, as yuv420p needs. A -g of 15 at 30 fps puts key frames at most
  // half a second apart. The output is a hidden partial file, not the final name.
  EXPECT_EQ(a, (std::vector<std::string>{
                   "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1", "-y",
                   "-itsoffset", "0.000000", "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i", "V",
                   "-itsoffset", "0.000000", "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i", "A",
                   "-filter_complex",
                   "[0:v]fps=30:start_time=0,scale=-2:'min(540,trunc(ih/2)*2)',format=yuv420p[v];"
                   "[1:a]aresample=48000:async=1:first_pts=0[a]",
                   "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "27", "-g", "15",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-movflags", "+faststart",
                   "-t", "8.000000", (P / ".previa.mp4.parcial.mp4").string()}));
  const auto& thumbs = calls[3].args;
  // FFmpeg reads this path as a numbering pattern, so the folder's percent sign is doubled. The
  // preview's path above is no pattern and keeps a single one.
  EXPECT_NE(thumbs.back().find("100%% salud"), std::string::npos);
  EXPECT_TRUE(thumbs.back().ends_with("/miniaturas-" + cam.id + "/m_%05d.jpg"));
  EXPECT_FALSE(fs::exists(P / ".previa.mp4.parcial.mp4"));

  // Progress: three steps; the last report announces the overview band at 2/3.
  ASSERT_FALSE(sink.reports.empty());
  EXPECT_FLOAT_EQ(*sink.reports.back().first, 2.0f / 3.0f);
  EXPECT_EQ(sink.reports.back().second, "Calculando forma de onda y miniaturas");
  for (const auto& r : sink.reports) {
    if (r.second == "Creando proxy de previsualización") {
      // Strict bounds: a step's own reports stay below the point where the next band starts.
      EXPECT_LT(*r.first, 1.0f / 3.0f);
    }
    if (r.second == "Creando proxy de pista") {
      EXPECT_LT(*r.first, 2.0f / 3.0f);
    }
  }

  // Unchanged: the stored record, no process. A lost waveform does not count; a lost proxy does.
  {
    ToolLog again;
    fs::remove(P / ("onda-" + mic.id + ".json"));
    // The index is loaded afresh, so the match rests on the stored record and not on anything kept
    // in memory.
    auto second = media::derive::build(ctx(), load(s->id), sink);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *d);
    EXPECT_TRUE(again.calls().empty());
  }
  fs::remove(P / ("pista-" + scr.id + ".mp4"));
  ToolLog third;
  auto rebuilt = media::derive::build(ctx(), load(s->id), sink);
  ASSERT_TRUE(rebuilt) << rebuilt.error().log_text();
  // The rebuild is complete, not limited to the missing proxy: all five commands run again, which
  // also brings back the waveform removed earlier.
  EXPECT_EQ(third.calls_of("ffmpeg").size(), 5u);
  EXPECT_TRUE(fs::exists(P / ("onda-" + mic.id + ".json")));
}

TEST_F(Derive, OddHeightsAndLateStart) {
  // A 640x361 camera starting 2.5 s into the session, and a 640x361 screen.
  make(root() / "ses" / "cam" / "0.mkv", "color=c=red:s=640x361:r=30:d=2,format=yuv444p", {"-c:v", "libx264"});
  make(root() / "ses" / "scr" / "0.mkv", "color=c=blue:s=640x361:r=30:d=2,format=yuv444p", {"-c:v", "libx264"});
  // The file lasts 2 s but is placed from 2.5 to 4.5 s of the session, so its own clock and the
  // session's differ.
  auto s = session("impar", root() / "ses",
                   {track("cam", TrackKind::Camera, "cam", {segment(0, "0.mkv", 2'500'000'000, 4'500'000'000)}),
                    track("scr", TrackKind::Screen, "scr", {segment(0, "0.mkv", 0, 2 * kSec)})});
  ASSERT_TRUE(ctx().store->put(s));
  ToolLog log;
  RecordingSink sink;
  auto d = media::derive::build(ctx(), load("impar"), sink);
  ASSERT_TRUE(d) << d.error().log_text();
  ASSERT_EQ(d->tracks.size(), 1u);
  // 361 is cut to 360, and 640 × 360 / 361 = 638.2, whose nearest even number is 638.
  EXPECT_EQ(d->tracks[0].width, 638u);
  EXPECT_EQ(d->tracks[0].height, 360u);
  EXPECT_TRUE(d->waveforms.empty());  // no sound anywhere
  const auto calls = log.calls_of("ffmpeg");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].args[8], "-itsoffset");
  // The late start becomes the input's offset, which keeps the preview on the session's clock.
  EXPECT_EQ(calls[0].args[9], "2.500000");
  const auto filter = std::find(calls[0].args.begin(), calls[0].args.end(), "-filter_complex");
  ASSERT_NE(filter, calls[0].args.end());
  // Without sound there is a single input and no audio chain, and so no audio codec option either.
  EXPECT_EQ(*(filter + 1), "[0:v]fps=30:start_time=0,scale=-2:'min(540,trunc(ih/2)*2)',format=yuv420p[v]");
  EXPECT_EQ(std::count(calls[0].args.begin(), calls[0].args.end(), "-c:a"), 0);
  auto preview = media::session::probe(*d->preview);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->height, 360u);
}

TEST_F(Derive, SoundOnlyNothingAndCancellation) {
  make(root() / "voz" / "mic" / "0.mka", "sine=f=440:sample_rate=48000:d=2", {"-c:a", "pcm_s16le"});
  auto voice = session("voz", root() / "voz", {track("mic", TrackKind::Microphone, "mic", {segment(0, "0.mka", 0, 2 * kSec)}, 48000)});
  ASSERT_TRUE(ctx().store->put(voice));
  RecordingSink sink;
  auto d = media::derive::build(ctx(), load("voz"), sink);
  ASSERT_TRUE(d) << d.error().log_text();
  // With no picture the preview is an audio file under another extension, so callers must use the
  // recorded path and not assume previa.mp4.
  EXPECT_TRUE(d->preview->ends_with("/previa.m4a"));
  EXPECT_FALSE(d->preview_has_video);
  EXPECT_FALSE(d->preview_track_id);
  EXPECT_TRUE(d->tracks.empty() && d->thumbs.empty());
  ASSERT_EQ(d->waveforms.size(), 1u);
  auto info = media::session::probe(*d->preview);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_video);
  EXPECT_EQ(info->audio_codec, "aac");

  // A session with clicks alone has nothing to play. Build still succeeds, with no preview and no
  // process started, and the clicks' 1 s does not count towards the duration.
  auto empty = session("vacia", root() / "vacia", {track("k", TrackKind::Clicks, "clics", {segment(0, "c.jsonl", 0, kSec)})});
  ASSERT_TRUE(ctx().store->put(empty));
  RecordingSink one;
  ToolLog none;
  auto e = media::derive::build(ctx(), load("vacia"), one);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->preview);
  EXPECT_EQ(e->duration_ns, 0);
  EXPECT_TRUE(none.calls().empty());
  ASSERT_EQ(one.reports.size(), 1u);
  // This fits two steps, preview and overview, with no track proxy between them: the last band
  // starts at 1/2, as it did at 2/3 with three.
  EXPECT_FLOAT_EQ(*one.reports[0].first, 0.5f);

  // Cancelled between the two screen proxies: the preview and the first proxy stay, nothing stored.
  make(root() / "dos" / "a" / "0.mkv", "color=c=red:s=64x36:r=30:d=2", {"-c:v", "libx264"});
  make(root() / "dos" / "b" / "0.mkv", "color=c=red:s=64x36:r=30:d=2", {"-c:v", "libx264"});
  make(root() / "dos" / "c" / "0.mkv", "color=c=red:s=64x36:r=30:d=2", {"-c:v", "libx264"});
  auto two = session("dos", root() / "dos",
                     {track("a", TrackKind::Camera, "a", {segment(0, "0.mkv", 0, 2 * kSec)}),
                      track("b", TrackKind::Screen, "b", {segment(0, "0.mkv", 0, 2 * kSec)}),
                      track("c", TrackKind::Screen, "c", {segment(0, "0.mkv", 0, 2 * kSec)})});
  ASSERT_TRUE(ctx().store->put(two));
  // The second look must fall after the proxy of b is finished and before that of c starts. Adding
  // or removing a look inside build moves the stopping point and calls for another number here.
  CancelAtLook cancel(2);
  const SessionIndex idx = load("dos");
  auto c = media::derive::build(ctx(), idx, cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), contracts::AppError::cancelled());
  EXPECT_TRUE(fs::exists(idx.proxies_dir / "previa.mp4"));
  EXPECT_TRUE(fs::exists(idx.proxies_dir / "pista-b.mp4"));
  EXPECT_FALSE(fs::exists(idx.proxies_dir / "pista-c.mp4"));
  // Reading the column succeeds but finds nothing, so a later build has no half-finished record to
  // reuse.
  EXPECT_FALSE(media::state::get<Derivatives>(ctx(), "dos", media::state::StateColumn::Derivatives)->has_value());
  // The temporary work folder must be gone after a cancelled build as well.
  for (const auto& entry : fs::directory_iterator(idx.proxies_dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".trabajo-", 0), std::string::npos);
  }
}

}  // namespace derive_test
