/*
 * Tests how an edit list becomes an MP4 file through FFmpeg. The first group checks parts that
 * need no full render: the argument vector, the graph option, the preset, the staged fonts, and
 * the balanced expressions compared with nested ones as evaluated by FFmpeg. The second group
 * shares one context and one synthetic session, built once for the suite; each test fills the
 * tracks of its own fresh edit list, renders it, and then probes the file or decodes single frames
 * to look at pixels. Because the context and its database are shared, a test that stores something
 * there has to remove it before the next one runs.
 */
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/proc/runner.hpp"
#include "contracts/brand_records.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_brand.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/temp_dir.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/render/expr.hpp"
#include "media/render/render.hpp"
#include "media/render/renderer.hpp"
#include "media/session/probe.hpp"
#include "media/session/text.hpp"
#include "media/subs/ass.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"

namespace render_test {

using namespace edl_builders;
namespace fs = std::filesystem;
using namespace media::render;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
using contracts::media::NormRect;
using media_test::kSec;





// The default 270 × 480 is also written out in expect_mp4() and luma(), and the pixel positions in
// the tests are worked out from it, so changing it here means changing those too. Both defaults
// are even, as the render's size check demands.
contracts::media::ExportSettings settings(std::uint32_t w = 270, std::uint32_t h = 480) {
  contracts::media::ExportSettings s;
  s.width = w;
  s.height = h;
  s.fps = 30;
  s.crf = 28;
  s.audio_kbps = 128;
  s.audio_sample_rate = 48000;
  s.burn_subtitles = true;
  return s;
}

// ---- the argument vector and the small rules around the run --------------------------------------

TEST(RenderEntry, ArgumentVector) {
  contracts::media::EditDecisionList list;
  list.id = "edl-1";
  list.piece_id = "pieza-1";
  list.title = "Título; con 'comillas' y $(nada)";
  list.revision = 3;
  // 12'500 ms is the whole piece, and it comes back as the last "-t 12.500000" in the expected
  // vector. The "-t 1.250000" near the front belongs to the plan's input, and its place before
  // "-i" is what makes FFmpeg apply it to that input instead of the output.
  list.duration_ns = 12'500 * kMs;
  RenderPlan plan;
  plan.inputs = {"-t", "1.250000", "-i", "in0.ffconcat"};
  auto s = settings(1080, 1920);
  // The nearest float to 29.97 lies slightly below it, so six decimals print as 29.969999. The
  // keyframe interval is two seconds of frames: 2 × 29.97 = 59.94, rounded to 60.
  s.fps = 29.97f;
  // The title and the output path hold quotes, a semicolon, a space and $(nada), yet each appears
  // as one unescaped element: the vector holds whole arguments, so no shell quoting belongs in it.
  const std::vector<std::string> want{
      "-y", "-t", "1.250000", "-i", "in0.ffconcat", "-filter_complex_script", "grafo.txt", "-map", "[vout]", "-map",
      "[aout]", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-profile:v", "high", "-pix_fmt", "yuv420p",
      "-r", "29.969999", "-g", "60", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-movflags",
      "+faststart", "-metadata", "title=Título; con 'comillas' y $(nada)", "-metadata",
      "comment=Lumivale 1.0.0 \xC2\xB7 pieza pieza-1 \xC2\xB7 EDL edl-1 rev. 3", "-metadata",
      "creation_time=2026-01-01T00:00:00Z", "-t", "12.500000", "/tmp/salida final.mp4"};
  const EncodeArgs encode{"-filter_complex_script", "ultrafast", s, list, "2026-01-01T00:00:00Z", "/tmp/salida final.mp4"};
  EXPECT_EQ(render_args(plan, encode), want);
  // A Spanish numeric locale changes no number.
  if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
    // Under a Spanish locale, printf-style formatting would write "12,500000", which FFmpeg would
    // not read as the same number. The check is skipped on machines without that locale, and the C
    // locale is put back for the tests that follow.
    EXPECT_EQ(render_args(plan, encode), want);
    std::setlocale(LC_ALL, "C");
  }

