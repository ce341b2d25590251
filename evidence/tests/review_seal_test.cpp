// The seal of a review event and the installation's signing key, with secret stores that work,
// fail to read, fail to write or hold too short a value.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/context/context.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/review/seal.hpp"

namespace review_seal_test {

namespace {

namespace rv = evidence::review;
using contracts::evidence::ReviewDecision;

// Computes HMAC-SHA256 directly with OpenSSL, without going through rv::sign, so a test can build
// the seal of a message that rv::sign would not produce. HMAC writes the tag length to len: 32
// bytes for SHA-256, which become 64 hex characters.
std::string hmac_hex(std::string_view key, std::string_view message) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &len);
  std::string out;
  // The zero padding keeps two digits per byte: a byte of value 10 becomes "0a". Without it the
  // length of the text would vary with the tag.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", tag[i]);
  return out;
}

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Seal, KnownAnswerAndTheJsonWordDoesNotVerify) {
  // The expected text below fixes the exact bytes under the seal: fields joined by "|" in this
  // order, with the decision written as ChangesRequested. Changing any of this changes the digest,
  // and seals made earlier would stop verifying.
  const auto seal = rv::sign(kKey, "p1", ReviewDecision::ChangesRequested, "abc", "2026-01-05T10:00:00Z", "revisora");
  EXPECT_EQ(seal, "5edd9a97665d42893ce1fd09379f91a96bdf234a83bf2007627c187104390af0");
  EXPECT_EQ(rv::seal_message("p1", ReviewDecision::ChangesRequested, "abc", "2026-01-05T10:00:00Z", "revisora"),
            "p1|ChangesRequested|abc|2026-01-05T10:00:00Z|revisora");
  // What a verifier that used the JSON word would compute must not pass.
  const auto json_word = hmac_hex(kKey, "p1|CHANGES_REQUESTED|abc|2026-01-05T10:00:00Z|revisora");
  EXPECT_EQ(json_word.substr(0, 8), "878f67a2");
  EXPECT_TRUE(rv::same_seal(seal, seal));
  EXPECT_FALSE(rv::same_seal(seal, json_word));
  // A 63-character prefix must fail, so a comparison that stops at the shorter length is not
  // enough. The next check covers a wrong value of the right length.
  EXPECT_FALSE(rv::same_seal(seal, seal.substr(0, 63)));
  EXPECT_FALSE(rv::same_seal(seal, std::string(seal.size(), '0')));
}

TEST(Seal, EveryFieldCounts) {
  const auto base = rv::sign(kKey, "p1", ReviewDecision::Approved, "h", "t", "r");
  // Signing is deterministic: no salt or clock enters the seal. The inequalities below rest on
  // this, since otherwise they would hold for equal inputs too.
  EXPECT_EQ(rv::sign(kKey, "p1", ReviewDecision::Approved, "h", "t", "r"), base);
  for (const auto& other :
       {rv::sign(kKey, "p2", ReviewDecision::Approved, "h", "t", "r"),
        rv::sign(kKey, "p1", ReviewDecision::Excluded, "h", "t", "r"),
        rv::sign(kKey, "p1", ReviewDecision::Approved, "h2", "t", "r"),
        rv::sign(kKey, "p1", ReviewDecision::Approved, "h", "t2", "r"),
        rv::sign(kKey, "p1", ReviewDecision::Approved, "h", "t", "r2"), rv::sign("otra", "p1", ReviewDecision::Approved, "h", "t", "r")}) {
    EXPECT_NE(other, base);
  }
}

// A secret store whose behaviour the test chooses; records every call.
class ScriptedStore final : public contracts::traits::SecretStore {
 public:
  // The backend name steers the tests: with "memory" the key is expected in the key file as well,
  // with a working "os-keychain" in the store alone.
  explicit ScriptedStore(std::string backend) : backend_(std::move(backend)) {}
  contracts::Status set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu);
    // Counted before the failure check, so a refused write also counts as an attempt.
    ++sets;
    if (fail_set) return contracts::fail(contracts::AppError::make(contracts::ErrorCode::Io, "llavero cerrado"));
    values[std::string(key)] = std::string(value);
    return {};
  }
  contracts::Result<std::optional<std::string>> get(std::string_view key) override {
    std::lock_guard lock(mu);
    // A failed read is an error, while a missing entry is a successful empty optional. The tests
    // expect different results: after an error nothing is written to the store, after an absence a
    // new key is.
    if (fail_get) return contracts::fail(contracts::AppError::make(contracts::ErrorCode::Io, "llavero cerrado"));
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  contracts::Status remove(std::string_view key) override {
    std::lock_guard lock(mu);
    values.erase(std::string(key));
    return {};
  }
  std::string backend() const override { return backend_; }

  std::mutex mu;
  std::map<std::string, std::string> values;
  bool fail_get = false;
  bool fail_set = false;
  int sets = 0;

 private:
  std::string backend_;
};

