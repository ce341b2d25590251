// Small helpers shared by the core::proc tests: a scratch folder, fake tool scripts, and guards
// that put the environment and the working folder back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/temp_dir.hpp"

namespace proc_test {

namespace fs = std::filesystem;

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("lumivale-proc") {}
};

inline void write_file(const fs::path& p, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), mode);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An executable shell script.
inline void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n", 0755);
}

class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  void set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }
  void unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class CwdGuard {
 public:
  CwdGuard() : old_(fs::current_path()) {}
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Whether a process still runs (a zombie counts as gone).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits for a process to go away, for at most about ten seconds.
inline bool wait_gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (!process_alive(pid)) return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace proc_test
