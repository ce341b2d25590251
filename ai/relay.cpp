/*
 * Turns a text request into chat-completions calls to the relay and turns the relay's answers back
 * into a response or a user-facing error. The direct road builds one POST, sends it through the
 * firewall and parses the reply. The deferred road wraps the same body in a batch of one, polls
 * its status by id and hands the stored reply to the same parser. It falls back to the direct road
 * when the batch cannot be used. The builders and parsers keep no state between calls; the adapter
 * at the end owns the sequence, the clock and the cancellation checks.
 */
#include "ai/relay.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <thread>

#include "ai/config.hpp"
#include "ai/providers.hpp"
#include "ai/render.hpp"
#include "ai/validate.hpp"
#include "core/log/log.hpp"

namespace ai::relay {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::ai::AiProviderConfig;
using contracts::ai::AiProviderKind;
using contracts::ai::AiTextRequest;
using contracts::ai::AiTextResponse;
using core::egress::EgressRequest;
using core::egress::EgressResponse;
using nlohmann::json;

namespace {

constexpr std::string_view kContextGone = "el contexto de la aplicación ya no existe";

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Shared by the direct, batch and status requests, so each of them names the application version
// and the task. The consent id travels as a field of the egress request, not as a header added
// here.
void relay_headers(EgressRequest& out, const AiTextRequest& request) {
  out.header(std::string(kAppHeader), std::string(kAppVersion));
  out.header(std::string(kTaskHeader), config::task_text(request.task));
  out.consent_id = request.consent_id;
}

// A clock that reads earlier than the start gives 0, because the negative difference would turn
// into a huge number in the unsigned cast. Parts of a millisecond are dropped: 1.9 ms counts as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

// The row's model field holds a tier word here. Surrounding blanks are ignored but case is not: "
// best\n" gives Best, while "Best", an empty text or any other model name gives Balanced.
Tier Tier::parse(std::string_view text) {
  text = trim(text);
  if (text == "fast") return Fast;
  if (text == "best") return Best;
  return Balanced;
}

std::string_view Tier::wire() const {
  switch (value) {
    case Fast:
      return "fast";
    case Best:
      return "best";
    case Balanced:
      break;
  }
  return "balanced";
}

// The part of the body that direct and batch requests share. The cache key is added by the
// callers, since the batch road first takes the model out.
json build_body(const AiProviderConfig& config, const AiTextRequest& request) {
  const Tier tier = Tier::parse(config.model);
  const auto rendered = render::render(request, tier.wire());
  // A 64-bit copy keeps the std::min and std::max arguments in one type. A request below
  // kMinTokens is raised to it; otherwise the smallest of the request, the row's limit and
  // kMaxTokens wins. The row's limit itself counts as at least kMinTokens, so a row limit of 0
  // cannot push the result to 0. With bounds that do not bite, 5000 wanted against a row limit of
  // 2000 gives 2000.
  const std::uint64_t wanted = request.max_output_tokens;
  const std::uint64_t max_tokens =
      wanted < kMinTokens
          ? kMinTokens
          : std::min({wanted, std::max<std::uint64_t>(config.max_output_tokens, kMinTokens), kMaxTokens});
  json body = json::object();
  body["model"] = std::string(tier.wire());
  body["max_tokens"] = max_tokens;
  body["messages"] = json::array({{{"role", "system"}, {"content", rendered.system}},
                                  {{"role", "user"}, {"content", rendered.message}}});
  // Without a schema the field is left out altogether. The schema goes through the sanitizer first
  // because it is sent with strict set.
  if (request.json_schema) {
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema",
         {{"name", std::string(kSchemaName)},
          {"strict", true},
          {"schema", validate::sanitize_for_structured_output(*request.json_schema)}}}};
  }
  return body;
}

EgressRequest build_request(const AiProviderConfig& config, const AiTextRequest& request) {
  json body = build_body(config, request);
  body["prompt_cache_key"] = prompt_cache_key(request);
  auto out = EgressRequest::post_json(contracts::privacy::EgressCategory::AiText, std::string(kOrigin),
                                      join(config.base_url, kChatPath), std::move(body));
  relay_headers(out, request);
  out.timeout = providers::request_timeout(config.timeout_secs);
  // With no firewall retries, one call submits the request at most once; trying again is left to
  // whoever receives the retryable error.
  out.retries = 0;
  return out;
}

