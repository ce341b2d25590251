/*
 * Answers what the machine can record and steers the active recording session. Free functions
 * handle preparation: normalise cleans a configuration, while bytes_per_minute and free_bytes_at
 * supply the figures disk_check judges. The Engine methods share one optional actor handle guarded
 * by active_m_, so at most one session is active. Session commands pass through require and handle
 * to reach that actor, and a successful stop or cancel then clears it through release. status
 * falls back to the store when no live answer is available.
 */
#include "capture/engine/engine.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored_capture.hpp"
#include "capture/session/folder.hpp"

namespace capture::engine {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::capability::Availability;
using contracts::capability::Capability;
using namespace contracts::capture;

namespace {

constexpr std::string_view kLogModule = "capture::engine";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = core::log::get(kLogModule);
  return l;
}

// Lower is better. merge_capabilities compares these numbers to choose between adapters that
// report the same capability, so the order of the cases is a policy and not just a listing.
int rank(Availability a) {
  switch (a) {
    case Availability::Available:
      return 0;
    case Availability::Degraded:
      return 1;
    case Availability::Untested:
      return 2;
    case Availability::Experimental:
      return 3;
    case Availability::MissingRequirement:
      return 4;
    case Availability::Unsupported:
      return 5;
  }
  // Reached only by a value outside the enumerators, which then ranks with the worst.
  return 5;
}

// Capabilities that belong to the engine rather than to an adapter. The texts are shown to users,
// so availability and message have to change together when a feature does.
std::vector<Capability> engine_rows() {
  return {
      {"capture.recovery", "Recuperación tras cierre inesperado", Availability::Available,
       "Segmentos durables de 2 s con diario y manifiesto atómico. Probado con cierre forzado del proceso de captura "
       "y del backend (fuentes sintéticas).",
       "segmentos Matroska + journal.jsonl"},
      {"encode.hw", "Codificación por hardware", Availability::Unsupported,
       "Los originales se codifican por software (libx264). La aceleración por hardware todavía no se usa en la "
       "captura.",
       "libx264"},
      {"prompter.floating", "Teleprompter flotante siempre visible", Availability::Unsupported,
       "No implementado en esta versión: el teleprompter se superpone a la vista previa dentro de la ventana de "
       "Lumivale.",
       "sin implementar"},
      {"gaze.indicator", "Indicador de mirada a cámara", Availability::Unsupported,
       "No disponible en esta versión. No se ha implementado ningún seguimiento facial: preferimos no ofrecer un "
       "indicador sin validar con personas reales.",
       "sin implementar"},
      {"gaze.correction", "Corrección de mirada", Availability::Unsupported,
       "Función experimental no disponible: no existe una implementación local validada (calidad, licencia de "
       "modelo y artefactos). No se aplica ningún filtro y la exportación normal no depende de ella.",
       "sin implementar"},
      {"capture.browser", "Captura desde el navegador de desarrollo", Availability::Unsupported,
       "El adaptador de navegador (MediaRecorder) no está implementado. En el navegador de desarrollo la captura la "
       "hace el backend local con los mismos adaptadores que la aplicación de escritorio.",
       "sin implementar"},
  };
}

AppError not_active() {
  return AppError::make(ErrorCode::Conflict, "Esa sesión no está activa en este momento.")
      .with_recovery("Prepara de nuevo la grabación o recupera la sesión desde Inicio.");
}

}  // namespace

PreflightCheck check(std::string id, std::string label, CheckOutcome outcome, std::string message,
                     std::optional<std::string> recovery) {
  return {std::move(id), std::move(label), outcome, std::move(message), std::move(recovery)};
}

// Compares whole words in the second column, so a name that is only a prefix of another, or
// appears in a description, does not match. In " V....D libx264 H.264" the first word holds the
// flags and the second is the name.
bool lists_encoder(std::string_view listing, std::string_view name) {
  while (!listing.empty()) {
    const auto nl = listing.find('\n');
    // On a last line without a line feed, nl is npos: substr then takes the rest, and listing
    // becomes empty, which ends the loop.
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The second white-space separated word.
    int word = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i >= line.size()) break;
      const auto start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (++word == 2) {
        if (line.substr(start, i - start) == name) return true;
        // The second word was something else, so the rest of this line is ignored and the outer
        // loop moves to the next one.
        break;
      }
    }
  }
  return false;
}

