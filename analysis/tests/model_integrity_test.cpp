// The digest of an installed model file, remembered by the file's state: a match against the
// entry, a rewrite of the same size noticed even when its modification time is set back, and a
// file that is missing or holds something else never vouched for.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/models/catalogue.hpp"
#include "analysis/models/integrity.hpp"
#include "contracts/ai.hpp"
#include "core/tests/temp_dir.hpp"

namespace model_integrity_test {

namespace {

namespace fs = std::filesystem;
namespace models = analysis::models;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ModelIntegrity, OnlyTheEntrysFileIsVouchedFor) {
  test_support::TempDir dir("model-integrity");
  const std::string content = "un modelo de prueba";
  const auto file = dir.path() / "modelo.bin";
  std::ofstream(file, std::ios::binary) << content;
  const std::string digest = contracts::ai::sha256_hex(content);
  struct Case {
    const char* name;
    fs::path path;
    std::string entry_digest;
    bool vouched;
  };
  const Case cases[] = {
      {"its digest", file, digest, true},
      {"its digest in capitals", file, upper(digest), true},
      {"another digest", file, contracts::ai::sha256_hex("otro"), false},
      {"a digest one digit short", file, digest.substr(1), false},
      {"no file", dir.path() / "falta.bin", digest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models::ModelSpec entry = **models::spec("whisper-tiny");
    entry.sha256 = c.entry_digest;
    const auto stamp = models::verified_stamp(c.path, entry);
    EXPECT_EQ(stamp.has_value(), c.vouched);
    if (stamp) {
      EXPECT_EQ(stamp, models::stamp_of(c.path));
    }
  }
}

TEST(ModelIntegrity, ARewriteOfTheSameSizeIsReadAgainEvenWithItsTimeSetBack) {
  test_support::TempDir dir("model-integrity");
  const auto file = dir.path() / "modelo.bin";
  std::ofstream(file, std::ios::binary) << "contenido original";
  models::ModelSpec entry = **models::spec("whisper-tiny");
  const std::string digest = contracts::ai::sha256_hex("contenido original");
  entry.sha256 = digest;
  ASSERT_TRUE(models::verified_stamp(file, entry));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // A later tick of the file system's clock, then the same number of bytes with other contents
  // and the old modification time put back: only the change time tells.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "contenido cambiado";
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  EXPECT_FALSE(models::verified_stamp(file, entry));
  auto again = models::file_digest(file);
  ASSERT_TRUE(again) << again.error().log_text();
  EXPECT_EQ(again->sha256, contracts::ai::sha256_hex("contenido cambiado"));
}

}  // namespace

}  // namespace model_integrity_test
