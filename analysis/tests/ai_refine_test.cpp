// AI clip refinement: the system text, labels and numbered transcript of the request, the answer
// schema, the checking reader of answers (shapes, labels, reversed runs, the eight-clip limit,
// vanished segments, titles and reasons), provider names, command records and the hub of
// prepared refinements with its expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ai_refine/ai_refine.hpp"

namespace ai_refine_test {

namespace {

namespace r = analysis::ai_refine;
using contracts::ErrorCode;
using contracts::ai::AiProviderKind;
using contracts::ai::AiTextResponse;
using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using nlohmann::json;

constexpr std::int64_t kSec = 1'000'000'000;

TranscriptSegment seg(const std::string& id, const std::string& text, std::int64_t start_s, std::int64_t end_s) {
  TranscriptSegment s;
  s.id = id;
  s.text = text;
  s.start_ns = start_s * kSec;
  s.end_ns = end_s * kSec;
  s.words.push_back(Word{text, s.start_ns, s.end_ns, 0.9f});
  return s;
}

// Ten sentences "Frase k." (k = 1..10) of 10 s each with ids "g1".."g10", and a segment without
// words before them, which is no sentence.
TimecodedTranscript ten_sentences() {
  TimecodedTranscript t;
  t.session_id = "ses";
  // Sits at index 0, so "g1" is segments[1] and "g3" is segments[3], which later tests rely on.
  // Sentence k runs from 10k to 10k + 10 seconds: "g7" covers 70 to 80.
  TranscriptSegment silent = seg("mute", "…", 0, 1);
  silent.words.clear();
  t.segments.push_back(silent);
  for (int k = 1; k <= 10; ++k) {
    t.segments.push_back(seg("g" + std::to_string(k), "Frase " + std::to_string(k) + ".", k * 10, k * 10 + 10));
  }
  return t;
}

// A null title or reason leaves its key out of the clip, which is how tests ask for a missing one.
json clip(const std::string& from, const std::string& to, json title = "Título", json reason = "Motivo") {
  json e = {{"start_id", from}, {"end_id", to}};
  if (!title.is_null()) e["title"] = std::move(title);
  if (!reason.is_null()) e["reason"] = std::move(reason);
  return e;
}

// The explicit json around the vector makes an array even when it is empty, so answer({}) is
// {"clips":[]}.
json answer(std::vector<json> clips) { return json{{"clips", json(std::move(clips))}}; }

TEST(AiRefineRequest, SystemTextLabelsAndNumberedTranscript) {
  // size() counts UTF-8 bytes, not characters; an edit that changes the length of the text must
  // update this number.
  EXPECT_EQ(r::kSystemText.size(), 654u);
  const TimecodedTranscript t = ten_sentences();
  const r::LabelTable table = r::labels(t);
  // Eleven segments give ten labels: the one without words gets none and uses up no number.
  ASSERT_EQ(table.size(), 10u);
  EXPECT_EQ(table.front(), (r::Label{"s1", "g1"}));
  EXPECT_EQ(table.back(), (r::Label{"s10", "g10"}));

  TimecodedTranscript times;
  times.segments = {seg("a", "Hola.", -3, 1), seg("b", "Eso no significa que…", 187, 190),
                    seg("c", "Mucho después.", 6000 + 59, 6100)};
  // The start time is written as minutes and seconds: 187 s is 3 * 60 + 7, so 03:07; 6059 s is 100
  // * 60 + 59, so minutes run past 99 with no hours; -3 s is shown as 00:00.
  EXPECT_EQ(r::numbered_transcript(times),
            "s1 [00:00] Hola.\ns2 [03:07] Eso no significa que…\ns3 [100:59] Mucho después.\n");
}

TEST(AiRefineSchema, SortedKeysWithTheLabelsAsEnums) {
  // Object keys come out sorted because nlohmann::json keeps them so, while the "required" array
  // keeps the order it was given. The limits 90, 240 and 8 are the ones the parsing tests below
  // expect of the reader.
  EXPECT_EQ(r::schema({"s1", "s2"}).dump(),
            R"({"additionalProperties":false,"properties":{"clips":{"items":{"additionalProperties":false,)"
            R"("properties":{"end_id":{"enum":["s1","s2"],"type":"string"},"reason":{"maxLength":240,)"
            R"("type":"string"},"start_id":{"enum":["s1","s2"],"type":"string"},"title":{"maxLength":90,)"
            R"("type":"string"}},"required":["start_id","end_id","title","reason"],"type":"object"},)"
            R"("maxItems":8,"type":"array"}},"required":["clips"],"type":"object"})");
  // Indexing a missing key would give null, which differs from the empty array, so this also
  // proves that the enum is there.
  EXPECT_EQ(r::schema({})["properties"]["clips"]["items"]["properties"]["start_id"]["enum"], json::array());
}

TEST(AiRefineParse, RefusesAnswersOfAnotherShapeOrWithBadLabels) {
  const TimecodedTranscript t = ten_sentences();
  const r::LabelTable table = r::labels(t);
  // Two good clips come before one without an end_id, so the refusal shows that the good ones are
  // not returned on their own.
  std::vector<json> malformed_third(2, clip("s1", "s2"));
  malformed_third.push_back(json{{"start_id", "s1"}});
  struct Case {
    const char* name;
    json answer;
    r::LabelTable labels;
    std::optional<std::string> detail;
  };
  // Errors of shape have no detail, and errors of label or order name their cause. With no labels,
  // a string element is still an error of shape, while a well-formed clip has an unknown label.
  const Case cases[] = {
      {"an array", json::array(), table, std::nullopt},
      {"no clips", json{{"clip", json::array()}}, table, std::nullopt},
      {"clips as an object", json{{"clips", json::object()}}, table, std::nullopt},
      {"a string element", answer({"s1"}), table, std::nullopt},
      {"an id that is a number", answer({json{{"start_id", 1}, {"end_id", "s1"}}}), table, std::nullopt},
      {"a malformed third element", answer(malformed_third), table, std::nullopt},
      {"reversed", answer({clip("s7", "s5")}), table, "tramo invertido"},
      {"unknown label", answer({clip("s1", "s99")}), table, "identificador de frase desconocido"},
      {"labels compare exactly", answer({clip("S1", "s2")}), table, "identificador de frase desconocido"},
      {"no labels, a clip", answer({clip("s1", "s1")}), {}, "identificador de frase desconocido"},
      {"no labels, a string", answer({"s1"}), {}, std::nullopt},
  };
  for (const Case& k : cases) {
    const auto got = r::parse_output(k.answer, k.labels, t);
    ASSERT_FALSE(got) << k.name;
    const contracts::AppError& e = got.error();
    EXPECT_EQ(e.code, ErrorCode::ProviderError) << k.name;
    EXPECT_EQ(e.message, "La respuesta del proveedor no tiene el formato pedido y se ha descartado.") << k.name;
    EXPECT_EQ(e.recovery, "Vuelve a intentarlo o usa las propuestas por reglas locales.") << k.name;
    EXPECT_FALSE(e.retryable) << k.name;
    EXPECT_EQ(e.detail, k.detail) << k.name;
  }
  EXPECT_EQ(r::invalid_output().detail, std::nullopt);
}

TEST(AiRefineParse, ReadsRangesTitlesAndReasons) {
  const TimecodedTranscript t = ten_sentences();
  const r::LabelTable table = r::labels(t);
  // ASSERT cannot be used in a lambda that returns a value, so a failure is recorded here and an
  // empty list returned.
  const auto parse = [&](const json& a, const r::LabelTable& labels) {
    auto got = r::parse_output(a, labels, t);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? *got : std::vector<r::RefinedClip>{};
  };
  EXPECT_TRUE(parse(answer({}), table).empty());
  EXPECT_TRUE(parse(answer({}), {}).empty());

  // One sentence, and a run of three.
  const json two = answer({clip("s7", "s7"), clip("s2", "s4", "  Vacunas\n y  gripe ", "Abre\n\ncon  una pregunta")});
  // Clips keep the order of the answer, not of time. s2 to s4 takes the start of "g2", 20 s, and
  // the end of "g4", 50 s; runs of spaces and line breaks in a title or reason shrink to one
  // space.
  EXPECT_EQ(parse(two, table),
            (std::vector<r::RefinedClip>{
                {TimeRange{70 * kSec, 80 * kSec}, "Título", "Motivo"},
                {TimeRange{20 * kSec, 50 * kSec}, "Vacunas y gripe", "Abre con una pregunta"},
            }));

  // Titles cut at 90 characters and reasons at 240; blank, missing or non-text titles fall back to
  // the first 70 characters of the first sentence's stored text; a missing reason is empty.
  TimecodedTranscript long_first = t;
  // segments[1] is "g1". Its word still reads "Frase 1.", so a title made of n's must come from
  // the segment's text and not from its words.
  long_first.segments[1].text = std::string(80, 'n') + "ñ";
  const std::string long_title(120, 'a');
  std::string reason;
  // "á" is two bytes in UTF-8, so a limit counted in bytes would keep 120 of them instead of 240.
  for (int k = 0; k < 300; ++k) reason += "á";
  // The same sentence four times: title and reason too long, title blank, both missing, both
  // numbers. The labels still fit because the ids are unchanged.
  const auto got = r::parse_output(answer({clip("s1", "s1", long_title, reason), clip("s1", "s1", " \n\t "),
                                           clip("s1", "s1", json(), json()), clip("s1", "s1", 5, 7)}),
                                   table, long_first);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].title, std::string(90, 'a'));
  std::string cut_reason;
  for (int k = 0; k < 240; ++k) cut_reason += "á";
  EXPECT_EQ((*got)[0].reason, cut_reason);
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ((*got)[k].title, std::string(70, 'n')) << k;
  EXPECT_EQ((*got)[2].reason, "");
  EXPECT_EQ((*got)[3].reason, "");
}

