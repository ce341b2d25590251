// Scripts made from hand-written transcripts on a real database: paragraph grouping at the 1.2 s
// gap, the 70-word sentence close and the 180 s scene span, ranges, titles, warnings, the stored
// script with its history entry and provenance rows.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/reuse/reuse.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial_fixture.hpp"

namespace transcript_reuse_test {

namespace {

using contracts::ErrorCode;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using editorial_test::json;
namespace ru = editorial::reuse;

// One second in nanoseconds, the unit of the segment times below.
constexpr std::int64_t kS = 1'000'000'000;

// The id comes from the start time, so segments of one transcript need different starts to have
// different ids. `edited` defaults to true: the warning about uncorrected text then appears only
// where a test passes false.
TranscriptSegment seg(std::int64_t start, std::int64_t end, std::string text, bool edited = true) {
  TranscriptSegment s;
  s.id = "seg-" + std::to_string(start);
  s.start_ns = start;
  s.end_ns = end;
  s.text = std::move(text);
  s.edited = edited;
  return s;
}

// `last` is glued to the final word, so the count stays n: words(70, ".") is seventy words ending
// in a stop.
std::string words(std::size_t n, std::string_view last = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string("palabra");
  return out + std::string(last);
}

// group_segments takes pointers; they point into `segments`, which outlives the call.
std::vector<ru::Paragraph> grouped(const std::vector<TranscriptSegment>& segments) {
  std::vector<const TranscriptSegment*> refs;
  for (const auto& s : segments) refs.push_back(&s);
  return ru::group_segments(refs);
}

TEST(GroupSegments, GapsSentencesAndBlanks) {
  using P = ru::Paragraph;
  // kMax - kMin does not fit in 64 bits, so the two rows with extreme times fail if the gap is
  // computed by plain subtraction.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    std::vector<P> paragraphs;
  };
  // The gap runs from the end of the last non-blank segment to the next start: 2.2 s - 1 s is
  // exactly 1.2 s and joins, one nanosecond more splits. A paragraph ends where its last segment
  // ends, even if an earlier one reached further: 0-5 s followed by 1-2 s gives 0-2 s. Length
  // alone closes nothing: 80 words without a stop run on until "sigue?" ends the sentence.
  const std::vector<Case> cases = {
      {"short gap joins",
       {seg(0, kS, " Hola. "), seg(kS * 3 / 2, kS * 5 / 2, "Adiós.")},
       {P{"Hola. Adiós.", 0, kS * 5 / 2}}},
      {"exactly 1.2 s is no gap", {seg(0, kS, "a"), seg(2'200'000'000, 3 * kS, "b")}, {P{"a b", 0, 3 * kS}}},
      {"one nanosecond more is", {seg(0, kS, "a"), seg(2'200'000'001, 3 * kS, "b")}, {P{"a", 0, kS}, P{"b", 2'200'000'001, 3 * kS}}},
      {"overlap never closes", {seg(0, 5 * kS, "a"), seg(kS, 2 * kS, "b")}, {P{"a b", 0, 2 * kS}}},
      {"a blank segment does not move the last end",
       {seg(0, kS, "a"), seg(kS, 5 * kS, "  \n "), seg(5 * kS, 6 * kS, "b")},
       {P{"a", 0, kS}, P{"b", 5 * kS, 6 * kS}}},
      {"69 words and a stop go on", {seg(0, kS, words(69, ".")), seg(kS, 2 * kS, "b")}, {P{words(69, ".") + " b", 0, 2 * kS}}},
      {"70 words and a stop close",
       {seg(0, kS, words(70, ".")), seg(kS, 2 * kS, "b")},
       {P{words(70, "."), 0, kS}, P{"b", kS, 2 * kS}}},
      {"70 words counted over several segments, ellipsis",
       {seg(0, kS, words(40)), seg(kS, 2 * kS, words(30, "\u2026  ")), seg(2 * kS, 3 * kS, "b")},
       {P{words(40) + " " + words(30, "\u2026"), 0, 2 * kS}, P{"b", 2 * kS, 3 * kS}}},
      {"80 words without a stop keep growing",
       {seg(0, kS, words(80)), seg(kS, 2 * kS, "sigue?"), seg(2 * kS, 3 * kS, "otra")},
       {P{words(80) + " sigue?", 0, 2 * kS}, P{"otra", 2 * kS, 3 * kS}}},
      {"extreme times saturate", {seg(kMin, kMin, "a"), seg(kMax, kMax, "b")}, {P{"a", kMin, kMin}, P{"b", kMax, kMax}}},
      {"extreme times the other way", {seg(kMax, kMax, "a"), seg(kMin, kMin, "b")}, {P{"a b", kMax, kMin}}},
      {"only blanks", {seg(0, kS, " "), seg(kS, 2 * kS, "")}, {}},
  };
  // The row name is printed on a mismatch, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(grouped(c.segments), c.paragraphs) << c.name;
}

TEST(GroupSegments, MinutesAndSeconds) {
  // Fractions of a second are dropped (185.999999999 s is 3 * 60 + 5, so 03:05), minutes never
  // roll over into hours (3725 s is 62:05) and negative times show as zero. The minimum value is
  // listed because it cannot be negated in 64 bits.
  const std::vector<std::pair<std::int64_t, const char*>> table = {
      {-5 * kS, "00:00"},          {0, "00:00"},
      {185 * kS + 999'999'999, "03:05"}, {(62 * 60 + 5) * kS, "62:05"},
      {(125 * 60 + 40) * kS, "125:40"}, {std::numeric_limits<std::int64_t>::min(), "00:00"},
  };
  for (const auto& [ns, text] : table) EXPECT_EQ(ru::mmss(ns), text) << ns;
}

// fixed_clock takes no arguments, so the time it returns has to live at namespace scope. SetUp
// assigns it again for each test.
std::string g_now;
std::string fixed_clock() { return g_now; }

class TranscriptReuseTest : public editorial_test::EditorialTest {
 protected:
  void SetUp() override {
    EditorialTest::SetUp();
    g_now = "2025-03-01T10:00:00Z";
    editorial::scripts::set_clock(&fixed_clock);
  }
  void TearDown() override {
    // The clock hook is not part of the fixture object and would outlive it; left in place, later
    // tests in the same process would still read g_now.
    editorial::scripts::set_clock(nullptr);
    EditorialTest::TearDown();
  }

  // The title is stored exactly as given, blanks included, because the tests check how the script
  // title treats them. A failed ASSERT leaves only this helper, not the calling test.
  void put_session(const std::string& id, const std::string& title, std::optional<std::string> project) {
    contracts::capture::RecordingSession s;
    s.id = id;
    s.title = title;
    s.project_id = std::move(project);
    s.started_at = "2025-03-01T09:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }
  // A transcript of the session whose row reads as updated at `updated_at`.
  void put_transcript(const std::string& id, const std::string& session, std::vector<TranscriptSegment> segments,
                      const std::string& updated_at = "2025-03-01T09:30:00Z") {
    TimecodedTranscript t;
    t.id = id;
    t.session_id = session;
    t.language = "es";
    t.engine = "whisper.cpp";
    t.segments = std::move(segments);
    t.created_at = t.updated_at = updated_at;
    ASSERT_TRUE(ctx_->store->put(t));
    // Set directly in the row after the put, so that two transcripts of one session have known,
    // different times, whatever the store wrote there.
    sql("UPDATE transcripts SET updated_at = '" + updated_at + "' WHERE id = '" + id + "'");
  }
  // Goes through the registered command and decodes its JSON answer. If decoding fails, the
  // failure is recorded and an empty result returned, so callers check sizes before they index.
  ru::ReuseTranscriptResult reuse(const json& args) {
    auto r = contracts::json::from_value<ru::ReuseTranscriptResult>(ok("editorial.reuse_transcript", args));
    EXPECT_TRUE(r);
    return r ? *r : ru::ReuseTranscriptResult{};
  }
  // Keeps scene order, so one comparison covers the number, order and text of the titles.
  std::vector<std::string> scene_titles(const contracts::Script& s) {
    std::vector<std::string> out;
    for (const auto& scene : s.scenes) out.push_back(scene.title);
    return out;
  }
};

TEST_F(TranscriptReuseTest, ScenesOfThreeMinutesWithProvenance) {
  put_session("ses", "  Charla  ", "proj-1");
  // The gaps are 95, 65 and 15 s, all above 1.2 s, so each segment becomes a block of its own. The
  // fourth starts 190 s after the first scene did, past the 180 s span, and opens the second
  // scene.
  put_transcript("tr", "ses",
                 {seg(0, 5 * kS, "Uno."), seg(100 * kS, 105 * kS, "Dos."), seg(170 * kS, 175 * kS, "Tres."),
                  seg(190 * kS, 195 * kS, "Cuatro.", false)});
  const auto r = reuse({{"session_id", "ses"}});
  const auto& s = r.script;
  // A session title that is not blank goes in untrimmed, unlike a title passed as an argument.
  EXPECT_EQ(s.title, "Guion a partir de «  Charla  »");
  EXPECT_EQ(s.project_id, "proj-1");
  EXPECT_EQ(s.kind, contracts::PieceKind::Script);
  EXPECT_EQ(s.audience, contracts::Audience::GeneralPublic);
  EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.created_at, "2025-03-01T10:00:00Z");
  // One word from each of the four blocks; the words of the scene titles are not counted.
  EXPECT_EQ(s.word_count, 4u);
  // A title runs from the start of the scene's first block to the end of its last: 175 s is 02:55,
  // 190 s is 03:10.
  EXPECT_EQ(scene_titles(s), (std::vector<std::string>{"Tramo 00:00\u201302:55", "Tramo 03:10\u201303:15"}));
  ASSERT_EQ(s.scenes[0].blocks.size(), 3u);
  ASSERT_EQ(s.scenes[1].blocks.size(), 1u);
  for (const auto& scene : s.scenes)
    for (const auto& b : scene.blocks) EXPECT_EQ(b.kind, contracts::ScriptBlockKind::Free);
  EXPECT_EQ(s.scenes[1].blocks[0].text, "Cuatro.");

  // One row for each block, in script order, so index 3 is the only block of the second scene.
  ASSERT_EQ(r.provenance.size(), 4u);
  EXPECT_EQ(r.provenance[0], (ru::BlockProvenance{s.scenes[0].blocks[0].id, "ses", "tr", 0, 5 * kS}));
  EXPECT_EQ(r.provenance[3], (ru::BlockProvenance{s.scenes[1].blocks[0].id, "ses", "tr", 190 * kS, 195 * kS}));
  // The first warning takes the engine name from the transcript; the second is there because
  // "Cuatro." was stored with edited = false.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Texto literal de la transcripción (whisper.cpp). La transcripción automática puede "
                            "contener errores: revísala antes de reutilizarla.",
                            "Hay tramos de la transcripción sin revisar a mano."}));

