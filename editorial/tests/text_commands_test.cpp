// The text-tool commands on a real database with a fixed memory clock: analysis with the voice and
// the memory, hooks, per-platform limits, adaptation, hard questions, comment replies and
// variant checks.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings/settings.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/text_commands.hpp"
#include "editorial/memory/memory.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial_fixture.hpp"

namespace text_commands_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;
namespace memory = editorial::memory;

// The clock handed to the memory is a plain function pointer that can capture nothing, so the
// current time sits in this global. A test moves time by assigning a new string.
std::string g_now = "2025-03-01T10:00:00Z";
std::string fixed_clock() { return g_now; }

// Fixture for commands that run against a real database. The helpers write voice, scripts and
// sources straight through the profile and the store, while the tests go through the named
// commands with ok, err and call and compare the JSON that comes back.
class TextCommandsTest : public editorial_test::EditorialTest {
 protected:
  // The time is set again for each test because the expiry checks move it forward, and a later
  // test in the same process would otherwise start from the moved value.
  void SetUp() override {
    EditorialTest::SetUp();
    g_now = "2025-03-01T10:00:00Z";
    memory::set_clock(&fixed_clock);
  }
  void TearDown() override {
    // Replaces the fixed clock before the base fixture is torn down, so the pointer set in SetUp
    // does not stay installed for tests that use another fixture.
    memory::set_clock(nullptr);
    EditorialTest::TearDown();
  }

  // Reads the stored profile, edits its voice in place and saves it whole, so edits add up: a
  // second call in one test keeps the fields set by the first. A failed ASSERT here leaves only
  // this helper, and the test body goes on with the old voice.
  void voice(const std::function<void(contracts::BrandVoice&)>& edit) {
    auto p = editorial::profile::get(*ctx_);
    ASSERT_TRUE(p);
    edit(p->voice);
    ASSERT_TRUE(editorial::profile::save(*ctx_, *p));
  }

