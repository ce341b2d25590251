// The pure parts of the firewall: built-in rules, matching, content rules and block errors.
#include <algorithm>
#include <charconv>

#include "contracts/json/dialect.hpp"
#include "core/egress/firewall.hpp"
#include "core/egress/model_hub.hpp"

namespace core::egress {

using contracts::ErrorCode;
using namespace std::chrono_literals;

// Keys are in lower case because lookup compares bytes. The key with a leading dot is the one
// entry with true as its second value, which makes it a suffix rule; the others match one exact
// host. emplace keeps the first rule when a key is added twice.
HostRules default_hosts() {
  HostRules rules;
  rules.emplace("eutils.ncbi.nlm.nih.gov", HostRule{350ms, false, EgressCategory::Bibliography});
  rules.emplace("api.crossref.org", HostRule{200ms, false, EgressCategory::Bibliography});
  rules.emplace("api.openalex.org", HostRule{150ms, false, EgressCategory::Bibliography});
  rules.emplace("pub.orcid.org", HostRule{200ms, false, EgressCategory::Bibliography});
  rules.emplace(std::string(kModelHubHost), HostRule{0ms, false, EgressCategory::ModelDownload});
  rules.emplace(".hf.co", HostRule{0ms, true, EgressCategory::ModelDownload});
  rules.emplace("storage.googleapis.com", HostRule{0ms, false, EgressCategory::ModelDownload});
  return rules;
}

// An exact key wins over a suffix rule, so a host below a listed domain can still have a rule of
// its own. The dot in the key marks the label boundary: with ".hf.co", "cdn.hf.co" matches, while
// "hf.co" and "xhf.co" do not.
std::optional<HostRule> lookup(const HostRules& rules, std::string_view host) {
  if (auto it = rules.find(host); it != rules.end()) return it->second;
  for (const auto& [key, rule] : rules) {
    // The size test must come first: for a host shorter than the key the subtraction would wrap
    // and substr would throw.
    if (rule.suffix && host.size() >= key.size() && host.substr(host.size() - key.size()) == key) return rule;
  }
  return std::nullopt;
}

// Two signs count: both marks of a data URL anywhere in the text, or an unbroken run of 1024
// characters from the standard or URL-safe base64 alphabets. A run of 1023 followed by a space
// passes. As base64, 1024 characters carry 768 bytes.
bool has_encoded_blob(std::string_view text) {
  if (text.find("data:") != std::string_view::npos && text.find(";base64,") != std::string_view::npos) return true;
  std::size_t run = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool in_set = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=' || c == '-' || c == '_';
    // Bytes of a non-ASCII character are outside the set: each such character resets the run.
    if (!in_set) {
      run = 0;
      continue;
    }
    if (++run >= 1024) return true;
  }
  return false;
}

bool json_has_encoded_blob(const nlohmann::json& value) {
  if (value.is_string()) return has_encoded_blob(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    // Iterating an object yields its values, so strings are reached at any depth. The first hit
    // ends the search; numbers, booleans and null fall through to false.
    for (const auto& item : value) {
      if (json_has_encoded_blob(item)) return true;
    }
  }
  return false;
}

std::uint64_t body_len(const EgressBody& body) {
  struct {
    std::uint64_t operator()(const EmptyBody&) const { return 0; }
    // The value is serialised in full just to be measured, so a call costs as much as writing the
    // body.
    std::uint64_t operator()(const JsonBody& b) const { return contracts::json::write_value(b.value).size(); }
    std::uint64_t operator()(const TextBody& b) const { return b.body.size(); }
    std::uint64_t operator()(const AudioBody& b) const {
      // Counts the audio plus field names and values, not the boundaries and part headers that
      // multipart_form adds. A 1000-byte payload with the field "model" = "x" gives 1006.
      std::uint64_t n = b.payload.size();
      for (const auto& [name, value] : b.fields) n += name.size() + value.size();
      return n;
    }
  } visitor;
  return std::visit(visitor, body);
}

std::optional<std::string> body_content_type(const EgressBody& body) {
  struct {
    std::optional<std::string> operator()(const EmptyBody&) const { return std::nullopt; }
    std::optional<std::string> operator()(const JsonBody&) const { return std::string("application/json"); }
    std::optional<std::string> operator()(const TextBody& b) const { return b.content_type; }
    // A description with the audio's media type in brackets. It carries no boundary, so it cannot
    // serve as the header of the form itself.
    std::optional<std::string> operator()(const AudioBody& b) const {
      return "multipart/form-data (" + std::string(media_type(b.payload.format())) + ")";
    }
  } visitor;
  return std::visit(visitor, body);
}

