/*
 * Sends one chunk of audio to the relay and turns the outcome into a transcription or an error for
 * the user. form_fields, vocabulary_prompt and audio_seconds produce values that a request
 * carries, and upload_chunk receives the finished fields and seconds as arguments. Its loop sends
 * through the firewall and sorts failures into three groups with separate retry counts: transport
 * errors, 504, and 429 with 503. retry_after and retry_delay set the wait for the last group,
 * while map_relay_error words the failure. Cancellation is checked before and after each send and
 * can end a wait early.
 */
#include "analysis/cloud/relay.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "analysis/text/unicode.hpp"
#include "core/egress/firewall.hpp"
#include "core/log/log.hpp"

namespace analysis::cloud::relay {

using contracts::AppError;
using contracts::ErrorCode;

namespace {

// Works on code points because white space outside ASCII takes several bytes in UTF-8; the kept
// range is then encoded again.
std::string trim_cps(std::string_view s) {
  const std::u32string cps = text::to_cps(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && text::is_ws(cps[b])) ++b;
  while (e > b && text::is_ws(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) text::append_utf8(out, cps[i]);
  return out;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

AppError relay_error(ErrorCode code, bool retryable, std::string message, std::string recovery) {
  return AppError::make(code, std::move(message)).with_recovery(std::move(recovery)).with_retryable(retryable);
}

}  // namespace

// The result is a list of pairs rather than a map because "timestamp_granularities[]" can occur
// twice. Segment times are requested in both cases, word times only on demand.
TextPairs form_fields(const std::optional<std::string>& language, std::string_view prompt, bool word_timestamps) {
  TextPairs out{{"model", std::string(kModel)}};
  if (language) out.emplace_back("language", *language);
  if (!prompt.empty()) out.emplace_back("prompt", std::string(prompt));
  out.emplace_back("response_format", "verbose_json");
  if (word_timestamps) out.emplace_back("timestamp_granularities[]", "word");
  out.emplace_back("timestamp_granularities[]", "segment");
  return out;
}

std::string vocabulary_prompt(const std::vector<std::string>& terms) {
  std::string out;
  std::size_t out_chars = 0;
  std::size_t accepted = 0;
  for (const auto& raw : terms) {
    // Without a separator find_first_of gives npos and the whole term is kept. Cutting at commas
    // keeps a term from reading as two in the comma-joined prompt.
    const std::size_t cut = raw.find_first_of("\n\r,;");
    const std::string term = trim_cps(std::string_view(raw).substr(0, cut));
    if (term.empty()) continue;
    const std::size_t chars = text::cp_len(term);
    // Length is counted in characters, not bytes. A term of exactly 80 is kept, one of 81 is
    // skipped and the loop goes on.
    if (chars > 80) continue;
    // Tested after the skips, so blank and over-long terms do not use up any of the 100 places.
    if (accepted == 100) break;
    // Stops at the first term that does not fit; shorter ones after it are not tried, which keeps
    // the prompt a leading part of the list.
    if (out_chars + chars >= 1999) break;
    if (!out.empty()) {
      out += ", ";
      out_chars += 2;
    }
    out += term;
    out_chars += chars;
    ++accepted;
  }
  return out;
}

std::uint64_t audio_seconds(const SentAudio& sent) {
  const std::int64_t ms = sent.length_ms();
  // Adding 999 before the division rounds up: 2500 ms gives 3499 / 1000 = 3, while 2000 ms gives
  // 2999 / 1000 = 2. A length of 0 gives 0, which the next line raises to 1.
  const std::uint64_t s = (static_cast<std::uint64_t>(ms) + 999) / 1000;
  return s < 1 ? 1 : s;
}

// Each step checks the JSON type before going deeper, so a body that is not JSON or has another
// shape gives none instead of throwing.
std::optional<std::string> error_type(std::string_view body) {
  auto value = contracts::json::parse_value(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto err = value->find("error");
  if (err == value->end() || !err->is_object()) return std::nullopt;
  const auto type = err->find("type");
  if (type == err->end() || !type->is_string()) return std::nullopt;
  std::string out;
  for (char c : type->get_ref<const std::string&>()) {
    // The text comes from the remote side and ends up in the error detail, so other characters are
    // dropped, not replaced: "rate-limited" becomes "ratelimited".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep) continue;
    out.push_back(c);
    if (out.size() == 48) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The order of the branches matters. The type is looked at together with the status, so a 500
// carrying "rate_limited" is reported as a rate limit, and a 400 carrying "request_too_large" as
// an oversized chunk. The retryable flag only describes the error; upload_chunk decides its own
// retries from the status.
AppError map_relay_error(std::uint16_t status, std::string_view body) {
  const auto type = error_type(body);
  // Gives, for example, "relay:rate_limited (HTTP 429)", with "sin_tipo" in place of a type that
  // could not be read.
  const std::string detail = fmt::format("relay:{} (HTTP {})", type.value_or("sin_tipo"), status);
  constexpr std::string_view later = "Vuelve a intentarlo dentro de unos minutos.";
  AppError e;
  if (status == 429 || type == "rate_limited") {
    e = relay_error(ErrorCode::RateLimited, true,
                    "El servicio de transcripción está limitando las peticiones en este momento.",
                    "Espera unos minutos y vuelve a intentarlo.");
  } else if (status == 413 || type == "request_too_large") {
    e = relay_error(ErrorCode::InvalidInput, false,
                    "El servicio de transcripción ha rechazado un tramo de audio por ser demasiado grande.",
                    "Vuelve a intentarlo; si se repite, comunícalo como un fallo de Lumivale.");
  } else if (status == 400) {
    e = relay_error(ErrorCode::ProviderError, false, "El servicio de transcripción no ha aceptado la petición.",
                    "Actualiza Lumivale; si se repite, comunícalo como un fallo.");
  } else if (status == 503) {
    e = relay_error(ErrorCode::ProviderError, true,
                    "El servicio de transcripción en la nube no está disponible ahora mismo.", std::string(later));
  } else if (status == 504) {
    e = relay_error(ErrorCode::Timeout, true, "El servicio de transcripción en la nube no ha respondido a tiempo.",
                    std::string(later));
  } else {
    // Takes every remaining status, such as 500 or 404.
    e = relay_error(ErrorCode::ProviderError, true, "El servicio de transcripción en la nube ha fallado.",
                    std::string(later));
  }
  return std::move(e).with_detail(detail);
}

std::optional<std::uint64_t> retry_after(const std::map<std::string, std::string>& headers) {
  // The map compares keys exactly, so the header name has to be stored in lower case to be found.
  const auto it = headers.find("retry-after");
  if (it == headers.end()) return std::nullopt;
  std::string_view v = trim_ascii(it->second);
  // from_chars does not accept a leading '+', so one is removed by hand.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t out = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The number must fill the whole value: "12s" or a date gives none, and so does a number too
  // large for 64 bits.
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

// Doubles the base once per earlier attempt and takes the server's wait when that is longer. With
// the default policy, attempts 0 to 3 wait 2, 4, 8 and 16 s, and attempt 4 gives none. A server
// wait of 30 s replaces a shorter backoff; one of 120 s exceeds the 90 s cap and ends the retries.
std::optional<std::chrono::milliseconds> retry_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                                     std::optional<std::chrono::seconds> after) {
  using std::chrono::milliseconds;
  if (attempt >= policy.retries) return std::nullopt;
  const auto max_ms = milliseconds::max().count();
  std::int64_t backoff = policy.base.count();
  // Doubling stops at the largest value instead of overflowing, and reaching it also ends the
  // loop.
  for (std::uint32_t i = 0; i < attempt && backoff < max_ms; ++i) backoff = backoff > max_ms / 2 ? max_ms : backoff * 2;
  backoff = std::min(backoff, policy.cap.count());
  std::int64_t wait = backoff;
  if (after) {
    const std::int64_t secs = after->count();
    // The same guard for the change from seconds to milliseconds.
    const std::int64_t after_ms = secs > max_ms / 1000 ? max_ms : secs * 1000;
    if (after_ms > wait) wait = after_ms;
  }
  // The backoff is already limited to the cap, so only a wait asked for by the server can be
  // refused here. Retrying sooner than the server asked is not attempted.
  if (wait > policy.cap.count()) return std::nullopt;
  return milliseconds(wait);
}

contracts::Status sleep_or_cancel(std::chrono::milliseconds wait, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies this local condition variable and its predicate stays false, so the wait ends
  // only when the time is up or the stop token fires.
  const bool stopped = cv.wait_for(lock, stop, wait, [] { return false; });
  (void)stopped;
  // wait_for returns false both after a timeout and after a stop, so the token itself has to be
  // asked.
  if (stop.stop_requested()) return contracts::fail(AppError::cancelled());
  return {};
}

AppError unreadable_answer(std::string_view kind) {
  return AppError::make(ErrorCode::ProviderError,
                        "El servicio de transcripción ha devuelto una respuesta que no se entiende.")
      .with_detail(fmt::format("relay:respuesta_no_valida ({})", kind))
      .with_recovery("Vuelve a intentarlo dentro de unos minutos.")
      .with_retryable(true);
}

// Loops until an answer is read, a failure is final or the run is cancelled. The payload and
// fields are reused unchanged by each attempt.
contracts::Result<Uploaded> upload_chunk(core::egress::EgressFirewall& firewall, const std::string& url,
                                         const TextPairs& fields, const core::egress::AudioPayload& payload,
                                         std::uint64_t seconds, const RetryPolicy& policy, std::stop_token stop,
                                         const Sleeper& sleep) {
  static const auto logger = core::log::get("analysis::cloud");
  auto wait = [&](std::chrono::milliseconds d) { return sleep ? sleep(d, stop) : sleep_or_cancel(d, stop); };
  // Each kind of failure has its own count, so a network drop does not use up the retries kept for
  // a busy relay.
  std::uint32_t status_retries = 0, timeout_retries = 0, network_retries = 0;
  for (;;) {
    if (stop.stop_requested()) return contracts::fail(AppError::cancelled());
    // Built inside the loop because send takes the request by move, which leaves nothing to send
    // again.
    auto request = core::egress::EgressRequest::post_audio(std::string(kOrigin), url, fields, payload);
    request.header("x-lumivale-app", "1.0.0");
    request.header("x-lumivale-audio-seconds", std::to_string(seconds));
    request.header("x-lumivale-task", "TRANSCRIPTION");
    request.header("accept", "application/json");
    auto sent = firewall.send(std::move(request), stop);
    // A stop that arrived during the send wins over the result, even over a successful answer.
    if (stop.stop_requested()) return contracts::fail(AppError::cancelled());
    if (!sent) {
      const auto code = sent.error().code;
      const bool transport = code == ErrorCode::Timeout || code == ErrorCode::Network || code == ErrorCode::Offline;
      // Other errors from the firewall are returned at once, since only transport failures are
      // retried here.
      if (transport && network_retries < policy.network_retries) {
        // Waits 2 s and then 4 s with the default policy; a third transport failure is returned.
        // Limiting the shift to 40 keeps it inside the 64-bit factor.
        const auto d = std::min(policy.base * (std::int64_t{1} << std::min<std::uint32_t>(network_retries, 40)), policy.cap);
        if (auto st = wait(d); !st) return contracts::fail(std::move(st).error());
        ++network_retries;
        continue;
      }
      return contracts::fail(std::move(sent).error());
    }
    const std::uint16_t status = sent->status;
    if (status >= 200 && status <= 299) {
      auto answer = compose::read_answer(sent->body);
      if (!answer) {
        const char* kind = answer.error() == compose::AnswerFault::Incomplete ? "incompleta"
                           : answer.error() == compose::AnswerFault::Syntax   ? "sintaxis"
                                                                              : "datos";
        // Returned without another attempt here, although the error is marked retryable for the
        // caller.
        return contracts::fail(unreadable_answer(kind));
      }
      return Uploaded{std::move(*answer)};
    }
    AppError mapped = map_relay_error(status, sent->body);
    // A gateway timeout has a fixed wait of one base step, with no doubling, and by default a
    // single retry.
    if (status == 504) {
      if (timeout_retries < policy.timeout_retries) {
        ++timeout_retries;
        if (auto st = wait(std::min(policy.base, policy.cap)); !st) return contracts::fail(std::move(st).error());
        continue;
      }
      return contracts::fail(std::move(mapped));
    }
    if (status == 429 || status == 503) {
      std::optional<std::chrono::seconds> after;
      if (auto s = retry_after(sent->headers)) {
        // Clamped while still unsigned, so the conversion to signed seconds cannot overflow. A
        // value this large then fails the cap test in retry_delay.
        after = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*s, INT64_MAX / 1000)));
      }
      // 429 and 503 share one count, so a 503 after a 429 continues the doubling instead of
      // starting again at the base.
      const auto d = retry_delay(policy, status_retries, after);
      if (!d) return contracts::fail(std::move(mapped));
      ++status_retries;
      logger->info("reintento de transcripción en la nube status={} wait_ms={}", status, d->count());
      if (auto st = wait(*d); !st) return contracts::fail(std::move(st).error());
      continue;
    }
    // All other statuses end the upload on their first occurrence, including those that map to a
    // retryable error.
    return contracts::fail(std::move(mapped));
  }
}

}  // namespace analysis::cloud::relay