  // The order of the sources is kept, and tests rely on it when they compare source_ids and
  // reference lists.
  contracts::ScriptBlock block(std::string id, contracts::ScriptBlockKind kind, std::string text,
                               std::vector<std::string> sources = {}) {
    contracts::ScriptBlock b;
    b.id = std::move(id);
    b.kind = kind;
    b.text = std::move(text);
    b.source_ids = std::move(sources);
    return b;
  }
  // Stores a script with a single scene that holds all the blocks. The variant_of id is written as
  // given, with no check that such a script exists, which lets a test store a variant whose
  // original is absent.
  contracts::Script put_script(std::string id, std::vector<contracts::ScriptBlock> blocks,
                               std::optional<std::string> variant_of = std::nullopt, std::string title = "Guion") {
    contracts::Script s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.variant_of = std::move(variant_of);
    s.created_at = s.updated_at = "2025-03-01T10:00:00Z";
    contracts::Scene scene;
    scene.id = s.id + "-sc";
    scene.blocks = std::move(blocks);
    s.scenes.push_back(std::move(scene));
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // The address is built from s.id because the parameter has already been moved from. It ends in
  // the id, and the reference lines expected in the tests depend on that form.
  void put_source(std::string id, std::string title) {
    contracts::evidence::SourceRecord s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.canonical_url = "https://example.org/" + s.id;
    s.retrieved_at = s.last_checked_at = "2025-03-01T10:00:00Z";
    EXPECT_TRUE(ctx_->store->put(s));
  }
  std::vector<std::string> finding_rules(const json& analysis) {
    std::vector<std::string> out;
    for (const auto& f : analysis["style"]["findings"]) out.push_back(f["rule"]);
    return out;
  }
  // Joins the matches of every finding with this rule into one list in report order, so comparing
  // whole vectors also checks the order of the matches.
  std::vector<std::string> excerpts(const json& analysis, const std::string& rule) {
    std::vector<std::string> out;
    for (const auto& f : analysis["style"]["findings"])
      if (f["rule"] == rule)
        for (const auto& m : f["matches"]) out.push_back(m["excerpt"]);
    return out;
  }
  // Taken before and after a command to show whether it left a trace in the audit table.
  std::int64_t audit_rows() { return count("audit_events"); }
};

// The same text is analysed again and again while the line, the time and the memory switch change,
// so a difference in the excerpts can only come from which items are in force.
TEST_F(TextCommandsTest, AnalysisAppliesVoiceAndActiveMemoryItems) {
  voice([](contracts::BrandVoice& v) {
    v.forbidden_expressions = {"sin duda"};
    // A pace of 0 is stored on purpose: the report below shows 80, so the analysis does not pass
    // the stored number through.
    v.pace_wpm = 0;
  });
  ok("editorial.memory_save", {{"kind", "FORBIDDEN_PHRASE"}, {"key", "a tope"}});
  // Bound to line L1, so the first analysis, which names no line, must not report it although the
  // text contains the phrase.
  ok("editorial.memory_save", {{"kind", "FORBIDDEN_PHRASE"}, {"key", "de la línea"}, {"line_id", "L1"}});
  // Saved at the fixed time, so it runs out exactly 24 hours later, the instant the clock is moved
  // to further down.
  ok("editorial.memory_save", {{"kind", "FORBIDDEN_PHRASE"}, {"key", "caduca"}, {"expires_in_days", 1}});
  ok("editorial.memory_save", {{"kind", "TERM"}, {"key", "estatinas"}});
  // A preferred phrase must not be reported as forbidden. The text ends with it, so a mix-up of
  // kinds would add a fourth excerpt.
  ok("editorial.memory_save", {{"kind", "PREFERRED_PHRASE"}, {"key", "mola"}});
  const std::string text = "Sin duda, las estatinas ayudan a tope. Esto caduca. De la línea. Mola.";
  auto a = ok("editorial.analyze_text", {{"text", text}});
  // The excerpts keep the capitals of the text: the voice stores the phrase in lower case, and the
  // match comes back as it was written.
  EXPECT_EQ(excerpts(a, "FORBIDDEN_EXPRESSION"), (std::vector<std::string>{"Sin duda", "a tope", "caduca"}));
  EXPECT_EQ(a["readability"]["pace_wpm"], 80);
  EXPECT_EQ(a["readability"]["technical_terms"][0]["term"], "estatinas");
  EXPECT_TRUE(a["memory_applied"]);
  EXPECT_TRUE(a["audience_profile"].is_null());
  EXPECT_TRUE(a["audience_notes"].empty());

  // The line's item applies to that line only.
  a = ok("editorial.analyze_text", {{"text", text}, {"line_id", "L1"}});
  // Four are the three general matches plus the phrase of line L1: naming a line adds its items
  // and keeps the general ones.
  EXPECT_EQ(excerpts(a, "FORBIDDEN_EXPRESSION").size(), 4u);
  // Expiring exactly now still applies; a second later it does not.
  g_now = "2025-03-02T10:00:00Z";
  EXPECT_EQ(excerpts(ok("editorial.analyze_text", {{"text", text}}), "FORBIDDEN_EXPRESSION").size(), 3u);
  g_now = "2025-03-02T10:00:01Z";
  EXPECT_EQ(excerpts(ok("editorial.analyze_text", {{"text", text}}), "FORBIDDEN_EXPRESSION"),
            (std::vector<std::string>{"Sin duda", "a tope"}));
  // The memory switched off: only the voice, no terms.
  ok("editorial.memory_set_enabled", {{"enabled", false}});
  a = ok("editorial.analyze_text", {{"text", text}});
  EXPECT_EQ(excerpts(a, "FORBIDDEN_EXPRESSION"), (std::vector<std::string>{"Sin duda"}));
  EXPECT_FALSE(a["memory_applied"]);
  EXPECT_TRUE(a["readability"]["technical_terms"].empty());
}

TEST_F(TextCommandsTest, AnalysisLimitAudienceNotesAndArguments) {
  std::string at_limit;
  // Each round adds two characters in three bytes, so the accepted text has 400000 characters in
  // 600000 bytes. One character more is refused, and a limit of 400000 counted in bytes would
  // already fail the accepted case.
  for (int k = 0; k < 200000; ++k) at_limit += "á ";
  EXPECT_TRUE(call("editorial.analyze_text", {{"text", at_limit}}));
  auto e = err("editorial.analyze_text", {{"text", at_limit + "á"}});
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "El texto es demasiado largo para analizarlo de una vez.");
  EXPECT_FALSE(e.detail.has_value());

