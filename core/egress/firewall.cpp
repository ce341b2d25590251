#include "core/egress/firewall.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/egress/http.hpp"
#include "core/egress/url_parts.hpp"
#include "core/log/log.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/settings/settings.hpp"

namespace core::egress {

using contracts::ErrorCode;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxTextBody = 2'097'152;
constexpr std::size_t kMaxFormFields = 16;
constexpr std::size_t kMaxFormBytes = 16'384;
constexpr int kMaxVisited = 5;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::log::get("core::egress");
  return instance;
}

bool is_loopback_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool form_field_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '[' || c == ']';
  });
}

bool body_allowed(const EgressRequest& r) {
  const bool audio_category = r.category == EgressCategory::AudioTranscription;
  if (const auto* audio = std::get_if<AudioBody>(&r.body)) {
    if (!audio_category || r.method != "POST") return false;
    if (sniff_audio(audio->payload.bytes()) != audio->payload.format()) return false;
    if (audio->payload.size() > kMaxAudioBytes) return false;
    if (audio->fields.size() > kMaxFormFields) return false;
    std::size_t total = 0;
    for (const auto& [name, value] : audio->fields) {
      total += name.size() + value.size();
      if (!form_field_name_ok(name) || name == "file" || has_encoded_blob(value)) return false;
    }
    return total <= kMaxFormBytes;
  }
  if (audio_category) return false;
  if (std::holds_alternative<EmptyBody>(r.body)) return true;
  if (r.category == EgressCategory::ModelDownload) return false;
  if (const auto* json = std::get_if<JsonBody>(&r.body)) {
    return contracts::json::write_value(json->value).size() <= kMaxTextBody;
  }
  const auto& text = std::get<TextBody>(r.body);
  const std::string type = ascii_lower(text.content_type);
  const bool type_ok = type.starts_with("text/plain") || type.starts_with("application/x-www-form-urlencoded") ||
                       type.starts_with("application/json");
  return type_ok && text.body.size() <= kMaxTextBody;
}