// Derives the key from the task, the system text and the cacheable start of the user message.
// Requests that differ only after that start share a key. The row is not an input, so changing its
// model or limits leaves the key unchanged.
std::string prompt_cache_key(const AiTextRequest& request) {
  const auto rendered = render::render(request, "");
  const std::string_view user =
      std::string_view(rendered.message).substr(0, std::min(rendered.cacheable_len, rendered.message.size()));
  const std::string task = config::task_text(request.task);
  std::string input;
  // The zero byte after each part keeps the boundaries in the hash: "ab" then "c" would otherwise
  // give the same input as "a" then "bc".
  for (std::string_view part : {kCachePrefix, std::string_view(task), std::string_view(rendered.system), user}) {
    input += part;
    input += '\0';
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kCacheKeyMark);
  // Each digest byte adds two hex digits, high half first, so 0xAF becomes "af". The loop may
  // overshoot by one digit when kCacheKeyHex is odd, and the resize below cuts the result to the
  // exact length.
  for (unsigned int i = 0; i < len && out.size() < kCacheKeyMark.size() + kCacheKeyHex; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  out.resize(kCacheKeyMark.size() + kCacheKeyHex);
  return out;
}

AppError unavailable(std::optional<std::string> detail) {
  AppError e = AppError::make(ErrorCode::Offline, "El servicio de Lumivale no está disponible en este momento.")
                   .with_recovery("Comprueba tu conexión a internet y vuelve a intentarlo.")
                   .with_retryable(true);
  e.detail = std::move(detail);
  return e;
}

// Maps an HTTP answer outside 2xx to an error by its status; only status 400 also looks at the
// error type in the body. A body that is not JSON, or has no text at error.type, still gives an
// error, with "desconocido" as its type.
AppError map_error(const EgressResponse& answer) {
  json doc = json::parse(answer.body, nullptr, false);
  if (doc.is_discarded()) doc = nullptr;
  std::string raw = "desconocido";
  if (doc.is_object()) {
    auto err = doc.find("error");
    if (err != doc.end() && err->is_object()) {
      auto type = err->find("type");
      if (type != err->end() && type->is_string()) raw = type->get<std::string>();
    }
  }
  // The type comes from the answer and ends up in the error detail, so only ASCII letters, digits
  // and underscores are kept, up to kMaxErrorType: "rate-limit!" becomes "ratelimit". The unsigned
  // cast is needed because std::isalnum is undefined for negative values.
  std::string type;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '_')) {
      type += c;
      if (type.size() == kMaxErrorType) break;
    }
  }
  const std::uint16_t status = answer.status;
  std::string detail = "relay: HTTP " + std::to_string(status) + " (" + type + ")";
  // Moves the detail out of the enclosing variable, so it may run only once per call. Each branch
  // below returns straight away, which keeps that true.
  auto make = [&](ErrorCode code, std::string message, std::string recovery, bool retryable) {
    return AppError::make(code, std::move(message))
        .with_recovery(std::move(recovery))
        .with_detail(std::move(detail))
        .with_retryable(retryable);
  };
  // A 400 with any other type falls through to the general refusal at the end.
  if (status == 400 && (type == "invalid_request" || type == "streaming_not_supported" || type == "only_text_allowed")) {
    return make(ErrorCode::ProviderError, "El servicio de Lumivale no ha aceptado la petición.",
                "Actualiza Lumivale a la última versión. Si se repite, sigue sin conexión y avisa a soporte.", false);
  }
  if (status == 413) {
    return make(ErrorCode::InvalidInput, "El texto es demasiado largo para enviarlo de una vez.",
                "Reduce el texto o divide la operación.", false);
  }
  if (status == 429) {
    return make(ErrorCode::RateLimited, "El servicio de Lumivale está recibiendo demasiadas peticiones.",
                "Espera un momento y vuelve a intentarlo.", true);
  }
  if (status == 502) {
    return make(ErrorCode::ProviderError, "El proveedor de modelos no ha respondido al servicio de Lumivale.",
                "Vuelve a intentarlo en unos minutos o sigue sin conexión.", true);
  }
  if (status == 503) return unavailable(std::move(detail));
  if (status == 504) {
    return make(ErrorCode::Timeout, "El proveedor de modelos ha tardado demasiado en responder.",
                "Vuelve a intentarlo. Si se repite, reduce el texto o sigue sin conexión.", true);
  }
  // Must stay after the checks for 502, 503 and 504, which would otherwise get this general
  // message.
  if (status >= 500 && status <= 599) {
    return make(ErrorCode::ProviderError, "El servicio de Lumivale ha fallado al atender la petición.",
                "Vuelve a intentarlo en unos minutos o sigue sin conexión.", true);
  }
  return make(ErrorCode::ProviderError, "El servicio de Lumivale ha rechazado la petición.",
              "Actualiza Lumivale. Si el problema continúa, sigue sin conexión.", false);
}