  // The inputs are on the left and the expected argument texts below: q is the CRF, b the audio
  // bitrate, r the frame rate and g the keyframe interval.
  struct Clamp {
    std::uint8_t crf;
    std::uint32_t kbps;
    float fps;
    const char *q, *b, *r, *g;
  };
  // The rows sit below, inside and above the limits: CRF is held to 10–40 (0 gives 10, 51 gives
  // 40) and audio to 64–320 kbit/s (32 gives 64k, 512 gives 320k). A frame rate of 0 would give an
  // interval of 0, so the interval has a floor of 1.
  for (const auto& c : std::vector<Clamp>{{0, 32, 30, "10", "64k", "30.000000", "60"},
                                          {23, 128, 0, "23", "128k", "0.000000", "1"},
                                          {51, 512, 25, "40", "320k", "25.000000", "50"}}) {
    // Changing s after encode was built has to show in the next vector, so encode must refer to s
    // instead of holding a copy. The same s therefore has to stay alive as long as encode is used.
    s.crf = c.crf;
    s.audio_kbps = c.kbps;
    s.fps = c.fps;
    const auto a = render_args(plan, encode);
    // The indices count from "-y" at 0 with the plan's four input arguments included, which puts
    // the CRF value at 16, the rate at 22, the interval at 24 and the audio bitrate at 28. A
    // longer input list or a new option before them shifts these numbers.
    EXPECT_EQ(a[16], c.q);
    EXPECT_EQ(a[28], c.b);
    EXPECT_EQ(a[22], c.r);
    EXPECT_EQ(a[24], c.g);
  }
}

TEST(RenderEntry, GraphOptionAndPreset) {
  // From major version 7 the graph is read with the "-/option" form, which loads an option's value
  // from a file. An "n" before the number, as in release tags, must not hide the version.
  for (const char* v : {"ffmpeg version 7.1.1 Copyright", "ffmpeg version n7.0.2-static"}) {
    EXPECT_EQ(graph_option(std::string(v)), "-/filter_complex") << v;
  }
  // Older versions keep the script option, and so does any text without a readable major number: a
  // git build such as N-112233, a missing version or "x.1".
  for (const char* v : {"ffmpeg version 6.1.2", "ffmpeg version N-112233-gdeadbeef", "ffmpeg version", "ffmpeg version x.1",
                        "ffmpeg version 5.1.9-0+deb12u1 Copyright"}) {
    EXPECT_EQ(graph_option(std::string(v)), "-filter_complex_script") << v;
  }
  // No version text at all is handled like an unreadable one.
  EXPECT_EQ(graph_option(std::nullopt), "-filter_complex_script");

  struct Preset {
    const char* env;
    const char* want;
  };
  // The variable counts only when it matches an accepted name exactly. Another case or a trailing
  // space falls back to "medium", and so does "placebo", although x264 has a preset of that name.
  for (const auto& p : std::vector<Preset>{{nullptr, "medium"},
                                           {"veryfast", "veryfast"},
                                           {"VeryFast", "medium"},
                                           {"veryfast ", "medium"},
                                           {"placebo", "medium"}}) {
    if (p.env) {
      ::setenv("LUMIVALE_X264_PRESET", p.env, 1);
    } else {
      ::unsetenv("LUMIVALE_X264_PRESET");
    }
    EXPECT_EQ(default_preset(), p.want) << (p.env ? p.env : "(unset)");
  }
  ::unsetenv("LUMIVALE_X264_PRESET");
}

TEST(RenderEntry, BrandFonts) {
  test_support::TempDir dir("render-fonts");
  const fs::path fonts = dir.path() / "marca" / "fuentes";
  const fs::path work = dir.path() / "w";
  fs::create_directories(work);
  // The brand's font folder does not exist yet. That is a plain "no fonts" answer, and no empty
  // folder may be left in the work directory.
  EXPECT_FALSE(stage_brand_fonts(fonts, work));
  EXPECT_FALSE(fs::exists(work / "fuentes"));
  // The extension test ignores case, so A.TTF counts. The file named ".ttf" does not, because
  // std::filesystem treats a name with just a leading dot as a stem without an extension.
  for (const char* name : {"A.TTF", "b.otf", "notas.txt", ".ttf"}) media_test::write_file(fonts / name, "x");
  EXPECT_TRUE(stage_brand_fonts(fonts, work));
  std::vector<std::string> staged;
  for (const auto& e : fs::directory_iterator(work / "fuentes")) staged.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(staged.begin(), staged.end());
  EXPECT_EQ(staged, (std::vector<std::string>{"A.TTF", "b.otf"}));
  // With A.TTF and b.otf this makes 72 usable fonts, of which 64 may be staged. The old folder is
  // removed first so that the count shows the second call alone.
  for (int i = 0; i < 70; ++i) media_test::write_file(fonts / ("f" + std::to_string(i) + ".ttf"), "x");
  fs::remove_all(work / "fuentes");
  EXPECT_TRUE(stage_brand_fonts(fonts, work));
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "fuentes"), fs::directory_iterator()), 64);
}

