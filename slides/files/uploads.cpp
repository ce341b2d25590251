/*
 * Receives files in base64 chunks and gives back a verified part file. begin opens the file and
 * its session, chunk takes the pieces strictly by index, and finish or abort takes the session out
 * of the map. One mutex guards the map and the counters, but chunk writes to disk outside it, with
 * the session's appending flag standing in for the lock. finish and abort wait on the condition
 * variable until that flag clears, so the descriptor is not closed under a running write.
 */
#include "slides/files/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "contracts/ids.hpp"
#include "core/proc/text.hpp"
#include "slides/files/base64.hpp"

namespace slides::files {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

// State of one transfer, owned by the map until finish, abort, a failed write or the idle sweep
// takes it out. Destruction frees the digest context and closes the descriptor but leaves the part
// file on disk, so giving up a transfer takes a discard first.
struct Uploads::Session {
  fs::path path;
  UploadPurpose purpose;
  std::chrono::steady_clock::time_point last_activity;
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  EVP_MD_CTX* hasher = nullptr;
  std::uint32_t next_index = 0;
  // True while chunk writes without the mutex; the session has to stay in the map until it clears.
  bool appending = false;
  int fd = -1;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (hasher != nullptr) EVP_MD_CTX_free(hasher);
    if (fd >= 0) ::close(fd);
  }
  // Closes the descriptor and deletes the part file, ignoring failures.
  void discard() {
    if (fd >= 0) ::close(fd);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // file.
    fd = -1;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

namespace {

AppError transfer_missing() { return AppError::not_found("transferencia"); }

AppError out_of_order() {
  return AppError::make(ErrorCode::Integrity, "Los tramos del archivo han llegado desordenados.").with_retryable(true);
}

AppError altered(std::string detail) {
  return AppError::make(ErrorCode::Integrity, "El archivo se ha alterado durante la transferencia y se ha descartado.")
      .with_detail(std::move(detail))
      .with_retryable(true);
}

AppError too_large() { return AppError::invalid("El tramo recibido es demasiado grande."); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Finalises the context, which can take no more data afterwards; finish calls it when chunk can no
// longer reach the session. Each byte gives two digits, high half first: 0xAF becomes "af".
std::string hex_digest(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

// Writes every byte, going on after short writes and interruptions; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Uploads::Uploads(fs::path folder, Clock clock, IdSource ids)
    : folder_(std::move(folder)), clock_(std::move(clock)), ids_(std::move(ids)) {}

// Defined here because destroying the map needs Session complete, and the header only declares it.
Uploads::~Uploads() = default;

std::chrono::steady_clock::time_point Uploads::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

contracts::Result<std::unique_ptr<Uploads>> Uploads::open(const fs::path& cache_dir, Clock clock, IdSource ids) {
  fs::path folder = cache_dir / kUploadFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec, folder.string()));
  if (!fs::is_directory(folder, ec)) {
    return fail(AppError::from_io(std::make_error_code(std::errc::not_a_directory), folder.string()));
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > kPartExtension.size() && name.ends_with(kPartExtension)) {
      // A separate error code, so that a file that cannot be deleted does not end the loop.
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return std::unique_ptr<Uploads>(new Uploads(std::move(folder), std::move(clock), std::move(ids)));
}

std::size_t Uploads::open_count() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

contracts::Result<std::string> Uploads::begin(UploadPurpose purpose) {
  std::lock_guard lock(mu_);
  const auto t = now();
  // Idle transfers go before the count is taken, so abandoned ones do not hold a slot. One that is
  // appending is spared however old it is, because its descriptor is in use outside the mutex.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!it->second->appending && t - it->second->last_activity > kIdleLimit) {
      it->second->discard();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  if (sessions_.size() >= kMaxOpenTransfers) {
    return fail(AppError::conflict("Hay demasiadas transferencias de archivos abiertas.")
                    .with_recovery("Espera a que terminen las exportaciones en curso y vuelve a intentarlo.")
                    .with_retryable(true));
  }
  std::string id = ids_ ? ids_() : contracts::ids::new_id();
  auto s = std::make_unique<Session>();
  s->path = folder_ / (id + std::string(kPartExtension));
  s->fd = ::open(s->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (s->fd < 0) return fail(AppError::from_errno(errno, s->path.string()));
  s->hasher = EVP_MD_CTX_new();
  if (s->hasher == nullptr || EVP_DigestInit_ex(s->hasher, EVP_sha256(), nullptr) != 1) {
    s->discard();
    return fail(AppError::internal("no se puede iniciar el cálculo SHA-256"));
  }
  s->limit = std::holds_alternative<ImagePurpose>(purpose) ? kImageLimit : kExportLimit;
  s->purpose = std::move(purpose);
  s->last_activity = t;
  sessions_.emplace(id, std::move(s));
  return id;
}

contracts::Result<std::uint64_t> Uploads::chunk(std::string_view upload_id, std::uint32_t index,
                                                std::string_view data_b64) {
  // Checked on the text first, so an oversized chunk is not decoded. The check after decoding is
  // still needed: 1398104 characters without padding pass here yet decode to 1048578 bytes, two
  // over kMaxChunkDecoded.
  if (data_b64.size() > kMaxChunkText) return fail(too_large());
  auto bytes = decode_base64(data_b64);
  if (!bytes) return fail(AppError::invalid("El tramo recibido no es base64 válido.").with_detail(bytes.error()));
  if (bytes->size() > kMaxChunkDecoded) return fail(too_large());
  int fd = -1;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(upload_id);
    if (it == sessions_.end()) return fail(transfer_missing());
    Session& s = *it->second;
    // A repeated index is refused like a skipped one. This refusal and the size one below leave
    // the session untouched, so the transfer stays open at the same next_index.
    if (s.appending || index != s.next_index) return fail(out_of_order());
    if (s.received + bytes->size() > s.limit) {
      return fail(AppError::invalid(
          fmt::format("El archivo supera el tamaño máximo admitido ({} MB).", s.limit / 1048576)));
    }
    // Index, count and digest advance together under the mutex, before the write, so they describe
    // the same bytes in the same order.
    s.next_index += 1;
    s.received += bytes->size();
    EVP_DigestUpdate(s.hasher, bytes->data(), bytes->size());
    s.last_activity = now();
    s.appending = true;
    fd = s.fd;
  }
  // Written without the mutex so that a slow disk does not hold up the other transfers. fd stays
  // open meanwhile: finish, abort and the idle sweep leave a session alone while it is appending.
  const int err = write_all(fd, *bytes);
  std::unique_ptr<Session> dropped;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(upload_id);
    if (it != sessions_.end()) {
      it->second->appending = false;
      received = it->second->received;
      // The counters and the digest already hold the lost bytes: the transfer cannot go on.
      if (err != 0) {
        dropped = std::move(it->second);
        sessions_.erase(it);
      }
    }
  }
  // Wakes every waiter, since calls waiting for different transfers share this variable and each
  // tests its own.
  cv_.notify_all();
  if (err != 0) {
    if (dropped) dropped->discard();
    return fail(AppError::from_errno(err, "tramo del archivo"));
  }
  return received;
}

contracts::Result<FinishedUpload> Uploads::finish(std::string_view upload_id, std::string_view expected_sha256) {
  std::unique_ptr<Session> s;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(upload_id);
    // The lookup is repeated on each wake, because the entry may have been erased while the mutex
    // was released; a transfer that has vanished ends the wait too.
    cv_.wait(lock, [&] {
      it = sessions_.find(upload_id);
      return it == sessions_.end() || !it->second->appending;
    });
    if (it == sessions_.end()) return fail(transfer_missing());
    s = std::move(it->second);
    sessions_.erase(it);
  }
  const std::string digest = hex_digest(s->hasher);
  if (s->received == 0) {
    s->discard();
    return fail(AppError::invalid("El archivo recibido está vacío."));
  }
  if (!equal_ignoring_ascii_case(core::proc::trim_ws(expected_sha256), digest)) {
    s->discard();
    return fail(altered(fmt::format("esperado {}, obtenido {}", expected_sha256, digest)));
  }
  // The part file must still be the one the chunks went to (a cache cleanup may have removed it).
  struct stat by_name {};
  struct stat by_fd {};
  // Device and inode together identify the file, so a new file under the same name does not pass.
  // The size is compared as well, because the digest was taken from the chunks in memory and not
  // read back from disk.
  const bool same = ::stat(s->path.c_str(), &by_name) == 0 && ::fstat(s->fd, &by_fd) == 0 &&
                    by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
  if (!same || static_cast<std::uint64_t>(by_name.st_size) != s->received) {
    const std::uint64_t size = same ? static_cast<std::uint64_t>(by_name.st_size) : 0;
    s->discard();
    return fail(altered(same ? fmt::format("el archivo recibido tiene {} bytes, se recibieron {}", size, s->received)
                             : std::string("el archivo de la transferencia ya no existe")));
  }
  (void)::fsync(s->fd);
  ::close(s->fd);
  s->fd = -1;
  // The part file now belongs to the caller, who has to place or delete it.
  return FinishedUpload{s->path, std::move(s->purpose), s->received, digest};
}

void Uploads::abort(std::string_view upload_id) {
  std::unique_ptr<Session> s;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      auto it = sessions_.find(upload_id);
      return it == sessions_.end() || !it->second->appending;
    });
    auto it = sessions_.find(upload_id);
    if (it == sessions_.end()) return;
    s = std::move(it->second);
    sessions_.erase(it);
  }
  s->discard();
}

}  // namespace slides::files
