/*
 * Runs the detector over recognised lines and merges what it finds across sampled frames. For a
 * page, hit_line_text() builds the text of each line together with one byte range per word; a
 * detection's byte offsets are then matched against those ranges, so its rectangle is the union of
 * the word boxes it touches. aggregate() takes the hits of many frames, groups them by
 * fingerprint, sorts each group by time and cuts it into runs. No state is kept between calls; the
 * link between the two stages is the fingerprint and rectangle in each hit.
 */
#include "privacy/ocr/hits.hpp"

#include <algorithm>
#include <map>

#include "privacy/detector.hpp"

namespace privacy::ocr {
namespace {

using contracts::privacy::FrameLocation;

bool has_ascii_digit(std::string_view s) {
  // A plain range test, because the bytes of UTF-8 letters can be negative as char, which the
  // <cctype> functions do not accept.
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The word without ", ', `, |, U+00B4 and the typographic quotes U+2018, U+2019, U+201C, U+201D.
std::string without_quotes(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (c == '"' || c == '\'' || c == '`' || c == '|') {
      ++i;
      continue;
    }
    // compare() shortens the piece at the end of the word, so a lone last byte is simply unequal;
    // the three-byte test below indexes directly and needs its own length check.
    if (word.compare(i, 2, "\xC2\xB4") == 0) {
      i += 2;
      continue;
    }
    if (i + 2 < word.size() && word[i] == '\xE2' && word[i + 1] == '\x80' &&
        (word[i + 2] == '\x98' || word[i + 2] == '\x99' || word[i + 2] == '\x9C' || word[i + 2] == '\x9D')) {
      i += 3;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

NormRect word_box(const OcrWord& w, double page_w, double page_h) {
  // For a word at left 100, top 50, 80 wide and 20 high on a 1000 by 500 page, the padding is 2.4
  // pixels and the box is x 0.0976, y 0.0952, w 0.0848, h 0.0496. Position and size are clamped
  // separately. The page size must be above zero, which hits_in_page_where() checks first.
  const double pad = kWordPad * w.height;
  return NormRect{clamp01((w.left - pad) / page_w), clamp01((w.top - pad) / page_h),
                  clamp01((w.width + 2 * pad) / page_w), clamp01((w.height + 2 * pad) / page_h)};
}

// Whether `t` lies more than 1.5 intervals after `prev` (an overflowing gap is a gap).
bool starts_new_run(std::int64_t prev, std::int64_t t, std::int64_t interval) {
  std::int64_t gap = 0;
  if (__builtin_sub_overflow(t, prev, &gap)) return true;
  std::int64_t limit = 0;
  if (__builtin_mul_overflow(interval, std::int64_t{3}, &limit)) return false;
  // Tripling and then halving keeps this in integers: with an interval of 1000 a gap of 1500
  // continues the run and 1501 starts a new one.
  return gap > limit / 2;
}

std::int64_t plus_saturated(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // A sum can overflow only when both terms have the same sign, so the sign of b tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

NormRect unite(const NormRect& a, const NormRect& b) {
  const double x = std::min(a.x, b.x);
  const double y = std::min(a.y, b.y);
  // The far edges are compared, not the widths: x 0.1 with w 0.2 and x 0.25 with w 0.1 give a
  // right edge of 0.35 and so w 0.25.
  const double right = std::max(a.x + a.w, b.x + b.w);
  const double bottom = std::max(a.y + a.h, b.y + b.h);
  return NormRect{x, y, right - x, bottom - y};
}

std::string hit_line_text(const OcrLine& line, std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::string text;
  for (std::size_t i = 0; i < line.words.size(); ++i) {
    if (i) text.push_back(' ');
    const std::string& word = line.words[i].text;
    // The range is measured on the text as written, after any quotes are gone: "Tel" and "12|34"
    // give "Tel 1234" with ranges 0..3 and 4..8. Callers that index ranges by word must pass it in
    // empty.
    const std::size_t start = text.size();
    if (has_ascii_digit(word)) {
      text += without_quotes(word);
    } else {
      text += word;
    }
    ranges.emplace_back(start, text.size());
  }
  return text;
}

std::vector<FrameHit> hits_in_page_where(const scanner::LocalScanner& scanner, std::string_view subject_type,
                                         std::string_view subject_id, const OcrPage& page,
                                         const MatchFilter& accept) {
  std::vector<FrameHit> hits;
  // Written as a negated comparison so that NaN is refused too; word_box() divides by both sizes.
  if (!(page.width > 0) || !(page.height > 0)) return hits;
  for (const OcrLine& line : page.lines) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const std::string text = hit_line_text(line, ranges);
    for (const auto& d : detector::detect(text)) {
      if (accept && !accept(std::string_view(text).substr(d.start, d.end - d.start))) continue;
      bool any = false;
      NormRect rect;
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Half-open overlap: a detection at 4..8 of "Tel 1234" takes the second word and leaves
        // the first, which ends at 3.
        if (!(ranges[i].first < d.end && ranges[i].second > d.start)) continue;
        const NormRect box = word_box(line.words[i], page.width, page.height);
        rect = any ? unite(rect, box) : box;
        any = true;
      }
      if (!any) continue;
      Analyzed item = scanner.to_analyzed(subject_type, subject_id, text, d, FrameLocation{{0, 0}, rect, ""});
      item.finding.detector = "ocr";
      std::string fingerprint = item.fingerprint;
      hits.push_back(FrameHit{std::move(fingerprint), std::move(item), rect});
    }
  }
  return hits;
}

std::vector<FrameHit> hits_in_page(const scanner::LocalScanner& scanner, std::string_view subject_type,
                                   std::string_view subject_id, const OcrPage& page) {
  return hits_in_page_where(scanner, subject_type, subject_id, page, MatchFilter{});
}

std::vector<TrackedFinding> aggregate(const std::vector<FrameHits>& frames, std::int64_t interval,
                                      std::string_view track_id) {
  using Pair = std::pair<std::int64_t, const FrameHit*>;
  // The ordered map gives the output its fingerprint order. The pairs point into `frames`, so no
  // hit is copied while grouping.
  std::map<std::string, std::vector<Pair>> groups;
  for (const auto& frame : frames)
    for (const auto& hit : frame.hits) groups[hit.fingerprint].emplace_back(frame.at, &hit);

  std::vector<TrackedFinding> out;
  for (auto& [fingerprint, pairs] : groups) {
    // Stable, so hits of equal time keep their input order; the first one supplies the finding for
    // the whole run.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.first < b.first; });
    std::size_t begin = 0;
    while (begin < pairs.size()) {
      // Each time is compared with the one just before it, not with the start of the run, so a run
      // can last indefinitely. With interval 1000, times 0, 1000 and 3000 give two runs, ranging
      // 0..2000 and 3000..4000.
      std::size_t end = begin + 1;
      while (end < pairs.size() && !starts_new_run(pairs[end - 1].first, pairs[end].first, interval)) ++end;

      TrackedFinding tracked{pairs[begin].second->analyzed, {}};
      NormRect all = pairs[begin].second->rect;
      for (std::size_t i = begin; i < end; ++i) {
        const auto& [t, hit] = pairs[i];
        all = unite(all, hit->rect);
        // Because times are sorted, checking the last point is enough to join several hits of one
        // frame into a single rectangle.
        if (!tracked.track.empty() && tracked.track.back().at_ns == t) {
          tracked.track.back().rect = unite(tracked.track.back().rect, hit->rect);
        } else {
          tracked.track.push_back(FrameTrackPoint{hit->rect, t});
        }
      }
      tracked.analyzed.finding.location =
          FrameLocation{{pairs[begin].first, plus_saturated(pairs[end - 1].first, interval)}, all, std::string(track_id)};
      out.push_back(std::move(tracked));
      begin = end;
    }
  }
  return out;
}

}  // namespace privacy::ocr
