// The file-system side of maintenance: the walk, the removal of a tree and the path rewrite.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "library/maintenance/maintenance.hpp"

namespace library::maintenance {

using contracts::AppError;
using contracts::fail;
using contracts::Status;

namespace {

bool dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names of an open folder (taking `fd`), without "." and "..". False when it cannot be read.
bool folder_names(int fd, std::vector<std::string>& names) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    if (!dot_entry(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return true;
}

// Removes everything inside the open folder `fd` (taken). Keeps going past failures; the first
// one is kept in `first`.
void empty_folder(int fd, const fs::path& where, Status& first) {
  const int keep = ::dup(fd);
  std::vector<std::string> names;
  if (keep < 0 || !folder_names(fd, names)) {
    if (keep >= 0) ::close(keep);
    if (first) first = fail(AppError::from_errno(errno, where.string()));
    return;
  }
  auto note = [&](int err, const std::string& name) {
    if (err != ENOENT && first) first = fail(AppError::from_errno(err, (where / name).string()));
  };
  for (const std::string& name : names) {
    const int sub = ::openat(keep, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      empty_folder(sub, where / name, first);
      if (::unlinkat(keep, name.c_str(), AT_REMOVEDIR) != 0) note(errno, name);
    } else if (errno == ENOTDIR || errno == ELOOP) {
      // A file, a link (never followed) or another special entry.
      if (::unlinkat(keep, name.c_str(), 0) != 0) note(errno, name);
    } else {
      note(errno, name);
    }
  }
  ::close(keep);
}

}  // namespace

std::vector<FileEntry> walk_files(const fs::path& folder) {
  std::vector<FileEntry> out;
  std::vector<fs::path> pending;
  // The folder itself is followed when it is a link; nothing below it is.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::path current = folder;
  for (;;) {
    if (fd >= 0) {
      DIR* dir = ::fdopendir(fd);
      if (dir == nullptr) {
        ::close(fd);
      } else {
        while (dirent* e = ::readdir(dir)) {
          if (dot_entry(e->d_name)) continue;
          // The entry's own kind as the folder lists it; only files and unknown kinds need a stat.
          unsigned char type = e->d_type;
          struct stat st {};
          bool have = false;
          if (type == DT_UNKNOWN || type == DT_REG) {
            have = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
          }
          if (type == DT_UNKNOWN) {
            if (!have) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
          }
          if (type == DT_DIR) {
            pending.push_back(current / e->d_name);
          } else if (type == DT_REG) {
            out.push_back({current / e->d_name, have ? static_cast<std::uint64_t>(st.st_size) : 0});
          }
        }
        ::closedir(dir);
      }
    }
    if (pending.empty()) break;
    current = std::move(pending.back());
    pending.pop_back();
    fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) {
    const int c = a.path.compare(b.path);
    return c != 0 ? c < 0 : a.size < b.size;
  });
  return out;
}

std::vector<FileEntry> walk(const fs::path& folder) noexcept {
  try {
    return walk_files(folder);
  } catch (...) {
    return {};
  }
}

Status remove_tree(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ENOTDIR || errno == ELOOP) {
      // Swapped for a file or a link: that entry alone goes.
      if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return fail(AppError::from_errno(errno, dir.string()));
      return {};
    }
    return fail(AppError::from_errno(errno, dir.string()));
  }
  Status first;
  empty_folder(fd, dir, first);
  if (!first) return first;
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return fail(AppError::from_errno(errno, dir.string()));
  return {};
}

std::optional<std::string> rebase(std::string_view path, std::string_view old_root, std::string_view new_root) {
  while (old_root.size() > 1 && old_root.back() == '/') old_root.remove_suffix(1);
  if (old_root.empty()) return std::nullopt;
  if (path == old_root) return std::string(new_root);
  const std::string_view head = old_root == "/" ? std::string_view() : old_root;
  if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0 || path[head.size()] != '/') {
    return std::nullopt;
  }
  std::string out(new_root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out == "/") out.clear();
  out.append(path.substr(head.size()));
  return out;
}

}  // namespace library::maintenance
