// AI link proposals on a real database through a stand-in AI gateway that checks nothing, so that
// every answer reaches the program's own check: availability notes, the request handed over for
// authorisation (claims, the closed set of sources, blocks, schema and budget), the pending
// context row and its purge, the run that consumes the row, and the answer rules one by one.
#include <algorithm>
#include <mutex>
#include <tuple>

#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "contracts/traits.hpp"
#include "evidence/ai/links.hpp"
#include "evidence/tests/claims_fixture.hpp"

namespace claims_ai_test {

namespace {

using namespace claims_test;
namespace eai = evidence::ai;
using contracts::ErrorCode;
using contracts::ai::AiTextRequest;
using contracts::ai::AiTextResponse;
using contracts::ai::PendingAiRequest;

// Keeps what it is handed and answers what the test sets; validates nothing.
class FakeGateway final : public contracts::traits::AiGateway {
 public:
  // A failure set by the test returns before the request is kept, so `requests` holds only
  // accepted ones. The token uses the size after the push: the first is "tok-1".
  contracts::Result<PendingAiRequest> prepare(AiTextRequest request) override {
    std::lock_guard guard(mutex_);
    if (prepare_failure) return contracts::fail(*prepare_failure);
    requests.push_back(std::move(request));
    PendingAiRequest p;
    p.token = "tok-" + std::to_string(requests.size());
    p.preview.model = "modelo";
    return p;
  }
  contracts::Result<AiTextResponse> complete_pending(std::string_view token, contracts::traits::ProgressSink&) override {
    std::lock_guard guard(mutex_);
    // Recorded before the failure check, so a run that fails is still seen by the test.
    runs.emplace_back(token);
    if (run_failure) return contracts::fail(*run_failure);
    return response;
  }
  contracts::Result<std::optional<contracts::ai::AiProviderConfig>> provider_for(contracts::ai::AiTask task) override {
    std::lock_guard guard(mutex_);
    // Noted before any answer is chosen, so a test can check which task was asked about even when
    // the call fails.
    asked.push_back(task);
    if (provider_failure) return contracts::fail(*provider_failure);
    return provider;
  }
  contracts::Result<AiTextResponse> complete(AiTextRequest, contracts::traits::ProgressSink&) override {
    // Link proposals go through `prepare` and `complete_pending`; a call that strays here comes
    // back as an error instead of passing unnoticed.
    return contracts::fail(contracts::AppError::internal("not used"));
  }

  // The tests read and set these directly between commands; the mutex covers only the overridden
  // methods.
  std::vector<AiTextRequest> requests;
  std::vector<std::string> runs;
  std::vector<contracts::ai::AiTask> asked;
  std::optional<contracts::AppError> prepare_failure, run_failure, provider_failure;
  std::optional<contracts::ai::AiProviderConfig> provider;
  AiTextResponse response;

