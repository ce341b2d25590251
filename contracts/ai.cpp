/*
 * Computes the figures shown or kept for an AI request: character count, token estimate, cost and
 * SHA-256 of the payload. EgressPreview::set_payload chains these helpers so that all its fields
 * describe the same text. answer_as_json handles the reply, preferring JSON that is already parsed
 * over the raw text.
 */
#include "contracts/ai.hpp"
#include "contracts/json/instantiate.hpp"
#include "contracts/utf8.hpp"

#include <limits>

#include <openssl/evp.h>

namespace contracts::ai {

// Counts Unicode code points in UTF-8. A byte that does not begin a valid sequence counts as one
// character, so the count never fails: C3 B1 is 1, while a cut-off E2 82 is 2.
std::int64_t count_chars(std::string_view s) noexcept {
  std::int64_t count = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    // The length is checked before any continuation byte is read, so a sequence cut short at the
    // end is not read past.
    bool ok = len != 0 && i + len <= n;
    std::uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 10FFFF. ED A0 80 decodes to D800 and is
    // refused.
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    ++count;
    // After a bad sequence only one byte is skipped, so a valid character right behind it is still
    // found.
    i += ok ? len : 1;
  }
  return count;
}

std::uint32_t estimate_input_tokens(std::int64_t chars) noexcept {
  if (chars <= 0) return 0;
  // chars / 3.2 = chars * 5 / 16, rounded up, without overflow.
  const auto c = static_cast<std::uint64_t>(chars);
  // For 33 characters: 2 * 5 = 10, plus (5 + 15) / 16 = 1, giving 11; 33 / 3.2 is about 10.3.
  // Dividing first keeps the product in range.
  const std::uint64_t tokens = (c / 16) * 5 + ((c % 16) * 5 + 15) / 16;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(tokens > kMax ? kMax : tokens);
}

std::optional<double> estimate_cost(std::uint32_t input_tokens, std::optional<double> input_price,
                                    std::optional<double> output_price, std::uint32_t max_output_tokens) noexcept {
  if (!input_price) return std::nullopt;
  // A missing output price counts as zero here, so the estimate then covers input only.
  // response_cost gives no value in that case.
  const double out = output_price.value_or(0.0);
  // Prices are per million tokens, and the output is charged at its full limit. 2000 tokens at 3
  // plus 1000 at 15 give 0.021.
  return (static_cast<double>(input_tokens) * *input_price + static_cast<double>(max_output_tokens) * out) /
         1'000'000.0;
}

std::optional<double> response_cost(std::uint32_t input_tokens, std::uint32_t output_tokens,
                                     std::optional<double> input_price, std::optional<double> output_price) noexcept {
  if (!input_price || !output_price) return std::nullopt;
  return (static_cast<double>(input_tokens) * *input_price + static_cast<double>(output_tokens) * *output_price) /
         1'000'000.0;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte A7 becomes "a7". The 32-byte digest gives 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// The order matters: the hash and the count read the stored text, the token estimate reads the
// count, and the cost reads the tokens. Assigning payload_text directly would leave the others
// stale.
void EgressPreview::set_payload(std::string text, std::optional<double> input_price_per_mtok,
                                std::optional<double> output_price_per_mtok,
                                std::uint32_t provider_max_output_tokens) {
  payload_text = std::move(text);
  // Reads the member because text has been moved from.
  payload_sha256 = sha256_hex(payload_text);
  payload_chars = count_chars(payload_text);
  estimated_input_tokens = estimate_input_tokens(payload_chars);
  estimated_cost =
      estimate_cost(estimated_input_tokens, input_price_per_mtok, output_price_per_mtok, provider_max_output_tokens);
}

tl::expected<nlohmann::json, json::JsonError> answer_as_json(const AiTextResponse& response) {
  if (response.json) return *response.json;
  // A model may wrap its JSON in any Unicode white space (no-break spaces among them), not only in
  // the four characters JSON itself allows.
  return json::parse_value(trim_white_space(response.text));
}

}  // namespace contracts::ai

LUMI_JSON_INSTANTIATE(contracts::ai::AiProviderConfig)
LUMI_JSON_INSTANTIATE(contracts::ai::AiCapabilities)
LUMI_JSON_INSTANTIATE(contracts::ai::EgressPreview)
LUMI_JSON_INSTANTIATE(contracts::ai::PendingAiRequest)
