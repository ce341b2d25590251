#include "core/paths/dir_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace core::paths {

namespace {

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Adds the regular files of one open folder to `total` and pushes its sub-folders. Takes `fd`.
void measure_open_folder(int fd, const std::string& path, std::vector<std::string>& stack, DirSize& total) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    if (is_dot_entry(e->d_name)) continue;
    // The entry's own kind, as the folder lists it; only unknown kinds need a stat to tell.
    unsigned char type = e->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_DIR) {
      stack.push_back(path + "/" + e->d_name);
    } else if (type == DT_REG) {
      // Counted first: a file whose metadata cannot be read is still a file.
      total.files += 1;
      if (!have_stat) have_stat = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (have_stat) total.bytes += static_cast<std::int64_t>(st.st_size);
    }
  }
  ::closedir(dir);
}

}  // namespace

DirSize dir_size(const std::filesystem::path& dir) {
  DirSize total;
  std::vector<std::string> stack;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the folder itself may be a link
  if (fd < 0) return total;
  measure_open_folder(fd, dir.string(), stack, total);
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    int sub = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    measure_open_folder(sub, path, stack, total);
  }
  return total;
}

}  // namespace core::paths