class SigningKeyTest : public ::testing::Test {
 protected:
  // store_ keeps the same object that the context receives, so a test can flip its flags or edit
  // its values after the context is built.
  void open(std::shared_ptr<ScriptedStore> store) {
    store_ = std::move(store);
    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    options.secrets = store_;
    auto ctx = core::context::AppContext::init(options);
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  std::filesystem::path key_file() const { return ctx_->paths->data_dir / rv::kSigningKeyFile; }
  // Returns nullopt when the file cannot be opened, which the tests read as no key file written.
  std::optional<std::string> file_text() const {
    std::ifstream in(key_file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Opening truncates, so the text replaces any earlier key. Call open() first, because key_file()
  // takes its path from the context.
  void write_file(const std::string& text) {
    std::ofstream out(key_file(), std::ios::binary);
    out << text;
  }
  // Reads the map directly instead of calling get(), so it still shows the entry while fail_get is
  // set. A missing entry gives an empty string.
  std::string stored() {
    auto it = store_->values.find(std::string(rv::kSigningKeyEntry));
    return it == store_->values.end() ? std::string() : it->second;
  }
  // On failure this records the error and returns an empty string, which is_hex64 rejects.
  std::string key() {
    auto k = rv::signing_key(*ctx_);
    EXPECT_TRUE(k) << (k ? "" : k.error().log_text());
    return k ? *k : std::string();
  }
  static bool is_hex64(const std::string& k) {
    return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
  }

  // Declared before ctx_, so it is destroyed after the fixture has released its context.
  test_support::TempDir dir_{"lumivale-review-key"};
  std::shared_ptr<ScriptedStore> store_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(SigningKeyTest, AWorkingKeychainKeepsTheKeyAloneAndGivesItBack) {
  open(std::make_shared<ScriptedStore>("os-keychain"));
  const auto k = key();
  EXPECT_TRUE(is_hex64(k));
  EXPECT_EQ(stored(), k);
  EXPECT_FALSE(file_text());
  EXPECT_EQ(key(), k);
  // The second key() call found the first key instead of writing another one.
  EXPECT_EQ(store_->sets, 1);
}

TEST_F(SigningKeyTest, AMemoryStoreAlsoGetsTheOwnerOnlyFile) {
  open(std::make_shared<ScriptedStore>("memory"));
  const auto k = key();
  EXPECT_TRUE(is_hex64(k));
  EXPECT_EQ(stored(), k);
  EXPECT_EQ(file_text(), k);
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SigningKeyTest, AFailedReadNeverWritesTheStore) {
  auto store = std::make_shared<ScriptedStore>("os-keychain");
  store->values[std::string(rv::kSigningKeyEntry)] = std::string(kKey);
  store->fail_get = true;
  open(store);
  // No key file: a new key goes to the file only; the unreadable entry stays as it was.
  const auto k = key();
  EXPECT_TRUE(is_hex64(k));
  EXPECT_NE(k, kKey);
  EXPECT_EQ(store_->sets, 0);
  EXPECT_EQ(stored(), kKey);
  EXPECT_EQ(file_text(), k);
  // With a key in the file, that key.
  write_file(std::string(kKey) + "\n");
  EXPECT_EQ(key(), kKey);
  // Once the keychain answers again, its entry is the key.
  store_->fail_get = false;
  EXPECT_EQ(key(), kKey);
}

TEST_F(SigningKeyTest, ARefusedWriteFallsBackToTheFile) {
  auto store = std::make_shared<ScriptedStore>("os-keychain");
  store->fail_set = true;
  open(store);
  const auto k = key();
  EXPECT_EQ(store_->sets, 1);
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(file_text(), k);
  // The store is still empty here, so the same key can come back only by way of the file.
  EXPECT_EQ(key(), k);
}

TEST_F(SigningKeyTest, AValueOf31BytesIsNoKey) {
  auto store = std::make_shared<ScriptedStore>("os-keychain");
  // A 31-byte entry is treated as if there were none: a new key replaces it in the store, and no
  // file appears because that write succeeds.
  store->values[std::string(rv::kSigningKeyEntry)] = std::string(31, 'k');
  open(store);
  const auto k = key();
  EXPECT_TRUE(is_hex64(k));
  EXPECT_EQ(stored(), k);
  EXPECT_FALSE(file_text());
}

TEST_F(SigningKeyTest, AStoredValueIsUsedUntrimmedAndAFileTrimmed) {
  auto store = std::make_shared<ScriptedStore>("memory");
  open(store);
  write_file("  " + std::string(kKey) + "\n");
  EXPECT_EQ(key(), kKey);
  // The key found in the file was used without being copied into the store.
  EXPECT_EQ(store_->sets, 0);
  const std::string spaced = " " + std::string(40, 'z') + " ";
  store_->values[std::string(rv::kSigningKeyEntry)] = spaced;
  // The store now holds 42 bytes, blanks included, and wins over the key still in the file.
  EXPECT_EQ(key(), spaced);
}

TEST_F(SigningKeyTest, TwoFirstUsesAgreeOnOneKey) {
  open(std::make_shared<ScriptedStore>("memory"));
  std::string a, b;
  std::thread t1([&] { a = *rv::signing_key(*ctx_); });
  std::thread t2([&] { b = *rv::signing_key(*ctx_); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  // One write for two concurrent callers: the later one must pick up the key that the earlier one
  // made. Both threads are joined before anything is compared.
  EXPECT_EQ(store_->sets, 1);
}

}  // namespace

}  // namespace review_seal_test
