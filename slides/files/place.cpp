/*
 * Puts files into a folder under a free name without showing half-written content there. The bytes
 * first go to a hidden file in the same folder, which is flushed and then hard-linked to its final
 * name, after which the hidden name is dropped. A staged file and a block of memory share this
 * path and differ only in the fill function that writes the bytes. Other helpers cut names down to
 * a stem or to a length limit.
 */
#include "slides/files/place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/proc/files.hpp"

namespace slides::files {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;

namespace {

// With the process id, this keeps the hidden names of concurrent calls apart, within one process
// or between several.
std::atomic<std::uint64_t> g_hidden_counter{0};

bool exists_no_error(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

fs::path hidden_for(const fs::path& folder, const std::string& file_name) {
  return folder / ("." + file_name + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(g_hidden_counter.fetch_add(1) + 1));
}

// Writes `fill` into a new hidden file of `folder`, flushed; answers its path.
template <class Fill>
contracts::Result<fs::path> hidden_copy(const fs::path& folder, const std::string& file_name, Fill&& fill) {
  fs::path hidden = hidden_for(folder, file_name);
  // O_EXCL refuses an existing entry instead of writing into it. Mode 0600 carries over to the
  // placed file, since a hard link shares the inode.
  const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(AppError::from_errno(errno, hidden.string()));
  // The fill answers 0 or an errno value. The flush runs only after a complete write, so the first
  // error is the one reported.
  int err = fill(fd);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) {
    ::unlink(hidden.c_str());
    return fail(AppError::from_errno(err, hidden.string()));
  }
  return hidden;
}

int write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than offered; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int copy_fd(const fs::path& from, int out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  std::string buf(1 << 20, '\0');
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = write_all_fd(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) != 0) break;
  }
  ::close(in);
  return err;
}

// Links the hidden file under the first free name, never over an existing entry.
contracts::Result<fs::path> link_free(const fs::path& hidden, const fs::path& folder, std::string_view name,
                                      std::string_view ext, const PathCheck& check) {
  for (;;) {
    fs::path candidate = unique_path(folder, name, ext);
    auto allowed = check ? check(candidate) : contracts::Result<fs::path>(candidate);
    if (!allowed) return fail(std::move(allowed.error()));
    // Unlike a rename, link fails with EEXIST when the name was taken after unique_path looked,
    // and the loop then searches again. The path linked is the one the check answered, which need
    // not be the candidate.
    if (::link(hidden.c_str(), allowed->c_str()) == 0) return std::move(*allowed);
    if (errno != EEXIST) return fail(AppError::from_errno(errno, allowed->string()));
  }
}

template <class Fill>
contracts::Result<fs::path> place(const fs::path& folder, std::string_view name, std::string_view ext,
                                  const PathCheck& check, Fill&& fill) {
  if (auto made = core::proc::create_own_folders(folder); !made) return fail(std::move(made.error()));
  auto hidden = hidden_copy(folder, std::string(name) + "." + std::string(ext), fill);
  if (!hidden) return fail(std::move(hidden.error()));
  // The hidden name is dropped on success and failure alike; after a successful link the data
  // lives on under the final name.
  auto placed = link_free(*hidden, folder, name, ext, check);
  ::unlink(hidden->c_str());
  return placed;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string file_stem(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  // A leading dot starts no extension: "/a/b.tar.gz/" gives "b.tar", while ".profile" stays whole.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view ext) {
  const std::size_t fixed = suffix.size() + 1 + ext.size();
  std::size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
  // The byte at index room is the first one cut, so a continuation byte there means a split
  // character. With room 4, "café" (five bytes) backs up to 3 and gives "caf".
  if (stem.size() > room) {
    // Back up to the start of a code point.
    while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
    stem = stem.substr(0, room);
  }
  return std::string(stem) + std::string(suffix);
}

// Tries "a.png", then "a-2.png", "a-3.png" and so on. The answer reserves nothing, so link_free
// still has to handle a lost race.
fs::path unique_path(const fs::path& folder, std::string_view name, std::string_view ext) {
  const std::string dot_ext = "." + std::string(ext);
  fs::path first = folder / (std::string(name) + dot_ext);
  if (!exists_no_error(first)) return first;
  for (std::uint64_t n = 2;; ++n) {
    fs::path p = folder / (std::string(name) + "-" + std::to_string(n) + dot_ext);
    if (!exists_no_error(p)) return p;
  }
}

contracts::Result<fs::path> materialize(const fs::path& staged, const fs::path& folder, std::string_view name,
                                        std::string_view ext, const PathCheck& check) {
  auto placed = place(folder, name, ext, check, [&](int fd) { return copy_fd(staged, fd); });
  std::error_code ec;
  // The staged file is removed even when placing failed, so a caller can't retry from it.
  fs::remove(staged, ec);
  return placed;
}

contracts::Result<fs::path> place_bytes(std::string_view bytes, const fs::path& folder, std::string_view name,
                                        std::string_view ext, const PathCheck& check) {
  return place(folder, name, ext, check, [&](int fd) { return write_all_fd(fd, bytes); });
}

}  // namespace slides::files