TEST(AiRefineParse, AtMostEightClipsAndVanishedSegmentsSkipped) {
  const TimecodedTranscript t = ten_sentences();
  const r::LabelTable table = r::labels(t);
  std::vector<json> ten;
  for (int k = 1; k <= 10; ++k) ten.push_back(clip("s" + std::to_string(k), "s" + std::to_string(k)));
  const auto eight = r::parse_output(answer(ten), table, t);
  ASSERT_TRUE(eight);
  ASSERT_EQ(eight->size(), 8u);
  EXPECT_EQ(eight->back().range.start_ns, 80 * kSec);

  // A malformed ninth element is never looked at; nor is a bad label after eight.
  std::vector<json> nine(ten.begin(), ten.begin() + 8);
  // Unlike the malformed third element in the test above, this one comes after the limit, so the
  // answer is accepted.
  nine.push_back("basura");
  EXPECT_EQ(r::parse_output(answer(nine), table, t)->size(), 8u);
  nine.back() = clip("s99", "s1");
  EXPECT_EQ(r::parse_output(answer(nine), table, t)->size(), 8u);

  // The transcript changed since the request: the clip on the vanished sentence is skipped, and it
  // still counts among the eight handled.
  TimecodedTranscript changed = t;
  changed.segments.erase(changed.segments.begin() + 3);  // "g3"
  const auto got = r::parse_output(answer(ten), table, changed);
  ASSERT_TRUE(got);
  // The eight handled are s1 to s8; the sentence of s3 has vanished, so seven remain and s9 is not
  // brought in to fill the place.
  EXPECT_EQ(got->size(), 7u);
  // A run is dropped when its first sentence is gone, even though "g4" is still there; the next
  // clip is returned as usual.
  const auto skipped = r::parse_output(answer({clip("s3", "s4"), clip("s5", "s6")}), table, changed);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, (std::vector<r::RefinedClip>{{TimeRange{50 * kSec, 70 * kSec}, "Título", "Motivo"}}));
}

