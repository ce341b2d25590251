/*
 * Validates the licence data of an import and receives files in base64 pieces, checked by SHA-256
 * before anyone can read them. begin opens a part file and a running hash under a new id, chunk
 * appends pieces in index order, and finish or abort takes the session out of the map. A
 * successful finish hands file and descriptor to a Completed, which gives the bytes out once and
 * removes the file. The store's mu_ guards the map and the touched times, and each session's own
 * mutex guards the rest. chunk takes mu_ while holding a session's mutex, so code holding mu_ must
 * not wait for a session.
 */
#include "brand/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "contracts/ids.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "editorial/text/chars.hpp"

namespace brand {

using contracts::AppError;

// Checks the licence first, then the link, and reports only the first problem. what must start
// with its Spanish article, because the message is built around it.
contracts::Result<contracts::AssetLicense> import_meta(const ImportBeginArgs& args, std::string_view what) {
  const std::string license(core::proc::trim_ws(args.license));
  if (license.empty()) {
    // "de" and "el" contract: "del logotipo".
    const std::string of = what.rfind("el ", 0) == 0 ? "del " + std::string(what.substr(3)) : "de " + std::string(what);
    return contracts::fail(AppError::invalid(
        fmt::format("Indica la licencia o la titularidad {} (por ejemplo «Propio» o «SIL OFL 1.1»).", of)));
  }
  // Counts decoded characters rather than bytes, so an accented letter does not use up two of the
  // 200.
  if (editorial::text::chars::decode(license).size() > 200)
    return contracts::fail(AppError::invalid("La licencia declarada no puede pasar de 200 caracteres."));
  std::optional<std::string> source;
  if (args.source_url) {
    std::string url(core::proc::trim_ws(*args.source_url));
    if (!url.empty()) {
      const bool scheme = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
      if (!scheme || editorial::text::chars::decode(url).size() > 500)
        return contracts::fail(AppError::invalid("El enlace de origen debe empezar por https:// o http://."));
      source = std::move(url);
    }
  }
  return contracts::AssetLicense{core::paths::safe_file_name(args.original_name), license, std::move(source)};
}

}  // namespace brand

namespace brand::uploads {
namespace {

using contracts::AppError;

// The error_code overload does not throw for a failed removal, so cleanup cannot hide the error
// being reported.
void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kDigits[d[i] >> 4]);
    out.push_back(kDigits[d[i] & 0xF]);
  }
  return out;
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Strict decoder: no blanks or line breaks, padding only at the end, no stray bits. Full groups of
// four go through the main loop, a padded last group is handled after it. "YWJj" has the values
// 24, 22, 9 and 35, which join to 0x616263, "abc".
contracts::Result<std::string> decode_base64(std::string_view t) {
  const auto bad = [](std::string detail) {
    return contracts::fail(AppError::invalid("El tramo recibido no es base64 válido.").with_detail(std::move(detail)));
  };
  static const auto kValues = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int c = 0; c < 256; ++c) v[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(base64_value(static_cast<char>(c)));
    return v;
  }();
  if (t.size() % 4 != 0) return bad("la longitud no es múltiplo de 4");
  if (t.empty()) return std::string();
  // Reading the last two characters relies on the checks above: at least four are present. "YQ=="
  // has pad 2, so the output is 4 / 4 * 3 - 2 = 1 byte.
  const std::size_t pad = t.back() == '=' ? (t[t.size() - 2] == '=' ? 2 : 1) : 0;
  std::string out(t.size() / 4 * 3 - pad, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t body = t.size() - (pad ? 4 : 0);
  std::size_t o = 0;
  for (std::size_t i = 0; i < body; i += 4) {
    const int a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]], d = kValues[in[i + 3]];
    // Invalid characters map to -1, so the combined value is negative if any of the four is; only
    // then does the loop look for which one.
    if ((a | b | c | d) < 0) {
      for (std::size_t k = i; k < i + 4; ++k)
        if (kValues[in[k]] < 0)
          return bad(t[k] == '=' ? fmt::format("«=» fuera del final en la posición {}", k)
                                 : fmt::format("carácter no válido en la posición {}", k));
    }
    const std::uint32_t n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    out[o++] = static_cast<char>(n >> 16);
    out[o++] = static_cast<char>((n >> 8) & 0xFF);
    out[o++] = static_cast<char>(n & 0xFF);
  }
  if (pad) {
    const std::size_t i = body;
    const int a = kValues[in[i]], b = kValues[in[i + 1]];
    const int c = pad == 2 ? 0 : kValues[in[i + 2]];
    if ((a | b | c) < 0) {
      for (std::size_t k = i; k < i + 4 - pad; ++k)
        if (kValues[in[k]] < 0)
          return bad(t[k] == '=' ? fmt::format("«=» fuera del final en la posición {}", k)
                                 : fmt::format("carácter no válido en la posición {}", k));
    }
    const std::uint32_t n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    // Without this, several texts would decode to the same bytes. "QQ==" gives 0x410000, whose low
    // 16 bits are zero, and yields "A"; "QR==" gives 0x411000 and is refused.
    if ((pad == 2 && (n & 0xFFFF)) || (pad == 1 && (n & 0xFF))) return bad("bits sobrantes distintos de cero al final");
    out[o++] = static_cast<char>(n >> 16);
    if (pad == 1) out[o++] = static_cast<char>((n >> 8) & 0xFF);
  }
  return out;
}

