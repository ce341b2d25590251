/*
 * Sends provider requests through the egress layer and holds the parsing helpers the providers
 * share. fetch wraps the exchange in a database cache: it reads the stored row, asks the provider
 * conditionally when that row has an ETag, then refreshes or replaces the row. fetch_uncached uses
 * the same request builder and error mapping without touching the cache. In both, a 404 is a
 * normal answer for the caller to interpret, while quota and other failures become errors marked
 * as retryable.
 */
#include "evidence/providers/http.hpp"

#include <optional>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/egress/request.hpp"
#include "privacy/pattern.hpp"

namespace evidence::providers {

using contracts::ErrorCode;
using core::egress::EgressCategory;
using core::egress::EgressRequest;
using core::egress::EgressResponse;

namespace {

constexpr std::string_view kCachedRecovery =
    "Vuelve a intentarlo más tarde. Los registros ya guardados siguen disponibles con su fecha de última "
    "comprobación.";
constexpr std::string_view kUncachedRecovery = "Vuelve a intentarlo más tarde. Lo ya guardado sigue disponible.";

struct CachedRow {
  std::optional<std::string> etag;
  std::uint16_t status = 0;
  std::string body;
};

// Separates a failure (an error) from a URL that was never stored (an empty success). The lease is
// local, so no connection is held during the network call that follows in fetch.
Result<std::optional<CachedRow>> read_row(core::store::Pool& pool, const std::string& key) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto st = core::store::Statement::prepare(**lease, "SELECT etag, status, body FROM evidence_http_cache WHERE url = ?");
  if (!st) return contracts::fail(std::move(st).error());
  if (auto b = st->bind(1, key); !b) return contracts::fail(std::move(b).error());
  auto row = st->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return std::optional<CachedRow>();
  CachedRow r;
  r.etag = st->column_text(0);
  r.status = static_cast<std::uint16_t>(st->column_int64(1));
  r.body = st->column_text(2).value_or("");
  return std::optional<CachedRow>(std::move(r));
}

// Takes a lease for a single statement; the values fill the placeholders in the order given.
template <class... A>
contracts::Status run_sql(core::store::Pool& pool, std::string_view sql, const A&... values) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return contracts::fail(std::move(st).error());
  if (auto b = st->bind_all(values...); !b) return b;
  auto done = st->run();
  if (!done) return contracts::fail(std::move(done).error());
  return {};
}

// Both fetch paths build their request here, so the retry count and the answer size limit apply
// equally to them.
EgressRequest build_request(const ProviderRequest& request) {
  auto out = EgressRequest::get(EgressCategory::Bibliography, request.origin, request.url);
  out.header("accept", request.accept);
  out.retries = max_retries_for(request.origin);
  out.max_answer_bytes = core::egress::kProviderAnswerLimit;
  return out;
}

// Besides 429, a 403 counts as an exhausted quota when its body mentions "rate limit" in any case;
// other 403 answers remain provider errors.
bool rate_limited(const EgressResponse& response, const std::string& body) {
  if (response.status == 429) return true;
  return response.status == 403 && privacy::detector::lower(body).find("rate limit") != std::string::npos;
}

AppError rate_limit_error(std::string_view origin, std::string_view recovery) {
  auto e = AppError::make(ErrorCode::RateLimited, fmt::format("El proveedor ({}) ha agotado su cuota por ahora.", origin));
  e.recovery = std::string(recovery);
  e.retryable = true;
  return e;
}

AppError status_error(std::string_view origin, std::uint16_t status) {
  auto e = AppError::make(ErrorCode::ProviderError, fmt::format("El proveedor ({}) ha devuelto un error.", origin));
  e.detail = fmt::format("HTTP {}", status);
  e.retryable = true;
  return e;
}

}  // namespace

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9". A blank turns into "+": "doi:10.1/a b" gives
// "doi%3A10.1%2Fa+b".
std::string form_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and index
  // outside kHex.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Removes the API key from the address, so the key is not written to the cache table and a changed
// key still finds the same rows. "x?db=a&api_key=K&id=5" becomes "x?db=a&id=5"; if the key was the
// only parameter, the "?" goes too.
std::string cache_key(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string kept;
  bool any = false;
  std::string_view query = url.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, 8) != "api_key=") {
      // The flag records that a piece was kept, which the text alone cannot show, as a kept piece
      // may be empty: "?&a=1" stays unchanged.
      if (any) kept += '&';
      kept.append(piece);
      any = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::string key(url.substr(0, q));
  if (any) key += "?" + kept;
  return key;
}

std::uint32_t max_retries_for(std::string_view origin) { return origin == kOriginOpenAlex ? 0 : 2; }