// Starts an ffmpeg child on each call. A missing tool or a failed run reads the same as an encoder
// that is not listed.
bool has_encoder(std::string_view name) {
  auto exe = core::proc::ffmpeg();
  if (!exe) return false;
  auto out = core::proc::run(*exe, {"-hide_banner", "-encoders"}, {});
  if (!out || !out->success) return false;
  return lists_encoder(core::proc::utf8_lossy(out->stdout), name);
}

contracts::Result<RecordingConfig> normalise(RecordingConfig config) {
  // Zero means "use the default" and has to be handled before the clamp, which would otherwise
  // turn it into 1000. Other values are pulled into 1 to 10 s: 500 becomes 1000 and 60000 becomes
  // 10000.
  if (config.segment_ms == 0) config.segment_ms = 2000;
  config.segment_ms = std::clamp<std::uint32_t>(config.segment_ms, 1000, 10000);
  config.title = std::string(core::proc::trim_ws(config.title));
  if (config.title.empty()) config.title = "Sesión sin título";
  // Click tracks are removed before the emptiness check, so a request holding nothing but clicks
  // is refused like an empty one.
  std::erase_if(config.tracks, [](const TrackRequest& t) { return t.kind == TrackKind::Clicks; });
  if (config.tracks.empty()) {
    return tl::unexpected(
        AppError::make(ErrorCode::InvalidInput, "Elige al menos una cámara, un micrófono o una pantalla."));
  }
  // Each pair is compared once. Microphone and system audio are different kinds, so they may be
  // recorded together, but two microphones may not.
  for (std::size_t i = 0; i < config.tracks.size(); ++i) {
    for (std::size_t j = i + 1; j < config.tracks.size(); ++j) {
      if (config.tracks[i].kind == config.tracks[j].kind) {
        return tl::unexpected(
            AppError::make(ErrorCode::InvalidInput, "Solo se admite una pista de cada tipo por sesión."));
      }
    }
  }
  return config;
}

// An estimate, not a limit. One kbps is 125 bytes per second, or 7500 per minute, so the default
// 8000 kbps camera takes 60,000,000 bytes. A screen is counted at 60 % of that, and each audio
// track at a fixed amount whatever the video rate.
std::int64_t bytes_per_minute(const RecordingConfig& config) {
  const std::int64_t k = config.video_kbps_estimate == 0 ? 8000 : config.video_kbps_estimate;
  std::int64_t sum = 0;
  for (const auto& t : config.tracks) {
    switch (t.kind) {
      case TrackKind::Camera:
        sum += k * 7500;
        break;
      case TrackKind::Screen:
        sum += k * 4500;
        break;
      case TrackKind::Microphone:
      case TrackKind::SystemAudio:
        sum += 17'280'000;
        break;
      default:
        break;
    }
  }
  return sum;
}

std::pair<PreflightCheck, double> disk_check(std::int64_t free_bytes, std::uint64_t reserve_mib,
                                             std::int64_t per_minute) {
  constexpr std::uint64_t kMib = 1'048'576;
  std::int64_t usable = 0;
  // The bound on reserve_mib keeps the multiplication below from overflowing. A reserve too large
  // to express, or a free_bytes of zero or less, leaves nothing usable, so the -1 that
  // free_bytes_at returns on failure ends as an error result.
  if (free_bytes > 0 && reserve_mib <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kMib) {
    const auto reserve = static_cast<std::int64_t>(reserve_mib * kMib);
    usable = free_bytes > reserve ? free_bytes - reserve : 0;
  }
  // With 10 GiB free, a reserve of 1024 MiB and 77,280,000 bytes per minute, 9,663,676,416 bytes
  // are usable, which is about 125 minutes. A rate of zero gives zero minutes and so an error, not
  // a division by zero.
  const double minutes = per_minute > 0 ? static_cast<double>(usable) / static_cast<double>(per_minute) : 0.0;
  const double mb = static_cast<double>(per_minute) / static_cast<double>(kMib);
  const auto whole = [](double v) { return fmt::format("{}", static_cast<std::int64_t>(std::round(v))); };
  const std::string id = "disk";
  const std::string label = "Espacio en disco";
  // The thresholds test the exact value while the message shows a rounded one: 1.6 minutes is an
  // error although the text says 2. Exactly 2.0 is already a warning, and exactly 35.0 is fine.
  if (minutes < 2.0) {
    return {check(id, label, CheckOutcome::Error,
                  fmt::format("No hay espacio suficiente en el destino: caben unos {} min (≈ {} MB por minuto).",
                              whole(minutes), whole(mb)),
                  "Libera espacio o elige otra carpeta de destino."),
            minutes};
  }
  if (minutes < 35.0) {
    return {check(id, label, CheckOutcome::Warning,
                  fmt::format("Espacio justo: caben unos {} min (≈ {} MB por minuto). Una sesión de 30 min podría no "
                              "entrar.",
                              whole(minutes), whole(mb)),
                  "Libera espacio o elige otro destino antes de una sesión larga. Si el espacio se agota, la "
                  "grabación se detiene de forma segura."),
            minutes};
  }
  // The cap of 9999 applies only to the text; the caller still receives the real number of
  // minutes.
  return {check(id, label, CheckOutcome::Ok,
                fmt::format("Caben unos {} min de grabación (≈ {} MB por minuto).", whole(std::min(minutes, 9999.0)),
                            whole(mb))),
          minutes};
}

