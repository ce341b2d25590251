/*
 * Seals review events and looks after the key that does it. `signing_key` yields the key, from the
 * secret store, the key file or fresh random bytes; `sign` then runs HMAC over the line
 * `seal_message` builds, and `same_seal` compares two results. Key lookups share one process-wide
 * mutex, so two first uses cannot create two keys. `record_signed` stands apart and writes the
 * deck rows of an event under the event's id.
 */
#include "evidence/review/seal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "core/proc/files.hpp"
#include "core/store/db.hpp"
#include "evidence/text.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
using contracts::evidence::ReviewDecision;

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string_view decision_name(ReviewDecision d) {
  switch (d) {
    case ReviewDecision::Approved:
      return "Approved";
    case ReviewDecision::ChangesRequested:
      return "ChangesRequested";
    case ReviewDecision::Excluded:
      return "Excluded";
  }
  return "Approved";
}

// The mutex is a function-local static, so it is built on first use, whatever the order of static
// initialisation.
std::mutex& key_mutex() {
  static std::mutex mu;
  return mu;
}

// A missing file, a read error and a key shorter than `kMinKeyBytes` after trimming all give
// nullopt, which sends `signing_key` on to make a new key.
std::optional<std::string> file_key(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::string key(evidence::text::trim(text));
  // The raw buffer held the key too, so it is wiped before the length test can return.
  OPENSSL_cleanse(text.data(), text.size());
  if (key.size() < kMinKeyBytes) return std::nullopt;
  return key;
}

// The 32 random bytes become 64 hex digits, above `kMinKeyBytes` and free of white space, so the
// trimmed read from the file gives back the same text.
Result<std::string> new_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(AppError::internal("no se pudo generar la clave de firma"));
  }
  std::string key = hex(bytes.data(), bytes.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

}  // namespace

std::string seal_message(std::string_view piece_id, ReviewDecision decision, std::string_view content_hash,
                         std::string_view signed_at, std::string_view reviewer_name) {
  std::string m;
  // The spare 24 bytes hold the four bars and the longest decision name: 4 + 16 = 20.
  m.reserve(piece_id.size() + content_hash.size() + signed_at.size() + reviewer_name.size() + 24);
  m.append(piece_id).append("|").append(decision_name(decision)).append("|").append(content_hash);
  m.append("|").append(signed_at).append("|").append(reviewer_name);
  return m;
}

std::string sign(std::string_view key, std::string_view piece_id, ReviewDecision decision,
                 std::string_view content_hash, std::string_view signed_at, std::string_view reviewer_name) {
  const std::string message = seal_message(piece_id, decision, content_hash, signed_at, reviewer_name);
  std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
  unsigned int len = 0;
  // The key goes in as its text: a generated one counts as 64 characters and is not decoded back
  // to 32 bytes. SHA-256 sets `len` to 32, hence 64 digits out.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag.data(), &len);
  return hex(tag.data(), len);
}

bool same_seal(std::string_view a, std::string_view b) {
  // Sizes are compared first because CRYPTO_memcmp reads `a.size()` bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> signing_key(const AppContext& ctx) {
  std::lock_guard lock(key_mutex());
  bool store_unreadable = false;
  if (ctx.secrets) {
    auto stored = ctx.secrets->get(kSigningKeyEntry);
    if (!stored) {
      // A failed read is remembered apart from an absent or short entry; the latter two may be
      // overwritten below.
      store_unreadable = true;
    } else if (*stored && (*stored)->size() >= kMinKeyBytes) {
      return std::move(**stored);
    }
  }
  const auto path = ctx.paths->data_dir / kSigningKeyFile;
  if (auto key = file_key(path)) return std::move(*key);
  auto key = new_key();
  if (!key) return key;
  if (ctx.secrets && !store_unreadable) {
    // Any backend other than the OS keychain falls through, so the key ends up in the file as
    // well.
    if (ctx.secrets->set(kSigningKeyEntry, *key) && ctx.secrets->backend() == "os-keychain") return key;
  }
  if (auto written = core::proc::write_atomic(path, *key, core::proc::FileAccess::Own); !written) {
    OPENSSL_cleanse(key->data(), key->size());
    return fail(std::move(written).error());
  }
  return key;
}

}  // namespace evidence::review

namespace evidence::decks {

contracts::Status record_signed(const core::context::AppContext& ctx, const std::string& review_event_id,
                                const std::vector<contracts::traits::LinkedDeck>& decks) {
  // With no decks there is nothing to write, so no connection is taken.
  if (decks.empty()) return {};
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  for (const auto& d : decks) {
    auto stmt = core::store::Statement::prepare(
        **lease,
        "INSERT OR REPLACE INTO evidence_review_decks(review_event_id, deck_id, title, revision, content_hash) VALUES "
        "(?,?,?,?,?)");
    if (!stmt) return contracts::fail(std::move(stmt).error());
    if (auto st = stmt->bind_all(review_event_id, d.deck_id, d.title, static_cast<std::int64_t>(d.revision),
                                 d.content_hash);
        !st) {
      return st;
    }
    if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  }
  return {};
}

}  // namespace evidence::decks