 private:
  std::mutex mutex_;
};

// Leaving out `recovery` or `detail` is itself a check: the default is an empty optional, so the
// error must not carry one. Every error checked this way must also be non-retryable.
void expect_error(const contracts::AppError& e, ErrorCode code, const std::string& message,
                  std::optional<std::string> recovery = std::nullopt, std::optional<std::string> detail = std::nullopt) {
  EXPECT_EQ(e.code, code) << e.log_text();
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.recovery, recovery) << message;
  EXPECT_EQ(e.detail, detail) << message;
  EXPECT_FALSE(e.retryable);
}

// Sets up the claims fixture with the AI commands registered and the fake gateway in place. The
// test keeps its own pointer to the gateway, so it can change the answers after the services have
// received it.
class AiLinks : public ClaimsTest {
 protected:
  void SetUp() override {
    ClaimsTest::SetUp();
    eai::register_commands(router_);
    gateway_ = std::make_shared<FakeGateway>();
    ctx_->services.set_ai(gateway_);
  }
  // Stores a claim under a fixed id and date, so that order and ownership can be predicted. Each
  // source named becomes one supporting link.
  Claim claim(const std::string& id, const std::string& text, std::optional<std::string> piece,
              std::optional<std::string> script, std::vector<std::string> sources = {},
              const std::string& created = "2026-01-01T00:00:00Z") {
    Claim c = evidence::claims::blank_claim(text, ClaimKind::Factual);
    c.id = id;
    c.piece_id = std::move(piece);
    c.script_id = std::move(script);
    for (auto& s : sources) c.links.push_back({std::move(s), std::nullopt, ce::EvidenceRelation::Supports, 1});
    // Creation and update get the same time; a test that needs them to differ changes the row
    // afterwards.
    c.created_at = c.updated_at = created;
    return put_claim(c);
  }
  // Writes a pending row without going through `prepare`, so a test can choose the exact context.
  // The far-future default date keeps the row from counting as old. The values are joined into the
  // SQL text, so they must not contain a single quote.
  void put_context(const std::string& token, const std::string& context, const std::string& created_at = "2099-01-01T00:00:00Z") {
    exec("INSERT INTO evidence_ai_pending VALUES ('" + token + "','" + context + "','" + created_at + "')");
  }
  std::shared_ptr<FakeGateway> gateway_;
};

TEST_F(AiLinks, AvailabilityIsAlwaysAnAnswerWithANote) {
  // The fake has no provider set, so it succeeds with an empty optional: a gateway is present, but
  // nothing is configured behind it.
  EXPECT_EQ(ok("evidence.ai_status", nullptr),
            (json{{"available", false},
                  {"note",
                   "Lumivale Cloud no está conectado para revisar afirmaciones. Todo lo demás funciona sin conexión."}}));
  // One status request asks the gateway exactly once, and for the claim-check task.
  EXPECT_EQ(gateway_->asked, std::vector<contracts::ai::AiTask>{contracts::ai::AiTask::ClaimCheck});

  contracts::ai::AiProviderConfig config;
  config.label = "Mi {0} proveedor";  // the label is text, never a format
  config.model = "modelo-x";
  gateway_->provider = config;
  // The label's "{0}" has to come out unchanged; used as part of a format string it would be read
  // as a placeholder.
  EXPECT_EQ(eai::availability(*ctx_),
            (eai::AiAvailability{true, "Propuestas opcionales con Mi {0} proveedor (modelo-x). Solo se envía texto, con tu "
                                       "autorización."}));

  auto failure = contracts::AppError::make(ErrorCode::Offline, "Sin conexión ahora mismo.");
  failure.detail = "d";
  gateway_->provider_failure = failure;
  // The failure's message becomes the note, while its detail "d" is left out. The provider set
  // earlier plays no part, since the fake looks at the failure first.
  EXPECT_EQ(eai::availability(*ctx_), (eai::AiAvailability{false, "Sin conexión ahora mismo."}));

  ctx_->services.set_ai(nullptr);
  // Having no gateway gives a different note from having one without a provider.
  EXPECT_EQ(eai::availability(*ctx_),
            (eai::AiAvailability{false, "Lumivale Cloud sin conectar: la detección de afirmaciones funciona por reglas "
                                        "deterministas, sin conexión."}));
}

TEST_F(AiLinks, PrepareRefusals) {
  put_piece("p", std::nullopt);
  put_script("sc", {});
  claim("c-piece", "El café protege el hígado graso.", "p", "sc");  // a piece's claim, not the script's
  // Neither a script nor a piece is named, so there is no scope to look for claims in.
  expect_error(err("evidence.ai_links_prepare", json::object()), ErrorCode::InvalidInput, "Indica el guion o la pieza.");
  // The script exists, but its one claim belongs to the piece, so in the script's scope there is
  // nothing to propose for.
  expect_error(err("evidence.ai_links_prepare", {{"script_id", "sc"}}), ErrorCode::InvalidInput,
               "No hay afirmaciones detectadas todavía.", "Pulsa «Detectar afirmaciones» primero.");
  expect_error(err("evidence.ai_links_prepare", {{"piece_id", "nada"}}), ErrorCode::NotFound, "No se ha encontrado: pieza");
  // The claim has no links and the extra id is not stored, so the set of sources would be empty.
  expect_error(err("evidence.ai_links_prepare", {{"piece_id", "p"}, {"extra_source_ids", {"ausente"}}}),
               ErrorCode::InvalidInput, "No hay fuentes en la biblioteca que proponer.",
               "Importa fuentes por DOI o PMID y vuelve a intentarlo.");
  // An explicit null is not the same as leaving the argument out: it is refused while the
  // arguments are read, with the general message.
  const auto null_extra = err("evidence.ai_links_prepare", {{"piece_id", "p"}, {"extra_source_ids", nullptr}});
  EXPECT_EQ(null_extra.message, "Los argumentos del comando no son válidos.");
  gateway_->prepare_failure = contracts::AppError::make(ErrorCode::PrivacyBlocked, "Datos de pacientes.");
  // With a stored source the preparation gets past the check for an empty set and reaches the
  // gateway, whose own error must come back.
  put_source("s1", 1, "Fuente");
  EXPECT_EQ(err("evidence.ai_links_prepare", {{"piece_id", "p"}, {"extra_source_ids", {"s1"}}}).message,
            "Datos de pacientes.");
  // None of the refusals so far, the gateway's included, may leave a pending row behind.
  EXPECT_EQ(count("evidence_ai_pending"), 0);

  ctx_->services.set_ai(nullptr);
  expect_error(err("evidence.ai_links_prepare", {{"piece_id", "p"}}), ErrorCode::Unsupported,
               "Lumivale Cloud no está conectado. Las reglas siguen funcionando sin conexión.");
}

TEST_F(AiLinks, PrepareHandsOverTheClaimsAndAClosedSetOfSources) {
  put_script("sc", {});
  put_piece("p", "sc");
  put_source("s1", 1, "Ensayo aleatorizado", "Resumen del ensayo.");
  put_source("s2", 1, "Sin resumen");
  std::string long_abstract;
  // The abstract is longer than a block may be, and its letters take two bytes, so that a cut made
  // by bytes would show.
  for (int i = 0; i < 4000; ++i) long_abstract += "ñ";  // two bytes each
  put_source("s3", 1, "Largo", long_abstract);
  // Stored first but dated a day later than the other claim, so the numbering expected below
  // cannot come from the order of insertion.
  claim("c2", "La sal aumenta la presión arterial.", "p", std::nullopt, {"s2", "s1"}, "2026-01-02T00:00:00Z");
  claim("c1", "El ejercicio reduce la mortalidad.", "p", std::nullopt, {"s1"}, "2026-01-01T00:00:00Z");
  // Three rows to try the purge that preparing carries out: one old, one whose time cannot be
  // read, and one dated in the future.
  exec("INSERT INTO evidence_ai_pending VALUES ('viejo','{}','2000-01-01T00:00:00Z'),"
       "('ilegible','{}','ayer'),('reciente','{}','2099-01-01T00:00:00Z')");

  // Both scopes given: the piece wins.
  const auto answer = ok("evidence.ai_links_prepare",
                         {{"piece_id", "p"}, {"script_id", "otro"}, {"extra_source_ids", {"s1", "ausente", "s3"}}});
  EXPECT_EQ(answer["token"], "tok-1");
  ASSERT_EQ(gateway_->requests.size(), 1u);
  const auto& r = gateway_->requests.front();
  EXPECT_EQ(r.task, contracts::ai::AiTask::ClaimCheck);
  // The request carries the project of the piece; the test of a script's own claims expects none.
  EXPECT_EQ(r.project_id, project());
  EXPECT_EQ(r.system, eai::kSystemText);
  // The exact size in bytes pins the system text: an edit that changes its length has to be
  // repeated here.
  EXPECT_EQ(r.system.size(), 702u);
  EXPECT_EQ(r.user_text, "1. El ejercicio reduce la mortalidad.\n2. La sal aumenta la presión arterial.");
  // Going through c1 (s1), c2 (s2, s1) and the extras (s1, ausente, s3), and dropping repeats and
  // the id that is not stored, leaves s1, s2, s3.
  EXPECT_EQ(r.allowed_source_ids, (std::vector<std::string>{"s1", "s2", "s3"}));
  ASSERT_EQ(r.untrusted.size(), 3u);
  EXPECT_EQ(r.untrusted[0], (contracts::ai::UntrustedBlock{"source:s1", "Título: Ensayo aleatorizado\nResumen: Resumen del ensayo."}));
  // A source without an abstract still gets its block, with a fixed phrase in place of the
  // summary.
  EXPECT_EQ(r.untrusted[1], (contracts::ai::UntrustedBlock{"source:s2", "Título: Sin resumen\nResumen: (sin resumen disponible)"}));
  const std::string head = "Título: Largo\nResumen: ";
  // The limit of 3500 covers the whole block, heading included. The heading takes 23 characters,
  // so at most 3477 of the 4000 letters fit.
  EXPECT_EQ(contracts::ai::count_chars(r.untrusted[2].text), 3500);
  EXPECT_EQ(r.untrusted[2].text.substr(0, head.size()), head);
  EXPECT_EQ(r.max_output_tokens, 1460u);  // 200 + 210 × 2 × 3
  EXPECT_EQ(r.json_schema, eai::output_schema(2, {"s1", "s2", "s3"}));
  // Preparing fills in neither field: the request goes out without an instruction and without a
  // consent.
  EXPECT_FALSE(r.instruction || r.consent_id);

  // The context kept under the token; the day-old row purged, the unreadable time never.
  EXPECT_EQ(texts("SELECT token || ' ' || context FROM evidence_ai_pending ORDER BY token"),
            (std::vector<std::string>{"ilegible {}", "reciente {}",
                                      "tok-1 {\"claim_ids\":[\"c1\",\"c2\"],\"allowed_source_ids\":[\"s1\",\"s2\",\"s3\"]}"}));
}

TEST_F(AiLinks, AScriptsOwnClaimsAndTwelveSourcesAtMost) {
  put_script("sc", {});
  std::vector<std::string> ids;
  // Thirteen sources, one more than a request takes, with ids from s101 to s113.
  for (int i = 1; i <= 13; ++i) {
    ids.push_back("s" + std::to_string(100 + i));
    put_source(ids.back(), 1, "Fuente " + std::to_string(i));
  }
  claim("old", "El té verde reduce el colesterol total.", std::nullopt, "sc");
  // Only the update time is moved back, so that the order expected below has to come from it.
  exec("UPDATE claims SET updated_at = '2020-01-01T00:00:00Z' WHERE id = 'old'");
  claim("new", "La sal aumenta la presión arterial.", std::nullopt, "sc");
  // This claim names the script but belongs to a piece, so the script's request must leave it out.
  claim("in-piece", "El café protege el hígado graso.", "p", "sc");
  ok("evidence.ai_links_prepare", {{"script_id", "sc"}, {"extra_source_ids", ids}});
  const auto& r = gateway_->requests.back();
  EXPECT_FALSE(r.project_id);
  // For a script the most recently updated claim comes first, whereas the piece in the test above
  // lists its older claim first.
  EXPECT_EQ(r.user_text, "1. La sal aumenta la presión arterial.\n2. El té verde reduce el colesterol total.");
  // The first twelve ids are kept in the order given, and s113 is dropped.
  EXPECT_EQ(r.allowed_source_ids, std::vector<std::string>(ids.begin(), ids.begin() + 12));
  // Two claims and twelve sources would give 200 + 210 × 24 = 5240, so the upper limit applies.
  EXPECT_EQ(r.max_output_tokens, 1500u);
}

TEST_F(AiLinks, SchemaAndBudget) {
  // `maxItems` is claims × sources, here 2 × 2 = 4, and the highest `claim_index` is the number of
  // claims. The rationale is allowed but not required.
  EXPECT_EQ(eai::output_schema(2, {"a", "b"}), json::parse(R"({"type":"object","additionalProperties":false,
      "required":["links"],"properties":{"links":{"type":"array","maxItems":4,"items":{"type":"object",
      "additionalProperties":false,"required":["claim_index","source_id","relation"],"properties":{
      "claim_index":{"type":"integer","minimum":1,"maximum":2},"source_id":{"type":"string","enum":["a","b"]},
      "relation":{"type":"string","enum":["SUPPORTS","PARTIALLY_SUPPORTS","CONTRADICTS","CONTEXT"]},
      "rationale":{"type":"string","maxLength":400}}}}}})"));
  // Without sources the product would be 0, yet the list still allows one link per claim.
  EXPECT_EQ(eai::output_schema(3, {})["properties"]["links"]["maxItems"], 3);
  // Kept as defined: clamp(200 + 210·claims·sources, 400, 1500).
  const std::tuple<std::size_t, std::size_t, std::uint32_t> budgets[] = {
      {1, 1, 410}, {7, 1, 1500}, {2, 2, 1040}, {0, 0, 400}, {1000000, 1000000, 1500}};
  // 7 × 1 gives 1670 and is cut to 1500; 0 × 0 gives 200 and is raised to 400. The last pair gives
  // a product far beyond 32 bits, so the limit has to be applied before the value is narrowed.
  for (const auto& [claims, sources, budget] : budgets) {
    EXPECT_EQ(eai::answer_budget(claims, sources), budget) << claims << "x" << sources;
  }
}

TEST_F(AiLinks, TheRunConsumesTheContextOnceTheGatewayAnswers) {
  expect_error(err("evidence.ai_links_run", {{"token", "nunca"}}), ErrorCode::NotFound,
               "No se ha encontrado: petición pendiente");
  // An unknown token is refused before the gateway is called.
  EXPECT_TRUE(gateway_->runs.empty());

  // The extra key "otro" in the stored context must not get in the way.
  put_context("t", R"({"claim_ids":["c1","c2"],"allowed_source_ids":["s1"],"otro":1})");
  gateway_->run_failure = contracts::AppError::make(ErrorCode::ConsentRequired, "Falta tu autorización.");
  EXPECT_EQ(err("evidence.ai_links_run", {{"token", "t"}}).message, "Falta tu autorización.");
  EXPECT_EQ(count("evidence_ai_pending"), 1);  // the row stays; the same token can run again

  gateway_->run_failure.reset();
  // White space around the JSON is accepted. Index 2 counts from 1 and so means c2, and the
  // missing rationale comes back as an empty string.
  gateway_->response.text = "\n  {\"links\":[{\"claim_index\":2,\"source_id\":\"s1\",\"relation\":\"CONTEXT\"}]}\n\t";
  EXPECT_EQ(ok("evidence.ai_links_run", {{"token", "t"}}),
            json::parse(R"([{"claim_id":"c2","source_id":"s1","relation":"CONTEXT","rationale":""}])"));
  // The same token reached the gateway twice: once for the failed run and once for the one that
  // succeeded.
  EXPECT_EQ(gateway_->runs, (std::vector<std::string>{"t", "t"}));
  EXPECT_EQ(count("evidence_ai_pending"), 0);
  expect_error(err("evidence.ai_links_run", {{"token", "t"}}), ErrorCode::NotFound, "No se ha encontrado: petición pendiente");

  // A parsed value from the gateway wins over the text.
  put_context("u", R"({"claim_ids":["c1"],"allowed_source_ids":["s1"]})");
  // This text could not be parsed, so the run can succeed only by using the parsed value set next.
  gateway_->response.text = "no es JSON";
  gateway_->response.json = json{{"links", json::array()}};
  EXPECT_EQ(ok("evidence.ai_links_run", {{"token", "u"}}), json::array());

  // Text that is not exactly one JSON value: refused after the row is gone.
  gateway_->response.json.reset();
  // The four texts have words after the value, words before it, nothing at all, and two values in
  // a row. The parsed value was cleared first, as otherwise it would win and none of them would be
  // read.
  for (const std::string text : {"{\"links\":[]} y más", "Aquí tienes: {\"links\":[]}", "", "{\"links\":[]}{}"}) {
    // Each run uses up the row, even when its answer is refused, so every pass needs a new one.
    put_context("v", R"({"claim_ids":["c1"],"allowed_source_ids":["s1"]})");
    gateway_->response.text = text;
    expect_error(err("evidence.ai_links_run", {{"token", "v"}}), ErrorCode::ProviderError,
                 "La IA no ha devuelto JSON válido y su respuesta se ha descartado.",
                 "No se ha creado ningún enlace. Puedes enlazar las fuentes a mano.");
    EXPECT_EQ(count("evidence_ai_pending"), 0) << text;
  }

  ctx_->services.set_ai(nullptr);
  // The row "v" is already gone, yet the error is about the connection: the gateway is checked
  // before the token.
  expect_error(err("evidence.ai_links_run", {{"token", "v"}}), ErrorCode::Unsupported, "Lumivale Cloud no está conectado.");
}

TEST_F(AiLinks, AnswerRulesThroughTheRun) {
  struct Case {
    const char* answer;
    const char* broken;    // the rule's text, or nullptr for success
    const char* proposals; // the answer on success
  };
  // One character over the limit of 400, next to the text expected once it has been cut.
  const std::string long_rationale(401, 'r');
  const std::string cut_rationale(400, 'r');
  // Every case runs against two claims and two sources, so indexes 1 and 2 are valid while 0 and 3
  // are out of range. One bad link discards the whole answer, even when the link before it is
  // good. Numbers written as 1.0 or 1e0 are floats in JSON text and are refused, as is one too
  // large for 64 bits. In the last case the second link repeats the pair c2 and s2, so only the
  // first is kept, and a null rationale becomes an empty string.
  const Case cases[] = {
      {R"([])", "la salida no es un objeto", nullptr},
      {R"("links")", "la salida no es un objeto", nullptr},
      {R"({"links":[],"extra":1})", "propiedades no permitidas en la raíz", nullptr},
      {R"({})", "falta la lista «links»", nullptr},
      {R"({"links":{}})", "falta la lista «links»", nullptr},
      {R"({"links":[7]})", "elemento que no es un objeto", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":"s1","relation":"SUPPORTS"},{"claim_index":1,"source_id":"s1","relation":"SUPPORTS","nota":""}]})",
       "propiedades no permitidas en un enlace", nullptr},
      {R"({"links":[{"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":"1","source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":1.5,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":1.0,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":1e0,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":-1,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":99999999999999999999999,"source_id":"s1","relation":"SUPPORTS"}]})",
       "claim_index no es un entero", nullptr},
      // Read as JSON text, "-0" is a negative float (as 1.0 is a float), never the integer 0.
      {R"({"links":[{"claim_index":-0,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index no es un entero", nullptr},
      {R"({"links":[{"claim_index":0,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index fuera de rango", nullptr},
      {R"({"links":[{"claim_index":3,"source_id":"s1","relation":"SUPPORTS"}]})", "claim_index fuera de rango", nullptr},
      {R"({"links":[{"claim_index":1,"relation":"SUPPORTS"}]})", "source_id no es texto", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":5,"relation":"SUPPORTS"}]})", "source_id no es texto", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":"S1","relation":"SUPPORTS"}]})",
       "source_id fuera del conjunto cerrado autorizado", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":"s1","relation":"supports"}]})", "relation no reconocida", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":"s1"}]})", "relation no reconocida", nullptr},
      {R"({"links":[{"claim_index":1,"source_id":"s1","relation":"SUPPORTS","rationale":3}]})", "rationale no es texto",
       nullptr},
      {R"({"links":[]})", nullptr, "[]"},
      {R"({"links":[{"claim_index":2,"source_id":"s2","relation":"CONTRADICTS","rationale":null},
                    {"claim_index":2,"source_id":"s2","relation":"SUPPORTS","rationale":"otra"},
                    {"claim_index":1,"source_id":"s2","relation":"PARTIALLY_SUPPORTS","rationale":"parcial"}]})",
       nullptr,
       R"([{"claim_id":"c2","source_id":"s2","relation":"CONTRADICTS","rationale":""},
           {"claim_id":"c1","source_id":"s2","relation":"PARTIALLY_SUPPORTS","rationale":"parcial"}])"},
  };
  for (const auto& c : cases) {
    // A row for each case, since the run before has used up the last one.
    put_context("t", R"({"claim_ids":["c1","c2"],"allowed_source_ids":["s1","s2"]})");
    gateway_->response.text = c.answer;
    auto r = run("evidence.ai_links_run", {{"token", "t"}});
    // Checked before the outcome is looked at: the row is gone whether the answer is accepted or
    // refused.
    EXPECT_EQ(count("evidence_ai_pending"), 0) << c.answer;
    if (c.broken) {
      // An assertion that stops the test, because the next line reads the error and there is none
      // on success.
      ASSERT_FALSE(r) << c.answer;
      // Message and recovery are the same for every broken rule; only the detail names which one
      // it was.
      expect_error(r.error(), ErrorCode::ProviderError,
                   "La respuesta de la IA no cumple el formato exigido y se ha descartado entera.",
                   "No se ha creado ningún enlace. Puedes enlazar las fuentes a mano.", c.broken);
    } else {
      ASSERT_TRUE(r) << c.answer << ": " << r.error().log_text();
      EXPECT_EQ(*r, json::parse(c.proposals)) << c.answer;
    }
  }

  // Rationales keep their first 400 characters, counted as characters.
  std::string wide;
  // 401 letters of two bytes each, 802 bytes in all: a limit counted in bytes would keep only 200
  // of them.
  for (int i = 0; i < 401; ++i) wide += "é";
  std::string wide_cut;
  for (int i = 0; i < 400; ++i) wide_cut += "é";
  for (const auto& [given, kept] : {std::pair{long_rationale, cut_rationale}, std::pair{wide, wide_cut}}) {
    // The extra pair of braces makes "links" an array with one object in it, not the object
    // itself.
    const json answer = {{"links", {{{"claim_index", 1}, {"source_id", "s1"}, {"relation", "SUPPORTS"}, {"rationale", given}}}}};
    // Called directly, with no gateway or pending row, since only the cutting of the rationale is
    // in question here.
    auto proposals = eai::validate_proposals(answer, {"c1"}, {"s1"});
    ASSERT_TRUE(proposals);
    ASSERT_EQ(proposals->size(), 1u);
    EXPECT_EQ(proposals->front().rationale, kept);
  }
}

}  // namespace

}  // namespace claims_ai_test
