// Detections on OCR pages turned into boxed frame hits, and hits merged across sampled frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privacy/ocr/hits.hpp"

namespace ocr_hits_test {

using namespace privacy::ocr;
using contracts::privacy::FindingResolution;
using contracts::privacy::FrameLocation;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;

namespace {

// Checks how words read by OCR become privacy hits and how hits on sampled frames become findings
// with a time range. The words of a line are joined into one text with a byte range per word, the
// scanner searches that text, and a match is mapped back to a box in fractions of the page.
// aggregate then groups hits by fingerprint, cuts them into runs at time gaps and records a track
// of boxes. The pages are built by hand, so neither Tesseract nor images are needed.
const std::string kSalt(64, 'a');

// With the default width of 60, words placed 70 apart leave a gap of 10 px.
OcrWord w(std::string text, double left, double top = 100, double width = 60, double height = 20) {
  return OcrWord{std::move(text), left, top, width, height, 90.0f};
}

OcrPage page_of(std::vector<std::vector<OcrWord>> lines, double width = 1000, double height = 500) {
  OcrPage p;
  for (auto& l : lines) p.lines.push_back(OcrLine{std::move(l)});
  p.width = width;
  p.height = height;
  return p;
}

// The expected box of one word: the margin is 0.12 of its height, used sideways as well, then
// divided by the page size. Nothing is clamped here, so it fits only words away from the edges.
// For a 60 by 20 word on the default page, w is 64.8 / 1000 and h is 24.8 / 500.
NormRect padded(const OcrWord& word, double pw = 1000, double ph = 500) {
  const double pad = 0.12 * word.height;
  return NormRect{(word.left - pad) / pw, (word.top - pad) / ph, (word.width + 2 * pad) / pw,
                  (word.height + 2 * pad) / ph};
}

// The tolerance absorbs rounding, since the expected values are worked out in another order of
// operations.
void expect_near(const NormRect& a, const NormRect& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-12) << what;
  EXPECT_NEAR(a.y, b.y, 1e-12) << what;
  EXPECT_NEAR(a.w, b.w, 1e-12) << what;
  EXPECT_NEAR(a.h, b.h, 1e-12) << what;
}

}  // namespace

TEST(OcrHitLineText, DigitWordsLoseQuotesAndBars) {
  // The literal is cut into pieces because a hex escape takes in every hex digit that follows:
  // "\x9C" directly before "12" would be read as one longer escape.
  const OcrLine line{{w("Tel", 0), w("612'345|678", 0), w("O'Donnell", 0), w("\xE2\x80\x9C" "12\xC2\xB4" "3`\"\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9D", 0), w("|a|", 0)}};
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  EXPECT_EQ(hit_line_text(line, ranges), "Tel 612345678 O'Donnell 123 |a|");
  // Ranges are half-open byte offsets into the cleaned text, one per word, with a single space
  // between. The second word shrinks from 11 bytes to 9 and so covers 4 to 13, and the next starts
  // at 14. Words without digits keep their marks.
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 3}, {4, 13}, {14, 23}, {24, 27}, {28, 31}};
  EXPECT_EQ(ranges, expected);
}

TEST(OcrHits, PhoneAcrossWordsIsBoxedAroundThem) {
  privacy::scanner::LocalScanner scanner(kSalt);
  const std::vector<OcrWord> words = {w("Tel", 100), w("612", 170), w("345", 240), w("678", 310)};
  const auto hits = hits_in_page(scanner, "session_frames", "s1", page_of({words}));
  ASSERT_EQ(hits.size(), 1u);
  const FrameHit& hit = hits[0];
  EXPECT_EQ(hit.analyzed.finding.category, PiiCategory::Phone);
  EXPECT_EQ(hit.analyzed.finding.detector, "ocr");
  EXPECT_EQ(hit.analyzed.finding.subject_type, "session_frames");
  EXPECT_EQ(hit.fingerprint, hit.analyzed.fingerprint);
  // A word of height 20 is padded by 2.4 px on every side.
  const NormRect expected = unite(unite(padded(words[1]), padded(words[2])), padded(words[3]));
  expect_near(hit.rect, expected, "phone");
  EXPECT_NEAR(hit.rect.x, 167.6 / 1000, 1e-12);
  // The last word ends at 310 + 60 = 370, plus the margin 2.4; less the left edge at 167.6 this
  // gives 204.8 px.
  EXPECT_NEAR(hit.rect.w, (370 + 2.4 - 167.6) / 1000, 1e-12);
  const auto& loc = std::get<FrameLocation>(hit.analyzed.finding.location);
  EXPECT_EQ(loc.rect, hit.rect);
  EXPECT_EQ(loc.range.start_ns, 0);
  EXPECT_EQ(loc.range.end_ns, 0);
  EXPECT_EQ(loc.track_id, "");
}