  // The chosen audience is still described for an empty text, but with no words there is no
  // readability index, and without an index no notes are given.
  auto empty = ok("editorial.analyze_text", {{"text", ""}, {"audience", "PATIENTS"}});
  EXPECT_EQ(empty["audience_profile"]["label"], "Pacientes");
  EXPECT_TRUE(empty["audience_notes"].empty());
  EXPECT_TRUE(empty["readability"]["szigriszt_pazos"].is_null());

  // A hard text for the general public: all three notes.
  std::string hard = "La hipercolesterolemia familiar heterocigota";
  // Four words before the loop, 30 from it and one after make a single sentence of 35 words, well
  // over the 18 of this audience.
  for (int k = 0; k < 30; ++k) hard += " requiere";
  hard += " tratamiento.";
  auto n = ok("editorial.analyze_text", {{"text", hard}, {"audience", "GENERAL_PUBLIC"}});
  ASSERT_EQ(n["audience_notes"].size(), 3u) << n["audience_notes"].dump();
  // Only the start of the note is compared, which leaves the exact index free to change with the
  // formula.
  EXPECT_EQ(n["audience_notes"][0].get<std::string>().rfind("Para «Público general», el texto puede resultar denso (índice ", 0), 0u);
  EXPECT_EQ(n["audience_notes"][1], "La frase más larga tiene 35 palabras; para «Público general» conviene no pasar de 18.");
  // 2 technical words of 35: 5.714… % prints 6.
  EXPECT_EQ(n["audience_notes"][2],
            "Densidad de términos técnicos del 6 %; para «Público general» es orientativo no superar el 5 %.");
  // The density is worked out in single precision and widened for JSON. Dividing 2.0 by 35.0 as
  // doubles gives a slightly different number and the equality would fail.
  EXPECT_EQ(n["readability"]["term_density"], static_cast<double>(2.0f / 35.0f));

  expect_invalid_args("editorial.analyze_text", {{"text", 3}});
  expect_invalid_args("editorial.analyze_text", {{"text", "x"}, {"audience", "NOBODY"}});
  // Arguments may also come as an array by position, but then all three places must be there: one
  // entry is refused, and the same text followed by two nulls is accepted.
  expect_invalid_args("editorial.analyze_text", json::array({"x"}));
  EXPECT_TRUE(call("editorial.analyze_text", json::array({"x", nullptr, nullptr})));
}

