// The OCR run against fake Tesseract programs (picked through LUMIVALE_TESSERACT) and against the
// real Tesseract on images drawn by FFmpeg in DejaVu Sans.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/proc_fixture.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/ocr/hits.hpp"
#include "privacy/screen_reader.hpp"

namespace ocr_engine_test {

using namespace privacy::ocr;
using contracts::ErrorCode;
using contracts::privacy::FrameLocation;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;
using proc_test::EnvGuard;
using proc_test::write_script;

namespace {

const std::string kTsv =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "1\t1\t0\t0\t0\t0\t0\t0\t640\t360\t-1\t\n"
    "5\t1\t1\t1\t1\t1\t20\t80\t60\t30\t95\tHola\n";

class FakeTesseract : public ::testing::Test {
 protected:
  // Installs a fake Tesseract whose OCR run is `body`; "--list-langs" prints `listing`.
  void install(const std::string& body, const std::string& listing = "List (2):\\nspa\\neng\\n") {
    write_script(dir_ / "tesseract", "if [ \"$1\" = --list-langs ]; then printf '" + listing + "'; exit 0; fi\n" + body);
    env_.set((dir_ / "tesseract").string());
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  proc_test::TempDir dir_;
  EnvGuard env_{"LUMIVALE_TESSERACT"};
};

// The pid written by a fake once it runs, or -1 after about ten seconds.
pid_t wait_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = proc_test::read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

TEST_F(FakeTesseract, ArgumentsEnvironmentAndAbsolutePath) {
  const auto args = path("args");
  install("for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\necho \"OMP=$OMP_THREAD_LIMIT\" >> '" +
          args.string() + "'\nprintf '" + std::string("level\\n1\\t1\\t0\\t0\\t0\\t0\\t0\\t0\\t640\\t360\\t-1\\t\\n") +
          "5\\t1\\t1\\t1\\t1\\t1\\t20\\t80\\t60\\t30\\t95\\tHola\\n'");
  EXPECT_EQ(ocr_lang(), "spa+eng");
  proc_test::CwdGuard cwd;
  std::filesystem::current_path(dir_.path());
  // A relative name that looks like an option still reaches Tesseract as an absolute path.
  auto page = ocr_image("-x.png", "spa+eng");
  ASSERT_TRUE(page) << page.error().log_text();
  EXPECT_EQ(page->width, 640);
  ASSERT_EQ(page->lines.size(), 1u);
  EXPECT_EQ(page->lines[0].words[0].text, "Hola");
  EXPECT_EQ(proc_test::read_file(args), (dir_.path() / "-x.png").string() +
                                            "\nstdout\n-l\nspa+eng\n--psm\n11\ntsv\nOMP=1\n");
}

TEST_F(FakeTesseract, FailedRuns) {
  struct Case {
    const char* name;
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {"exit 1", "echo 'Tesseract Open Source OCR' >&2\necho 'Error: bad image' >&2\nexit 1", "código Some(1): Error: bad image"},
      {"exit 3, no standard error", "exit 3", "código Some(3): "},
      {"last line empty", "printf 'Error: x\\n\\n' >&2\nexit 1", "código Some(1): "},
      {"CRLF", "printf 'Error: y\\r\\n' >&2\nexit 2", "código Some(2): Error: y"},
      {"signal", "echo 'Error: killed' >&2\nkill -9 $$", "código None: Error: killed"},
  };
  for (const auto& c : cases) {
    install(c.body);
    auto page = ocr_image(path("a.png"), "eng");
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(page.error().code, ErrorCode::ExternalTool) << c.name;
    EXPECT_EQ(page.error().message, "Tesseract ha terminado con error.") << c.name;
    EXPECT_EQ(page.error().detail, c.detail) << c.name;
    EXPECT_FALSE(page.error().retryable) << c.name;
  }
}

TEST_F(FakeTesseract, CannotStart) {
  proc_test::write_file(path("tesseract"), "#!/bin/sh\nexit 0\n", 0644);  // not executable
  env_.set(path("tesseract").string());
  auto page = ocr_image(path("a.png"), "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "No se ha podido iniciar Tesseract.");
  ASSERT_TRUE(page.error().detail);
  EXPECT_NE(page.error().detail->find("Permission denied"), std::string::npos) << *page.error().detail;
  EXPECT_EQ(page.error().detail->find(path("tesseract").string()), std::string::npos) << *page.error().detail;
  // A listing that cannot be run gives no languages.
  EXPECT_TRUE(tesseract_languages().empty());
  EXPECT_EQ(ocr_lang(), "eng");
}

TEST_F(FakeTesseract, CancelledHangLeavesNoChild) {
  const auto pid_file = path("pid");
  install("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  std::stop_source stop;
  std::jthread canceller([&] {
    if (wait_pid(pid_file) > 0) stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto page = ocr_image(path("a.png"), "eng", OcrOptions{stop.get_token(), std::nullopt});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::Cancelled);
  EXPECT_EQ(page.error().message, "Operación cancelada.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const pid_t pid = wait_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(proc_test::process_alive(pid));
}

TEST_F(FakeTesseract, TimedOutRunIsAFailedRunWithoutChild) {
  const auto pid_file = path("pid");
  install("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  auto page = ocr_image(path("a.png"), "eng", OcrOptions{{}, std::chrono::milliseconds(300)});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "Tesseract ha terminado con error.");
  EXPECT_EQ(page.error().detail, "código None: tiempo agotado");
  const pid_t pid = wait_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(proc_test::process_alive(pid));
}

TEST_F(FakeTesseract, ListingOnEitherStream) {
  install("exit 0", "List of available languages in \\\"/x\\\" (1):\\n");
  // The codes come on standard error here, after a header on standard output.
  write_script(path("tesseract"),
               "if [ \"$1\" = --list-langs ]; then printf 'List (1):\\n'; printf 'spa\\nWarning: no eng data\\n' >&2; "
               "exit 1; fi\nexit 0");
  EXPECT_EQ(tesseract_languages(), (std::vector<std::string>{"spa"}));
  EXPECT_EQ(ocr_lang(), "spa");
}

// A listing that never ends is killed at the limit and offers no languages (this takes the
// whole limit, about ten seconds).
TEST_F(FakeTesseract, HungListingIsKilledAndGivesNoLanguages) {
  const auto pid_file = path("pid");
  write_script(path("tesseract"), "echo $$ > '" + pid_file.string() + "'\nprintf 'List (1):\\nspa\\n'\nexec sleep 60");
  env_.set(path("tesseract").string());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(tesseract_languages().empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, kListLangsTimeout);
  const pid_t pid = wait_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(proc_test::process_alive(pid));
}

TEST(OcrMissingTesseract, NotFound) {
  proc_test::TempDir empty;
  EnvGuard over("LUMIVALE_TESSERACT");
  EnvGuard path_var("PATH");
  over.set((empty.path() / "nada").string());  // names no file: the lookup goes on
  path_var.set(empty.path().string());
  if (core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract in a fixed tool folder";
  EXPECT_TRUE(tesseract_languages().empty());
  EXPECT_EQ(ocr_lang(), "eng");
  auto page = ocr_image(empty.path() / "a.png", "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "No se ha encontrado Tesseract para el OCR local.");
  EXPECT_EQ(page.error().recovery, "Instala Tesseract con el idioma español o revisa los fotogramas a mano.");
  EXPECT_FALSE(page.error().detail);
  privacy::screen_reader::LocalScreenReader reader;
  auto lines = reader.read_image(empty.path() / "a.png");
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message, "No se ha encontrado Tesseract para el OCR local.");
}

// ---------------------------------------------------------------------------------------------
// The real Tesseract.

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A white 1280x360 PNG with each text drawn in black DejaVu Sans, 44 px, at x 40 and its y.
void draw(const std::filesystem::path& out, const std::vector<std::pair<std::string, int>>& texts) {
  auto ffmpeg = core::proc::ffmpeg();
  ASSERT_TRUE(ffmpeg);
  std::string filter;
  for (const auto& [text, y] : texts) {
    if (!filter.empty()) filter += ",";
    filter += std::string("drawtext=fontfile=") + kFont + ":text='" + text + "':fontsize=44:fontcolor=black:x=40:y=" +
              std::to_string(y);
  }
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=white:s=1280x360"};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), {"-frames:v", "1", "-y", out.string()});
  auto run = core::proc::run(*ffmpeg, args, {});
  ASSERT_TRUE(run) << run.error().display();
  ASSERT_TRUE(run->success) << run->stderr;
}

class RealTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    override_.unset();
    if (!core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract is not installed";
    if (!std::filesystem::exists(kFont)) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  }
  EnvGuard override_{"LUMIVALE_TESSERACT"};
  proc_test::TempDir dir_;
};

}  // namespace

TEST_F(RealTesseract, DniLineGivesCriticalHitAroundTheText) {
  const auto png = dir_ / "page.png";
  draw(png, {{"Paciente Juan Garcia", 80}, {"DNI 12345678Z", 220}});
  ASSERT_NE(ocr_lang().find("eng"), std::string::npos);
  auto page = ocr_image(png, ocr_lang());
  ASSERT_TRUE(page) << page.error().log_text();
  EXPECT_EQ(page->width, 1280);
  EXPECT_EQ(page->height, 360);

  privacy::scanner::LocalScanner scanner(std::string(64, 'a'));
  const auto hits = hits_in_page(scanner, "session_frames", "s1", *page);
  const FrameHit* dni = nullptr;
  for (const auto& h : hits)
    if (h.analyzed.finding.category == PiiCategory::NifNie) dni = &h;
  ASSERT_NE(dni, nullptr) << hits.size() << " hits";
  EXPECT_EQ(dni->analyzed.finding.severity, PrivacySeverity::Critical);
  EXPECT_EQ(dni->analyzed.finding.detector, "ocr");
  EXPECT_EQ(dni->fingerprint, scanner.fingerprint(PiiCategory::NifNie, "12345678Z"));
  // The number's glyphs cover about x 139 to 386 and y 220 to 253 (44 px DejaVu Sans drawn at
  // y 220, right of "DNI "); the box holds them and little else.
  const auto& r = dni->rect;
  EXPECT_LE(r.y, 221.0 / 360);
  EXPECT_GE(r.y + r.h, 252.0 / 360);
  EXPECT_LT(r.h, 80.0 / 360);
  EXPECT_LE(r.x, 140.0 / 1280);
  EXPECT_GE(r.x + r.w, 385.0 / 1280);
  EXPECT_LT(r.x + r.w, 500.0 / 1280);
  const auto& loc = std::get<FrameLocation>(dni->analyzed.finding.location);
  EXPECT_EQ(loc.rect, r);
  EXPECT_EQ(loc.range.start_ns, 0);
  EXPECT_EQ(loc.track_id, "");
}

TEST_F(RealTesseract, ScreenReaderFlagsTheDniLineOnly) {
  const auto png = dir_ / "screen.png";
  draw(png, {{"Informe de alta", 80}, {"DNI 12345678Z", 220}});
  privacy::screen_reader::LocalScreenReader reader;
  auto lines = reader.read_image(png);
  ASSERT_TRUE(lines) << lines.error().display();
  bool dni = false;
  for (const auto& l : *lines) {
    EXPECT_GE(l.confidence, 20.0f) << l.text;
    EXPECT_GE(l.x, 0.0);
    EXPECT_LE(l.x + l.width, 1.0);
    if (l.text.find("12345678Z") != std::string::npos) {
      dni = true;
      EXPECT_TRUE(l.flagged) << l.text;
      EXPECT_LE(l.y, 222.0 / 360);
      EXPECT_GE(l.y + l.height, 250.0 / 360);
    } else if (l.text.find("alta") != std::string::npos || l.text.find("Informe") != std::string::npos) {
      EXPECT_FALSE(l.flagged) << l.text;
    }
  }
  EXPECT_TRUE(dni);
  // The reader leaves the image where it was.
  EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(RealTesseract, BlankImageGivesNoLines) {
  const auto png = dir_ / "blank.png";
  draw(png, {});
  privacy::screen_reader::LocalScreenReader reader;
  auto lines = reader.read_image(png);
  ASSERT_TRUE(lines) << lines.error().display();
  EXPECT_TRUE(lines->empty());
}

TEST_F(RealTesseract, MissingImageIsATesseractError) {
  auto page = ocr_image(dir_ / "no-existe.png", "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "Tesseract ha terminado con error.");
  ASSERT_TRUE(page.error().detail);
  EXPECT_EQ(page.error().detail->rfind("código Some(", 0), 0u) << *page.error().detail;
}

}  // namespace ocr_engine_test
