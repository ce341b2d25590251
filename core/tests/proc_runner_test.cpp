/*
 * Runs real programs through core::proc and checks what comes back: exit status, captured bytes,
 * streamed lines, error codes and the state a child inherits. Many tests hand a shell script to sh
 * or sh_lines; the second passes stdout line by line to a callback while the run is going on, so
 * callbacks can capture local state by reference. The cancel and timeout tests let the script
 * print process ids first and look those processes up once the run has returned. The tests at the
 * end feed push_tail and tool_failed directly with made-up input.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/child.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "proc_fixture.hpp"

namespace proc_runner_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using core::proc::RunOptions;
using core::proc::RunOutput;
using proc_test::TempDir;

// A script that exits with a failure still gives a value here; an error means that the run itself
// went wrong, as with a cancel.
contracts::Result<RunOutput> sh(const std::string& script, RunOptions options = {}) {
  return core::proc::run("/bin/sh", {"-c", script}, std::move(options));
}

struct Lines {
  std::vector<std::string> seen;
  // The callback holds a pointer to this object, so the Lines must stay in place until the run is
  // over. Each view is copied into a string of its own.
  core::proc::LineFn fn() {
    return [this](std::string_view l) { seen.emplace_back(l); };
  }
};

contracts::Result<RunOutput> sh_lines(const std::string& script, const core::proc::LineFn& on_line,
                                      RunOptions options = {}) {
  return core::proc::run_with_lines("/bin/sh", {"-c", script}, std::move(options), false, on_line);
}

// Text that is no number, or one too large for an int, leaves v at 0. Callers can therefore take a
// result above 0 as proof that a pid was read; "123\n" gives 123.
pid_t to_pid(std::string_view text) {
  int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return static_cast<pid_t>(v);
}

struct OutputCase {
  const char* script;
  std::string stdout_bytes;
  std::string stderr_tail;
  // Empty when a signal ended the program, since there is no exit code then.
  std::optional<int> code;
};

TEST(Run, OutputsAndExitStatus) {
  // Stdout must come back byte for byte; the explicit length 5 keeps the NUL in the expected
  // string. The stderr tail is rebuilt from lines: "e1\r\n" becomes "e1\n", a carriage return
  // inside a line stays, and a last line without a newline gains one.
  const std::vector<OutputCase> cases{
      {"exit 0", "", "", 0},
      {"exit 3", "", "", 3},
      {"printf out; printf 'e1\\r\\ne2\\n' >&2", "out", "e1\ne2\n", 0},
      {"printf 'a\\rb\\n' >&2", "", "a\rb\n", 0},
      {"printf last >&2; exit 1", "", "last\n", 1},
      {"printf '\\377\\000raw'", std::string("\xff\0raw", 5), "", 0},
      {"echo before >&2; kill -9 $$", "", "before\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto out = sh(c.script);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(out->stdout, c.stdout_bytes);
    EXPECT_EQ(out->stderr, c.stderr_tail);
    EXPECT_EQ(out->code, c.code);
    // For the killed shell the code is empty, which compares unequal to 0, so success has to be
    // false there as well.
    EXPECT_EQ(out->success, c.code == 0);
  }
}

TEST(Run, ProgramThatCannotStart) {
  TempDir dir;
  const fs::path missing = dir / "no-such-program";
  auto out = core::proc::run(missing, {}, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(out.error().message, "No se ha podido iniciar la herramienta externa.");
  ASSERT_TRUE(out.error().detail.has_value());
  // rfind with start position 0 can match only at the front, so this checks a prefix and leaves
  // the rest of the detail free.
  EXPECT_EQ(out.error().detail->rfind(missing.string() + ": No such file or directory", 0), 0u) << *out.error().detail;

  // Mode 0644 has no execute bit, so the file exists but exec refuses it, even for root.
  proc_test::write_file(dir / "not-executable", "#!/bin/sh\n", 0644);
  out = core::proc::run(dir / "not-executable", {}, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::ExternalTool);

  RunOptions options;
  // The program exists here; the folder to start it in does not. That too has to be reported as a
  // tool that could not start.
  options.cwd = dir / "missing-folder";
  out = core::proc::run("/bin/true", {}, std::move(options));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::ExternalTool);
}

TEST(Run, EnvironmentAndWorkingFolder) {
  TempDir dir;
  RunOptions options;
  // The same variable is given twice and the later value must win, hence the "2" below. HOME shows
  // that an inherited variable can be replaced.
  options.env = {{"LUMIVALE_T_A", "1"}, {"HOME", "/elsewhere"}, {"LUMIVALE_T_A", "2"}};
  options.cwd = dir.path();
  // pwd -P prints the path with links resolved, and the expectation uses canonical for the same
  // reason: the temporary folder may be reached through a link.
  const auto out = sh("printf '%s|%s|%s' \"$LUMIVALE_T_A\" \"$HOME\" \"$(pwd -P)\"", std::move(options));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout, "2|/elsewhere|" + fs::canonical(dir.path()).string());
}

TEST(Run, StderrTailKeepsTheLast8192Bytes) {
  // 2000 lines of 10 bytes.
  auto out = sh("i=0; while [ $i -lt 2000 ]; do echo 123456789 >&2; i=$((i+1)); done");
  ASSERT_TRUE(out.has_value());
  // The script writes 20000 bytes. 8192 is 819 full lines and 2 bytes, so the tail begins inside a
  // line, with "9\n".
  EXPECT_EQ(out->stderr.size(), 8192u);
  EXPECT_EQ(out->stderr.back(), '\n');
  EXPECT_EQ(out->stderr.substr(out->stderr.size() - 10), "123456789\n");

  // One line of 10000 bytes of two-byte characters: the cut never splits one.
  TempDir dir;
  std::string line;
  for (int i = 0; i < 5000; ++i) line += "\xc3\xa9";
  proc_test::write_file(dir / "line", line);
  out = sh("cat '" + (dir / "line").string() + "' >&2");
  ASSERT_TRUE(out.has_value());
  // With the added newline the line has 10001 bytes. Keeping exactly 8192 would start at offset
  // 1809, the second byte of a character, so one byte more has to go and 8191 remain. The UTF-8
  // check below rejects a tail that starts inside a character.
  EXPECT_LE(out->stderr.size(), 8192u);
  EXPECT_GE(out->stderr.size(), 8191u);
  EXPECT_TRUE(core::proc::utf8_valid(out->stderr));
  EXPECT_EQ(out->stderr.back(), '\n');
}

TEST(Run, InvalidUtf8OnStderrStopsTheTailButNotTheProgram) {
  // A megabyte after the bad line: the pipe must still be drained, or the program would block
  // or die of SIGPIPE.
  const auto out =
      sh("printf 'ok\\n\\377bad\\nafter\\n' >&2; head -c 1000000 /dev/zero | tr '\\000' x >&2; echo done");
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // Both the bad line and the valid "after" behind it are missing: once a line cannot be decoded,
  // nothing more is added to the tail.
  EXPECT_EQ(out->stderr, "ok\n");
  EXPECT_EQ(out->stdout, "done\n");
  EXPECT_EQ(out->code, 0);
  EXPECT_TRUE(out->success);
}

TEST(RunWithLines, SplitsAndTrimsLines) {
  Lines lines;
  // White space at the end of a line goes, including the carriage return. A line of blanks still
  // arrives as an empty string, and the last line arrives without needing a newline.
  const auto out = sh_lines("printf 'a\\r\\n  \\nb'", lines.fn());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"a", "", "b"}));
  // Lines given to the callback are not collected in the result a second time.
  EXPECT_TRUE(out->stdout.empty());

  lines.seen.clear();
  ASSERT_TRUE(sh_lines("printf 'x \\342\\200\\203\\n'", lines.fn()).has_value());  // trailing EM SPACE
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"x"}));
}

TEST(RunWithLines, InvalidUtf8IsAReadError) {
  Lines lines;
  // The final sleep keeps the program alive after the bad line, so the error comes from the
  // reading side and not from the end of the program.
  const auto out = sh_lines("echo fine; printf '\\377\\n'; echo never; exec sleep 30", lines.fn());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::Io);
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"fine"}));
}

TEST(RunWithLines, CancelFromAnotherThreadKillsTheProgram) {
  std::stop_source stop;
  RunOptions options;
  options.cancel = stop.get_token();
  std::promise<pid_t> started;
  // Waits for the first line before it asks for the stop, so the cancel hits a program that is
  // known to be running. Being declared after stop and started, the thread is joined before either
  // of them is destroyed.
  std::jthread canceller([&, f = started.get_future()]() mutable {
    f.wait();
    stop.request_stop();
  });
  Lines lines;
  pid_t pid = 0;
  const auto out = sh_lines(
      "echo $$; exec sleep 30",
      [&](std::string_view l) {
        lines.seen.emplace_back(l);
        // A promise accepts one value and throws on a second, so only the first line may set it.
        // Because of exec, the pid the shell printed is also the pid of the sleep.
        if (pid == 0) {
          pid = to_pid(l);
          started.set_value(pid);
        }
      },
      std::move(options));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), contracts::AppError::cancelled());
  ASSERT_GT(pid, 0);
  // Checked without waiting: the program has to be gone by the time the run returns.
  EXPECT_FALSE(proc_test::process_alive(pid));
}

TEST(RunWithLines, NoLineAfterTheTokenFires) {
  std::stop_source stop;
  RunOptions options;
  options.cancel = stop.get_token();
  Lines lines;
  const auto out = sh_lines(
      "echo one; echo two; echo three; exec sleep 30",
      [&](std::string_view l) {
        lines.seen.emplace_back(l);
        // The three lines may well arrive in one read, so the token must be looked at between
        // lines, not just between reads. Otherwise "two" would still be delivered.
        stop.request_stop();
      },
      std::move(options));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"one"}));
}

TEST(Run, TokenFiredBeforeTheRun) {
  std::stop_source stop;
  stop.request_stop();
  RunOptions options;
  options.cancel = stop.get_token();
  const auto out = core::proc::run("/bin/sleep", {"30"}, std::move(options));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
}

TEST(RunWithLines, TimeoutKillsTheProgramAndItsHelpers) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  std::vector<pid_t> pids;
  // The script prints the helper's pid first and its own second, then waits, so both are alive
  // when the 300 ms run out.
  const auto out = sh_lines(
      "sleep 30 & echo $!; echo $$; wait", [&](std::string_view l) { pids.push_back(to_pid(l)); },
      std::move(options));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, ErrorCode::Timeout);
  EXPECT_EQ(out.error().message, "La herramienta externa no ha terminado a tiempo.");
  ASSERT_EQ(pids.size(), 2u);
  // The shell is our own child and must be gone at once. The helper is a child of the shell and
  // passes to another parent when the shell dies, so its end may show a little later and is waited
  // for.
  EXPECT_FALSE(proc_test::process_alive(pids[1]));
  EXPECT_TRUE(proc_test::wait_gone(pids[0])) << "the helper in the same process group is killed too";
}

TEST(Run, ChildInheritsNoDescriptorOfOurs) {
  TempDir dir;
  const fs::path marker = dir / "leak-marker";
  const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // The listing shows the link target of each descriptor that ls holds, so an inherited one would
  // appear under the marker's name. The file stays open until the run is over.
  const auto out = core::proc::run("/bin/ls", {"-l", "/proc/self/fd"}, {});
  ::close(fd);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout.find("leak-marker"), std::string::npos) << out->stdout;
}

TEST(Run, ChildGetsDefaultSignals) {
  // An ignored signal stays ignored across exec, so without a reset the child would start with
  // SIGPIPE ignored. The old action is put back right after the run, before anything can leave the
  // test.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const auto out = core::proc::run("/bin/cat", {"/proc/self/status"}, {});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(out.has_value());
  // Reads the hexadecimal mask behind "Name:" in the status text; the 2 skips the colon and the
  // tab.
  const auto field = [&](std::string_view name) {
    const auto at = out->stdout.find(std::string(name) + ":\t");
    EXPECT_NE(at, std::string::npos);
    return std::strtoull(out->stdout.c_str() + at + name.size() + 2, nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so the bit is 0x1000.
  EXPECT_EQ(field("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE back to default";
  EXPECT_EQ(field("SigBlk"), 0u);
}

TEST(Run, NiceRaisesTheNicenessByTen) {
  const auto base = core::proc::run("/usr/bin/nice", {}, {});
  RunOptions options;
  options.nice = true;
  const auto lowered = core::proc::run("/usr/bin/nice", {}, std::move(options));
  ASSERT_TRUE(base.has_value());
  ASSERT_TRUE(lowered.has_value());
  const int b = std::atoi(base->stdout.c_str());
  // Without arguments, nice prints its own niceness. The system caps it at 19: a base of 0 gives
  // 10, a base of 12 gives 19 and not 22.
  EXPECT_EQ(std::atoi(lowered->stdout.c_str()), std::min(b + 10, 19));
}

// The limit holds in the child and in what the child starts: "nice" runs the program here.
TEST(Run, AddressSpaceLimitBindsTheChildAndWhatItStarts) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
  const std::string inherited = own.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_cur / 1024);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::string shown;  // soft and hard limit in KiB, as the shell prints them
  };
  // The limit is set in bytes but the shell prints KiB: 256 << 20 is 268435456 bytes, or 262144
  // KiB. Without a limit the child has to show the one this process has.
  const Case cases[] = {
      {std::nullopt, inherited},
      {std::uint64_t{256} << 20, "262144"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    RunOptions options;
    options.nice = true;
    options.address_space_limit = c.limit;
    const auto out = sh("ulimit -S -v; ulimit -H -v", std::move(options));
    ASSERT_TRUE(out.has_value());
    // A requested limit is expected as both soft and hard limit, so the child cannot raise it
    // again. Without one, the hard limit is our own, which may differ from the soft one.
    const std::string hard = c.limit ? c.shown : [] {
      rlimit r{};
      ::getrlimit(RLIMIT_AS, &r);
      return r.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(r.rlim_max / 1024);
    }();
    EXPECT_EQ(out->stdout, c.shown + "\n" + hard + "\n");
  }
  // An allocation past the limit fails in the child (the shell cannot hold 400 MB of text).
  RunOptions options;
  options.address_space_limit = std::uint64_t{256} << 20;
  // The text needs 400000000 bytes against a limit of 268435456. The run still yields a value,
  // because the program did start; the failure shows in success and in the missing length.
  const auto big = sh("x=$(head -c 400000000 /dev/zero | tr '\\0' a); echo ${#x}", std::move(options));
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(big->success);
  EXPECT_EQ(big->stdout.find("400000000"), std::string::npos);
}

// Children are forked by a thread that lives as long as the process: a child started from a
// short-lived thread survives that thread, and dies with the process.
TEST(ChildDeathTest, ChildrenDieWithTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a fresh copy of this program: the file is named after its parent.
  auto pid_file_of = [](pid_t parent) {
    // The child passes getppid() and the parent getpid(), which is the same number, so both arrive
    // at the same file without passing its name.
    return fs::temp_directory_path() / ("lumivale-proc-child-" + std::to_string(parent));
  };
  const auto body = [&] {
        pid_t pid = -1;
        std::thread([&] {
          core::proc::Command cmd;
          cmd.program = "/bin/sleep";
          cmd.args = {"60"};
          auto child = core::proc::Child::spawn(cmd);
          if (!child) std::_Exit(2);
          pid = child->pid();
          new core::proc::Child(std::move(*child));  // kept running past this thread
        }).join();
        ::usleep(100000);
        if (!proc_test::process_alive(pid)) std::_Exit(3);
        proc_test::write_file(pid_file_of(::getppid()), std::to_string(pid));
        // _Exit runs no destructors and no exit handlers, so no cleanup code can end the sleep; it
        // has to die because its parent process did. Codes 2 and 3 tell a failed spawn from a
        // child that died with its thread.
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  const fs::path pid_file = pid_file_of(::getpid());
  const pid_t pid = to_pid(proc_test::read_file(pid_file));
  fs::remove(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(proc_test::wait_gone(pid));
}

TEST(PushTail, CutsAtCharacterBoundaryAndNotAtExactly8192) {
  std::string tail;
  // 8191 bytes and the added newline make exactly 8192, which still fits, so nothing is cut.
  core::proc::push_tail(tail, std::string(8191, 'a'));
  EXPECT_EQ(tail.size(), 8192u);
  EXPECT_EQ(tail.front(), 'a');
  core::proc::push_tail(tail, "\xc3\xa9");  // 8195 bytes: cut 3
  EXPECT_EQ(tail.size(), 8192u);
  tail = std::string(8190, 'a');
  core::proc::push_tail(tail, "\xc3\xa9");  // 8193 bytes: the cut falls inside the character
  // One byte is over the limit, so one leading 'a' goes: 8189 + 2 + 1 = 8192.
  EXPECT_EQ(tail, std::string(8189, 'a') + "\xc3\xa9\n");
}

struct FailCase {
  const char* label;
  std::string stderr_tail;
  std::optional<int> code;
  ErrorCode want_code;
  std::string want_detail;
};

TEST(ToolFailed, MessageDetailAndCode) {
  // The detail quotes the last line that has more than white space in it, with its own blanks
  // kept. The text about missing space counts wherever it stands in the tail: it turns the code
  // into DiskFull, while the detail still quotes the last line.
  const std::vector<FailCase> cases{
      {"empty tail", "", 1, ErrorCode::ExternalTool, "código Some(1): "},
      {"last line with text", "first\n  last line \n\n \t\n", 2, ErrorCode::ExternalTool,
       "código Some(2):   last line "},
      {"signal", "boom\n", std::nullopt, ErrorCode::ExternalTool, "código None: boom"},
      {"disk full in an earlier line", "x: No space left on device\nConversion failed!\n", 1, ErrorCode::DiskFull,
       "código Some(1): Conversion failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOutput out;
    out.stderr = c.stderr_tail;
    out.code = c.code;
    const auto e = core::proc::tool_failed("FFmpeg", out);
    EXPECT_EQ(e.code, c.want_code);
    EXPECT_EQ(e.message, "FFmpeg ha terminado con error.");
    EXPECT_EQ(e.detail, c.want_detail);
    EXPECT_FALSE(e.retryable);
    if (c.want_code == ErrorCode::DiskFull) {
      EXPECT_EQ(e.recovery, "Libera espacio o elige otro destino. Los originales no se han modificado.");
    } else {
      EXPECT_FALSE(e.recovery.has_value());
    }
  }
}

}  // namespace

}  // namespace proc_runner_test