// Balanced forms against the plain nested chains, sample by sample through FFmpeg's own evaluator.
std::string samples(const std::string& expr, const fs::path& dir) {
  // The single quotes keep the commas inside the expression from being read as separators between
  // filters.
  media_test::write_file(dir / "g.txt", "aevalsrc=exprs='" + expr + "':s=200:d=12[out]");
  auto program = core::proc::ffmpeg();
  EXPECT_TRUE(program);
  core::proc::RunOptions options;
  // The graph is named by the relative path g.txt, so the run has to start in the folder that
  // holds it.
  options.cwd = dir;
  auto out = core::proc::run(*program,
                             {"-hide_banner", "-nostdin", "-v", "error", "-filter_complex_script", "g.txt", "-map", "[out]",
                              "-f", "f64le", "-"},
                             options);
  EXPECT_TRUE(out && out->success) << (out ? out->stderr : out.error().log_text());
  return out ? out->stdout : std::string();
}

TEST(RenderEntry, BalancedFormsSampleAlike) {
  media_test::FakeTools::get();
  test_support::TempDir dir("render-eval");
  // The fixed seed gives the same keys and windows on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Keyframe> keys;
  for (int i = 0; i < 60; ++i) {
    const auto easing = static_cast<contracts::media::Easing>(i % 3);
    // Times are drawn from 0 to 11 s and not put in order, so the key list reaches both forms
    // unsorted. Sampling runs to 12 s, which also covers the stretch after the last key.
    const std::int64_t t = static_cast<std::int64_t>(u(rng) * 11 * kSec);
    keys.push_back({t, u(rng) * 4 - 2, easing});
    if (i % 7 == 0) keys.push_back({t, u(rng), contracts::media::Easing::Linear});  // equal times
  }
  const std::string nested = samples(keyframe_expr_nested(keys, "t"), dir.path());
  // 200 samples × 12 s × 8 bytes = 19200. Without this check two failed runs would both return
  // empty strings and compare as equal.
  ASSERT_EQ(nested.size(), 200u * 12 * 8);
  EXPECT_EQ(samples(keyframe_expr_balanced(keys, "t"), dir.path()), nested);

  std::vector<Branch> branches;
  for (int i = 0; i < 60; ++i) {
    const double a = u(rng) * 11;
    // Windows last up to 2 s and overlap, so both forms must agree on which branch wins. Each
    // branch yields its index plus t, which tells the branches apart, and that is never negative,
    // so the fallback of -1 cannot be mistaken for one.
    branches.emplace_back("between(t," + media::session::fixed6(a) + "," + media::session::fixed6(a + u(rng) * 2) + ")",
                          std::to_string(i) + "+t");
  }
  const std::string chosen = samples(select_nested(branches, "-1"), dir.path());
  EXPECT_EQ(samples(select_balanced(branches, "-1"), dir.path()), chosen);

  std::vector<std::string> factors;
  for (int i = 0; i < 40; ++i) {
    const double a = i * 0.3;
    // The windows start 0.3 s apart and last 0.2 s, the last ending at 11.9 s. Multiplying by 0.5
    // or 1 is exact in binary floating point, so regrouping the product cannot change a bit and
    // byte equality is a fair test.
    factors.push_back("if(between(t," + media::session::fixed6(a) + "," + media::session::fixed6(a + 0.2) + "),0.5,1)");
  }
  std::string chain;
  for (const auto& f : factors) chain += (chain.empty() ? "" : "*") + f;
  EXPECT_EQ(samples(product_balanced(factors), dir.path()), samples(chain, dir.path()));
}

// ---- real renders ----------------------------------------------------------------------------------

