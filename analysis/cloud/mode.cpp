/*
 * Keeps the choice between local and cloud transcription and works out which relay address
 * applies. mode_info ties the parts together: it reads the stored mode, builds the cloud row from
 * the firewall's offline state, looks for the local program and model, and passes the text from
 * relay_base through parse_base to get a host to show. relay_base returns an address as stored, so
 * a caller that needs a checked one has to run parse_base on it. No state is kept here between
 * calls.
 */
#include "analysis/cloud/mode.hpp"

#include "analysis/models/catalogue.hpp"
#include "core/context/context.hpp"
#include "core/egress/firewall.hpp"
#include "core/proc/tools.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"

namespace analysis::cloud {

using contracts::AppError;
using contracts::capability::Availability;
using contracts::capability::Capability;

std::string default_relay_base() { return "https://" + std::string(core::egress::kRelayAudioHost); }

contracts::Result<TranscriptionMode> mode(core::context::AppContext& ctx) {
  auto raw = core::settings::get_raw(*ctx.db, kModeSetting);
  if (!raw) {
    // Text that is not JSON is an unreadable value, not a failed read.
    if (raw.error().code == contracts::ErrorCode::InvalidInput) return TranscriptionMode::Local;
    return contracts::fail(std::move(raw).error());
  }
  // Two layers are unwrapped here: the outer result says whether the read worked, the inner
  // optional whether a value is stored.
  if (!raw->has_value()) return TranscriptionMode::Local;
  auto value = contracts::json::from_value<TranscriptionMode>(**raw);
  // A value that does not convert to the enum falls back to local as well, so only a readable
  // "cloud" can select the relay.
  if (!value) return TranscriptionMode::Local;
  return *value;
}

contracts::Status set_mode(core::context::AppContext& ctx, TranscriptionMode value) {
  return core::settings::set(*ctx.db, kModeSetting, value);
}

Capability cloud_capability(bool offline) {
  Capability row;
  row.id = "asr.cloud";
  row.label = "Transcripción en la nube";
  row.implementation = "Lumivale Cloud (relé) · Ogg/Opus 16 kHz";
  if (offline) {
    row.availability = Availability::MissingRequirement;
    row.note = "El modo sin conexión está activado: no se envía audio. Desactívalo o transcribe en este equipo.";
  } else {
    row.availability = Availability::Untested;
    row.note =
        "El audio de la grabación (solo audio, nunca vídeo) se envía al servicio de Lumivale para transcribirlo. "
        "Probado solo contra un servicio simulado. Los tiempos por palabra pueden ser estimados y la "
        "transcripción puede contener errores: revísala.";
  }
  return row;
}

Capability cloud_capability(core::context::AppContext& ctx) {
  // A context without a firewall object counts as not offline.
  return cloud_capability(ctx.egress && ctx.egress->offline_mode());
}

namespace {

AppError bad_base() {
  return AppError::make(contracts::ErrorCode::InvalidInput, "La dirección del servicio Lumivale Cloud no es válida.")
      .with_recovery("Debe ser una dirección https:// sin usuario ni contraseña.")
      .with_retryable(false);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

contracts::Result<RelayBase> parse_base(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);

  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return contracts::fail(bad_base());
  const auto scheme = text.substr(0, sep);
  const auto rest = text.substr(sep + 3);
  // Without a slash find gives npos, and substr then takes the whole rest as the authority.
  const auto authority = rest.substr(0, rest.find('/'));
  // Only the authority is searched for '@', so one inside the path is accepted.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return contracts::fail(bad_base());
  for (char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    // Controls, white space and non-ASCII would never match the firewall's host rules.
    if (ch == '#' || ch == '?' || c <= 0x20 || c >= 0x7F) return contracts::fail(bad_base());
  }

  std::string host;
  // An IPv6 address contains colons itself, so it is read up to the closing bracket; cutting at
  // the first ':' would leave just "[".
  if (authority.front() == '[') {
    const auto inner = authority.substr(1);
    host = "[" + std::string(inner.substr(0, inner.find(']'))) + "]";
  } else {
    // Drops the port: "Relay:8443" gives "Relay", which the loop below turns into "relay".
    host = std::string(authority.substr(0, authority.find(':')));
  }
  for (auto& ch : host) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  // An authority such as ":443" is not empty but leaves no host once the port is cut.
  if (host.empty() || host == "[]") return contracts::fail(bad_base());

  // The comparison relies on the lower-casing above, so "LOCALHOST" counts as local too.
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  // Plain http is accepted for this computer alone, so audio bound for another host needs https.
  if (!(scheme == "https" || (scheme == "http" && local))) return contracts::fail(bad_base());
  return RelayBase{std::string(text), std::move(host)};
}

// A missing row, a missing text and a blank text all lead to the built-in address; only database
// errors are returned as failures.
contracts::Result<std::string> relay_base(core::context::AppContext& ctx) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "SELECT base_url FROM ai_providers WHERE id = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(std::string_view("lumivale")); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (*row) {
    if (auto text = stmt->column_text(0)) {
      std::string_view trimmed(*text);
      while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
      while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
      // The trimmed view serves only the blank test. The stored text is returned with its spaces,
      // which parse_base removes.
      if (!trimmed.empty()) return *text;
    }
  }
  return default_relay_base();
}

contracts::Result<TranscriptionModeInfo> mode_info(core::context::AppContext& ctx, Capability local,
                                                   const ToolFinder& find_tool) {
  TranscriptionModeInfo info;
  info.local = std::move(local);
  auto current = mode(ctx);
  if (!current) return contracts::fail(std::move(current).error());
  info.mode = *current;
  info.cloud = cloud_capability(ctx);

  const auto program = find_tool ? find_tool("lumivale-asr") : core::proc::find_tool("lumivale-asr");
  if (program) {
    // A failure to read the default model is no reason to fail the summary.
    auto model = analysis::models::default_asr_model(ctx);
    // Both the program and a default model are needed; a null pointer means that no default model
    // was found.
    info.local_ready = model && *model != nullptr;
  }

  std::optional<RelayBase> relay;
  if (auto base = relay_base(ctx)) {
    if (auto parsed = parse_base(*base)) relay = std::move(*parsed);
  }
  // The fallback is dereferenced without a check, so the built-in host must stay one that
  // parse_base accepts.
  info.cloud_host = relay ? relay->host : (*parse_base(default_relay_base())).host;
  return info;
}

}  // namespace analysis::cloud
