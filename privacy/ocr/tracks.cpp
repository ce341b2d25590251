/*
 * Stores the per-frame rectangles of frame findings and turns them into blur mask proposals. On
 * the way in, the persist functions split findings from tracks, let the service reconcile the
 * findings, then write each track under the id the service returned, with the subject's lock held
 * to the end. On the way out, mask_proposals() lists a subject's findings, reads back each track
 * and recorded format, and converts the padded rectangles to keyframes. The database is the link
 * between the two directions, and the first error ends either one.
 */
#include "privacy/ocr/tracks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace privacy::ocr {

using contracts::fail;
using contracts::media::Easing;
using contracts::media::Keyframe;
using contracts::media::MaskEffect;
using contracts::privacy::FrameLocation;
using contracts::privacy::NormRect;
using core::store::Statement;

namespace {

// The export format a finding was seen in and its frame size in pixels, as stored beside the
// finding.
struct RecordedFormat {
  std::string label;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Stored integers are signed 64-bit, so out-of-range values are brought to the nearest end: -5
// becomes 0 and 5000000000 becomes 4294967295.
std::uint32_t to_u32(std::int64_t v) {
  if (v < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(v, UINT32_MAX));
}

// Tells a failed query (an error) from a finding with no recorded format (an empty optional), so
// that callers can go on with the latter.
Result<std::optional<RecordedFormat>> recorded_format(core::context::AppContext& ctx, std::string_view finding_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease,
                                 "SELECT format, frame_width, frame_height FROM privacy_finding_meta WHERE finding_id = ?");
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(finding_id); !st) return fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return fail(std::move(row).error());
  // The row test comes first because columns can be read only once there is a row. A record with
  // any of the three values missing counts as none, since the mask note needs them all.
  if (!*row || stmt->column_is_null(0) || stmt->column_is_null(1) || stmt->column_is_null(2)) {
    return std::optional<RecordedFormat>{};
  }
  return std::optional<RecordedFormat>{RecordedFormat{stmt->column_text(0).value_or(""),
                                                      to_u32(stmt->column_int64(1)), to_u32(stmt->column_int64(2))}};
}

// Writes one finding's track as a whole: its old rows go and the new ones come in one transaction.
Status write_track(core::context::AppContext& ctx, const std::string& finding_id,
                   const std::vector<FrameTrackPoint>& points) {
  return core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> Status {
    // Deleting first removes points at times the new track no longer has; replacing rows alone
    // would leave them behind. An empty track therefore just clears the old one.
    auto del = Statement::prepare(conn, "DELETE FROM privacy_frame_tracks WHERE finding_id = ?");
    if (!del) return fail(std::move(del).error());
    if (auto st = del->bind_all(finding_id); !st) return st;
    if (auto n = del->run(); !n) return fail(std::move(n).error());
    if (points.empty()) return {};
    auto ins = Statement::prepare(
        conn, "INSERT OR REPLACE INTO privacy_frame_tracks(finding_id, at_ns, x, y, w, h) VALUES (?,?,?,?,?,?)");
    if (!ins) return fail(std::move(ins).error());
    for (const auto& p : points) {
      // One prepared statement serves all the points, so it is reset before new values are bound.
      if (auto st = ins->reset(); !st) return st;
      if (auto st = ins->bind_all(finding_id, p.at_ns, p.rect.x, p.rect.y, p.rect.w, p.rect.h); !st) return st;
      if (auto n = ins->run(); !n) return fail(std::move(n).error());
    }
    return {};
  });
}

}  // namespace

Result<std::vector<FrameTrackPoint>> frame_track(core::context::AppContext& ctx, std::string_view finding_id) {
  // The lease is declared before the statement and so outlives it: the statement is destroyed
  // while its connection is still held.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(
      **lease, "SELECT at_ns, x, y, w, h FROM privacy_frame_tracks WHERE finding_id = ? ORDER BY at_ns");
  if (!stmt) return fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(finding_id); !st) return fail(std::move(st).error());
  std::vector<FrameTrackPoint> out;
  for (;;) {
    // Three outcomes: an error, a row, or the end of the rows. Column numbers follow the SELECT,
    // where the time is column 0 and the rectangle columns 1 to 4.
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    out.push_back(FrameTrackPoint{
        NormRect{stmt->column_double(1), stmt->column_double(2), stmt->column_double(3), stmt->column_double(4)},
        stmt->column_int64(0)});
  }
  return out;
}

NormRect pad_mask_rect(const NormRect& r) {
  NormRect p;
  // With x 0.10 and w 0.20 the result is x 0.07 and w 0.26, so the right edge moves from 0.30 to
  // 0.33. With x 0.90 and w 0.10, x becomes 0.885 and w is cut from 0.13 to 0.115 to end at the
  // frame's edge. When x is held at 0 the width is not shortened, so the rectangle reaches further
  // right; y and h behave alike.
  p.x = std::max(0.0, r.x - 0.15 * r.w);
  p.y = std::max(0.0, r.y - 0.15 * r.h);
  p.w = std::min((0.15 * r.w + 0.15 * r.w) + r.w, 1.0 - p.x);
  p.h = std::min((0.15 * r.h + 0.15 * r.h) + r.h, 1.0 - p.y);
  return p;
}

