/*
 * Loads a session's manifest from its folder and replaces it there. Reading passes through
 * read_regular_file, which checks the kind and size of the file before the JSON decoder sees the
 * text, so I/O trouble and damaged content come back as different errors. Writing lays out the
 * whole record and hands it to an atomic replace. Nothing is cached between calls.
 */
#include "capture/session/session_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "contracts/json/dialect.hpp"
#include "core/proc/files.hpp"

namespace capture::session {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

// Far beyond any real manifest (hours of two-second segments on several tracks stay below a few
// MiB); refusing more keeps a stray file from filling memory at start-up.
constexpr std::size_t kMaxManifestBytes = std::size_t{256} * 1024 * 1024;

// Owns one descriptor and closes it on every way out of the reader. Copying is disabled because
// two owners would close the same number twice, and the second close could hit a file opened
// since. A negative value, from a failed open, is held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The whole content of a regular file. Opened without blocking so that a FIFO or device that
// carries the manifest's name cannot stall the caller.
contracts::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(AppError::from_errno(errno, path.string()));
  struct stat st {};
  // Asks the open descriptor and not the path, so the file that is checked is the one that is read
  // even if the manifest is replaced meanwhile. The error takes errno before the destructor of
  // `fd` calls close().
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::from_errno(errno, path.string()));
  if (!S_ISREG(st.st_mode)) {
    return fail(AppError::make(ErrorCode::Io, "Error de lectura o escritura en disco.")
                    .with_detail(path.string() + ": no es un archivo normal"));
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxManifestBytes) {
    return fail(AppError::make(ErrorCode::Io, "Error de lectura o escritura en disco.")
                    .with_detail(path.string() + ": archivo demasiado grande"));
  }
  std::string out;
  // The size only sets the first allocation; the loop reads until the end of the file whatever
  // fstat said.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno, path.string()));
    }
    if (n == 0) break;
    // Checked again because the file may grow after fstat. The limit is 268435456 bytes: exactly
    // that many pass, one more is refused.
    if (out.size() + static_cast<std::size_t>(n) > kMaxManifestBytes) {
      return fail(AppError::make(ErrorCode::Io, "Error de lectura o escritura en disco.")
                      .with_detail(path.string() + ": archivo demasiado grande"));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string manifest_text(const contracts::capture::RecordingSession& session) {
  return contracts::json::pretty_text(contracts::json::to_text(session));
}

contracts::Result<contracts::capture::RecordingSession> SessionFiles::read_manifest() const {
  auto bytes = read_regular_file(manifest_path());
  if (!bytes) return fail(std::move(bytes.error()));
  auto session = contracts::json::from_text<contracts::capture::RecordingSession>(*bytes);
  if (!session) {
    return fail(AppError::make(ErrorCode::Integrity, std::string(kDamagedManifest)).with_detail(session.error().text()));
  }
  return std::move(*session);
}

contracts::Status SessionFiles::write_manifest(const contracts::capture::RecordingSession& session) const {
  return core::proc::write_atomic(manifest_path(), manifest_text(session));
}

}  // namespace capture::session