std::int64_t free_bytes_at(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return -1;
  // Uses the blocks available to unprivileged processes, counted in units of f_frsize. The product
  // is formed in 128 bits because two 64-bit factors could overflow, then limited to what the
  // return type holds.
  const auto avail = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return avail > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(avail);
}

// Keeps one row per id, at the position where the id first appeared. A later adapter replaces it
// only with a strictly better rank, so on a tie the earlier adapter's message and details stay.
std::vector<Capability> merge_capabilities(const std::vector<std::vector<Capability>>& per_adapter) {
  std::vector<Capability> out;
  for (const auto& rows : per_adapter) {
    for (const auto& row : rows) {
      auto it = std::find_if(out.begin(), out.end(), [&](const Capability& c) { return c.id == row.id; });
      if (it == out.end()) {
        out.push_back(row);
      } else if (rank(row.availability) < rank(it->availability)) {
        *it = row;
      }
    }
  }
  // Engine rows go last and are not compared by id with those of the adapters.
  for (auto& row : engine_rows()) out.push_back(std::move(row));
  return out;
}

// The order of adapters_ carries through to the merge, where it settles ties.
std::vector<Capability> Engine::capabilities() const {
  std::vector<std::vector<Capability>> rows;
  rows.reserve(adapters_.size());
  for (const auto& a : adapters_) rows.push_back(a->capabilities());
  return merge_capabilities(rows);
}

// An empty session_id asks for whichever session is active; a different id gives none and leaves
// the active one alone. The handle is returned as a copy, so callers talk to the actor after
// active_m_ has been released.
std::optional<actor::ActorHandle> Engine::handle(const std::optional<std::string>& session_id) {
  std::lock_guard lock(active_m_);
  if (!active_) return std::nullopt;
  // A session can end without a stop or cancel passing through here. Its handle is dropped on the
  // next lookup, so an ended session is not reported as active.
  if (active_->ended()) {
    active_.reset();
    return std::nullopt;
  }
  if (!session_id || *session_id == active_->session_id()) return *active_;
  return std::nullopt;
}

// Turns a missing handle into the Conflict error that the session commands return to their
// callers.
contracts::Result<actor::ActorHandle> Engine::require(std::string_view session_id) {
  auto h = handle(std::string(session_id));
  if (!h) return tl::unexpected(not_active());
  return std::move(*h);
}

// The id is compared again because the lock is not held while the actor stops or cancels. Clearing
// without the check could drop a different session that became active in the meantime.
void Engine::release(std::string_view session_id) {
  std::lock_guard lock(active_m_);
  if (active_ && active_->session_id() == session_id) active_.reset();
}