// Headers that carry credentials never follow a redirect to another host.
bool is_credential_header(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie") return true;
  for (std::string_view word : {"key", "token", "secret", "auth", "session", "password"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

bool header_value_visible(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Sleeps unless the token fires first; false when stopped.
bool sleep_for(std::chrono::steady_clock::duration d, const std::stop_token& stop) {
  if (d <= std::chrono::steady_clock::duration::zero()) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

constexpr std::string_view kRedirectRefused = "El servicio ha redirigido a un destino no permitido.";
constexpr std::string_view kLocalPeerRefused = "» apunta a este equipo o a la red local y no se permite.";

AppError net_error(const http::Outcome& out, std::string_view host, std::uint64_t max_body) {
  const std::string& detail = out.error_text;
  if (out.failure == http::Failure::TooLarge) {
    return AppError::make(ErrorCode::ProviderError, "La respuesta de «" + std::string(host) +
                                                        "» supera el tamaño máximo admitido (" + megabytes(max_body) +
                                                        ") y se ha descartado.")
        .with_detail(out.status > 0 ? "HTTP " + std::to_string(out.status) : std::string("sin estado"))
        .with_recovery("No se ha guardado nada de esa respuesta. Vuelve a intentarlo más tarde o pide menos "
                       "resultados; si se repite, el servicio no responde como debe.");
  }
  if (out.failure == http::Failure::LocalPeer) {
    return AppError::make(ErrorCode::EgressBlocked, "El destino «" + std::string(host) + std::string(kLocalPeerRefused))
        .with_recovery("Comprueba la dirección del servicio: solo se conecta con servicios de Internet.");
  }
  if (out.failure == http::Failure::Timeout || out.timed_out) {
    return AppError::make(ErrorCode::Timeout, "El servicio externo no ha respondido a tiempo.")
        .with_detail(detail)
        .with_retryable(true);
  }
  if (out.failure == http::Failure::Connect) {
    return AppError::make(ErrorCode::Offline, "No hay conexión con el servicio externo.")
        .with_detail(detail)
        .with_recovery("Comprueba la conexión. Lo ya guardado sigue disponible sin conexión.")
        .with_retryable(true);
  }
  if (out.failure == http::Failure::Redirect) {
    return AppError::make(ErrorCode::EgressBlocked, std::string(kRedirectRefused))
        .with_detail(detail);
  }
  return AppError::make(ErrorCode::Network, "Error de red al contactar con el servicio externo.")
      .with_detail(detail)
      .with_retryable(true);
}

std::string host_of(const std::optional<ParsedUrl>& url) { return url ? ascii_lower(url->host()) : std::string(); }

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* find_header(const TextPairs& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : headers)
    if (n == name) found = &v;
  return found;
}

// Host names given by areas and users: trimmed, ASCII lower-cased.
std::string normalise_host(std::string_view host) { return ascii_lower(core::proc::trim_ws(host)); }

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.') return false;
  if (host.find('/') != std::string_view::npos || host.find(' ') != std::string_view::npos) return false;
  // A port never matches: rules are looked up by the host alone.
  if (host.front() == '[') return host.back() == ']' && host.find(']') == host.size() - 1;
  return host.find(':') == std::string_view::npos;
}

AppError invalid_host() {
  return AppError::make(ErrorCode::InvalidInput, "El nombre de host no es válido.");
}

}  // namespace

bool refused_by_answer(const AppError& error) {
  return error.code == ErrorCode::EgressBlocked &&
         (error.message == kRedirectRefused || error.message.ends_with(kLocalPeerRefused));
}

// ---------------------------------------------------------------------------------------------
// Transfers: one chain of hops, redirects followed by hand after judging every hop.

struct EgressFirewall::Transport {
  http::Config config;

  struct Chain {
    const EgressRequest* request = nullptr;
    const ParsedUrl* url = nullptr;
    std::optional<std::string_view> body;
    TextPairs headers;
    bool follow = true;
    std::chrono::milliseconds timeout{0};
    std::chrono::seconds stall_time{0};
    std::uint64_t max_body = 0;
    std::stop_token stop;
    std::function<bool()> cancelled;
    std::function<bool(long, const TextPairs&)> on_head;
    std::function<bool(std::string_view)> on_chunk;
  };

  static http::Outcome refuse(std::string text) {
    http::Outcome out;
    out.failure = http::Failure::Redirect;
    out.error_text = std::move(text);
    return out;
  }

  // The first address's own row is the caller's; every redirect target gets a row here: a refused
  // one at once with its verdict, a followed one once its answer (or failure) is known.
  http::Outcome run(EgressFirewall& fw, Chain chain) const {
    const std::string first_host = ascii_lower(chain.url->host());
    std::optional<ParsedUrl> hop_url;
    std::optional<EgressRequest> hop_request;  // set while `current` is a redirect target
    const ParsedUrl* current = chain.url;
    std::string method = chain.request->method;
    std::optional<std::string_view> body = chain.body;
    TextPairs headers = chain.headers;
    const auto deadline = std::chrono::steady_clock::now() + chain.timeout;
    int visited = 1;
    for (;;) {
      http::Exchange ex;
      ex.url = current;
      ex.method = method;
      ex.body = body;
      ex.headers = &headers;
      if (chain.timeout.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          if (hop_request) fw.log(*hop_request, current, EgressVerdict::Allowed, std::nullopt);
          http::Outcome out;
          out.failure = http::Failure::Timeout;
          out.error_text = "tiempo agotado";
          return out;
        }
        ex.timeout = left;
      }
      ex.allow_plain_http = fw.allow_loopback_ && is_loopback_name(ascii_lower(current->host()));
      ex.stall_time = chain.stall_time;
      ex.max_body = chain.max_body;
      ex.stop = chain.stop;
      ex.cancelled = chain.cancelled;
      ex.on_head = chain.on_head;
      ex.on_chunk = chain.on_chunk;
      http::Outcome out = http::perform(config, ex);
      if (hop_request) {
        const bool answered = (out.failure == http::Failure::None || out.failure == http::Failure::TooLarge) &&
                              out.status > 0 && out.status < 1000;
        fw.log(*hop_request, current,
               out.failure == http::Failure::LocalPeer ? EgressVerdict::BlockedHost : EgressVerdict::Allowed,
               answered ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(out.status)) : std::nullopt);
      }
      if (out.failure == http::Failure::TooLarge) {
        logger()->warn("respuesta demasiado grande descartada origen={} host={} limite={}", chain.request->origin,
                       ascii_lower(current->host()), chain.max_body);
      } else if (out.failure == http::Failure::LocalPeer) {
        logger()->warn("conexion a una direccion local rechazada origen={} host={}", chain.request->origin,
                       ascii_lower(current->host()));
      }
      if (out.failure != http::Failure::None) return out;
      if (!chain.follow || !is_redirect(out.status) || !out.location) return out;

      auto next = ParsedUrl::parse(*out.location);
      EgressRequest hop = *chain.request;
      const bool to_get = out.status == 303 || ((out.status == 301 || out.status == 302) && method == "POST");
      const bool ai_post = chain.request->category == EgressCategory::AiText && method == "POST";
      if (to_get && method != "HEAD" && !ai_post) {
        method = "GET";
        body.reset();
        hop.body = EmptyBody{};
        std::erase_if(headers, [](const auto& h) { return ascii_lower(h.first) == "content-type"; });
      }
      hop.method = method;
      if (!next) {
        fw.log(hop, nullptr, EgressVerdict::BlockedScheme, std::nullopt);
        if (ai_post) return refuse("redirección no permitida para este envío");
        if (visited > kMaxVisited) return refuse("demasiadas redirecciones");
        return refuse("redirección a destino no permitido: ");
      }
      const std::string next_host = ascii_lower(next->host());
      // Every hop passes the same decision as the first address, with the request's own category.
      EgressDecision decision = fw.decide_parsed(hop, std::move(next));
      const ParsedUrl* target = decision.url ? &*decision.url : nullptr;
      const bool allowed = decision.verdict == EgressVerdict::Allowed && decision.url;
      // Text authorised for one AI provider never travels on to another address; and a chain
      // has an end.
      if (ai_post || visited > kMaxVisited) {
        fw.log(hop, target, allowed ? EgressVerdict::BlockedHost : decision.verdict, std::nullopt);
        return refuse(ai_post ? "redirección no permitida para este envío" : "demasiadas redirecciones");
      }
      if (!allowed) {
        fw.log(hop, target, decision.verdict, std::nullopt);
        return refuse("redirección a destino no permitido: " + next_host);
      }
      if (next_host != first_host) std::erase_if(headers, [](const auto& h) { return is_credential_header(h.first); });
      hop_url = std::move(decision.url);
      hop_request = std::move(hop);
      current = &*hop_url;
      ++visited;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Construction and policy.

EgressFirewall::EgressFirewall(std::shared_ptr<core::store::Pool> pool, bool allow_loopback, EgressOptions options)
    : pool_(std::move(pool)), allow_loopback_(allow_loopback), options_(std::move(options)) {}

EgressFirewall::~EgressFirewall() = default;

Result<std::shared_ptr<EgressFirewall>> EgressFirewall::create(std::shared_ptr<core::store::Pool> pool,
                                                               bool allow_loopback, EgressOptions options) {
  if (!pool) return contracts::fail(AppError::internal("egress: no database pool"));
  std::shared_ptr<EgressFirewall> fw(new EgressFirewall(std::move(pool), allow_loopback, std::move(options)));
  fw->state_.rules = default_hosts();
  fw->state_.audio_hosts.emplace(kRelayAudioHost);

  auto transport = std::make_unique<Transport>();
  transport->config.proxy = fw->options_.proxy;
  transport->config.ca_file = fw->options_.test_ca_file.string();
  transport->config.resolve = fw->options_.test_resolve;
  transport->config.loopback_peers = allow_loopback || fw->options_.test_loopback_peers;
  fw->transport_ = std::move(transport);

  auto offline = core::settings::get_or<bool>(*fw->pool_, kOfflineSetting, false);
  if (!offline) return contracts::fail(std::move(offline).error());
  fw->offline_.store(*offline);

  auto extra = core::settings::get_raw(*fw->pool_, kExtraHostsSettingKey);
  if (!extra) return contracts::fail(std::move(extra).error());
  if (extra->has_value()) {
    auto hosts = contracts::privacy::read_extra_hosts(**extra);
    if (!hosts) return contracts::fail(std::move(hosts).error());
    std::unique_lock lock(fw->state_mutex_);
    for (auto& h : *hosts) fw->state_.rules[h.host] = HostRule{100ms, false, h.category};
  }

  auto audio = core::settings::get<std::vector<std::string>>(*fw->pool_, kAudioHostsSetting);
  if (!audio) return contracts::fail(std::move(audio).error());
  if (audio->has_value()) {
    std::unique_lock lock(fw->state_mutex_);
    for (auto& h : **audio) fw->state_.audio_hosts.insert(std::move(h));
  }
  return fw;
}

EgressDecision EgressFirewall::decide(const EgressRequest& request) const {
  return decide_parsed(request, ParsedUrl::parse(request.url));
}

EgressDecision EgressFirewall::decide_parsed(const EgressRequest& request, std::optional<ParsedUrl> url) const {
  EgressDecision d;
  if (!url) {
    d.verdict = EgressVerdict::BlockedScheme;
    return d;
  }
  d.url = std::move(url);
  const std::string host = ascii_lower(d.url->host());
  const bool loopback = allow_loopback_ && is_loopback_name(host);
  auto verdict = [&](EgressVerdict v) {
    d.verdict = v;
    return std::move(d);
  };
  if (offline_.load() && !loopback) return verdict(EgressVerdict::BlockedOfflineMode);
  const std::string& scheme = d.url->scheme();
  if (!(scheme == "https" || (scheme == "http" && loopback))) return verdict(EgressVerdict::BlockedScheme);
  if (d.url->has_user() || d.url->has_password()) return verdict(EgressVerdict::BlockedScheme);

  // Without the development switch nothing leaves for this computer or a link-local address,
  // whatever rule a stored setting holds for it.
  if (!allow_loopback_ && is_local_address(host)) return verdict(EgressVerdict::BlockedHost);
  std::optional<HostRule> rule;
  if (loopback) {
    rule = HostRule{0ms, false, request.category};
  } else if (request.category == EgressCategory::AudioTranscription) {
    std::shared_lock lock(state_mutex_);
    if (state_.audio_hosts.contains(host)) rule = HostRule{0ms, false, EgressCategory::AudioTranscription};
  } else {
    std::shared_lock lock(state_mutex_);
    rule = lookup(state_.rules, host);
  }
  if (!rule || rule->category != request.category) return verdict(EgressVerdict::BlockedHost);
  if (!body_allowed(request)) return verdict(EgressVerdict::BlockedContentType);
  if (request.category == EgressCategory::AiText) {
    if (!request.consent_id) return verdict(EgressVerdict::BlockedNoConsent);
    const bool blob = std::visit(
        [](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, JsonBody>) return json_has_encoded_blob(b.value);
          if constexpr (std::is_same_v<B, TextBody>) return has_encoded_blob(b.body);
          return false;
        },
        request.body);
    if (blob) return verdict(EgressVerdict::BlockedContentType);
  }
  d.rule = rule;
  return verdict(EgressVerdict::Allowed);
}

std::vector<EgressFirewall::AllowedHost> EgressFirewall::allowed_hosts() const {
  std::vector<AllowedHost> out;
  std::shared_lock lock(state_mutex_);
  out.reserve(state_.rules.size() + state_.audio_hosts.size());
  for (const auto& [host, rule] : state_.rules) out.emplace_back(host, rule.category);
  for (const auto& host : state_.audio_hosts) out.emplace_back(host, EgressCategory::AudioTranscription);
  return out;
}

Status EgressFirewall::set_offline_mode(bool offline) {
  offline_.store(offline);
  return core::settings::set(*pool_, kOfflineSetting, offline);
}

// ---------------------------------------------------------------------------------------------
// Pacing and sending.

bool EgressFirewall::throttle(const std::string& host, std::chrono::milliseconds interval, std::stop_token stop) {
  std::chrono::steady_clock::time_point slot;
  {
    std::lock_guard lock(pacing_mutex_);
    const auto now = std::chrono::steady_clock::now();
    slot = now;
    if (auto it = pacing_.find(host); it != pacing_.end()) slot = std::max(now, it->second + interval);
    pacing_[host] = slot;
  }
  return sleep_for(slot - std::chrono::steady_clock::now(), stop);
}

Result<EgressResponse> EgressFirewall::send(EgressRequest request, std::stop_token stop) {
  EgressDecision decision = decide(request);
  if (decision.verdict != EgressVerdict::Allowed || !decision.url || !decision.rule) {
    log(request, decision.url ? &*decision.url : nullptr, decision.verdict, std::nullopt);
    return contracts::fail(block_error(decision.verdict, host_of(decision.url)));
  }
  const ParsedUrl& url = *decision.url;
  const HostRule rule = *decision.rule;
  const std::string host = ascii_lower(url.host());
  const bool idempotent = request.method == "GET" || request.method == "HEAD";
  if (!http::is_token(request.method)) return contracts::fail(AppError::invalid("Método HTTP no válido."));

  // The body is built once; retries send the same bytes.
  std::string body_bytes;
  std::optional<std::string_view> body;
  TextPairs headers = request.headers;
  if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    body_bytes = contracts::json::write_value(json->value);
    const bool has_type = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& h) { return ascii_lower(h.first) == "content-type"; });
    if (!has_type) headers.emplace_back("content-type", "application/json");
    body = body_bytes;
  } else if (const auto* text = std::get_if<TextBody>(&request.body)) {
    headers.emplace_back("content-type", text->content_type);
    body = text->body;
  } else if (const auto* audio = std::get_if<AudioBody>(&request.body)) {
    std::string id = contracts::ids::new_id();
    std::erase(id, '-');
    const std::string boundary = "lumivale-" + id;
    body_bytes = multipart_form(*audio, boundary);
    headers.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
    body = body_bytes;
  }

  // Text for AI providers and audio leave only once their log row is written.
  std::optional<std::string> logged_ahead;
  if (request.category == EgressCategory::AiText || request.category == EgressCategory::AudioTranscription) {
    auto id = log_ahead(request, url);
    if (!id) return contracts::fail(std::move(id).error());
    logged_ahead = std::move(*id);
  }
  auto log_outcome = [&](std::optional<std::uint16_t> status) {
    if (!logged_ahead) {
      log(request, &url, EgressVerdict::Allowed, status);
    } else if (status) {
      log_status(*logged_ahead, *status);
    }
  };

  const bool audio_body = std::holds_alternative<AudioBody>(request.body);
  std::uint32_t attempt = 0;
  for (;;) {
    if (rule.interval.count() > 0 && !throttle(host, rule.interval, stop)) return contracts::fail(AppError::cancelled());
    Transport::Chain chain;
    chain.request = &request;
    chain.url = &url;
    chain.body = body;
    chain.headers = headers;
    chain.follow = !audio_body;
    chain.timeout = request.timeout;
    chain.max_body = request.max_answer_bytes;
    chain.stop = stop;
    http::Outcome out = transport_->run(*this, std::move(chain));

    if (out.failure == http::Failure::Cancelled) return contracts::fail(AppError::cancelled());
    if (out.failure == http::Failure::TooLarge) {
      if (out.status > 0 && out.status < 1000) {
        log_outcome(static_cast<std::uint16_t>(out.status));
      } else {
        log_outcome(std::nullopt);
      }
      return contracts::fail(net_error(out, host, request.max_answer_bytes));
    }
    if (out.failure == http::Failure::LocalPeer) {
      if (logged_ahead) {
        log_verdict(*logged_ahead, EgressVerdict::BlockedHost);
      } else {
        log(request, &url, EgressVerdict::BlockedHost, std::nullopt);
      }
      return contracts::fail(net_error(out, host, request.max_answer_bytes));
    }
    if (out.failure == http::Failure::BodyRead) return contracts::fail(net_error(out, host, request.max_answer_bytes));
    if (out.failure != http::Failure::None) {
      const bool retryable = out.failure == http::Failure::Connect || out.failure == http::Failure::Timeout;
      if (idempotent && attempt < request.retries && retryable) {
        const auto wait = failure_retry_delay(attempt);
        ++attempt;
        if (!sleep_for(wait, stop)) return contracts::fail(AppError::cancelled());
        continue;
      }
      log_outcome(std::nullopt);
      return contracts::fail(net_error(out, host, request.max_answer_bytes));
    }

    const auto status = static_cast<std::uint16_t>(out.status);
    if ((status == 429 || (status >= 500 && status <= 599)) && idempotent && attempt < request.retries) {
      const std::string* after = find_header(out.headers, "retry-after");
      const auto wait = answer_retry_delay(attempt, after ? parse_retry_after(*after) : 0);
      ++attempt;
      if (!sleep_for(wait, stop)) return contracts::fail(AppError::cancelled());
      continue;
    }

    log_outcome(status);
    if (status == 429 && request.category != EgressCategory::AudioTranscription) {
      return contracts::fail(AppError::make(ErrorCode::RateLimited, "«" + host + "» ha limitado temporalmente las peticiones.")
                                 .with_recovery("Espera unos minutos y vuelve a intentarlo.")
                                 .with_retryable(true));
    }
    EgressResponse response;
    response.status = status;
    for (auto& [name, value] : out.headers) {
      if (header_value_visible(value)) response.headers[name] = std::move(value);
    }
    response.body = std::move(out.body);
    return response;
  }
}