// One context and one short synthetic session (camera, voice, screen and clicks) for the suite.
class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_test::FakeTools::get();
    dir_ = new test_support::TempDir("render");
    auto ctx = core::context::AppContext::init(
        {dir_->path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = new std::shared_ptr<core::context::AppContext>(*ctx);
    auto project = core::projects::ensure_default(*(*ctx_)->db, *(*ctx_)->paths);
    ASSERT_TRUE(project);
    media_test::write_file(dir_->path() / "espeak-ng", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir_->path() / "espeak-ng", fs::perms::owner_all);
    ::setenv("LUMIVALE_ESPEAK_NG", (dir_->path() / "espeak-ng").c_str(), 1);
    auto s = media::fixtures::create_session(**ctx_, "Render", 4, 160, 90, true, false, project->id);
    ::unsetenv("LUMIVALE_ESPEAK_NG");
    ASSERT_TRUE(s) << s.error().log_text();
    session_id_ = new std::string(s->id);
  }
  static void TearDownTestSuite() {
    // The context keeps its data under dir_, so it is released before the folder goes. Deleting
    // pointers that are still null after a failed set-up does nothing.
    delete ctx_;
    delete session_id_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(ctx_ && session_id_);
    // The index is loaded afresh for each test, so changes a test makes to index_ or list_ do not
    // reach the next one.
    auto index = media::session::SessionIndex::load(ctx(), *session_id_);
    ASSERT_TRUE(index) << index.error().log_text();
    index_.emplace(std::move(*index));
    for (const auto& t : index_->session.tracks) {
      if (t.kind == media_test::TrackKind::Screen) screen_ = t.id;
      if (t.kind == media_test::TrackKind::Camera) camera_ = t.id;
      if (t.kind == media_test::TrackKind::Microphone) mic_ = t.id;
    }
    list_.id = contracts::ids::new_id();
    list_.piece_id = "pieza";
    list_.session_id = index_->session.id;
    list_.title = "Prueba de render";
    // The list's canvas is 540 × 960 while settings() asks for 270 × 480. Both are 9:16, so the
    // render has to scale by half without changing the shape.
    list_.width = 540;
    list_.height = 960;
    list_.duration_ns = 3 * kSec;
  }

  static core::context::AppContext& ctx() { return **ctx_; }
  // One folder per test, named after the running test, so that outputs do not mix. It is not
  // created here: most tests pass a path below it and leave it to the render to make the folders.
  fs::path root() const { return dir_->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  static inline test_support::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<core::context::AppContext>* ctx_ = nullptr;
  static inline std::string* session_id_ = nullptr;

  contracts::media::Media media(const std::string& track, std::int64_t a, std::int64_t b) {
    contracts::media::Media m;
    m.session_id = index_->session.id;
    m.track_id = track;
    m.source = {a, b};
    return m;
  }

  contracts::Status render(const fs::path& out, contracts::traits::ProgressSink& sink) {
    return render_edl(ctx(), *index_, list_, settings(), RenderOptions{"ultrafast", true}, out, sink);
  }

  // The file's facts, and whether its index comes before its media data.
  void expect_mp4(const fs::path& out, double seconds) {
    auto info = media::session::probe(out);
    ASSERT_TRUE(info) << info.error().log_text();
    EXPECT_EQ(info->video_codec, "h264");
    EXPECT_EQ(info->audio_codec, "aac");
    EXPECT_EQ(info->pix_fmt, "yuv420p");
    EXPECT_EQ(info->width, 270u);
    EXPECT_EQ(info->height, 480u);
    EXPECT_EQ(info->sample_rate, 48000u);
    auto doc = media::session::probe_json(out);
    ASSERT_TRUE(doc);
    // The container's duration may differ by 0.1 s, which is three frames at 30 fps.
    EXPECT_NEAR(std::stod((*doc)["format"]["duration"].get<std::string>()), seconds, 0.1);
    const std::string bytes = media_test::read_file(out);
    // With "moov" ahead of "mdat", a player can start before it has the whole file; this is the
    // effect of "+faststart" in the arguments.
    const auto moov = bytes.find("moov"), mdat = bytes.find("mdat");
    EXPECT_LT(moov, mdat);
  }

  // The mean luminance of a box of the frame at `t` seconds.
  double luma(const fs::path& file, const std::string& t, int x0, int y0, int x1, int y1) {
    auto program = core::proc::ffmpeg();
    auto out = core::proc::run(*program,
                               {"-hide_banner", "-nostdin", "-v", "error", "-ss", t, "-i", file.string(), "-frames:v", "1",
                                "-vf", "format=gray", "-f", "rawvideo", "-"},
                               {});
    EXPECT_TRUE(out && out->success);
    // A gray frame has one byte per pixel, so a full one is 270 × 480 = 129600 bytes and pixel (x,
    // y) sits at y × 270 + x. The box excludes x1 and y1. The cast to unsigned char matters
    // because a plain char may be signed, which would turn bright pixels negative.
    if (!out || out->stdout.size() != 270u * 480u) return -1;
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += static_cast<unsigned char>(out->stdout[static_cast<std::size_t>(y * 270 + x)]);
    return sum / ((x1 - x0) * (y1 - y0));
  }

  std::vector<fs::path> work_folders(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      // rfind with position 0 can match at the start alone, so this is a "begins with" test.
      if (e.path().filename().string().rfind(".trabajo-render-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  std::optional<media::session::SessionIndex> index_;
  std::string screen_, camera_, mic_;
  contracts::media::EditDecisionList list_;
};

TEST_F(RenderTest, ChecksComeFirst) {
  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))})};
  contracts::traits::NoProgress sink;
  const fs::path out = root() / "salidas" / "a.mp4";
  // 1081 is odd. 14 × 14 is even and still gets the same message, so the size check covers more
  // than parity.
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1920, 1081}, {14, 14}}) {
    auto st = render_edl(ctx(), *index_, list_, settings(w, h), RenderOptions{"ultrafast", true}, out, sink);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Las dimensiones de exportación deben ser pares.");
  }
  auto other = list_;
  other.session_id = "otra";
  EXPECT_EQ(render_edl(ctx(), *index_, other, settings(), {"ultrafast", true}, out, sink).error().message,
            "La EDL no corresponde a esta sesión.");
  list_.duration_ns = 0;
  EXPECT_EQ(render(out, sink).error().message, "La pieza no tiene duración.");
  // None of the refused renders may have created the output folder, which shows that the checks
  // run before anything is written.
  EXPECT_FALSE(fs::exists(out.parent_path()));
  // The duration is restored so that the next error comes from the path: "/" has no file name to
  // write to.
  list_.duration_ns = 3 * kSec;
  EXPECT_EQ(render("/", sink).error().message, "Ruta de salida no válida.");
}

