// The recording preflight: checks, the session folder, the actor with its live preview and the
// wait for the devices to deliver image and sound.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "capture/engine/engine.hpp"
#include "capture/ffargs/ffargs.hpp"
#include "contracts/ids.hpp"
#include "core/platform/platform.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/text.hpp"

namespace capture::engine {

using contracts::AppError;
using contracts::ErrorCode;
using namespace contracts::capture;
namespace fs = std::filesystem;

namespace {

// What a track kind contributes: the id and label of its checks, and the codec name stored in its
// Track.
struct KindRow {
  std::string_view id;
  std::string_view label;
  std::string_view codec;
};

// The default branch stands for system audio. Clicks would land there too, but normalise drops
// those tracks before this is called.
KindRow kind_row(TrackKind kind) {
  switch (kind) {
    case TrackKind::Camera:
      return {"camera", "Cámara", "h264"};
    case TrackKind::Screen:
      return {"screen", "Pantalla", "h264"};
    case TrackKind::Microphone:
      return {"microphone", "Micrófono", "pcm_s24le"};
    default:
      return {"system-audio", "Audio del sistema", "pcm_s24le"};
  }
}

// Clicks is neither video nor audio, so these two tests are not each other's opposite.
bool is_video(TrackKind k) { return k == TrackKind::Camera || k == TrackKind::Screen; }
bool is_audio(TrackKind k) { return k == TrackKind::Microphone || k == TrackKind::SystemAudio; }

// The device check is built in three places of the wait loop; shared constants keep its id and
// label the same whatever the outcome.
constexpr std::string_view kDevicesId = "devices";
constexpr std::string_view kDevicesLabel = "Apertura de dispositivos";
constexpr std::string_view kDevicesRecovery =
    "Comprueba que el dispositivo no esté en uso por otra aplicación y vuelve a comprobar.";

// Makes the parents of `dir`, then `dir` itself with mkdir: a folder already there is an error, so
// that a later cancel only ever removes what this preflight made.
contracts::Status make_session_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return tl::unexpected(AppError::from_io(ec, dir.parent_path().string()));
  // The mode is narrowed by the process umask. errno is read straight after the failure, before
  // another call can change it.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    return tl::unexpected(AppError::from_io(std::error_code(errno, std::generic_category()), dir.string()));
  }
  return {};
}

struct Slot {
  std::string id;
  std::string label;
};

}  // namespace

