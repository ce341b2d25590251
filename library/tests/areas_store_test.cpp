/*
 * Drives the focus-area commands through the router as JSON calls and compares their answers and
 * exact user texts with the rows left in the database. Most tests save an area first, because that
 * save also creates the search strategies whose ids the later edit, reset, AI and delete calls
 * take. Strategies come back in a fixed order, PubMed before OpenAlex and articles before
 * guidelines, so tests pick them by position. AI calls go to a scripted gateway that a test
 * installs in the shared context. The last test forces an area save and a profile save to overlap,
 * and expects both changes to survive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "contracts/brand_records.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/profile/profile_lock.hpp"
#include "library/areas/areas.hpp"
#include "library/tests/library_fixture.hpp"

namespace areas_store_test {

using json = nlohmann::json;
namespace areas = library::areas;

// A gateway that records what it is handed and answers as scripted.
class ScriptedGateway final : public contracts::traits::AiGateway {
 public:
  // Requests in the order they arrived, so a test can inspect the prompt that was built and also
  // count how many got this far.
  std::vector<contracts::ai::AiTextRequest> prepared;
  // While set, complete_pending fails with a copy of it. It stays in force until a test resets it.
  std::optional<contracts::AppError> complete_error;
  std::string answer_text = R"({"query":"asthma[mh]","rationale":"Más precisa."})";
  // Incremented before use, so the first token is "tok-1".
  int next = 0;

  contracts::Result<contracts::ai::PendingAiRequest> prepare(contracts::ai::AiTextRequest request) override {
    prepared.push_back(std::move(request));
    contracts::ai::PendingAiRequest p;
    p.token = "tok-" + std::to_string(++next);
    return p;
  }
  // Ignores the token, so whether a token is known or already spent has to be decided by the
  // caller. The answer is padded with spaces and a newline, which the caller must cope with when
  // it parses the JSON.
  contracts::Result<contracts::ai::AiTextResponse> complete_pending(std::string_view,
                                                                    contracts::traits::ProgressSink&) override {
    if (complete_error) return contracts::fail(*complete_error);
    contracts::ai::AiTextResponse r;
    r.text = "  " + answer_text + "\n";
    return r;
  }
  // The label and model reappear in the availability note that the AI test compares.
  contracts::Result<std::optional<contracts::ai::AiProviderConfig>> provider_for(contracts::ai::AiTask) override {
    contracts::ai::AiProviderConfig c;
    c.label = "Proveedor de prueba";
    c.model = "modelo-x";
    return std::optional<contracts::ai::AiProviderConfig>(c);
  }
  // Fails on purpose: the commands under test go through prepare and complete_pending, and a
  // direct call would surface here as an error.
  contracts::Result<contracts::ai::AiTextResponse> complete(contracts::ai::AiTextRequest,
                                                            contracts::traits::ProgressSink&) override {
    return contracts::fail(contracts::AppError::internal("no se usa"));
  }
};

// Shared helpers for the area tests: seeding descriptors, saving with a default, and flattening a
// view's strategies into comparable strings.
class AreasStore : public library_test::LibraryTest {
 protected:
  // A descriptor as a lookup would have cached it.
  void cache(const std::string& ui, const std::string& name, const std::string& data = "") {
    areas::MeshDescriptor d;
    d.ui = ui;
    d.name = name;
    d.retrieved_at = "2024-01-01T00:00:00Z";
    // Without data the descriptor goes through the normal storing function. With data the row is
    // inserted directly, which lets a test plant text that is not valid JSON. The values are
    // pasted into the SQL, so they must not contain single quotes.
    if (data.empty()) {
      ASSERT_TRUE(areas::remember(*ctx_, {d}));
    } else {
      sql("INSERT INTO library_mesh_descriptors(ui, name, data, retrieved_at) VALUES ('" + ui + "', '" + name +
          "', '" + data + "', 'x')");
    }
  }
  // Fills in include_guidelines as false when the caller leaves it out, so a plain save yields two
  // strategies instead of four. A test that wants guidelines has to pass true in every save, since
  // leaving it out turns them off again.
  json save(json args) {
    if (!args.contains("include_guidelines")) args["include_guidelines"] = false;
    return ok("library.focus_area_save", args);
  }
  // Applies the same default as save, so the two differ just in the outcome they expect.
  contracts::AppError refuse(json args) {
    if (!args.contains("include_guidelines")) args["include_guidelines"] = false;
    return err("library.focus_area_save", args);
  }
  // Gives one "provider/purpose/origin" string per strategy in view order, so comparing the list
  // checks the order as well as the content.
  std::vector<std::string> strategy_keys(const json& view) {
    std::vector<std::string> out;
    for (const auto& s : view["strategies"]) {
      out.push_back(s["strategy"]["provider"].get<std::string>() + "/" + s["strategy"]["purpose"].get<std::string>() +
                    "/" + s["strategy"]["origin"].get<std::string>());
    }
    return out;
  }
};

// Several cases break two rules at once, and the expected text shows which is checked first: the
// label length before the descriptor count, and the unknown area id before the unknown descriptor.
TEST_F(AreasStore, SaveRefusesInOrderWithItsTexts) {
  cache("D1", "Asthma");
  // This row exists but its data cannot be parsed, and the save must refuse it with the same text
  // as an identifier that was not cached at all.
  cache("D9", "Broken", "{not json");
  struct Case {
    json args;
    contracts::ErrorCode code;
    std::string message;
  };
  // 161 characters but 322 bytes in UTF-8, because "é" takes two. The limit is therefore tested in
  // characters, not bytes.
  std::string long_label;
  for (int i = 0; i < 161; ++i) long_label += "é";
  // D100 to D108 are not cached, so getting the "at most 8" text shows that the count is checked
  // before the cache.
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back("D" + std::to_string(100 + i));
  const std::vector<Case> cases = {
      {{{"label", " \t "}}, contracts::ErrorCode::InvalidInput, "El área necesita un nombre."},
      {{{"label", long_label}, {"mesh_uis", nine}}, contracts::ErrorCode::InvalidInput,
       "El nombre del área es demasiado largo (máximo 160 caracteres)."},
      {{{"label", "x"}, {"mesh_uis", nine}}, contracts::ErrorCode::InvalidInput,
       "Un área admite como máximo 8 descriptores MeSH: elige los más representativos."},
      {{{"id", "nope"}, {"label", "x"}, {"mesh_uis", json::array({"D404"})}}, contracts::ErrorCode::NotFound,
       "No se ha encontrado: área de divulgación"},
      {{{"label", "x"}, {"mesh_uis", json::array({"D404"})}}, contracts::ErrorCode::InvalidInput,
       "El descriptor D404 no procede de una consulta a la NLM hecha desde esta instalación."},
      {{{"label", "x"}, {"mesh_uis", json::array({"D9"})}}, contracts::ErrorCode::InvalidInput,
       "El descriptor D9 no procede de una consulta a la NLM hecha desde esta instalación."},
  };
  for (const auto& c : cases) {
    // Adds the arguments of the current case to a failure message, since all cases share the same
    // two expectations.
    SCOPED_TRACE(c.args.dump());
    const auto e = refuse(c.args);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  EXPECT_EQ(refuse({{"label", "x"}, {"mesh_uis", json::array({"D404"})}}).recovery,
            "Busca el área en el tesauro MeSH y elige entre los descriptores que devuelve.");
  // None of the refused saves may leave a row behind.
  EXPECT_EQ(count("library_focus_area_meta"), 0);

  // 160 characters, 8 identifiers with a repeat and a blank one: accepted.
  for (int i = 0; i < 8; ++i) cache("D" + std::to_string(200 + i), "T" + std::to_string(i));
  // Ten entries in the end: "D200" twice, a blank one, and D201 to D207. Trimming, dropping the
  // blank and removing the repeat leaves 8, so the limit has to be applied after that clean-up.
  json eight = json::array({"D200", " D200 ", ""});
  for (int i = 1; i < 8; ++i) eight.push_back("D" + std::to_string(200 + i));
  // 320 bytes are exactly 160 two-byte characters, so the cut does not split one.
  const auto view = save({{"label", long_label.substr(0, 320)}, {"mesh_uis", eight}});
  EXPECT_EQ(view["area"]["mesh_terms"].size(), 8u);
  EXPECT_EQ(view["mesh_status"], "CONFIRMED");

  // Renaming an area to its own label (another spelling) is no duplicate; another area's label is.
  const auto asma = save({{"label", "Asma"}});
  const std::string id = asma["area"]["id"];
  // The label is trimmed but keeps its capitals, and the area is left out of its own duplicate
  // check.
  EXPECT_EQ(save({{"id", id}, {"label", "  ASMA "}})["area"]["label"], "ASMA");
  // The stored label is now "ASMA", so the comparison ignores case. The message quotes the label
  // that was asked for, not the stored spelling.
  const auto dup = refuse({{"label", "asma"}});
  EXPECT_EQ(dup.code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(dup.message, "Ya tienes un área llamada «asma».");

  // The 31st area.
  for (int i = 3; i <= 30; ++i) save({{"label", "Área " + std::to_string(i)}});
  // The long label and "ASMA" are two areas and the loop added 28 more, which makes 30. This one
  // is refused for the count.
  const auto full = refuse({{"label", "Otra"}});
  EXPECT_EQ(full.message, "Hay un máximo de 30 áreas. Elimina alguna antes de añadir otra.");
  EXPECT_EQ(ok("library.focus_areas")["areas"].size(), 30u);
}

TEST_F(AreasStore, SaveKindStatusAndStrategySync) {
  cache("D001249", "Asthma");
  // Keywords are trimmed, inner runs of spaces collapse, blanks go, and a repeat that differs in
  // case is dropped, so three entries become the single "tos crónica".
  auto v = save({{"label", "neumología"}, {"keywords", json::array({" tos  crónica ", "Tos crónica", ""})},
                 {"search_term", "  lung  "}, {"include_guidelines", true}});
  const std::string id = v["area"]["id"];
  // The kind was not sent; it is derived during the save.
  EXPECT_EQ(v["area"]["kind"], "SPECIALTY");
  EXPECT_EQ(v["area"]["keywords"], json::array({"tos crónica"}));
  // There are no descriptors and no mesh_reviewed flag, so the question of MeSH terms stays open.
  EXPECT_EQ(v["mesh_status"], "PENDING");
  EXPECT_EQ(strategy_keys(v), (std::vector<std::string>{"pubmed/ARTICLES/RULES", "pubmed/GUIDELINES/RULES",
                                                         "openalex/ARTICLES/RULES", "openalex/GUIDELINES/RULES"}));
  EXPECT_EQ(texts("SELECT mesh_status || '|' || search_term FROM library_focus_area_meta"),
            std::vector<std::string>{"PENDING|lung"});

  // Keywords only, then edited again without a review: the stored KEYWORDS_ONLY is kept.
  v = save({{"id", id}, {"label", "neumología"}, {"mesh_reviewed", true}, {"include_guidelines", true}});
  EXPECT_EQ(v["mesh_status"], "KEYWORDS_ONLY");
  v = save({{"id", id}, {"label", "neumología"}, {"include_guidelines", true}});
  EXPECT_EQ(v["mesh_status"], "KEYWORDS_ONLY");
  // The last two saves left search_term out, and an absent field keeps the stored value instead of
  // clearing it.
  EXPECT_EQ(texts("SELECT search_term FROM library_focus_area_meta"), std::vector<std::string>{"lung"});

  // A user edit survives a save; the rule strategies follow the area; guidelines off removes them all.
  const std::string articles = v["strategies"][0]["strategy"]["id"];
  // With guidelines on, positions 0 and 1 are the PubMed articles and PubMed guidelines
  // strategies.
  const std::string guidelines = v["strategies"][1]["strategy"]["id"];
  // Only the query is sent. The window of 365 days expected further down has to be taken from its
  // date clause.
  ok("library.strategy_update", {{"id", guidelines}, {"query", R"(tos[tiab] AND "last 365 days"[edat])"}});
  v = save({{"id", id}, {"label", "neumología"}, {"mesh_uis", json::array({"D001249"})}, {"include_guidelines", true}});
  EXPECT_EQ(v["mesh_status"], "CONFIRMED");
  // The same id with a new query: a rule strategy is updated in place, so whatever refers to its
  // id stays valid.
  EXPECT_EQ(v["strategies"][0]["strategy"]["id"], articles);
  EXPECT_NE(v["strategies"][0]["strategy"]["query"].get<std::string>().find("Asthma"), std::string::npos);
  EXPECT_EQ(v["strategies"][1]["strategy"]["origin"], "USER_EDITED");
  EXPECT_EQ(v["strategies"][1]["strategy"]["recency_days"], 365);
  // The helper sends include_guidelines as false here, which removes the guideline strategies,
  // including the one the user edited.
  v = save({{"id", id}, {"label", "neumología"}, {"mesh_uis", json::array({"D001249"})}});
  EXPECT_EQ(strategy_keys(v), (std::vector<std::string>{"pubmed/ARTICLES/RULES", "openalex/ARTICLES/RULES"}));
  // Counts the table itself, so the guideline rows are really gone and not just absent from the
  // view.
  EXPECT_EQ(count("search_strategies"), 2);
}

TEST_F(AreasStore, DeleteOccupationOnboardingAndViews) {
  const auto v = save({{"label", "Asma"}});
  const std::string id = v["area"]["id"];
  const std::string sid = v["strategies"][0]["strategy"]["id"];
  // Plants a negative total and warnings that are not JSON. The view must still load, showing 0
  // and an empty list.
  sql("INSERT INTO novelty_strategy_state(strategy_id, last_total, last_success_at, warnings) VALUES ('" + sid +
      "', -3, '2024-01-01T00:00:00Z', 'not json')");
  // Belongs to the strategy and the area, so that the delete below has a dependent row to clear.
  // The values are positional and follow the table's column order.
  sql("INSERT INTO novelty_hits VALUES ('" + sid + "', 'src', '" + id + "', 'pubmed', 'ARTICLES', 0, 'a', 'b')");
  auto state = ok("library.focus_areas");
  const auto& sv = state["areas"][0]["strategies"][0];
  EXPECT_EQ(sv["last_total"], 0);
  EXPECT_EQ(sv["warnings"], json::array());
  EXPECT_EQ(sv["matches_rules"], true);
  EXPECT_EQ(sv["provider_label"], "PubMed");
  EXPECT_EQ(state["offline_mode"], false);

  // An unknown id answers false instead of an error, and the area saved above stays for the next
  // call.
  EXPECT_EQ(ok("library.focus_area_delete", {{"id", "nope"}}), false);
  EXPECT_EQ(ok("library.focus_area_delete", {{"id", id}}), true);
  EXPECT_EQ(count("search_strategies"), 0);
  EXPECT_EQ(count("novelty_strategy_state"), 0);
  EXPECT_EQ(count("novelty_hits"), 0);
  EXPECT_EQ(count("library_focus_area_meta"), 0);

  EXPECT_EQ(err("library.occupation_set", {{"occupation", std::string(201, 'a')}}).message,
            "Descríbelo en menos de 200 caracteres; podrás ampliarlo en Perfil.");
  EXPECT_EQ(ok("library.occupation_set", {{"occupation", "  Enfermera   de UCI "}})["occupation"], "Enfermera de UCI");
  // Keeps the whole stored text, so a change to any field of the profile would show in the
  // comparison.
  const auto stamp = texts("SELECT data FROM brand_profiles");
  EXPECT_EQ(ok("library.occupation_set", {{"occupation", "Enfermera de UCI"}})["occupation"], "Enfermera de UCI");
  EXPECT_EQ(texts("SELECT data FROM brand_profiles"), stamp);  // unchanged: nothing written

  const auto done = ok("library.onboarding_complete", {{"skipped", true}});
  ASSERT_TRUE(done["onboarding_completed_at"].is_string());
  // A second completion returns the first time stamp instead of moving it.
  EXPECT_EQ(ok("library.onboarding_complete", json::object())["onboarding_completed_at"], done["onboarding_completed_at"]);
}

// The command is tried twice: through the usual router, where it must refuse and delete nothing,
// and through a second router registered as a development run.
TEST_F(AreasStore, DevResetOnlyInADevelopmentRun) {
  save({{"label", "Asma"}});
  cache("D1", "Asthma");
  ok("library.occupation_set", {{"occupation", "Médica"}});
  const auto refused = err("library.dev_areas_reset");
  EXPECT_EQ(refused.message, "Solo disponible en el servidor de desarrollo.");
  // The refusal must come before any deletion, so both strategies of the area are still there.
  EXPECT_EQ(count("search_strategies"), 2);

  core::router::CommandRouter dev;
  // The last argument answers which environment variables count as set, so the test can pose as a
  // development run without touching the process environment. It works on the same context, so
  // later reads see what it deleted.
  library::areas::register_area(*ctx_, dev, [](std::string_view name) { return name == "LUMIVALE_EGRESS_ALLOW_LOOPBACK"; });
  ctx_->env_overrides = true;
  auto answer = dev.dispatch_value(ctx_, "library.dev_areas_reset", nullptr);
  // Has to stop the test on failure, because the next line dereferences the answer.
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, true);
  const auto state = ok("library.focus_areas");
  EXPECT_EQ(state["areas"], json::array());
  EXPECT_EQ(state["occupation"], "");
  EXPECT_TRUE(state["onboarding_completed_at"].is_null());
  EXPECT_EQ(count("search_strategies"), 0);
  EXPECT_EQ(count("library_mesh_descriptors"), 0);
}

TEST_F(AreasStore, StrategyEditsAndResets) {
  const auto v = save({{"label", "Asma"}, {"include_guidelines", true}});
  const std::string pub = v["strategies"][0]["strategy"]["id"];
  // Guidelines are on, so position 2 is the OpenAlex articles strategy. Without guidelines it
  // would be position 1, as in the AI test.
  const std::string oa = v["strategies"][2]["strategy"]["id"];
  // Kept so that the same text can be sent back later to undo the edit.
  const std::string rule_query = v["strategies"][0]["strategy"]["query"];

  // 0 lies just below the allowed range of 1 to 3650 days.
  EXPECT_EQ(err("library.strategy_update", {{"id", pub}, {"recency_days", 0}}).message,
            "La ventana debe estar entre 1 y 3.650 días.");
  EXPECT_EQ(err("library.strategy_update", {{"id", pub}, {"query", "  "}}).message,
            "La consulta no se puede guardar: La consulta está vacía.");
  // For PubMed the window is part of the query text, so changing the days also rewrites its date
  // clause.
  auto s = ok("library.strategy_update", {{"id", pub}, {"recency_days", 30}});
  EXPECT_EQ(s["strategy"]["origin"], "USER_EDITED");
  EXPECT_NE(s["strategy"]["query"].get<std::string>().find("\"last 30 days\"[edat]"), std::string::npos);
  EXPECT_EQ(s["matches_rules"], false);
  // Back to the rule query: made by the rules again.
  s = ok("library.strategy_update", {{"id", pub}, {"query", rule_query}});
  EXPECT_EQ(s["strategy"]["origin"], "RULES");
  // No window was sent with the query, yet it moves from 30 back to 90 along with it.
  EXPECT_EQ(s["strategy"]["recency_days"], 90);
  EXPECT_EQ(s["matches_rules"], true);
  // An OpenAlex window edit keeps the query but is a user edit.
  s = ok("library.strategy_update", {{"id", oa}, {"recency_days", 30}});
  EXPECT_EQ(s["strategy"]["origin"], "USER_EDITED");
  EXPECT_EQ(s["matches_rules"], false);
  s = ok("library.strategy_update", {{"id", oa}, {"enabled", false}});
  EXPECT_EQ(s["strategy"]["enabled"], false);
  s = ok("library.strategy_reset", {{"id", oa}});
  EXPECT_EQ(s["strategy"]["origin"], "RULES");
  EXPECT_EQ(s["strategy"]["recency_days"], 90);
  EXPECT_EQ(err("library.strategy_reset", {{"id", "nope"}}).message, "No se ha encontrado: search_strategy");

  // Checks offline send nothing.
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  // The trimmed query comes back in "sent" even though the outcome is OFFLINE, so the caller can
  // see what the check was about.
  const auto check = ok("library.strategy_check", {{"id", pub}, {"query", "  asthma[tiab] "}});
  EXPECT_EQ(check["outcome"], "OFFLINE");
  EXPECT_EQ(check["sent"], "asthma[tiab]");
  EXPECT_EQ(check["message"], "El modo sin conexión está activado en Ajustes: no se ha enviado nada.");
  // The kind is still worked out offline, while the descriptor groups stay empty.
  const auto look = ok("library.area_lookup", {{"label", "Cardio"}});
  EXPECT_EQ(look["outcome"], "OFFLINE");
  EXPECT_EQ(look["kind"], "SPECIALTY");
  EXPECT_EQ(look["groups"], json::array());
  // A blank label is refused even in offline mode, so the input is checked before the OFFLINE
  // answer is given.
  EXPECT_EQ(err("library.area_lookup", {{"label", "  "}}).message, "Escribe el área sobre la que quieres divulgar.");
}

// Follows one proposal through its life: prepare stores a token with its context, run spends the
// token and returns a query, and accept checks that query again before saving it.
TEST_F(AreasStore, AiPrepareRunAndAccept) {
  EXPECT_EQ(ok("library.strategy_ai_availability")["available"], false);
  cache("D001249", "Asthma");
  const auto v = save({{"label", "Asma"}, {"mesh_uis", json::array({"D001249"})}});
  const std::string pub = v["strategies"][0]["strategy"]["id"];
  // Guidelines are off in this save, so position 1 is OpenAlex.
  const std::string oa = v["strategies"][1]["strategy"]["id"];
  EXPECT_EQ(err("library.strategy_ai_prepare", {{"strategy_id", pub}}).message,
            "Lumivale Cloud no está conectado: las estrategias se generan por reglas.");

  // The test keeps its own shared pointer, so it can read the recorded requests and change the
  // script after the context has the gateway.
  auto gateway = std::make_shared<ScriptedGateway>();
  ctx_->services.set_ai(gateway);
  EXPECT_TRUE(ok("library.strategy_ai_availability")["note"].get<std::string>().starts_with(
      "Puedes pedir una propuesta a Proveedor de prueba (modelo-x). Solo sale texto"));
  EXPECT_EQ(err("library.strategy_ai_prepare", {{"strategy_id", oa}}).message,
            "La propuesta con IA solo está disponible para las estrategias de PubMed.");

  // Rows of 25 h go with the next prepare; rows of 23 h stay.
  const auto at = [](std::chrono::hours ago) {
    // Cut to whole seconds, then split into a date and a time of day. 14:05:09 becomes midnight of
    // that day plus 14 h, 5 min and 9 s.
    const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - ago);
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss hms{t - days};
    library::textutil::Timestamp ts;
    ts.date = library::textutil::Date{days};
    ts.hour = static_cast<std::uint8_t>(hms.hours().count());
    ts.minute = static_cast<std::uint8_t>(hms.minutes().count());
    ts.second = static_cast<std::uint8_t>(hms.seconds().count());
    return library::textutil::format_ts(ts);
  };
  sql("INSERT INTO library_ai_pending VALUES ('old', '{}', '" + at(std::chrono::hours(25)) + "')");
  sql("INSERT INTO library_ai_pending VALUES ('young', '{}', '" + at(std::chrono::hours(23)) + "')");
  const auto pending = ok("library.strategy_ai_prepare", {{"strategy_id", pub}});
  const std::string token = pending["token"];
  // "tok-1" sorts before "young", which fixes the expected order.
  EXPECT_EQ(texts("SELECT token FROM library_ai_pending ORDER BY token"), (std::vector<std::string>{token, "young"}));
  // The refused OpenAlex request did not reach the gateway, so this is still the first one.
  ASSERT_EQ(gateway->prepared.size(), 1u);
  const auto& req = gateway->prepared[0];
  // Pins the system text by its length in bytes, so a change to its wording has to update this
  // number too.
  EXPECT_EQ(req.system.size(), 817u);
  EXPECT_EQ(req.task, contracts::ai::AiTask::TopicAnalysis);
  EXPECT_EQ(req.max_output_tokens, 700u);
  ASSERT_EQ(req.untrusted.size(), 1u);
  // The descriptor travels as a labelled untrusted part, apart from the instruction.
  EXPECT_EQ(req.untrusted[0].label, "mesh:D001249");
  EXPECT_TRUE(req.project_id.has_value());
  EXPECT_TRUE(req.instruction->ends_with(v["strategies"][0]["strategy"]["query"].get<std::string>()));
  // Compared as text, so the order of the keys matters. The context holds what run needs later:
  // the permitted descriptor names and the window.
  EXPECT_EQ(texts("SELECT context FROM library_ai_pending WHERE token = '" + token + "'"),
            std::vector<std::string>{R"({"strategy_id":")" + pub + R"(","allowed_mesh":["Asthma"],"purpose":"ARTICLES","recency_days":90})"});

  // A gateway failure keeps the row; an answer removes it.
  gateway->complete_error = contracts::AppError::not_found("petición");
  EXPECT_EQ(err("library.strategy_ai_run", {{"token", token}}).message, "No se ha encontrado: petición");
  // The argument is a table name plus a condition, which works because it is used as the tail of
  // the query.
  EXPECT_EQ(count("library_ai_pending WHERE token = '" + token + "'"), 1);
  gateway->complete_error.reset();
  const auto proposal = ok("library.strategy_ai_run", {{"token", token}});
  // The gateway answered with a bare asthma[mh]. The parentheses and the 90-day clause are added
  // from the stored context.
  EXPECT_EQ(proposal["query"], R"((asthma[mh]) AND "last 90 days"[edat])");
  EXPECT_EQ(count("library_ai_pending WHERE token = '" + token + "'"), 0);
  EXPECT_EQ(err("library.strategy_ai_run", {{"token", token}}).message, "No se ha encontrado: petición pendiente");

  // The area has one confirmed descriptor, Asthma, so copd[mh] is refused, while the lower-case
  // asthma[mh] below passes.
  const auto bad = err("library.strategy_ai_accept", {{"strategy_id", pub}, {"query", "copd[mh]"}});
  EXPECT_EQ(bad.message,
            "La consulta usa como MeSH «copd», que no está entre los descriptores confirmados en la NLM para esta área.");
  const auto syntax = err("library.strategy_ai_accept", {{"strategy_id", pub}, {"query", "\"asthma[mh]"}});
  EXPECT_EQ(syntax.message, "La consulta no se puede guardar: Hay unas comillas sin cerrar.");
  // Takes the strategy and the query, not the token, which was already used up by the run.
  const auto accepted = ok("library.strategy_ai_accept", {{"strategy_id", pub}, {"query", proposal["query"]}});
  EXPECT_EQ(accepted["strategy"]["origin"], "AI_PROPOSED");
  EXPECT_EQ(accepted["strategy"]["query"], proposal["query"]);
}

// The hook runs when the area save reads the profile. It starts the competing profile save and
// holds the area save until the other thread has taken a ticket for the lock, so the overlap
// happens on every run and not by luck.
TEST_F(AreasStore, AreaSaveAndProfileSaveRacingKeepBoth) {
  // Lives outside the hook so the test can join it; destroying a thread that is still joinable
  // would end the process.
  std::thread other;
  std::atomic<bool> started{false};
  editorial::profile::set_profile_read_hook([&] {
    // The second thread reads the profile too and would enter the hook again. The exchange lets
    // just the first read through, so no further thread is started.
    if (started.exchange(true)) return;
    // Read before the thread starts. Read afterwards, it could already include the new ticket, and
    // the wait below might not end.
    const auto before = editorial::profile::detail::profile_tickets().next;
    other = std::thread([this] {
      auto p = editorial::profile::get(*ctx_);
      ASSERT_TRUE(p);
      // Changes one field of its own copy, then saves the whole profile. That copy may predate the
      // new area, so a plain overwrite would lose "Asma".
      p->bio = "Biografía nueva";
      auto saved = editorial::profile::save(*ctx_, *p);
      EXPECT_TRUE(saved) << saved.error().display();
    });
    // Let the profile save reach the lock before this save writes.
    while (editorial::profile::detail::profile_tickets().next == before) std::this_thread::yield();
  });
  save({{"label", "Asma"}});
  other.join();
  // The hook is global and refers to local variables of this test, so it must be removed before
  // they go out of scope, and after the join.
  editorial::profile::set_profile_read_hook(nullptr);
  auto p = editorial::profile::get(*ctx_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bio, "Biografía nueva");
  ASSERT_EQ(p->focus_areas.size(), 1u);
  EXPECT_EQ(p->focus_areas[0].label, "Asma");
}

}  // namespace areas_store_test
