#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <chrono>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/secrets/secrets.hpp"

namespace secrets_store_test {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using contracts::traits::SecretStore;
using core::secrets::KeychainSecretStore;
using core::secrets::MemorySecretStore;

namespace {

std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

bool have_program(const char* name) {
  return run_and_read(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

bool secret_service_reachable() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  bool ok = service != nullptr;
  if (service != nullptr) g_object_unref(service);
  return ok;
}

// Starts a private session bus with an unlocked keyring on it for the keychain tests (so they
// never touch the user's own keychain), and stops it at exit. Without the programs the session's
// own Secret Service is used, when there is one, for the tests that change nothing but their items.
class PrivateKeyring {
 public:
  static constexpr const char* kAdoptedBus = "LUMIVALE_TEST_KEYRING_BUS";
  PrivateKeyring() {
    // A death test's child takes over the private bus its parent started and made ready (the
    // parent names it in kAdoptedBus) instead of starting a second pair of daemons.
    if (const char* adopted = std::getenv(kAdoptedBus)) {
      const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      if (bus != nullptr && std::string_view(adopted) == bus) {
        started_ = true;
        collection_ready_ = wait_for_default_collection();
        return;
      }
    }
    if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon")) return;
    char tmpl[] = "/tmp/lumivale-keyring-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::string out = run_and_read("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
    auto nl = out.find('\n');
    if (nl == std::string::npos) return;
    std::string address = out.substr(0, nl);
    bus_pid_ = static_cast<pid_t>(std::atoi(out.c_str() + nl + 1));
    if (address.empty() || bus_pid_ <= 0) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::string env = "XDG_DATA_HOME='" + (dir_ / "data").string() + "' XDG_RUNTIME_DIR='" + (dir_ / "run").string() +
                      "'";
    run_and_read("echo lumivale | env " + env +
                 " gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
    started_ = true;
    collection_ready_ = wait_for_default_collection();
  }
  bool started() const { return started_; }
  // False when the private daemon started but never named its default collection (a machine so
  // busy that it took over 30 s): the store has nowhere to write, which says nothing of the store.
  bool collection_ready() const { return !started_ || collection_ready_; }
  // The locked-keychain test locked the default collection of this bus: later keychain tests of
  // the same process (a whole-program run; CTest runs each test alone) have nowhere to write.
  void mark_locked() { collection_ready_ = false; }

  // The daemon names its default collection a moment after it starts; on a busy machine the tests
  // could otherwise ask before that and find nothing to store into.
  static bool wait_for_default_collection() {
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      GError* error = nullptr;
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
      if (error != nullptr) {
        g_error_free(error);
        continue;
      }
      SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                       SECRET_COLLECTION_NONE, nullptr, &error);
      if (error != nullptr) g_error_free(error);
      g_object_unref(service);
      if (collection != nullptr) {
        g_object_unref(collection);
        return true;
      }
    }
    return false;
  }

  bool reachable() {
    if (!probed_) {
      reachable_ = secret_service_reachable();
      probed_ = true;
    }
    return reachable_;
  }
  ~PrivateKeyring() {
    if (bus_pid_ > 0) {
      // The shared bus connection would end the process when the bus goes away.
      if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
      }
      ::kill(bus_pid_, SIGTERM);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

 private:
  fs::path dir_;
  pid_t bus_pid_ = -1;
  bool started_ = false;
  bool collection_ready_ = false;
  bool probed_ = false;
  bool reachable_ = false;
};

PrivateKeyring& keyring() {
  static PrivateKeyring instance;
  return instance;
}

}  // namespace

// The behaviour every backend shares, run against each backend.
class SecretStoreContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "os-keychain") {
      if (!keyring().reachable()) GTEST_SKIP() << "no hay servicio de secretos disponible";
      if (!keyring().collection_ready()) GTEST_SKIP() << "el llavero privado no ha creado su colección a tiempo";
      store_ = std::make_unique<KeychainSecretStore>();
    } else {
      store_ = std::make_unique<MemorySecretStore>();
    }
    key_ = "lumivale.prueba." + std::to_string(::getpid()) + "." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (store_) (void)store_->remove(key_);
  }

  std::unique_ptr<SecretStore> store_;
  std::string key_;
};

