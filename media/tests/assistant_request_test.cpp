/*
 * Pins both directions of the exchange with a model: the request built from a context, and the raw
 * operations read from the answer. Tests start from `bare()` and add parts to it, then compare
 * what `user_text` or `build_request` gives with whole strings, so a change in rounding, spacing
 * or section order shows. Text from sources and from the screen is expected in separate untrusted
 * blocks, not in the user text. Answers are given as JSON text, parsed and handed to
 * `parse_operations`.
 */
#include <gtest/gtest.h>

#include <string>

#include "contracts/ai.hpp"
#include "contracts/json/dialect.hpp"
#include "media/assistant/records.hpp"
#include "media/assistant/request.hpp"

namespace assistant_request_test {

namespace json = contracts::json;
using contracts::ai::sha256_hex;
using media::assistant::AssistantContext;
using media::assistant::ClaimRef;
using media::assistant::RawOp;
using media::assistant::ScreenClick;
using media::assistant::ScreenElement;
using media::assistant::Sent;
using media::assistant::SourceRef;

// Context times are in nanoseconds, while the prompt prints seconds with two decimals and raw
// operations carry milliseconds.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// The smallest context the tests use: a title, a duration and two sentences. Everything else stays
// at its default, so each section a test adds is the only cause of new text.
AssistantContext bare() {
  AssistantContext ctx;
  ctx.edl.title = "Tensión arterial";
  ctx.edl.duration_ns = 61'500 * kMs;
  Sent a;
  a.id = "s1";
  a.text = "Hola, soy Ana.";
  a.start_ns = 0;
  a.end_ns = 1'500 * kMs;
  Sent b;
  b.id = "s2";
  b.text = "Hoy hablamos de tensión.";
  b.start_ns = 1'625 * kMs;  // 1.625 s prints 1.62: ties go to even
  b.end_ns = 4 * kS;
  ctx.sentences = {a, b};
  return ctx;
}

// Kept apart from the transcript because the brand line goes between them. `bare()` sets no output
// format, so 1080×1920 is what a context without one prints.
const std::string kHead =
    "PIEZA: «Tensión arterial». Duración: 61.50 s. Formato de salida: 1080×1920.\n";
const std::string kTranscript =
    "\nTRANSCRIPCIÓN (identificador [inicio–fin en segundos] frase):\n"
    "s1 [0.00–1.50] Hola, soy Ana.\n"
    "s2 [1.62–4.00] Hoy hablamos de tensión.\n";

TEST(AssistantRequest, PromptAndSchemaBytes) {
  // The size is in bytes and `count_chars` counts characters; the difference of 21 comes from
  // characters that take more than one byte in UTF-8. Any edit to the prompt changes the hash and
  // can change both counts, so the three values are updated together.
  EXPECT_EQ(media::assistant::kSystemPrompt.size(), 1979u);
  EXPECT_EQ(contracts::ai::count_chars(media::assistant::kSystemPrompt), 1958);
  EXPECT_EQ(sha256_hex(media::assistant::kSystemPrompt),
            "38d11596a0644edb2f2b03fc362ff01b523c30e0c650e840f7addb4f0e2adaf8");
  EXPECT_EQ(media::assistant::kSystemPrompt.find('\n'), std::string_view::npos);
  const std::string schema = json::write_value(media::assistant::output_schema());
  EXPECT_EQ(schema.size(), 1065u);
  // Both writers must give the same bytes, so the hash below holds whichever one is used.
  EXPECT_EQ(schema, media::assistant::output_schema().dump());
  const std::string hash = sha256_hex(schema);
  // Only the first eight and the last four of the 64 hex digits are compared.
  EXPECT_EQ(hash.substr(0, 8), "2aac4d6a");
  EXPECT_EQ(hash.substr(60), "d8fd");
}

// With no sources and no screen content, the untrusted blocks and the allowed source ids must be
// empty, and the user text must hold no headings for absent sections.
TEST(AssistantRequest, BareContextWritesHeadAndTranscriptOnly) {
  const auto req = media::assistant::build_request(bare(), "p1");
  EXPECT_EQ(req.task, contracts::ai::AiTask::EditAssistant);
  EXPECT_EQ(req.user_text, kHead + kTranscript);
  EXPECT_TRUE(req.untrusted.empty());
  EXPECT_TRUE(req.allowed_source_ids.empty());
  EXPECT_EQ(req.project_id, "p1");
  EXPECT_EQ(req.max_output_tokens, 3000u);
  EXPECT_EQ(req.json_schema, media::assistant::output_schema());
  // The 15 is derived from the duration: one operation for each full 4 s, and 61.5 / 4 = 15.375 is
  // cut to 15.
  EXPECT_EQ(req.instruction,
            "Propón como mucho 15 operaciones de montaje para esta pieza de 61.50 s. Usa solo los identificadores "
            "dados (frases s…, fuentes f…, elementos e…, clics c…).");
  EXPECT_EQ(req.consent_id, std::nullopt);
  EXPECT_EQ(std::string(req.system), std::string(media::assistant::kSystemPrompt));
}

// Fills the optional parts of the user text at once, which fixes their order as well as their
// wording.
TEST(AssistantRequest, EverySection) {
  auto ctx = bare();
  ctx.brand_name = "Dra. Ana Ruiz";
  ctx.markers = {{2 * kS, "idea"}, {3'250 * kMs, "ojo"}};
  ctx.cuts = {10 * kS, 20'005 * kMs};
  // Set but empty is not the same as unset: the script heading is still printed, followed by an
  // empty line.
  ctx.script_text = "";
  // Maps session time 100–110 s to 0–10 s of the piece, so the click at 101 s prints as 1.00. The
  // session end is exclusive for clicks.
  ctx.ranges = {{{100 * kS, 110 * kS}, {0, 10 * kS}}};
  ctx.screen.clicks = {ScreenClick{"c1", 101 * kS, 0.255, 0.5}, ScreenClick{"c2", 110 * kS, 0.1, 0.1}};
  const auto text = media::assistant::user_text(ctx);
  EXPECT_EQ(text, kHead + "MARCA (nombre público): Dra. Ana Ruiz\n" + kTranscript +
                      "\nMARCADORES DE LA SESIÓN:\n[2.00] idea\n[3.25] ojo\n"
                      "\nCORTES YA HECHOS (segundos): 10.00, 20.00\n"
                      "\nGUION VINCULADO:\n\n"
                      "\nCLICS REGISTRADOS (identificador [segundo] posición x,y de 0 a 1):\n"
                      "c1 [1.00] x=0.26 y=0.50\n");  // c2 sits at the range's session end: left out
  ctx.ranges.clear();
  EXPECT_TRUE(media::assistant::user_text(ctx).ends_with("0 a 1):\n")) << "clicks without ranges keep the heading";
}

// Checks that each source becomes its own block, that the screen map follows as the last one, and
// that text marked as personal does not leave in either the blocks or the user text.
TEST(AssistantRequest, SourceAndScreenBlocks) {
  auto ctx = bare();
  ctx.ranges = {{{100 * kS, 110 * kS}, {0, 10 * kS}}};
  SourceRef plain;
  plain.id = "f1";
  plain.label = "OMS, 2023";
  plain.source.title = "Hipertensión";
  // Copied before the quotes and claims are added, so both sources share one first line and the
  // second block shows only what the extras append.
  SourceRef full = plain;
  full.id = "f2";
  full.quotes = {"Uno de cada tres adultos."};
  // A claim with a range prints its seconds in brackets; one without a range leaves the brackets
  // out altogether.
  ClaimRef timed;
  timed.text = "Afecta a un tercio.";
  timed.range = contracts::media::TimeRange{1 * kS, 2'500 * kMs};
  ClaimRef untimed;
  untimed.text = "Se puede prevenir.";
  full.claims = {timed, untimed};
  ctx.sources = {plain, full};
  ScreenElement seen{"e1", "Guardar", {0.1, 0.2, 0.3, 0.04}, 101 * kS, 110 * kS, false};
  // The final `true` marks the text as personal. The element keeps its id, times and box in the
  // map, but a fixed notice replaces its text.
  ScreenElement personal{"e2", "Juan Pérez", {0.5, 0.5, 0.2, 0.05}, 102 * kS, 103 * kS, true};
  // Visible from 50 s to 103 s, so it overlaps the range that begins at 100 s, yet it is left out
  // because its start lies outside that range.
  ScreenElement outside{"e3", "Fuera", {0, 0, 1, 1}, 50 * kS, 103 * kS, false};
  ctx.screen.elements = {seen, personal, outside};
  const auto req = media::assistant::build_request(ctx, "p");
  // Two sources and one screen map make three blocks. ASSERT is needed because the lines below
  // index into them.
  ASSERT_EQ(req.untrusted.size(), 3u);
  EXPECT_EQ(req.untrusted[0].label, "fuente f1");
  EXPECT_EQ(req.untrusted[0].text, "OMS, 2023 · Hipertensión");
  EXPECT_EQ(req.untrusted[1].text,
            "OMS, 2023 · Hipertensión\nCita: «Uno de cada tres adultos.»\nAfirmación enlazada [1.00–2.50]: Afecta a un "
            "tercio.\nAfirmación enlazada: Se puede prevenir.");
  EXPECT_EQ(req.untrusted[2].label, "mapa de pantalla");
  const std::string heading =
      "Texto leído en la pantalla con el OCR del equipo (identificador [visible entre, en segundos] caja x,y,ancho,alto "
      "de 0 a 1 «texto»):\n";
  EXPECT_EQ(heading.size(), 135u);
  EXPECT_EQ(req.untrusted[2].text, heading +
                                       "e1 [1.00–10.00] 0.10,0.20,0.30,0.04 «Guardar»\n"
                                       "e2 [2.00–3.00] 0.50,0.50,0.20,0.05 «[posible dato personal: no se envía]»\n");
  for (const auto& b : req.untrusted) EXPECT_EQ(b.text.find("Juan"), std::string::npos);
  EXPECT_EQ(req.user_text.find("Juan"), std::string::npos);
}

// One operation for each full 4 s, held between 4 and 40: 19.99 s would give 4 and 20 s gives 5,
// while an hour would give 900 and is cut to 40. Zero and negative durations fall back to 4.
TEST(AssistantRequest, Budget) {
  const std::pair<std::int64_t, std::size_t> cases[] = {
      {0, 4}, {19'990 * kMs, 4}, {20 * kS, 5}, {100 * kS, 25}, {160 * kS, 40}, {3600 * kS, 40}, {-5 * kS, 4}};
  for (const auto& [d, n] : cases) EXPECT_EQ(media::assistant::operation_budget(d), n) << d;
}

// Strict about the envelope and lenient inside it: without an "operations" array the whole answer
// is refused, but one unreadable entry does not spoil the others.
TEST(AssistantAnswer, ReadsOperationsLeniently) {
  // ASSERT cannot be used in a lambda that returns a value, so a text that fails to parse is
  // reported with EXPECT.
  const auto ops = [](const std::string& text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return media::assistant::parse_operations(*v);
  };
  // Every wrong envelope must give the same error, with no detail attached and not marked as
  // retryable, so the message does not depend on what the model sent.
  for (const char* bad : {"[]", R"("x")", R"({"ops":[]})", R"({"operations":{}})", "null"}) {
    const auto r = ops(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::ProviderError);
    EXPECT_EQ(r.error().message, "La respuesta del proveedor no tiene el formato pedido y se ha descartado.");
    EXPECT_EQ(r.error().recovery, "Vuelve a intentarlo o usa el modo sin conexión.");
    EXPECT_EQ(r.error().detail, std::nullopt);
    EXPECT_FALSE(r.error().retryable);
  }
  EXPECT_TRUE(ops(R"({"operations":[],"other":1})")->empty());

  std::string many = R"({"operations":[)";
  // Starts count up from 0, so the last one kept tells which were dropped: with 45 sent and 40
  // kept, the last is 39 and the excess comes off the end.
  for (int i = 0; i < 45; ++i) many += (i ? "," : "") + std::string(R"({"type":"CUT","start_ms":)") + std::to_string(i) + "}";
  const auto forty = ops(many + "]}");
  ASSERT_EQ(forty->size(), 40u);
  EXPECT_EQ(forty->back().start_ms, 39.0);

  // Entries 1, 2, 4, 5 and 6 cannot be read: a start given as text, a bare number, an array of 17
  // values, a null type and a number among the words. Entry 3 is a short array that fills only the
  // leading fields, and entry 7 has a null focus that counts as unset.
  const auto mixed = ops(R"({"operations":[{"type":"CHAPTER","start_ms":12,"title":"T","extra":[1]},
    {"type":"CUT","start_ms":"12"}, 7, ["CUT",1000], ["CUT",1,2,"r","t","b","v","s",1,["w"],"f","e","c",true,false,1.5,0],
    {"type":null}, {"type":"CUT","words":["a",1]}, {"type":"ZOOM_EMPHASIS","scale":1.2,"focus":null}]})");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 8u);
  RawOp chapter;
  chapter.type = "CHAPTER";
  chapter.start_ms = 12.0;
  chapter.title = "T";
  EXPECT_EQ((*mixed)[0], chapter);
  // An unreadable entry becomes an empty operation instead of being dropped, so the result keeps
  // the answer's length and positions. One bad field empties the whole entry, including a type
  // that was readable.
  for (const std::size_t empty : {1u, 2u, 4u, 5u, 6u}) EXPECT_EQ((*mixed)[empty], RawOp{}) << empty;
  RawOp short_cut;
  short_cut.type = "CUT";
  short_cut.start_ms = 1000.0;
  EXPECT_EQ((*mixed)[3], short_cut);
  RawOp zoom;
  zoom.type = "ZOOM_EMPHASIS";
  zoom.scale = 1.2;
  EXPECT_EQ((*mixed)[7], zoom);
}

}  // namespace assistant_request_test