contracts::Result<std::pair<std::filesystem::path, std::string>> Engine::session_root(
    core::context::AppContext& ctx, const RecordingConfig& config, std::string_view session_id) {
  // An explicit project must be found by its id; the default project is used only when the
  // configuration names none, so a wrong id is an error and not a silent change of project.
  auto project = config.project_id ? core::projects::get(*ctx.db, *config.project_id)
                                   : core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return tl::unexpected(project.error());
  std::filesystem::path base;
  // A destination of nothing but white space counts as unset. Any other one must pass
  // ensure_allowed, and the path that call returns is used as the base, not the requested text.
  if (config.destination_dir && !core::proc::trim_ws(*config.destination_dir).empty()) {
    auto allowed = ctx.paths->ensure_allowed(std::filesystem::path(*config.destination_dir));
    if (!allowed) return tl::unexpected(allowed.error());
    base = *allowed;
  } else {
    base = std::filesystem::path(project->root_dir) / "originales";
  }
  const auto name = session::session_dir_name(config.title, session_id, std::chrono::system_clock::now());
  return std::pair{base / name, project->id};
}

contracts::Result<RecordingSession> Engine::start(std::string_view session_id) {
  auto h = require(session_id);
  if (!h) return tl::unexpected(h.error());
  return h->start();
}

contracts::Result<RecordingSession> Engine::pause(std::string_view session_id) {
  auto h = require(session_id);
  if (!h) return tl::unexpected(h.error());
  return h->pause();
}

contracts::Result<RecordingSession> Engine::resume(std::string_view session_id) {
  auto h = require(session_id);
  if (!h) return tl::unexpected(h.error());
  return h->resume();
}

contracts::Result<RecordingSession> Engine::stop(std::string_view session_id) {
  auto h = require(session_id);
  if (!h) return tl::unexpected(h.error());
  auto s = h->stop();
  // The handle is released only after success. If stopping fails, the session remains reachable
  // and the caller can issue stop or cancel again.
  if (s) release(session_id);
  return s;
}

contracts::Status Engine::cancel(std::string_view session_id) {
  auto h = require(session_id);
  if (!h) return tl::unexpected(h.error());
  auto st = h->cancel();
  // Follows the same rule as stop: a failed cancel leaves the handle in place.
  if (st) release(session_id);
  return st;
}

contracts::Result<SessionMarker> Engine::marker(actor::MarkerArgs args) {
  // The session id must be read before args is moved into the actor call below.
  auto h = require(args.session_id);
  if (!h) return tl::unexpected(h.error());
  return h->marker(std::move(args));
}

contracts::Result<types::CaptureStatus> Engine::status(core::context::AppContext& ctx,
                                                       const std::optional<std::string>& session_id) {
  types::CaptureStatus out;
  if (auto h = handle(session_id)) {
    // The wait is bounded by kStatusWait, so a busy actor cannot hold up a status request
    // indefinitely. Without a snapshot in time, control falls through to the stored record and
    // active is left unset.
    if (auto snap = h->snapshot_within(kStatusWait)) {
      out.session = std::move(snap->session);
      out.active = true;
      out.meters = std::move(snap->meters);
      out.preview_streams = h->previews();
      return out;
    }
  }
  // With an id, the stored session is returned, or the store's error. Without one and with no live
  // answer, the result is a default status and not an error.
  if (session_id) {
    auto found = ctx.store->find<RecordingSession>(*session_id);
    if (!found) return tl::unexpected(found.error());
    out.session = std::move(*found);
  }
  return out;
}

// Results are grouped by kind first and by adapter within each kind. Omitting the kind queries the
// five listed here.
std::vector<CaptureDevice> Engine::devices(std::optional<DeviceKind> kind) {
  std::vector<DeviceKind> kinds;
  if (kind) {
    kinds.push_back(*kind);
  } else {
    kinds = {DeviceKind::Camera, DeviceKind::Microphone, DeviceKind::AudioOutput, DeviceKind::Screen,
             DeviceKind::Window};
  }
  std::vector<CaptureDevice> out;
  for (auto k : kinds) {
    for (const auto& a : adapters_) {
      auto list = a->list_devices(k);
      if (!list) {
        // One failing adapter is logged and skipped so that the others still contribute. An empty
        // result can therefore mean either no devices or failed queries, and only the log tells
        // them apart.
        logger()->warn("no se pudieron enumerar dispositivos backend={} error={}", diagnostic(a->backend()),
                       list.error().log_text());
        continue;
      }
      for (auto& d : *list) out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace capture::engine
