// The request that sends one chunk's audio to the cloud relay: the form fields, the vocabulary
// prompt, the upload with its retry rules, the relay's error answers as AppError, and waits that
// give way to the run's cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cloud/compose.hpp"
#include "contracts/error.hpp"
#include "core/egress/audio.hpp"
#include "core/egress/request.hpp"

namespace core::egress {
class EgressFirewall;
}

namespace analysis::cloud::relay {

using core::egress::TextPairs;

inline constexpr std::string_view kOrigin = "analysis.cloud";
inline constexpr std::string_view kPath = "/v1/audio/transcriptions";
inline constexpr std::string_view kModel = "transcribe";

// Delays and retry counts of one chunk request. Every engine uses these values.
struct RetryPolicy {
  std::chrono::milliseconds base{2000};  // first step of the doubling wait
  std::chrono::milliseconds cap{90'000};  // a longer wait is not made
  std::uint32_t retries = 4;              // after 429 and 503
  std::uint32_t timeout_retries = 1;      // after 504
  std::uint32_t network_retries = 2;      // after a transport TIMEOUT, NETWORK or OFFLINE
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

struct Uploaded {
  compose::RelayTranscription transcription;
};

// ("model","transcribe"), ("language",l) when requested, ("prompt",p) when not empty,
// ("response_format","verbose_json"), ("timestamp_granularities[]","word") when asked for,
// ("timestamp_granularities[]","segment").
TextPairs form_fields(const std::optional<std::string>& language, std::string_view prompt, bool word_timestamps);

// The terms cut at their first line break, comma or semicolon and trimmed, joined with ", ":
// empty and over-long (80 characters) terms skipped, at most 100 terms and under 2000 characters.
std::string vocabulary_prompt(const std::vector<std::string>& terms);

// Declared length of the uploaded audio: whole seconds rounded up, at least 1.
std::uint64_t audio_seconds(const SentAudio& sent);

// "error.type" of a JSON answer, kept to ASCII letters, digits and '_' (at most 48).
std::optional<std::string> error_type(std::string_view body);

// The relay's failure answer as the error the user sees.
contracts::AppError map_relay_error(std::uint16_t status, std::string_view body);

// The whole seconds of "retry-after" (an unsigned decimal, '+' allowed); none for anything else.
std::optional<std::uint64_t> retry_after(const std::map<std::string, std::string>& headers);

// Wait before the next status retry, or none when no retry is to be made.
std::optional<std::chrono::milliseconds> retry_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                                     std::optional<std::chrono::seconds> retry_after);

// Sleeps for `wait` unless the signal fires first (CANCELLED).
contracts::Status sleep_or_cancel(std::chrono::milliseconds wait, std::stop_token stop);

// How upload_chunk waits between attempts; sleep_or_cancel outside tests.
using Sleeper = std::function<contracts::Status(std::chrono::milliseconds, std::stop_token)>;

// PROVIDER_ERROR for a 2xx answer that is not a readable transcription.
contracts::AppError unreadable_answer(std::string_view kind);

// Sends one chunk, retrying as the policy allows; builds a fresh request for every attempt.
contracts::Result<Uploaded> upload_chunk(core::egress::EgressFirewall& firewall, const std::string& url,
                                         const TextPairs& fields, const core::egress::AudioPayload& payload,
                                         std::uint64_t seconds, const RetryPolicy& policy, std::stop_token stop,
                                         const Sleeper& sleep = {});

}  // namespace analysis::cloud::relay
