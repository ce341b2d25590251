// Capture processes with small shell children standing in for FFmpeg's stop behaviours.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/process/proc.hpp"
#include "core/tests/temp_dir.hpp"

namespace capture_test::proc_test {
namespace {

using capture::process::Proc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the script with /bin/sh as the capture process. Without a sink the child's standard output
// goes to /dev/null, so scripts report through standard error.
Proc shell(const std::string& script, capture::process::FrameSink sink = {},
           const std::filesystem::path& cwd = std::filesystem::temp_directory_path()) {
  auto p = Proc::spawn_program("/bin/sh", cwd, {"-c", script}, std::move(sink));
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return std::move(*p);
}

// Signal 0 is not delivered and only asks whether the pid exists. An ended child that nobody has
// waited for still exists, so false means it has been reaped as well.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Calls f every 10 ms until it is true or the limit has passed. As f runs many times, it may
// gather data but must not rely on being called once.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last try after the deadline, in case this thread slept past the moment when the condition
  // became true.
  return f();
}

TEST(CaptureProc, ExitStatus) {
  struct Case {
    const char* script;
    bool ok;
  };
  // A shell that kills itself with signal 9 has no exit code, and this counts as a failure just
  // like code 1.
  for (const Case& c : {Case{"exit 0", true}, Case{"exit 1", false}, Case{"kill -9 $$", false}}) {
    Proc p = shell(c.script);
    std::optional<bool> got;
    // exited() answers at once and is empty while the child runs; the assignment keeps the first
    // real status for the checks below.
    ASSERT_TRUE(eventually([&] { return (got = p.exited()).has_value(); })) << c.script;
    EXPECT_EQ(*got, c.ok) << c.script;
    EXPECT_EQ(p.exited(), got) << "the status is kept once reaped";
  }
  Proc running = shell("sleep 5");
  EXPECT_EQ(running.exited(), std::nullopt);
}

// The three ways a run's process ends when asked to.
TEST(CaptureProc, StopPaths) {
  struct Case {
    const char* name;
    const char* script;
    bool graceful;
    // The stop gets 300 ms for "q". A child that heeds only SIGTERM therefore takes at least 300
    // ms, and one that ignores both takes at least 3300 ms, as 3 s more pass before it is killed.
    // The upper bounds leave room for a slow machine.
    std::chrono::milliseconds min;
    std::chrono::milliseconds max;
  };
  const Case cases[] = {
      {"honours q", "head -c1 >/dev/null; exit 0", true, 0ms, 1500ms},
      {"only SIGTERM", "trap 'exit 0' TERM; while :; do sleep 0.05; done", true, 300ms, 2500ms},
      {"ignores both", "trap '' TERM; while :; do sleep 0.05; done", false, 3300ms, 6300ms},
  };
  for (const auto& c : cases) {
    Proc p = shell(c.script);
    const pid_t pid = p.pid();
    std::this_thread::sleep_for(100ms);  // let the shell set its traps
    const auto t0 = Clock::now();
    EXPECT_EQ(p.stop_gracefully(300ms), c.graceful) << c.name;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_GE(took, c.min) << c.name;
    EXPECT_LE(took, c.max) << c.name;
    // The stop must also have collected the status, otherwise alive() below would still find the
    // pid.
    EXPECT_TRUE(p.exited().has_value()) << c.name;
    EXPECT_FALSE(alive(pid)) << c.name;
  }
}

TEST(CaptureProc, StopWithoutStdinOnlyWaits) {
  Proc p = shell("sleep 0.3; exit 0");
  // With no pipe left there is nowhere to write "q", so the stop can only wait. The child ends by
  // itself after 0.3 s, well within the 3 s.
  p.close_stdin();
  EXPECT_TRUE(p.stop_gracefully(3s));
  EXPECT_EQ(p.exited(), true);
}

// "q" written to a child that is already gone must not kill this program with SIGPIPE.
TEST(CaptureProc, QuitToADeadChildIsHarmless) {
  struct sigaction dfl {}, old{};
  // With the default action a stray SIGPIPE would end the test program, while an ignored one would
  // go unnoticed. The former action is put back afterwards.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  // The child closes its standard input before it exits, so that nobody is left to read from the
  // pipe.
  Proc p = shell("exec 0<&-; exit 0");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(p.stop_gracefully(1s));
  ::sigaction(SIGPIPE, &old, nullptr);
  sigset_t pending;
  // A SIGPIPE that was only blocked during the write would still be waiting here and strike once
  // it was unblocked.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(CaptureProc, KillEndsAndNeverSignalsAReapedChild) {
  // SIGTERM is ignored, so this child ends only by SIGKILL. Ending in under 3 s shows that kill()
  // does not first wait out the period given to SIGTERM.
  Proc p = shell("trap '' TERM; while :; do sleep 0.05; done");
  const auto t0 = Clock::now();
  p.kill();
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(p.exited(), false);
  p.kill();  // reaped: nothing is sent, nothing waits
  // Asking an already reaped child to stop must answer true, even though that child was killed.
  EXPECT_FALSE(p.stop_gracefully(100ms) == false);
}

TEST(CaptureProc, StderrLinesBoundedBetweenTakes) {
  // 4100 numbered lines are more than the buffer keeps between two takes. The first 4000 stay, up
  // to "linea 3999", and the later ones are dropped.
  Proc p = shell("i=0; while [ $i -lt 4100 ]; do echo \"linea $i\" >&2; i=$((i+1)); done; printf 'a\\r\\nb\\377\\n' >&2; "
                 "printf 'sin fin' >&2");
  ASSERT_TRUE(eventually([&] { return p.exited().has_value(); }));
  std::this_thread::sleep_for(200ms);  // the reader drains what is left in the pipe
  auto lines = p.take_stderr();
  ASSERT_EQ(lines.size(), capture::process::kStderrLineLimit);
  EXPECT_EQ(lines.front(), "linea 0");
  EXPECT_EQ(lines.back(), "linea 3999");
  EXPECT_TRUE(p.take_stderr().empty());

  // A second child for the line endings, as the first one's special lines fell beyond the limit.
  // The CR is removed, the invalid byte is replaced, and the text without a line feed is delivered
  // when the stream ends.
  Proc q = shell("printf 'a\\r\\nb\\377\\n' >&2; printf 'sin fin' >&2");
  ASSERT_TRUE(eventually([&] { return q.exited().has_value(); }));
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : q.take_stderr()) got.push_back(l);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b\xEF\xBF\xBD", "sin fin"}));
}

