/*
 * Answers a lookup from two places that must agree: a table row that says an entry exists and a
 * JSON file that holds the answer. store puts the file in place before the row, lookup asks the
 * table before it opens the file, and forget removes both, so a half-present entry ends as a miss.
 * lookup and prune hand stale keys to forget. Database leases are taken per step and given back
 * before forget is called, since forget acquires its own.
 */
#include "analysis/cloud/cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <openssl/evp.h>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/files.hpp"
#include "core/store/db.hpp"

namespace analysis::cloud::cache {

using contracts::AppError;

namespace {

// Lets unique_ptr free the digest context on leaving key().
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// Runs a query and collects column 0 of its rows. `arg` fills the single placeholder; nullopt is
// for a statement that has none, where nothing is bound.
contracts::Result<std::vector<std::string>> keys_of(core::store::Connection& conn, std::string_view sql,
                                                    std::optional<std::int64_t> arg) {
  auto stmt = core::store::Statement::prepare(conn, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (arg) {
    if (auto st = stmt->bind(1, *arg); !st) return contracts::fail(std::move(st).error());
  }
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    if (auto text = stmt->column_text(0)) out.push_back(std::move(*text));
  }
  return out;
}

// Creates or truncates the file, so a leftover temporary from an interrupted store is overwritten.
// The mode applies only when the file is created.
contracts::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::proc::kOwnFileMode);
  if (fd < 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop continues from `done`; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return contracts::fail(AppError::from_errno(err, path.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  return {};
}

}  // namespace

std::filesystem::path dir(const core::paths::AppPaths& paths) {
  return paths.cache_dir / "analysis" / "transcripciones-nube";
}

std::filesystem::path file(const core::paths::AppPaths& paths, std::string_view key) {
  return dir(paths) / (std::string(key) + ".json");
}

// The key becomes a file name in file(), and 64 hex digits contain no slash or dot. Upper case
// passes too, though key() produces lower case.
bool valid_key(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Field order, separators and byte order are all part of the key: changing one makes the existing
// entries unreachable, though not wrong.
std::string key(const CacheScope& scope, std::uint32_t rate, std::span<const std::int16_t> samples) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  auto feed_text = [&md](std::string_view s) {
    EVP_DigestUpdate(md.get(), s.data(), s.size());
    // The zero byte ends each text, so that model "ab" with language "c" and model "a" with
    // language "bc" feed different bytes.
    const unsigned char zero = 0;
    EVP_DigestUpdate(md.get(), &zero, 1);
  };
  feed_text("lumivale.transcripcion.v1");
  feed_text(scope.model);
  feed_text(scope.language);
  feed_text(scope.prompt);
  feed_text(scope.word_timestamps ? "palabras" : "segmentos");
  // Low byte first whatever the machine: 16000 is 0x3E80 and feeds 80 3E 00 00.
  const std::array<unsigned char, 4> r{static_cast<unsigned char>(rate & 0xFF), static_cast<unsigned char>((rate >> 8) & 0xFF),
                                       static_cast<unsigned char>((rate >> 16) & 0xFF),
                                       static_cast<unsigned char>((rate >> 24) & 0xFF)};
  EVP_DigestUpdate(md.get(), r.data(), r.size());
  // The samples as 16-bit little-endian bytes: on a little-endian machine, their own memory.
  if constexpr (std::endian::native == std::endian::little) {
    EVP_DigestUpdate(md.get(), samples.data(), samples.size() * sizeof(std::int16_t));
  } else {
    // Produces the bytes the other branch reads from memory, so both kinds of machine get the same
    // key. 10000 samples go in as blocks of 4096, 4096 and 1808.
    constexpr std::size_t kBlock = 4096;
    std::array<unsigned char, kBlock * 2> buf{};
    for (std::size_t i = 0; i < samples.size(); i += kBlock) {
      const std::size_t n = std::min(kBlock, samples.size() - i);
      for (std::size_t k = 0; k < n; ++k) {
        const auto v = static_cast<std::uint16_t>(samples[i + k]);
        buf[2 * k] = static_cast<unsigned char>(v & 0xFF);
        buf[2 * k + 1] = static_cast<unsigned char>(v >> 8);
      }
      EVP_DigestUpdate(md.get(), buf.data(), n * 2);
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  // High half first: byte 0x3F becomes "3f". The 32 bytes of SHA-256 give the 64 characters
  // valid_key asks for.
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 0xF]);
  }
  return hex;
}

std::optional<compose::RelayTranscription> lookup(core::context::AppContext& ctx, std::string_view key) {
  if (!valid_key(key)) return std::nullopt;
  {
    // The row decides whether there is an entry; a NULL in seconds counts as none. The scope ends
    // the lease before the file is read and before forget takes another.
    auto lease = ctx.db->acquire();
    if (!lease) return std::nullopt;
    auto stmt = core::store::Statement::prepare(**lease, "SELECT seconds FROM analysis_cloud_transcripts WHERE key = ?");
    if (!stmt || !stmt->bind(1, key)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    if (stmt->column_is_null(0)) return std::nullopt;
  }
  std::ifstream in(file(*ctx.paths, key), std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    (void)forget(ctx, key);
    return std::nullopt;
  }
  // Text that no longer parses as an answer drops the entry, so the next request for this key is a
  // plain miss.
  auto answer = compose::read_answer(text.str());
  if (!answer) {
    (void)forget(ctx, key);
    return std::nullopt;
  }
  // Counting the hit is best effort: a failure here still returns the answer. The new last_used_at
  // is what keeps the entry from being pruned.
  if (auto lease = ctx.db->acquire()) {
    if (auto stmt = core::store::Statement::prepare(
            **lease, "UPDATE analysis_cloud_transcripts SET hits = hits + 1, last_used_at = ? WHERE key = ?")) {
      if (stmt->bind_all(contracts::ids::now_ts(), key)) (void)stmt->run();
    }
  }
  return std::move(*answer);
}

contracts::Status store(core::context::AppContext& ctx, std::string_view key, const compose::RelayTranscription& answer,
                        std::int64_t seconds) {
  // An invalid key is reported as success with nothing written.
  if (!valid_key(key)) return {};
  const std::string text = compose::write_answer(answer);
  if (auto made = core::proc::create_own_folders(dir(*ctx.paths)); !made) return contracts::fail(std::move(made).error());
  const auto target = file(*ctx.paths, key);
  // "<key>.json" becomes "<key>.json.tmp" in the same folder, so the rename stays on one file
  // system and replaces the target in one step; a reader doesn't see a partly written answer.
  auto temp = target;
  temp.replace_extension("json.tmp");
  if (auto st = write_file(temp, text); !st) return st;
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) return contracts::fail(AppError::from_io(ec, ec.message()));
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  // Storing a key again refreshes its size, seconds and last use but keeps its hits and
  // created_at.
  auto stmt = core::store::Statement::prepare(
      **lease,
      "INSERT INTO analysis_cloud_transcripts(key, seconds, bytes, hits, created_at, last_used_at) VALUES (?, ?, ?, 0, ?, "
      "?) ON CONFLICT(key) DO UPDATE SET seconds = excluded.seconds, bytes = excluded.bytes, last_used_at = "
      "excluded.last_used_at");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  const std::string now = contracts::ids::now_ts();
  if (auto st = stmt->bind_all(key, seconds, static_cast<std::int64_t>(text.size()), now, now); !st) return st;
  if (auto run = stmt->run(); !run) return contracts::fail(std::move(run).error());
  return {};
}

// The file goes first. If the database then fails, the row is left without a file, a state that
// lookup and prune both detect and send back here.
contracts::Status forget(core::context::AppContext& ctx, std::string_view key) {
  std::error_code ec;
  std::filesystem::remove(file(*ctx.paths, key), ec);
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "DELETE FROM analysis_cloud_transcripts WHERE key = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, key); !st) return st;
  if (auto run = stmt->run(); !run) return contracts::fail(std::move(run).error());
  return {};
}

// Gathers keys under one lease, then forgets them after it is released. The first failure ends the
// run; entries already forgotten stay so, and the rest are found again by the next call.
contracts::Status prune(core::context::AppContext& ctx) {
  std::vector<std::string> doomed;
  {
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    auto old = keys_of(**lease,
                       "SELECT key FROM analysis_cloud_transcripts WHERE julianday('now') - julianday(last_used_at) > ?",
                       kMaxAgeDays);
    if (!old) return contracts::fail(std::move(old).error());
    // LIMIT -1 means no limit in SQLite, so the offset skips the 5000 most recent rows and returns
    // the others: 5003 rows give 3 keys. Ordering by key as well settles equal times.
    auto surplus = keys_of(**lease,
                           "SELECT key FROM analysis_cloud_transcripts ORDER BY last_used_at DESC, key LIMIT -1 OFFSET ?",
                           kMaxEntries);
    if (!surplus) return contracts::fail(std::move(surplus).error());
    auto all = keys_of(**lease, "SELECT key FROM analysis_cloud_transcripts", std::nullopt);
    if (!all) return contracts::fail(std::move(all).error());
    doomed = std::move(*old);
    doomed.insert(doomed.end(), surplus->begin(), surplus->end());
    for (auto& k : *all) {
      // A file whose existence can't be determined is treated as missing.
      std::error_code ec;
      if (!std::filesystem::exists(file(*ctx.paths, k), ec) || ec) doomed.push_back(std::move(k));
    }
  }
  // A key can qualify for several reasons, such as being old and having no file; sorting brings
  // the copies together for unique.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (const auto& k : doomed) {
    if (auto st = forget(ctx, k); !st) return st;
  }
  return {};
}

}  // namespace analysis::cloud::cache
