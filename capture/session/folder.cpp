/*
 * Builds the name of a session folder, seals a finished segment with its size and hash, and
 * measures how much of an unlisted segment can be read. The functions share no state. Measuring
 * takes two steps: probe_readable_seconds runs ffprobe and passes its text to
 * readable_seconds_from_packets, which does the arithmetic without touching a file or a process.
 */
#include "capture/session/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "capture/text/numbers.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace capture::session {

using contracts::AppError;

namespace {

// The first `n` characters (code points) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls on the first byte of character n + 1 and never splits one: "añb" is 61 C3 B1 62, and
    // with n = 2 the cut is at byte 3, leaving "añ".
    if ((c & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace

std::string session_dir_name(std::string_view title, std::string_view session_id,
                             std::chrono::system_clock::time_point utc) {
  const std::string_view id_part = session_id.size() > 8 ? session_id.substr(session_id.size() - 8) : session_id;
  const std::string safe = core::paths::safe_file_name(title);
  // This is a view into `safe`, which must stay a named local until the name is formatted.
  // Trimming comes after the cut because character 60 may be a space.
  const std::string_view title_part = core::proc::trim_ws(first_chars(safe, 60));
  const std::time_t t = std::chrono::system_clock::to_time_t(utc);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // gmtime_r counts years from 1900 and months from 0. The zero-padded fields make names sort by
  // time: 7 March 2025, 09:05:02 gives "20250307-090502".
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02} {} [{}]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, title_part, id_part);
}

contracts::Result<Sealed> seal_file(const std::filesystem::path& path) {
  // fsync flushes the file's data whoever wrote it, so a read-only descriptor is enough.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(AppError::from_errno(errno, path.string()));
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  struct stat st {};
  if (r != 0 || ::fstat(fd, &st) != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return tl::unexpected(AppError::from_errno(err, path.string()));
  }
  ::close(fd);
  // The hash reads the file again after the size was taken, so the writer must be done with it;
  // otherwise the two would describe different contents.
  auto digest = core::proc::sha256_file(path);
  if (!digest) return tl::unexpected(digest.error());
  return Sealed{static_cast<std::int64_t>(st.st_size), std::move(*digest)};
}

std::optional<double> readable_seconds_from_packets(std::string_view csv) {
  std::size_t packets = 0;
  double largest = 0;
  while (!csv.empty()) {
    const auto nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto comma = line.find(',');
    // A line whose first field is not a number, such as "N/A", is not counted as a packet, whereas
    // an unreadable duration only counts as 0.
    const auto time = text::parse_f64(text::trim_ascii(line.substr(0, comma)));
    if (!time) continue;
    double duration = 0;
    if (comma != std::string_view::npos) {
      const std::string_view second = line.substr(comma + 1);
      duration = text::parse_f64(text::trim_ascii(second.substr(0, second.find(',')))).value_or(0.0);
    }
    ++packets;
    // The maximum is kept because packets need not come in presentation order. The lines
    // "0.04,0.02" and "0.02,0.02" give 0.06, not 0.04.
    largest = std::max(largest, *time + duration);
  }
  if (packets == 0 || !(largest > 0)) return std::nullopt;
  return largest;
}

std::optional<double> probe_readable_seconds(const std::filesystem::path& path) {
  auto ffprobe = core::proc::ffprobe();
  if (!ffprobe) return std::nullopt;
  core::proc::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  // The whitelist limits ffprobe to local files and pipes, so media that refers to a network
  // address cannot make it connect.
  auto out = core::proc::run(*ffprobe,
                             {"-v", "error", "-protocol_whitelist", "file,pipe", "-show_entries",
                              "packet=pts_time,duration_time", "-of", "csv=p=0", "-i", path.string()},
                             std::move(options));
  if (!out) return std::nullopt;
  return readable_seconds_from_packets(core::proc::utf8_lossy(out->stdout));
}

}  // namespace capture::session
