/*
 * Samples one track of a recorded session at a fixed interval, reads the sampled frames with local
 * OCR and stores the personal data found as findings. The scan works in strict order: extract
 * images, read them, look for hits in each page, merge hits across frames, persist. Times, image
 * paths and pages are matched by index, so these sequences must stay in step. The job body turns a
 * JSON payload into arguments and the result back into JSON, and the router command only queues
 * that job.
 */
#include "privacy/frame_scan.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "contracts/capture_records.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_capture.hpp"
#include "privacy/finding_store.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/ocr/hits.hpp"
#include "privacy/ocr/tracks.hpp"

namespace privacy {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::privacy::PrivacyFinding;

// The lower bound also keeps the step that scan_frames divides by above zero: a request of 0
// becomes 100, and 90000 becomes 60000.
std::uint32_t sampling_interval(std::optional<std::uint32_t> every_ms) {
  if (!every_ms) return kDefaultEveryMs;
  return std::clamp(*every_ms, kMinEveryMs, kMaxEveryMs);
}

FrameScanResult summarize(const std::vector<PrivacyFinding>& findings, std::uint32_t frames_analyzed,
                          std::uint32_t every_ms) {
  // The fields not set below, discounted_burned and superseded, keep their defaults of 0 and false
  // for a frame scan.
  FrameScanResult r;
  r.findings = static_cast<std::uint32_t>(findings.size());
  r.critical = contracts::privacy::count_critical_pending(findings);
  r.frames_analyzed = frames_analyzed;
  r.every_ms = every_ms;
  r.note = std::string(kFrameScanNote);
  return r;
}

Result<FrameScanResult> scan_frames(const service::PrivacyService& service, core::context::AppContext& ctx,
                                    const ScanFramesArgs& args, contracts::traits::ProgressSink& progress) {
  const std::uint32_t every = sampling_interval(args.every_ms);
  auto video = ctx.services.video();
  if (!video) {
    return fail(AppError::make(ErrorCode::Unsupported, std::string(kNoVideoProcessor))
                    .with_recovery(std::string(kNoVideoProcessorRecovery)));
  }
  auto session = ctx.store->get<contracts::capture::RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session).error());
  const bool has_track = std::any_of(session->tracks.begin(), session->tracks.end(),
                                     [&](const auto& t) { return t.id == args.track_id; });
  if (!has_track) return fail(AppError::not_found("pista de la sesión"));

  // Milliseconds to nanoseconds, widened before multiplying: 60000 ms is 60,000,000,000 ns, more
  // than 32 bits hold.
  const std::int64_t step = static_cast<std::int64_t>(every) * 1'000'000;
  // A session of zero duration still gets one sample, at time 0.
  const std::int64_t bound = std::max<std::int64_t>(session->duration_ns, 1);
  // Rounds up, so a partial last interval is sampled too: 2.5 s at 1000 ms gives the times 0, 1
  // and 2 s, while exactly 2 s gives 0 and 1 s.
  const std::int64_t n = (bound + step - 1) / step;  // times k * step below the bound
  const std::string lang = ocr::ocr_lang();

  std::vector<std::pair<std::int64_t, std::filesystem::path>> images;
  images.reserve(static_cast<std::size_t>(n));
  std::optional<AppError> gap;  // the first time without material
  for (std::int64_t i = 0; i < n; ++i) {
    if (progress.is_cancelled()) return fail(AppError::cancelled());
    // Cutting the frames is the first half of the work, reading them the second.
    progress.report(0.5f * static_cast<float>(i) / static_cast<float>(n), kOcrStep);
    const std::int64_t t = i * step;
    auto image = video->extract_frame(args.session_id, args.track_id, t);
    if (!image) {
      // A pause, a gap between segments or a track that starts late: no frame at this time.
      if (image.error().code == ErrorCode::NotFound && image.error().message == kNoMaterialAtTime) {
        if (!gap) gap = std::move(image).error();
        continue;
      }
      return fail(std::move(image).error());
    }
    images.emplace_back(t, std::move(*image));
  }
  // A track without a single frame fails with its first gap error, so persist_frame_findings never
  // reconciles stored findings against an empty sample.
  if (images.empty() && gap) return fail(std::move(*gap));
  std::vector<std::filesystem::path> paths;
  paths.reserve(images.size());
  for (const auto& [t, path] : images) paths.push_back(path);
  const float total = static_cast<float>(std::max<std::size_t>(images.size(), 1));
  auto pages = ocr::ocr_frames(paths, lang, ctx.paths->cache_dir, {progress.stop_token(), std::nullopt},
                               [&](std::size_t done) {
                                 // With 4 images, done = 2 reports 0.75. The count can jump,
                                 // because ocr_frames counts repeated frames together with the one
                                 // whose page they take.
                                 progress.report(0.5f + 0.5f * static_cast<float>(done) / total, kOcrStep);
                               });
  if (!pages) return fail(std::move(pages).error());
  std::vector<ocr::FrameHits> frames;
  frames.reserve(images.size());
  // ocr_frames answers one page per path in the same order, which is what lets page i take the
  // time of image i.
  for (std::size_t i = 0; i < images.size(); ++i) {
    frames.push_back(
        {images[i].first, ocr::hits_in_page(*service.scanner(), kSessionFramesSubject, args.session_id, (*pages)[i])});
  }
  auto tracked = ocr::aggregate(frames, step, args.track_id);
  std::vector<ocr::TrackedItem> items;
  items.reserve(tracked.size());
  for (auto& t : tracked) items.emplace_back(std::move(t.analyzed), std::move(t.track));
  auto stored = ocr::persist_frame_findings(service, ctx, kSessionFramesSubject, args.session_id, args.track_id,
                                            std::move(items));
  if (!stored) return fail(std::move(stored).error());
  // Times without material are not in frames, so they are not counted; the interval reported is
  // the clamped one, not the one requested.
  return summarize(*stored, static_cast<std::uint32_t>(std::min<std::size_t>(frames.size(), UINT32_MAX)), every);
}

core::jobs::JobBody frame_scan_job(std::shared_ptr<const service::PrivacyService> service) {
  // Capturing the shared_ptr by value keeps the service alive for as long as the job body exists.
  return [service](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                   const nlohmann::json& payload) -> Result<nlohmann::json> {
    auto args = contracts::json::from_value<ScanFramesArgs>(payload);
    if (!args) return fail(AppError::from_json(args.error().text()));
    // The job handle is the progress sink, so scan_frames takes its cancellation state and stop
    // token from the job.
    auto result = scan_frames(*service, *ctx, *args, handle);
    if (!result) return fail(std::move(result).error());
    return contracts::json::to_value(*result);
  };
}

void register_frame_scan_command(core::router::CommandRouter& router) {
  router.add<ScanFramesArgs>("privacy.scan_frames_start",
                             [](core::router::Context ctx, ScanFramesArgs a) -> Result<contracts::jobs::JobStatus> {
                               // Session s1 and track t1 give "session:s1:t1". The interval is
                               // left out, so requests for one track with different every_ms share
                               // a subject.
                               const std::string subject = "session:" + a.session_id + ":" + a.track_id;
                               return ctx->jobs->submit(ctx, kFrameScanKind, kFrameScanTitle, std::nullopt, subject,
                                                        contracts::json::to_value(a));
                             });
}

}  // namespace privacy
