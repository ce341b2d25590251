// Where a test program finds the source tree and the build tree. Read at run time rather than
// compiled in, so that a test's object file is the same in every checkout and the compiler cache can
// share it between them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_paths {

// The build tree: LUMIVALE_BINARY_DIR when set, else the folder above the one holding the test
// program (test programs are built into <build>/tests).
inline std::string binary_dir() {
  if (const char* v = std::getenv("LUMIVALE_BINARY_DIR"); v && *v) return v;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().parent_path().string();
}

// A program built into <build>/bin.
inline std::string program(const std::string& name) { return binary_dir() + "/bin/" + name; }

// The source tree: LUMIVALE_SOURCE_DIR when set, else the one the build tree was configured from.
inline std::string source_dir() {
  if (const char* v = std::getenv("LUMIVALE_SOURCE_DIR"); v && *v) return v;
  std::ifstream cache(binary_dir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return ".";
}

}  // namespace test_paths