Result<std::vector<MaskProposal>> mask_proposals(core::context::AppContext& ctx,
                                                 const service::PrivacyService& service, const SubjectArgs& args) {
  auto findings = service.list(ctx, args.subject_type, args.subject_id, true);
  if (!findings) return fail(std::move(findings).error());
  std::vector<MaskProposal> out;
  for (const auto& f : *findings) {
    const auto* loc = std::get_if<FrameLocation>(&f.location);
    if (!loc) continue;
    auto format = recorded_format(ctx, f.id);
    if (!format) return fail(std::move(format).error());
    // When a format is asked for, a finding without a recorded format is left out as well; when
    // none is asked for, all frame findings pass.
    if (args.format && (!*format || (*format)->label != *args.format)) continue;
    auto points = frame_track(ctx, f.id);
    if (!points) return fail(std::move(points).error());
    // Without stored points the finding's own rectangle, at the start of its range, stands in, so
    // the keyframe lists below are not empty.
    if (points->empty()) points->push_back(FrameTrackPoint{loc->rect, loc->range.start_ns});
    // aggregate() ends a range one interval after the last sample. Repeating the last rectangle at
    // that end holds the mask still until then: points at 0 and 1000 with a range of 0..2000 gain
    // a third at 2000.
    if (points->back().at_ns < loc->range.end_ns) points->push_back(FrameTrackPoint{points->back().rect, loc->range.end_ns});

    MaskProposal m;
    m.finding_id = f.id;
    m.track_id = loc->track_id;
    m.range = loc->range;
    m.effect = MaskEffect::Blur;
    // The four lists are filled in step, one keyframe per point at the same time; linear easing
    // moves the mask between sampled positions.
    for (const auto& p : *points) {
      const NormRect padded = pad_mask_rect(p.rect);
      m.x.push_back(Keyframe{p.at_ns, padded.x, Easing::Linear});
      m.y.push_back(Keyframe{p.at_ns, padded.y, Easing::Linear});
      m.w.push_back(Keyframe{p.at_ns, padded.w, Easing::Linear});
      m.h.push_back(Keyframe{p.at_ns, padded.h, Easing::Linear});
    }
    m.needs_manual_review = true;
    m.note = std::string(kMaskNote);
    // The rectangles are fractions of one format's frame, so the note names that format and warns
    // that another framing may shift the mask. Without a record the three format fields stay
    // unset.
    if (*format) {
      const auto& rf = **format;
      m.note += fmt::format(
          " Calculada sobre el formato {} ({}\u00d7{}): al exportar en otro formato el encuadre cambia y esta máscara "
          "puede no coincidir con el dato; cada formato se reescanea al exportarlo.",
          rf.label, rf.width, rf.height);
      m.format = rf.label;
      m.frame_width = rf.width;
      m.frame_height = rf.height;
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<PrivacyFinding>> persist_frame_findings_where(const service::PrivacyService& service,
                                                                 core::context::AppContext& ctx,
                                                                 std::string_view subject_type,
                                                                 std::string_view subject_id,
                                                                 std::vector<TrackedItem> items,
                                                                 const service::ScopePredicate& keep,
                                                                 const FindingsTagger& tag) {
  // Two lists with matching positions, because the service takes the findings without their
  // tracks.
  std::vector<scanner::Analyzed> analyzed;
  std::vector<std::vector<FrameTrackPoint>> tracks;
  analyzed.reserve(items.size());
  tracks.reserve(items.size());
  for (auto& [a, t] : items) {
    analyzed.push_back(std::move(a));
    tracks.push_back(std::move(t));
  }
  // One lock across reconciliation, tracks and tags: two scans of one subject cannot interleave.
  auto held = service.lock_subject(subject_type, subject_id);
  auto findings = service.reconcile(held, ctx, subject_type, subject_id, std::move(analyzed), keep);
  if (!findings) return fail(std::move(findings).error());
  // Tracks are matched to stored findings by position, so this relies on reconcile() answering in
  // the order of the items. The smaller size keeps the index inside both lists.
  const std::size_t n = std::min(findings->size(), tracks.size());
  for (std::size_t k = 0; k < n; ++k) {
    // Every track is its own transaction, so a failure here leaves the tracks before it written.
    if (auto st = write_track(ctx, (*findings)[k].id, tracks[k]); !st) return fail(std::move(st).error());
  }
  // The tagger comes last so that it sees the stored ids with their tracks in place. Its failure
  // is returned to the caller, but the tracks already written remain.
  if (tag) {
    if (auto st = tag(*findings); !st) return fail(std::move(st).error());
  }
  return std::move(*findings);
}

service::ScopePredicate frame_findings_of_track(std::string track_id) {
  // The predicate owns its copy of the id and can outlive the caller's string. Findings with
  // another kind of location do not match, so a frame scan does not select them for
  // reconciliation.
  return [track_id = std::move(track_id)](const PrivacyFinding& f) {
    const auto* loc = std::get_if<FrameLocation>(&f.location);
    return loc && loc->track_id == track_id;
  };
}

Result<std::vector<PrivacyFinding>> persist_frame_findings(const service::PrivacyService& service,
                                                           core::context::AppContext& ctx,
                                                           std::string_view subject_type, std::string_view subject_id,
                                                           std::string_view track_id, std::vector<TrackedItem> items) {
  // The selection is limited to this track, so frame findings of the subject's other tracks stay
  // outside the reconciliation. No tagger is passed.
  return persist_frame_findings_where(service, ctx, subject_type, subject_id, std::move(items),
                                      frame_findings_of_track(std::string(track_id)));
}

}  // namespace privacy::ocr