TEST_F(TextCommandsTest, HooksReadTheVoiceAtEveryCall) {
  // The template's {tema} is replaced by the topic with its first letter lowered, as it lands in
  // the middle of a sentence: Sueño becomes sueño.
  voice([](contracts::BrandVoice& v) {
    v.grammatical_person = contracts::GrammaticalPerson::Third;
    v.allowed_hooks = {"Hablemos de {tema}"};
  });
  auto h = ok("editorial.hooks_generate", {{"topic", "Sueño"}});
  std::vector<std::string> texts;
  for (const auto& x : h) {
    texts.push_back(x["text"]);
    EXPECT_EQ(x["origin"], "template");
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Hablemos de sueño"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Si te preocupa tu salud, esto te interesa: sueño."), texts.end());
  EXPECT_EQ(h.size(), 6u);
  voice([](contracts::BrandVoice& v) { v.grammatical_person = contracts::GrammaticalPerson::First; });
  // Only the person changed and the allowed hook is still stored, so the step from 6 to 7 hooks
  // shows that the voice was read afresh.
  EXPECT_EQ(ok("editorial.hooks_generate", {{"topic", "Sueño"}}).size(), 7u);
  // The thesis may be left out, as in the calls above, but an explicit null is refused.
  expect_invalid_args("editorial.hooks_generate", {{"topic", "Sueño"}, {"thesis", nullptr}});
  expect_invalid_args("editorial.hooks_generate", json::object());
  EXPECT_EQ(ok("editorial.hook_score", {{"text", "  Hola  "}})["origin"], "user");
}

TEST_F(TextCommandsTest, PlatformSpecsSaveResetAndCorruptSetting) {
  const auto builtin = ok("editorial.platform_specs");
  ASSERT_EQ(builtin.size(), 7u);
  EXPECT_EQ(builtin[0]["id"], "linkedin");
  // The review date follows the real clock and not g_now, so the expected day is read from the
  // same kind of timestamp.
  const std::string today = contracts::ids::now_ts().substr(0, 10);

  json edited = builtin;
  // A new character limit renews the review date of its entry, while the entry whose label is set
  // next keeps the date it had.
  edited[0]["max_chars"] = 3100;
  edited[1]["label"] = "Instagram";
  auto saved = ok("editorial.platform_specs_save", {{"specs", edited}});
  EXPECT_EQ(saved[0]["reviewed_on"], today);
  EXPECT_EQ(saved[1]["reviewed_on"], "2026-11-21");
  EXPECT_EQ(saved[1]["label"], "Instagram");
  EXPECT_EQ(ok("editorial.platform_specs"), saved);

  json blog = saved;
  // A limit of 1000000 is the highest accepted, as 1000001 is refused below. The old review date
  // sent with the new entry is ignored and today's is stored.
  blog.push_back({{"id", "blog"}, {"label", "Blog"}, {"max_chars", 1000000}, {"threaded", false}, {"max_hashtags", 0},
                  {"include_references", true}, {"notes", ""}, {"reviewed_on", "1999-01-01"}});
  saved = ok("editorial.platform_specs_save", {{"specs", blog}});
  EXPECT_EQ(saved[7]["reviewed_on"], today);

  for (auto bad : {json{{"max_chars", 1000001}}, json{{"id", "   "}}, json{{"label", ""}}}) {
    // Each round starts from a fresh copy of the valid list and spoils one field of the last
    // entry, so every refusal has a single cause.
    json list = saved;
    for (auto& [k, v] : bad.items()) list[7][k] = v;
    auto e = err("editorial.platform_specs_save", {{"specs", list}});
    EXPECT_EQ(e.message, "Cada plataforma necesita identificador, nombre y un límite razonable.");
  }
  // Still eight entries: a refused save leaves the stored list as it was.
  EXPECT_EQ(ok("editorial.platform_specs").size(), 8u);

  // Empty list: stored, read as the built-in list.
  EXPECT_TRUE(ok("editorial.platform_specs_save", {{"specs", json::array()}}).empty());
  EXPECT_EQ(ok("editorial.platform_specs"), builtin);

  // A corrupt setting fails every reader and the save until reset.
  ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, "editorial.platform_specs", R"({"id":"x"})"));
  EXPECT_EQ(err("editorial.platform_specs").message, "Los datos no tienen el formato esperado.");
  EXPECT_EQ(err("editorial.platform_specs_save", {{"specs", builtin}}).message, "Los datos no tienen el formato esperado.");
  EXPECT_EQ(ok("editorial.platform_specs_reset"), builtin);
  // The second reset finds nothing left to undo and must still succeed with the same answer.
  EXPECT_EQ(ok("editorial.platform_specs_reset"), builtin);
  EXPECT_EQ(ok("editorial.platform_specs"), builtin);
  // An entry with missing fields is refused as bad arguments, before the check on names and limits
  // that gives its own message.
  expect_invalid_args("editorial.platform_specs_save", {{"specs", json::array({{{"id", "x"}}})}});
}