TEST_F(RenderTest, ScreenAndVoiceWithDefaultAudio) {
  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))}),
                  track(EdlTrackKind::Audio, {item(0, 3 * kSec, media(mic_, 0, 3 * kSec))})};
  media_test::RecordingSink sink;
  const fs::path out = root() / "salidas" / "basica.mp4";
  auto st = render(out, sink);
  ASSERT_TRUE(st) << st.error().log_text();
  expect_mp4(out, 3.0);
  EXPECT_TRUE(work_folders(out.parent_path()).empty());
  ASSERT_FALSE(sink.reports.empty());
  // Without titles or subtitles the last progress text is the plain one; the next test expects the
  // wording for a piece with texts.
  EXPECT_EQ(sink.reports.back().second, "Renderizando vídeo");
  EXPECT_GT(luma(out, "1.5", 100, 200, 170, 280), 120);  // the light screen shows through
}

// Puts the item types side by side so that their filters must work in one graph. The checks cover
// the run's success and the file's facts, not how each effect looks.
TEST_F(RenderTest, EveryFeatureInOneRun) {
  using namespace contracts::media;
  auto cropped = media(screen_, 0, 3 * kSec);
  cropped.crop = NormRect{0.25, 0, 0.5, 1};
  auto w1 = media(camera_, 0, 1500 * kMs);
  w1.shape = WebcamShape::Rounded;
  w1.placement = NormRect{0.6, 0.7, 0.3, 0.2};
  // The second webcam item starts where the first ends, at 1.5 s, with another shape. The
  // crossfade from 1.3 to 1.7 s is centred on that cut, which the voice items share.
  auto w2 = media(camera_, 1500 * kMs, 3 * kSec);
  w2.shape = WebcamShape::Circle;
  w2.placement = NormRect{0.6, 0.7, 0.3, 0.2};
  auto a2 = media(mic_, 1500 * kMs, 3 * kSec);
  a2.gain_db = -3;
  const std::vector<Keyframe> moving{{0, 0.1, Easing::Linear}, {2 * kSec, 0.5, Easing::EaseInOut}, {3 * kSec, 0.4, Easing::Hold}};
  list_.audio.noise_reduction = 0.4f;
  list_.tracks = {
      track(EdlTrackKind::Screen, {item(0, 3 * kSec, cropped)}),
      track(EdlTrackKind::Webcam, {item(0, 1500 * kMs, w1), item(1500 * kMs, 3 * kSec, w2)}),
      track(EdlTrackKind::Audio, {item(0, 1500 * kMs, media(mic_, 0, 1500 * kMs)), item(1500 * kMs, 3 * kSec, a2)}),
      track(EdlTrackKind::Masks, {item(0, 3 * kSec, Mask{MaskEffect::Blur, moving, at(0.1), at(0.3), at(0.1), 0.6f, true, {}}),
                                  item(kSec, 2 * kSec, Mask{MaskEffect::Pixelate, at(0.5), at(0.3), at(0.2), at(0.1), 0.5f, true, {}}),
                                  item(2 * kSec, 3 * kSec, Mask{MaskEffect::Solid, at(0.1), at(0.6), at(0.2), at(0.1), 1.0f, true, {}})}),
      track(EdlTrackKind::Overlays,
            {item(0, 3 * kSec, CursorHighlight{0.04f, "#FF3030"}),
             item(500 * kMs, 2 * kSec, Zoom{{{500 * kMs, 1, Easing::EaseInOut}, {kSec, 1.6, Easing::Linear}}, at(0.4), at(0.4), true, false}),
             item(1500 * kMs, 2500 * kMs, Zoom{at(1.3), {}, {}, false, false}),
             item(0, 3 * kSec, RegionHighlight{at(0.1), at(0.1), at(0.4), at(0.2), true, 0.5f, std::nullopt, false}),
             item(kSec, 2 * kSec, RegionHighlight{moving, at(0.5), at(0.2), at(0.2), false, 0.0f, "#30FF30", false})}),
      track(EdlTrackKind::Transitions,
            {item(0, 300 * kMs, Transition{TransitionStyle::Fade, 300}),
             item(1300 * kMs, 1700 * kMs, Transition{TransitionStyle::Crossfade, 400}),
             item(2100 * kMs, 2300 * kMs, Transition{TransitionStyle::DipToBlack, 200}),
             item(2700 * kMs, 3 * kSec, Transition{TransitionStyle::Fade, 300})}),
      track(EdlTrackKind::Subtitles, {item(0, 1400 * kMs, Subtitle{"La salud pública\nimporta"}),
                                      item(1500 * kMs, 2900 * kMs, Subtitle{"Segunda línea"})}),
      track(EdlTrackKind::Overlays, {item(0, 1400 * kMs, SubtitleEmphasis{{"salud pública"}})}),
      track(EdlTrackKind::Titles,
            {item(0, kSec, Title{"Dra. Ficticia", std::string("Medicina de familia"), "LOWER_THIRD"}),
             item(0, 3 * kSec, Title{"Capítulo 1", std::nullopt, "CHAPTER_LABEL"}),
             item(kSec, 1800 * kMs, Title{"Dato clave", std::string("Uno de cada tres adultos"), "CONTEXT_CARD"}),
             item(2500 * kMs, 3 * kSec, Title{"Gracias", std::nullopt, "END_CARD"})}),
      track(EdlTrackKind::Citations, {item(kSec, 3 * kSec, Citation{"s", std::nullopt, "NEJM 2015;373:2103"})}),
  };
  media_test::RecordingSink sink;
  const fs::path out = root() / "salidas" / "completa.mp4";
  auto st = render(out, sink);
  ASSERT_TRUE(st) << st.error().log_text();
  expect_mp4(out, 3.0);
  EXPECT_EQ(sink.reports.back().second, "Renderizando vídeo con textos");
}