TEST(AiRefineProvider, NamesTheKindAsWritten) {
  const std::pair<AiProviderKind, const char*> cases[] = {{AiProviderKind::Anthropic, "ANTHROPIC"},
                                                          {AiProviderKind::Mistral, "MISTRAL"},
                                                          {AiProviderKind::OpenAiCompatible, "OPENAI_COMPATIBLE"}};
  for (const auto& [kind, name] : cases) {
    AiTextResponse response;
    response.provider = kind;
    EXPECT_EQ(r::provider_name(response), name);
  }
}

TEST(AiRefineRecords, FixedKeyOrderAndRequiredToken) {
  const r::ClipsAiPrepared off{false, "Lumivale Cloud no está conectado.", std::nullopt};
  // An absent pending is written as null, not left out.
  EXPECT_EQ(contracts::json::to_text(off),
            R"({"available":false,"reason":"Lumivale Cloud no está conectado.","pending":null})");
  const auto args = contracts::json::from_text<r::ClipsAiRunArgs>(R"({"token":"tk"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->token, "tk");
  EXPECT_FALSE(contracts::json::from_text<r::ClipsAiRunArgs>("{}"));
}

TEST(AiRefineHub, TakesATokenOnceAndExpiresAtFifteenMinutes) {
  using namespace std::chrono_literals;
  r::AiRefineHub hub;
  // The times are handed to the hub, so the test can move the clock by arithmetic instead of
  // waiting.
  const r::Clock::time_point t0 = r::Clock::now();
  hub.insert("old", r::PendingRefine{"ses", {{"s1", "g1"}}, t0});
  hub.insert("young", r::PendingRefine{"ses", {}, t0 + 1s});
  hub.insert("used", r::PendingRefine{"ses2", {}, t0});

  // Without an expiry pass an old entry is still there to take.
  hub.insert("stale", r::PendingRefine{"ses", {}, t0 - 2000s});
  EXPECT_TRUE(hub.take("stale"));

  const auto taken = hub.take("used");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id, "ses2");
  EXPECT_FALSE(hub.take("used"));

  // Only an expiry pass removes old entries; 900 s old goes, 899 s stays.
  EXPECT_EQ(hub.expire(t0 + 900s), 1u);
  EXPECT_FALSE(hub.take("old"));
  // What is left is "young"; "stale" and "used" were taken before the pass, which is why it
  // counted a single removal.
  EXPECT_EQ(hub.size(), 1u);
  EXPECT_TRUE(hub.take("young"));
  EXPECT_EQ(hub.size(), 0u);
}

}  // namespace

}  // namespace ai_refine_test