TEST_P(SecretStoreContract, ReportsItsBackend) { EXPECT_EQ(store_->backend(), GetParam()); }

TEST_P(SecretStoreContract, MissingKeyIsNoneAndDeletingItSucceeds) {
  auto got = store_->get(key_);
  ASSERT_TRUE(got) << got.error().detail.value_or("");
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(store_->remove(key_));
}

TEST_P(SecretStoreContract, SetOverwritesAndDeleteRemoves) {
  ASSERT_TRUE(store_->set(key_, "primera"));
  ASSERT_TRUE(store_->set(key_, "segunda clave ñ"));
  auto got = store_->get(key_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::string>("segunda clave ñ"));
  // Keys are told apart exactly.
  auto other = store_->get(key_ + ".otra");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  ASSERT_TRUE(store_->remove(key_));
  auto gone = store_->get(key_);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST_P(SecretStoreContract, ConcurrentCallsKeepTheirOwnKeys) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      std::string k = key_ + "." + std::to_string(i);
      if (!store_->set(k, "valor" + std::to_string(i))) ++failures;
      auto got = store_->get(k);
      if (!got || *got != std::optional<std::string>("valor" + std::to_string(i))) ++failures;
      if (!store_->remove(k)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreContract, ::testing::Values("memory", "os-keychain"),
                         [](const auto& info) { return info.param == "memory" ? "Memory" : "Keychain"; });

TEST(KeychainError, IsUnsupportedWithTheKeychainTextAndRecovery) {
  auto e = core::secrets::keychain_err("Cannot create an item in a locked collection");
  EXPECT_EQ(e.code, ErrorCode::Unsupported);
  EXPECT_EQ(e.message, "No se ha podido acceder al llavero del sistema.");
  EXPECT_EQ(e.detail, "Cannot create an item in a locked collection");
  EXPECT_EQ(e.recovery,
            "Comprueba que el llavero del sistema está desbloqueado. Sin llavero no se guardan claves de proveedores.");
  EXPECT_FALSE(e.retryable);
}

// Locks the default collection of a private keyring, so it runs in a child process of its own
// and never touches the keyring of the other tests (nor the user's).
void set_in_locked_keychain() {
  if (!keyring().started() || !keyring().reachable()) {
    std::fprintf(stderr, "no hay llavero privado de pruebas\n");
    std::exit(2);
  }
  GError* error = nullptr;
  // On a busy machine the first call on the private bus can time out: one more try.
  SecretService* service = nullptr;
  for (int attempt = 0; service == nullptr && attempt < 2; ++attempt) {
    g_clear_error(&error);
    service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  }
  if (service == nullptr) std::exit(3);
  // The keyring daemon names its default collection a moment after it starts; on a busy machine
  // the first looks can come before that, or time out on the bus: look again for up to 30 s.
  SecretCollection* collection = nullptr;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (collection == nullptr && std::chrono::steady_clock::now() < give_up) {
    g_clear_error(&error);
    collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                  nullptr, &error);
    if (collection == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (collection == nullptr) std::exit(3);
  g_clear_error(&error);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  if (error != nullptr) std::exit(4);
  KeychainSecretStore store;
  auto r = store.set("lumivale.prueba.bloqueado", "valor");
  bool ok = !r && r.error().code == ErrorCode::Unsupported &&
            r.error().message == "No se ha podido acceder al llavero del sistema." && r.error().detail &&
            r.error().recovery == core::secrets::kKeychainRecovery;
  std::fprintf(stderr, "%s\n", ok ? "rechazado" : "aceptado");
  std::exit(ok ? 0 : 1);
}

TEST(KeychainLockedDeathTest, SetFailsWithTheKeychainError) {
  if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon")) {
    GTEST_SKIP() << "no hay llavero privado de pruebas";
  }
  if (!keyring().started() || !keyring().collection_ready()) {
    GTEST_SKIP() << "el llavero privado de pruebas no ha creado su colección a tiempo (máquina muy ocupada)";
  }
  ::setenv(PrivateKeyring::kAdoptedBus, std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(set_in_locked_keychain(), ::testing::ExitedWithCode(0), "rechazado");
  ::unsetenv(PrivateKeyring::kAdoptedBus);
  keyring().mark_locked();
}

}  // namespace secrets_store_test
