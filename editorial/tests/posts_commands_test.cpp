// The publication commands through the router on a real database: kinds, list, creation from each
// starting point, reading, saving, the check and the review gate.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "contracts/traits.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_media.hpp"
#include "editorial/posts/model.hpp"
#include "editorial/posts/service.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial_fixture.hpp"

namespace posts_commands_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;

// A review service that answers one fixed clearance.
class FixedGate : public contracts::traits::ReviewGate {
 public:
  // The clearance is fixed for the life of the object; a test that needs another answer installs a
  // new gate.
  explicit FixedGate(contracts::traits::ExportClearance c) : clearance_(std::move(c)) {}
  // Fills in the id that was asked for, so a test can build a clearance before it knows the piece
  // and the answer still matches the request.
  contracts::Result<contracts::traits::ExportClearance> export_clearance(std::string_view piece_id) override {
    auto c = clearance_;
    c.piece_id = std::string(piece_id);
    return c;
  }
  // Gives empty references for every piece, enough for the gate tests, which look at the clearance
  // alone.
  contracts::Result<contracts::traits::CompanionReferences> companion_references(std::string_view) override {
    return contracts::traits::CompanionReferences{};
  }

 private:
  contracts::traits::ExportClearance clearance_;
};

// The helpers fall into two groups. create and save_args go through the commands as a client
// would, while the put_ helpers and set_status write straight to the store, to reach states that a
// command would refuse or take long to produce.
class PublicationCommandsTest : public editorial_test::EditorialTest {
 protected:
  json create(json args) { return ok("editorial.publication_create", args); }
  std::string create_id(json args) { return create(std::move(args))["piece"]["id"].get<std::string>(); }

