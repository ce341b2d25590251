/*
 * Checks how external tools are found and how their command lines are built. find_tool reads the
 * environment, and a usable override variable wins there; find_tool_in gets the executable's
 * folder and the PATH text as arguments, so most of the order can be tested in a scratch folder.
 * The later tests cover the nice wrapper, the FFmpeg input and output arguments and the concat
 * list. ffmpeg() and ffprobe() keep their result for the whole process, so the test of a failed
 * lookup runs in a process of its own.
 */
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "proc_fixture.hpp"

namespace proc_tools_test {

namespace {

namespace fs = std::filesystem;
using core::proc::find_tool;
using core::proc::find_tool_in;
using proc_test::EnvGuard;
using proc_test::TempDir;

TEST(ToolOverrideVar, UpperCasesAndReplacesDashes) {
  EXPECT_EQ(core::proc::tool_override_var("ffmpeg"), "LUMIVALE_FFMPEG");
  EXPECT_EQ(core::proc::tool_override_var("espeak-ng"), "LUMIVALE_ESPEAK_NG");
  // The prefix is added even when the name already starts with it, unlike in the search beside the
  // executable.
  EXPECT_EQ(core::proc::tool_override_var("lumivale-asr"), "LUMIVALE_LUMIVALE_ASR");
}

TEST(ExtraToolDirs, FixedOrder) {
  const std::vector<fs::path> want{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
  EXPECT_EQ(core::proc::extra_tool_dirs(), want);
}

// Files are created below a scratch folder; "exe" is the executable's folder, "p1" and "p2" are
// PATH entries. An expected empty string means "not found".
struct LookupCase {
  const char* label;
  const char* tool;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::string path_var;  // "{}" stands for the scratch folder
  std::string expected;
};

TEST(FindToolIn, LookupOrder) {
  // Beside the executable the name with the "lumivale-" prefix is tried before the plain one, and
  // PATH follows in its own order. A tool whose name already has the prefix is looked up as it is:
  // "exe/lumivale-lumivale-proc-tool" must be passed over for the copy in p1. A folder with the
  // tool's name does not stop the search.
  const std::vector<LookupCase> cases{
      {"prefixed beside exe beats plain and PATH", "proc-tool",
       {"exe/lumivale-proc-tool", "exe/proc-tool", "p1/proc-tool"}, {}, "{}/p1", "exe/lumivale-proc-tool"},
      {"plain beside exe beats PATH", "proc-tool", {"exe/proc-tool", "p1/proc-tool"}, {}, "{}/p1", "exe/proc-tool"},
      {"PATH entries in order", "proc-tool", {"p1/proc-tool", "p2/proc-tool"}, {}, "{}/p2:{}/p1", "p2/proc-tool"},
      {"empty entries are skipped over when nothing is there", "proc-tool", {"p2/proc-tool"}, {}, "::{}/p2:",
       "p2/proc-tool"},
      {"no doubled prefix", "lumivale-proc-tool", {"exe/lumivale-lumivale-proc-tool", "p1/lumivale-proc-tool"}, {},
       "{}/p1", "p1/lumivale-proc-tool"},
      {"own name beside exe", "lumivale-proc-tool", {"exe/lumivale-proc-tool", "p1/lumivale-proc-tool"}, {}, "{}/p1",
       "exe/lumivale-proc-tool"},
      {"a folder is no hit", "proc-tool", {"p2/proc-tool"}, {"exe/proc-tool", "p1/proc-tool"}, "{}/p1:{}/p2",
       "p2/proc-tool"},
      {"not found anywhere", "lumivale-proc-no-such-tool", {}, {}, "{}/p1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Mode 0644 on purpose of the check: a file counts as found without an execute bit.
    for (const auto& f : c.files) proc_test::write_file(dir / f, "x", 0644);
    for (const auto& f : c.folders) fs::create_directories(dir / f);
    fs::create_directories(dir / "exe");
    std::string path_var = c.path_var;
    // Replaces one placeholder per round until none is left, so "{}/p2:{}/p1" takes two rounds.
    // This ends because the folder's path does not itself contain "{}".
    for (std::size_t at; (at = path_var.find("{}")) != std::string::npos;) {
      path_var.replace(at, 2, dir.path().string());
    }
    const auto found = find_tool_in(c.tool, dir / "exe", path_var);
    if (c.expected.empty()) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, dir / c.expected);
    }
  }
}

TEST(FindToolIn, EmptyPathEntryIsTheWorkingFolderFirst) {
  TempDir dir;
  proc_test::write_file(dir / "work/proc-tool", "x");
  proc_test::write_file(dir / "p1/proc-tool", "x");
  proc_test::CwdGuard cwd;
  fs::current_path(dir / "work");
  // The leading colon makes an empty first entry, which stands for the working folder and so comes
  // before p1. The hit is returned as the bare relative name, not as an absolute path.
  const auto found = find_tool_in("proc-tool", std::nullopt, ":" + (dir / "p1").string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, fs::path("proc-tool"));
}

// Uses a file that this machine already has in one of the extra folders.
TEST(FindToolIn, ExtraFoldersComeLast) {
  std::optional<std::string> name;
  std::error_code ec;
  for (const auto& dir : core::proc::extra_tool_dirs()) {
    // A folder that is missing or cannot be read sets ec and ends this loop; opening the next
    // folder sets ec anew, so one bad folder does not stop the search.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) {
        name = it->path().filename().string();
        break;
      }
    }
    if (name) break;
  }
  if (!name) GTEST_SKIP() << "no file in the extra folders on this machine";
  TempDir dir;
  const auto plain = find_tool_in(*name, std::nullopt, std::nullopt);
  ASSERT_TRUE(plain.has_value()) << "PATH unset still searches the extra folders";
  // The same name now also exists in p1 and beside the executable. Each of the two lookups below
  // offers one of these places, and each must win over the extra folders, where the name is known
  // to exist.
  proc_test::write_file(dir / "p1" / *name, "x");
  proc_test::write_file(dir / "exe" / *name, "x");
  EXPECT_EQ(find_tool_in(*name, std::nullopt, (dir / "p1").string()), dir / "p1" / *name);
  EXPECT_EQ(find_tool_in(*name, dir / "exe", std::nullopt), dir / "exe" / *name);
}