// Gives the three transport failures one common message and keeps only their detail. Other codes
// pass unchanged, so a cancellation still reaches the caller as a cancellation.
AppError wrap_network_error(AppError error) {
  if (error.code == ErrorCode::Timeout || error.code == ErrorCode::Network || error.code == ErrorCode::Offline) {
    return unavailable(std::move(error.detail));
  }
  return error;
}

std::string join(std::string_view base, std::string_view path) { return providers::join(base, path); }

// ---- deferred requests ----

EgressRequest build_batch_request(const AiProviderConfig& config, const AiTextRequest& request) {
  json body = build_body(config, request);
  // The batch names its model once at the top level, so it is moved out of the item's body. The
  // value is copied before the erase, which invalidates the iterator.
  json model = nullptr;
  if (auto it = body.find("model"); it != body.end()) {
    model = *it;
    body.erase(it);
  }
  body["prompt_cache_key"] = prompt_cache_key(request);
  json batch = {{"model", std::move(model)},
                {"requests", json::array({{{"custom_id", std::string(kBatchItem)}, {"body", std::move(body)}}})}};
  auto out = EgressRequest::post_json(contracts::privacy::EgressCategory::AiText, std::string(kOrigin),
                                      join(config.base_url, kBatchPath), std::move(batch));
  relay_headers(out, request);
  out.timeout = providers::request_timeout(config.timeout_secs);
  out.retries = 0;
  return out;
}

EgressRequest batch_status_request(const AiProviderConfig& config, const AiTextRequest& request,
                                   std::string_view batch_id) {
  std::string path(kBatchPath);
  path += '/';
  path += batch_id;
  auto out = EgressRequest::get(contracts::privacy::EgressCategory::AiText, std::string(kOrigin),
                                join(config.base_url, path));
  relay_headers(out, request);
  out.timeout = kStatusTimeout;
  // The poll loop itself waits out 429, 5xx and transport failures until the maximum wait; the
  // firewall's own retries would only stretch one poll far past it.
  out.retries = 0;
  return out;
}

// Accepts an id of 8 to 64 hex digits and hyphens, and nothing else. batch_status_request appends
// the id to the path without escaping, which relies on this check. "3f2a-77b1" passes; "batch_12"
// does not, because of "t", "h" and "_".
std::optional<std::string> parse_batch_id(const EgressResponse& answer) {
  json doc = json::parse(answer.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("id");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& id = it->get_ref<const std::string&>();
  if (id.size() < 8 || id.size() > 64) return std::nullopt;
  const bool ok = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
  if (!ok) return std::nullopt;
  return id;
}

// Anything malformed, and any status word other than the three known here, yields the default-made
// status. Only "succeeded" goes on to look for the result.
BatchStatus parse_batch_status(const EgressResponse& answer) {
  BatchStatus failed;
  json doc = json::parse(answer.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return failed;
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_string()) return failed;
  const auto& word = status->get_ref<const std::string&>();
  if (word == "queued" || word == "running") return BatchStatus{BatchStatus::Pending, {}};
  if (word != "succeeded") return failed;
  auto results = doc.find("results");
  if (results == doc.end() || !results->is_array()) return failed;
  for (const auto& item : *results) {
    if (!item.is_object()) continue;
    auto id = item.find("custom_id");
    // Results with another custom_id are skipped, so the order and number of items in the list do
    // not matter.
    if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != kBatchItem) continue;
    // Only the first result of the one request counts.
    auto code = item.find("status_code");
    // The code must be a JSON integer: 200 counts, while 200.0 or "200" does not. The type check
    // comes first because get would throw on a text.
    const bool ok_code = code != item.end() && (code->is_number_integer() || code->is_number_unsigned()) &&
                         code->get<std::int64_t>() == 200;
    auto body = item.find("body");
    if (!ok_code || body == item.end() || !body->is_object()) return failed;
    return BatchStatus{BatchStatus::Done, *body};
  }
  return failed;
}

}  // namespace ai::relay

// ---- the adapter ----

