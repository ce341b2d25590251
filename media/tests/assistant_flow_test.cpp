#include <gtest/gtest.h>

#include "core/store/stored_media.hpp"
#include "media/assistant/context.hpp"
#include "media/assistant/rules.hpp"
#include "media/edl/edl.hpp"
#include "media/session/index.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/tests/media_fixture.hpp"
#include "privacy/screen_reader.hpp"

namespace assistant_flow_test {

namespace fs = std::filesystem;
using media::assistant::AssistantContext;
namespace rules = media::assistant::rules;

constexpr std::int64_t kS = 1'000'000'000;

class AssistantFlow : public media_test::ContextTest {};

// The synthetic tutorial session (a 1920x1080 screen of labels, clicks at 3 s and 9 s, the example
// transcript), its first edit, the context with the screen read by the real OCR, and the rules.
TEST_F(AssistantFlow, TutorialSessionToOfflineOperations) {
  auto session = tone_session("Tutorial", 12, true, true);
  ASSERT_TRUE(session) << session.error().log_text();
  ASSERT_TRUE(ctx().store->put(media::fixtures::fixture_transcript(session->id, 12)));
  ctx().services.set_screen_text(std::make_shared<privacy::screen_reader::LocalScreenReader>());

  media::edl::BuildInput input;
  input.session = &*session;
  input.piece_id = "P1";
  input.title = "Tutorial";
  input.range = {0, 12 * kS};
  input.aspect = contracts::media::AspectPreset::Horizontal16x9;
  auto edl = media::edl::build(input);
  ASSERT_TRUE(edl) << edl.error().log_text();

  auto loaded = AssistantContext::load(ctx(), *edl, std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().log_text();
  const auto& c = *loaded;
  EXPECT_FALSE(c.sentences.empty());
  EXPECT_TRUE(c.has_screen_media);
  ASSERT_EQ(c.screen.clicks.size(), 2u);
  EXPECT_EQ(c.screen.clicks[0].at_ns, 3 * kS);
  EXPECT_TRUE(c.screen.available) << c.screen.note.value_or("");
  EXPECT_GE(c.screen.frames_read, 4u);
  std::vector<std::string> texts;
  bool sensitive_seen = false;
  for (const auto& e : c.screen.elements) {
    texts.push_back(e.text);
    if (e.text.find("12345678Z") != std::string::npos) sensitive_seen = e.sensitive;
  }
  const auto has = [&](std::string_view t) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& s) { return s.find(t) != std::string::npos; });
  };
  EXPECT_TRUE(has("Exportar informe")) << contracts::json::to_text(c.screen);
  EXPECT_TRUE(has("Dosis recomendada")) << contracts::json::to_text(c.screen);
  EXPECT_TRUE(sensitive_seen) << contracts::json::to_text(c.screen);
  const auto* on_export = c.screen.element_at(c.screen.clicks[0]);
  ASSERT_TRUE(on_export);
  EXPECT_EQ(on_export->text, "Exportar informe");
  ASSERT_FALSE(c.notes.empty());
  EXPECT_EQ(c.notes.back(), std::string(media::assistant::kScreenCaution));

  const auto ops = rules::propose(c);
  std::vector<std::string> frames;
  for (const auto& op : ops) {
    if (op.type == "SECTION_FRAME") frames.push_back(*op.click_ref + " " + *op.reason);
  }
  // The second click lands on a label of the row that holds the patient's DNI: the page-layout
  // reading takes the row as one line with the DNI, so the label counts as sensitive and nothing
  // frames or highlights it.
  const auto* on_dose = c.screen.element_at(c.screen.clicks[1]);
  ASSERT_TRUE(on_dose);
  EXPECT_EQ(on_dose->text, "Dosis recomendada");
  EXPECT_TRUE(on_dose->sensitive);
  EXPECT_EQ(frames, (std::vector<std::string>{"c1 " + std::string(rules::kFrameNearTextReason)}));
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto& op) { return op.type == "REGION_HIGHLIGHT"; }), 1);
  // Nothing of the build is left beside the derived files.
  auto index = media::session::SessionIndex::load(ctx(), session->id);
  ASSERT_TRUE(index);
  std::error_code ec;
  for (fs::directory_iterator it(index->derived_dir, ec), end; !ec && it != end; it.increment(ec)) {
    EXPECT_FALSE(it->path().filename().string().starts_with(".trabajo-")) << it->path();
  }
}

}  // namespace assistant_flow_test