  // A failed read is recorded and an empty piece returned, so the test reports the failure instead
  // of dereferencing a missing value.
  contracts::ContentPiece piece(const std::string& id) {
    auto p = core::store::get_piece<contracts::ContentPiece>(*ctx_->store, id);
    EXPECT_TRUE(p);
    return p ? *p : contracts::ContentPiece{};
  }
  // A failed ASSERT in a helper returns from the helper alone; the calling test goes on.
  void put_piece(const contracts::ContentPiece& p) { ASSERT_TRUE(core::store::put_piece(*ctx_->store, p)); }
  // Changes the stored piece directly, without the rules that the save command applies to the
  // status.
  void set_status(const std::string& id, contracts::WorkflowStatus status) {
    auto p = piece(id);
    p.status = status;
    put_piece(p);
  }
  // Two authors, a journal and a year, so the citation label comes out as "García et al., Rev Med
  // 2021".
  void put_source(const std::string& id, const std::string& title) {
    contracts::evidence::SourceRecord s;
    s.id = id;
    s.title = title;
    s.authors = {{"García", {}, {}}, {"Ruiz", {}, {}}};
    s.journal = "Rev Med";
    s.year = 2021;
    s.retrieved_at = s.last_checked_at = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }
  // The save arguments that reproduce the publication as it stands, with the given units.
  json save_args(const json& pub, json units) {
    // A save sends the whole publication, so tests start from the latest answer and change one
    // thing. platform and scheduled_for are not included; the tests that need them add them.
    return {{"piece_id", pub["piece"]["id"]},
            {"title", pub["piece"]["title"]},
            {"audience", pub["audience"]},
            {"length_goal", pub["length_goal"]},
            {"brief", pub["brief"]},
            {"include_references", pub["include_references"]},
            {"include_coi", pub["include_coi"]},
            {"number_units", pub["number_units"]},
            {"units", std::move(units)}};
  }
  void put_session(const std::string& id, const std::string& title) {
    contracts::capture::RecordingSession s;
    s.id = id;
    s.title = title;
    s.started_at = "2025-03-01T09:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }
  void put_transcript(const std::string& id, const std::string& session,
                      std::vector<contracts::media::TranscriptSegment> segments) {
    contracts::media::TimecodedTranscript t;
    t.id = id;
    t.session_id = session;
    t.language = "es";
    t.engine = "whisper.cpp";
    t.segments = std::move(segments);
    t.created_at = t.updated_at = "2025-03-01T09:30:00Z";
    ASSERT_TRUE(ctx_->store->put(t));
  }
  // nullopt removes the service, which stands for an installation without a review engine. Any
  // other value replaces the current gate.
  void set_gate(std::optional<contracts::traits::ExportClearance> c) {
    ctx_->services.set_review_gate(c ? std::make_shared<FixedGate>(*c) : nullptr);
  }
};

TEST_F(PublicationCommandsTest, KindsInTheirOrder) {
  // The command takes no arguments, and both null and an empty object must be accepted for that.
  for (json args : {json(nullptr), json::object()}) {
    auto list = ok("editorial.publication_kinds", args);
    ASSERT_EQ(list.size(), 9u);
    std::vector<std::string> kinds;
    for (const auto& k : list) kinds.push_back(k["kind"]);
    // The order is part of the answer, and the checks below rely on it when they index the list: 2
    // is the X post and 6 the carousel.
    EXPECT_EQ(kinds, (std::vector<std::string>{"POST_LINKEDIN", "POST_INSTAGRAM", "POST_X", "POST_FACEBOOK", "THREAD",
                                               "NEWSLETTER", "CAROUSEL", "RESEARCH_SUMMARY", "VIDEO_CAPTION"}));
    EXPECT_EQ(list[6]["label"], "Copy de carrusel");
    EXPECT_EQ(list[2]["description"], "Una idea en pocas palabras; las referencias van en una respuesta.");
    EXPECT_EQ(list[0]["rules"]["max_chars"], 3000);
  }
  // The user's limits show up in the next answer.
  ok("editorial.platform_specs_save",
     {{"specs", {{{"id", "linkedin"}, {"label", "LinkedIn"}, {"max_chars", 1234}, {"threaded", false},
                  {"max_hashtags", 5}, {"include_references", true}, {"notes", ""}, {"reviewed_on", "2026-01-01"}}}}});
  // The limit was 3000 a moment ago. It must now be the saved 1234, so the rules are worked out
  // again for each answer.
  EXPECT_EQ(ok("editorial.publication_kinds")[0]["rules"]["max_chars"], 1234);
}

TEST_F(PublicationCommandsTest, CreateBlank) {
  // The kind is the one argument given, so everything checked below is a default.
  auto p = create({{"kind", "POST_LINKEDIN"}});
  EXPECT_EQ(p["piece"]["title"], "Post de LinkedIn sin título");
  EXPECT_EQ(p["piece"]["status"], "SCRIPT");
  EXPECT_EQ(p["piece"]["review_status"], "NO_EVALUADO");
  // A blank origin has no id key at all; comparing the whole object proves it.
  EXPECT_EQ(p["origin"], json({{"kind", "BLANK"}, {"label", ""}}));
  EXPECT_EQ(p["length_goal"], "LONG");
  EXPECT_EQ(p["include_references"], true);
  EXPECT_EQ(p["include_coi"], true);
  EXPECT_EQ(p["number_units"], true);
  EXPECT_EQ(p["rules"]["platform"], "linkedin");
  EXPECT_EQ(p["version"], 1);
  EXPECT_FALSE(p.contains("line_id"));
  EXPECT_FALSE(p.contains("variant_axis"));
  const std::string id = p["piece"]["id"];
  // Looks at the stored row itself, where the platform and the origin are kept as text beside the
  // id of the script.
  EXPECT_EQ(text("SELECT platform || '|' || origin_kind || '|' || script_id FROM publication_meta WHERE piece_id = '" +
                 id + "'"),
            "linkedin|BLANK|" + p["script_id"].get<std::string>());
  // The piece and its script have separate histories, and creation must open both.
  EXPECT_EQ(text("SELECT summary FROM entity_history WHERE entity_type = 'piece' AND entity_id = '" + id + "'"), "Creación");
  EXPECT_EQ(text("SELECT summary FROM entity_history WHERE entity_type = 'script' AND entity_id = '" +
                 p["script_id"].get<std::string>() + "'"),
            "Creación");

  // A null title or audience counts as not given, so the audience falls back to the general
  // public. The brief is trimmed, and a new thread starts with five units.
  auto thread = create({{"kind", "THREAD"}, {"title", nullptr}, {"audience", nullptr}, {"length_goal", "SHORT"},
                        {"brief", "  notas  "}});
  EXPECT_EQ(thread["units"].size(), 5u);
  EXPECT_EQ(thread["brief"], "notas");
  EXPECT_EQ(thread["length_goal"], "SHORT");
  EXPECT_EQ(thread["audience"], "GENERAL_PUBLIC");

  // Creation applies the save's limits: a title of 250 characters is clipped to 200.
  auto long_title = create({{"kind", "POST_X"}, {"title", std::string(250, 'a')}});
  EXPECT_EQ(editorial::posts::model::scalars(long_title["piece"]["title"].get<std::string>()), 200u);
}

TEST_F(PublicationCommandsTest, CreateRefusals) {
  struct Case {
    // An empty recovery means two things, depending on the code; the loop below tells them apart.
    json args;
    ErrorCode code;
    std::string message;
    std::optional<std::string> recovery;
  };
  // A blank origin_id is trimmed and refused as missing, with InvalidInput, before any lookup. An
  // id that is present but unknown gives NotFound instead.
  const std::vector<Case> cases{
      {{{"kind", "SLIDE_DECK"}}, ErrorCode::InvalidInput, "Ese tipo de pieza no se crea en Publicaciones.",
       "Los guiones de vídeo se crean en el Escritorio y las diapositivas en Vazirud."},
      {{{"kind", "SCRIPT"}}, ErrorCode::InvalidInput, "Ese tipo de pieza no se crea en Publicaciones.",
       "Los guiones de vídeo se crean en el Escritorio y las diapositivas en Vazirud."},
      {{{"kind", "THREAD"}, {"origin_kind", "SOURCE"}, {"origin_id", "  "}}, ErrorCode::InvalidInput,
       "Falta indicar el punto de partida.", std::nullopt},
      {{{"kind", "THREAD"}, {"origin_kind", "VARIANT"}, {"origin_id", "x"}}, ErrorCode::InvalidInput,
       "Las variantes se crean desde la publicación original.", std::nullopt},
      {{{"kind", "THREAD"}, {"origin_kind", "SOURCE"}, {"origin_id", "nope"}}, ErrorCode::NotFound,
       "No se ha encontrado: fuente", "Impórtala por DOI o PMID en Revisión y vuelve a intentarlo."},
      {{{"kind", "THREAD"}, {"origin_kind", "IDEA"}, {"origin_id", "nope"}}, ErrorCode::NotFound,
       "No se ha encontrado: idea", std::nullopt},
      {{{"kind", "THREAD"}, {"origin_kind", "SCRIPT"}, {"origin_id", "nope"}}, ErrorCode::NotFound,
       "No se ha encontrado: script", std::nullopt},
      {{{"kind", "THREAD"}, {"origin_kind", "TRANSCRIPT"}, {"origin_id", "nope"}}, ErrorCode::NotFound,
       "No se ha encontrado: transcript", std::nullopt},
      {{{"kind", "THREAD"}, {"project_id", "nope"}}, ErrorCode::NotFound, "No se ha encontrado: proyecto",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = err("editorial.publication_create", c.args);
    EXPECT_EQ(e.code, c.code) << c.args.dump();
    EXPECT_EQ(e.message, c.message) << c.args.dump();
    // For InvalidInput an empty recovery in the table means that the error must have none. For
    // NotFound it means that the recovery is not compared.
    if (c.code != ErrorCode::NotFound || c.recovery) {
      EXPECT_EQ(e.recovery, c.recovery) << c.args.dump();
    }
  }
  // A refused creation must leave nothing behind, neither the piece nor its publication row.
  EXPECT_EQ(count("content_pieces"), 0);
  EXPECT_EQ(count("publication_meta"), 0);
  // These fail while the arguments are read: a missing kind, a null brief and an origin kind in
  // lower case. All share one message, and the detail starts with the name of the command.
  for (json bad : {json({{"title", "x"}}), json({{"kind", "THREAD"}, {"brief", nullptr}}),
                   json({{"kind", "THREAD"}, {"origin_kind", "blank"}})}) {
    auto e = err("editorial.publication_create", bad);
    EXPECT_EQ(e.message, "Los argumentos del comando no son válidos.") << bad.dump();
    EXPECT_TRUE(e.detail && e.detail->starts_with("editorial.publication_create: ")) << bad.dump();
  }
}

TEST_F(PublicationCommandsTest, CreateFromSourcesIdeasScriptsAndTranscripts) {
  put_source("src-1", "Un título de fuente");
  // The blanks around the id are trimmed before the lookup, and the trimmed id is what the origin
  // and the unit store.
  auto from_source = create({{"kind", "POST_X"}, {"origin_kind", "SOURCE"}, {"origin_id", " src-1 "}});
  EXPECT_EQ(from_source["piece"]["title"], "Un título de fuente");
  EXPECT_EQ(from_source["origin"], json({{"kind", "SOURCE"}, {"id", "src-1"}, {"label", "García et al., Rev Med 2021"}}));
  EXPECT_EQ(from_source["units"][0]["source_ids"], json({"src-1"}));

  contracts::Idea idea;
  idea.id = "idea-1";
  idea.identity_id = "me";
  idea.title = "Idea con fuentes";
  // The idea names src-1 twice and an id that the library lacks. The sections must end up with
  // src-1 once.
  idea.source_ids = {"src-1", "missing", "src-1"};
  // The creation gives no audience, so the idea's own must be taken over the general default.
  idea.audience = contracts::Audience::Patients;
  idea.created_at = idea.updated_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(ctx_->store->put(idea));
  auto from_idea = create({{"kind", "NEWSLETTER"}, {"origin_kind", "IDEA"}, {"origin_id", "idea-1"}});
  EXPECT_EQ(from_idea["origin"]["label"], "Idea con fuentes");
  EXPECT_EQ(from_idea["audience"], "PATIENTS");
  // Subject and preheader take no sources; the sections take the ones the library holds.
  EXPECT_EQ(from_idea["units"][0]["source_ids"], json::array());
  EXPECT_EQ(from_idea["units"][2]["source_ids"], json({"src-1"}));

  auto script = ok("editorial.script_create", {{"title", "Mi guion"}});
  const std::string script_id = script["id"];
  auto from_script = create({{"kind", "POST_LINKEDIN"}, {"origin_kind", "SCRIPT"}, {"origin_id", script_id}});
  EXPECT_EQ(from_script["origin"]["label"], "Guion «Mi guion»");
  EXPECT_EQ(from_script["piece"]["title"], "Mi guion");

  // A session with a blank title is named "sesión", both in the origin label and in the title of
  // the piece.
  put_session("ses-1", "  ");
  put_transcript("tr-1", "ses-1", {{"s1", 0, 1'000'000'000, "Hola a todos.", {}, false, {}},
                                   {"s2", 5'000'000'000, 6'000'000'000, "Segunda parte.", {}, false, {}}});
  auto from_transcript = create({{"kind", "THREAD"}, {"origin_kind", "TRANSCRIPT"}, {"origin_id", "tr-1"}});
  EXPECT_EQ(from_transcript["origin"]["label"], "Transcripción local de «sesión»");
  EXPECT_EQ(from_transcript["piece"]["title"], "sesión");
  // Each of the two segments becomes a unit, in place of the five blank ones of a new thread.
  ASSERT_EQ(from_transcript["units"].size(), 2u);
  EXPECT_EQ(from_transcript["units"][1]["text"], "Segunda parte.");

  // A research summary keeps its four sections, and the transcript goes into the brief: first the
  // user's notes, then each segment after a blank line.
  auto research = create({{"kind", "RESEARCH_SUMMARY"}, {"origin_kind", "TRANSCRIPT"}, {"origin_id", "tr-1"},
                          {"brief", "mías"}});
  EXPECT_EQ(research["brief"], "mías\n\nHola a todos.\n\nSegunda parte.");
  EXPECT_EQ(research["units"].size(), 4u);

  // A segment that holds nothing but blanks counts as no text, so the transcript is refused as
  // empty.
  put_transcript("tr-empty", "ses-1", {{"s1", 0, 1, "  ", {}, false, {}}});
  auto e = err("editorial.publication_create", {{"kind", "THREAD"}, {"origin_kind", "TRANSCRIPT"}, {"origin_id", "tr-empty"}});
  EXPECT_EQ(e.message, "La transcripción está vacía.");
  EXPECT_EQ(e.recovery, std::string("Transcribe la sesión en Vorizur o elige otro punto de partida."));
}

TEST_F(PublicationCommandsTest, GetRefusalsAndTheDefaultRow) {
  auto e = err("editorial.publication_get", {{"piece_id", "nope"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: pieza");
  EXPECT_EQ(err("editorial.publication_get", json::object()).message, "Los argumentos del comando no son válidos.");

  const std::string id = create_id({{"kind", "THREAD"}});
  // The id may come by position in an array, and a key the command does not know is ignored.
  EXPECT_EQ(ok("editorial.publication_get", json::array({id}))["piece"]["id"], id);
  EXPECT_EQ(ok("editorial.publication_get", {{"piece_id", id}, {"other", 1}})["piece"]["id"], id);

  // A piece without a row gets the default row on its first read, once.
  sql("DELETE FROM publication_meta");
  auto p = piece(id);
  // The session id decides the default origin: the piece is taken to derive from a recording. No
  // transcript is known, so the origin has a label but no id.
  p.session_id = "ses-x";
  put_piece(p);
  auto got = ok("editorial.publication_get", {{"piece_id", id}});
  EXPECT_EQ(got["origin"], json({{"kind", "TRANSCRIPT"}, {"label", "Derivada de una sesión grabada (Vud Arez)"}}));
  EXPECT_EQ(got["rules"]["platform"], "x_thread");
  EXPECT_EQ(count("publication_meta"), 1);
  // The second read must return the very same answer from the row that the first one wrote.
  EXPECT_EQ(ok("editorial.publication_get", {{"piece_id", id}}), got);

  // A default row never overwrites one stored meanwhile (a save between the read that found no
  // row and the default's insert).
  auto stored = editorial::posts::service::meta_find(*ctx_, id);
  // Two levels are checked: the outer one says that the query worked, the inner one that a row was
  // found.
  ASSERT_TRUE(stored && *stored);
  auto saved = **stored;
  saved.brief = "Escrito por un guardado a la vez";
  ASSERT_TRUE(editorial::posts::service::meta_put(*ctx_, saved));
  // The fallback differs from the stored row in brief and platform, so overwriting either would
  // show below.
  auto fallback = saved;
  fallback.brief.clear();
  fallback.platform = "otra";
  // Success here does not mean that a row was inserted; finding one already there is a success
  // too.
  ASSERT_TRUE(editorial::posts::service::meta_put_if_missing(*ctx_, fallback));
  auto after = editorial::posts::service::meta_find(*ctx_, id);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->brief, "Escrito por un guardado a la vez");
  EXPECT_EQ((*after)->platform, saved.platform);

  // The copy keeps a valid script, so the kind is the one thing that can make the read fail.
  auto video = piece(id);
  video.id = "video";
  video.kind = contracts::PieceKind::ShortVideoVertical;
  put_piece(video);
  auto v = err("editorial.publication_get", {{"piece_id", "video"}});
  EXPECT_EQ(v.code, ErrorCode::InvalidInput);
  EXPECT_EQ(v.message, "Esta pieza no es una publicación de texto.");
  EXPECT_EQ(v.recovery, std::string("Ábrela desde Archivo: los vídeos se editan en Vorizur y los guiones en el Escritorio."));

  // A piece without a script id is broken data and gives Integrity. An id that leads to no script,
  // as in the next case, gives NotFound.
  auto orphan = piece(id);
  orphan.id = "orphan";
  orphan.script_id.reset();
  put_piece(orphan);
  auto o = err("editorial.publication_get", {{"piece_id", "orphan"}});
  EXPECT_EQ(o.code, ErrorCode::Integrity);
  EXPECT_EQ(o.message, "Esta publicación no tiene texto asociado.");

  auto lost = piece(id);
  lost.id = "lost";
  lost.script_id = "gone";
  put_piece(lost);
  EXPECT_EQ(err("editorial.publication_get", {{"piece_id", "lost"}}).message, "No se ha encontrado: script");
}

TEST_F(PublicationCommandsTest, SaveRulesAndTheFallBackToReview) {
  auto pub = create({{"kind", "POST_LINKEDIN"}, {"title", "Original"}});
  const std::string id = pub["piece"]["id"];
  // The unit keeps the id it got at creation, so the save changes that unit's text.
  const json units = json::array({{{"id", pub["units"][0]["id"]}, {"role", "BODY"}, {"text", "Texto uno."},
                                   {"source_ids", json::array()}}});
  auto saved = ok("editorial.publication_save", save_args(pub, units));
  EXPECT_EQ(saved["units"][0]["text"], "Texto uno.");
  EXPECT_EQ(saved["piece"]["status"], "SCRIPT");

  // The same text with a new title keeps APPROVED; a changed text goes back to REVIEW.
  set_status(id, contracts::WorkflowStatus::Approved);
  auto same = save_args(saved, units);
  same["title"] = "Nuevo";
  auto kept = ok("editorial.publication_save", same);
  EXPECT_EQ(kept["piece"]["status"], "APPROVED");
  EXPECT_EQ(kept["piece"]["title"], "Nuevo");
  // The title change above left the approval alone. Here the title stays and the text changes,
  // which is what the approval was given for.
  auto changed_units = units;
  changed_units[0]["text"] = "Texto dos.";
  auto changed = ok("editorial.publication_save", save_args(kept, changed_units));
  EXPECT_EQ(changed["piece"]["status"], "REVIEW");

  // Blank title, platform choices, brief cut, planned date.
  auto args = save_args(changed, changed_units);
  args["title"] = "   ";
  // A LinkedIn post does not take another platform: the choice is ignored without an error and the
  // rules stay those of linkedin. The carousel at the end of the test does accept one.
  args["platform"] = "x";
  // Cut to 20000 without an error, unlike the malformed date further down, which refuses the whole
  // save.
  args["brief"] = std::string(25000, 'b');
  args["scheduled_for"] = " 2026-03-01 ";
  auto other = ok("editorial.publication_save", args);
  EXPECT_EQ(other["piece"]["title"], "Post de LinkedIn sin título");
  EXPECT_EQ(other["rules"]["platform"], "linkedin");
  EXPECT_EQ(other["brief"].get<std::string>().size(), 20000u);
  EXPECT_EQ(other["piece"]["scheduled_for"], "2026-03-01");

  // A malformed date is refused before anything is written.
  const auto version = other["version"];
  args["scheduled_for"] = "2026-13-01";
  // Good text goes with the bad date, so the reads below can show that the text and the version
  // did not move.
  args["units"][0]["text"] = "No se guarda.";
  auto bad = err("editorial.publication_save", args);
  EXPECT_EQ(bad.code, ErrorCode::InvalidInput);
  EXPECT_EQ(bad.message, "La fecha prevista debe tener el formato AAAA-MM-DD.");
  auto after = ok("editorial.publication_get", {{"piece_id", id}});
  EXPECT_EQ(after["units"][0]["text"], "Texto dos.");
  EXPECT_EQ(after["version"], version);

  // Too many units are refused; an archived publication cannot be saved.
  auto many = args;
  // The copy still carries the malformed date, which has to go so that the number of units is what
  // gets refused.
  many["scheduled_for"] = nullptr;
  many["units"] = json::array();
  // Sixty-one units, one over the limit.
  for (int i = 0; i < 61; ++i) many["units"].push_back({{"id", ""}, {"role", "BODY"}, {"text", "x"}, {"source_ids", json::array()}});
  EXPECT_EQ(err("editorial.publication_save", many).message, "Una publicación no puede tener más de 60 unidades.");
  set_status(id, contracts::WorkflowStatus::Archived);
  // The arguments are otherwise valid, so the refusal comes from the archived status alone.
  auto archived = err("editorial.publication_save", save_args(after, changed_units));
  EXPECT_EQ(archived.code, ErrorCode::Conflict);
  EXPECT_EQ(archived.message, "La publicación está archivada.");
  EXPECT_EQ(archived.recovery, std::string("Restáurala desde la lista (filtro «Archivadas») para volver a editarla."));

  auto carousel = create({{"kind", "CAROUSEL"}});
  auto cargs = save_args(carousel, carousel["units"]);
  cargs["platform"] = "facebook";
  EXPECT_EQ(ok("editorial.publication_save", cargs)["rules"]["platform"], "facebook");
}

TEST_F(PublicationCommandsTest, SavesThatMeetKeepEveryTextInTheHistory) {
  namespace service = editorial::posts::service;
  // The numbers further down depend on this one: three history entries, and versions 2 and 3.
  // Change them together.
  constexpr std::size_t kSaves = 3;
  const auto pub = create({{"kind", "POST_LINKEDIN"}, {"title", "Compartida"}});
  const std::string id = pub["piece"]["id"];
  const std::string script_id = pub["script_id"];
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < kSaves; ++i) sent.push_back("Texto de la pestaña " + std::to_string(i) + ".");

  // Every save is sent while the piece is busy (its lock held here), so they all meet.
  std::optional<core::store::PieceLock> busy(service::piece_lock(id));
  // Sized before the threads start, so each writes to its own element and the vector never moves.
  std::vector<contracts::Result<json>> answers(kSaves);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kSaves; ++i) {
    // The index is captured by value because the loop changes it. The rest is captured by
    // reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, i] {
      const json units = json::array({{{"id", pub["units"][0]["id"]}, {"role", "BODY"}, {"text", sent[i]},
                                       {"source_ids", json::array()}}});
      // Uses call and keeps the result, so the assertions run on the main thread after the join.
      answers[i] = call("editorial.publication_save", save_args(pub, units));
    });
  }
  while (service::piece_locks().users(id) != kSaves + 1) std::this_thread::yield();
  // The wait above ended at four users: the lock held here and three saves. It must be released
  // before the join, or the saves would wait for the lock while the test waits for them.
  busy.reset();
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < kSaves; ++i) {
    // This ASSERT may leave the test early, which is possible because every thread has been
    // joined; destroying a joinable thread ends the program.
    ASSERT_TRUE(answers[i]) << answers[i].error().log_text();
    // Each save must answer with the text it sent, even though another one may have replaced it
    // since.
    EXPECT_EQ((*answers[i])["units"][0]["text"], sent[i]);
  }

