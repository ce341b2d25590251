// Frame tracks and mask proposals: the stored per-frame rectangles of frame findings, how the
// frame scans store their findings with those tracks, and the blur masks proposed from the
// pending frame findings of a subject.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"
#include "privacy/ocr/hits.hpp"
#include "privacy/service.hpp"

namespace core::context {
struct AppContext;
}

namespace privacy::ocr {

using contracts::Result;
using contracts::Status;
using contracts::privacy::PrivacyFinding;
using contracts::privacy::TimeRange;

struct FindingIdArg {
  std::string id;
  friend bool operator==(const FindingIdArg&, const FindingIdArg&) = default;
};
LUMI_JSON_RECORD(FindingIdArg, id)

struct SubjectArgs {
  std::string subject_type;
  std::string subject_id;
  std::optional<std::string> format;
  friend bool operator==(const SubjectArgs&, const SubjectArgs&) = default;
};
LUMI_JSON_RECORD_X(SubjectArgs, positional_tail(1), subject_type, subject_id, format)

// One proposed blur mask following a pending frame finding; the four keyframe lists share their
// times and have the form of the MASK item kind's.
struct MaskProposal {
  std::string finding_id;
  std::string track_id;
  TimeRange range;
  contracts::media::MaskEffect effect = contracts::media::MaskEffect::Blur;
  std::vector<contracts::media::Keyframe> x;
  std::vector<contracts::media::Keyframe> y;
  std::vector<contracts::media::Keyframe> w;
  std::vector<contracts::media::Keyframe> h;
  bool needs_manual_review = true;
  std::string note;
  std::optional<std::string> format;
  std::optional<std::uint32_t> frame_width;
  std::optional<std::uint32_t> frame_height;
  friend bool operator==(const MaskProposal&, const MaskProposal&) = default;
};
LUMI_JSON_RECORD(MaskProposal, finding_id, track_id, range, effect, x, y, w, h, needs_manual_review, note, format,
                 frame_width, frame_height)

inline constexpr std::string_view kMaskNote =
    "Propuesta a partir de fotogramas muestreados: comprueba que la máscara cubre el dato durante todo el intervalo.";

// A finding with the points of its track, as the aggregation builds them.
using TrackedItem = std::pair<scanner::Analyzed, std::vector<FrameTrackPoint>>;

// The finding's stored track, ascending by time; empty for an id without rows.
Result<std::vector<FrameTrackPoint>> frame_track(core::context::AppContext& ctx, std::string_view finding_id);

// One proposal per pending frame finding of the subject (optionally only those seen in one
// export format), in the service's listing order.
Result<std::vector<MaskProposal>> mask_proposals(core::context::AppContext& ctx,
                                                 const service::PrivacyService& service, const SubjectArgs& args);

// A track point's rectangle grown by 15 % of its size on each side, cut at the frame's edges.
contracts::privacy::NormRect pad_mask_rect(const contracts::privacy::NormRect& r);

// Runs on the stored findings under the subject's lock, after the tracks are written.
using FindingsTagger = std::function<Status(const std::vector<PrivacyFinding>&)>;

// The frame scans' storage step, under the subject's lock throughout: reconciles the items with
// the subject's stored findings that `keep` selects, rewrites each kept finding's track (one
// transaction per finding), then runs `tag` when given. Answers the stored findings, one per item.
Result<std::vector<PrivacyFinding>> persist_frame_findings_where(const service::PrivacyService& service,
                                                                 core::context::AppContext& ctx,
                                                                 std::string_view subject_type,
                                                                 std::string_view subject_id,
                                                                 std::vector<TrackedItem> items,
                                                                 const service::ScopePredicate& keep,
                                                                 const FindingsTagger& tag = {});

// The selection of a frame scan: the stored frame findings of the same source track.
service::ScopePredicate frame_findings_of_track(std::string track_id);

// persist_frame_findings_where() with frame_findings_of_track(track_id).
Result<std::vector<PrivacyFinding>> persist_frame_findings(const service::PrivacyService& service,
                                                           core::context::AppContext& ctx,
                                                           std::string_view subject_type, std::string_view subject_id,
                                                           std::string_view track_id, std::vector<TrackedItem> items);

}  // namespace privacy::ocr
