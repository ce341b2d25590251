// Every outgoing request goes through the egress firewall: no source file outside core/egress/
// may include libcurl or call it.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/testing/dirs.hpp"

namespace egress_no_direct_curl_test {

namespace {

namespace fs = std::filesystem;

// Build trees, the front end, the benchmark programs (which drive the finished program from the
// outside as its clients and are no part of it), and the sources of outside programs the set-up
// builds (third_party) or the fonts it installs.
bool skipped_dir(const fs::path& rel) {
  const std::string first = rel.begin() == rel.end() ? "" : rel.begin()->string();
  return first.rfind("build", 0) == 0 || first == "node_modules" || first == ".git" || first == "web" ||
         first == "bench" || first == "third_party" || first == "fonts";
}

TEST(EgressOnlyRoad, NoDirectCurlOutsideTheFirewall) {
  const fs::path root = test_paths::source_dir();
  const std::regex include_curl(R"(#\s*include\s*[<"]curl/)");
  const std::regex curl_call(R"(\bcurl_(easy|multi|share|url|global|slist|ws)_?\w*\s*\()");
  std::vector<std::string> offenders;
  std::size_t scanned = 0;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (it->is_directory()) {
      if (skipped_dir(rel) || it->path().filename() == "node_modules") it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc" && ext != ".c") continue;
    const std::string relname = rel.generic_string();
    if (relname.rfind("core/egress/", 0) == 0) continue;
    if (relname == "core/tests/egress_no_direct_curl_test.cpp") continue;
    std::ifstream in(it->path());
    std::stringstream text;
    text << in.rdbuf();
    ++scanned;
    const std::string body = text.str();
    if (std::regex_search(body, include_curl) || std::regex_search(body, curl_call)) offenders.push_back(relname);
  }
  EXPECT_GT(scanned, 10u);
  EXPECT_TRUE(offenders.empty()) << "libcurl used outside core/egress/: " << ::testing::PrintToString(offenders);
}

}  // namespace

}  // namespace egress_no_direct_curl_test
