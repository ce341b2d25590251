// Permission bits of files and a fixed umask, for tests of what the program creates.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace test_support {

// The permission bits of a path (not following a final link); 0 when it is missing.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask most users have, for the length of a test.
class Umask022 {
 public:
  Umask022() : old_(::umask(022)) {}
  ~Umask022() { ::umask(old_); }
  Umask022(const Umask022&) = delete;
  Umask022& operator=(const Umask022&) = delete;

 private:
  mode_t old_;
};

}  // namespace test_support
