/*
 * Implements the in-process store as a map in which each call holds the mutex throughout; get()
 * returns a copy, so later changes do not affect it.
 */
#include "core/secrets/secrets.hpp"

namespace core::secrets {

contracts::Status MemorySecretStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

contracts::Result<std::optional<std::string>> MemorySecretStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

contracts::Status MemorySecretStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  // Removing an absent key succeeds too, as in the keychain store.
  if (it != values_.end()) values_.erase(it);
  return {};
}

}  // namespace core::secrets