TEST_F(TextCommandsTest, AdaptationLoadsSourcesConflictsAndTheCallToAction) {
  // The script's own call to action is blank, so this sentence from the voice has to take its
  // place in the adapted text.
  voice([](contracts::BrandVoice& v) { v.default_cta = "Sígueme para más."; });
  ok("editorial.conflict_save", {{"entity", "Farma SA"}, {"relationship", "asesoría"}, {"topics", {"estatinas"}},
                                 {"statement", "Asesoro a Farma SA."}});
  put_source("a", "Fuente A");
  // Every block tests an omission. The note must vanish together with its source n1, the hook
  // links one stored and one absent source, and the limits block holds only spaces, which counts
  // as having none.
  put_script("s1", {block("n", contracts::ScriptBlockKind::Note, "Nota interna.", {"n1"}),
                    block("b1", contracts::ScriptBlockKind::Hook, "Las estatinas bajan el colesterol.", {"a", "gone"}),
                    block("l", contracts::ScriptBlockKind::EvidenceLimits, "  "),
                    block("c", contracts::ScriptBlockKind::CallToAction, "")});
  const std::int64_t audits = audit_rows();
  auto r = ok("editorial.adapt", {{"script_id", "s1"}, {"platform", "linkedin"}});
  EXPECT_EQ(r["items"][0],
            "Las estatinas bajan el colesterol.\n\nSígueme para más.\n\nReferencias:\n1. Fuente A. "
            "https://example.org/a\n\n\nConflictos de intereses: Asesoro a Farma SA.");
  EXPECT_EQ(r["coi_statements"], json::array({"Asesoro a Farma SA."}));
  // Only the hook is listed, because the closing sentence came from the voice and not from a
  // block.
  EXPECT_EQ(r["source_block_ids"], json::array({"b1"}));
  EXPECT_EQ(r["warnings"][0], "El guion no tiene un bloque de «límites de la evidencia». Considera añadirlo antes de publicar.");
  // The count is 1 and not 2: gone is reported, while n1 belongs to the note that was left out and
  // is not looked for.
  EXPECT_EQ(r["warnings"][1], "1 referencia(s) enlazada(s) no se han encontrado en tu biblioteca y no se incluyen.");
  EXPECT_EQ(audit_rows(), audits);

  auto t = ok("editorial.adapt", {{"script_id", "s1"}, {"platform", "x_thread"}});
  // The counters run to 2 although there are three items, so the last one stands outside the
  // numbering.
  EXPECT_EQ(t["items"].size(), 3u);
  EXPECT_EQ(t["items"][0], "Las estatinas bajan el colesterol. 1/2");
  EXPECT_EQ(t["items"][1], "Sígueme para más. 2/2");

  // Platform ids are compared exactly, and a difference in capitals is enough to miss.
  EXPECT_EQ(err("editorial.adapt", {{"script_id", "s1"}, {"platform", "LinkedIn"}}).message, "La plataforma no existe.");
  EXPECT_EQ(err("editorial.adapt", {{"script_id", "nope"}, {"platform", "linkedin"}}).code, ErrorCode::NotFound);
  // A stored list without "x_thread" makes adaptation refuse it.
  auto specs = ok("editorial.platform_specs");
  // Position 3 of the built-in list is x_thread. Moving the built-in entries means changing this
  // index too.
  specs.erase(3);
  ok("editorial.platform_specs_save", {{"specs", specs}});
  EXPECT_EQ(err("editorial.adapt", {{"script_id", "s1"}, {"platform", "x_thread"}}).message, "La plataforma no existe.");
}

