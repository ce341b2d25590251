/*
 * Carries Asset records to and from the `assets` table. Reading goes through a RowReader that
 * holds on to an error, so `row_to_asset` can name its columns in a plain list and check once at
 * the end. Writing binds fifteen parameters to a single upsert and sends the change event last. In
 * both directions the enum words pass through the JSON vocabulary, so the table and the JSON form
 * share one spelling.
 */
#include "core/assets/assets.hpp"

#include <string_view>

namespace core::assets {
namespace {

using core::store::Statement;

contracts::AppError column_error(std::string_view column, std::string_view what) {
  return contracts::AppError::from_sql(1, std::string(what) + ": " + std::string(column));
}

// Reads the columns in a fixed order; the first failure is kept and every later read is skipped.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // `optional_text` gives nullopt both for a null and for a failed read; testing `ok()` first
  // keeps the null message from replacing the error that `index` has already set.
  std::string text(std::string_view column) {
    auto v = optional_text(column);
    if (ok() && !v) error_ = column_error(column, "valor nulo en la columna");
    return v.value_or(std::string());
  }
  std::optional<std::string> optional_text(std::string_view column) {
    int i = index(column);
    if (i < 0) return std::nullopt;
    return row_.column_text(i);
  }
  std::int64_t int64(std::string_view column) {
    int i = index(column);
    if (i < 0) return 0;
    // Tested before the value is read, so that a null is reported instead of passing for a number.
    if (row_.column_is_null(i)) {
      error_ = column_error(column, "valor nulo en la columna");
      return 0;
    }
    return row_.column_int64(i);
  }
  std::optional<std::int64_t> optional_int64(std::string_view column) {
    int i = index(column);
    if (i < 0 || row_.column_is_null(i)) return std::nullopt;
    return row_.column_int64(i);
  }
  std::optional<double> optional_double(std::string_view column) {
    int i = index(column);
    if (i < 0 || row_.column_is_null(i)) return std::nullopt;
    return row_.column_double(i);
  }
  // Wraps the column text in a JSON string and lets the enum's JSON reader match it. On failure
  // `E{}` is only a placeholder: `row_to_asset` drops the whole record once an error is set.
  template <class E>
  E vocabulary(std::string_view column) {
    std::string t = text(column);
    if (!ok()) return E{};
    auto v = contracts::json::from_value<E>(nlohmann::json(t));
    if (!v) {
      error_ = contracts::AppError::from_json(v.error().text());
      return E{};
    }
    return *v;
  }

  bool ok() const { return !error_.has_value(); }
  // Call only when `ok()` is false: it dereferences the optional without a check, and moves the
  // error's content out.
  contracts::AppError take_error() { return std::move(*error_); }

 private:
  // Every column read starts here. -1 or another negative index means "do not touch the row",
  // either because an earlier read failed or because the column is missing; testing `ok()` first
  // is what keeps the first error.
  int index(std::string_view column) {
    if (!ok()) return -1;
    int i = row_.column_index(column);
    if (i < 0) error_ = column_error(column, "no existe la columna");
    return i;
  }

  // Held by reference: the statement must outlive the reader and stay on the same row while it is
  // used.
  const Statement& row_;
  std::optional<contracts::AppError> error_;
};

// Drops the high bits instead of refusing the value: 4294967297 gives 1, and -1 gives 4294967295.
// The unsigned cast makes the mask work on a well-defined bit pattern for negative numbers.
std::optional<std::uint32_t> low_32(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v) & 0xFFFFFFFFu);
}

}  // namespace

contracts::Result<Asset> row_to_asset(const Statement& row) {
  RowReader r(row);
  Asset a;
  a.id = r.text("id");
  a.project_id = r.optional_text("project_id");
  a.asset_class = r.vocabulary<AssetClass>("class");
  a.kind = r.vocabulary<AssetKind>("kind");
  a.path = r.text("path");
  a.size_bytes = r.int64("size_bytes");
  a.sha256 = r.optional_text("sha256");
  a.mime = r.optional_text("mime");
  a.duration_ms = r.optional_double("duration_ms");
  a.width = low_32(r.optional_int64("width"));
  a.height = low_32(r.optional_int64("height"));
  a.derived_from = r.optional_text("derived_from");
  a.license = r.optional_text("license");
  a.present = r.int64("present") != 0;
  a.created_at = r.text("created_at");
  // Until this check the record may hold placeholders (empty text, 0, the first enumerator) for
  // the failed column and those after it.
  if (!r.ok()) return contracts::fail(r.take_error());
  return a;
}

std::string enum_text(AssetClass value) {
  auto v = contracts::json::to_value(value);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string enum_text(AssetKind value) {
  auto v = contracts::json::to_value(value);
  return v.is_string() ? v.get<std::string>() : std::string();
}

contracts::Status register_asset(core::store::Pool& pool, const core::events::EventBus& events, const Asset& a) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  // The fifteen placeholders follow the order of the column list, and the bind positions below
  // depend on it; a new column must be added in the list, the values, the update part and the
  // binds.
  auto st = Statement::prepare(
      **lease,
      "INSERT INTO assets(id, project_id, class, kind, path, size_bytes, sha256, mime, duration_ms, width, height, "
      "derived_from, license, present, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE "
      "SET project_id = excluded.project_id, class = excluded.class, kind = excluded.kind, path = excluded.path, "
      "size_bytes = excluded.size_bytes, sha256 = excluded.sha256, mime = excluded.mime, "
      "duration_ms = excluded.duration_ms, width = excluded.width, height = excluded.height, "
      "derived_from = excluded.derived_from, license = excluded.license, present = excluded.present");
  if (!st) return contracts::fail(std::move(st.error()));
  auto opt_int = [&](int i, const std::optional<std::uint32_t>& v) {
    return v ? st->bind(i, static_cast<std::int64_t>(*v)) : st->bind(i, nullptr);
  };
  // Fills positions 1 to 8; the binds below carry on from 9.
  contracts::Status b = st->bind_all(a.id, a.project_id, enum_text(a.asset_class), enum_text(a.kind), a.path,
                                     a.size_bytes, a.sha256, a.mime);
  // Each further bind runs only while the status is good, so `b` ends up with the first failure.
  if (b) b = a.duration_ms ? st->bind(9, *a.duration_ms) : st->bind(9, nullptr);
  if (b) b = opt_int(10, a.width);
  if (b) b = opt_int(11, a.height);
  if (b) b = st->bind(12, a.derived_from);
  if (b) b = st->bind(13, a.license);
  if (b) b = st->bind(14, static_cast<std::int64_t>(a.present ? 1 : 0));
  if (b) b = st->bind(15, a.created_at);
  if (!b) return b;
  if (auto r = st->run(); !r) return contracts::fail(std::move(r.error()));
  events.entity_changed("asset", a.id);
  return {};
}

}  // namespace core::assets