TEST(OcrHits, PagesAndPredicates) {
  privacy::scanner::LocalScanner scanner(kSalt);
  const std::vector<OcrWord> dni = {w("DNI", 100), w("12345678Z", 170, 100, 200)};
  // No page size: no hits, even with patient data on the words.
  EXPECT_TRUE(hits_in_page(scanner, "t", "i", page_of({dni}, 0, 500)).empty());
  EXPECT_TRUE(hits_in_page(scanner, "t", "i", page_of({dni}, 1000, 0)).empty());
  // OCR's apostrophes between digit groups do not hide a phone number.
  EXPECT_EQ(hits_in_page(scanner, "t", "i", page_of({{w("Tel.", 0), w("612'345'678", 70, 100, 200)}})).size(), 1u);

  // The predicate sees the matched text and may reject it.
  std::vector<std::string> seen;
  const auto none = hits_in_page_where(scanner, "t", "i", page_of({dni}), [&](std::string_view m) {
    seen.emplace_back(m);
    return false;
  });
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(seen.size(), 1u);
  // A search, not an equality, because the matched text may hold more than the number.
  EXPECT_NE(seen[0].find("12345678Z"), std::string::npos);

  const auto hits = hits_in_page(scanner, "t", "i", page_of({{w("sin", 0)}, dni}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].analyzed.finding.category, PiiCategory::NifNie);
  EXPECT_EQ(hits[0].analyzed.finding.severity, PrivacySeverity::Critical);
  EXPECT_EQ(hits[0].fingerprint, scanner.fingerprint(PiiCategory::NifNie, "12345678Z"));
}

TEST(OcrHits, BoxesClampEachValueAndMemoryApplies) {
  privacy::scanner::LocalScanner scanner(kSalt);
  // A word at the left and top edges: x and y clamp to 0, w and h keep the full padded size.
  const auto hits = hits_in_page(scanner, "t", "i", page_of({{w("12345678Z", 0, 0, 200, 20)}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].rect.x, 0);
  EXPECT_EQ(hits[0].rect.y, 0);
  EXPECT_NEAR(hits[0].rect.w, 204.8 / 1000, 1e-12);
  EXPECT_NEAR(hits[0].rect.h, 24.8 / 500, 1e-12);
  // A word past the right edge: w clamps to 1 on its own, so x + w exceeds 1.
  const auto wide = hits_in_page(scanner, "t", "i", page_of({{w("12345678Z", 900, 100, 1200, 20)}}));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].rect.w, 1.0);
  EXPECT_GT(wide[0].rect.x + wide[0].rect.w, 1.0);

  // A dismissed fingerprint does not remove later hits; they are still returned, already marked
  // with the resolution.
  scanner.remember_dismissed(hits[0].fingerprint);
  const auto again = hits_in_page(scanner, "t", "i", page_of({{w("12345678Z", 0, 0, 200, 20)}}));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].analyzed.finding.resolution, FindingResolution::DismissedFalsePositive);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Fills both copies of the fingerprint and of the box, as a real hit has them. The first
// fingerprint is copied before the second assignment moves the string away.
FrameHit hit(std::string fingerprint, std::string id, NormRect rect) {
  FrameHit h;
  h.fingerprint = fingerprint;
  h.analyzed.fingerprint = std::move(fingerprint);
  h.analyzed.finding.id = std::move(id);
  h.analyzed.finding.location = FrameLocation{{0, 0}, rect, ""};
  h.rect = rect;
  return h;
}

const NormRect kA{0.1, 0.1, 0.2, 0.1};

struct Run {
  std::int64_t start, end;
  std::vector<std::int64_t> times;
};

