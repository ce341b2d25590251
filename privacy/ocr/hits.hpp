// From OCR pages to frame findings: the detector run over each recognised line, detections turned
// into hits boxed around their words, and the hits of consecutive sampled frames merged into one
// finding with a time range and a per-frame track.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/privacy_records.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/scanner.hpp"

namespace privacy::ocr {

using contracts::privacy::NormRect;
using scanner::Analyzed;

// One detection on one page.
struct FrameHit {
  std::string fingerprint;  // the grouping key of aggregate()
  Analyzed analyzed;        // detector "ocr", FRAME location with range 0..0 and no track id
  NormRect rect;            // union of the padded boxes of the words the detection touches

  friend bool operator==(const FrameHit&, const FrameHit&) = default;
};

// Where a finding was on one sampled frame.
struct FrameTrackPoint {
  NormRect rect;
  std::int64_t at_ns = 0;

  friend bool operator==(const FrameTrackPoint&, const FrameTrackPoint&) = default;
};
LUMI_JSON_RECORD(FrameTrackPoint, rect, at_ns)

// The hits of one analysed frame.
struct FrameHits {
  std::int64_t at = 0;
  std::vector<FrameHit> hits;
};

// One merged finding and its track, one point per distinct sampled time.
struct TrackedFinding {
  Analyzed analyzed;
  std::vector<FrameTrackPoint> track;
};

using MatchFilter = std::function<bool(std::string_view matched)>;

// Word boxes are padded by this fraction of the word's height on every side.
inline constexpr double kWordPad = 0.12;

// The line text the detector reads: words joined by one space; a word holding an ASCII digit
// loses its quote marks and vertical bars (OCR reads digit-group separators as those). Each
// word's byte range in the text is appended to `ranges`.
std::string hit_line_text(const OcrLine& line, std::vector<std::pair<std::size_t, std::size_t>>& ranges);

// The hits of one page, in line order and, within a line, in the detector's order; a detection
// whose matched text `accept` rejects is skipped. None when the page has no size.
std::vector<FrameHit> hits_in_page_where(const scanner::LocalScanner& scanner, std::string_view subject_type,
                                         std::string_view subject_id, const OcrPage& page, const MatchFilter& accept);
std::vector<FrameHit> hits_in_page(const scanner::LocalScanner& scanner, std::string_view subject_type,
                                   std::string_view subject_id, const OcrPage& page);

// Merges the hits of one fingerprint on consecutive frames (a gap above 1.5 intervals starts a
// new run) into one finding per run, ranging from its first time to its last time plus one
// interval, boxed by the union of its hits and carrying `track_id`. Output by fingerprint (byte
// order), then run by run in time order. Times and interval share one unit.
std::vector<TrackedFinding> aggregate(const std::vector<FrameHits>& frames, std::int64_t interval,
                                      std::string_view track_id);

// The smallest rectangle holding both (x + w and y + h may exceed 1).
NormRect unite(const NormRect& a, const NormRect& b);

}  // namespace privacy::ocr