// ---------------------------------------------------------------------------------------------
// Streamed download.

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

Result<std::string> EgressFirewall::download(EgressRequest request, const std::filesystem::path& destination,
                                             std::string_view expected_sha256,
                                             contracts::traits::ProgressSink& sink) {
  if (request.category != EgressCategory::ModelDownload || request.method != "GET") {
    return contracts::fail(AppError::internal("download solo admite GET de la categoría ModelDownload"));
  }
  EgressDecision decision = decide(request);
  if (decision.verdict != EgressVerdict::Allowed || !decision.url || !decision.rule) {
    log(request, decision.url ? &*decision.url : nullptr, decision.verdict, std::nullopt);
    return contracts::fail(block_error(decision.verdict, host_of(decision.url)));
  }
  const ParsedUrl& url = *decision.url;

  std::filesystem::path temp = destination;
  temp.replace_extension("descargando");

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return contracts::fail(AppError::internal("sha256 no disponible"));

  int fd = -1;
  bool logged = false;
  bool sink_stopped = false;
  std::optional<AppError> failure;
  std::optional<std::uint64_t> expected_len;
  std::uint64_t count = 0;
  const std::stop_token sink_stop = sink.stop_token();

  auto close_file = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  auto remove_temp = [&] {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  };
  auto open_temp = [&]() -> bool {
    // A download (a model) is one of the program's own files.
    if (destination.has_parent_path()) {
      auto made = core::proc::create_own_folders(destination.parent_path());
      if (!made) {
        failure = std::move(made.error());
        return false;
      }
    }
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, core::proc::kOwnFileMode);
    if (fd < 0) {
      failure = AppError::from_errno(errno, "descarga");
      return false;
    }
    (void)::fchmod(fd, core::proc::kOwnFileMode);  // a temporary left by an earlier attempt
    return true;
  };
  // The final answer has arrived: log it, refuse anything but 2xx, open the temporary file.
  auto on_final = [&](long status, const TextPairs& headers) -> bool {
    logged = true;
    log(request, &url, EgressVerdict::Allowed, static_cast<std::uint16_t>(status));
    if (status < 200 || status > 299) {
      failure = AppError::make(ErrorCode::ProviderError, "No se ha podido descargar el archivo.")
                    .with_detail("HTTP " + std::to_string(status));
      return false;
    }
    if (const std::string* len = find_header(headers, "content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc() && end == len->data() + len->size()) expected_len = n;
    }
    return open_temp();
  };

  Transport::Chain chain;
  chain.request = &request;
  chain.url = &url;
  chain.follow = true;
  chain.timeout = 0ms;
  chain.stall_time = options_.stall_time;
  chain.max_body = request.max_answer_bytes;
  chain.cancelled = [&] { return sink.is_cancelled() || sink_stop.stop_requested(); };
  chain.on_head = [&](long status, const TextPairs& headers) -> bool {
    if (is_redirect(status) && find_header(headers, "location") != nullptr) return true;
    return on_final(status, headers);
  };
  chain.on_chunk = [&](std::string_view chunk) -> bool {
    if (fd < 0) return true;  // the body of a redirect answer
    EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = AppError::from_errno(errno, "descarga");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    count += chunk.size();
    std::optional<float> fraction;
    if (expected_len)
      fraction = static_cast<float>(static_cast<double>(count) / static_cast<double>(std::max<std::uint64_t>(*expected_len, 1)));
    if (!sink.report(fraction, "Descargando")) {
      sink_stopped = true;
      return false;
    }
    return true;
  };

  http::Outcome out = transport_->run(*this, std::move(chain));
  if (out.failure == http::Failure::Cancelled || sink_stopped) {
    const bool had_file = fd >= 0;
    close_file();
    if (had_file || logged) remove_temp();
    return contracts::fail(AppError::cancelled());
  }
  if (failure) {
    close_file();
    return contracts::fail(std::move(*failure));
  }
  if (out.failure != http::Failure::None) {
    const bool had_file = fd >= 0;
    close_file();
    if (out.failure == http::Failure::TooLarge) {
      if (had_file) remove_temp();
      if (!logged && out.status > 0 && out.status < 1000)
        log(request, &url, EgressVerdict::Allowed, static_cast<std::uint16_t>(out.status));
    }
    if (out.failure == http::Failure::LocalPeer) log(request, &url, EgressVerdict::BlockedHost, std::nullopt);
    return contracts::fail(net_error(out, ascii_lower(url.host()), request.max_answer_bytes));
  }
  if (!logged) {
    // An answer whose header block never reached the callback (none expected): judge it here.
    if (!on_final(out.status, out.headers)) {
      close_file();
      return contracts::fail(std::move(*failure));
    }
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    close_file();
    return contracts::fail(AppError::from_errno(err, "descarga"));
  }
  close_file();

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(digest.get(), md, &md_len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string actual;
  for (unsigned int i = 0; i < md_len; ++i) {
    actual.push_back(kHex[md[i] >> 4]);
    actual.push_back(kHex[md[i] & 0x0F]);
  }
  if (!equal_ignoring_case(actual, expected_sha256)) {
    remove_temp();
    return contracts::fail(
        AppError::make(ErrorCode::Integrity, "El archivo descargado no coincide con el hash esperado y se ha descartado.")
            .with_detail("esperado " + std::string(expected_sha256) + ", obtenido " + actual));
  }
  std::error_code ec;
  std::filesystem::rename(temp, destination, ec);
  if (ec) return contracts::fail(AppError::from_io(ec, ec.message()));
  return actual;
}

// ---------------------------------------------------------------------------------------------
// The egress log.

namespace {

constexpr std::string_view kInsertLog =
    "INSERT INTO egress_log(id, at, category, host, method, path, verdict, request_bytes, content_type, status, "
    "consent_id, origin) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";

Status insert_row(core::store::Pool& pool, const std::string& id, const EgressRequest& request, const ParsedUrl* url,
                  EgressVerdict verdict, std::optional<std::uint16_t> status) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto st = core::store::Statement::prepare(**lease, kInsertLog);
  if (!st) return contracts::fail(std::move(st).error());
  const std::string host = url && !url->host().empty() ? ascii_lower(url->host()) : std::string(contracts::privacy::kInvalidUrlHost);
  const std::string path = url ? url->path() : std::string();
  Status b = st->bind_all(id, contracts::ids::now_ts(), contracts::privacy::as_string(request.category), host,
                          request.method, path, contracts::privacy::as_string(verdict),
                          static_cast<std::int64_t>(body_len(request.body)), body_content_type(request.body));
  if (b) b = status ? st->bind(10, static_cast<std::int64_t>(*status)) : st->bind(10, nullptr);
  if (b) b = st->bind(11, request.consent_id);
  if (b) b = st->bind(12, request.origin);
  if (!b) return b;
  auto run = st->run();
  if (!run) return contracts::fail(std::move(run).error());
  return {};
}

void report_log_failure(const AppError& error) {
  logger()->error("no se pudo escribir el registro de salida error={}", error.detail.value_or(error.message));
}

}  // namespace

