// The frame scan of a recording: one track of a session sampled at a fixed interval, each frame
// read by the local OCR engine, the detections of consecutive frames merged into findings with a
// per-frame track, stored under subject ("session_frames", session id). Runs as the background
// job "privacy.scan_frames", queued by "privacy.scan_frames_start".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"
#include "privacy/service.hpp"

namespace privacy {

struct ScanFramesArgs {
  std::string session_id;
  std::string track_id;
  std::optional<std::uint32_t> every_ms;
  friend bool operator==(const ScanFramesArgs&, const ScanFramesArgs&) = default;
};
LUMI_JSON_RECORD_X(ScanFramesArgs, positional_tail(1), session_id, track_id, every_ms)

// The result of a frame scan and of an export scan.
struct FrameScanResult {
  std::uint32_t findings = 0;
  std::uint32_t critical = 0;
  std::uint32_t frames_analyzed = 0;
  std::uint32_t every_ms = 0;
  std::uint32_t discounted_burned = 0;
  bool superseded = false;
  std::string note;
  friend bool operator==(const FrameScanResult&, const FrameScanResult&) = default;
};
LUMI_JSON_RECORD(FrameScanResult, findings, critical, frames_analyzed, every_ms, discounted_burned, superseded, note)

inline constexpr std::string_view kFrameScanKind = "privacy.scan_frames";
inline constexpr std::string_view kFrameScanTitle = "Buscar datos personales en la grabación de pantalla";
inline constexpr std::string_view kSessionFramesSubject = "session_frames";
inline constexpr std::string_view kOcrStep = "Leyendo texto en pantalla (OCR local)";
inline constexpr std::string_view kFrameScanNote =
    "Se ha analizado un fotograma por intervalo: puede haber texto visible entre muestras o que el OCR no reconozca. "
    "Revisa el vídeo completo antes de publicarlo.";
inline constexpr std::string_view kNoVideoProcessor =
    "El procesado de vídeo no está disponible para extraer fotogramas.";
// The video processor's answer for a time at which the track recorded nothing; such times are
// skipped and not counted.
inline constexpr std::string_view kNoMaterialAtTime = "No hay material grabado en ese tramo de la pista.";
inline constexpr std::string_view kNoVideoProcessorRecovery = "Analiza el archivo exportado o revisa la pista a mano.";
inline constexpr std::uint32_t kDefaultEveryMs = 1000;
inline constexpr std::uint32_t kMinEveryMs = 100;
inline constexpr std::uint32_t kMaxEveryMs = 60000;

// The sampling interval in use: absent gives 1000, then held to 100..60000.
std::uint32_t sampling_interval(std::optional<std::uint32_t> every_ms);

// Counts the findings and the critical pending ones; the note is the fixed caveat.
FrameScanResult summarize(const std::vector<contracts::privacy::PrivacyFinding>& findings,
                          std::uint32_t frames_analyzed, std::uint32_t every_ms);

// The scan itself: every frame is read before anything is stored, so a failure or a cancellation
// leaves the session's stored findings as they were. Reconciles only the stored frame findings of
// the scanned track.
contracts::Result<FrameScanResult> scan_frames(const service::PrivacyService& service, core::context::AppContext& ctx,
                                               const ScanFramesArgs& args, contracts::traits::ProgressSink& progress);

// The job kind's body.
core::jobs::JobBody frame_scan_job(std::shared_ptr<const service::PrivacyService> service);

// "privacy.scan_frames_start": queues the job (or answers the active one for the same track).
void register_frame_scan_command(core::router::CommandRouter& router);

}  // namespace privacy