TEST_F(RenderTest, LongKeyframeListsAndHiddenMasks) {
  using namespace contracts::media;
  std::vector<Keyframe> path;
  // 200 keys 15 ms apart fill the 3 s exactly, and each zoom item below spans one such step. Lists
  // this long would nest very deeply if each key wrapped the next, which is what the balanced
  // forms avoid.
  for (int i = 0; i < 200; ++i) path.push_back({i * 15 * kMs, 0.25 + 0.001 * (i % 10), Easing::Linear});
  std::vector<EdlItem> zooms;
  for (int i = 0; i < 200; ++i) {
    zooms.push_back(item(i * 15 * kMs, (i + 1) * 15 * kMs, Zoom{{{i * 15 * kMs, 1 + (i % 5) * 0.1, Easing::Linear}},
                                                                at(0.5), at(0.5), true, false}));
  }
  // The final argument hides the masks track. Hiding it must not uncover what the mask covers, so
  // the solid box still has to be drawn.
  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))}),
                  track(EdlTrackKind::Overlays, zooms),
                  track(EdlTrackKind::Masks, {item(0, 3 * kSec, Mask{MaskEffect::Solid, path, at(0.25), at(0.5), at(0.5),
                                                                    1.0f, true, {}})},
                        true)};
  media_test::RecordingSink sink;
  // At 1.5 s step 100 begins, where the zoom is 1 and the mask's x is 0.25. The mask then covers
  // about x 67–202 and y 120–360 of the 270 × 480 frame, so the first box measured below lies
  // inside it and the second well outside.
  const fs::path out = root() / "salidas" / "mascara.mp4";
  auto st = render(out, sink);
  ASSERT_TRUE(st) << st.error().log_text();
  // The hidden track's mask covers the middle of the picture; the corners stay light.
  EXPECT_LT(luma(out, "1.5", 110, 200, 160, 280), 30);
  EXPECT_GT(luma(out, "1.5", 5, 5, 40, 40), 120);
}

