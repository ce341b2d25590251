/*
 * Builds descriptions of outgoing requests and reads the answers to them. The factories pair a
 * body type with its time, retry and size limits; nothing is sent here, so a caller can still add
 * headers or change fields. On the way back, json and text are two readings of the same stored
 * body: json fails on malformed input, text repairs it. Neither looks at the status, which is left
 * to the caller.
 */
#include "core/egress/request.hpp"

#include <cstdint>

#include "contracts/json/dialect.hpp"

namespace core::egress {

EgressRequest EgressRequest::get(EgressCategory category, std::string origin, std::string url) {
  EgressRequest r;
  r.origin = std::move(origin);
  r.method = "GET";
  r.url = std::move(url);
  r.body = EmptyBody{};
  r.timeout = std::chrono::seconds(30);
  // Up to four attempts in all, each with its own 30 s. The answer limit stays at the default,
  // kProviderAnswerLimit.
  r.retries = 3;
  r.category = category;
  return r;
}

EgressRequest EgressRequest::post_json(EgressCategory category, std::string origin, std::string url,
                                       nlohmann::json value) {
  EgressRequest r;
  r.origin = std::move(origin);
  r.method = "POST";
  r.url = std::move(url);
  r.body = JsonBody{std::move(value)};
  r.timeout = std::chrono::seconds(120);
  r.retries = 0;
  r.category = category;
  r.max_answer_bytes = kAiAnswerLimit;
  return r;
}

EgressRequest EgressRequest::post_audio(std::string origin, std::string url, TextPairs fields, AudioPayload payload) {
  EgressRequest r;
  r.origin = std::move(origin);
  r.method = "POST";
  r.url = std::move(url);
  r.body = AudioBody{std::move(fields), std::move(payload)};
  r.timeout = std::chrono::seconds(180);
  r.retries = 0;
  r.category = EgressCategory::AudioTranscription;
  r.max_answer_bytes = kTranscriptAnswerLimit;
  return r;
}

EgressRequest& EgressRequest::header(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Lets a header be chained onto a temporary, as in get(...).header(...), and moved into a
// variable. The result refers to that temporary, so store it by value, not as a reference.
EgressRequest&& EgressRequest::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

std::optional<std::string> EgressResponse::etag() const {
  // Header names are stored in lower case, so the lookup must be too.
  auto it = headers.find("etag");
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

contracts::Result<nlohmann::json> EgressResponse::json() const {
  auto value = contracts::json::parse_value(body);
  if (!value) {
    return contracts::fail(contracts::AppError::make(contracts::ErrorCode::ProviderError,
                                                     "El proveedor ha devuelto una respuesta que no es JSON válido.")
                               .with_detail(value.error().text()));
  }
  return std::move(*value);
}

// Checks each lead byte's length and the allowed range of its second byte, then copies the
// sequence or replaces it. The output can grow to three times the body, as one bad byte becomes
// three.
std::string EgressResponse::text() const {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(body.size());
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The second byte has a narrower range after four lead bytes: E0 and F0 exclude overlong
    // forms, ED excludes surrogates, and F4 excludes values above U+10FFFF.
    std::uint32_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart: replace the valid prefix of a broken sequence with one U+FFFD.
    std::size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      const unsigned char cc = p[i + j];
      const std::uint32_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(body, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Skips just the bytes that fitted, so the offending byte is read again as a new start. E2
      // 82 41 gives one U+FFFD and then "A".
      i += j;
    }
  }
  return out;
}

}  // namespace core::egress