void EgressFirewall::log(const EgressRequest& request, const ParsedUrl* url, EgressVerdict verdict,
                         std::optional<std::uint16_t> status) {
  auto st = insert_row(*pool_, contracts::ids::new_id(), request, url, verdict, status);
  if (!st) report_log_failure(st.error());
}

Result<std::string> EgressFirewall::log_ahead(const EgressRequest& request, const ParsedUrl& url) {
  std::string id = contracts::ids::new_id();
  auto st = insert_row(*pool_, id, request, &url, EgressVerdict::Allowed, std::nullopt);
  if (!st) {
    report_log_failure(st.error());
    return contracts::fail(std::move(st).error());
  }
  return id;
}

void EgressFirewall::log_status(const std::string& id, std::uint16_t status) {
  auto lease = pool_->acquire();
  if (!lease) return report_log_failure(lease.error());
  auto st = core::store::Statement::prepare(**lease, "UPDATE egress_log SET status = ? WHERE id = ? AND status IS NULL");
  if (!st) return report_log_failure(st.error());
  Status b = st->bind_all(static_cast<std::int64_t>(status), id);
  if (!b) return report_log_failure(b.error());
  if (auto run = st->run(); !run) report_log_failure(run.error());
}

void EgressFirewall::log_verdict(const std::string& id, EgressVerdict verdict) {
  auto lease = pool_->acquire();
  if (!lease) return report_log_failure(lease.error());
  auto st = core::store::Statement::prepare(**lease, "UPDATE egress_log SET verdict = ? WHERE id = ?");
  if (!st) return report_log_failure(st.error());
  Status b = st->bind_all(std::string(contracts::privacy::as_string(verdict)), id);
  if (!b) return report_log_failure(b.error());
  if (auto run = st->run(); !run) report_log_failure(run.error());
}