// Reads a whole number of seconds, with one optional plus sign. Empty text, a negative number, a
// date or trailing characters give 0, which adds no wait in answer_retry_delay.
std::uint64_t parse_retry_after(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // A number too large for 64 bits is still a valid long wait, so it saturates instead of becoming
  // 0. The end test keeps text such as digits followed by letters out of this case.
  if (ec == std::errc::result_out_of_range && end == value.data() + value.size()) return UINT64_MAX;
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return seconds;
}

// The longer of two waits: a backoff that doubles from 500 ms, and the server's wish capped at 30
// s. Attempt 1 with a wish of 5 s gives max(1000, 5000) = 5000 ms; attempt 4 with the same wish
// gives 8000 ms.
std::chrono::milliseconds answer_retry_delay(std::uint32_t attempt, std::uint64_t retry_after_seconds) {
  // Capping the shift at 20 keeps it within the 64-bit range for any attempt number.
  const std::chrono::milliseconds backoff{500LL << std::min<std::uint32_t>(attempt, 20)};
  const std::chrono::milliseconds after{static_cast<std::int64_t>(std::min<std::uint64_t>(retry_after_seconds, 30)) *
                                        1000};
  return std::max(backoff, after);
}

// Starts one doubling later than answer_retry_delay: attempt 0 waits 1000 ms, attempt 1 waits 2000
// ms.
std::chrono::milliseconds failure_retry_delay(std::uint32_t attempt) {
  return std::chrono::milliseconds{500LL << std::min<std::uint32_t>(attempt + 1, 20)};
}

// The boundary must not occur in a field or in the audio, since it is not checked here and a
// receiver would end the part there. The same boundary has to be announced in the request's
// content type.
std::string multipart_form(const AudioBody& body, std::string_view boundary) {
  std::string out;
  out.reserve(body.payload.size() + 1024);
  for (const auto& [name, value] : body.fields) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += name;
    out += "\"\r\n\r\n";
    out += value;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.";
  out += extension(body.payload.format());
  out += "\"\r\nContent-Type: ";
  out += media_type(body.payload.format());
  out += "\r\n\r\n";
  out += body.payload.bytes();
  // This line break belongs to the delimiter, not to the audio; the two dashes after the last
  // boundary close the form.
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
  return out;
}

// Every verdict gives the same error code, so callers tell the cases apart by the text alone. The
// host is used just for BlockedHost.
AppError EgressFirewall::block_error(EgressVerdict verdict, std::string_view host) {
  std::string message;
  std::string recovery;
  switch (verdict) {
    case EgressVerdict::BlockedHost:
      message = "El destino «" + std::string(host) + "» no está en la lista de destinos permitidos.";
      recovery = "Revisa los destinos permitidos en Ajustes › Privacidad y red.";
      break;
    case EgressVerdict::BlockedContentType:
      message =
          "El contenido de esta petición no está permitido: solo sale texto, o audio hacia el servicio de "
          "transcripción, y dentro del tamaño máximo.";
      recovery = "El vídeo y las imágenes nunca salen del equipo. Reduce el texto o divide la operación.";
      break;
    case EgressVerdict::BlockedPrivacy:
      message = "Hay posibles datos personales pendientes de revisar.";
      recovery = "Revisa los hallazgos de privacidad antes de enviar.";
      break;
    case EgressVerdict::BlockedNoConsent:
      message = "Falta tu autorización para enviar este texto a un proveedor externo.";
      recovery = "Revisa la vista previa del texto y autoriza el envío.";
      break;
    case EgressVerdict::BlockedOfflineMode:
      message = "El modo sin conexión está activado: no sale ninguna petición del equipo.";
      recovery = "Desactiva el modo sin conexión en Ajustes para consultar fuentes externas.";
      break;
    case EgressVerdict::BlockedScheme:
    // Allowed is no refusal; it is listed so that the switch handles it, and shares the address
    // text.
    case EgressVerdict::Allowed:
      message = "La dirección de destino no es válida o no usa HTTPS.";
      recovery = "Usa una dirección https:// válida.";
      break;
  }
  return AppError::make(ErrorCode::EgressBlocked, std::move(message)).with_recovery(std::move(recovery));
}

}  // namespace core::egress