namespace ai::providers {

using contracts::AppError;
using contracts::ai::AiCapabilities;
using contracts::ai::AiProviderConfig;
using contracts::ai::AiProviderKind;
using contracts::ai::AiTextRequest;
using contracts::ai::AiTextResponse;
using nlohmann::json;

RelayClock RelayClock::system() {
  return RelayClock{[] { return std::chrono::steady_clock::now(); },
                    [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

AiCapabilities RelayProvider::capabilities() const {
  // The same kind is passed to parse_chat, since the relay speaks the chat-completions format.
  return kind_capabilities(AiProviderKind::OpenAiCompatible);
}

// The direct road, also used as the fallback of complete_deferred. Failures of the transport and
// unsuccessful statuses are mapped separately, because only the latter have an answer to read. The
// response is labelled with the tier word, not with the row's raw model text.
contracts::Result<AiTextResponse> RelayProvider::complete(const AiProviderConfig& provider,
                                                          const AiTextRequest& request,
                                                          contracts::traits::ProgressSink& progress) {
  auto ctx = ctx_.lock();
  if (!ctx) return contracts::fail(AppError::internal(std::string(relay::kContextGone)));
  auto out = relay::build_request(provider, request);
  const auto start = clock_.now();
  auto answer = send(*ctx, std::move(out), progress);
  if (!answer) return contracts::fail(relay::wrap_network_error(std::move(answer).error()));
  if (answer->status < 200 || answer->status > 299) return contracts::fail(relay::map_error(*answer));
  const auto ms = relay::elapsed_ms(start, clock_.now());
  auto doc = answer->json();
  if (!doc) return contracts::fail(std::move(doc).error());
  return parse_chat(AiProviderKind::OpenAiCompatible, *doc, ms,
                    std::string(relay::Tier::parse(provider.model).wire()));
}

contracts::Result<AiTextResponse> RelayProvider::complete_deferred(const AiProviderConfig& provider,
                                                                   const AiTextRequest& request,
                                                                   contracts::traits::ProgressSink& progress,
                                                                   std::chrono::milliseconds poll_interval,
                                                                   std::chrono::milliseconds max_wait) {
  // The locked pointer is held until the method returns, so the context stays alive through the
  // whole polling, and the fallback can lock it again.
  auto ctx = ctx_.lock();
  if (!ctx) return contracts::fail(AppError::internal(std::string(relay::kContextGone)));
  static const auto logger = core::log::get("ai::relay");
  const std::string model = std::string(relay::Tier::parse(provider.model).wire());
  // Measures its own time: a response obtained this way reports only the direct call, while a
  // batch response counts from the submission.
  auto fall_back = [&] { return complete(provider, request, progress); };

  const auto start = clock_.now();
  auto submitted = send(*ctx, relay::build_batch_request(provider, request), progress);
  if (!submitted) {
    // A cancellation must end the operation here; falling back would send the text again after the
    // user stopped it.
    if (submitted.error().code == contracts::ErrorCode::Cancelled) return contracts::fail(std::move(submitted).error());
    return fall_back();
  }
  if (submitted->status < 200 || submitted->status > 299) return fall_back();
  const auto batch_id = relay::parse_batch_id(*submitted);
  if (!batch_id) return fall_back();
  const std::string task = config::task_text(request.task);
  logger->info("petición de IA enviada por lotes task={}", task);

  for (;;) {
    // Checked only before a new wait, so the total can exceed max_wait by up to one interval and
    // one status call. With a 60 s interval, a 150 s limit and instant answers, polls happen at
    // 60, 120 and 180 s, and the check at 180 s falls back. Every continue below comes back to
    // this check, which is what bounds repeated failures.
    if (clock_.now() - start >= max_wait) {
      logger->info("el lote no ha terminado a tiempo: se hace la llamada normal task={}", task);
      return fall_back();
    }
    const auto due = clock_.now() + poll_interval;
    // Sleeps in slices of at most kCancelTick so that a cancellation is noticed quickly: a 400 ms
    // interval becomes 150, 150 and 100 ms. The cancellation check precedes the time check, so it
    // runs even when the interval is zero.
    for (;;) {
      if (progress.is_cancelled()) return contracts::fail(AppError::cancelled());
      const auto now = clock_.now();
      if (now >= due) break;
      // Rounding up matters: a remainder of 0.4 ms would truncate to a sleep of 0, and a clock
      // that moves only when slept on would never reach the due time.
      clock_.sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(due - now), kCancelTick));
    }
    auto polled = send(*ctx, relay::batch_status_request(provider, request, *batch_id), progress);
    if (!polled) {
      if (polled.error().code == contracts::ErrorCode::Cancelled) return contracts::fail(std::move(polled).error());
      continue;
    }
    const auto status = polled->status;
    // These statuses are treated as passing trouble and polled again. Any other status outside
    // 2xx, such as 404, gives up on the batch at once.
    if (status == 429 || (status >= 500 && status <= 599)) continue;
    if (status < 200 || status > 299) return fall_back();
    auto read = relay::parse_batch_status(*polled);
    if (read.kind == relay::BatchStatus::Pending) continue;
    if (read.kind == relay::BatchStatus::Failed) return fall_back();
    return parse_chat(AiProviderKind::OpenAiCompatible, read.body, relay::elapsed_ms(start, clock_.now()), model);
  }
}

}  // namespace ai::providers