// Problems are reported in two ways. A conflict, an invalid request or a failure to run the
// session returns an error; anything the user can read as a check goes into result.checks and the
// function returns normally, with a session only when no check has the Error outcome. The new
// actor enters the slot as the very last step, so every earlier exit leaves the slot without it.
contracts::Result<types::PreflightResult> Engine::preflight(std::shared_ptr<core::context::AppContext> ctx,
                                                            RecordingConfig request) {
  // Held for the whole call, including the wait for the devices, so a second preflight queues
  // behind this one. It is separate from active_m_, which this function itself locks only to store
  // the new handle.
  std::lock_guard preflight_lock(preflight_m_);

  // 1. An earlier actor is cancelled unless it is recording.
  if (auto earlier = handle()) {
    auto snap = earlier->snapshot();
    if (!snap) return tl::unexpected(snap.error());
    const auto st = snap->session.state;
    // In these three states the earlier session holds recorded material, so the new request is
    // refused. In other states, such as a finished preflight that was never started, it can be
    // cancelled.
    if (st == RecordingState::Recording || st == RecordingState::Paused || st == RecordingState::Finalizing) {
      return tl::unexpected(AppError::make(ErrorCode::Conflict, "Ya hay una grabación en curso.")
                                .with_recovery("Detén la grabación actual antes de preparar otra."));
    }
    (void)earlier->cancel();
    // Released by id, so the slot is emptied only if it still holds that session's actor.
    release(earlier->session_id());
  }

  // 2. The request.
  auto normal = normalise(std::move(request));
  // An unusable request ends here as an error, not as a check. Past this point the config has at
  // least one track, no two of the same kind and a segment length within 1000..10000 ms.
  if (!normal) return tl::unexpected(normal.error());
  RecordingConfig config = std::move(*normal);

  types::PreflightResult result;
  auto& checks = result.checks;

  // 3-4. FFmpeg and its encoder.
  const auto version = core::proc::ffmpeg_version();
  // A missing FFmpeg does not end the preflight: the remaining checks still run, so the user sees
  // all the problems in one pass.
  if (version) {
    checks.push_back(check("ffmpeg", "Motor de captura", CheckOutcome::Ok, *version));
  } else {
    checks.push_back(check("ffmpeg", "Motor de captura", CheckOutcome::Error, "No se ha encontrado FFmpeg en este equipo.",
                           "Instala FFmpeg (versión 5 o posterior) y vuelve a comprobar."));
  }
  const bool any_video = std::any_of(config.tracks.begin(), config.tracks.end(),
                                     [](const TrackRequest& t) { return is_video(t.kind); });
  // Asked only when FFmpeg answered, since otherwise the encoder would add a second error with the
  // same cause. Audio tracks are written as PCM and don't need libx264.
  if (any_video && version && !has_encoder("libx264")) {
    checks.push_back(check("encoder", "Codificador de vídeo", CheckOutcome::Error,
                           "La instalación de FFmpeg no incluye libx264, necesario para grabar el vídeo original.",
                           "Instala una compilación completa de FFmpeg."));
  }

  // 5-6. The session id, the tracks and their inputs.
  const std::string session_id = contracts::ids::new_id();
  // tracks and plans grow together and share the track id. A request whose adapter or input fails
  // adds an Error check and enters neither list; that check later blocks the session.
  std::vector<Track> tracks;
  std::vector<ffargs::InputPlan> plans;
  for (const auto& req : config.tracks) {
    const auto row = kind_row(req.kind);
    auto adapter = adapters::adapter_for(adapters_, req.device_id);
    if (!adapter) {
      checks.push_back(check(std::string(row.id), std::string(row.label), CheckOutcome::Error, adapter.error().message,
                             adapter.error().recovery));
      continue;
    }
    auto input = (*adapter)->input_for(req);
    if (!input) {
      checks.push_back(check(std::string(row.id), std::string(row.label), CheckOutcome::Error, input.error().message,
                             input.error().recovery));
      continue;
    }
    const auto device = adapters::find_device(**adapter, req);
    // Without a chosen mode the plan assumes 30 frames per second. Audio plans carry the number
    // too, but the argument builders read it only for video.
    const float fps = req.video_mode ? req.video_mode->fps : 30.0f;
    Track t;
    t.id = contracts::ids::new_id();
    t.session_id = session_id;
    t.kind = req.kind;
    t.backend = (*adapter)->backend();
    t.device_id = req.device_id;
    // A device that cannot be found is not an error at this point; its id serves as the label.
    t.device_label = device ? device->label : req.device_id;
    t.dir = std::string(track_dir_name(req.kind));
    t.codec = std::string(row.codec);
    t.container = "matroska";
    // Width and height are filled only from a chosen mode, so a video track without one has a
    // frame rate but no size.
    if (req.video_mode) {
      t.width = req.video_mode->width;
      t.height = req.video_mode->height;
    }
    if (is_video(req.kind)) t.fps = fps;
    if (is_audio(req.kind)) t.sample_rate = 48000;
    t.offset_ns = 0;
    t.clock_source = input->clock_source;
    t.health = TrackHealth::Ok;
    t.synthetic = t.backend == CaptureBackend::Synthetic;
    // The plan copies the id and folder out of t, so it has to be built before t is moved into
    // tracks.
    plans.push_back({t.id, *input, t.dir, fps, req.kind});
    tracks.push_back(std::move(t));
    if (device && device->latency_uncalibrated) {
      checks.push_back(
          check("latency", std::string(row.label), CheckOutcome::Warning,
                "Este dispositivo (Bluetooth) introduce una latencia que no se puede calibrar automáticamente.",
                "Para una sincronía fiable entre voz e imagen usa un micrófono por cable o USB."));
    }
  }

  // 7. Each back end's own checks, once.
  std::vector<CaptureBackend> asked;
  // Several tracks can share a back end, and its preflight receives the whole config, so asking
  // once per track would repeat the same checks.
  for (const auto& req : config.tracks) {
    auto adapter = adapters::adapter_for(adapters_, req.device_id);
    // The track loop has already added an Error check for this request.
    if (!adapter) continue;
    const auto backend = (*adapter)->backend();
    if (std::find(asked.begin(), asked.end(), backend) != asked.end()) continue;
    asked.push_back(backend);
    if (auto own = (*adapter)->preflight(config)) {
      for (auto& c : *own) checks.push_back(std::move(c));
    }
  }

  // 8-9. Clicks are never recorded; a real screen warns about what it shows.
  const bool clicks_requested = config.record_clicks;
  // The wish is remembered above before the flag is cleared, because this config is the one handed
  // to the actor.
  config.record_clicks = false;
  bool screen = false;
  bool synthetic_screen = false;
  for (const auto& t : config.tracks) {
    if (t.kind != TrackKind::Screen) continue;
    screen = true;
    if (t.device_id.starts_with("synthetic:")) synthetic_screen = true;
  }
  // Neither outcome blocks: a synthetic screen gives NotApplicable and a real one a Warning.
  if (screen && clicks_requested) {
    if (synthetic_screen) {
      checks.push_back(check("clicks", "Metadatos de clic", CheckOutcome::NotApplicable,
                             "Con la pantalla sintética no hay clics que registrar."));
    } else {
      checks.push_back(check("clicks", "Metadatos de clic", CheckOutcome::Warning,
                             "Esta plataforma no permite registrar clics globales: se grabará sin ellos (no se simulan).",
                             "El zoom automático por clics no estará disponible para esta sesión; podrás añadir zooms "
                             "a mano."));
    }
  }
  if (screen && !synthetic_screen) {
    checks.push_back(check("screen-privacy", "Contenido de la pantalla", CheckOutcome::Warning,
                           "Todo lo que se vea en la zona elegida quedará grabado. Cierra historias clínicas, correo y "
                           "notificaciones antes de empezar.",
                           "Podrás difuminar zonas en Vorizur, pero la revisión final de privacidad es tuya."));
  }

  // 10-12. Estimate, destination and disk.
  const auto per_minute = bytes_per_minute(config);
  // For a camera with no estimate and a microphone: 8000 × 7500 + 17 280 000 = 77 280 000 bytes
  // per minute.
  result.estimated_bytes_per_minute = per_minute;
  // -1 means unreadable. These two values stand when the destination fails, since the disk is then
  // not measured.
  result.disk_free_bytes = -1;
  result.estimated_minutes_available = 0;
  std::optional<fs::path> folder;
  std::string project_id;
  // The folder is made only when session_root gave a path, and the disk is measured only once the
  // folder exists. Each failure becomes a check and not an early return.
  if (auto root = session_root(*ctx, config, session_id); !root) {
    checks.push_back(
        check("destination", "Carpeta de destino", CheckOutcome::Error, root.error().message, root.error().recovery));
  } else if (auto made = make_session_dir(root->first); !made) {
    checks.push_back(check("destination", "Carpeta de destino", CheckOutcome::Error, made.error().message,
                           "Elige una carpeta en la que puedas escribir."));
  } else {
    // Set only when this call made the folder, which is what allows the blocked path below to
    // remove it.
    folder = root->first;
    project_id = root->second;
    result.disk_free_bytes = free_bytes_at(*folder);
    auto [disk, minutes] = disk_check(result.disk_free_bytes, config.min_free_disk_mib, per_minute);
    checks.push_back(std::move(disk));
    // Infinity or NaN becomes 9999, so the result always carries a finite number of minutes.
    result.estimated_minutes_available = std::isfinite(minutes) ? minutes : 9999.0;
  }

  // 13. Anything blocking: no session.
  const bool blocked = std::any_of(checks.begin(), checks.end(),
                                   [](const PreflightCheck& c) { return c.outcome == CheckOutcome::Error; });
  // Warnings do not block. The test for empty plans keeps an actor from being spawned with no
  // input at all.
  if (blocked || plans.empty()) {
    if (folder) {
      std::error_code ec;
      fs::remove(*folder, ec);  // only when empty
    }
    return result;
  }

  // 14-16. The session record.
  RecordingSession session;
  session.schema_version = 1;
  session.id = session_id;
  session.project_id = project_id;
  session.title = config.title;
  session.state = RecordingState::Preflight;
  // The record holds text, so bytes of the path that are not UTF-8 may be altered here. The actor
  // is given the original path, not this string.
  session.root_dir = core::proc::utf8_lossy(folder->string());
  session.started_at = contracts::ids::now_ts();
  session.duration_ns = 0;
  session.segment_ms = config.segment_ms;
  session.tracks = std::move(tracks);
  session.recovered = false;
  session.app_version = "1.0.0";
  session.platform = "linux/" + core::platform::display_server();

  // 17. The actor and its preview.
  std::error_code ec;
  // FFmpeg does not create folders for its outputs. The progress, meter and still files go to .tmp
  // and the segments to each track's folder, so all of them must exist before the actor starts.
  fs::create_directories(*folder / ".tmp", ec);
  if (ec) return tl::unexpected(AppError::from_io(ec, (*folder / ".tmp").string()));
  for (const auto& p : plans) {
    fs::create_directories(*folder / p.dir, ec);
    if (ec) return tl::unexpected(AppError::from_io(ec, (*folder / p.dir).string()));
  }
  // The FFmpeg version decides which option name the recording arguments use for constant frame
  // rate.
  const bool legacy = version ? ffargs::legacy_vsync(*version) : false;
  auto h = actor::spawn_actor({ctx, session, config, plans, *folder, legacy});
  if (!h) return tl::unexpected(h.error());

  // 18. Image and sound within 6 s.
  const bool want_audio = std::any_of(plans.begin(), plans.end(), [](const auto& p) { return is_audio(p.kind); });
  // The clock starts once the actor has been spawned, so the earlier checks don't use up the 6
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  std::optional<PreflightCheck> devices;
  while (!devices) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto snap = h->snapshot();
    if (!snap) return tl::unexpected(snap.error());
    // A reported failure ends the wait at once, with its own message and recovery instead of the
    // timeout text.
    if (snap->failure) {
      devices = check(std::string(kDevicesId), std::string(kDevicesLabel), CheckOutcome::Error,
                      fmt::format("{} ({})", snap->failure->message, diagnostic(snap->failure->kind)),
                      snap->failure->recovery);
      break;
    }
    // A medium that was not requested counts as delivered, so an audio-only session doesn't wait
    // for frames. For sound a measured peak is enough, however low: a quiet room passes.
    const bool image = !any_video || snap->preview_frames > 0;
    const bool sound = !want_audio || snap->meters.audio_peak_db.has_value();
    // Tested before the deadline, so devices that answer in the last snapshot still pass. With
    // neither true and time left, the loop polls again after 150 ms.
    if (image && sound) {
      devices = check(std::string(kDevicesId), std::string(kDevicesLabel), CheckOutcome::Ok,
                      "Los dispositivos responden: hay imagen y señal de audio.");
    } else if (std::chrono::steady_clock::now() > deadline) {
      // When both image and sound are missing, the message names the image.
      devices = check(std::string(kDevicesId), std::string(kDevicesLabel), CheckOutcome::Error,
                      image ? "El micrófono no ha entregado señal en 6 segundos."
                            : "La cámara o la pantalla no han entregado imagen en 6 segundos.",
                      std::string(kDevicesRecovery));
    }
  }
  // The outcome is read before the check is moved into the list.
  const bool ok = devices->outcome == CheckOutcome::Ok;
  checks.push_back(std::move(*devices));

  // 19. Devices silent or failing: the actor goes.
  if (!ok) {
    (void)h->cancel();
    // The checks explain the refusal, so this is a normal result without a session.
    return result;
  }

  // 20-21. Ready, and kept.
  auto ready = h->ready();
  // ready() must succeed before the handle is stored; a session that could not become ready is
  // never offered to the other operations.
  if (!ready) return tl::unexpected(ready.error());
  {
    // The lock covers just the assignment, so other users of the slot were not held up during the
    // device wait.
    std::lock_guard lock(active_m_);
    active_ = *h;
  }
  result.session = std::move(*ready);
  result.ready = true;
  result.preview_streams = h->previews();
  return result;
}

}  // namespace capture::engine