TEST(FindTool, OverrideVariable) {
  TempDir dir;
  EnvGuard path("PATH");
  EnvGuard override_var("LUMIVALE_PROC_TEST_TOOL");
  proc_test::write_file(dir / "p1/proc-test-tool", "x", 0755);
  // PATH holds just p1, so the copy there is the fallback that shows when an override was ignored.
  path.set((dir / "p1").string());

  override_var.set((dir / "missing").string());
  EXPECT_EQ(find_tool("proc-test-tool"), dir / "p1/proc-test-tool") << "a missing file is ignored";

  fs::create_directories(dir / "folder");
  override_var.set((dir / "folder").string());
  EXPECT_EQ(find_tool("proc-test-tool"), dir / "p1/proc-test-tool") << "a folder is ignored";

  proc_test::write_file(dir / "plain-file", "x", 0600);
  override_var.set((dir / "plain-file").string());
  EXPECT_EQ(find_tool("proc-test-tool"), dir / "plain-file") << "no execute bit needed; wins over PATH";

  fs::create_symlink(dir / "plain-file", dir / "link");
  override_var.set((dir / "link").string());
  // The result is the path of the link itself, not of the file it points to.
  EXPECT_EQ(find_tool("proc-test-tool"), dir / "link") << "links are followed";
}

TEST(Command, NiceWrapsTheProgramByTheFoundPath) {
  core::proc::RunOptions options;
  options.nice = true;
  const auto nice = find_tool("nice");
  ASSERT_TRUE(nice.has_value());
  const auto cmd = core::proc::command("/bin/echo", {"a", "b"}, options);
  EXPECT_EQ(cmd.program, *nice);
  EXPECT_TRUE(cmd.program.is_absolute());
  // The real program moves into the arguments, behind the "-n 10" that nice takes for itself, and
  // its own arguments follow unchanged.
  const std::vector<std::string> want{"-n", "10", "/bin/echo", "a", "b"};
  EXPECT_EQ(cmd.args, want);
}

TEST(Command, WithoutNiceOrWithoutTheToolTheProgramRunsDirectly) {
  TempDir dir;
  core::proc::RunOptions options;
  options.env = {{"A", "1"}};
  options.cwd = dir.path();
  const std::vector<std::string> args{"x", "-y"};
  auto cmd = core::proc::command("/bin/echo", args, options);
  EXPECT_EQ(cmd.program, fs::path("/bin/echo"));
  EXPECT_EQ(cmd.args, args);
  EXPECT_EQ(cmd.cwd, dir.path());
  EXPECT_EQ(cmd.env, options.env);

  EnvGuard path("PATH");
  // This folder is not created, so PATH offers no nice at all.
  path.set((dir / "empty").string());
  options.nice = true;
  // find_tool also searches fixed folders that PATH cannot hide. If nice turns up there, the case
  // without the tool cannot be produced here.
  if (find_tool("nice")) GTEST_SKIP() << "nice lies in a fixed folder here";
  // A missing nice is no error: the program is run directly, at normal priority.
  cmd = core::proc::command("/bin/echo", args, options);
  EXPECT_EQ(cmd.program, fs::path("/bin/echo"));
  EXPECT_EQ(cmd.args, args);
}