// The colour of one pixel of the frame at `t` seconds, as 8-bit RGB.
std::array<int, 3> pixel(const fs::path& file, const std::string& t, int x, int y, int width) {
  auto program = core::proc::ffmpeg();
  auto out = core::proc::run(*program,
                             {"-hide_banner", "-nostdin", "-v", "error", "-ss", t, "-i", file.string(), "-frames:v", "1",
                              "-vf", "format=rgb24", "-f", "rawvideo", "-"},
                             {});
  EXPECT_TRUE(out && out->success);
  // RGB takes three bytes per pixel. The row is widened to size_t before multiplying, so the
  // offset is not computed in int.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  if (!out || out->stdout.size() < at + 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(out->stdout[at]), static_cast<unsigned char>(out->stdout[at + 1]),
          static_cast<unsigned char>(out->stdout[at + 2])};
}

// Each channel may be off by 40, since H.264 is lossy and yuv420p stores colour at half resolution
// in both directions.
bool near(const std::array<int, 3>& got, const std::array<int, 3>& want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 40) return false;
  return true;
}

TEST_F(RenderTest, LogoBesideTheLowerThirdAndImageItems) {
  using namespace contracts::media;
  // A green PNG logo and a red SVG picture, stored as image assets the way the brand stores them.
  const fs::path pictures = root() / "imagenes";
  fs::create_directories(pictures);
  {
    auto ffmpeg = core::proc::ffmpeg();
    auto made = core::proc::run(*ffmpeg,
                                {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=0x00FF00:s=64x64", "-frames:v", "1", (pictures / "logo.png").string()},
                                {});
    ASSERT_TRUE(made && made->success);
  }
  media_test::write_file(pictures / "foto.svg",
                         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4" width="4" height="4">)"
                         R"(<rect width="4" height="4" fill="#FF0000"/></svg>)");
  {
    // The lease lives in its own block, so it is given back before the calls below use the same
    // database.
    auto lease = ctx().db->acquire();
    ASSERT_TRUE(lease);
    const std::string sql =
        "INSERT OR REPLACE INTO assets(id, class, kind, path, size_bytes, mime, present, created_at) VALUES "
        "('logo-verde', 'IMPORTED', 'IMAGE', '" + (pictures / "logo.png").string() + "', 1, 'image/png', 1, 't'), "
        "('foto-roja', 'IMPORTED', 'IMAGE', '" + (pictures / "foto.svg").string() + "', 1, 'image/svg+xml', 1, 't');";
    ASSERT_TRUE((**lease).exec_script(sql));
  }
  auto identity = core::projects::ensure_identity(*ctx().db);
  ASSERT_TRUE(identity);
  contracts::BrandProfile profile;
  profile.identity_id = identity->id;
  profile.visual = contracts::default_visual_identity();
  profile.visual.logo_asset_id = "logo-verde";
  profile.visual.lower_third_style.show_logo = true;
  // Stored in the suite's shared context, so it would put a logo into later renders too; the last
  // line of this test removes it.
  ASSERT_TRUE(ctx().store->put(profile));

  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))}),
                  track(EdlTrackKind::Titles,
                        {item(0, 1500 * kMs, Title{"Dra. Ficticia", std::string("Medicina de familia"), "LOWER_THIRD"})}),
                  track(EdlTrackKind::Overlays,
                        {item(1500 * kMs, 3 * kSec, Image{"foto-roja", NormRect{0.5, 0.1, 0.3, 0.2}, 1.0f})})};
  media_test::RecordingSink sink;
  const fs::path out = root() / "salidas" / "logotipo.mp4";
  auto st = render(out, sink);
  ASSERT_TRUE(st) << st.error().log_text();
  expect_mp4(out, 3.0);

  // The logo's box beside the lower third, on the 270 × 480 canvas.
  const auto box = media::subs::lower_third_logo_box(270, 480, &profile.visual, list_.aspect);
  // The middle of the logo's box is sampled, far from edges where scaling blends colours. The
  // frame times are the middles of the two halves: 0.75 s has the lower third, 2.25 s has the
  // picture.
  const int lx = static_cast<int>(box.x + box.w / 2), ly = static_cast<int>(box.y + box.h / 2);
  EXPECT_TRUE(near(pixel(out, "0.75", lx, ly, 270), {0, 255, 0})) << lx << "," << ly;
  EXPECT_FALSE(near(pixel(out, "2.25", lx, ly, 270), {0, 255, 0}));  // gone with the lower third
  // The picture fills its box (0.5, 0.1, 0.3 × 0.2 of the frame) only while its item lasts.
  EXPECT_TRUE(near(pixel(out, "2.25", 175, 96, 270), {255, 0, 0}));
  // The sampled point is the picture's centre: (0.5 + 0.15) × 270 = 175.5, cut to 175, and (0.1 +
  // 0.1) × 480 = 96.
  EXPECT_FALSE(near(pixel(out, "0.75", 175, 96, 270), {255, 0, 0}));

  // A picture whose file is gone stops the render with a message that says what to do.
  fs::remove(pictures / "foto.svg");
  // The asset row still says the picture is present, so the render has to notice the missing file
  // on disk. A picture is content the piece asks for, hence an error instead of a silent gap.
  auto missing = render(root() / "salidas" / "sin-imagen.mp4", sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se encuentra una imagen de la pieza.");
  EXPECT_EQ(missing.error().recovery, "Vuelve a importarla o quítala del montaje.");
  // A logo that is gone leaves the video without it.
  fs::remove(pictures / "logo.png");
  // Drops the overlay track with the lost picture. The lower third stays and still asks for the
  // logo, so this render meets the missing logo alone.
  list_.tracks.pop_back();
  EXPECT_TRUE(render(root() / "salidas" / "sin-logo.mp4", sink));
  ASSERT_TRUE(ctx().store->remove<contracts::BrandProfile>(profile.identity_id));
}