AppError EgressFirewall::log_blocked(const EgressRequest& request, EgressVerdict verdict) {
  auto url = ParsedUrl::parse(request.url);
  log(request, url ? &*url : nullptr, verdict, std::nullopt);
  return block_error(verdict, host_of(url));
}

Result<std::vector<EgressLogEntry>> EgressFirewall::recent_log(std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 1000);
  auto lease = pool_->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto st = core::store::Statement::prepare(**lease, "SELECT * FROM egress_log ORDER BY at DESC, id DESC LIMIT ?");
  if (!st) return contracts::fail(std::move(st).error());
  if (auto b = st->bind(1, limit); !b) return contracts::fail(std::move(b).error());
  auto column = [&](std::string_view name) -> Result<int> {
    const int i = st->column_index(name);
    if (i < 0) return contracts::fail(AppError::from_sql(1, "missing column " + std::string(name)));
    return i;
  };
  std::vector<EgressLogEntry> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return contracts::fail(std::move(more).error());
    if (!*more) break;
    EgressLogEntry e;
    auto text = [&](std::string_view name, bool nullable) -> Result<std::optional<std::string>> {
      auto i = column(name);
      if (!i) return contracts::fail(std::move(i).error());
      if (st->column_is_null(*i)) {
        if (nullable) return std::optional<std::string>();
        return contracts::fail(AppError::from_sql(20, "NULL in column " + std::string(name)));
      }
      return st->column_text(*i);
    };
