/*
 * Reads the unread part of a growing file by position and hands on only whole lines, with the
 * caller's offset as the sole state between calls.
 */
#include "capture/process/read_new.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/proc/text.hpp"

namespace capture::process {

std::string read_new(const std::filesystem::path& path, std::uint64_t& offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (offset > length) offset = 0;
    if (offset < length) {
      std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kReadNewLimit)), '\0');
      std::size_t got = 0;
      bool failed = false;
      while (got < buf.size()) {
        // One call may deliver less than asked, so the loop goes on until the buffer is full or
        // the file ends early.
        const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
          if (errno == EINTR) continue;
          failed = true;
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (!failed) {
        buf.resize(got);
        // With "a=1\nb=" unread at offset 0, the call returns "a=1\n" and sets the offset to 4;
        // "b=" is read again once complete.
        const auto last = buf.rfind('\n');
        if (last != std::string::npos) {
          buf.resize(last + 1);
          // Counted in file bytes, before the UTF-8 replacement can change the length.
          offset += buf.size();
          out = core::proc::utf8_valid(buf) ? std::move(buf) : core::proc::utf8_lossy(buf);
        }
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace capture::process