// Tries stem.ext, then stem-2.ext, stem-3.ext and so on; n is the number of the next candidate,
// not of the one being tested. Nothing is created, so the name is free only until someone takes
// it.
std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view stem, std::string_view ext) {
  std::filesystem::path candidate = dir / fmt::format("{}.{}", stem, ext);
  for (unsigned n = 2;; ++n) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) return candidate;
    candidate = dir / fmt::format("{}-{}.{}", stem, n, ext);
  }
}

// ---- Completed ----

Completed::Completed(std::filesystem::path path, std::string sha256, UploadPurpose purpose, std::uint64_t size, int fd)
    : path_(std::move(path)), sha256_(std::move(sha256)), purpose_(std::move(purpose)), size_(size), fd_(fd) {}
// Path and descriptor are exchanged, not just moved, so the destructor of the emptied object has
// nothing to remove or close.
Completed::Completed(Completed&& o) noexcept
    : path_(std::exchange(o.path_, {})),
      sha256_(std::move(o.sha256_)),
      purpose_(std::move(o.purpose_)),
      size_(o.size_),
      fd_(std::exchange(o.fd_, -1)) {}
// Releases the file held so far before taking over the other; without the self check, an
// assignment to itself would delete its own file.
Completed& Completed::operator=(Completed&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::exchange(o.path_, {});
    sha256_ = std::move(o.sha256_);
    purpose_ = std::move(o.purpose_);
    size_ = o.size_;
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
Completed::~Completed() { release(); }

// Removal comes before the close because remove_own compares the name with the open descriptor.
// Both members are reset, so a second call does nothing.
void Completed::release() noexcept {
  if (!path_.empty()) remove_own(std::exchange(path_, {}));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// The part name is unlinked only while it still names the file behind the descriptor.
void Completed::remove_own(const std::filesystem::path& path) const noexcept {
  struct stat by_name {};
  struct stat by_fd {};
  if (fd_ < 0 || (::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd_, &by_fd) == 0 &&
                  by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino))
    remove_quietly(path);
}

// Consumes the object: file and descriptor are gone afterwards, whether the read worked or not,
// and another call fails with EBADF. The path is copied first because release clears it and the
// error still needs it.
contracts::Result<std::string> Completed::take_bytes() && {
  const std::filesystem::path path = path_;
  std::string bytes;
  int err = 0;
  if (fd_ < 0) {
    err = EBADF;
  } else {
    // Exactly the verified size, from the verified file.
    bytes.resize(static_cast<std::size_t>(size_));
    std::size_t done = 0;
    while (done < bytes.size()) {
      // The explicit offset is needed because the appends left the descriptor's own position at
      // the end. Reaching the end before size_ bytes counts as EIO, so a shortened file is not
      // returned in part.
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  release();
  if (err) return contracts::fail(AppError::from_errno(err, path.string()));
  return bytes;
}

// ---- Uploads ----

struct Uploads::Session {
  std::mutex mu;  // checks, append and update of one upload, in turn
  std::filesystem::path path;
  int fd = -1;  // opened at begin, appended through
  // Guarded by the store's mu_, not by mu, because begin reads it while holding only mu_.
  std::chrono::steady_clock::time_point touched;
  UploadPurpose purpose;
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  EVP_MD_CTX* hasher = nullptr;
  std::uint32_t next_index = 0;
  // Set under mu when the upload ends, so a chunk that fetched the session just before sees it and
  // gives up.
  bool closed = false;

  ~Session() {
    if (fd >= 0) ::close(fd);
    if (hasher) EVP_MD_CTX_free(hasher);
  }
};

Uploads::Uploads(std::filesystem::path dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}

// Removes the files of uploads still open; finished ones have left the map and belong to their
// Completed. No lock is taken, so no other call may still be running.
Uploads::~Uploads() {
  for (auto& [id, s] : by_id_) remove_quietly(s->path);
}

// Sessions live only in memory, so a part file found here cannot be resumed and is removed. For
// the same reason two stores must not share a cache folder: opening the second would delete the
// first one's files.
contracts::Result<std::unique_ptr<Uploads>> Uploads::open(const std::filesystem::path& cache_dir, Clock clock) {
  const auto dir = cache_dir / "marca-subidas";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return contracts::fail(AppError::from_io(ec, dir.string()));
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".parte") remove_quietly(it->path());
  return std::unique_ptr<Uploads>(new Uploads(dir, std::move(clock)));
}

contracts::Result<std::string> Uploads::begin(UploadPurpose purpose, std::uint64_t limit) {
  const std::lock_guard lock(mu_);
  const auto now = clock_();
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    // Strictly more than kIdle, so an upload idle for exactly that long stays. A chunk still
    // working on a swept session keeps it alive through its own shared_ptr.
    if (now > it->second->touched && now - it->second->touched > kIdle) {
      remove_quietly(it->second->path);
      it = by_id_.erase(it);
    } else {
      ++it;
    }
  }
  if (by_id_.size() >= kMaxOpen)
    return contracts::fail(AppError::conflict("Hay demasiadas transferencias de archivos abiertas.")
                               .with_retryable(true)
                               .with_recovery("Espera a que terminen y vuelve a intentarlo."));
  auto s = std::make_shared<Session>();
  const std::string id = contracts::ids::new_id();
  s->path = dir_ / (id + ".parte");
  // Read access is for take_bytes, which later uses this same descriptor; O_APPEND puts each write
  // at the end of the file.
  s->fd = ::open(s->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (s->fd < 0) return contracts::fail(AppError::from_errno(errno, s->path.string()));
  s->hasher = EVP_MD_CTX_new();
  if (!s->hasher || EVP_DigestInit_ex(s->hasher, EVP_sha256(), nullptr) != 1) {
    // The session's destructor closes the descriptor but does not delete the file, so each failure
    // after the open must remove it.
    remove_quietly(s->path);
    return contracts::fail(AppError::internal("SHA-256 no disponible"));
  }
  s->touched = now;
  s->purpose = std::move(purpose);
  s->limit = limit;
  by_id_.emplace(id, std::move(s));
  return id;
}

// Only one caller can get a given session; a second finish or abort of the same id receives null.
std::shared_ptr<Uploads::Session> Uploads::take(std::string_view upload_id) {
  const std::lock_guard lock(mu_);
  auto it = by_id_.find(upload_id);
  if (it == by_id_.end()) return nullptr;
  auto s = std::move(it->second);
  by_id_.erase(it);
  return s;
}

// Size and encoding are checked without a lock, then the id, the index and the limit. A refusal up
// to that point changes nothing, so the sender can go on with the same upload; a write error ends
// it.
contracts::Result<std::uint64_t> Uploads::chunk(std::string_view upload_id, std::uint32_t index,
                                                std::string_view data_b64) {
  if (data_b64.size() > kMaxChunkText)
    return contracts::fail(AppError::invalid("El tramo recibido es demasiado grande."));
  auto bytes = decode_base64(data_b64);
  if (!bytes) return contracts::fail(std::move(bytes.error()));
  // The session is copied out under mu_ and mu_ is let go before waiting on it, so a slow write in
  // one upload does not hold up the others.
  std::shared_ptr<Session> s;
  {
    const std::lock_guard lock(mu_);
    auto it = by_id_.find(upload_id);
    if (it != by_id_.end()) s = it->second;
  }
  if (!s) return contracts::fail(AppError::not_found("transferencia"));
  const std::lock_guard one(s->mu);
  if (s->closed) return contracts::fail(AppError::not_found("transferencia"));
  if (index != s->next_index)
    return contracts::fail(AppError::make(contracts::ErrorCode::Integrity, "Los tramos del archivo han llegado desordenados.")
                               .with_retryable(true));
  // Reaching the limit exactly is allowed: with limit 10 and 3 received, 7 more bytes pass and 8
  // do not.
  if (s->received + bytes->size() > s->limit)
    return contracts::fail(AppError::invalid(
        fmt::format("El archivo supera el tamaño máximo admitido ({} MB).", s->limit / 1'048'576)));
  // The pieces go through the descriptor opened at begin; a partial file removed behind the
  // store's back (its last link gone) ends the upload instead of taking bytes nobody can read.
  int err = 0;
  struct stat st {};
  if (::fstat(s->fd, &st) != 0) err = errno;
  else if (st.st_nlink == 0) err = ENOENT;
  for (std::size_t done = 0; !err && done < bytes->size();) {
    const ssize_t n = ::write(s->fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (err) {
    // A file that lacks bytes the count would cover must never pass as verified.
    s->closed = true;
    // The local s keeps the session alive after it leaves the map, so its path can still be used
    // below.
    take(upload_id);
    remove_quietly(s->path);
    return contracts::fail(AppError::from_errno(err, s->path.string()));
  }
  // Hash, count and index move only after the whole piece is written, so the three agree with what
  // went into the file.
  EVP_DigestUpdate(s->hasher, bytes->data(), bytes->size());
  s->received += bytes->size();
  ++s->next_index;
  {
    const std::lock_guard lock(mu_);
    s->touched = clock_();
  }
  return s->received;
}

// An unknown id is ignored. Taking the session's lock waits for a chunk in progress before the
// file is removed.
void Uploads::abort(std::string_view upload_id) {
  auto s = take(upload_id);
  if (!s) return;
  const std::lock_guard one(s->mu);
  s->closed = true;
  remove_quietly(s->path);
}

// The id is used up whatever the result, so after a failure the sender must start again with
// begin.
contracts::Result<Completed> Uploads::finish(std::string_view upload_id, std::string_view sha256) {
  auto s = take(upload_id);
  if (!s) return contracts::fail(AppError::not_found("transferencia"));
  const std::lock_guard one(s->mu);
  s->closed = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(s->hasher, digest, &len);
  const std::string computed = hex(digest, len);
  if (s->received == 0) {
    remove_quietly(s->path);
    return contracts::fail(AppError::invalid("El archivo recibido está vacío."));
  }
  const std::string_view sent = core::proc::trim_ws(sha256);
  // The file under the part name must be the one the pieces went to (same device and inode) and
  // hold exactly the bytes received: a file put in its place keeps neither.
  struct stat by_name {};
  struct stat by_fd {};
  // lstat does not follow links, so a symbolic link under the part name fails the regular file
  // test even if it points to the right file.
  const bool same = ::lstat(s->path.c_str(), &by_name) == 0 && ::fstat(s->fd, &by_fd) == 0 &&
                    S_ISREG(by_name.st_mode) && by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
  const bool whole = same && static_cast<std::uint64_t>(by_fd.st_size) == s->received;
  // The digest covers the bytes as they arrived, not a fresh read from disk; the comparison of
  // sizes is what ties it to the file.
  if (!same_digest(sent, computed) || !whole) {
    // Only the store's own file is removed; whatever took its name is left alone.
    if (same) remove_quietly(s->path);
    auto e = AppError::make(contracts::ErrorCode::Integrity,
                            "El archivo se ha alterado durante la transferencia y se ha descartado.")
                 .with_retryable(true);
    if (!same)
      e = std::move(e).with_detail("el archivo de la transferencia ya no es el que recibió los tramos");
    else if (!whole)
      e = std::move(e).with_detail(fmt::format("el archivo en disco no tiene los {} bytes recibidos", s->received));
    else
      e = std::move(e).with_detail(fmt::format("esperado {}, obtenido {}", sha256, computed));
    return contracts::fail(std::move(e));
  }
  // The verified bytes are read back through this descriptor, never by name again.
  const int fd = std::exchange(s->fd, -1);
  // The session now holds -1 and will not close the descriptor; closing it and removing the part
  // file pass to the Completed.
  return Completed(s->path, computed, s->purpose, s->received, fd);
}

}  // namespace brand::uploads
