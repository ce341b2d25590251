/*
 * Exercises the life of an idea through the library commands: creation, editing, decisions,
 * conversion into a script or a publication, and listing. The tests send JSON arguments, then
 * compare the answer with the rows left in the database, so an answer that was never stored is
 * caught. Decisions and conversions also leave a feedback signal, which must stay at one per idea
 * at most. Two tests skip the commands and call the library functions from several threads, to
 * show that one conversion wins and that edits and decisions do not overwrite each other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/store/stored_evidence.hpp"
#include "library/ideas/ideas.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace ideas_test {

using contracts::ErrorCode;

// Adds helpers on top of the shared fixture: some create sources and ideas, the others read back
// what the database holds, independently of the command answers.
class Ideas : public LibraryTest {
 protected:
  // Puts the source straight into the store, without a command. The URL contains the new id, so
  // two sources with the same title still have different addresses.
  std::string source(const std::string& title, contracts::EvidenceType type = contracts::EvidenceType::Unknown) {
    contracts::evidence::SourceRecord s;
    s.id = contracts::ids::new_id();
    s.title = title;
    s.evidence_type = type;
    s.canonical_url = "https://example.org/" + s.id;
    s.retrieved_at = s.last_checked_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(s));
    return s.id;
  }
  // Keys in `extra` are merged last and therefore win over the title and origin set here. Creation
  // goes through the real command, so its trimming, defaults and checks apply.
  json manual(const std::string& title, json extra = json::object()) {
    json args = {{"title", title}, {"origin", "MANUAL"}};
    args.update(extra);
    return ok("library.idea_create", args);
  }
  std::string manual_id(const std::string& title, json extra = json::object()) {
    return manual(title, std::move(extra))["idea"]["id"].get<std::string>();
  }
  // Gives each signal as "signal|reason", in id order. The coalesce is needed because in SQL
  // joining text with NULL yields NULL, which would lose the signal's name too; a missing reason
  // reads as "NULL".
  std::vector<std::string> signals(const std::string& idea_id) {
    return texts("SELECT signal || '|' || coalesce(reason, 'NULL') FROM feedback_events WHERE subject_type = 'idea' "
                 "AND subject_id = '" + idea_id + "' ORDER BY id");
  }
  // Returns a null JSON value when there is no such row, so a comparison with an expected document
  // fails instead of reading from an empty list.
  json stored(const std::string& id) {
    auto rows = texts("SELECT data FROM ideas WHERE id = '" + id + "'");
    return rows.empty() ? json() : json::parse(rows.front());
  }
};

TEST_F(Ideas, ManualIdeaGetsTheOriginDefaultsAndAView) {
  // An origin_ref of blanks counts as absent and receives the default of the MANUAL origin, while
  // the title and summary are only trimmed.
  auto v = manual("  Vacunas y mitos ", {{"origin_ref", "   "}, {"summary", " resumen "}});
  const json& idea = v["idea"];
  EXPECT_EQ(idea["title"], "Vacunas y mitos");
  EXPECT_EQ(idea["summary"], "resumen");
  EXPECT_EQ(idea["origin_ref"], "Introducida a mano");
  EXPECT_EQ(idea["rationale"], "La has añadido tú.");
  EXPECT_EQ(idea["status"], "NEW");
  EXPECT_EQ(idea["priority"], 3);
  EXPECT_EQ(idea["relevance"], 50.0);
  EXPECT_EQ(idea["origin_date"], idea["created_at"]);
  EXPECT_EQ(idea["created_at"], idea["updated_at"]);
  EXPECT_TRUE(v["line_name"].is_null());
  // The score follows from the relevance of 50 and priority 3 checked above; the listing test uses
  // the same 62 as the base for its order.
  EXPECT_EQ(v["explanation"]["score"], 62.0);
  EXPECT_EQ(v["explanation"]["learned"], false);
  EXPECT_EQ(v["explanation"]["contributions"][1]["label"], "Reciente: detectada hace 0 días");
  // The stored document keeps its declaration order and writes the relevance as "50.0".
  auto rows = texts("SELECT data FROM ideas");
  ASSERT_EQ(rows.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test: the id
  // must be the first key of the stored text.
  EXPECT_EQ(rows[0].rfind("{\"id\":", 0), 0u);
  EXPECT_NE(rows[0].find("\"relevance\":50.0,"), std::string::npos);
}

TEST_F(Ideas, HandOriginsAndTheirRules) {
  const std::string src = source("Guía");
  // An empty `message` marks a case that must be accepted, and then origin_ref is checked. An
  // empty `recovery` in a refused case means that the hint is not compared, not that it must be
  // absent.
  struct Case {
    json args;
    std::string message;  // empty: accepted
    std::string recovery;
    std::string origin_ref;
  };
  const std::string g = "Indica el enlace a la guía en la web del organismo o sociedad que la publica, o enlaza una fuente.";
  const std::string m = "Para registrar desinformación hace falta el enlace al verificador que la ha contrastado.";
  const std::string a = "Ese origen solo lo asigna la actualización automática a partir de fuentes reales.";
  const std::vector<Case> cases = {
      {{{"origin", "GUIDELINE"}, {"origin_ref", "https://a.es"}}, "", "", "https://a.es"},
      {{{"origin", "GUIDELINE"}, {"origin_ref", "https://a."}}, g, "Pega la dirección https:// oficial de la guía.", ""},
      {{{"origin", "GUIDELINE"}, {"origin_ref", "Guía de la sociedad, 2024"}, {"source_ids", {src}}},
       "", "", "Guía de la sociedad, 2024"},
      {{{"origin", "GUIDELINE"}, {"origin_ref", "Guía de la sociedad, 2024"}}, g, "", ""},
      {{{"origin", "GUIDELINE"}, {"source_ids", {src}}}, "", "", "Guía enlazada como fuente"},
      {{{"origin", "VERIFIED_MISINFORMATION"}, {"origin_ref", "http://ab.es"}}, "", "", "http://ab.es"},
      {{{"origin", "VERIFIED_MISINFORMATION"}, {"origin_ref", "HTTPS://verifica.es"}}, m,
       "Pega la dirección https:// de la verificación publicada. Lumivale no inventa ni detecta bulos por su cuenta.", ""},
      {{{"origin", "VERIFIED_MISINFORMATION"}, {"origin_ref", "https://veri fica.es"}}, m, "", ""},
      {{{"origin", "VERIFIED_MISINFORMATION"}, {"origin_ref", "https://verifica\u3000.es"}}, m, "", ""},
      {{{"origin", "AUDIENCE_QUESTION"}}, "", "", "Duda recogida por ti"},
      {{{"origin", "REUSED_TALK"}}, "", "", "Charla propia"},
      {{{"origin", "HEALTH_DAY"}, {"origin_ref", "https://a.es/x"}, {"source_ids", {src}}}, a, "", ""},
      {{{"origin", "PUBMED_QUERY"}}, a, "", ""},
      {{{"origin", "OWN_PUBLICATION"}}, a, "", ""},
  };
  for (const auto& c : cases) {
    json args = {{"title", "t"}};
    args.update(c.args);
    // Counted anew for each case, because accepted cases add ideas; a refused one must leave the
    // number as it was.
    const auto before = count("ideas");
    if (c.message.empty()) {
      EXPECT_EQ(ok("library.idea_create", args)["idea"]["origin_ref"], c.origin_ref) << args.dump();
    } else {
      auto e = err("library.idea_create", args);
      EXPECT_EQ(e.code, ErrorCode::InvalidInput);
      EXPECT_EQ(e.message, c.message) << args.dump();
      if (!c.recovery.empty()) {
        EXPECT_EQ(e.recovery.value_or(""), c.recovery);
      }
      EXPECT_EQ(count("ideas"), before);
    }
  }
}

TEST_F(Ideas, CreateChecksTitleSourcesLineAndArguments) {
  // The title holds ordinary spaces and a no-break space, so trimming must know Unicode blanks to
  // find it empty.
  EXPECT_EQ(err("library.idea_create", {{"title", " \u00a0 "}, {"origin", "MANUAL"}}).message,
            "La idea necesita un título.");
  const std::string src = source("Uno");
  // One unknown id is enough to refuse the whole idea, although the other source exists.
  EXPECT_EQ(err("library.idea_create", {{"title", "t"}, {"origin", "MANUAL"}, {"source_ids", {src, "nadie"}}}).message,
            "Una de las fuentes enlazadas no existe en tu biblioteca.");
  // On creation an empty line_id is looked up like any other id and is not found. In an update the
  // same value removes the line.
  auto e = err("library.idea_create", {{"title", "t"}, {"origin", "MANUAL"}, {"line_id", ""}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: línea editorial");
  EXPECT_EQ(count("ideas"), 0);
  EXPECT_EQ(count("identities"), 0) << "the identity is made only after every check";

  // These fail while the arguments are read, before any rule about ideas applies. Priorities 300
  // and -1 are refused here, whereas 0 and 9 further down are accepted and clamped. A null summary
  // or tag list is not the same as leaving the key out, and an array of three values is too short.
  for (const json& bad : {json{{"title", "t"}, {"origin", "MANUAL"}, {"priority", 300}},
                          json{{"title", "t"}, {"origin", "MANUAL"}, {"priority", -1}},
                          json{{"title", "t"}, {"origin", "MANUAL"}, {"summary", nullptr}},
                          json{{"title", "t"}, {"origin", "MANUAL"}, {"tags", nullptr}},
                          json{{"title", "t"}, {"origin", "OTRO"}}, json{{"origin", "MANUAL"}}, json(nullptr),
                          json::array({"t", "", "MANUAL"})}) {
    expect_invalid_args("library.idea_create", bad);
  }
  // The array form holds all ten fields.
  auto v = ok("library.idea_create", json::array({"t", "", "MANUAL", "", nullptr, nullptr, nullptr, json::array(),
                                                  json::array(), nullptr}));
  EXPECT_EQ(v["idea"]["title"], "t");

  // Priority is clamped to the range 1 to 5: 0 becomes 1, 9 becomes 5 and 4 stays.
  for (auto [given, kept] : {std::pair{0, 1}, {9, 5}, {4, 4}}) {
    EXPECT_EQ(manual("p", {{"priority", given}})["idea"]["priority"], kept);
  }
  // "#Salud" loses its mark, "salud" is then a duplicate regardless of case and the first spelling
  // stays. " " and "##" end up empty and are dropped, and "Dieta " is trimmed.
  EXPECT_EQ(manual("tags", {{"tags", {"#Salud", "salud", " ", "##", "Dieta "}}})["idea"]["tags"],
            json({"Salud", "Dieta"}));
  // Blanks are trimmed before the mark is removed, so the space after "#" survives as part of the
  // tag. Changing that order would change the tags kept.
  EXPECT_EQ(manual("tags", {{"tags", {"# salud"}}})["idea"]["tags"], json({" salud"}));
  // Unlike tags, repeated source ids are not merged: both stay in the idea and the view lists the
  // source twice.
  auto twice = manual("dos", {{"source_ids", {src, src}}});
  EXPECT_EQ(twice["idea"]["source_ids"], json({src, src}));
  EXPECT_EQ(twice["sources"].size(), 2u);
}

TEST_F(Ideas, UpdateAppliesThePatch) {
  const std::string line_id = line("Cardio");
  const std::string src = source("S");
  const std::string id =
      ok("library.idea_create", {{"title", "t"}, {"origin", "GUIDELINE"}, {"source_ids", {src}}, {"line_id", line_id}})
          ["idea"]["id"];
  json before = stored(id);
  // An empty patch is still a write: it renews updated_at. That stamp is copied back below so that
  // the whole documents can be compared and no other field can change unnoticed.
  auto v = ok("library.idea_update", {{"id", id}, {"patch", json::object()}});
  json after = v["idea"];
  EXPECT_NE(after["updated_at"], before["updated_at"]);
  after["updated_at"] = before["updated_at"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(v["line_name"], "Cardio");

  // Each refused patch has a single fault, and an unknown idea is refused even when the patch is
  // empty. The stored updated_at afterwards proves that none of them wrote.
  EXPECT_EQ(err("library.idea_update", {{"id", id}, {"patch", {{"title", "  "}}}}).message,
            "La idea necesita un título.");
  EXPECT_EQ(err("library.idea_update", {{"id", id}, {"patch", {{"line_id", "nadie"}}}}).code, ErrorCode::NotFound);
  EXPECT_EQ(err("library.idea_update", {{"id", id}, {"patch", {{"source_ids", {"nadie"}}}}}).message,
            "Una de las fuentes enlazadas no existe en tu biblioteca.");
  EXPECT_EQ(err("library.idea_update", {{"id", "nadie"}, {"patch", json::object()}}).message,
            "No se ha encontrado: idea");
  EXPECT_EQ(stored(id)["updated_at"], v["idea"]["updated_at"]) << "refused updates write nothing";

  // In a patch, empty values are instructions: "" removes the line, blanks clear the summary and
  // an empty list drops the sources. The creation rules for text, tags and priority apply again,
  // so 0 becomes 1, and "#a" with "A" leaves one tag, "a".
  v = ok("library.idea_update", {{"id", id},
                                 {"patch",
                                  {{"title", " Nuevo "},
                                   {"summary", "  "},
                                   {"line_id", ""},
                                   {"audience", "PATIENTS"},
                                   {"priority", 0},
                                   {"tags", {"#a", "A"}},
                                   {"source_ids", json::array()}}}});
  EXPECT_EQ(v["idea"]["title"], "Nuevo");
  EXPECT_EQ(v["idea"]["summary"], "");
  EXPECT_TRUE(v["idea"]["line_id"].is_null());
  EXPECT_EQ(v["idea"]["audience"], "PATIENTS");
  EXPECT_EQ(v["idea"]["priority"], 1);
  EXPECT_EQ(v["idea"]["tags"], json({"a"}));
  EXPECT_EQ(v["idea"]["source_ids"], json::array()) << "a guideline may lose its sources by an edit";
  // null keys leave the fields as they are; the audience cannot be removed.
  v = ok("library.idea_update", {{"id", id}, {"patch", {{"audience", nullptr}, {"title", nullptr}}}});
  EXPECT_EQ(v["idea"]["audience"], "PATIENTS");
  EXPECT_EQ(v["idea"]["title"], "Nuevo");
}

TEST_F(Ideas, DecisionsSetTheFieldsAndKeepOneSignal) {
  const std::string id = manual_id("Idea");
  // `signals` is the complete list expected after the step, not just what the step adds.
  struct Step {
    json args;
    std::string status;
    json postponed_until;
    json reason;
    std::vector<std::string> signals;
  };
  // The steps run in this order on one idea, so each starts from the state the previous one left.
  // A new decision replaces the earlier signal, and REOPEN removes it and ignores its reason.
  // "2025-3-5" is stored as "2025-03-05", a past date is allowed, and ACCEPT drops the date it is
  // given.
  const std::vector<Step> steps = {
      {{{"decision", "POSTPONE"}, {"postponed_until", "2025-3-5"}, {"reason", " luego "}}, "POSTPONED", "2025-03-05",
       "luego", {"POSTPONED|luego"}},
      {{{"decision", "ACCEPT"}, {"postponed_until", "2030-01-01"}}, "ACCEPTED", nullptr, nullptr, {"ACCEPTED|NULL"}},
      {{{"decision", "ACCEPT"}, {"reason", "  "}}, "ACCEPTED", nullptr, nullptr, {"ACCEPTED|NULL"}},
      {{{"decision", "DISCARD"}, {"reason", "no"}}, "DISCARDED", nullptr, "no", {"REJECTED|no"}},
      {{{"decision", "REOPEN"}, {"reason", "x"}}, "NEW", nullptr, nullptr, {}},
      {{{"decision", "REOPEN"}}, "NEW", nullptr, nullptr, {}},
      {{{"decision", "POSTPONE"}, {"postponed_until", "2001-01-01"}}, "POSTPONED", "2001-01-01", nullptr,
       {"POSTPONED|NULL"}},
  };
  for (const auto& s : steps) {
    json args = {{"id", id}};
    args.update(s.args);
    auto v = ok("library.idea_decide", args);
    EXPECT_EQ(v["idea"]["status"], s.status) << args.dump();
    EXPECT_EQ(v["idea"]["postponed_until"], s.postponed_until) << args.dump();
    EXPECT_EQ(v["idea"]["decision_reason"], s.reason) << args.dump();
    EXPECT_EQ(signals(id), s.signals) << args.dump();
    // The answer must equal the stored document in full, which also covers fields not listed in
    // the step.
    EXPECT_EQ(stored(id), v["idea"]);
  }
  const json kept = stored(id);
  // Covers a day that does not exist, another date order, an empty text, a leading space and a
  // null. Missing zeros are tolerated, as the first step shows, but surrounding blanks are not.
  for (const json& date : {json("2025-02-30"), json("05/03/2025"), json(""), json(" 2025-03-05"), json(nullptr)}) {
    auto e = err("library.idea_decide", {{"id", id}, {"decision", "POSTPONE"}, {"postponed_until", date}});
    EXPECT_EQ(e.code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.message, "Indica hasta qué fecha quieres posponerla (AAAA-MM-DD).") << date.dump();
  }
  EXPECT_EQ(stored(id), kept);
  // The features of the signal are those of the idea before the decision.
  auto features = texts("SELECT features FROM feedback_events WHERE subject_id = '" + id + "'");
  EXPECT_EQ(features, (std::vector<std::string>{"[\"origin=MANUAL\"]"}));
  // CONVERT is not a decision a caller may send: the CONVERTED status is reached by converting or
  // publishing the idea.
  expect_invalid_args("library.idea_decide", {{"id", id}, {"decision", "CONVERT"}});
  expect_invalid_args("library.idea_decide", nullptr);
}

TEST_F(Ideas, APublicationFromAnIdeaConvertsItInItsLinesProject) {
  const std::string line_id = line("Cardio");
  // The project is tied to the line, and that tie is what the publication must follow: the idea
  // itself names only the line.
  const Project own = project("Corazón sano", line_id);
  const std::string src = source("Ensayo");
  const std::string idea = manual_id("Tensión y sal", {{"line_id", line_id}, {"source_ids", {src}}});
  const std::string loose = manual_id("Sin línea");

  auto made = ok("library.idea_publish", {{"id", idea}, {"kind", "POST_LINKEDIN"}});
  EXPECT_EQ(made["idea"]["status"], "CONVERTED");
  EXPECT_EQ(made["idea"]["converted_script_id"], made["script_id"]);
  EXPECT_EQ(stored(idea)["converted_script_id"], made["script_id"]) << "the link is stored, not only answered";
  const ContentPiece p = stored_piece(made["piece_id"]);
  EXPECT_EQ(p.project_id, own.id) << "the post goes to the project of the idea's line";
  EXPECT_EQ(p.kind, contracts::PieceKind::PostLinkedin);
  EXPECT_EQ(p.script_id, made["script_id"]);
  EXPECT_EQ(p.title, "Tensión y sal");
  // Publishing an idea nobody had decided on counts as accepting it, with a reason that differs
  // from the one a script conversion leaves.
  EXPECT_EQ(signals(idea), (std::vector<std::string>{"ACCEPTED|Convertida en publicación"}));

  // A second click makes no second post.
  EXPECT_EQ(err("library.idea_publish", {{"id", idea}, {"kind", "POST_LINKEDIN"}}).message,
            "Esta idea ya se convirtió en una pieza: ábrela desde la idea.");
  EXPECT_EQ(count("content_pieces"), 1);

  // Without a line (or a line without a project) the default project takes it; the same holds
  // for a conversion into a script.
  auto other = ok("library.idea_publish", {{"id", loose}, {"kind", "POST_X"}});
  // The idea without a line must not land in this project merely because it exists.
  EXPECT_NE(stored_piece(other["piece_id"]).project_id, own.id);
  const std::string scripted = manual_id("Guion de la línea", {{"line_id", line_id}});
  auto conv = ok("library.idea_convert", {{"id", scripted}});
  EXPECT_EQ(stored_piece(conv["piece_id"]).project_id, own.id);

  ok("library.idea_decide", {{"id", manual_id("Descartada")}, {"decision", "DISCARD"}});
  // The id was not kept when the idea was created, so it is found again by its status. This is the
  // one discarded idea in the test, so the first row is the right one.
  const std::string gone = texts("SELECT id FROM ideas WHERE json_extract(data, '$.status') = 'DISCARDED'").front();
  EXPECT_EQ(err("library.idea_publish", {{"id", gone}, {"kind", "POST_X"}}).message,
            "La idea está descartada. Reábrela antes de crear una publicación con ella.");
}

TEST_F(Ideas, ConversionMakesADraftAndAPiece) {
  const std::string line_id = line("Cardio");
  // The audience is set directly in the stored line. It has to differ from GeneralPublic, which
  // the idea without a line receives, or the test could not tell an inherited audience from the
  // default.
  sql("UPDATE editorial_lines SET data = json_set(data, '$.audience', 'PATIENTS') WHERE id = '" + line_id + "'");
  const std::string src = source("S");
  const std::string plain = manual_id("Sin nada");
  const std::string with_line =
      manual_id("Con línea", {{"line_id", line_id}, {"summary", "Un resumen"}, {"source_ids", {src}},
                              {"tags", {"b", "a"}}, {"suggested_kind", "POST_X"}});

  auto c = ok("library.idea_convert", {{"id", plain}});
  EXPECT_EQ(c["idea"]["status"], "CONVERTED");
  EXPECT_EQ(c["idea"]["converted_script_id"], c["script_id"]);
  auto script = ctx_->store->get<Script>(c["script_id"].get<std::string>());
  ASSERT_TRUE(script);
  // With no suggested kind and no line, the script falls back to a short vertical video for the
  // general public.
  EXPECT_EQ(script->kind, contracts::PieceKind::ShortVideoVertical);
  EXPECT_EQ(script->audience, contracts::Audience::GeneralPublic);
  EXPECT_EQ(script->status, contracts::ScriptStatus::Draft);
  EXPECT_EQ(script->version, 1u);
  ASSERT_EQ(script->scenes.size(), 1u);
  EXPECT_EQ(script->scenes[0].title, "Escena 1");
  // The notes join the title, the rationale and the origin reference, one per line. This idea has
  // no summary, so no "Resumen" paragraph follows; the second idea below shows the form with one.
  EXPECT_EQ(script->scenes[0].notes,
            "Idea de origen: Sin nada\nPor qué: La has añadido tú.\nReferencia del origen: Introducida a mano");
  ASSERT_EQ(script->scenes[0].blocks.size(), 1u);
  EXPECT_EQ(script->scenes[0].blocks[0].kind, contracts::ScriptBlockKind::Hook);
  EXPECT_EQ(script->scenes[0].blocks[0].text, "");
  const ContentPiece p = stored_piece(c["piece_id"]);
  EXPECT_EQ(p.status, WorkflowStatus::Script);
  EXPECT_EQ(p.script_id, script->id);
  // Script, piece and idea carry one and the same timestamp, so a conversion must take the time
  // once and pass it on.
  EXPECT_EQ(p.created_at, script->created_at);
  EXPECT_EQ(p.updated_at, script->created_at);
  EXPECT_EQ(c["idea"]["updated_at"], script->created_at);
  EXPECT_EQ(history("script", script->id), (std::vector<std::string>{"Borrador creado desde una idea"}));
  EXPECT_EQ(history("piece", p.id), (std::vector<std::string>{"Pieza creada desde una idea"}));
  EXPECT_EQ(signals(plain), (std::vector<std::string>{"ACCEPTED|Convertida en guion"}));

  // A converted idea refuses a second conversion and also both decisions tried here, each with its
  // own message.
  EXPECT_EQ(err("library.idea_convert", {{"id", plain}}).message, "Esta idea ya tiene un guion.");
  EXPECT_EQ(count("scripts"), 1);
  EXPECT_EQ(err("library.idea_decide", {{"id", plain}, {"decision", "ACCEPT"}}).message,
            "Esta idea ya se convirtió en guion.");
  EXPECT_EQ(err("library.idea_decide", {{"id", plain}, {"decision", "REOPEN"}}).message,
            "La idea ya tiene un guion: archívalo o elimínalo desde el Escritorio si no lo quieres.");
  // The refusal depends on the script still being there, not on the CONVERTED status alone: once
  // it is removed, the idea can be converted again and receives a new script.
  ASSERT_TRUE(ctx_->store->remove<Script>(script->id));
  auto again = ok("library.idea_convert", {{"id", plain}});
  EXPECT_NE(again["script_id"], c["script_id"]);

  // An accepted idea keeps its own signal; the line gives the audience.
  ok("library.idea_decide", {{"id", with_line}, {"decision", "POSTPONE"}, {"postponed_until", "2030-01-01"},
                             {"reason", "r"}});
  // Accepting replaces the POSTPONED signal of the step before. The conversion then finds an
  // ACCEPTED signal and leaves it alone, so the user's own reason "sí" is not overwritten by
  // "Convertida en guion".
  ok("library.idea_decide", {{"id", with_line}, {"decision", "ACCEPT"}, {"reason", "sí"}});
  c = ok("library.idea_convert", {{"id", with_line}});
  EXPECT_EQ(signals(with_line), (std::vector<std::string>{"ACCEPTED|sí"}));
  EXPECT_EQ(c["idea"]["decision_reason"], "sí");
  script = ctx_->store->get<Script>(c["script_id"].get<std::string>());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->audience, contracts::Audience::Patients);
  EXPECT_EQ(script->kind, contracts::PieceKind::PostX);
  EXPECT_EQ(script->line_id, line_id);
  EXPECT_EQ(script->scenes[0].notes,
            "Idea de origen: Con línea\nPor qué: La has añadido tú.\nReferencia del origen: Introducida a mano"
            "\n\nResumen: Un resumen");
  // The idea's sources go to the opening block of the script, and its tags go to the piece in
  // their given order, not sorted.
  EXPECT_EQ(script->scenes[0].blocks[0].source_ids, (std::vector<std::string>{src}));
  EXPECT_EQ(stored_piece(c["piece_id"]).tags, (std::vector<std::string>{"b", "a"}));

  const std::string gone = manual_id("Descartada");
  ok("library.idea_decide", {{"id", gone}, {"decision", "DISCARD"}});
  EXPECT_EQ(err("library.idea_convert", {{"id", gone}}).message,
            "La idea está descartada. Reábrela antes de convertirla en guion.");
  EXPECT_EQ(err("library.idea_convert", {{"id", "nadie"}}).code, ErrorCode::NotFound);
}

// Four threads convert the same idea at once, and each round uses a fresh idea. Exactly one call
// may succeed, so three rounds leave three scripts and three pieces. The check for an existing
// script and the writes must therefore act as one step.
TEST_F(Ideas, ConcurrentConversionsMakeOneScript) {
  for (int round = 0; round < 3; ++round) {
    const std::string id = manual_id("Carrera");
    std::vector<std::thread> threads;
    // Atomic because several threads may count a success at the same time; it is read after the
    // joins.
    std::atomic<int> made{0};
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        if (library::ideas::convert(*ctx_, id)) ++made;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(signals(id).size(), 1u);
  }
  EXPECT_EQ(count("scripts"), 3);
  EXPECT_EQ(count("content_pieces"), 3);
}

// Decisions and edits change different fields of one stored JSON document. If either side wrote
// back a copy read before the other's write, it would undo that change, so reading and writing
// must not interleave.
TEST_F(Ideas, ConcurrentDecisionsAndEditsLoseNothing) {
  const std::string id = manual_id("Mezcla");
  std::thread decider([&] {
    for (int i = 0; i < 20; ++i) {
      // Odd rounds accept and even ones discard, so the last round, 19, leaves ACCEPTED. A failed
      // ASSERT here leaves only this thread's function; the joins below still run.
      ASSERT_TRUE(library::ideas::decide(*ctx_, {id, i % 2 ? library::ideas::IdeaDecision::Accept
                                                          : library::ideas::IdeaDecision::Discard,
                                                 std::nullopt, std::nullopt}));
    }
  });
  std::thread editor([&] {
    for (int i = 0; i < 20; ++i) {
      library::ideas::IdeaUpdateArgs a{id, {}};
      a.patch.summary = "resumen " + std::to_string(i);
      ASSERT_TRUE(library::ideas::update(*ctx_, a));
    }
  });
  decider.join();
  editor.join();
  // Read after both joins, when the final state is settled whichever thread finished last.
  const json idea = stored(id);
  EXPECT_EQ(idea["status"], "ACCEPTED") << "the last decision is never undone by an edit";
  EXPECT_EQ(idea["summary"], "resumen 19") << "the last edit is never undone by a decision";
  EXPECT_EQ(signals(id), (std::vector<std::string>{"ACCEPTED|NULL"}));
}

TEST_F(Ideas, ListFiltersAndOrders) {
  const std::string l1 = line("Uno");
  const std::string a = manual_id("A", {{"tags", {"salud"}}, {"line_id", l1}});
  const std::string b = manual_id("B", {{"tags", {"SALUD"}}, {"priority", 5}});
  const std::string c = manual_id("C", {{"tags", {"otra"}}});
  // A and C tie on score, so their dates are set far apart to make the order between them certain
  // rather than dependent on how fast the test runs.
  sql("UPDATE ideas SET data = json_set(data, '$.created_at', '2020-01-01T00:00:00Z') WHERE id = '" + a + "'");
  touch("ideas", c, "2030-01-01T00:00:00Z");
  auto ids = [](const json& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v["idea"]["id"]);
    return out;
  };
  // B scores 70; A and C 62, and C was created later than A.
  EXPECT_EQ(ids(ok("library.ideas")), (std::vector<std::string>{b, c, a}));
  EXPECT_EQ(ids(ok("library.ideas", json::object())), (std::vector<std::string>{b, c, a}));
  // The tag filter ignores case, so "Salud" finds both "salud" and "SALUD". It does not trim, so a
  // leading space matches nothing.
  EXPECT_EQ(ids(ok("library.ideas", {{"tag", "Salud"}})), (std::vector<std::string>{b, a}));
  EXPECT_TRUE(ok("library.ideas", {{"tag", " salud"}}).empty());
  EXPECT_EQ(ids(ok("library.ideas", {{"line_id", l1}})), (std::vector<std::string>{a}));
  // An empty line_id is a filter like any other and does not mean "without a line": B and C have
  // none and are still not returned.
  EXPECT_TRUE(ok("library.ideas", {{"line_id", ""}}).empty());
  EXPECT_TRUE(ok("library.ideas", {{"origin", "GUIDELINE"}}).empty());
  EXPECT_EQ(ok("library.ideas", {{"line_id", l1}})[0]["line_name"], "Uno");
  // An unknown status is refused as a bad argument instead of giving an empty list.
  expect_invalid_args("library.ideas", {{"status", "NUEVA"}});
  expect_invalid_args("library.ideas", json::array({nullptr}));

  // A linked source that is not stored is left out of the view; the idea is still listed.
  sql("UPDATE ideas SET data = json_set(data, '$.source_ids', json('[\"nadie\"]')) WHERE id = '" + c + "'");
  auto views = ok("library.ideas", {{"tag", "otra"}});
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0]["sources"].empty());
}

}  // namespace ideas_test
}  // namespace library_test
