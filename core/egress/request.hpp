// Outgoing requests as areas describe them, and the answers they get back.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/privacy_records.hpp"
#include "core/egress/audio.hpp"

namespace core::egress {

using contracts::privacy::EgressCategory;
using contracts::privacy::EgressVerdict;

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The largest answer body each kind of caller takes in. Past its limit a transfer stops, is logged
// and fails; nothing of it is kept.
// Bibliographic answers: a page of a search, a batch of records, an author's works.
inline constexpr std::uint64_t kProviderAnswerLimit = 16ull << 20;
// AI answers: a long structured answer is a few hundred kilobytes.
inline constexpr std::uint64_t kAiAnswerLimit = 8ull << 20;
// Transcription answers: the words of hours of audio with their times.
inline constexpr std::uint64_t kTranscriptAnswerLimit = 32ull << 20;

struct EmptyBody {};
// Sent as compact JSON text with the content type application/json.
struct JsonBody {
  nlohmann::json value;
};
// Sent as is, with the header "content-type".
struct TextBody {
  std::string content_type;
  std::string body;
};
// Sent as a multipart form: the fields in order, then the audio part named "file".
struct AudioBody {
  TextPairs fields;
  AudioPayload payload;
};

using EgressBody = std::variant<EmptyBody, JsonBody, TextBody, AudioBody>;

struct EgressRequest {
  std::string origin;  // calling feature, "evidence.pubmed"; goes to the log
  std::string method;  // "GET", "POST"
  std::string url;     // full destination address
  TextPairs headers;   // sent in this order; a repeated name is sent twice
  std::optional<std::string> consent_id;
  EgressBody body;
  std::chrono::milliseconds timeout{30'000};  // total time of one attempt
  std::uint32_t retries = 0;                  // further attempts after a retryable failure
  EgressCategory category = EgressCategory::Bibliography;
  // Largest answer body taken in (a download: the largest file written).
  std::uint64_t max_answer_bytes = kProviderAnswerLimit;

  // GET without body, 30 s, 3 retries.
  static EgressRequest get(EgressCategory category, std::string origin, std::string url);
  // POST of JSON, 120 s, no retry; answers up to kAiAnswerLimit.
  static EgressRequest post_json(EgressCategory category, std::string origin, std::string url, nlohmann::json value);
  // POST of an audio form, category AUDIO_TRANSCRIPTION, 180 s, no retry; answers up to
  // kTranscriptAnswerLimit.
  static EgressRequest post_audio(std::string origin, std::string url, TextPairs fields, AudioPayload payload);

  // Appends one header.
  EgressRequest& header(std::string name, std::string value) &;
  EgressRequest&& header(std::string name, std::string value) &&;
};

struct EgressResponse {
  std::uint16_t status = 0;
  // Lower-case names; values of visible ASCII (tab allowed) only; the last of a repeated name wins.
  std::map<std::string, std::string> headers;
  std::string body;

  std::optional<std::string> etag() const;
  // PROVIDER_ERROR when the body is no JSON text.
  contracts::Result<nlohmann::json> json() const;
  // The body as UTF-8, every invalid sequence replaced by U+FFFD.
  std::string text() const;
};

}  // namespace core::egress
