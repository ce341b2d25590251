/*
 * Stores, reads and deletes secrets through libsecret's blocking calls, which find an item by its
 * schema and its service and account attributes. Each method copies its views into strings,
 * because the C interface needs terminated text, and turns a GError into an AppError through
 * from_gerror().
 */
#include <string>

#include <libsecret/secret.h>

#include "core/secrets/secrets.hpp"

namespace core::secrets {
namespace {

// Static, so the pointer stays valid for every call; the entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "es.lumivale.Lumivale.Secreto",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// Takes ownership of `error`: the message is copied before the free, so callers must not touch the
// pointer afterwards. Null is accepted and gives a generic detail.
contracts::AppError from_gerror(GError* error) {
  std::string detail = error != nullptr && error->message != nullptr ? error->message : "error desconocido";
  if (error != nullptr) g_error_free(error);
  return keychain_err(detail);
}

}  // namespace

contracts::AppError keychain_err(std::string_view detail) {
  return contracts::AppError::make(contracts::ErrorCode::Unsupported, std::string(kKeychainMessage))
      .with_detail(std::string(detail))
      .with_recovery(std::string(kKeychainRecovery))
      .with_retryable(false);
}

contracts::Status KeychainSecretStore::set(std::string_view key, std::string_view value) {
  const std::string account(key);
  const std::string password(value);
  const std::string service(kKeychainService);
  const std::string label = "Lumivale: " + account;
  GError* error = nullptr;
  // Storing under attributes that already exist replaces that item. The first nullptr means no
  // cancellable; the last one ends the variable argument list and must stay.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                           nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                           nullptr);
  // A failure that leaves `error` null is still reported, with the generic detail.
  if (!ok || error != nullptr) return contracts::fail(from_gerror(error));
  return {};
}

contracts::Result<std::optional<std::string>> KeychainSecretStore::get(std::string_view key) {
  const std::string account(key);
  const std::string service(kKeychainService);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
  if (error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return contracts::fail(from_gerror(error));
  }
  // No item and no error is a successful lookup with an empty optional, so callers can tell a
  // missing key from a keychain failure.
  if (found == nullptr) return std::optional<std::string>();
  std::optional<std::string> out{std::string(found)};
  secret_password_free(found);  // wipes the copy libsecret handed out
  return out;
}

contracts::Status KeychainSecretStore::remove(std::string_view key) {
  const std::string account(key);
  const std::string service(kKeychainService);
  GError* error = nullptr;
  // FALSE without an error means there was no such item: that is a success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  if (error != nullptr) return contracts::fail(from_gerror(error));
  return {};
}

}  // namespace core::secrets
