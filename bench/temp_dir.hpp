// Runs a benchmark in a fresh folder of its own under the system's temporary folder, removed
// afterwards whatever the run returns.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

template <class Run>
int in_temp_dir(const std::string& name, Run&& run) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lumivale-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int rc = run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace bench
