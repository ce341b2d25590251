// The protocol between the desktop program and the speech-recognition program lumivale-asr: lines of
// compact JSON, one record per line. Requests go to the program's standard input (serve mode);
// messages come back on its standard output. Both programs build this one module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "contracts/json/dialect.hpp"

namespace analysis::asr_protocol {

// The id of an "error" message: always written as text (empty when no readable request is
// concerned); read back from text, null or an absent key (older writers sent null).
struct ErrorId {
  std::string text;
  ErrorId() = default;
  ErrorId(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
  ErrorId(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)
  friend bool operator==(const ErrorId&, const ErrorId&) = default;
};

}  // namespace analysis::asr_protocol

namespace contracts::json {
template <>
struct Codec<analysis::asr_protocol::ErrorId> {
  static void write_text(std::string& out, const analysis::asr_protocol::ErrorId& v) { append_string(out, v.text); }
  static nlohmann::json to_value(const analysis::asr_protocol::ErrorId& v) { return Codec<std::string>::to_value(v.text); }
  static bool read_text(detail::TextReader& r, analysis::asr_protocol::ErrorId& out) {
    std::optional<std::string> text;
    if (!Codec<std::optional<std::string>>::read_text(r, text)) return false;
    out.text = text ? std::move(*text) : std::string();
    return true;
  }
  static bool read_value(const nlohmann::json& j, analysis::asr_protocol::ErrorId& out, JsonError& err) {
    std::optional<std::string> text;
    if (!Codec<std::optional<std::string>>::read_value(j, text, err)) return false;
    out.text = text ? std::move(*text) : std::string();
    return true;
  }
};
}  // namespace contracts::json

namespace analysis::asr_protocol {

inline constexpr std::uint32_t kProtocolVersion = 1;

struct AsrRequest {
  std::string id;
  std::string wav;
  std::string language;
  std::string prompt;         // empty: no prompt
  bool short_window = false;  // a short window of live speech: a reduced encoder context
  friend bool operator==(const AsrRequest&, const AsrRequest&) = default;
};
LUMI_JSON_RECORD(AsrRequest, id, wav, language, (prompt, defaulted), (short_window, defaulted))

struct AsrWord {
  std::string text;
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  float p = 0;
  friend bool operator==(const AsrWord&, const AsrWord&) = default;
};
LUMI_JSON_RECORD(AsrWord, text, t0_ms, t1_ms, p)

struct AsrSegment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::string text;
  float no_speech_prob = 0;
  std::vector<AsrWord> words;
  friend bool operator==(const AsrSegment&, const AsrSegment&) = default;
};
LUMI_JSON_RECORD(AsrSegment, t0_ms, t1_ms, text, no_speech_prob, words)

struct VadRegion {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  friend bool operator==(const VadRegion&, const VadRegion&) = default;
};
LUMI_JSON_RECORD(VadRegion, t0_ms, t1_ms)

struct AsrReady {
  std::uint32_t protocol = kProtocolVersion;
  std::string model_type;
  bool multilingual = false;
  friend bool operator==(const AsrReady&, const AsrReady&) = default;
};
LUMI_JSON_RECORD(AsrReady, protocol, model_type, multilingual)

struct AsrProgress {
  std::string id;
  std::int32_t percent = 0;
  friend bool operator==(const AsrProgress&, const AsrProgress&) = default;
};
LUMI_JSON_RECORD(AsrProgress, id, percent)

struct AsrResult {
  std::string id;
  std::string language;
  std::int64_t duration_ms = 0;
  std::int64_t elapsed_ms = 0;
  std::vector<AsrSegment> segments;
  friend bool operator==(const AsrResult&, const AsrResult&) = default;
};
LUMI_JSON_RECORD(AsrResult, id, language, duration_ms, elapsed_ms, segments)

struct AsrVad {
  std::string id;
  std::int64_t duration_ms = 0;
  std::vector<VadRegion> regions;
  friend bool operator==(const AsrVad&, const AsrVad&) = default;
};
LUMI_JSON_RECORD(AsrVad, id, duration_ms, regions)

struct AsrError {
  ErrorId id;
  std::string message;
  friend bool operator==(const AsrError&, const AsrError&) = default;
};
LUMI_JSON_RECORD(AsrError, (id, defaulted), message)

using AsrMessage = std::variant<AsrReady, AsrProgress, AsrResult, AsrVad, AsrError>;
LUMI_JSON_UNION_INTERNAL(AsrMessage, "type", (AsrReady, "ready"), (AsrProgress, "progress"), (AsrResult, "result"),
                         (AsrVad, "vad"), (AsrError, "error"))

// The compact JSON text of a message, without the line feed. A float that is not finite ("p",
// "no_speech_prob") is written as 0: the protocol has no null.
std::string message_text(const AsrMessage& message);
std::string request_text(const AsrRequest& request);

// The program's only way of writing: the message's text and a line feed, written whole to
// standard output under one lock, at once (no buffering). A failed write is ignored.
void emit(const AsrMessage& message);
// The same to another descriptor (tests, other channels).
void emit_to(int fd, const AsrMessage& message);

// Reads one request line (the program's side). The fault description names the field concerned
// and the position in the line. "wav", "language" and "prompt" are handed to C code, so a NUL
// character in them is a fault.
tl::expected<AsrRequest, std::string> read_request(std::string_view line);

// Reads one message line (the application's side). A line with a fault yields no message.
tl::expected<AsrMessage, std::string> read_message(std::string_view line);

}  // namespace analysis::asr_protocol