// Reduces each finding to its range and the times of its track points, keeping the output order.
std::vector<Run> runs_of(const std::vector<TrackedFinding>& out) {
  std::vector<Run> runs;
  for (const auto& t : out) {
    const auto& loc = std::get<FrameLocation>(t.analyzed.finding.location);
    Run r{loc.range.start_ns, loc.range.end_ns, {}};
    for (const auto& p : t.track) r.times.push_back(p.at_ns);
    runs.push_back(r);
  }
  return runs;
}

}  // namespace

// A run ends one interval after its last sample. With interval 1000 a gap of 1500 still joins and
// 2000 cuts, so {0, 2000} gives 0 to 1000 and 2000 to 3000. With interval 1, a step of 1 joins and
// a step of 2 cuts. Samples are sorted first, and equal times share one point.
TEST(OcrAggregate, RunsCutAtGapsAboveOneAndAHalfIntervals) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::int64_t interval;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>>> runs;
  };
  const Case cases[] = {
      {"a missing stretch", {0, 1000, 2000, 5000}, 1000, {{0, 3000, {0, 1000, 2000}}, {5000, 6000, {5000}}}},
      {"one missing sample", {0, 2000}, 1000, {{0, 1000, {0}}, {2000, 3000, {2000}}}},
      {"exactly one and a half", {0, 1500}, 1000, {{0, 2500, {0, 1500}}}},
      {"interval 1", {0, 1, 3}, 1, {{0, 2, {0, 1}}, {3, 4, {3}}}},
      {"equal times and input out of order", {2000, 1000, 1000}, 1000, {{1000, 3000, {1000, 2000}}}},
  };
  for (const auto& c : cases) {
    std::vector<FrameHits> frames;
    // The same fingerprint and box on every frame leave time as the only thing that can split the
    // runs.
    for (auto t : c.times) frames.push_back(FrameHits{t, {hit("f", "id", kA)}});
    const auto runs = runs_of(aggregate(frames, c.interval, "pista"));
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].start, std::get<0>(c.runs[i])) << c.name << " run " << i;
      EXPECT_EQ(runs[i].end, std::get<1>(c.runs[i])) << c.name << " run " << i;
      EXPECT_EQ(runs[i].times, std::get<2>(c.runs[i])) << c.name << " run " << i;
    }
  }
}

TEST(OcrAggregate, FindingsBoxesTracksAndOrder) {
  const NormRect left{0.1, 0.2, 0.1, 0.1};
  const NormRect right{0.5, 0.1, 0.2, 0.4};
  const NormRect later{0.0, 0.6, 0.1, 0.1};
  // Out of time order: the earliest hit's finding is kept; two hits on one frame give one point.
  const std::vector<FrameHits> frames = {
      {2000, {hit("ff", "tarde", later), hit("0a", "otro", kA)}},
      {1000, {hit("ff", "pronto", left), hit("ff", "pronto-2", right)}},
  };
  const auto out = aggregate(frames, 1000, "pantalla");
  ASSERT_EQ(out.size(), 2u);
  // Groups by fingerprint in byte order.
  EXPECT_EQ(out[0].analyzed.fingerprint, "0a");
  const auto& merged = out[1];
  // The finding comes from the first hit of the earliest frame, although that frame is second in
  // the input.
  EXPECT_EQ(merged.analyzed.finding.id, "pronto");
  const auto& loc = std::get<FrameLocation>(merged.analyzed.finding.location);
  EXPECT_EQ(loc.track_id, "pantalla");
  EXPECT_EQ(loc.range.start_ns, 1000);
  EXPECT_EQ(loc.range.end_ns, 3000);
  // The union over the whole run: x from 0.0 to 0.7 and y from 0.1 to 0.7.
  expect_near(loc.rect, NormRect{0.0, 0.1, 0.7, 0.6}, "finding box");
  ASSERT_EQ(merged.track.size(), 2u);
  EXPECT_EQ(merged.track[0].at_ns, 1000);
  // `left` and `right` together span x 0.1 to 0.7 and y 0.1 to 0.5.
  expect_near(merged.track[0].rect, NormRect{0.1, 0.1, 0.6, 0.4}, "two hits on one frame");
  EXPECT_EQ(merged.track[1].at_ns, 2000);
  EXPECT_EQ(merged.track[1].rect, later);

  EXPECT_TRUE(aggregate({}, 1000, "x").empty());
  // A frame without hits adds no finding, just like no frames at all.
  EXPECT_TRUE(aggregate({{0, {}}}, 1000, "x").empty());
}

}  // namespace ocr_hits_test