TEST(CaptureProc, SpawnFailureIsExternalTool) {
  // A program that does not exist has to come back as an error from the spawn itself, not as a
  // child that ends with a bad status.
  auto p = Proc::spawn_program("/nonexistent/ffmpeg", std::filesystem::temp_directory_path(), {}, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, contracts::ErrorCode::ExternalTool);
  EXPECT_EQ(p.error().message, "No se ha podido iniciar el proceso de captura.");
  EXPECT_EQ(p.error().recovery, "Comprueba que FFmpeg está instalado y vuelve a intentarlo.");
  ASSERT_TRUE(p.error().detail);
  EXPECT_EQ(p.error().detail->rfind("/nonexistent/ffmpeg: ", 0), 0u) << *p.error().detail;
  EXPECT_FALSE(p.error().retryable);
}

TEST(CaptureProc, WorkingFolderAndNoStdoutWithoutSink) {
  test_support::TempDir tmp("lumivale-capture-proc");
  // Inside $(...) standard output is a pipe, so the link is read through $$, which still names the
  // outer shell. "fuera" goes to standard output and must not turn up among the lines.
  Proc p = shell("pwd >&2; t=$(readlink /proc/$$/fd/1); echo \"$t\" >&2; echo fuera; exit 0", {}, tmp.path());
  ASSERT_TRUE(eventually([&] { return p.exited().has_value(); }));
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : p.take_stderr()) got.push_back(l);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got[0], std::filesystem::canonical(tmp.path()).string());
  EXPECT_EQ(got[1], "/dev/null");
}

TEST(CaptureProc, PreviewPumpCutsImages) {
  // The sink may run on a thread other than the test's, so the lock covers both filling and
  // reading the images.
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> images;
  auto sink = [&](std::vector<std::uint8_t> img) {
    std::lock_guard lock(m);
    images.push_back(std::move(img));
  };
  // Junk before the first image, two images, then one that never ends.
  Proc p = shell("printf 'xx\\377\\330ab\\377\\331\\377\\330\\377\\331cd\\377\\330zz'; sleep 0.2", sink);
  ASSERT_TRUE(eventually([&] { return p.frames() == 2; }));
  ASSERT_TRUE(eventually([&] { return p.exited().has_value(); }));
  std::lock_guard lock(m);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0], (std::vector<std::uint8_t>{0xFF, 0xD8, 'a', 'b', 0xFF, 0xD9}));
  EXPECT_EQ(images[1], (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
}

// Whole images are cut out of the buffer and handed on, and the buffer keeps what the next read
// may complete.
TEST(CaptureProc, CutJpegImagesTable) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes in;
    std::vector<Bytes> images;
    Bytes rest;
  };
  // Bytes ahead of an image go when that image is cut, as the leading 1 does. With no whole image
  // the buffer stays as it is, even with a stray end mark in front, and a last FF is kept because
  // D9 may still follow.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{0xFF, 0xD8}, {}, {0xFF, 0xD8}},
      {{1, 0xFF, 0xD8, 7, 0xFF, 0xD9, 2}, {{0xFF, 0xD8, 7, 0xFF, 0xD9}}, {2}},
      // The end is sought from the two bytes after the start on; fewer than two there: wait.
      {{0xFF, 0xD8, 0xFF, 0xD9}, {{0xFF, 0xD8, 0xFF, 0xD9}}, {}},
      {{0xFF, 0xD8, 0xFF}, {}, {0xFF, 0xD8, 0xFF}},
      {{0xFF, 0xD9, 0xFF, 0xD8, 5, 0xFF}, {}, {0xFF, 0xD9, 0xFF, 0xD8, 5, 0xFF}},
      {{0xFF, 0xD8, 0, 0xFF, 0xD9, 0xFF, 0xD8, 1, 0xFF, 0xD9}, {{0xFF, 0xD8, 0, 0xFF, 0xD9}, {0xFF, 0xD8, 1, 0xFF, 0xD9}}, {}},
  };
  for (const auto& c : cases) {
    Bytes buf = c.in;
    std::vector<Bytes> got;
    const auto n = capture::process::cut_jpeg_images(buf, [&](Bytes b) { got.push_back(std::move(b)); });
    EXPECT_EQ(n, c.images.size());
    EXPECT_EQ(got, c.images);
    EXPECT_EQ(buf, c.rest);
  }
  // One byte over 8 MiB without any start mark: the buffer is emptied, which keeps it from growing
  // without end on data that is not JPEG.
  Bytes big(8u * 1024u * 1024u + 1, 0);
  EXPECT_EQ(capture::process::cut_jpeg_images(big, {}), 0u);
  EXPECT_TRUE(big.empty());
}

}  // namespace
}  // namespace capture_test::proc_test