#define LUMI_EGRESS_TEXT(field, nullable)        \
  auto field##_v = text(#field, nullable);       \
  if (!field##_v) return contracts::fail(std::move(field##_v).error());
    LUMI_EGRESS_TEXT(id, false)
    LUMI_EGRESS_TEXT(at, false)
    LUMI_EGRESS_TEXT(category, false)
    LUMI_EGRESS_TEXT(host, false)
    LUMI_EGRESS_TEXT(method, false)
    LUMI_EGRESS_TEXT(path, false)
    LUMI_EGRESS_TEXT(verdict, false)
    LUMI_EGRESS_TEXT(content_type, true)
    LUMI_EGRESS_TEXT(consent_id, true)
    LUMI_EGRESS_TEXT(origin, false)
#undef LUMI_EGRESS_TEXT
    e.id = std::move(**id_v);
    e.at = std::move(**at_v);
    auto category = contracts::privacy::from_wire_name<EgressCategory>(**category_v);
    auto verdict = contracts::privacy::from_wire_name<EgressVerdict>(**verdict_v);
    if (!category || !verdict)
      return contracts::fail(AppError::from_json("unknown egress category or verdict in the egress log"));
    e.category = *category;
    e.verdict = *verdict;
    e.host = std::move(**host_v);
    e.method = std::move(**method_v);
    e.path = std::move(**path_v);
    e.content_type = std::move(*content_type_v);
    e.consent_id = std::move(*consent_id_v);
    e.origin = std::move(**origin_v);
    auto bytes_i = column("request_bytes");
    if (!bytes_i) return contracts::fail(std::move(bytes_i).error());
    e.request_bytes = st->column_int64(*bytes_i);
    auto status_i = column("status");
    if (!status_i) return contracts::fail(std::move(status_i).error());
    if (!st->column_is_null(*status_i)) {
      const std::int64_t s = st->column_int64(*status_i);
      if (s < 0 || s > 65535) return contracts::fail(AppError::from_sql(20, "status out of range"));
      e.status = static_cast<std::uint16_t>(s);
    }
    rows.push_back(std::move(e));
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Allowed hosts.

Status EgressFirewall::allow_host(std::string_view host_text, EgressCategory category) {
  const std::string host = normalise_host(host_text);
  if (!valid_host(host)) return contracts::fail(invalid_host());
  if (auto builtin = lookup(default_hosts(), host); builtin && builtin->category != category) {
    return contracts::fail(AppError::conflict("Los destinos integrados no cambian de categoría."));
  }
  std::lock_guard change(change_mutex_);
  {
    std::unique_lock lock(state_mutex_);
    state_.rules[host] = HostRule{100ms, false, category};
  }
  return persist_extra_locked();
}

Status EgressFirewall::remove_host(std::string_view host_text) {
  const std::string host = normalise_host(host_text);
  if (default_hosts().contains(host)) {
    return contracts::fail(
        AppError::conflict("Los destinos bibliográficos integrados no se eliminan; usa el modo sin conexión."));
  }
  std::lock_guard change(change_mutex_);
  {
    std::unique_lock lock(state_mutex_);
    state_.rules.erase(host);
  }
  return persist_extra_locked();
}

Status EgressFirewall::allow_audio_host(std::string_view host_text) {
  const std::string host = normalise_host(host_text);
  if (!valid_host(host)) return contracts::fail(invalid_host());
  std::lock_guard change(change_mutex_);
  bool added = false;
  {
    std::unique_lock lock(state_mutex_);
    added = state_.audio_hosts.insert(host).second;
  }
  if (!added) return {};
  return persist_audio_locked();
}

Status EgressFirewall::persist_extra() {
  std::lock_guard change(change_mutex_);
  return persist_extra_locked();
}

Status EgressFirewall::persist_audio() {
  std::lock_guard change(change_mutex_);
  return persist_audio_locked();
}

Status EgressFirewall::persist_extra_locked() {
  const HostRules builtin = default_hosts();
  std::vector<contracts::privacy::ExtraHost> hosts;
  {
    std::shared_lock lock(state_mutex_);
    for (const auto& [host, rule] : state_.rules) {
      if (!builtin.contains(host)) hosts.push_back({host, rule.category});
    }
  }
  return core::settings::detail::set_text(*pool_, kExtraHostsSettingKey, contracts::privacy::write_extra_hosts(hosts));
}

Status EgressFirewall::persist_audio_locked() {
  std::vector<std::string> hosts;
  {
    std::shared_lock lock(state_mutex_);
    for (const auto& host : state_.audio_hosts)
      if (host != kRelayAudioHost) hosts.push_back(host);
  }
  return core::settings::set(*pool_, kAudioHostsSetting, hosts);
}

}  // namespace core::egress
