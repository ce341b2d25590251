// The assistant never draws the eye to patient data: neither its own rules nor the checks of a
// model's operations put a flagged word in an emphasis, a title, a card, a zoom or a highlight.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/assistant/patient_data.hpp"
#include "media/assistant/rules.hpp"
#include "media/assistant/validate.hpp"
#include "media/tests/assistant_outcomes.hpp"
#include "privacy/scanner.hpp"

namespace assistant_patient_data_test {

namespace v = media::assistant::validate;
namespace rules = media::assistant::rules;
namespace pd = media::assistant::patient_data;
using contracts::media::TimeRange;
using media::assistant::AssistantContext;
using media::assistant::RawOp;
using media::assistant::ScreenClick;
using media::assistant::ScreenElement;
using media::assistant::Sent;
using media::assistant::WordTl;
using assistant_outcomes::accepted;
using assistant_outcomes::op;
using assistant_outcomes::refused;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

pd::Finder finder() { return pd::from_scanner(std::make_shared<privacy::scanner::LocalScanner>("sal"), "edl-1"); }

// One word every 500 ms from `start`, on both clocks (the session starts 100 s earlier).
Sent sentence(const std::vector<std::string>& words, std::int64_t start, std::string id) {
  Sent s;
  s.id = std::move(id);
  std::int64_t t = start;
  for (const auto& w : words) {
    s.words.push_back(WordTl{w, t, t + 500 * kMs, 100 * kS + t, 100 * kS + t + 500 * kMs});
    s.text += (s.text.empty() ? "" : " ") + w;
    t += 500 * kMs;
  }
  s.start_ns = start;
  s.end_ns = t;
  s.session_start_ns = 100 * kS + start;
  s.session_end_ns = 100 * kS + t;
  return s;
}

// 30 s of a piece: a plain sentence at 0 s, the patient's name at 12 s and the DNI said at 20 s.
AssistantContext piece() {
  AssistantContext ctx;
  ctx.edl.duration_ns = 30 * kS;
  ctx.ranges = {{{100 * kS, 130 * kS}, {0, 30 * kS}}};
  ctx.sentences = {sentence({"la", "dieta", "mediterránea", "protege"}, 0, "s1"),
                   sentence({"Juan", "Pérez", "García", "ingresó", "ayer", "en", "el", "hospital"}, 12 * kS, "s2"),
                   sentence({"su", "DNI", "es", "12345678Z", "y", "baja", "un", "40", "%"}, 20 * kS, "s3")};
  ctx.topic_starts = {0, 1};
  ctx.has_screen_media = true;
  ctx.screen.elements = {ScreenElement{"e1", "Guardar", {0.1, 0.1, 0.2, 0.05}, 100 * kS, 130 * kS, false},
                         // read on screen but not marked by the screen reader: the check still finds it
                         ScreenElement{"e2", "NHC 000123", {0.5, 0.5, 0.2, 0.05}, 100 * kS, 130 * kS, false}};
  ctx.screen.clicks = {ScreenClick{"c1", 102 * kS, 0.15, 0.12}, ScreenClick{"c2", 106 * kS, 0.55, 0.52}};
  ctx.patient_data = finder();
  return ctx;
}

bool mentions(const std::vector<RawOp>& ops, const std::string& text) {
  for (const auto& o : ops) {
    if (o.title && o.title->find(text) != std::string::npos) return true;
    for (const auto& w : o.words.value_or(std::vector<std::string>{}))
      if (w.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(AssistantPatientData, RulesProposeNothingFlagged) {
  auto ctx = piece();
  const auto ops = rules::propose(ctx);
  EXPECT_FALSE(mentions(ops, "12345678Z"));
  EXPECT_FALSE(mentions(ops, "Pérez"));
  bool emphasis_40 = false, frame_on_record = false, frame_on_save = false;
  for (const auto& o : ops) {
    if (o.type == "SUBTITLE_EMPHASIS" && o.words == std::vector<std::string>{"40"}) emphasis_40 = true;
    if (o.type == "SECTION_FRAME" && o.click_ref == "c2") frame_on_record = true;
    if (o.type == "SECTION_FRAME" && o.click_ref == "c1") frame_on_save = true;
  }
  EXPECT_TRUE(emphasis_40) << "the figure beside the DNI is still emphasised";
  EXPECT_TRUE(frame_on_save);
  EXPECT_FALSE(frame_on_record) << "no framing of a click on a record number";

  // Without a scanner the same context gives the emphasis of the DNI: the filter is what removes it.
  ctx.patient_data = nullptr;
  EXPECT_TRUE(mentions(rules::propose(ctx), "12345678Z"));
}

TEST(AssistantPatientData, ChecksRefuseFlaggedText) {
  const auto ctx = piece();
  auto emphasis = op("SUBTITLE_EMPHASIS", 20000, 24500);
  emphasis.words = std::vector<std::string>{"12345678Z"};
  auto name_emphasis = op("SUBTITLE_EMPHASIS", 12000, 16000);
  name_emphasis.words = std::vector<std::string>{"García"};
  auto chapter = op("CHAPTER", 12000);
  chapter.title = "Juan Pérez García";
  auto chapter_from_sentence = op("CHAPTER", 12000);
  chapter_from_sentence.title = "El caso de Pérez";
  auto card = op("CONTEXT_CARD", 2000, 4000);
  card.title = "DNI 12345678Z";
  auto zoom = op("ZOOM_EMPHASIS", 20000, 24500);
  auto region = op("REGION_HIGHLIGHT", 5000, 7000);
  region.element_ref = "e2";
  for (const RawOp& o : {emphasis, name_emphasis, chapter, chapter_from_sentence, card, zoom, region}) {
    v::Checker c(ctx);
    const auto out = c.check(o);
    ASSERT_TRUE(refused(out)) << o.type << " " << accepted(out)->summary;
    EXPECT_EQ(refused(out)->rule, pd::kRule) << o.type << ": " << refused(out)->reason;
    EXPECT_EQ(refused(out)->summary, pd::kSummary) << "a refusal never repeats the flagged text";
  }
  // The same kinds on plain text pass.
  auto plain = op("SUBTITLE_EMPHASIS", 20000, 24500);
  plain.words = std::vector<std::string>{"40"};
  auto plain_chapter = op("CHAPTER", 0);
  plain_chapter.title = "La dieta mediterránea";
  auto plain_zoom = op("ZOOM_EMPHASIS", 0, 2000);
  for (const RawOp& o : {plain, plain_chapter, plain_zoom}) {
    v::Checker c(ctx);
    const auto out = c.check(o);
    EXPECT_TRUE(accepted(out)) << o.type << " " << (refused(out) ? refused(out)->reason : "");
  }
}

}  // namespace assistant_patient_data_test
