// Secrets (API keys, signing keys) live only in the operating system's keychain, or, for tests and
// the development host, in memory. Nothing is ever written to a file or the database instead.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace core::secrets {

// The one keychain service name of every item: the application identifier.
inline constexpr std::string_view kKeychainService = "es.lumivale.Lumivale";
inline constexpr std::string_view kKeychainBackend = "os-keychain";
inline constexpr std::string_view kMemoryBackend = "memory";

inline constexpr std::string_view kKeychainMessage = "No se ha podido acceder al llavero del sistema.";
inline constexpr std::string_view kKeychainRecovery =
    "Comprueba que el llavero del sistema está desbloqueado. Sin llavero no se guardan claves de proveedores.";

// Any keychain failure: UNSUPPORTED with the keychain's own text as detail; not retryable.
contracts::AppError keychain_err(std::string_view detail);

// The Secret Service (through libsecret): one generic item per key, addressed by the attributes
// service = kKeychainService and account = the key. Holds no state; every call may block while
// the keychain works (and while it asks the user to unlock), so call it from a worker thread.
class KeychainSecretStore final : public contracts::traits::SecretStore {
 public:
  contracts::Status set(std::string_view key, std::string_view value) override;
  contracts::Result<std::optional<std::string>> get(std::string_view key) override;
  contracts::Status remove(std::string_view key) override;
  std::string backend() const override { return std::string(kKeychainBackend); }
};

// Keeps secrets in this process's memory only; they are lost at exit. Thread-safe.
class MemorySecretStore final : public contracts::traits::SecretStore {
 public:
  contracts::Status set(std::string_view key, std::string_view value) override;
  contracts::Result<std::optional<std::string>> get(std::string_view key) override;
  contracts::Status remove(std::string_view key) override;
  std::string backend() const override { return std::string(kMemoryBackend); }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace core::secrets