TEST_F(TextCommandsTest, HardQuestionsWithAndWithoutMatchingDeclarations) {
  put_source("a", "Fuente A");
  // The first linked source is not in the store. The question still counts as backed and keeps
  // both ids, but the references list only the source that was found.
  put_script("s1", {block("b1", contracts::ScriptBlockKind::Explanation, "Las estatinas reducen un 20 % el riesgo.",
                          {"removed", "a"})});
  auto q = ok("editorial.hard_questions", {{"id", "s1"}});
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q[0]["support"], "BACKED");
  EXPECT_EQ(q[0]["source_ids"], json::array({"removed", "a"}));
  EXPECT_EQ(q[0]["references"], json::array({"Fuente A. https://example.org/a"}));
  EXPECT_EQ(q[7]["answer_guidance"].get<std::string>().rfind("No hay declaraciones", 0), 0u);
  EXPECT_TRUE(q[2]["about_sentence"].is_null());
  // The topic of this declaration appears in the script's sentence, which switches the guidance of
  // the last question. Nothing else changes between the two calls.
  ok("editorial.conflict_save", {{"entity", "Farma SA"}, {"relationship", "asesoría"}, {"topics", {"estatinas"}},
                                 {"statement", "Asesoro a Farma SA."}});
  q = ok("editorial.hard_questions", {{"id", "s1"}});
  EXPECT_EQ(q[7]["answer_guidance"].get<std::string>().rfind("Tienes declaraciones registradas", 0), 0u);
  EXPECT_EQ(err("editorial.hard_questions", {{"id", "nope"}}).message, "No se ha encontrado: script");
}

TEST_F(TextCommandsTest, CommentRepliesWithAndWithoutAScript) {
  put_source("a", "Fuente A");
  put_script("s1", {block("b1", contracts::ScriptBlockKind::Free, "Texto.", {"a"})});
  // Both arguments are wrong here, and the message about the comment must win: the text is checked
  // before the script is loaded.
  auto e = err("editorial.comment_reply", {{"comment", " \n "}, {"script_id", "missing"}});
  EXPECT_EQ(e.message, "Pega el comentario al que quieres responder.");
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  auto r = ok("editorial.comment_reply", {{"comment", "¿Funciona?"}});
  EXPECT_EQ(r["kind"], "GENERAL_QUESTION");
  EXPECT_TRUE(r["references"].empty());
  // By position, a null script means the same as leaving it out by name.
  EXPECT_EQ(ok("editorial.comment_reply", json::array({"¿Funciona?", nullptr})), r);
  r = ok("editorial.comment_reply", {{"comment", "¿Funciona?"}, {"script_id", "s1"}});
  EXPECT_EQ(r["references"], json::array({"Fuente A. https://example.org/a"}));
  EXPECT_EQ(err("editorial.comment_reply", {{"comment", "Hola"}, {"script_id", "nope"}}).message,
            "No se ha encontrado: script");
  voice([](contracts::BrandVoice& v) { v.grammatical_person = contracts::GrammaticalPerson::Third; });
  // The person of the voice also shapes the reply: with the third person the refusal is worded in
  // the plural.
  EXPECT_NE(ok("editorial.comment_reply", {{"comment", "Tengo tos"}})["reply"].get<std::string>().find("no podemos"),
            std::string::npos);
  expect_invalid_args("editorial.comment_reply", json::array({"x"}));
}

