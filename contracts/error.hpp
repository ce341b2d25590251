// The one error value of the whole system, and the result type every fallible operation returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "contracts/json/dialect.hpp"

namespace contracts {

// Declaration order matters: it is the order of the vocabulary everywhere.
enum class ErrorCode : std::uint8_t {
  InvalidInput,
  NotFound,
  Conflict,
  PermissionDenied,
  DeviceUnavailable,
  DeviceBusy,
  DiskFull,
  Io,
  Database,
  Integrity,
  Cancelled,
  Timeout,
  Network,
  Offline,
  RateLimited,
  ProviderError,
  EgressBlocked,
  PrivacyBlocked,
  ConsentRequired,
  ReviewRequired,
  ModelMissing,
  Unsupported,
  ExternalTool,
  Internal,
};

inline constexpr int kErrorCodeCount = 24;

LUMI_JSON_ENUM(ErrorCode, (InvalidInput, "INVALID_INPUT"), (NotFound, "NOT_FOUND"), (Conflict, "CONFLICT"),
               (PermissionDenied, "PERMISSION_DENIED"), (DeviceUnavailable, "DEVICE_UNAVAILABLE"),
               (DeviceBusy, "DEVICE_BUSY"), (DiskFull, "DISK_FULL"), (Io, "IO"), (Database, "DATABASE"),
               (Integrity, "INTEGRITY"), (Cancelled, "CANCELLED"), (Timeout, "TIMEOUT"), (Network, "NETWORK"),
               (Offline, "OFFLINE"), (RateLimited, "RATE_LIMITED"), (ProviderError, "PROVIDER_ERROR"),
               (EgressBlocked, "EGRESS_BLOCKED"), (PrivacyBlocked, "PRIVACY_BLOCKED"),
               (ConsentRequired, "CONSENT_REQUIRED"), (ReviewRequired, "REVIEW_REQUIRED"),
               (ModelMissing, "MODEL_MISSING"), (Unsupported, "UNSUPPORTED"), (ExternalTool, "EXTERNAL_TOOL"),
               (Internal, "INTERNAL"))

// "INVALID_INPUT", ... : the form in every JSON record.
std::string_view error_code_text(ErrorCode code) noexcept;
// "InvalidInput", ... : the form of the display text and log lines.
std::string_view error_code_display(ErrorCode code) noexcept;
// Exact, case-sensitive lookup of the JSON text.
std::optional<ErrorCode> error_code_from_text(std::string_view text) noexcept;

struct AppError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> recovery;
  bool retryable = false;

  static AppError invalid(std::string message);
  static AppError not_found(std::string_view what);
  static AppError conflict(std::string message);
  static AppError internal(std::string detail);
  static AppError cancelled();
  static AppError make(ErrorCode code, std::string message);

  AppError with_detail(std::string text) &&;
  AppError with_recovery(std::string text) &&;
  AppError with_detail(std::string text) const&;
  AppError with_recovery(std::string text) const&;
  AppError with_retryable(bool value) &&;

  // Conversions at the point of failure.
  // An I/O error classified by its kind (ENOENT, EPERM/EACCES, ENOSPC, anything else);
  // `text` is the error's own text and becomes the detail.
  static AppError from_io(std::error_code ec, std::string text = {});
  static AppError from_errno(int err, std::string_view context = {});
  // SQLite: `rc` is the primary result code; SQLITE_DONE where a row was expected gives NOT_FOUND.
  static AppError from_sql(int rc, std::string text);
  static AppError no_row();
  static AppError from_migration(std::string text);
  // The JSON reader's or writer's description, already holding " at line L column C" when positioned.
  static AppError from_json(std::string text);

  // "DiskFull: No queda espacio en el disco de destino."
  std::string display() const;
  // The display text followed by the detail in parentheses, when there is one: for log lines.
  std::string log_text() const;

  friend bool operator==(const AppError&, const AppError&) = default;
};

// JSON: {"code","message","detail","recovery","retryable"}; an absent detail or recovery is left
// out (never null). Text keeps this order, a value sorts its keys. Reading needs "code" and
// "message"; "detail"/"recovery" may be missing or null, "retryable" missing means false.
LUMI_JSON_RECORD(AppError, code, message, (detail, omit_absent), (recovery, omit_absent),
                 (retryable, default_value(false)))
LUMI_JSON_EXTERN(AppError)

template <class T>
using Result = tl::expected<T, AppError>;
using Status = tl::expected<void, AppError>;

inline tl::unexpected<AppError> fail(AppError e) { return tl::unexpected<AppError>(std::move(e)); }

inline constexpr std::string_view kInternalMessage = "Se ha producido un error interno.";
inline constexpr std::string_view kDiskFullRecovery =
    "Libera espacio o elige otro destino. Los originales ya escritos se conservan.";
inline constexpr std::string_view kPermissionRecovery =
    "Comprueba los permisos de la carpeta de destino o elige otra.";

}  // namespace contracts
