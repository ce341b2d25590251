/*
 * Holds the access token and bound address of the loopback server and shapes the JSON answers and
 * the token and origin checks. The token is settled in the constructor and never changes
 * afterwards, while the address exists only once `start` has succeeded. `start` hands the token,
 * the preview hub and the routes to `HttpServer`, then records the port it reports. A shared mutex
 * guards the address, so it can be read from other threads while a start is under way.
 */
#include "core/server/local_server.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "contracts/json/dialect.hpp"
#include "core/log/log.hpp"
#include "core/server/http_server.hpp"

namespace core::server {
namespace {

constexpr std::array<std::string_view, 7> kOrigins{
    // The desktop shell's web view: its custom-scheme origin and the http/https forms of its host.
    "lumivale://localhost",
    "http://lumivale.localhost",
    "https://lumivale.localhost",
    // Development servers of the front end.
    "http://localhost:5173",
    "http://127.0.0.1:5173",
    "http://localhost:4173",
    "http://127.0.0.1:4173",
};

bool valid_utf8(std::string_view s) {
  // Accepts what the JSON layer would accept as text; ASCII tokens are the common case.
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                    : (c >= 0xF0 && c <= 0xF4)  ? 4
                                                                : 0;
    // Length 0 marks a byte that cannot lead a sequence: a stray continuation byte, 0xC0, 0xC1 or
    // anything above 0xF4. The second test stops a truncated sequence from being read past the
    // end.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    auto c1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0);
    // The second byte has a narrower range after these leads, which rules out overlong forms (E0
    // 80 80), surrogates (ED A0 80) and code points above U+10FFFF (F4 90 80 80).
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // May return fewer bytes than asked or be interrupted by a signal, so the loop carries on from
    // `got` until all 16 are filled.
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Never fall back to a guessable token.
      core::log::get("core::http")->critical("no se ha podido generar el token del servidor local");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

}  // namespace

std::string BoundAddr::text() const {
  char buf[8];
  // A 16-bit port has at most five digits, so the buffer always suffices and `ec` needs no check.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, port);
  return host + ":" + std::string(buf, p);
}

int status_for(contracts::ErrorCode code) {
  switch (code) {
    case contracts::ErrorCode::InvalidInput: return 400;
    case contracts::ErrorCode::NotFound: return 404;
    case contracts::ErrorCode::PermissionDenied: return 403;
    default: return 500;
  }
}

std::string error_envelope(const contracts::AppError& error) {
  // A JSON value keeps its keys sorted, which is the order the envelope needs, the error's included.
  nlohmann::json env = nlohmann::json::object();
  env["error"] = contracts::json::to_value(error);
  env["ok"] = false;
  return contracts::json::write_value(env);
}

// `data_json` is spliced in as it stands, without parsing, so the caller must pass one complete
// JSON value. The fixed text around it takes 19 bytes, within the 20 reserved.
std::string data_envelope(std::string_view data_json) {
  std::string out;
  out.reserve(data_json.size() + 20);
  out += "{\"data\":";
  out += data_json;
  out += ",\"ok\":true}";
  return out;
}

HttpAnswer err_response(const contracts::AppError& error) {
  return HttpAnswer{status_for(error.code), "application/json", error_envelope(error)};
}

bool token_matches(std::string_view presented, std::string_view expected) {
  // Only a difference in length returns early; the position of the first differing byte does not
  // affect the comparison time.
  if (presented.size() != expected.size()) return false;
  if (expected.empty()) return true;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

bool origin_allowed(std::string_view origin) {
  for (auto o : kOrigins) {
    if (o == origin) return true;
  }
  return false;
}

LocalServer::LocalServer(bool env_overrides) {
  if (env_overrides) {
    if (const char* dev = std::getenv("LUMIVALE_DEV_TOKEN")) {
      std::string_view v(dev);
      if (v.size() >= kMinDevTokenLength && valid_utf8(v)) {
        token_ = std::string(v);
      } else if (!v.empty()) {
        core::log::get("core::http")
            ->warn("LUMIVALE_DEV_TOKEN ignorado: debe tener al menos 32 caracteres");
      }
    }
  }
  // Reached with an empty token when overrides are off or the variable is unset, empty or
  // rejected.
  if (token_.empty()) token_ = random_token();
}

// Defined here because `HttpServer` is only forward-declared in the header, and deleting it
// through `unique_ptr` needs the complete type.
LocalServer::~LocalServer() = default;

std::optional<BoundAddr> LocalServer::bound_addr() const {
  std::shared_lock lock(addr_mu_);
  return bound_addr_;
}

std::optional<std::string> LocalServer::local_base_url() const {
  auto addr = bound_addr();
  if (!addr) return std::nullopt;
  return "http://" + addr->text();
}

contracts::Result<BoundAddr> LocalServer::start(Routes routes) {
  // Held exclusively through the bind, so two concurrent calls cannot both pass the check below. A
  // failed start stores nothing, leaving the object unbound.
  std::unique_lock lock(addr_mu_);
  if (http_) return contracts::fail(contracts::AppError::conflict("El servidor local ya está en marcha."));
  auto server = HttpServer::start(token_, previews, std::move(routes));
  if (!server) return contracts::fail(std::move(server.error()));
  BoundAddr addr{"127.0.0.1", (*server)->port()};
  http_ = std::move(*server);
  bound_addr_ = addr;
  return addr;
}

}  // namespace core::server
