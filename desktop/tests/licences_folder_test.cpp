// The folder "licencias" the build makes beside the program: every document the settings page
// names is there, and each says what the page promises of it.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "contracts/testing/dirs.hpp"

namespace licences_folder_test {

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LicencesFolder, HoldsEveryDocumentTheSettingsPageNames) {
  const fs::path folder = fs::path(test_paths::binary_dir()) / "licencias";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  const std::string page = slurp(fs::path(test_paths::source_dir()) / "web/src/pages/ajustes/GeneralSections.tsx");
  ASSERT_FALSE(page.empty());

  // Documents the section names in monospace: "LEEME-FFmpeg.txt", "GPL-2.0.txt".
  std::set<std::string> named;
  const std::regex doc(R"(<span className="mono">([A-Za-z0-9.-]+\.txt)</span>)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), doc); it != std::sregex_iterator(); ++it)
    named.insert((*it)[1]);
  ASSERT_EQ(named, (std::set<std::string>{"GPL-2.0.txt", "LEEME-FFmpeg.txt"}));
  for (const auto& name : named) {
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    EXPECT_GT(fs::file_size(folder / name), 500u) << name;
  }

  const std::string gpl = slurp(folder / "GPL-2.0.txt");
  EXPECT_NE(gpl.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_NE(gpl.find("Version 2, June 1991"), std::string::npos);

  const std::string notice = slurp(folder / "LEEME-FFmpeg.txt");
  for (const char* said : {"lumivale-ffmpeg", "lumivale-ffprobe", "GPL-2.0.txt", "versión 2 o posterior", "5.1"})
    EXPECT_NE(notice.find(said), std::string::npos) << said;

  // The whole inventory travels with them.
  EXPECT_EQ(slurp(folder / "LICENCIAS.md"), slurp(fs::path(test_paths::source_dir()) / "docs/LICENSES.md"));
}

}  // namespace

}  // namespace licences_folder_test
