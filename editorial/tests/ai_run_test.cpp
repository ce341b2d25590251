// Script AI proposals through the commands, with a test gateway in the registry's AI slot.
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/traits.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "ai_test_gateway.hpp"
#include "editorial/ai/ai.hpp"
#include "editorial_fixture.hpp"

namespace ai_run_test {

namespace {

using editorial_test::json;
namespace ca = contracts::ai;
namespace ea = editorial::ai;
using contracts::Script;

using editorial_test::TestGateway;
using editorial_test::text_answer;
using editorial_test::value_answer;

// Every test here works in two steps. `editorial.ai_prepare` builds the request, shows it to the
// gateway and stores a context under a token; `editorial.ai_run` spends that token and turns the
// gateway's answer into a proposal. The test gateway records the requests and hands out the queued
// answers, so an answer must be queued before the run that needs it.
class AiRunTest : public editorial_test::EditorialTest {
 protected:
  std::shared_ptr<TestGateway> gw_ = std::make_shared<TestGateway>();
  // The clock stands still until a test moves this value, which makes the age limits exact to the
  // second.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();

  void SetUp() override {
    EditorialTest::SetUp();
    ctx_->services.set_ai(gw_);
    // The lambda reads `now_` through `this`, so a later change of `now_` is seen at once by the
    // pending store.
    ea::pending().set_clock([this] { return now_; });
  }
  void TearDown() override {
    // The clock must be withdrawn while the fixture still exists, because the lambda holds a
    // pointer to it.
    ea::pending().set_clock(nullptr);
    EditorialTest::TearDown();
  }
  // Builds a script through the real create and save commands and returns what the save answered
  // with. The blocks given replace those of the template's first scene, and `sources` are attached
  // to the first block only.
  Script script_with(const std::vector<std::pair<contracts::ScriptBlockKind, std::string>>& blocks,
                     std::vector<std::string> sources = {}) {
    auto created = contracts::json::from_value<Script>(
        ok("editorial.script_create", {{"title", "Guion"}, {"template_id", "en_blanco"}}));
    EXPECT_TRUE(created);
    Script s = *created;
    auto& scene = s.scenes[0];
    // The id is read before the blocks are cleared, and the first new block takes it over. The
    // following ones are called blk1, blk2 and so on.
    const auto first_id = scene.blocks[0].id;
    scene.blocks.clear();
    int i = 0;
    for (const auto& [kind, text] : blocks) {
      contracts::ScriptBlock b;
      b.id = i == 0 ? first_id : "blk" + std::to_string(i);
      b.kind = kind;
      b.text = text;
      if (i == 0) b.source_ids = sources;
      scene.blocks.push_back(b);
      ++i;
    }
    auto saved = contracts::json::from_value<Script>(ok("editorial.script_save", {{"script", contracts::json::to_value(s)}}));
    EXPECT_TRUE(saved);
    return *saved;
  }
  // Writes straight to the store, without a command. It returns void because ASSERT_TRUE can only
  // be used in functions that do.
  void put_source(const std::string& id, const std::string& title) {
    contracts::evidence::SourceRecord s;
    s.id = id;
    s.title = title;
    s.year = 2021;
    s.canonical_url = "https://example.org/" + id;
    s.retrieved_at = s.last_checked_at = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }
  std::string prepare(json args) { return ok("editorial.ai_prepare", args)["token"].get<std::string>(); }
  json run(const std::string& token) { return ok("editorial.ai_run", {{"token", token}}); }
  contracts::AppError run_err(const std::string& token) { return err("editorial.ai_run", {{"token", token}}); }
};

TEST_F(AiRunTest, PrepareRefusalsInOrder) {
  struct Case {
    json args;
    contracts::ErrorCode code;
    std::string message;
  };
  // The only block is blank, so this one script can also serve the case of an existing block with
  // nothing to rewrite.
  Script s = script_with({{contracts::ScriptBlockKind::Hook, "  "}});
  // The REWRITE rows follow the order of the checks: no block named, block unknown, block blank.
  // Text made of whitespace counts as no text, so REWRITE without a script falls back to asking
  // for one, while DRAFT asks for the notes.
  const std::vector<Case> cases{
      {{{"kind", "HOOKS"}, {"script_id", "nada"}}, contracts::ErrorCode::NotFound, "No se ha encontrado: script"},
      {{{"kind", "HOOKS"}}, contracts::ErrorCode::InvalidInput, "Esta propuesta necesita un guion."},
      {{{"kind", "REWRITE"}, {"script_id", s.id}}, contracts::ErrorCode::InvalidInput, "Indica el bloque a reescribir."},
      {{{"kind", "REWRITE"}, {"script_id", s.id}, {"block_id", "x"}}, contracts::ErrorCode::NotFound,
       "No se ha encontrado: bloque"},
      {{{"kind", "REWRITE"}, {"script_id", s.id}, {"block_id", s.scenes[0].blocks[0].id}},
       contracts::ErrorCode::InvalidInput, "El bloque está vacío."},
      {{{"kind", "REWRITE"}, {"text", " "}}, contracts::ErrorCode::InvalidInput, "Esta propuesta necesita un guion."},
      {{{"kind", "DRAFT"}, {"text", " \n"}}, contracts::ErrorCode::InvalidInput, "Escribe la idea o las notas de partida."},
      {{{"kind", "COMMENT_REPLY"}}, contracts::ErrorCode::InvalidInput, "Pega el comentario al que quieres responder."},
      {{{"kind", "ADAPTATION"}, {"script_id", s.id}, {"platform", "tiktok"}}, contracts::ErrorCode::InvalidInput,
       "La plataforma no existe."},
  };
  for (const auto& c : cases) {
    auto e = err("editorial.ai_prepare", c.args);
    EXPECT_EQ(e.code, c.code) << c.args.dump();
    EXPECT_EQ(e.message, c.message) << c.args.dump();
  }
  // A refused prepare leaves nothing behind: the gateway has seen no request and no context is
  // waiting for a run.
  EXPECT_TRUE(gw_->requests.empty());
  EXPECT_EQ(ea::pending().size(), 0u);

  // The provider check comes before everything else.
  gw_->provider = std::nullopt;
  // The same arguments gave NotFound in the first row of the table. Now the missing provider wins,
  // before the script is looked up.
  auto e = err("editorial.ai_prepare", {{"kind", "HOOKS"}, {"script_id", "nada"}});
  EXPECT_EQ(e.code, contracts::ErrorCode::Unsupported);
  EXPECT_EQ(e.message, "No hay proveedor de IA configurado para esta tarea.");
  // An empty gateway slot gives the same code as a gateway without a provider.
  ctx_->services.set_ai(nullptr);
  EXPECT_EQ(err("editorial.ai_prepare", {{"kind", "HOOKS"}}).code, contracts::ErrorCode::Unsupported);
}

TEST_F(AiRunTest, RequestFieldsPerKind) {
  Script s = script_with({{contracts::ScriptBlockKind::Hook, "Uno de cada 10 adultos."},
                          {contracts::ScriptBlockKind::Note, "nota privada"}});
  // A topic is trimmed and becomes the instruction; the blank one on the next line leaves the
  // instruction unset instead of sending an empty sentence.
  prepare({{"kind", "HOOKS"}, {"script_id", s.id}, {"topic", "  sueño "}});
  prepare({{"kind", "HOOKS"}, {"script_id", s.id}, {"topic", "   "}});
  // Given free text and no script, the block id is not looked up, so an unknown one does no harm.
  // The 500 characters give a budget of 475, as in the budget table.
  prepare({{"kind", "REWRITE"}, {"text", std::string(500, 'a')}, {"block_id", "ignorado"}});
  prepare({{"kind", "ADAPTATION"}, {"script_id", s.id}, {"platform", "x"}});
  prepare({{"kind", "COMMENT_REPLY"}, {"text", "  ¿Y mi caso?  "}});
  ASSERT_EQ(gw_->requests.size(), 5u);
  const auto& hooks = gw_->requests[0];
  EXPECT_EQ(hooks.task, ca::AiTask::HookAlternatives);
  EXPECT_EQ(hooks.instruction, "Tema en el que centrar los ganchos: sueño");
  // The private note of the script must not reach the provider, so only the hook follows the
  // header.
  EXPECT_EQ(hooks.user_text, "Título: Guion\nAudiencia: Público general\n\n[Gancho] Uno de cada 10 adultos.\n\n");
  EXPECT_EQ(hooks.max_output_tokens, 500u);
  EXPECT_EQ(hooks.json_schema, ea::schema_for(ea::EditorialAiKind::Hooks, {}));
  EXPECT_EQ(gw_->requests[1].instruction, std::nullopt);
  EXPECT_EQ(gw_->requests[2].instruction, "Audiencia: «Público general».");
  EXPECT_EQ(gw_->requests[2].max_output_tokens, 475u);
  EXPECT_EQ(gw_->requests[2].task, ca::AiTask::Rewrite);
  EXPECT_EQ(gw_->requests[3].task, ca::AiTask::PlatformAdaptation);
  // `rfind` with position 0 finds the text only at the start, which makes this a prefix test. The
  // rest of the instruction is left open.
  EXPECT_EQ(gw_->requests[3].instruction.value_or("").rfind("Plataforma de destino: ", 0), 0u);
  const auto& reply = gw_->requests[4];
  // Without a script a fixed sentence fills the user text. The comment, written by a third party,
  // travels trimmed in its own untrusted block and never mixes with the author's text.
  EXPECT_EQ(reply.user_text, "(El autor no ha indicado un guion de referencia.)");
  ASSERT_EQ(reply.untrusted.size(), 1u);
  EXPECT_EQ(reply.untrusted[0].label, "comentario");
  EXPECT_EQ(reply.untrusted[0].text, "¿Y mi caso?");
  EXPECT_EQ(reply.max_output_tokens, 400u);
  // Preparing alone stores a context, so all five wait here although none has been run.
  EXPECT_EQ(ea::pending().size(), 5u);
}

TEST_F(AiRunTest, DraftSourcesAreUntrustedBlocksAndTheClosedSet) {
  put_source("s1", "Ensayo uno");
  prepare({{"kind", "DRAFT"}, {"text", "Notas"}, {"source_ids", {"s1", "falta", "s1"}}, {"audience", "PRESS"}});
  const auto& r = gw_->requests.at(0);
  EXPECT_EQ(r.user_text, "Notas");
  EXPECT_EQ(r.instruction, "Audiencia: «Prensa».");
  // The unknown id "falta" is skipped without an error, while the repeated s1 stays repeated. The
  // untrusted blocks match this list one to one, hence two of them.
  EXPECT_EQ(r.allowed_source_ids, (std::vector<std::string>{"s1", "s1"}));
  ASSERT_EQ(r.untrusted.size(), 2u);
  EXPECT_EQ(r.untrusted[0].label, "source:s1");
  // The source's title may appear only in the untrusted blocks, not in the text that speaks for
  // the author.
  EXPECT_EQ(r.user_text.find("Ensayo"), std::string::npos);
  EXPECT_EQ(r.max_output_tokens, 1800u);
}

TEST_F(AiRunTest, OneRunPerTokenAndTheAgeLimit) {
  const auto t1 = prepare({{"kind", "REWRITE"}, {"text", "Texto"}});
  gw_->answers.push_back(value_answer({{"text", "  Texto claro \n"}}));
  auto r = run(t1);
  EXPECT_EQ(r["type"], "REWRITE");
  EXPECT_EQ(r["text"], "Texto claro");
  EXPECT_EQ(r["original"], "Texto");
  EXPECT_EQ(r["model"], "modelo-x");
  // The first run has spent the token, so the second finds nothing and does not reach the gateway.
  auto again = run_err(t1);
  EXPECT_EQ(again.code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(again.message, "La propuesta ha caducado o ya se ha usado.");

  const auto t2 = prepare({{"kind", "REWRITE"}, {"text", "Texto"}});
  const auto t3 = prepare({{"kind", "REWRITE"}, {"text", "Texto"}});
  // Both contexts are now 899 seconds old, the last age that is accepted. One second later t3 is
  // 900 seconds old and refused.
  now_ += std::chrono::seconds(899);
  gw_->answers.push_back(value_answer({{"text", "Otro"}}));
  EXPECT_EQ(run(t2)["text"], "Otro");
  now_ += std::chrono::seconds(1);
  auto late = run_err(t3);
  EXPECT_EQ(late.code, contracts::ErrorCode::Timeout);
  EXPECT_EQ(late.message, "La propuesta ha caducado.");
  // The refusal for age also spends the token: the first try reports Timeout, the next one
  // NotFound.
  EXPECT_EQ(run_err(t3).code, contracts::ErrorCode::NotFound);
  // Only the runs of t1 and t2 reached the gateway. The late and repeated ones were stopped before
  // a provider call.
  EXPECT_EQ(gw_->completed, 2);

  // A store purges contexts of 900 s but keeps those of 899 s.
  const auto old899 = prepare({{"kind", "REWRITE"}, {"text", "a"}});
  const auto old900 = prepare({{"kind", "REWRITE"}, {"text", "a"}});
  (void)old899;
  now_ += std::chrono::seconds(1);
  const auto young = prepare({{"kind", "REWRITE"}, {"text", "a"}});
  (void)young;
  // The next prepare does the purge. At that moment old900 is 900 seconds old and goes, while
  // young, stored one second later, is 899 seconds old and stays.
  now_ += std::chrono::seconds(899);
  prepare({{"kind", "REWRITE"}, {"text", "a"}});
  EXPECT_FALSE(ea::pending().contains(old900));
  EXPECT_TRUE(ea::pending().contains(young));
}

TEST_F(AiRunTest, GatewayErrorsConsumeButAMissingGatewayDoesNot) {
  const auto t = prepare({{"kind", "REWRITE"}, {"text", "Texto"}});
  ctx_->services.set_ai(nullptr);
  // The gateway is looked up before the token is taken, so the user can run the same proposal once
  // a provider is back.
  EXPECT_EQ(run_err(t).code, contracts::ErrorCode::Unsupported);
  EXPECT_TRUE(ea::pending().contains(t));
  ctx_->services.set_ai(gw_);
  auto retryable = contracts::AppError::make(contracts::ErrorCode::ProviderError, "caído");
  // Even an error marked as retryable spends the token. Trying again means preparing a new
  // proposal.
  retryable.retryable = true;
  gw_->answers.push_back(contracts::fail(retryable));
  EXPECT_EQ(run_err(t).message, "caído");
  EXPECT_EQ(run_err(t).code, contracts::ErrorCode::NotFound);
}

TEST_F(AiRunTest, AnswerTextsAndShapes) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Whitespace around the object and unknown keys are tolerated. Prose before or after the object
  // is not, and neither is a missing `text`; the parser does not search for JSON inside a longer
  // answer.
  const std::vector<Case> cases{{" \n {\"text\":\"bien\",\"extra\":1}\n ", true},
                                {"Aquí va: {\"text\":\"x\"}", false},
                                {"{\"otro\":\"x\"}", false},
                                {"{\"text\":\"x\"} fin", false}};
  for (const auto& c : cases) {
    // Each case needs its own token, because a rejected answer spends it just like a good one.
    const auto t = prepare({{"kind", "REWRITE"}, {"text", "Texto"}});
    gw_->answers.push_back(text_answer(c.text));
    if (c.ok) {
      EXPECT_EQ(run(t)["text"], "bien");
    } else {
      auto e = run_err(t);
      EXPECT_EQ(e.code, contracts::ErrorCode::ProviderError) << c.text;
      EXPECT_EQ(e.message, "La propuesta de la IA no tenía el formato exigido y se ha descartado.") << c.text;
    }
  }
}

TEST_F(AiRunTest, HooksScoredCappedAndOrdered) {
  Script s = script_with({{contracts::ScriptBlockKind::Hook, "Dormir poco cansa."}});
  // Two blanks, eight good hooks and a ninth are sent. Blanks must go before the limit of eight is
  // applied: cutting first would keep only six good ones.
  json hooks = json::array({" ", ""});
  for (int i = 0; i < 8; ++i) hooks.push_back("Gancho número " + std::to_string(i));
  hooks.push_back("Sobra");
  auto t = prepare({{"kind", "HOOKS"}, {"script_id", s.id}});
  gw_->answers.push_back(value_answer({{"hooks", hooks}}));
  auto r = run(t);
  ASSERT_EQ(r["hooks"].size(), 8u);
  // Only the falling order is checked, not the scores themselves, so a change in the scoring rules
  // does not break this test.
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_GE(r["hooks"][i - 1]["clarity"].get<double>(), r["hooks"][i]["clarity"].get<double>());
  }
  for (const auto& h : r["hooks"]) {
    EXPECT_NE(h["text"], "Sobra");
    EXPECT_EQ(h["origin"], "modelo-x");
  }
  t = prepare({{"kind", "HOOKS"}, {"script_id", s.id}});
  // When nothing but blanks comes back, the run fails instead of returning an empty list.
  gw_->answers.push_back(value_answer({{"hooks", {" ", "\n"}}}));
  auto e = run_err(t);
  EXPECT_EQ(e.detail, "sin ganchos");
}

TEST_F(AiRunTest, ClaritySortIsStableAndNanSafe) {
  using editorial::text::hooks::HookScore;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<HookScore> h{{"a", 50, {}, false, ""}, {"b", 70, {}, false, ""}, {"c", 50, {}, false, ""},
                           {"d", nan, {}, false, ""}, {"e", 90, {}, false, ""}};
  // b (70) passes a, and a and c tie at 50 and keep their order. NaN compares false with any
  // number, so d stays where it is and e does not pass it in spite of its 90. The expected order
  // pins exactly that, so replacing the sorting method can change the result.
  ea::sort_by_clarity(h);
  std::string order;
  for (const auto& x : h) order += x.text;
  EXPECT_EQ(order, "bacde");
}

TEST_F(AiRunTest, DraftClosedSetAndKeptBlocks) {
  put_source("s1", "Ensayo");
  struct Case {
    json blocks;
    std::string detail;  // empty: accepted
  };
  // The ids are checked on all blocks before any is dropped: the first case fails because of a
  // note that would not have been kept. The count is of occurrences, not of distinct ids, so
  // "fuera" used twice gives 2. The third case has valid ids but only a note and a blank block,
  // which leaves no draft.
  const std::vector<Case> cases{
      {json::array({{{"kind", "HOOK"}, {"text", "Hola"}, {"source_ids", {"s1"}}},
                    {{"kind", "NOTE"}, {"text", "n"}, {"source_ids", {"fuera"}}}}),
       "1 identificador(es) fuera del conjunto autorizado"},
      {json::array({{{"kind", "HOOK"}, {"text", "Hola"}, {"source_ids", {"fuera"}}},
                    {{"kind", "CLOSING"}, {"text", "Fin"}, {"source_ids", {"fuera"}}}}),
       "2 identificador(es) fuera del conjunto autorizado"},
      {json::array({{{"kind", "NOTE"}, {"text", "n"}, {"source_ids", json::array()}},
                    {{"kind", "HOOK"}, {"text", "  "}, {"source_ids", json::array()}}}),
       "borrador vacío"},
  };
  for (const auto& c : cases) {
    auto t = prepare({{"kind", "DRAFT"}, {"text", "Notas"}, {"source_ids", {"s1"}}});
    gw_->answers.push_back(value_answer({{"blocks", c.blocks}}));
    auto e = run_err(t);
    EXPECT_EQ(e.detail, c.detail) << c.blocks.dump();
  }
  auto t = prepare({{"kind", "DRAFT"}, {"text", "Notas"}, {"source_ids", {"s1"}}});
  gw_->answers.push_back(value_answer({{"blocks",
                                        {{{"kind", "FREE"}, {"text", " libre "}, {"source_ids", {"s1"}}},
                                         {{"kind", "NOTE"}, {"text", "n"}, {"source_ids", json::array()}}}}}));
  auto r = run(t);
  ASSERT_EQ(r["blocks"].size(), 1u);
  // Blankness is tested on the trimmed text, but the text kept is the original with its spaces.
  // Rewrites and replies, by contrast, are returned trimmed.
  EXPECT_EQ(r["blocks"][0]["text"], " libre ");
  EXPECT_EQ(r["blocks"][0]["kind"], "FREE");
}

TEST_F(AiRunTest, HardQuestionsReferencesFromTheScriptNow) {
  put_source("s1", "Ensayo uno");
  put_source("s2", "Ensayo dos");
  Script s = script_with({{contracts::ScriptBlockKind::Hook, "Texto."}}, {"s1", "s2"});
  // The authorised ids are fixed at this point, from the sources cited by the script's blocks.
  auto t = prepare({{"kind", "HARD_QUESTIONS"}, {"script_id", s.id}});
  EXPECT_EQ(gw_->requests.back().allowed_source_ids, (std::vector<std::string>{"s1", "s2"}));
  // The script now cites only s1.
  s.scenes[0].blocks[0].source_ids = {"s1"};
  ok("editorial.script_save", {{"script", contracts::json::to_value(s)}});
  // The answer is checked against the ids authorised at prepare, so s2 is still accepted.
  // References are then resolved against the script as it is now, where only s1 remains. The first
  // and third questions also omit fields that the schema requires, and the run accepts that.
  gw_->answers.push_back(value_answer(
      {{"questions",
        {{{"persona", "CRITIC"}, {"question", " ¿Seguro? "}, {"source_ids", {"s1", "s2"}}},
         {{"persona", "PATIENT"}, {"question", "¿Y yo?"}, {"answer_guidance", "g"}, {"source_ids", {"s2"}}},
         {{"persona", "JOURNALIST"}, {"question", "  "}}}}}));
  auto r = run(t);
  ASSERT_EQ(r["questions"].size(), 2u);
  EXPECT_EQ(r["questions"][0]["question"], "¿Seguro?");
  EXPECT_EQ(r["questions"][0]["support"], "BACKED");
  // One of the two cited sources is still in the script, which is enough for BACKED. The list of
  // ids keeps both.
  EXPECT_EQ(r["questions"][0]["references"].size(), 1u);
  EXPECT_EQ(r["questions"][0]["source_ids"], json::array({"s1", "s2"}));
  // Its only source has left the script, so no reference remains: the question becomes
  // HYPOTHETICAL and its ids are cleared.
  EXPECT_EQ(r["questions"][1]["support"], "HYPOTHETICAL");
  EXPECT_EQ(r["questions"][1]["source_ids"], json::array());
  EXPECT_TRUE(r["questions"][1]["block_id"].is_null());

  // A new prepare authorises s1 alone. Now s2 is refused, even on a blank question that would have
  // been dropped anyway.
  t = prepare({{"kind", "HARD_QUESTIONS"}, {"script_id", s.id}});
  gw_->answers.push_back(value_answer({{"questions", {{{"persona", "CRITIC"}, {"question", " "}, {"source_ids", {"s2"}}}}}}));
  EXPECT_EQ(run_err(t).detail, "1 identificador(es) fuera del conjunto autorizado");
}

TEST_F(AiRunTest, CommentReplyWarnings) {
  Script s = script_with({{contracts::ScriptBlockKind::Hook, "Baja un 25% y 1.5 veces."}});
  auto t = prepare({{"kind", "COMMENT_REPLY"}, {"script_id", s.id}, {"text", "Gracias"}});
  // Figures are compared by value and not by spelling: "25 %" matches "25%", and "1,5" matches
  // "1.5".
  gw_->answers.push_back(value_answer({{"reply", " Un 25 % y 1,5 veces. "}}));
  auto r = run(t)["reply"];
  EXPECT_EQ(r["reply"], "Un 25 % y 1,5 veces.");
  EXPECT_EQ(r["origin"], "modelo-x");
  // Other warnings may be present, so only the one about figures is ruled out.
  for (const auto& w : r["warnings"]) EXPECT_EQ(w.get<std::string>().find("cifras"), std::string::npos);

  t = prepare({{"kind", "COMMENT_REPLY"}, {"text", "Eres un idiota y un estafador, basura"}});
  gw_->answers.push_back(value_answer({{"reply", "Son 3 y 4 y 3."}}));
  r = run(t)["reply"];
  ASSERT_GE(r["warnings"].size(), 1u);
  const auto& w = r["warnings"];
  bool figures = false;
  for (const auto& x : w) {
    // There is no script to compare with, so every figure counts as new. They are listed in order
    // of appearance with repeats, giving 3, 4, 3.
    if (x == "La propuesta incluye cifras que no están en tu guion (3, 4, 3): compruébalas o quítalas.") figures = true;
  }
  EXPECT_TRUE(figures) << w.dump();
  if (r["kind"] == "HOSTILE") {
    EXPECT_EQ(w.back(), "El comentario parece hostil: la recomendación es no responder.");
  }
}

TEST_F(AiRunTest, Status) {
  auto st = ok("editorial.ai_status");
  EXPECT_EQ(st["available"], true);
  // The tasks come in a fixed order, with hooks first and adaptation last.
  ASSERT_EQ(st["tasks"].size(), 6u);
  EXPECT_EQ(st["tasks"][0]["kind"], "HOOKS");
  EXPECT_EQ(st["tasks"][5]["kind"], "ADAPTATION");
  EXPECT_EQ(st["tasks"][2]["provider_label"], "Prueba");
  EXPECT_EQ(st["tasks"][2]["model"], "modelo-x");
  // A failing provider lookup does not make the status command fail. It is reported as
  // unavailable, with null labels and a note.
  gw_->provider_error = contracts::AppError::internal("x");
  st = ok("editorial.ai_status");
  EXPECT_EQ(st["available"], false);
  EXPECT_TRUE(st["tasks"][0]["provider_label"].is_null());
  EXPECT_EQ(st["note"], "Sin proveedor de IA configurado. Todo el Escritorio funciona con plantillas y reglas locales; "
                        "puedes añadir un proveedor en Ajustes.");
  gw_->provider_error.reset();
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  st = ok("editorial.ai_status");
  // Offline mode turns off the overall flag while the task keeps its own, because its provider is
  // still configured. The two flags answer different questions, and the note explains which case
  // applies.
  EXPECT_EQ(st["available"], false);
  EXPECT_EQ(st["tasks"][0]["available"], true);
  EXPECT_EQ(st["note"].get<std::string>().rfind("Modo sin conexión", 0), 0u);
}

TEST_F(AiRunTest, HostileCommentWarnsAfterTheFigures) {
  // No script: every figure of the reply is new, listed as often as it occurs.
  auto t = prepare({{"kind", "COMMENT_REPLY"}, {"text", "Eres un farsante y un vendido."}});
  gw_->answers.push_back(value_answer({{"reply", "Solo 3 de cada 10, y 3 más."}}));
  auto r = run(t)["reply"];
  EXPECT_EQ(r["kind"], "HOSTILE");
  EXPECT_EQ(r["reply"], "Solo 3 de cada 10, y 3 más.");
  // The whole array is compared, so this pins the order too: figures first, hostility last.
  EXPECT_EQ(r["warnings"], json::array({"La propuesta incluye cifras que no están en tu guion (3, 10, 3): "
                                        "compruébalas o quítalas.",
                                        "El comentario parece hostil: la recomendación es no responder."}));

  // Hostile without new figures: the hostility warning alone.
  t = prepare({{"kind", "COMMENT_REPLY"}, {"text", "Sois unos mentirosos"}});
  gw_->answers.push_back(value_answer({{"reply", "Gracias por escribir."}}));
  EXPECT_EQ(run(t)["reply"]["warnings"],
            json::array({"El comentario parece hostil: la recomendación es no responder."}));
}

// In the positional form the place decides the meaning: text is fourth and audience sixth, with
// null for what is left out. Inserting a field in the middle of the record would shift the later
// ones for such callers.
TEST_F(AiRunTest, ArrayArgumentsAndTheAnswerKeyOrder) {
  // Positional forms of both argument records.
  const auto token =
      ok("editorial.ai_prepare", json::array({"REWRITE", nullptr, nullptr, "Texto", nullptr, "PRESS", nullptr,
                                               json::array()}))["token"]
          .get<std::string>();
  EXPECT_EQ(gw_->requests.back().instruction, "Audiencia: «Prensa».");
  gw_->answers.push_back(value_answer({{"text", "Texto claro"}}));
  auto r = ok("editorial.ai_run", json::array({token}));
  // The answer's keys reach the caller in byte order, the tag among them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"check", "model", "original", "text", "type"}));
  const std::string written = contracts::json::write_value(r);
  EXPECT_EQ(written.rfind("{\"check\":{", 0), 0u) << written;
  // The contents of `check` are left open. Only its place at the start and the exact bytes after
  // it are fixed.
  const std::string tail = ",\"model\":\"modelo-x\",\"original\":\"Texto\",\"text\":\"Texto claro\",\"type\":\"REWRITE\"}";
  ASSERT_GE(written.size(), tail.size());
  EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
}

}  // namespace

}  // namespace ai_run_test