TEST_F(TextCommandsTest, VariantChecksAndAudiences) {
  EXPECT_EQ(ok("editorial.variant_check", {{"original", ""}, {"variant", ""}}),
            (json{{"preserved", true}, {"warnings", json::array()}}));
  EXPECT_TRUE(call("editorial.variant_check", json::array({"a", "b"})));
  expect_invalid_args("editorial.variant_check", json::array({"a"}));

  put_script("orig", {block("b", contracts::ScriptBlockKind::Free, "Baja 12 puntos.")});
  // Changing 12 to 15 gives two warnings, the added number first and the lost one second.
  put_script("var", {block("b", contracts::ScriptBlockKind::Free, "Baja 15 puntos.")}, "orig");
  // Names an original that was never stored. This must end as not found, unlike a script with no
  // original at all, which gets its own message.
  put_script("orphan", {block("b", contracts::ScriptBlockKind::Free, "X.")}, "deleted");
  auto c = ok("editorial.script_variant_check", {{"id", "var"}});
  EXPECT_EQ(c["warnings"][0]["rule"], "NUMBER_ADDED");
  EXPECT_EQ(c["warnings"][0]["items"], json::array({"15"}));
  EXPECT_EQ(c["warnings"][1]["items"], json::array({"12"}));
  auto e = err("editorial.script_variant_check", {{"id", "orig"}});
  EXPECT_EQ(e.message, "Este guion no es una variante de otro.");
  EXPECT_EQ(err("editorial.script_variant_check", {{"id", "orphan"}}).message, "No se ha encontrado: script");

  const auto a = ok("editorial.audiences");
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0]["audience"], "GENERAL_PUBLIC");
  // The limit is a single-precision value widened for JSON, so the literal needs the same cast:
  // 0.05 as a double is not equal to it.
  EXPECT_EQ(a[0]["max_term_density"], static_cast<double>(0.05f));
  EXPECT_EQ(ok("editorial.audiences", json::object()), a);
}

}  // namespace

namespace {

// Calls audience_notes directly with made-up reports, which allows exact values on each limit
// without searching for a text that produces them.
TEST(AudienceNotes, EdgesRoundHalfToEvenOnTheSinglePrecisionValue) {
  editorial::text::variant::AudienceProfile p;
  p.label = "Perfil";
  p.target_readability_min = 55.0f;
  p.max_sentence_words = 25;
  p.max_term_density = 0.1f;
  struct Case {
    std::optional<float> index;
    std::uint32_t longest;
    float density;
    std::vector<std::string> notes;
  };
  // The second case sits exactly on all three limits and gives no note, so only going past a limit
  // counts. The fourth has 12.5 %, a tie that goes to the even 12, while 48.6 is no tie and simply
  // becomes 49.
  const std::vector<Case> cases = {
      {48.6f, 10, 0.0f, {"Para «Perfil», el texto puede resultar denso (índice 49; orientativo ≥ 55)."}},
      {55.0f, 25, 0.1f, {}},
      {64.5f, 31, 0.0f, {"La frase más larga tiene 31 palabras; para «Perfil» conviene no pasar de 25."}},
      {70.0f, 0, 0.125f,
       {"Densidad de términos técnicos del 12 %; para «Perfil» es orientativo no superar el 10 %."}},
      {std::nullopt, 40, 0.9f, {}},  // no index: no notes at all
      {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f, {}},
  };
  for (const auto& c : cases) {
    editorial::text::readability::ReadabilityReport r;
    r.szigriszt_pazos = c.index;
    r.max_sentence_words = c.longest;
    r.term_density = c.density;
    // The index labels a failing case, with -1 standing for the case that has none.
    EXPECT_EQ(editorial::commands::audience_notes(r, p), c.notes) << c.index.value_or(-1);
  }
  // 54.5 prints as the even 54.
  editorial::text::readability::ReadabilityReport r;
  // The value is below 55, so the note appears. Rounding halves up would print 55 next to a
  // minimum of 55 and make the note contradict itself.
  r.szigriszt_pazos = 54.5f;
  EXPECT_EQ(editorial::commands::audience_notes(r, p)[0],
            "Para «Perfil», el texto puede resultar denso (índice 54; orientativo ≥ 55).");
}

}  // namespace

}  // namespace text_commands_test