  // The first save replaced the blank text, already kept as the creation; the second kept the
  // first one's text before replacing it, and was versioned itself although all came within 300 s;
  // the third replaced what was already kept. No text twice, none missing.
  auto history = ctx_->store->history("script", script_id);
  ASSERT_TRUE(history);
  // The newest entry comes first, so index 0 is the autosave and index 1 the copy made just before
  // it.
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[1].summary, "Antes de una edición simultánea");
  EXPECT_EQ((*history)[0].summary, "Autoguardado");
  std::vector<std::string> kept;
  // Version 1 is the creation with its blank text. Versions 2 and 3 hold two of the sent texts,
  // and the third is the current one.
  for (std::uint32_t v = 2; v <= 3; ++v) {
    auto entry = editorial::scripts::version_get(*ctx_, script_id, v);
    ASSERT_TRUE(entry) << v;
    kept.push_back(editorial::posts::model::units_from_script(contracts::PieceKind::PostLinkedin, *entry)[0].text);
  }
  const std::string now = ok("editorial.publication_get", {{"piece_id", id}})["units"][0]["text"];
  EXPECT_NE(now, kept.back());
  kept.push_back(now);
  // The order in which the threads get the lock is not fixed, so the texts are compared sorted.
  // sent is in order already, since its numbers have one digit.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, sent);
  // Nobody holds or waits for the lock any more, so the count for this piece must be back at zero.
  EXPECT_EQ(service::piece_locks().users(id), 0u);

  // One save on its own, right after: the usual rule, no version within 300 s.
  auto alone = save_args(pub, json::array({{{"id", pub["units"][0]["id"]}, {"role", "BODY"}, {"text", "Sola."},
                                            {"source_ids", json::array()}}}));
  ok("editorial.publication_save", alone);
  EXPECT_EQ(ctx_->store->history("script", script_id)->size(), 3u);
}

