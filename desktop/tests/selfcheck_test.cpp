/*
 * Checks the installation self-check against shell scripts that stand in for the helper programs.
 * The fixture writes them beside the running test program, and each case installs the variant it
 * needs, then reads the JSON report or the exit status. Those files are shared state, so one test
 * creates the fixture by hand and runs the cases in sequence, clearing the scripts before and
 * after. Command-line parsing is tested apart, as it needs no files.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/selfcheck.hpp"

namespace selfcheck_test {

namespace fs = std::filesystem;

namespace {

// Taken from /proc, so it does not depend on the working directory or on how the test was started.
fs::path exe_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void write_script(const fs::path& p, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before anything runs it.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

// Fake tools beside the test program, where an installer puts them ("lumivale-<name>").
class SelfCheck : public ::testing::Test {
 public:
  // GoogleTest leaves this pure virtual; the empty body lets the test at the end create the
  // fixture as an ordinary object.
  void TestBody() override {}
  // Clears what an interrupted run may have left. Removing a file that is not there is no error.
  void SetUp() override {
    for (const char* n : {"ffmpeg", "ffprobe", "asr"}) fs::remove(exe_dir() / (std::string("lumivale-") + n));
  }
  void TearDown() override { SetUp(); }
  void install(bool with_x264, bool version_fails) {
    // The script answers to its second argument. The version comes padded and followed by another
    // line, so the report must trim it and keep the first. The encoder list ends with status 1 and
    // must still count. Without x264 the line names libx265 but keeps "H.264", so only the
    // encoder's name can decide.
    write_script(exe_dir() / "lumivale-ffmpeg",
                 std::string("case \"$2\" in\n") +
                     (version_fails ? "  -version) exit 3;;\n" : "  -version) echo '  ffmpeg version 5.1.8 falso  '; echo segunda;;\n") +
                     "  -encoders) echo ' V....D " + (with_x264 ? "libx264" : "libx265") + "  H.264'; exit 1;;\nesac\n");
    write_script(exe_dir() / "lumivale-ffprobe", "echo 'ffprobe version 5.1.8'\n");
    write_script(exe_dir() / "lumivale-asr", "exit 0\n");
  }
};

}  // namespace

void complete_installation_is_ok(SelfCheck& t) {
  auto install = [&](bool a, bool b) { t.install(a, b); };
  install(true, false);
  auto report = desktop::selfcheck::check();
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["ffmpeg"]["version"], "ffmpeg version 5.1.8 falso");
  EXPECT_EQ(report["ffmpeg"]["libx264"], true);
  EXPECT_EQ(report["ffprobe"]["bundled"], true);
  EXPECT_EQ(report["lumivale_asr"]["bundled"], true);
  EXPECT_EQ(report["os"], "linux");
  EXPECT_EQ(report["app_version"], "1.0.0");
  EXPECT_TRUE(report["optional"].contains("tesseract"));
}

void missing_encoder_or_failed_version_is_incomplete(SelfCheck& t) {
  auto install = [&](bool a, bool b) { t.install(a, b); };
  install(false, false);
  auto report = desktop::selfcheck::check();
  EXPECT_EQ(report["ffmpeg"]["libx264"], false);
  EXPECT_EQ(report["ok"], false);

  // The encoder is back, so the failed version command alone must make the installation
  // incomplete.
  install(true, true);
  report = desktop::selfcheck::check();
  EXPECT_TRUE(report["ffmpeg"]["version"].is_null());
  EXPECT_EQ(report["ok"], false);
}

void exit_statuses_and_report_file(SelfCheck& t) {
  auto install = [&](bool a, bool b) { t.install(a, b); };
  install(true, false);
  auto dir = fs::temp_directory_path() / ("lumivale-selfcheck-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(desktop::selfcheck::run({(dir / "informe.json").string()}), 0);
  std::ifstream in(dir / "informe.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Searching backwards from position 0 can match only at the start, so this pins the first key
  // and the two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"app_version\": \"1.0.0\",", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  // The installation is still complete here; 2 comes from a report that cannot be written because
  // its folder does not exist.
  EXPECT_EQ(desktop::selfcheck::run({(dir / "no-existe" / "informe.json").string()}), 2);
  // With one helper gone and a writable path, the status is 1: the report is made but the
  // installation is incomplete.
  fs::remove(exe_dir() / "lumivale-asr");
  EXPECT_EQ(desktop::selfcheck::run({(dir / "informe.json").string()}), 1);
  fs::remove_all(dir);
}

// The fake tools live beside the test program, so the cases run one after the other in one test.
TEST(SelfCheckReport, FakeInstallations) {
  SelfCheck t;
  t.SetUp();
  complete_installation_is_ok(t);
  missing_encoder_or_failed_version_is_incomplete(t);
  exit_statuses_and_report_file(t);
  t.TearDown();
}

TEST(SelfCheckArgs, FlagAndPath) {
  const char* a1[] = {"lumivale", "--comprobar-instalacion"};
  auto r = desktop::selfcheck::requested(2, const_cast<char**>(a1));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->report_path);
  // The flag counts in any position shown here, and the argument after it is the path even when it
  // looks like the flag itself.
  const char* a2[] = {"lumivale", "x", "--comprobar-instalacion", "--comprobar-instalacion", "y"};
  r = desktop::selfcheck::requested(5, const_cast<char**>(a2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report_path, "--comprobar-instalacion");
  const char* a3[] = {"lumivale", "--version"};
  EXPECT_FALSE(desktop::selfcheck::requested(2, const_cast<char**>(a3)));
}

}  // namespace selfcheck_test