TEST(Command, RelativeProgramIsMadeAbsolute) {
  const auto cmd = core::proc::command("tool", {}, {});
  // The name is resolved against our working folder, not looked up in PATH. Left relative, it
  // would depend on the folder the child is started in.
  EXPECT_EQ(cmd.program, fs::current_path() / "tool");
}

TEST(InputBuilders, ExactArguments) {
  // The path is one argument of its own, so its blank needs no quoting. The whitelist keeps FFmpeg
  // to local files and pipes; for a list, "-safe 0" is also needed, or the concat reader refuses
  // absolute paths.
  const std::vector<std::string> file{"-protocol_whitelist", "file,pipe", "-i", "/a b.mp4"};
  EXPECT_EQ(core::proc::file_input("/a b.mp4"), file);
  const std::vector<std::string> concat{"-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i",
                                        "/list.txt"};
  EXPECT_EQ(core::proc::concat_input("/list.txt"), concat);
}

TEST(FileOutput, AlwaysAbsoluteSoNoOptionOrProtocolCanHide) {
  const fs::path cwd = fs::current_path();
  // FFmpeg would take a leading dash for an option and "http:" for a protocol. An absolute path
  // starts with a slash, so it can be read as neither.
  EXPECT_EQ(core::proc::file_output("-y.mp4"), (cwd / "-y.mp4").string());
  EXPECT_EQ(core::proc::file_output("http:evil.mp4"), (cwd / "http:evil.mp4").string());
  EXPECT_EQ(core::proc::file_output("/x/./y.mp4"), "/x/y.mp4");
}

TEST(ConcatList, QuotesAndEscapes) {
  const auto text = core::proc::concat_list({"/m/it's.wav", "/m/plain.wav"});
  ASSERT_TRUE(text.has_value());
  // Nothing can be escaped inside single quotes, so the quote closes the string, stands escaped on
  // its own, and opens a new string: it's becomes it'\''s.
  EXPECT_EQ(*text, "file '/m/it'\\''s.wav'\nfile '/m/plain.wav'\n");
  // The list is read line by line, so a newline in a path could start a further entry. Such a path
  // is refused as a whole instead of being escaped.
  const auto bad = core::proc::concat_list({"/m/a\nfile '/etc/passwd'"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, contracts::ErrorCode::InvalidInput);
}

// The kept lookups live for the whole process, so they are checked in a child process.
TEST(KeptLookupDeathTest, FirstResultStaysForTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto body = [&] {
        ::setenv("PATH", "/nonexistent-lumivale-folder", 1);
        ::unsetenv("LUMIVALE_FFMPEG");
        // The first call fails because neither PATH nor an override leads to FFmpeg. That failure
        // is what has to be kept from here on.
        const auto first = core::proc::ffmpeg();
        if (first || first.error().code != contracts::ErrorCode::ExternalTool ||
            first.error().message != "No se ha encontrado FFmpeg en este equipo." || first.error().detail ||
            !first.error().recovery) {
          std::_Exit(2);
        }
        ::setenv("LUMIVALE_FFMPEG", "/usr/bin/ffmpeg", 1);
        // The variable now names a file, yet ffmpeg() must repeat its first answer. find_tool
        // keeps nothing and finds it, which shows that the new setting is valid; this needs FFmpeg
        // at that path. Each exit code marks a different failed step.
        if (core::proc::ffmpeg()) std::_Exit(3);
        if (!core::proc::find_tool("ffmpeg")) std::_Exit(4);
        const auto probe = core::proc::ffprobe();
        if (probe || probe.error().message != "No se ha encontrado ffprobe en este equipo.") std::_Exit(5);
        std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(KeptLookup, FoundPathIsKept) {
  // Needs FFmpeg and ffprobe on the machine; without them the test fails and is not skipped.
  const auto a = core::proc::ffmpeg();
  ASSERT_TRUE(a.has_value()) << a.error().display();
  const auto b = core::proc::ffmpeg();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(core::proc::ffprobe().has_value());
}

}  // namespace

}  // namespace proc_tools_test
