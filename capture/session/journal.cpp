/*
 * Appends journal entries one at a time and reads the whole journal back. Each append opens,
 * writes, flushes and closes the file, so nothing is buffered between entries and success means
 * the flush succeeded too. Writing reports its failures, while reading reports none and returns
 * the entries it could decode.
 */
#include "capture/session/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/proc/text.hpp"

namespace capture::session {

using contracts::AppError;

namespace {

// Repeats only when a signal interrupted the call; on another failure errno is left for the caller
// to read.
int fsync_retry(int fd) {
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string journal_line(const JournalEntry& e) {
  std::string line = contracts::json::to_text(e);
  line.push_back('\n');
  return line;
}

contracts::Status append_journal(const std::filesystem::path& dir, const JournalEntry& e) {
  const std::string line = journal_line(e);
  const auto path = dir / kJournalName;
  // Tried without O_CREAT first, because the call must know whether it made the file: only a new
  // name requires flushing the folder.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
    // Another writer made the file between the two opens, so it is opened as an existing one and
    // `created` stays false.
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return tl::unexpected(AppError::from_errno(errno, path.string()));
  std::size_t done = 0;
  while (done < line.size()) {
    // write() may accept only part of the line, so `done` marks where the next call goes on.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it.
      const int err = n == 0 ? EIO : errno;
      ::close(fd);
      return tl::unexpected(AppError::from_errno(err, path.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync_retry(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(AppError::from_errno(err, path.string()));
  }
  ::close(fd);
  if (created) {
    // A failure here is not reported, since the line itself has already been flushed.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync_retry(dfd);
      ::close(dfd);
    }
  }
  return {};
}

contracts::Status write_header(const std::filesystem::path& dir, const contracts::capture::RecordingSession& s) {
  return append_journal(dir, entry::Header{1, s.id, s.started_at});
}

std::vector<JournalEntry> read_journal(const std::filesystem::path& dir) {
  std::vector<JournalEntry> out;
  std::ifstream in(dir / kJournalName, std::ios::binary);
  if (!in) return out;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return out;
  // `rest` and `line` are views into `text`, which must not change during the loop.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!core::proc::utf8_valid(line)) continue;
    if (auto e = contracts::json::from_text<JournalEntry>(line)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace capture::session