  // The returned script must equal the stored one in every compared field, so nothing may be
  // changed on either side after saving.
  auto stored = ctx_->store->get<contracts::Script>(s.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, s);
  EXPECT_EQ(texts("SELECT summary FROM entity_history WHERE entity_id = '" + s.id + "'"),
            std::vector<std::string>{"Creación desde transcripción"});
  json rows = json::array();
  for (const auto& p : r.provenance) {
    rows.push_back({{"block_id", p.block_id}, {"session_id", p.session_id}, {"transcript_id", p.transcript_id},
                    {"start_ns", p.start_ns}, {"end_ns", p.end_ns}});
  }
  // Compared as whole JSON, which pins the key names and the row order as well as the values.
  EXPECT_EQ(ok("editorial.script_provenance", {{"id", s.id}}), rows);

  // A script made otherwise has no rows; neither has an unknown id.
  auto made = ok("editorial.script_create", {{"title", "a"}});
  EXPECT_EQ(ok("editorial.script_provenance", {{"id", made["id"]}}), json::array());
  EXPECT_EQ(ok("editorial.script_provenance", json::array({"nadie"})), json::array());
}

TEST_F(TranscriptReuseTest, SceneSpanEdge) {
  // "b" starts one nanosecond before 180 s and stays with "a". "d" starts at 580 s, exactly 180 s
  // after "c" starts but only 179 s after it ends, so the span is measured from start to start.
  put_transcript("tr", "ses",
                 {seg(0, kS, "a"), seg(180 * kS - 1, 180 * kS, "b"), seg(400 * kS, 401 * kS, "c"),
                  seg(580 * kS, 581 * kS, "d")});
  const auto r = reuse({{"session_id", "ses"}});
  // 180 s less a nanosecond stays in the scene; exactly 180 s after a scene's start opens the next.
  EXPECT_EQ(scene_titles(r.script), (std::vector<std::string>{"Tramo 00:00\u201303:00", "Tramo 06:40\u201306:41",
                                                              "Tramo 09:40\u201309:41"}));
  EXPECT_EQ(r.script.title, "Guion a partir de «sesión»") << "no stored session";
  EXPECT_FALSE(r.script.project_id);
  EXPECT_EQ(r.warnings.size(), 1u) << "every segment corrected by hand";
}

// Sees what the reuse hands to the registered scanner; finds one critical datum per "DNI".
class RecordingScanner final : public contracts::traits::PrivacyScanner {
 public:
  contracts::privacy::PrivacyScanResult scan_text(std::string_view subject_type, std::string_view subject_id,
                                                  std::string_view text) override {
    // The views are copied into strings because the test reads them after the call has returned.
    seen.emplace_back(std::string(subject_type) + ":" + std::string(subject_id), std::string(text));
    contracts::privacy::PrivacyScanResult r;
    for (auto at = text.find("DNI"); at != std::string_view::npos; at = text.find("DNI", at + 1)) ++r.critical_pending;
    return r;
  }
  std::vector<std::pair<std::string, std::string>> seen;
};

TEST_F(TranscriptReuseTest, TheNewScriptIsScannedAndItsPatientDataWarned) {
  put_session("ses", "Charla", std::nullopt);
  put_transcript("t1", "ses", {seg(0, kS, "La paciente, con DNI 12345678Z, mejoró."), seg(2 * kS, 3 * kS, "Fin.")});
  // This first reuse also stores a script, but before any scanner is set, so it must leave no
  // entry in `seen`.
  EXPECT_FALSE(reuse({{"session_id", "ses"}}).privacy_critical) << "no scanner registered";

  auto scanner = std::make_shared<RecordingScanner>();
  ctx_->services.set_privacy(scanner);
  auto r = reuse({{"session_id", "ses"}});
  ASSERT_EQ(scanner->seen.size(), 1u);
  // The scanner receives the id the result carries, so the id must be assigned before the scan.
  EXPECT_EQ(scanner->seen[0].first, "script:" + r.script.id);
  EXPECT_NE(scanner->seen[0].second.find("DNI 12345678Z"), std::string::npos) << scanner->seen[0].second;
  EXPECT_EQ(r.privacy_critical, 1u);
  // The privacy warning comes last, after those about the transcript itself.
  EXPECT_EQ(r.warnings.back(),
            "El análisis local ha encontrado 1 posible(s) dato(s) personal(es) crítico(s). Revísalos antes de grabar o "
            "de enviar el texto a la nube.");
}

TEST_F(TranscriptReuseTest, RangesTitlesAndTheNewestTranscript) {
  put_session("ses", "   ", std::nullopt);
  // Both transcripts belong to the same session; the one whose row was updated later, 09:10
  // against 09:00, must be used.
  put_transcript("old", "ses", {seg(0, kS, "vieja")}, "2025-03-01T09:00:00Z");
  put_transcript("new", "ses",
                 {seg(10 * kS, 20 * kS, "antes"), seg(55 * kS, 65 * kS, "dentro"), seg(120 * kS, 130 * kS, "justo después"),
                  seg(200 * kS, 201 * kS, "tarde", false)},
                 "2025-03-01T09:10:00Z");
  // The range is 60-120 s. "dentro" (55-65 s) overlaps it and is taken; "justo después" starts at
  // 120 s, exactly the upper bound, and is left out. The given title is trimmed.
  auto r = reuse({{"session_id", "ses"}, {"title", "  Mi guion "}, {"kind", "POST_X"}, {"audience", "PATIENTS"},
                  {"from_ns", 60 * kS}, {"to_ns", 120 * kS}});
  EXPECT_EQ(r.script.title, "Mi guion");
  EXPECT_EQ(r.script.kind, contracts::PieceKind::PostX);
  EXPECT_EQ(r.script.audience, contracts::Audience::Patients);
  ASSERT_EQ(r.provenance.size(), 1u);
  EXPECT_EQ(r.provenance[0].transcript_id, "new");
  EXPECT_EQ(r.provenance[0].start_ns, 55 * kS) << "a segment overlapping the range is taken whole";
  EXPECT_EQ(r.script.scenes.at(0).blocks.at(0).text, "dentro");
  EXPECT_EQ(r.warnings.size(), 2u) << "an uncorrected segment outside the range still counts";

  // The same command with positional arguments: nulls leave the optional ones unset. The bound at
  // 15 s falls inside "antes" (10-20 s), which is still taken.
  r = reuse(json::array({"ses", nullptr, nullptr, nullptr, nullptr, 15 * kS}));
  EXPECT_EQ(r.script.title, "Guion a partir de «sesión»") << "a blank session title";
  EXPECT_EQ(r.script.scenes.at(0).blocks.at(0).text, "antes");

  // Two ranges that select nothing. The first is inverted and gets the same message as an empty
  // one. The second, 130-200 s, only touches its neighbours: "justo después" ends at 130 s and
  // "tarde" starts at 200 s, and touching is not overlapping.
  for (const json& args : {json{{"session_id", "ses"}, {"from_ns", 121 * kS}, {"to_ns", 120 * kS}},
                           json{{"session_id", "ses"}, {"from_ns", 130 * kS}, {"to_ns", 200 * kS}}}) {
    auto e = err("editorial.reuse_transcript", args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << args.dump();
    EXPECT_EQ(e.message, "La transcripción no tiene texto en ese tramo.") << args.dump();
  }
  // Only the two successful calls stored a script; the refused ranges left none behind.
  EXPECT_EQ(count("scripts"), 2);

  // A session without a transcript is reported as not found, with a recovery text, not as an empty
  // range.
  auto e = err("editorial.reuse_transcript", {{"session_id", "otra"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: transcripción de la sesión");
  EXPECT_EQ(e.recovery.value_or(""),
            "Transcribe la sesión en Vorizur antes de reutilizarla. Para hacerlo sin conexión, descarga un modelo en "
            "Ajustes › Transcripción.");
  // A fractional time and an unknown kind are refused. So is an array with the session alone,
  // although the six-element form with nulls is accepted above.
  expect_invalid_args("editorial.reuse_transcript", {{"session_id", "ses"}, {"from_ns", 1.5}});
  expect_invalid_args("editorial.reuse_transcript", {{"session_id", "ses"}, {"kind", "NADA"}});
  expect_invalid_args("editorial.reuse_transcript", json::array({"ses"}));
}

}  // namespace

}  // namespace transcript_reuse_test