// Drops the library's bracketed prefix and appends a line and column counted from the byte
// position. On a one-line body, byte 8 counts seven characters before it and reports column 8.
std::string json_fault_detail(const nlohmann::json::parse_error& error, std::string_view body) {
  std::string what = error.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error ..."
  if (auto colon = what.find(": "); what.rfind("[json.exception.", 0) == 0 && colon != std::string::npos) {
    what.erase(0, colon + 2);
  }
  const std::size_t byte = error.byte;
  if (byte == 0) return what;
  std::size_t line = 1, column = 0;
  // The reported byte can lie just past the end when the input stops early; the limit keeps the
  // loop inside the body.
  const std::size_t upto = std::min(byte, body.size() + 1);
  for (std::size_t i = 0; i + 1 < upto; ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", what, line, column + 1);
}

// A cache read or write that fails makes the whole call fail, even when the provider has answered.
Result<ProviderResponse> fetch(const AppContext& ctx, const ProviderRequest& request) {
  const std::string key = cache_key(request.url);
  auto row = read_row(*ctx.db, key);
  if (!row) return contracts::fail(std::move(row).error());
  auto out = build_request(request);
  // Without a stored ETag the request is unconditional, and a full answer replaces the row.
  if (*row && (*row)->etag) out.header("if-none-match", *(*row)->etag);
  auto answer = ctx.egress->send(std::move(out));
  if (!answer) return contracts::fail(std::move(answer).error());
  // Not modified: only the fetch time changes. The caller receives the stored status and body, not
  // 304 with an empty body. Without a row there is nothing to serve, and a 304 ends as a provider
  // error below.
  if (answer->status == 304 && *row) {
    if (auto st = run_sql(*ctx.db, "UPDATE evidence_http_cache SET fetched_at = ? WHERE url = ?",
                          contracts::ids::now_ts(), key);
        !st) {
      return contracts::fail(std::move(st).error());
    }
    return ProviderResponse{(*row)->status, std::move((*row)->body), true};
  }
  std::string body = answer->text();
  // Only successful answers are stored. A 404 or an error leaves an earlier row in place.
  if (answer->status >= 200 && answer->status <= 299) {
    if (auto st = run_sql(*ctx.db,
                          "INSERT INTO evidence_http_cache(url, etag, status, body, fetched_at) VALUES (?,?,?,?,?) "
                          "ON CONFLICT(url) DO UPDATE SET etag = excluded.etag, status = excluded.status, "
                          "body = excluded.body, fetched_at = excluded.fetched_at",
                          key, answer->etag(), static_cast<std::int64_t>(answer->status), body,
                          contracts::ids::now_ts());
        !st) {
      return contracts::fail(std::move(st).error());
    }
    return ProviderResponse{answer->status, std::move(body), false};
  }
  if (answer->status == 404) return ProviderResponse{404, std::move(body), false};
  // Must come before the general status error, which would otherwise hide the quota message and
  // its recovery text.
  if (rate_limited(*answer, body)) return contracts::fail(rate_limit_error(request.origin, kCachedRecovery));
  return contracts::fail(status_error(request.origin, answer->status));
}

// Accepts one optional sign and then digits only; blanks, decimals and empty text give none.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping here keeps the 64-bit value from overflowing on long input. The limit is one above
    // the largest positive result so that "-2147483648" passes; the check after the sign is
    // applied refuses "2147483648".
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Zero stands for both a real 0 and unusable text, so callers cannot tell them apart. "4294967295"
// is the largest value kept; "4294967296" gives 0.
std::uint32_t parse_u32_or_zero(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// The pointer refers into obj and is valid only while that document lives unchanged. A value that
// is not an object gives null, so nested look-ups need no type check first.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Accepts null, so a result of member can be passed on directly. Numbers are not converted to
// text.
std::optional<std::string> text_member(const nlohmann::json* obj, const char* key) {
  if (!obj) return std::nullopt;
  const auto* v = member(*obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Unsigned numbers are tested first because is_number_integer is also true for them. A year sent
// as text or as a decimal number gives none.
std::optional<std::int32_t> json_year(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(u));
  }
  if (value.is_number_integer()) return static_cast<std::int32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The caller must keep the returned pointer for as long as it uses the context; it is what holds
// the context alive.
Result<std::shared_ptr<AppContext>> lock_context(const std::weak_ptr<AppContext>& weak) {
  auto ctx = weak.lock();
  if (!ctx) return contracts::fail(AppError::internal("el contexto de aplicación ya no existe"));
  return ctx;
}

AppError unreadable_answer(std::string_view message, std::string detail, bool retryable) {
  auto e = AppError::make(ErrorCode::ProviderError, std::string(message));
  e.detail = std::move(detail);
  e.retryable = retryable;
  return e;
}

namespace strategies {

// Takes the same statuses as fetch but sends no ETag, and its quota message does not promise saved
// records with a last-checked date.
Result<UncachedResponse> fetch_uncached(const AppContext& ctx, const ProviderRequest& request) {
  auto answer = ctx.egress->send(build_request(request));
  if (!answer) return contracts::fail(std::move(answer).error());
  std::string body = answer->text();
  if ((answer->status >= 200 && answer->status <= 299) || answer->status == 404) {
    return UncachedResponse{answer->status, std::move(body)};
  }
  if (rate_limited(*answer, body)) return contracts::fail(rate_limit_error(request.origin, kUncachedRecovery));
  return contracts::fail(status_error(request.origin, answer->status));
}

}  // namespace strategies

}  // namespace evidence::providers
