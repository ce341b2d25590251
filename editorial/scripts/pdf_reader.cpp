// PDF text through pdftotext, run on a private temporary copy of the document.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/child.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "editorial/scripts/readers.hpp"

namespace editorial::import {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
namespace fs = std::filesystem;

constexpr std::string_view kPdfRecovery = "Instala Poppler (pdftotext) o pega el texto del documento.";

// Expects `i` inside `s` and valid UTF-8, since continuation bytes are not checked. A sequence cut
// off by the end of the text has its length shortened to what is left, so callers can step by
// `len` without passing the end.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) len = s.size() - i;
  if (len == 1) return b;
  char32_t cp = b & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Writes the copy with O_EXCL and mode 0600: the document may hold patient data.
contracts::Status write_private(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // `write` may take fewer bytes than asked, so the loop goes on from `done` until the whole
    // document is on disk.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite `errno`.
      const int e = errno;
      ::close(fd);
      return contracts::fail(AppError::from_errno(e, path.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at `close`, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  return {};
}

// The stop sources of the PDF reads running now.
struct RunningReads {
  // Guards `reads`, which slots change and `cancel_pdf_reads` walks, possibly from different
  // threads.
  std::mutex mu;
  // A list, because each `ReadSlot` keeps an iterator to its own entry and that must stay valid
  // while other entries come and go.
  std::list<std::stop_source> reads;
};

RunningReads& running_reads() {
  static RunningReads table;
  return table;
}

// One read's place among the running ones, held for its lifetime; empty when kPdfReadsAtOnce
// run already.
class ReadSlot {
 public:
  ReadSlot() {
    auto& table = running_reads();
    std::lock_guard guard(table.mu);
    // The count and the insertion happen under one lock, so two reads starting together cannot
    // both take the last place.
    if (table.reads.size() >= kPdfReadsAtOnce) return;
    table.reads.emplace_back();
    at_ = std::prev(table.reads.end());
    held_ = true;
  }
  ~ReadSlot() {
    if (!held_) return;
    auto& table = running_reads();
    std::lock_guard guard(table.mu);
    table.reads.erase(at_);
  }
  ReadSlot(const ReadSlot&) = delete;
  ReadSlot& operator=(const ReadSlot&) = delete;

  explicit operator bool() const { return held_; }
  // Valid only while the slot is held: on an empty slot `at_` points at no entry, so test the slot
  // first.
  std::stop_source& source() { return *at_; }

 private:
  std::list<std::stop_source>::iterator at_;
  bool held_ = false;
};

// Runs the program with both bounds; the whole standard output and the end of standard error.
contracts::Result<core::proc::RunOutput> run_bounded(const fs::path& program, std::vector<std::string> args,
                                                     const PdfLimits& limits, const std::stop_token& cancel) {
  // A read stopped before this point never starts the program.
  if (cancel.stop_requested()) return contracts::fail(AppError::cancelled());
  const auto cmd = core::proc::command(program, std::move(args), {});
  auto spawned = core::proc::Child::spawn(cmd);
  if (!spawned)
    return contracts::fail(AppError::make(ErrorCode::ExternalTool, "No se ha podido iniciar la herramienta externa.")
                               .with_detail(program.string() + ": " + spawned.error().message()));
  core::proc::Child child = std::move(*spawned);
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  core::proc::RunOutput out;
  char buf[65536];
  // Both pipes are drained in the same loop because a program blocked on a full standard error
  // pipe would stop producing output. The loop ends when both have been closed, and each early
  // return inside it kills the child and then waits for it, so no zombie process is left.
  while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Tested before the deadline, so a read that is both stopped and late reports the cancellation
    // rather than the timeout.
    if (cancel.stop_requested()) {
      child.kill();
      child.wait();
      return contracts::fail(AppError::cancelled());
    }
    if (left.count() <= 0) {
      child.kill();
      child.wait();
      return contracts::fail(AppError::make(ErrorCode::Timeout, "La lectura del PDF ha superado el tiempo máximo.")
                                 .with_recovery(std::string(kPdfRecovery)));
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (child.stdout_fd() >= 0) fds[n++] = {child.stdout_fd(), POLLIN, 0};
    if (child.stderr_fd() >= 0) fds[n++] = {child.stderr_fd(), POLLIN, 0};
    // The wait is capped at 100 ms because a stop request does not wake `poll`. With 30,000 ms
    // left it still wakes ten times a second to look at the token; with 40 ms left it waits 40 ms
    // at most.
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      child.kill();
      child.wait();
      return contracts::fail(AppError::from_errno(e));
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Any event leads to a read, including a hang-up without data, which is how the end of a
      // pipe gets noticed and the descriptor closed.
      if (fds[k].revents == 0) continue;
      const bool is_out = fds[k].fd == child.stdout_fd();
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of file and a real read error are treated alike: that pipe is closed and the exit
      // status decides later whether the run succeeded.
      if (got <= 0) {
        if (is_out) child.close_stdout();
        else child.close_stderr();
        continue;
      }
      if (is_out) {
        out.stdout.append(buf, static_cast<std::size_t>(got));
        // Checked after each chunk, so the text held can pass `max_output` by less than one buffer
        // (65,536 bytes) before the program is killed.
        if (out.stdout.size() > limits.max_output) {
          child.kill();
          child.wait();
          return contracts::fail(AppError::invalid("El documento es demasiado grande para importarlo."));
        }
      } else {
        out.stderr.append(buf, static_cast<std::size_t>(got));
        // Only the last `kTailLimit` bytes are kept, so a program that floods standard error
        // cannot grow memory without bound.
        if (out.stderr.size() > core::proc::kTailLimit) out.stderr.erase(0, out.stderr.size() - core::proc::kTailLimit);
      }
    }
  }
  const int status = child.wait();
  // `WEXITSTATUS` has a meaning only after a normal exit. A child ended by a signal keeps the
  // default `code` and counts as a failure.
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  out.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace

std::string join_hyphenated(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len;
    const char32_t cp = decode_at(text, i, len);
    out.append(text.substr(i, len));
    i += len;
    // The last condition makes sure a character follows the line feed, as `decode_at` needs one to
    // read. A hyphen that ends the text is therefore kept.
    if (u_isalpha(static_cast<UChar32>(cp)) && text.substr(i, 2) == "-\n" && i + 2 < text.size()) {
      std::size_t next_len;
      const char32_t next = decode_at(text, i + 2, next_len);
      if (u_charType(static_cast<UChar32>(next)) == U_LOWERCASE_LETTER) {
        // The hyphen and the line feed are skipped by not copying them: for "pala-\nbra" the "b"
        // is added straight after "pala" and `i` lands on "r".
        out.append(text.substr(i + 2, next_len));
        i += 2 + next_len;
      }
    }
  }
  return out;
}

contracts::Result<std::vector<Para>> parse_pdf_in(const fs::path& cache_dir, std::string_view bytes,
                                                  const PdfLimits& limits) {
  if (bytes.size() < 5 || !bytes.starts_with("%PDF-")) return contracts::fail(AppError::invalid("El archivo no es un PDF."));
  const auto tool = core::proc::find_tool("pdftotext");
  if (!tool)
    return contracts::fail(
        AppError::make(ErrorCode::Unsupported, "No se puede leer PDF en este equipo: falta la herramienta local pdftotext.")
            .with_recovery(std::string(kPdfRecovery)));
  // Taken before the copy is written, so a refused read leaves nothing on disk. It is held until
  // the function returns, which means splitting the text into paragraphs also occupies the place.
  ReadSlot slot;
  if (!slot) return contracts::fail(AppError::conflict(std::string(kPdfReadsBusy)));
  // The caller's stop reaches this read's own source, which cancel_pdf_reads() also stops.
  const std::stop_callback forward(limits.cancel, [&slot] { slot.source().request_stop(); });
  const fs::path folder = cache_dir / "importar";
  if (auto made = core::proc::create_own_folders(folder); !made) return contracts::fail(std::move(made.error()));
  const fs::path copy = folder / (contracts::ids::new_id() + ".pdf");
  if (auto written = write_private(copy, bytes); !written) {
    // A failed write can leave a partial copy behind. The removal reports into its own `ec`, so
    // the caller still gets the write error.
    std::error_code ec;
    fs::remove(copy, ec);
    return contracts::fail(std::move(written.error()));
  }
  // The final "-" sends the text to standard output, where `max_output` applies, and "-nopgbrk"
  // keeps form feeds from being put between pages.
  auto run = run_bounded(*tool, {"-enc", "UTF-8", "-nopgbrk", "-q", copy.string(), "-"}, limits,
                         slot.source().get_token());
  std::error_code ec;
  // Removed before the result is looked at, so that success, failure, timeout and cancellation all
  // pass through here.
  fs::remove(copy, ec);
  if (!run) return contracts::fail(std::move(run.error()));
  if (!run->success) return contracts::fail(core::proc::tool_failed("pdftotext", *run));

  // Hyphens are joined while the line feeds are still there, because the loop below turns those
  // into spaces.
  const std::string text = join_hyphenated(core::proc::utf8_lossy(run->stdout));
  std::vector<Para> paras;
  std::size_t start = 0;
  // Splits at blank lines and joins the lines inside a block with spaces: "uno\ndos\n\ntres" gives
  // "uno dos" and "tres". Extra blank lines yield empty blocks, which are dropped after cleaning.
  // PDF text carries no heading marks here, so the level is 0 throughout.
  for (;;) {
    const std::size_t at = text.find("\n\n", start);
    const std::string_view block =
        std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::string joined;
    std::size_t ls = 0;
    for (;;) {
      const std::size_t lf = block.find('\n', ls);
      if (ls) joined += ' ';
      joined += core::proc::trim_ws(block.substr(ls, lf == std::string_view::npos ? std::string_view::npos : lf - ls));
      if (lf == std::string_view::npos) break;
      ls = lf + 1;
    }
    std::string clean = sanitize(joined);
    if (!clean.empty()) paras.push_back(Para{std::move(clean), 0});
    if (at == std::string::npos) break;
    start = at + 2;
  }
  return paras;
}

std::size_t cancel_pdf_reads() {
  auto& table = running_reads();
  std::lock_guard guard(table.mu);
  // This only raises the flag. The reads notice it in `run_bounded` and leave the list when their
  // slots are destroyed, so a second call soon after may count the same reads again.
  for (auto& read : table.reads) read.request_stop();
  return table.reads.size();
}

contracts::Result<std::vector<Para>> parse_pdf(const core::context::AppContext& ctx, std::string_view bytes) {
  // The default limits carry an empty stop token, so a read started here is stopped through
  // `cancel_pdf_reads` and not by its caller.
  return parse_pdf_in(ctx.paths->cache_dir, bytes);
}

}  // namespace editorial::import
