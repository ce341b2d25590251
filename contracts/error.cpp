/*
 * Builds the application's error values and turns them into text. Factories and conversions all
 * end in make, which sets only code and message. The conversions then put the technical text in
 * the detail, apart from the fixed Spanish message. The with_ methods add fields to a finished
 * value and can be chained; display gives code and message, and log_text appends the detail.
 */
#include "contracts/error.hpp"
#include "contracts/json/instantiate.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <sqlite3.h>

namespace contracts {
namespace {

struct CodeNames {
  std::string_view text;
  std::string_view display;
};

// Row i names the enumerator with value i, so a new code needs its row at the same position. If
// the count is raised but the row forgotten, this still compiles and the last row has empty names.
constexpr std::array<CodeNames, kErrorCodeCount> kNames{{
    {"INVALID_INPUT", "InvalidInput"},
    {"NOT_FOUND", "NotFound"},
    {"CONFLICT", "Conflict"},
    {"PERMISSION_DENIED", "PermissionDenied"},
    {"DEVICE_UNAVAILABLE", "DeviceUnavailable"},
    {"DEVICE_BUSY", "DeviceBusy"},
    {"DISK_FULL", "DiskFull"},
    {"IO", "Io"},
    {"DATABASE", "Database"},
    {"INTEGRITY", "Integrity"},
    {"CANCELLED", "Cancelled"},
    {"TIMEOUT", "Timeout"},
    {"NETWORK", "Network"},
    {"OFFLINE", "Offline"},
    {"RATE_LIMITED", "RateLimited"},
    {"PROVIDER_ERROR", "ProviderError"},
    {"EGRESS_BLOCKED", "EgressBlocked"},
    {"PRIVACY_BLOCKED", "PrivacyBlocked"},
    {"CONSENT_REQUIRED", "ConsentRequired"},
    {"REVIEW_REQUIRED", "ReviewRequired"},
    {"MODEL_MISSING", "ModelMissing"},
    {"UNSUPPORTED", "Unsupported"},
    {"EXTERNAL_TOOL", "ExternalTool"},
    {"INTERNAL", "Internal"},
}};

}  // namespace

std::string_view error_code_text(ErrorCode code) noexcept {
  return kNames[static_cast<std::size_t>(code)].text;
}

std::string_view error_code_display(ErrorCode code) noexcept {
  return kNames[static_cast<std::size_t>(code)].display;
}

std::optional<ErrorCode> error_code_from_text(std::string_view text) noexcept {
  // The row number is the enumerator: "IO" matches at i = 7 and gives ErrorCode::Io, while "io"
  // matches no row and gives nullopt.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].text == text) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

AppError AppError::make(ErrorCode code, std::string message) {
  AppError e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

AppError AppError::invalid(std::string message) { return make(ErrorCode::InvalidInput, std::move(message)); }

AppError AppError::not_found(std::string_view what) {
  return make(ErrorCode::NotFound, "No se ha encontrado: " + std::string(what));
}

AppError AppError::conflict(std::string message) { return make(ErrorCode::Conflict, std::move(message)); }

// The argument becomes the detail, so display() shows only the fixed message and the cause appears
// in log_text().
AppError AppError::internal(std::string detail) {
  AppError e = make(ErrorCode::Internal, std::string(kInternalMessage));
  e.detail = std::move(detail);
  return e;
}

AppError AppError::cancelled() { return make(ErrorCode::Cancelled, "Operación cancelada."); }

// Changes the expiring object and moves it out, so a chain on a temporary copies no strings.
AppError AppError::with_detail(std::string text) && {
  detail = std::move(text);
  return std::move(*this);
}
AppError AppError::with_recovery(std::string text) && {
  recovery = std::move(text);
  return std::move(*this);
}
// For a named error: works on a copy and leaves the original unchanged. with_retryable has no such
// overload, so a named error must be moved into it.
AppError AppError::with_detail(std::string text) const& { return AppError(*this).with_detail(std::move(text)); }
AppError AppError::with_recovery(std::string text) const& { return AppError(*this).with_recovery(std::move(text)); }
AppError AppError::with_retryable(bool value) && {
  retryable = value;
  return std::move(*this);
}

AppError AppError::from_io(std::error_code ec, std::string text) {
  if (text.empty()) text = ec.message();
  AppError e;
  // Comparing with std::errc goes through the error category, so system codes and the generic ones
  // from from_errno both match.
  if (ec == std::errc::no_such_file_or_directory) {
    e = make(ErrorCode::NotFound, "No se ha encontrado el archivo o la carpeta.");
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    e = make(ErrorCode::PermissionDenied, "El sistema ha denegado el acceso al archivo o la carpeta.");
    e.recovery = std::string(kPermissionRecovery);
  } else if (ec == std::errc::no_space_on_device) {
    e = make(ErrorCode::DiskFull, "No queda espacio en el disco de destino.");
    e.recovery = std::string(kDiskFullRecovery);
  } else {
    e = make(ErrorCode::Io, "Error de lectura o escritura en disco.");
  }
  // Set after the branches, because each of them replaces e whole.
  e.detail = std::move(text);
  return e;
}

// On Linux, err = 2 with context "open" gives the detail "open: No such file or directory (os
// error 2)", and from_io picks NotFound.
AppError AppError::from_errno(int err, std::string_view context) {
  std::string text = std::strerror(err);
  text += " (os error " + std::to_string(err) + ")";
  if (!context.empty()) text = std::string(context) + ": " + text;
  return from_io(std::error_code(err, std::generic_category()), std::move(text));
}

AppError AppError::no_row() { return make(ErrorCode::NotFound, "No se ha encontrado el registro."); }

AppError AppError::from_sql(int rc, std::string text) {
  // The text is dropped here, so a missing row has no detail. Any other rc, even SQLITE_OK,
  // becomes a Database error.
  if (rc == SQLITE_DONE) return no_row();
  AppError e = make(ErrorCode::Database, "Error en la base de datos local.");
  e.detail = std::move(text);
  return e;
}

AppError AppError::from_migration(std::string text) {
  AppError e = make(ErrorCode::Database, "No se han podido aplicar las migraciones de la base de datos.");
  e.detail = std::move(text);
  return e;
}

AppError AppError::from_json(std::string text) {
  AppError e = make(ErrorCode::InvalidInput, "Los datos no tienen el formato esperado.");
  e.detail = std::move(text);
  return e;
}

std::string AppError::display() const {
  std::string out(error_code_display(code));
  out += ": ";
  out += message;
  return out;
}

std::string AppError::log_text() const {
  std::string out = display();
  // Tests presence, not content: an empty detail still prints " ()".
  if (detail) {
    out += " (";
    out += *detail;
    out += ')';
  }
  return out;
}

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::AppError)
