// The OCR run against fake Tesseract programs (picked through LUMIVALE_TESSERACT) and against the
// real Tesseract on images drawn by FFmpeg in DejaVu Sans.
#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the OCR calls first against small shell scripts that stand in for Tesseract, then against
// the installed program on images FFmpeg draws. The fakes are chosen through an environment
// variable and print canned TSV, fail, or hang, so the tests can check arguments, page merging,
// error texts and child cleanup. FakeListTesseract adds per-image answers and a log of runs on top
// of that. The real runs pass the pages on to the scanner or the screen reader and check
// detections and boxes. They are skipped when Tesseract or the font is absent.
const std::string kTsv =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "1\t1\t0\t0\t0\t0\t0\t0\t640\t360\t-1\t\n"
    "5\t1\t1\t1\t1\t1\t20\t80\t60\t30\t95\tHola\n";

// Gives each test its own folder and points the lookup at the script in it. env_ is declared after
// dir_, so it is destroyed first, before the folder that holds the script.
class FakeTesseract : public ::testing::Test {
 protected:
  // Installs a fake Tesseract whose OCR run is `body`; "--list-langs" prints `listing`.
  void install(const std::string& body, const std::string& listing = "List (2):\\nspa\\neng\\n") {
    // The listing lands inside single quotes as printf's format, so its "\\n" reaches the shell as
    // backslash-n and becomes a newline there. A single quote or a percent sign in it would change
    // the script. The listing branch exits before `body`, so language lookups leave no trace in
    // what the body records.
    write_script(dir_ / "tesseract", "if [ \"$1\" = --list-langs ]; then printf '" + listing + "'; exit 0; fi\n" + body);
    env_.set((dir_ / "tesseract").string());
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  proc_test::TempDir dir_;
  EnvGuard env_{"LUMIVALE_TESSERACT"};
};

// The pid written by a fake once it runs, or -1 after about ten seconds.
pid_t wait_pid(const std::filesystem::path& file) {
  // A thousand polls of 10 ms make the ten seconds.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = proc_test::read_file(file);
    // echo writes the newline after the digits, so waiting for it keeps a half-written number from
    // being parsed as a shorter pid.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

TEST_F(FakeTesseract, ArgumentsEnvironmentAndAbsolutePath) {
  const auto args = path("args");
  // The script appends with >>, so the arguments of both runs stay in one file in the order they
  // happened. The page it prints has a level 1 row with the size, 640 by 360, and one level 5 row
  // with the word.
  install("for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\necho \"OMP=$OMP_THREAD_LIMIT\" >> '" +
          args.string() + "'\nprintf '" + std::string("level\\n1\\t1\\t0\\t0\\t0\\t0\\t0\\t0\\t640\\t360\\t-1\\t\\n") +
          "5\\t1\\t1\\t1\\t1\\t1\\t20\\t80\\t60\\t30\\t95\\tHola\\n'");
  EXPECT_EQ(ocr_lang(), "spa+eng");
  proc_test::CwdGuard cwd;
  // The relative name is resolved against the current folder, so the expected absolute path below
  // depends on this change.
  std::filesystem::current_path(dir_.path());
  // A relative name that looks like an option still reaches Tesseract as an absolute path.
  auto page = ocr_image("-x.png", "spa+eng");
  ASSERT_TRUE(page) << page.error().log_text();
  EXPECT_EQ(page->width, 640);
  ASSERT_EQ(page->lines.size(), 1u);
  EXPECT_EQ(page->lines[0].words[0].text, "Hola");
  // Two readings, sparse text then the automatic page layout; the same line read twice is kept once.
  const std::string image = (dir_.path() / "-x.png").string();
  // One argument per line, then the thread limit the child saw. The two blocks differ only in the
  // page mode, 11 and then 3. The fake in FakeListTesseract relies on this order when it takes the
  // mode from its sixth argument.
  EXPECT_EQ(proc_test::read_file(args), image + "\nstdout\n-l\nspa+eng\n--psm\n11\ntsv\nOMP=1\n" + image +
                                            "\nstdout\n-l\nspa+eng\n--psm\n3\ntsv\nOMP=1\n");
}

// A fake that reads a list ("*.txt") or one image and answers, per image, a page whose one word
// is the image's name without ".png" and, from the automatic page layout, one more line "psm3".
// Each run appends its mode and the list it got to "runs".
class FakeListTesseract : public FakeTesseract {
 protected:
  // The script tells a list from an image by stripping ".txt" from its first argument and seeing
  // whether anything changed. It numbers pages from 1 in list order, which is how a row is matched
  // to its image. The "psm3" word sits at top 10 and the name at top 80, so the two do not count
  // as the same line, while the name read in both modes does.
  void SetUp() override {
    const std::string runs = path("runs").string();
    // echo ends the list with a newline and tr turns newlines into commas, so a logged list ends
    // with a comma: "11:a,c,d," for three images.
    install("psm=$6\nif [ \"${1%.txt}\" != \"$1\" ]; then list=$(cat \"$1\"); else list=$1; fi\n"
            "printf '%s:%s\\n' \"$psm\" \"$(echo \"$list\" | tr '\\n' ',')\" >> '" + runs + "'\n"
            "printf 'level\\n'\nn=0\necho \"$list\" | while IFS= read -r f; do n=$((n+1)); name=$(basename \"$f\" .png);\n"
            "printf '1\\t%d\\t0\\t0\\t0\\t0\\t0\\t0\\t640\\t360\\t-1\\t\\n' $n\n"
            "printf '5\\t%d\\t1\\t1\\t1\\t1\\t20\\t80\\t60\\t30\\t95\\t%s\\n' $n \"$name\"\n"
            "if [ \"$psm\" = 3 ]; then printf '5\\t%d\\t2\\t1\\t1\\t1\\t20\\t10\\t60\\t30\\t95\\tpsm3\\n' $n; fi\n"
            "done\n");
  }
  // The bytes need not be a real picture, since the fake looks at names only. They matter for
  // deciding whether two frames are the same.
  std::filesystem::path frame(const std::string& name, const std::string& bytes) {
    proc_test::write_file(path(name), bytes, 0644);
    return path(name);
  }
  // Flattens each page to its words in reading order, dropping the line boundaries; a page without
  // words still gives an empty entry, so indexes match the pages.
  static std::vector<std::vector<std::string>> words(const std::vector<OcrPage>& pages) {
    std::vector<std::vector<std::string>> out;
    for (const auto& p : pages) {
      out.emplace_back();
      for (const auto& l : p.lines)
        for (const auto& w : l.words) out.back().push_back(w.text);
    }
    return out;
  }
};

TEST_F(FakeListTesseract, FramesAreReadInOneRunPerModeAndARepeatedFrameIsNotReadAgain) {
  const auto a = frame("a.png", "imagen uno");
  const auto b = frame("b.png", "imagen uno");  // the same picture as the frame before it
  const auto c = frame("c.png", "imagen dos");
  const auto d = frame("d.png", "imagen uno");  // the same as a, but not as the frame before it
  std::vector<std::size_t> progress;
  // The work folder does not exist beforehand. The closing check needs it to exist and be empty,
  // because is_empty throws on a missing path.
  auto pages = ocr_frames({a, b, c, d}, "eng", dir_.path() / "trabajo", {}, [&](std::size_t n) { progress.push_back(n); });
  ASSERT_TRUE(pages) << pages.error().log_text();
  using W = std::vector<std::vector<std::string>>;
  // The second page says "a", not "b": the repeated frame receives the page of the frame before
  // it. The comparison looks one frame back, so d is read afresh although its bytes equal those of
  // a.
  EXPECT_EQ(words(*pages), (W{{"a", "psm3"}, {"a", "psm3"}, {"c", "psm3"}, {"d", "psm3"}}));
  EXPECT_EQ((*pages)[1].width, 640);
  const std::string listed = a.string() + "," + c.string() + "," + d.string() + ",";
  // Three paths were listed for four frames, and each mode took one run.
  EXPECT_EQ(proc_test::read_file(path("runs")), "11:" + listed + "\n3:" + listed + "\n");
  // Progress counts frames answered, not images read, so the single call reports 4 although only
  // three went to Tesseract.
  EXPECT_EQ(progress, (std::vector<std::size_t>{4}));
  // The list's folder is gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "trabajo"));
}

TEST_F(FakeListTesseract, APathAListCannotCarryIsReadAlone) {
  // A list holds one path per line, so this name would be taken for two images and shift the page
  // numbers of those after it.
  const auto odd = frame("dos\nlineas.png", "x");
  const auto plain = frame("e.png", "y");
  const auto other = frame("f.png", "z");
  auto pages = ocr_images({plain, odd, other}, "eng", dir_.path());
  ASSERT_TRUE(pages) << pages.error().log_text();
  ASSERT_EQ(pages->size(), 3u);
  // Results keep the order of the input, with the odd image's page in the middle even though it
  // was read in separate runs.
  EXPECT_EQ(words(*pages)[0], (std::vector<std::string>{"e", "psm3"}));
  EXPECT_EQ(words(*pages)[2], (std::vector<std::string>{"f", "psm3"}));
  // The fake splits this name at its newline too and answers with two pages, so the exact words
  // say little; the check is just that the image got lines.
  EXPECT_FALSE((*pages)[1].lines.empty());
  const std::string runs = proc_test::read_file(path("runs"));
  // Searched for, not compared whole, because the log also holds the runs of the image read alone
  // and their order is not fixed here.
  EXPECT_NE(runs.find("11:" + plain.string() + "," + other.string() + ",\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("3:" + plain.string() + "," + other.string() + ",\n"), std::string::npos) << runs;
}

// A failed run's detail is the exit code followed by the last line of standard error. That line is
// taken as it is: "Error: x" followed by an empty line gives an empty text, not the earlier
// message, and a trailing carriage return is dropped. A process ended by a signal has no exit code
// and shows as None.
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
    // The image does not exist and the fake never opens it, so the error comes from the run
    // itself.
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
  // install() is bypassed because the script must lack its execute permission; the variable
  // therefore has to be set by hand.
  env_.set(path("tesseract").string());
  auto page = ocr_image(path("a.png"), "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "No se ha podido iniciar Tesseract.");
  ASSERT_TRUE(page.error().detail);
  // The detail carries the system's reason but must not show the program's path.
  EXPECT_NE(page.error().detail->find("Permission denied"), std::string::npos) << *page.error().detail;
  EXPECT_EQ(page.error().detail->find(path("tesseract").string()), std::string::npos) << *page.error().detail;
  // A listing that cannot be run gives no languages.
  EXPECT_TRUE(tesseract_languages().empty());
  // With no languages known, the choice falls back to "eng".
  EXPECT_EQ(ocr_lang(), "eng");
}

TEST_F(FakeTesseract, CancelledHangLeavesNoChild) {
  const auto pid_file = path("pid");
  // exec replaces the shell with sleep under the same pid, so the number in the file is that of
  // the process that has to die.
  install("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  std::stop_source stop;
  // Waiting for the pid makes the stop arrive while the child is running, not before it starts.
  // The thread is declared after what it captures, so it is joined before those objects go. If no
  // pid shows up, no stop is requested and the checks below fail.
  std::jthread canceller([&] {
    if (wait_pid(pid_file) > 0) stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto page = ocr_image(path("a.png"), "eng", OcrOptions{stop.get_token(), std::nullopt});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::Cancelled);
  EXPECT_EQ(page.error().message, "Operación cancelada.");
  // Twenty seconds lies above the ten that wait_pid may take and below the thirty of the sleep, so
  // a run that merely waited for its child would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const pid_t pid = wait_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(proc_test::process_alive(pid));
}

TEST_F(FakeTesseract, TimedOutRunIsAFailedRunWithoutChild) {
  const auto pid_file = path("pid");
  install("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  // The limit of 300 ms is far below the sleep of 30 s. Running out of time is reported like other
  // failed runs, with the reason in place of the standard error text, and not as Cancelled.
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
  // This call serves to set the variable; the script it writes is replaced just below.
  install("exit 0", "List of available languages in \\\"/x\\\" (1):\\n");
  // The codes come on standard error here, after a header on standard output.
  write_script(path("tesseract"),
               "if [ \"$1\" = --list-langs ]; then printf 'List (1):\\n'; printf 'spa\\nWarning: no eng data\\n' >&2; "
               "exit 1; fi\nexit 0");
  // The exit code 1 does not discard the listing, and the warning line is not taken for a language
  // even though it contains "eng".
  EXPECT_EQ(tesseract_languages(), (std::vector<std::string>{"spa"}));
  EXPECT_EQ(ocr_lang(), "spa");
}

// A listing that never ends is killed at the limit and offers no languages (this takes the
// whole limit, about ten seconds).
TEST_F(FakeTesseract, HungListingIsKilledAndGivesNoLanguages) {
  const auto pid_file = path("pid");
  // The script ignores its arguments, so the listing call hangs as well. It prints "spa" first,
  // which shows that output gathered before the limit is thrown away.
  write_script(path("tesseract"), "echo $$ > '" + pid_file.string() + "'\nprintf 'List (1):\\nspa\\n'\nexec sleep 60");
  env_.set(path("tesseract").string());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(tesseract_languages().empty());
  // The lower bound shows that the listing was given its full time instead of failing early for
  // another reason.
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
  // The lookup also covers fixed folders, which an empty PATH cannot hide, so the test cannot hold
  // on a machine with Tesseract there.
  if (core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract in a fixed tool folder";
  EXPECT_TRUE(tesseract_languages().empty());
  EXPECT_EQ(ocr_lang(), "eng");
  auto page = ocr_image(empty.path() / "a.png", "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "No se ha encontrado Tesseract para el OCR local.");
  EXPECT_EQ(page.error().recovery, "Instala Tesseract con el idioma español o revisa los fotogramas a mano.");
  // No process was started, so there is no exit code or system reason to add.
  EXPECT_FALSE(page.error().detail);
  privacy::screen_reader::LocalScreenReader reader;
  // The screen reader hands on the engine's message instead of returning an empty list, which
  // would look like a blank screen.
  auto lines = reader.read_image(empty.path() / "a.png");
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message, "No se ha encontrado Tesseract para el OCR local.");
}

// ---------------------------------------------------------------------------------------------
// The real Tesseract.

namespace {

// The path goes unquoted into an FFmpeg filter, so it must not contain a colon or a comma. The
// pixel limits in the tests below were taken with this font.
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A white 1280x360 PNG with each text drawn in black DejaVu Sans, 44 px, at x 40 and its y.
void draw(const std::filesystem::path& out, const std::vector<std::pair<std::string, int>>& texts) {
  auto ffmpeg = core::proc::ffmpeg();
  ASSERT_TRUE(ffmpeg);
  std::string filter;
  for (const auto& [text, y] : texts) {
    if (!filter.empty()) filter += ",";
    // The text stands between single quotes in the filter, so it must not contain one itself.
    // Commas join the drawtext steps into one chain.
    filter += std::string("drawtext=fontfile=") + kFont + ":text='" + text + "':fontsize=44:fontcolor=black:x=40:y=" +
              std::to_string(y);
  }
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=white:s=1280x360"};
  // Without texts the filter is empty and "-vf" is left out, which yields the plain white image.
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), {"-frames:v", "1", "-y", out.string()});
  auto run = core::proc::run(*ffmpeg, args, {});
  ASSERT_TRUE(run) << run.error().display();
  ASSERT_TRUE(run->success) << run->stderr;
}

class RealTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before find_tool, or a value set outside the tests could select another program. A
    // skip in SetUp keeps the test body from running.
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
  // Points into `hits`, which must stay alive and unchanged for the checks below.
  const FrameHit* dni = nullptr;
  for (const auto& h : hits)
    if (h.analyzed.finding.category == PiiCategory::NifNie) dni = &h;
  ASSERT_NE(dni, nullptr) << hits.size() << " hits";
  EXPECT_EQ(dni->analyzed.finding.severity, PrivacySeverity::Critical);
  EXPECT_EQ(dni->analyzed.finding.detector, "ocr");
  // Equal to the fingerprint of the bare number, so the word "DNI" is not part of what is hashed.
  // The same scanner is used on both sides, as it holds the salt.
  EXPECT_EQ(dni->fingerprint, scanner.fingerprint(PiiCategory::NifNie, "12345678Z"));
  // The number's glyphs cover about x 139 to 386 and y 220 to 253 (44 px DejaVu Sans drawn at
  // y 220, right of "DNI "); the box holds them and little else.
  const auto& r = dni->rect;
  EXPECT_LE(r.y, 221.0 / 360);
  EXPECT_GE(r.y + r.h, 252.0 / 360);
  // A box under 80 px high cannot also take in the line drawn at y 80, 140 px further up.
  EXPECT_LT(r.h, 80.0 / 360);
  EXPECT_LE(r.x, 140.0 / 1280);
  EXPECT_GE(r.x + r.w, 385.0 / 1280);
  EXPECT_LT(r.x + r.w, 500.0 / 1280);
  const auto& loc = std::get<FrameLocation>(dni->analyzed.finding.location);
  EXPECT_EQ(loc.rect, r);
  // A single page knows no time or track; aggregate fills these in for sampled frames.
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
      // Checked only when the line was read well enough to be recognised. The DNI line, in
      // contrast, must be found for the test to pass.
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

// White text on a dark-blue title bar, which the sparse-text reading alone does not see.
TEST_F(RealTesseract, LightTextOnADarkTitleBarIsRead) {
  auto ffmpeg = core::proc::ffmpeg();
  ASSERT_TRUE(ffmpeg);
  const auto png = dir_ / "barra.png";
  // draw() makes only black text on a white 1280x360 image, so this one has its own command: a bar
  // 64 px high on a 1280x720 image.
  auto run = core::proc::run(
      *ffmpeg,
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       std::string("color=c=0xf4f4f4:s=1280x720,drawbox=x=0:y=0:w=1280:h=64:color=0x103070:t=fill,drawtext=fontfile=") +
           kFont + ":text='Paciente DNI 12345678Z NHC 000123':fontsize=30:fontcolor=white:x=24:y=17,drawtext=fontfile=" +
           kFont + ":text='Consulta de seguimiento':fontsize=36:fontcolor=black:x=40:y=300",
       "-frames:v", "1", "-y", png.string()},
      {});
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error().display());
  privacy::scanner::LocalScanner scanner(std::string(64, 'b'));
  // Lists the categories with repeats, in hit order, so the same check serves the page read alone
  // and the one read in a list.
  auto categories = [&](const OcrPage& page) {
    std::vector<PiiCategory> out;
    for (const auto& h : hits_in_page(scanner, "session_frames", "s1", page)) out.push_back(h.analyzed.finding.category);
    return out;
  };
  auto page = ocr_image(png, ocr_lang());
  ASSERT_TRUE(page) << page.error().log_text();
  auto found = categories(*page);
  EXPECT_NE(std::find(found.begin(), found.end(), PiiCategory::NifNie), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), PiiCategory::MedicalRecordNumber), found.end());
  // The dark text below the bar is read as well, and the bar's line lies on the bar.
  std::string text;
  for (const auto& l : page->lines) {
    for (const auto& w : l.words) {
      text += w.text + " ";
      // Word boxes are in image pixels, so 64 is the lower edge of the bar.
      if (w.text == "12345678Z") EXPECT_LT(w.top + w.height, 64) << w.top;
    }
  }
  EXPECT_NE(text.find("seguimiento"), std::string::npos) << text;
  // Read among other frames in one run, the same.
  const auto blank = dir_ / "blanco.png";
  draw(blank, {{"Informe de alta", 80}});
  auto pages = ocr_images({blank, png}, ocr_lang(), dir_.path());
  ASSERT_TRUE(pages) << pages.error().log_text();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[1].width, 1280);
  // The first image is 360 px high and the second 720, so this shows a page keeps its own size
  // within a shared run.
  EXPECT_EQ((*pages)[0].height, 360);
  found = categories((*pages)[1]);
  EXPECT_NE(std::find(found.begin(), found.end(), PiiCategory::NifNie), found.end());
  EXPECT_TRUE(categories((*pages)[0]).empty());
}

TEST_F(RealTesseract, MissingImageIsATesseractError) {
  auto page = ocr_image(dir_ / "no-existe.png", "eng");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(page.error().message, "Tesseract ha terminado con error.");
  ASSERT_TRUE(page.error().detail);
  // rfind from position 0 tests for a prefix. The exit code and message after it come from the
  // installed Tesseract and are left open.
  EXPECT_EQ(page.error().detail->rfind("código Some(", 0), 0u) << *page.error().detail;
}

}  // namespace ocr_engine_test