TEST_F(PublicationCommandsTest, CheckAndTheFourGates) {
  auto pub = create({{"kind", "POST_X"}, {"title", "Sobre Fármaco Uno"}});
  const std::string id = pub["piece"]["id"];
  auto units = json::array({{{"id", pub["units"][0]["id"]}, {"role", "BODY"}, {"text", "Un 12,5 % mejora."},
                             {"source_ids", json::array({"gone"})}}});
  auto args = save_args(pub, units);
  // Stored with the publication and without effect until a conflict exists. The fourth step below
  // relies on it.
  args["include_coi"] = false;
  ok("editorial.publication_save", args);

  auto check = ok("editorial.publication_check", {{"piece_id", id}});
  EXPECT_EQ(check["unresolved_sources"], 1);
  std::vector<std::string> codes;
  for (const auto& w : check["warnings"]) codes.push_back(w["code"]);
  // The text has a figure, but its lost source still counts as a citation, so the missing source
  // is the one warning.
  EXPECT_EQ(codes, (std::vector<std::string>{"UNRESOLVED_SOURCES"}));

  // Absent: no engine; the reason says so.
  set_gate(std::nullopt);
  // Having no engine is not an error. The command still answers, marks the gate as unavailable and
  // gives the reason for allowing a draft alone.
  auto absent = ok("editorial.publication_gate", {{"piece_id", id}});
  EXPECT_EQ(absent["available"], false);
  EXPECT_EQ(absent["can_approve"], false);
  EXPECT_EQ(absent["draft_only_reasons"],
            json({"El motor de revisión no está disponible en esta instalación: sin firma de revisión solo cabe un "
                  "borrador de trabajo."}));

  contracts::traits::ExportClearance unsigned_text;
  unsigned_text.review_status = contracts::ReviewStatus::Revisar;
  set_gate(unsigned_text);
  auto unsig = ok("editorial.publication_gate", {{"piece_id", id}});
  EXPECT_EQ(unsig["available"], true);
  EXPECT_EQ(unsig["review_status"], "REVISAR");
  // The gate gave no reason of its own, so the missing signature is added as one.
  EXPECT_EQ(unsig["draft_only_reasons"], json({"Falta la firma de revisión humana del texto actual."}));
  EXPECT_EQ(unsig["can_approve"], false);

  contracts::traits::ExportClearance signed_text;
  signed_text.review_status = contracts::ReviewStatus::Verificado;
  // The signature, with nothing blocking, is what turns can_approve on.
  signed_text.human_approved = true;
  set_gate(signed_text);
  auto sig = ok("editorial.publication_gate", {{"piece_id", id}});
  EXPECT_EQ(sig["can_approve"], true);
  EXPECT_EQ(sig["blocking"], json::array());
  EXPECT_EQ(sig["draft_only_reasons"], json::array());

  // A conflict statement that applies while switched off blocks even a signed text.
  ok("editorial.conflict_save", {{"entity", "Laboratorio"}, {"relationship", "asesoría"}, {"products", {"Fármaco Uno"}}});
  // The product is named in the title and not in the text, so the title is enough for the conflict
  // to apply.
  auto coi = ok("editorial.publication_gate", {{"piece_id", id}});
  EXPECT_EQ(coi["can_approve"], false);
  ASSERT_EQ(coi["blocking"].size(), 1u);
  EXPECT_TRUE(coi["blocking"][0].get<std::string>().starts_with("Hay una declaración de conflicto de intereses"));

  // Starts from the signed answer but withdraws the signature and brings a blocking point and a
  // draft reason of its own.
  contracts::traits::ExportClearance blocking = signed_text;
  blocking.blocking = {"Afirmación sin fuente."};
  blocking.draft_only_reasons = {"Ya tiene motivo."};
  blocking.human_approved = false;
  set_gate(blocking);
  auto blocked = ok("editorial.publication_gate", {{"piece_id", id}});
  // The gate's own point comes first and the conflict statement after it, so neither replaces the
  // other.
  ASSERT_EQ(blocked["blocking"].size(), 2u);
  EXPECT_EQ(blocked["blocking"][0], "Afirmación sin fuente.");
  // The text is unsigned, but a reason is already there, so the one about the signature is not
  // added.
  EXPECT_EQ(blocked["draft_only_reasons"], json({"Ya tiene motivo."}));
  EXPECT_EQ(blocked["can_approve"], false);
}

TEST_F(PublicationCommandsTest, ListSummaries) {
  // With no publications the answer is an empty array, not null.
  EXPECT_EQ(ok("editorial.publications"), json::array());
  auto post = create({{"kind", "POST_X"}});
  // The outer blanks are dropped and the line break counts as one character: 4 for "Hola", 1 for
  // the break and 5 for "mundo" give the 10 expected below.
  auto args = save_args(post, json::array({{{"id", "u"}, {"role", "BODY"}, {"text", "  Hola\r\nmundo  "},
                                            {"source_ids", json::array()}}}));
  ok("editorial.publication_save", args);
  ok("editorial.script_create", {{"title", "Un guion"}});
  auto list = ok("editorial.publications");
  // The script created just before is not a publication and must stay out of the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["chars"], 10);
  EXPECT_EQ(list[0]["units"], 1);
  EXPECT_EQ(list[0]["limit"], 280);
  EXPECT_EQ(list[0]["origin_kind"], "BLANK");
  // The excerpt puts the text on one line, so the line break becomes a blank.
  EXPECT_EQ(list[0]["excerpt"], "Hola mundo");
  EXPECT_FALSE(list[0].contains("variant_axis"));
}

}  // namespace

}  // namespace posts_commands_test
