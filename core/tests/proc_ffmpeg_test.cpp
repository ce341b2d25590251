/*
 * Runs the FFmpeg and ffprobe wrappers first against the real tools, then against small shell
 * scripts posing as them. The real-tool tests share one generated three-second clip and hand the
 * wrapper a sink that records progress reports and can end the run by its answer or through its
 * stop token. After a stopped run they search /proc for an FFmpeg child that is still alive. The
 * script tests set the tool's environment variable before its first lookup, inside a death-test
 * child, so a path found earlier cannot leak in. Separate plain tests pin the progress-line parser
 * and the fraction arithmetic those runs depend on.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "proc_fixture.hpp"

namespace proc_ffmpeg_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using core::proc::RunOptions;
using proc_test::TempDir;

// Keeps what the run reports and offers two independent ways to stop it: a false answer from
// report(), or a stop request on the token. is_cancelled() stays false, so a test that ends in
// cancellation got there by one of those two or by the caller's own token.
class RecordingSink : public contracts::traits::ProgressSink {
 public:
  std::vector<std::optional<float>> fractions;
  std::vector<std::string> steps;
  // With 2 here, reports 0 and 1 are answered true and report 2 false; the default -1 answers true
  // throughout.
  int answer_false_from = -1;  // report number (0-based) from which to answer false
  std::function<void()> on_first;
  std::stop_source source;
  // While this is false the run receives an empty stop token, on which a stop can never be
  // requested, so the answer from report() is the sink's sole way to stop it.
  bool expose_token = false;

  bool report(std::optional<float> fraction, std::string_view step) override {
    fractions.push_back(fraction);
    steps.emplace_back(step);
    // The report is stored before the hook runs, so the size is 1 exactly once and the hook cannot
    // fire again on later reports.
    if (fractions.size() == 1 && on_first) on_first();
    // The size already includes the current report: with answer_false_from at 0, the first call
    // compares 1 <= 0 and answers false.
    return answer_false_from < 0 || static_cast<int>(fractions.size()) <= answer_false_from;
  }
  bool is_cancelled() const override { return false; }
  std::stop_token stop_token() const override { return expose_token ? source.get_token() : std::stop_token{}; }
};

// Children of this process that are still FFmpeg.
int running_ffmpeg_children() {
  int count = 0;
  const std::string own = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the
    // fields after it are located from the last closing one.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // A process that ended after readdir() leaves the text empty and is skipped here. In "812
    // (ffmpeg) S 640 1", the state is two characters after the closing parenthesis and the parent
    // id starts four after it, which is why close + 4 must be inside the text.
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const char state = text[close + 2];
    const std::string ppid = text.substr(close + 4, text.find(' ', close + 4) - close - 4);
    // A zombie has already stopped running and merely waits to be reaped, so it does not count as
    // a survivor.
    if (comm == "ffmpeg" && ppid == own && state != 'Z') ++count;
  }
  ::closedir(proc);
  return count;
}

class FfmpegTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the encoding below, because clip() dereferences this pointer.
    dir_ = new TempDir();
    // Three seconds of test picture and tone.
    const auto ffmpeg = core::proc::ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value());
    const auto out = core::proc::run(
        *ffmpeg,
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
         "aac", "-shortest", "-y", core::proc::file_output(clip())},
        {});
    ASSERT_TRUE(out.has_value() && out->success) << (out ? out->stderr : out.error().display());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path clip() { return *dir_ / "clip.mp4"; }
  static const TempDir& dir() { return *dir_; }

  // A 30-second tone read at real speed: long enough to be stopped midway.
  static std::vector<std::string> slow_args(const fs::path& out) {
    return {"-re", "-f", "lavfi", "-i", "sine=duration=30", "-y", core::proc::file_output(out)};
  }

  // Held by pointer so that the folder lives from suite setup to suite teardown, rather than being
  // created during static initialisation.
  static TempDir* dir_;
};

TempDir* FfmpegTest::dir_ = nullptr;

TEST_F(FfmpegTest, ReportsRisingFractionsBelowOne) {
  RecordingSink sink;
  std::vector<std::string> args = core::proc::file_input(clip().string());
  for (const char* a : {"-vn", "-y"}) args.emplace_back(a);
  args.push_back(core::proc::file_output(dir() / "audio.wav"));
  // The total is in milliseconds and equals the clip's length; the fractions checked below are
  // measured against it.
  const auto out = core::proc::run_ffmpeg(3000.0, std::move(args), {}, "Extrayendo audio", sink);
  ASSERT_TRUE(out.has_value()) << out.error().display() << " " << out.error().detail.value_or("");
  EXPECT_TRUE(out->success);
  // The progress lines travel over the tool's standard output; they are consumed for the sink and
  // do not show up in the result.
  EXPECT_TRUE(out->stdout.empty());
  EXPECT_TRUE(fs::file_size(dir() / "audio.wav") > 1000);
  ASSERT_FALSE(sink.fractions.empty());
  // Equal neighbours are allowed, a drop is not. The upper limit of 0.999 keeps 1.0 out of the
  // reports even when FFmpeg has reached the end.
  float last = 0.0f;
  for (const auto& f : sink.fractions) {
    ASSERT_TRUE(f.has_value());
    EXPECT_GE(*f, last);
    EXPECT_LE(*f, 0.999f);
    last = *f;
  }
  // Passing 0.9 of 3000 ms takes a reported position beyond 2700 ms, so this shows that reports
  // kept coming until near the end.
  EXPECT_GT(last, 0.9f);
  for (const auto& s : sink.steps) EXPECT_EQ(s, "Extrayendo audio");
}

TEST_F(FfmpegTest, NoTotalGivesReportsWithoutFraction) {
  RecordingSink sink;
  std::vector<std::string> args = core::proc::file_input(clip().string());
  for (const char* a : {"-vn", "-y"}) args.emplace_back(a);
  args.push_back(core::proc::file_output(dir() / "audio2.wav"));
  const auto out = core::proc::run_ffmpeg(std::nullopt, std::move(args), {}, "Paso", sink);
  ASSERT_TRUE(out.has_value());
  // Without a total the reports still arrive, so a caller can show activity and the sink keeps its
  // chance to answer false; what is missing is just the fraction.
  ASSERT_FALSE(sink.fractions.empty());
  for (const auto& f : sink.fractions) EXPECT_FALSE(f.has_value());
}

TEST_F(FfmpegTest, SinkAnsweringFalseKillsFfmpeg) {
  RecordingSink sink;
  sink.answer_false_from = 0;
  const auto out = core::proc::run_ffmpeg(30000.0, slow_args(dir() / "slow1.wav"), {}, "Paso", sink);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), contracts::AppError::cancelled());
  // A false answer is final: no further report may follow it, even if more progress lines were
  // already waiting.
  EXPECT_EQ(sink.fractions.size(), 1u);
  EXPECT_EQ(running_ffmpeg_children(), 0);
}

TEST_F(FfmpegTest, CallerTokenAndSinkTokenStopTheRun) {
  {
    // The caller's token is tried first. The sink answers true and exposes no token, so a
    // Cancelled result can come from options.cancel alone.
    std::stop_source stop;
    RunOptions options;
    options.cancel = stop.get_token();
    RecordingSink sink;
    std::promise<void> first;
    sink.on_first = [&] { first.set_value(); };
    // Waiting for the first report makes the stop arrive while FFmpeg is demonstrably running, not
    // before it starts. The thread is declared after the promise and the stop source, so it is
    // joined before either is destroyed.
    std::jthread canceller([&, f = first.get_future()] {
      f.wait();
      stop.request_stop();
    });
    const auto out = core::proc::run_ffmpeg(30000.0, slow_args(dir() / "slow2.wav"), std::move(options), "Paso", sink);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
  }
  {
    RecordingSink sink;
    sink.expose_token = true;
    // Here the stop is requested from inside report(), which then still answers true, so it is the
    // sink's token that has to end the run.
    sink.on_first = [&] { sink.source.request_stop(); };
    const auto out = core::proc::run_ffmpeg(30000.0, slow_args(dir() / "slow3.wav"), {}, "Paso", sink);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
  }
  EXPECT_EQ(running_ffmpeg_children(), 0);
}

TEST_F(FfmpegTest, TimeOut) {
  RecordingSink sink;
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  const auto out = core::proc::run_ffmpeg(30000.0, slow_args(dir() / "slow4.wav"), std::move(options), "Paso", sink);
  ASSERT_FALSE(out.has_value());
  // The tone would take 30 seconds, so the 300 ms limit ends the run first. The sink never
  // refuses, and the code must tell this apart from a cancellation.
  EXPECT_EQ(out.error().code, ErrorCode::Timeout);
  EXPECT_EQ(running_ffmpeg_children(), 0);
}

TEST_F(FfmpegTest, FailedRunIsTheToolError) {
  contracts::traits::NoProgress sink;
  std::vector<std::string> args = core::proc::file_input((dir() / "missing.mp4").string());
  args.push_back(core::proc::file_output(dir() / "never.wav"));
  const auto out = core::proc::run_ffmpeg(1000.0, std::move(args), {}, "Paso", sink);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(out.error().message, "FFmpeg ha terminado con error.");
  ASSERT_TRUE(out.error().detail.has_value());
  // rfind with position 0 matches at the start alone, so this is a prefix test. The exit code
  // itself is left open, since it is FFmpeg's choice.
  EXPECT_EQ(out.error().detail->rfind("código Some(", 0), 0u) << *out.error().detail;
  EXPECT_NE(out.error().detail->find("No such file or directory"), std::string::npos) << *out.error().detail;
}

// A concat list written with the escaping rules joins files whose names hold quotes.
TEST_F(FfmpegTest, ConcatListWithAwkwardNames) {
  contracts::traits::NoProgress sink;
  // The first name holds a quote and spaces, which the list must escape; the second begins with a
  // dash, which would otherwise read as an option on the command line.
  const std::vector<fs::path> parts{dir() / "it's a part.wav", dir() / "-second.wav"};
  for (const auto& p : parts) {
    const auto made = core::proc::run_ffmpeg(
        1000.0, {"-f", "lavfi", "-i", "sine=duration=1", "-y", core::proc::file_output(p)}, {}, "Paso", sink);
    ASSERT_TRUE(made.has_value()) << made.error().display();
  }
  const auto list = core::proc::concat_list(parts);
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(core::proc::write_atomic(dir() / "list.txt", *list).has_value());
  std::vector<std::string> args = core::proc::concat_input((dir() / "list.txt").string());
  for (const char* a : {"-c", "copy", "-y"}) args.emplace_back(a);
  args.push_back(core::proc::file_output(dir() / "joined.wav"));
  const auto joined = core::proc::run_ffmpeg(2000.0, std::move(args), {}, "Paso", sink);
  ASSERT_TRUE(joined.has_value()) << joined.error().display() << " " << joined.error().detail.value_or("");
  const auto probe = core::proc::ffprobe_json(dir() / "joined.wav");
  ASSERT_TRUE(probe.has_value());
  // ffprobe gives the duration as a JSON string, hence the conversion. Two one-second parts should
  // give about 2.0; a lost part would give about 1.0.
  const double seconds = std::stod(probe->at("format").at("duration").get<std::string>());
  EXPECT_NEAR(seconds, 2.0, 0.1);
}

TEST_F(FfmpegTest, VersionLine) {
  const auto v = core::proc::ffmpeg_version();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->rfind("ffmpeg version ", 0), 0u) << *v;
  EXPECT_EQ(v->find('\n'), std::string::npos);
}

TEST_F(FfmpegTest, ProbeDescribesStreamsAndFormat) {
  const auto probe = core::proc::ffprobe_json(clip());
  ASSERT_TRUE(probe.has_value()) << probe.error().display();
  std::vector<std::string> kinds;
  for (const auto& s : probe->at("streams")) kinds.push_back(s.at("codec_type").get<std::string>());
  // Sorted so that the check does not depend on the order of the streams in the container.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"audio", "video"}));
  EXPECT_NEAR(std::stod(probe->at("format").at("duration").get<std::string>()), 3.0, 0.2);

  // A relative name that looks like an option is still read as a file.
  proc_test::CwdGuard cwd;
  fs::current_path(dir().path());
  fs::copy_file(clip(), dir() / "-v", fs::copy_options::overwrite_existing);
  // -v is a real ffprobe option that expects a log level, so passing the name through unchanged
  // would make the tool misread its arguments.
  const auto odd = core::proc::ffprobe_json("-v");
  ASSERT_TRUE(odd.has_value()) << odd.error().display() << " " << odd.error().detail.value_or("");
}

TEST_F(FfmpegTest, ProbeOfAFileThatIsNoMedia) {
  proc_test::write_file(dir() / "notes.txt", "no es un vídeo");
  const auto probe = core::proc::ffprobe_json(dir() / "notes.txt");
  ASSERT_FALSE(probe.has_value());
  // Here ffprobe itself exits with an error, which is ExternalTool; a successful exit with
  // unusable output is InvalidInput, as the empty-output test below shows.
  EXPECT_EQ(probe.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(probe.error().message, "ffprobe ha terminado con error.");
}

struct ParseCase {
  const char* line;
  std::optional<double> ms;
};

// Both keys carry microseconds despite the "ms" in one of them, so 1500000 gives 1500.0 ms for
// either. Blanks around the number are accepted, but a blank before the key or a trailing letter
// makes the line count for nothing.
TEST(ProgressLine, WhichLinesCount) {
  const std::vector<ParseCase> cases{
      {"out_time_us=1500000", 1500.0},
      {"out_time_ms=1500000", 1500.0},
      {"out_time_us=  1500000  ", 1500.0},
      {"out_time_us=-33000", -33.0},
      {"out_time_us=+2000", 2.0},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=", std::nullopt},
      {" out_time_us=1500000", std::nullopt},
      {"out_time=00:00:01.500000", std::nullopt},
      {"out_time_us=1500000x", std::nullopt},
      {"frame=12", std::nullopt},
      {"progress=end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::proc::progress_out_time_ms(c.line), c.ms) << c.line;
}

// 1500 of 3000 gives 0.5, 9000 of 3000 would be 3 and is held at 0.999, and a negative position
// becomes 0. A total that is absent, zero or negative gives no fraction, which also avoids
// dividing by zero.
TEST(ProgressFraction, ClampsAndNeedsAPositiveTotal) {
  EXPECT_EQ(core::proc::progress_fraction(1500.0, 3000.0), 0.5f);
  EXPECT_EQ(core::proc::progress_fraction(9000.0, 3000.0), 0.999f);
  EXPECT_EQ(core::proc::progress_fraction(-5.0, 3000.0), 0.0f);
  EXPECT_EQ(core::proc::progress_fraction(1500.0, std::nullopt), std::nullopt);
  EXPECT_EQ(core::proc::progress_fraction(1500.0, 0.0), std::nullopt);
  EXPECT_EQ(core::proc::progress_fraction(1500.0, -1.0), std::nullopt);
}

// The kept lookups are per process: runs against fake tools happen in a child process, which
// reports the first failed check as its exit code.
#define EXIT_UNLESS(cond, code) \
  do {                          \
    if (!(cond)) std::_Exit(code); \
  } while (0)

class FakeToolDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for the child instead of merely forking, so
  // lookups already kept by this process are not inherited. The test body up to EXPECT_EXIT runs
  // again in that child, so whatever it prepares must be repeatable.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  TempDir dir_;
};

TEST_F(FakeToolDeathTest, WorkedExampleOfProgress) {
  const fs::path fake = dir_ / "ffmpeg";
  const fs::path seen_args = dir_ / "args";
  proc_test::write_script(
      fake, "printf '%s\\n' \"$@\" > '" + seen_args.string() +
                "'\n"
                "printf 'out_time_us=1500000\\nout_time_ms=1500000\\nout_time_us=N/A\\nout_time_us=-33000\\n'\n"
                "printf 'out_time=00:00:01.500000\\n out_time_us=2000000\\nout_time_us=\\n'\n"
                "printf 'out_time_us=2400000\\r\\nout_time_ms=  2700000  \\nout_time_us=9000000\\nprogress=end\\n'\n");
  const auto body = [&] {
        ::setenv("LUMIVALE_FFMPEG", fake.c_str(), 1);
        RecordingSink sink;
        const auto out = core::proc::run_ffmpeg(3000.0, {"-i", "in", "out"}, {}, "Paso", sink);
        EXIT_UNLESS(out.has_value() && out->success && out->stdout.empty(), 2);
        // Of the eleven lines printed, six count. The third is -33 ms, which alone would clamp to
        // 0, but the reported value does not fall back and stays at 0.5. Then 2400 of 3000 gives
        // 0.8 despite the carriage return, 2700 gives 0.9, and 9000 is capped.
        const std::vector<std::optional<float>> want{0.5f, 0.5f, 0.5f, 0.8f, 0.9f, 0.999f};
        EXIT_UNLESS(sink.fractions == want, 3);
        // The wrapper's own options come before the caller's, and -progress pipe:1 is what puts
        // the progress lines on standard output. This has to be read before the second run, which
        // overwrites the file.
        EXIT_UNLESS(proc_test::read_file(seen_args) ==
                        "-hide_banner\n-nostdin\n-nostats\n-loglevel\nerror\n-progress\npipe:1\n-i\nin\nout\n",
                    4);
        RecordingSink no_total;
        EXIT_UNLESS(core::proc::run_ffmpeg(std::nullopt, {}, {}, "Paso", no_total).has_value(), 5);
        EXIT_UNLESS(no_total.fractions == std::vector<std::optional<float>>(6, std::nullopt), 6);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FakeToolDeathTest, CancelledSinkWithoutTokenStopsAtTheFirstLine) {
  const fs::path fake = dir_ / "ffmpeg";
  // exec replaces the shell with sleep, so killing the child hits the sleeping process itself and
  // no grandchild keeps the output pipe open.
  proc_test::write_script(fake, "echo out_time_us=1000; echo out_time_us=2000; exec sleep 30");
  const auto body = [&] {
        ::setenv("LUMIVALE_FFMPEG", fake.c_str(), 1);
        RecordingSink sink;
        sink.answer_false_from = 0;
        const auto out = core::proc::run_ffmpeg(3000.0, {}, {}, "Paso", sink);
        EXIT_UNLESS(!out.has_value() && out.error() == contracts::AppError::cancelled(), 2);
        // The script prints its second line at once, so it may already be buffered when the first
        // is refused; it must still go unreported.
        EXIT_UNLESS(sink.fractions.size() == 1, 3);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FakeToolDeathTest, DiskFullAndVersionLineOfAFailingTool) {
  const fs::path fake = dir_ / "ffmpeg";
  proc_test::write_script(fake,
                          "printf '  ffmpeg version fake-1  \\r\\nsecond line\\n'\n"
                          "echo 'out.wav: No space left on device' >&2; echo 'Conversion failed!' >&2; exit 1");
  const auto body = [&] {
        ::setenv("LUMIVALE_FFMPEG", fake.c_str(), 1);
        contracts::traits::NoProgress sink;
        const auto out = core::proc::run_ffmpeg(3000.0, {}, {}, "Paso", sink);
        // The disk-full text is on the first error line, not the last, so the check has to look
        // beyond the line that ends up in the detail.
        EXIT_UNLESS(!out.has_value() && out.error().code == ErrorCode::DiskFull, 2);
        EXIT_UNLESS(out.error().detail == "código Some(1): Conversion failed!", 3);
        // The version is taken from the first output line with its blanks and carriage return
        // trimmed, even though the tool exits with 1.
        EXIT_UNLESS(core::proc::ffmpeg_version() == "ffmpeg version fake-1", 4);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FakeToolDeathTest, MissingFfmpeg) {
  const auto body = [&] {
        ::setenv("PATH", "/nonexistent-lumivale-folder", 1);
        ::unsetenv("LUMIVALE_FFMPEG");
        RecordingSink sink;
        const auto out = core::proc::run_ffmpeg(3000.0, {}, {}, "Paso", sink);
        EXIT_UNLESS(!out.has_value() && out.error().code == ErrorCode::ExternalTool, 2);
        EXIT_UNLESS(out.error().message == "No se ha encontrado FFmpeg en este equipo.", 3);
        EXIT_UNLESS(sink.fractions.empty(), 4);
        EXIT_UNLESS(!core::proc::ffmpeg_version().has_value(), 5);
        ::setenv("LUMIVALE_FFMPEG", "/usr/bin/ffmpeg", 1);
        // A failed lookup is kept too: setting the variable afterwards does not make the tool
        // appear within the same process.
        EXIT_UNLESS(!core::proc::ffmpeg_version().has_value(), 6);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FakeToolDeathTest, ProbeWithEmptyOutput) {
  const fs::path fake = dir_ / "ffprobe";
  proc_test::write_script(fake, "exit 0");
  const auto body = [&] {
        ::setenv("LUMIVALE_FFPROBE", fake.c_str(), 1);
        const auto out = core::proc::ffprobe_json("/some/file.mp4");
        // Exit code 0 with nothing printed is not a tool failure but unreadable data, so it ends
        // as InvalidInput. The media path need not exist, because the script ignores it.
        EXIT_UNLESS(!out.has_value() && out.error().code == ErrorCode::InvalidInput, 2);
        EXIT_UNLESS(out.error().message == "Los datos no tienen el formato esperado.", 3);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace proc_ffmpeg_test
