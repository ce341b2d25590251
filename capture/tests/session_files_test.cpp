/*
 * Checks how a session manifest is written to disk and read back, using SessionFiles on real
 * files. Each test owns a temporary folder and builds its record with make_session. It then either
 * compares what comes back with that record or checks the error code. Between them the tests cover
 * the indented layout, a missing, cut or non-regular file, and a temporary file left beside the
 * manifest.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "capture/session/session_files.hpp"
#include "capture_fixture.hpp"
#include "contracts/json/dialect.hpp"

namespace capture_test::session_files_test {
namespace {

using capture::session::SessionFiles;
using contracts::ErrorCode;

TEST(SessionManifest, PrettyLayoutKeepsKeyOrderAndReadsBack) {
  test_support::TempDir tmp("lumivale-capture-pretty");
  const fs::path& dir = tmp.path();
  auto s = make_session(dir / "sesion", RecordingState::Recording, "p1");
  // Text that looks like JSON structure must pass through the layout untouched.
  s.title = "Dolor {lumbar} [fase 2], nota: \"a\\b\" ñ";
  // A segment and a pause make the nested arrays non-empty, so objects inside arrays have to be
  // indented. The markers stay empty to show the "[]" form.
  s.tracks[0].segments.push_back({0, "r01_000000.mkv", 0, 2000000000, 1234, std::string(64, 'a'), false});
  s.pauses.push_back({5, 10});
  SessionFiles files(dir / "sesion");
  ASSERT_TRUE(files.write_manifest(s));  // the folder does not exist yet

  std::ifstream in(files.manifest_path(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind from position 0 can match only at the very start, so this also fixes the order of the
  // first keys.
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"id\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("\n  \"markers\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"pauses\": [\n    {\n      \"start_ns\": 5,\n      \"end_ns\": 10\n    }\n  ],\n"),
            std::string::npos)
      << text;
  // A value that is not set is written as null; its key is not dropped.
  EXPECT_NE(text.find("\"width\": null"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Same content as the compact form, only laid out.
  auto reparsed = contracts::json::parse_value(text);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(contracts::json::write_value(*reparsed),
            contracts::json::write_value(contracts::json::to_value(s)));

  auto back = files.read_manifest();
  ASSERT_TRUE(back) << back.error().display() << " " << back.error().detail.value_or("");
  EXPECT_EQ(*back, s);
}

TEST(SessionManifest, ReadFailures) {
  test_support::TempDir tmp("lumivale-capture-read");
  const fs::path& dir = tmp.path();
  SessionFiles files(dir);

  auto missing = files.read_manifest();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);

  auto s = make_session(dir, RecordingState::Paused);
  const std::string full = capture::session::manifest_text(s);
  // Half of a valid text is a cut-off object, as an interrupted write would leave.
  write_file(files.manifest_path(), full.substr(0, full.size() / 2));
  auto truncated = files.read_manifest();
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().code, ErrorCode::Integrity);
  EXPECT_EQ(truncated.error().message, capture::session::kDamagedManifest);
  EXPECT_NE(truncated.error().detail.value_or("").find(" at line "), std::string::npos);

  // A FIFO under the manifest's name must not stall the reader.
  fs::remove(files.manifest_path());
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(files.manifest_path().c_str(), 0600), 0);
  auto fifo = files.read_manifest();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, ErrorCode::Io);
}

TEST(SessionManifest, LeftoverTemporaryDoesNotDisturbReading) {
  test_support::TempDir tmp("lumivale-capture-tmp");
  const fs::path& dir = tmp.path();
  auto s = make_session(dir, RecordingState::Ready);
  SessionFiles files(dir);
  ASSERT_TRUE(files.write_manifest(s));
  // The leftover is broken JSON, so reading it by mistake would give an error.
  write_file(dir / ".session.json.tmp-1-1", "{\"id\":");
  auto back = files.read_manifest();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, s.id);
}

}  // namespace
}  // namespace capture_test::session_files_test