TEST_F(RenderTest, CancelledRunLeavesNoWorkFolder) {
  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))})};
  media_test::RecordingSink sink;
  // Cancellation comes through the progress sink once the render has begun reporting, so the
  // output folder already exists. It must hold no work folder afterwards.
  sink.cancel_after = 1;
  const fs::path out = root() / "salidas" / "cancelada.mp4";
  auto st = render(out, sink);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Cancelled);
  EXPECT_EQ(st.error().message, "Operación cancelada.");
  EXPECT_TRUE(work_folders(out.parent_path()).empty());
}

TEST_F(RenderTest, RendererService) {
  list_.tracks = {track(EdlTrackKind::Screen, {item(0, 3 * kSec, media(screen_, 0, 3 * kSec))})};
  std::vector<std::string> calls;
  // Takes the place of the real validation and records what it is given: file name, number of
  // ignored ranges and expected duration. Its verdict is a failed one on purpose, to tell a failed
  // validation from a failed render.
  auto check = [&](const fs::path& p, const contracts::media::ExportSettings&,
                   const std::vector<contracts::media::TimeRange>& ignored,
                   double expected) -> contracts::Result<contracts::media::ExportValidation> {
    calls.push_back(p.filename().string() + " " + std::to_string(ignored.size()) + " " + std::to_string(expected));
    contracts::media::ExportValidation v;
    v.passed = false;
    return v;
  };
  auto intended = [](const contracts::media::EditDecisionList&) {
    return std::vector<contracts::media::TimeRange>{{0, kSec}};
  };
  ::setenv("LUMIVALE_X264_PRESET", "ultrafast", 1);
  EdlRenderer renderer(*ctx_, check, intended);
  media_test::RecordingSink sink;
  const fs::path out = root() / "salidas" / "servicio.mp4";
  // The service takes no render options, so the preset is passed through the environment and unset
  // right after the call.
  auto v = renderer.render(list_, settings(), out, sink);
  ::unsetenv("LUMIVALE_X264_PRESET");
  ASSERT_TRUE(v) << v.error().log_text();
  // A file that does not pass validation is still a successful render: the result carries the
  // verdict and the file stays on disk.
  EXPECT_FALSE(v->passed);
  EXPECT_TRUE(fs::exists(out));
  ASSERT_TRUE(renderer.validate(out, settings(), 10));
  // The render passes on the one range from intended() and the list's 3 s as 3000 milliseconds. A
  // direct validate() has no edit list to derive ranges from, so it passes none, and its 10
  // arrives unchanged.
  EXPECT_EQ(calls, (std::vector<std::string>{"servicio.mp4 1 3000.000000", "servicio.mp4 0 10.000000"}));

  auto other = list_;
  other.session_id = "no-existe";
  EXPECT_EQ(renderer.render(other, settings(), out, sink).error().code, contracts::ErrorCode::NotFound);

  // The renderer is handed a weak pointer, so it does not keep the context alive. An empty one
  // stands for a context already destroyed, and must give an error instead of a crash.
  EdlRenderer orphan(std::weak_ptr<core::context::AppContext>(), check, intended);
  auto gone = orphan.render(list_, settings(), out, sink);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, contracts::ErrorCode::Internal);
  EXPECT_EQ(gone.error().detail, std::optional<std::string>("contexto no disponible"));
}

}  // namespace render_test
