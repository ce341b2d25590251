// The deck commands on a real database: presets and argument records, creation, saving under the
// revision check, history, archive, restore, delete, templates and the piece link.
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "slides/links.hpp"
#include "slides/tests/slides_fixture.hpp"

namespace deck_commands_test {

using contracts::ErrorCode;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The fixture's helpers carry these tests. ok() yields a command's answer, err() its error, and
// call() the raw Result. changes() hands over the (entity, id) pairs announced since it was last
// called, so a bare changes() call drops what the setup announced before the step under test.
class DeckCommands : public slides_test::SlidesTest {};

TEST_F(DeckCommands, PresetsAnswerTheBuiltInsAndLimitsForAnyEmptyArguments) {
  // Null, an empty object and an object with an unknown key are equally good for a command without
  // arguments. A bare string or number is refused further down.
  for (const json& args : {json(nullptr), json::object(), json{{"otro", 1}}}) {
    json p = ok("slides.presets", args);
    EXPECT_EQ(p["formats"].size(), 6u);
    EXPECT_EQ(p["formats"][0]["id"], "CAROUSEL_4X5");
    EXPECT_EQ(p["themes"].size(), 3u);
    EXPECT_EQ(p["max_slides"], 200);
    EXPECT_EQ(p["max_elements_per_slide"], 60);
    EXPECT_EQ(p["max_chunk_bytes"], 1048576);
  }
  expect_invalid_args("slides.presets", "texto");
  expect_invalid_args("slides.presets", 5);
}

// Pins how argument records decode from objects and from arrays, and the wording of each refusal.
TEST_F(DeckCommands, ArgumentRecordsKeepTheirPositionalTailsAndReasons) {
  std::string project = default_project();
  json deck = create({{"title", "Uno"}, {"format_id", "SLIDES_16X9"}});
  std::string id = deck["id"];
  struct Case {
    std::string command;
    json args;
    std::string reason;  // empty: decodes
  };
  // The rows run in order against the one deck made above, so a row that decodes really acts on
  // it; the archive rows pass false to keep it listed. An array may stop one element short where
  // the record has a positional tail: deck_create takes 6 of its 7. A defaulted field may be
  // absent but not null, as include_archived shows. 4294967296 is 2^32, one past the largest u32.
  const std::vector<Case> cases = {
      {"slides.deck_archive", json::array({id}), "invalid length 1, expected struct DeckArchiveArgs with 2 elements"},
      {"slides.deck_archive", json::array({id, false}), ""},
      {"slides.deck_archive", {{"id", id}, {"archived", false}, {"reason", "x"}}, ""},
      {"slides.decks", {{"include_archived", nullptr}}, "invalid type: null, expected a boolean"},
      {"slides.decks", json::array({nullptr}), ""},
      {"slides.deck_restore", {{"id", id}, {"version", -1}}, "invalid value: integer `-1`, expected u32"},
      {"slides.deck_restore", {{"id", id}, {"version", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {"slides.deck_restore", {{"id", id}, {"version", 2.5}}, "invalid type: floating point `2.5`, expected u32"},
      {"slides.deck_create", {{"title", "x"}}, "missing field `format_id`"},
      {"slides.deck_create", json::array({nullptr, "T", "SLIDES_16X9", nullptr, nullptr, nullptr}), ""},
      {"slides.deck_link_piece", json::array({id}), ""},
      {"slides.template_save", json::array({id, "Plantilla"}), ""},
      {"slides.template_save", {{"deck_id", id}, {"name", "P"}, {"description", nullptr}},
       "invalid type: null, expected a string"},
      {"slides.deck_save", json::array({deck}), "invalid length 1, expected struct DeckSaveArgs with 3 elements"},
      {"slides.deck_save", {{"snapshot", true}}, "missing field `deck`"},
      {"slides.deck_get", "texto", "invalid type: string \"texto\", expected struct DeckIdArg"},
      {"slides.deck_get", json::array({id, 1}), "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.command << " " << c.args.dump() << ": " << (r ? "" : r.error().detail.value_or(""));
    } else {
      // ASSERT rather than EXPECT, because the next checks read r.error(), which exists only on a
      // refusal.
      ASSERT_FALSE(r) << c.command << " " << c.args.dump();
      EXPECT_EQ(r.error().message, core::router::kInvalidArguments);
      // The router reads the argument text, so its reader adds the position after the reason.
      EXPECT_EQ(r.error().detail.value_or("").rfind(c.command + ": " + c.reason, 0), 0u)
          << r.error().detail.value_or("") << " " << c.args.dump();
    }
  }
  // A repeated key is refused.
  auto r = router_.dispatch(ctx_, "slides.deck_get", R"({"id":"a","id":"b"})");
  // The raw text goes straight to the router because a json object built in the test could not
  // hold the key `id` twice.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().detail.value_or(""), ::testing::HasSubstr("duplicate field `id`"));
}

// Registration prepares the upload folder, so this test runs it again on the fixture's context
// with fresh routers.
TEST_F(DeckCommands, StartUpClearsLeftoverPartFilesAndStopsWhenTheFolderCannotBeMade) {
  const auto folder = ctx_->paths->cache_dir / "laminas-subidas";
  ASSERT_TRUE(fs::is_directory(folder));
  { std::ofstream(folder / "viejo.parte") << "x"; }
  { std::ofstream(folder / "nota.txt") << "x"; }
  // A separate router is needed since router_ already holds the commands. The sweep goes by the
  // .parte ending: viejo.parte disappears while nota.txt stays.
  core::router::CommandRouter again;
  ASSERT_TRUE(slides::register_area(ctx_, again));
  EXPECT_FALSE(fs::exists(folder / "viejo.parte"));
  EXPECT_TRUE(fs::exists(folder / "nota.txt"));
  EXPECT_TRUE(again.contains("slides.deck_save"));

  // A plain file now takes the folder's name, so the directory can't be created. Registration must
  // fail and leave the router without slides.presets, rather than offer commands whose uploads
  // have nowhere to go.
  fs::remove_all(folder);
  { std::ofstream(folder) << "no soy una carpeta"; }
  core::router::CommandRouter third;
  EXPECT_FALSE(slides::register_area(ctx_, third));
  EXPECT_FALSE(third.contains("slides.presets"));
}

TEST_F(DeckCommands, TheTwentyFiveCommandsAreRegistered) {
  // EXPECT lets the loop go on after a missing name, so one run reports each absent command. The
  // check is for presence, so a newly added command has to be listed here to be covered.
  for (const char* name :
       {"slides.presets", "slides.deck_create", "slides.deck_get", "slides.decks", "slides.deck_save",
        "slides.deck_duplicate", "slides.deck_archive", "slides.deck_delete", "slides.deck_link_piece",
        "slides.export_clearance", "slides.deck_history", "slides.deck_restore", "slides.template_save",
        "slides.templates", "slides.template_delete", "slides.images", "slides.image_begin", "slides.image_commit",
        "slides.upload_chunk", "slides.upload_abort", "slides.export_begin", "slides.export_file_begin",
        "slides.export_file_commit", "slides.export_finish", "slides.exports"}) {
    EXPECT_TRUE(router_.contains(name)) << name;
  }
}

TEST_F(DeckCommands, ACopyMayOutgrowTheTitleLimitUntilItsFirstSave) {
  std::string project = new_project("A");
  // 19995 bytes pass on creation. The copy's suffix " (copia)" adds 8, which gives 20003, a length
  // that the save's validation refuses.
  json d = create({{"project_id", project}, {"title", std::string(19995, 't')}, {"format_id", "SLIDES_16X9"}});
  json copy = ok("slides.deck_duplicate", {{"id", d["id"]}});
  EXPECT_EQ(copy["title"].get<std::string>().size(), 20003u) << "stored as made, without validation";
  auto first_save = err("slides.deck_save", {{"deck", copy}});
  EXPECT_EQ(first_save.code, ErrorCode::InvalidInput);
  // Shortening the title is enough to make the copy savable. The refused save left its revision at
  // 1, so this one answers 2.
  copy["title"] = "Más corto";
  EXPECT_EQ(ok("slides.deck_save", {{"deck", copy}})["revision"], 2);
}

TEST_F(DeckCommands, CapabilityRowsFollowTheScannerSlot) {
  // Asks the services for their capabilities again on each call, so the same lambda sees the state
  // before and after the scanner is set. It returns a copy of the row.
  auto row = [&](std::string_view id) {
    for (const auto& c : ctx_->services.capabilities()) {
      if (c.id == id) return c;
    }
    // A lambda that returns a value can't use ASSERT, so an unknown id records a failure and
    // yields an empty capability.
    ADD_FAILURE() << id;
    return contracts::capability::Capability{};
  };
  using contracts::capability::Availability;
  EXPECT_EQ(row("slides.export").availability, Availability::Available);
  EXPECT_TRUE(row("slides.export").implementation.has_value());
  auto missing = row("slides.privacy_preflight");
  EXPECT_EQ(missing.availability, Availability::MissingRequirement);
  EXPECT_EQ(missing.note.rfind("El detector local de privacidad no está registrado", 0), 0u);
  // In JSON the absent implementation is written as an explicit null, not left out as a deck's
  // piece_id is.
  EXPECT_EQ(contracts::json::to_value(missing)["implementation"], json(nullptr));

  // A scanner that finds nothing. What it answers doesn't matter here: filling the slot is what
  // turns the row to Available.
  struct Quiet final : contracts::traits::PrivacyScanner {
    contracts::privacy::PrivacyScanResult scan_text(std::string_view, std::string_view, std::string_view) override {
      return {};
    }
  };
  ctx_->services.set_privacy(std::make_shared<Quiet>());
  EXPECT_EQ(row("slides.privacy_preflight").availability, Availability::Available);
}

TEST_F(DeckCommands, CreationChecksInOrderAndBuildsTheDeck) {
  struct Case {
    json args;
    ErrorCode code;
    std::string message;
  };
  // The first row is wrong in three ways, and the title error must win over the unknown format and
  // project. The others have one fault apiece. Ids are matched by exact case: "custom" is an
  // unknown format while "CUSTOM" is known and asks for its measures, and "Estudio" is not the
  // theme "estudio".
  const std::vector<Case> refused = {
      {{{"title", "   "}, {"format_id", "NADA"}, {"project_id", "ninguno"}}, ErrorCode::InvalidInput,
       "El mazo necesita un título."},
      {{{"title", "T"}, {"format_id", "SLIDES_16X9"}, {"project_id", "ninguno"}}, ErrorCode::NotFound,
       "No se ha encontrado: proyecto"},
      {{{"title", "T"}, {"format_id", "SLIDES_16X9"}, {"template_id", "ninguna"}}, ErrorCode::NotFound,
       "No se ha encontrado: plantilla"},
      {{{"title", "T"}, {"format_id", "custom"}}, ErrorCode::InvalidInput, "Formato de lámina desconocido."},
      {{{"title", "T"}, {"format_id", "CUSTOM"}}, ErrorCode::InvalidInput,
       "Indica las medidas del formato personalizado."},
      {{{"title", "T"}, {"format_id", "SLIDES_16X9"}, {"theme_id", "Estudio"}}, ErrorCode::InvalidInput,
       "Tema desconocido."},
      {{{"title", "T"}, {"format_id", "SLIDES_16X9"}, {"piece_id", "no-existe"}}, ErrorCode::NotFound,
       "No se ha encontrado: pieza a la que vincular el mazo"},
  };
  for (const auto& c : refused) {
    auto e = err("slides.deck_create", c.args);
    EXPECT_EQ(e.code, c.code) << c.args.dump();
    EXPECT_EQ(e.message, c.message) << c.args.dump();
  }
  // Rows without a project_id fall back to the default project, which may come into being even
  // though the deck is then refused. No refusal leaves a deck row behind.
  EXPECT_EQ(count("projects"), 1) << "only the default project came into being";
  EXPECT_EQ(count("decks"), 0);
  changes();

  // The title is trimmed, a blank piece_id counts as no link, and the absent theme falls back to
  // "estudio". The kind comes from the chosen format, here CAROUSEL for STORY_9X16.
  json d = create({{"title", "  Plan de charla "}, {"format_id", "STORY_9X16"}, {"piece_id", "  "}});
  EXPECT_EQ(d["title"], "Plan de charla");
  EXPECT_EQ(d["kind"], "CAROUSEL");
  EXPECT_EQ(d["theme"]["id"], "estudio");
  EXPECT_EQ(d["revision"], 1);
  EXPECT_EQ(d["created_at"], d["updated_at"]);
  EXPECT_FALSE(d.contains("piece_id"));
  EXPECT_EQ(d["project_id"], default_project());
  EXPECT_EQ(changes(), (Pairs{{"deck", d["id"]}}));

  json custom = contracts::json::to_value(slides::model::builtin_formats()[0]);
  // The caller's id is replaced by CUSTOM, so a custom format can't pass under another name, but
  // its kind is kept and decides the deck's kind.
  custom["id"] = "cualquiera";
  custom["kind"] = "SLIDES";
  json c = create({{"title", "A medida"}, {"format_id", "CUSTOM"}, {"custom_format", custom}});
  EXPECT_EQ(c["format"]["id"], "CUSTOM");
  EXPECT_EQ(c["kind"], "SLIDES");
  // With a built-in format_id the custom measures are ignored, not refused.
  json ignored = create({{"title", "B"}, {"format_id", "SLIDES_4X3"}, {"custom_format", custom}});
  EXPECT_EQ(ignored["format"]["id"], "SLIDES_4X3");

  std::string piece = new_piece(default_project());
  changes();
  json linked = create({{"title", "Vinculado"}, {"format_id", "SLIDES_16X9"}, {"piece_id", piece}});
  EXPECT_EQ(linked["piece_id"], piece);
  // The link is held twice, in the document and in the piece_id column, and the two must agree.
  EXPECT_EQ(text("SELECT piece_id FROM decks WHERE id = '" + linked["id"].get<std::string>() + "'"), piece);
  // A linked creation announces the deck first and then the piece, under the piece's own id.
  EXPECT_EQ(changes(), (Pairs{{"deck", linked["id"]}, {"deck_link", piece}}));
}

TEST_F(DeckCommands, TemplatesAreFrozenCopiesListedByNameAndMouldNewDecks) {
  std::string project = new_project("Cardio");
  std::string other = new_project("Otro");
  json src = create_filled(project, "Fuente");
  // A figure whose image only the source project has.
  known_image(project, "/img/a.png");
  json deck = src;
  json fig = {{"id", "f1"},
              {"frame", {{"x", 0.1}, {"y", 0.3}, {"w", 0.3}, {"h", 0.3}}},
              {"content", {{"type", "FIGURE"}, {"image_id", nullptr}, {"image_path", "/img/a.png"}, {"alt", "a"},
                           {"caption", ""}, {"fit", "CONTAIN"}}},
              {"locked", false}};
  // The save accepts the figure because its image was registered for this project just before.
  deck["slides"][0]["elements"].push_back(fig);
  deck = ok("slides.deck_save", {{"deck", deck}});
  changes();

  // The deck id is unknown too, so getting the name's message shows that the name is checked
  // before the deck is looked up.
  auto blank = err("slides.template_save", {{"deck_id", "ninguno"}, {"name", "   "}});
  EXPECT_EQ(blank.message, "La plantilla necesita un nombre.");
  json t = ok("slides.template_save", {{"deck_id", deck["id"]}, {"name", "  zeta "}, {"description", "  "}});
  EXPECT_EQ(t["name"], "zeta");
  EXPECT_EQ(t["description"], "");
  EXPECT_EQ(t["format_id"], "SLIDES_16X9");
  EXPECT_EQ(t["slide_count"], 1);
  EXPECT_EQ(changes(), (Pairs{{"deck_template", t["id"]}}));
  // The positional form leaves off the description, which then takes its default.
  ok("slides.template_save", json::array({deck["id"], "Ábaco"}));
  ok("slides.template_save", json::array({deck["id"], "beta"}));
  // A row written past the commands, with a lower-case kind and an empty object as its deck. It
  // must still be listed, and its unrecognised kind is answered as CAROUSEL.
  sql("INSERT INTO deck_templates(id, name, kind, format_id, data, created_at, updated_at) VALUES "
      "('x', 'Alfa', 'slides', 'F', '{}', 't', 't')");
  json list = ok("slides.templates");
  std::vector<std::string> names;
  for (const auto& row : list) names.push_back(row["name"]);
  // In UTF-8 "Á" begins with byte C3, above the 7A of "z", so Ábaco comes last. A locale-aware
  // order would put it near Alfa.
  EXPECT_EQ(names, (std::vector<std::string>{"Alfa", "beta", "zeta", "Ábaco"}));
  EXPECT_EQ(list[0]["kind"], "CAROUSEL");
  EXPECT_EQ(list[2], t);

  // The source deck goes; the template still moulds decks, here in a project without the image.
  EXPECT_EQ(ok("slides.deck_delete", {{"id", deck["id"]}}), true);
  // The request asks for 4:3 in a project that lacks the image, so it tests both what the template
  // overrides and what has to be dropped.
  json made = create({{"title", "Nuevo"}, {"format_id", "SLIDES_4X3"}, {"template_id", t["id"]}, {"project_id", other}});
  ASSERT_EQ(made["slides"].size(), 1u);
  EXPECT_EQ(made["format"]["id"], "SLIDES_16X9") << "the slides come laid out for the template's own format";
  EXPECT_EQ(made["kind"], "SLIDES");
  // Slides and elements get new ids, so decks made from one template don't share ids with the
  // source or with each other.
  EXPECT_NE(made["slides"][0]["id"], deck["slides"][0]["id"]);
  // The figure itself stays, so the count is still 2. Just its image path becomes null, since
  // keeping it would leave a deck that fails the image check on saving.
  EXPECT_EQ(made["slides"][0]["elements"].size(), 2u);
  EXPECT_NE(made["slides"][0]["elements"][0]["id"], deck["slides"][0]["elements"][0]["id"]);
  EXPECT_EQ(made["slides"][0]["elements"][1]["content"]["image_path"], nullptr) << "the unknown image is dropped";
  // A theme named in the request wins over the template's own.
  json again = create({{"title", "Tema"}, {"format_id", "SLIDES_4X3"}, {"template_id", t["id"]}, {"theme_id", "papel"}});
  EXPECT_EQ(again["theme"]["id"], "papel");

  EXPECT_EQ(ok("slides.template_delete", {{"id", t["id"]}}), true);
  // Deleting what is already gone answers false, not NOT_FOUND.
  EXPECT_EQ(ok("slides.template_delete", {{"id", t["id"]}}), false);
}

TEST_F(DeckCommands, SavesPassTheRevisionCheckAndKeepWhatTheEditorMayNotChange) {
  std::string project = new_project("Cardio");
  std::string piece = new_piece(project);
  json d = create({{"project_id", project}, {"title", "Charla"}, {"format_id", "SLIDES_16X9"}, {"piece_id", piece}});
  changes();
  json edited = slides_test::SlidesTest::with_sample_slides(d);
  // The next four lines alter fields that an editor may not change. The save must put back the
  // stored project, link and creation time, and the kind, without refusing the document.
  edited["project_id"] = "otro";
  edited.erase("piece_id");
  edited["created_at"] = "2000-01-01T00:00:00Z";
  edited["kind"] = "CAROUSEL";
  json saved = ok("slides.deck_save", {{"deck", edited}, {"snapshot", true}});
  EXPECT_EQ(saved["revision"], 2);
  EXPECT_EQ(saved["project_id"], project);
  EXPECT_EQ(saved["piece_id"], piece);
  EXPECT_EQ(saved["created_at"], d["created_at"]);
  EXPECT_EQ(saved["kind"], "SLIDES");
  EXPECT_EQ(saved, ok("slides.deck_get", {{"id", d["id"]}}));
  // Leaving out piece_id in the document doesn't unlink the deck, so no deck_link event follows.
  EXPECT_EQ(changes(), (Pairs{{"deck", d["id"]}}));
  const std::string id = d["id"];
  // The columns repeat values of the document for use in queries, so the save has to update them
  // along with it.
  EXPECT_EQ(text("SELECT revision || ' ' || slide_count || ' ' || kind FROM decks WHERE id = '" + id + "'"),
            "2 1 SLIDES");
  // A count of 2 would mean that the save added a search entry without removing the one from
  // creation.
  EXPECT_EQ(text("SELECT count(*) FROM search_index WHERE entity_type = 'deck' AND entity_id = '" + id + "'"), "1");

  // The same revision again: refused, nothing changes.
  auto stale = err("slides.deck_save", {{"deck", edited}});
  EXPECT_EQ(stale.code, ErrorCode::Conflict);
  EXPECT_EQ(stale.message, "El mazo ha cambiado desde que lo abriste; no se ha sobrescrito.");
  EXPECT_EQ(stale.detail.value_or(""), "revisión guardada 2, recibida 1");
  EXPECT_EQ(stale.recovery.value_or(""), "Vuelve a abrir el mazo para cargar la última versión.");
  EXPECT_TRUE(changes().empty());

  json next = saved;
  // The given summary is trimmed. The first snapshot had none, so it was named after the revision
  // it stored, "Revisión 2".
  ok("slides.deck_save", {{"deck", next}, {"snapshot", true}, {"summary", "  Versión buena  "}});
  json history = ok("slides.deck_history", {{"id", id}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["summary"], "Versión buena");
  EXPECT_EQ(history[0]["version"], 2);
  EXPECT_EQ(history[1]["summary"], "Revisión 2");
  // History doesn't look the deck up, so an unknown id gives an empty list and no error.
  EXPECT_EQ(ok("slides.deck_history", {{"id", "ninguno"}}), json::array());

  // An image of another project is refused; validation comes first.
  std::string other = new_project("Otro");
  known_image(other, "/img/b.png");
  json current = ok("slides.deck_get", {{"id", id}});
  current["theme"]["logo_path"] = "/img/b.png";
  auto img = err("slides.deck_save", {{"deck", current}});
  EXPECT_EQ(img.message, "El mazo referencia una imagen que no se ha importado en este proyecto.");
  EXPECT_EQ(img.recovery.value_or(""), "Importa la imagen, con su licencia, desde el panel de la figura.");
  known_image(project, "/img/b.png");
  // The same document passes once the image is registered for this project. The refused attempt
  // used up no revision: the stored one was 3, so this save makes 4.
  EXPECT_EQ(ok("slides.deck_save", {{"deck", current}})["revision"], 4);

  current["title"] = std::string(20001, 'a');
  // current still says revision 3 while the row is at 4, so it is stale as well as too long.
  // InvalidInput, not Conflict, shows that validation runs before the revision check.
  EXPECT_EQ(err("slides.deck_save", {{"deck", current}}).code, ErrorCode::InvalidInput);
  current["id"] = "ninguno";
  current["title"] = "x";
  EXPECT_EQ(err("slides.deck_save", {{"deck", current}}).message, "No se ha encontrado: mazo de láminas");

  // Well-formed JSON that is not a deck. One such row makes the whole list fail, rather than being
  // left out without notice.
  sql("UPDATE decks SET data = '{\"roto\":1}' WHERE id = '" + id + "'");
  EXPECT_EQ(err("slides.deck_get", {{"id", id}}).code, ErrorCode::Integrity);
  EXPECT_EQ(err("slides.decks").message, "Un mazo guardado no tiene el formato esperado.");
}

TEST_F(DeckCommands, TitlesAreStoredWithoutControlsOrDirectionOverrides) {
  // Pasted, or sent by hand: the title is listed, logged and becomes folder names.
  const auto title = [](const char* text) { return json::parse(text); };
  json d = create({{"title", title(R"("Otro\u2066\u0007")")}, {"format_id", "SLIDES_16X9"}});
  EXPECT_EQ(d["title"], "Otro");
  // Just the control and direction characters go. Of the escape sequence ESC [2J the ESC is
  // removed and the printable "[2J" stays, and the space after the NUL stays too.
  d["title"] = title(R"("Charla\u202E\u001B[2J\u0000 nueva")");
  EXPECT_EQ(ok("slides.deck_save", {{"deck", d}, {"snapshot", false}})["title"], "Charla[2J nueva");
  // Nothing is left once the characters are stripped, so the blank check must come after the
  // stripping or an invisible title would pass.
  EXPECT_EQ(err("slides.deck_create", {{"title", title(R"("\u202E\u0000")")}, {"format_id", "SLIDES_16X9"}}).message,
            "El mazo necesita un título.");
}

TEST_F(DeckCommands, ListingArchivingAndDuplicating) {
  std::string a = new_project("A");
  std::string b = new_project("B");
  json d1 = create_filled(a, "Uno");
  json d2 = create_filled(b, "Dos");
  json all = ok("slides.decks");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], d2["id"]) << "most recently updated first";
  EXPECT_EQ(all[0]["slide_count"], 1);
  EXPECT_EQ(all[0]["format_label"], "Diapositivas 16:9 · 1920 × 1080");
  EXPECT_EQ(ok("slides.decks", {{"project_id", a}}).size(), 1u);
  // An unknown project filters to an empty list; it isn't looked up or reported as missing.
  EXPECT_EQ(ok("slides.decks", {{"project_id", "ninguno"}}), json::array());

  json before = ok("slides.deck_get", {{"id", d1["id"]}});
  EXPECT_EQ(ok("slides.deck_archive", {{"id", d1["id"]}, {"archived", true}}), true);
  // Repeating the same archive state succeeds and is announced again, unlike repeating a link.
  EXPECT_EQ(ok("slides.deck_archive", {{"id", d1["id"]}, {"archived", true}}), true);
  // No changes() call comes first, so this match relies on create_filled leaving nothing pending.
  EXPECT_EQ(changes(), (Pairs{{"deck", d1["id"]}, {"deck", d1["id"]}}));
  // Archiving touches neither the document nor its revision and update time, so an editor that has
  // the deck open can still save.
  EXPECT_EQ(ok("slides.deck_get", {{"id", d1["id"]}}), before);
  EXPECT_EQ(ok("slides.decks").size(), 1u);
  json with = ok("slides.decks", {{"include_archived", true}});
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[1]["archived"], true);
  EXPECT_EQ(err("slides.deck_archive", {{"id", "ninguno"}, {"archived", true}}).message,
            "No se ha encontrado: mazo de láminas");

  // The source is archived at this point, yet the copy starts unarchived, at revision 1 and in the
  // same project.
  json copy = ok("slides.deck_duplicate", {{"id", d1["id"]}});
  EXPECT_EQ(copy["title"], "Uno (copia)");
  EXPECT_EQ(copy["revision"], 1);
  EXPECT_EQ(copy["project_id"], a);
  EXPECT_NE(copy["slides"][0]["id"], d1["slides"][0]["id"]);
  EXPECT_EQ(text("SELECT archived FROM decks WHERE id = '" + copy["id"].get<std::string>() + "'"), "0");
  json copy2 = ok("slides.deck_duplicate", {{"id", d1["id"]}});
  // Ids are drawn anew for each copy, so two copies of one deck differ from each other as well as
  // from the source.
  EXPECT_NE(copy2["slides"][0]["elements"][0]["id"], copy["slides"][0]["elements"][0]["id"]);
}

TEST_F(DeckCommands, RestoreKeepsTheCurrentInHistoryAndDeleteAnnouncesTheLink) {
  std::string project = new_project("A");
  std::string piece = new_piece(project);
  json d = create_filled(project, "Original");
  const std::string id = d["id"];
  ok("slides.deck_save", {{"deck", d}, {"snapshot", true}});  // version 1 at revision 3
  json cur = ok("slides.deck_get", {{"id", id}});
  cur["title"] = "Cambiado";
  // Saved without a snapshot, so the history still has one version while the deck moves to
  // revision 4.
  cur = ok("slides.deck_save", {{"deck", cur}});
  ok("slides.deck_link_piece", {{"id", id}, {"piece_id", piece}});
  changes();

  // Versions count from 1, so 0 is not found.
  EXPECT_EQ(err("slides.deck_restore", {{"id", id}, {"version", 0}}).message, "No se ha encontrado: versión");
  EXPECT_EQ(err("slides.deck_restore", {{"id", "ninguno"}, {"version", 1}}).message,
            "No se ha encontrado: mazo de láminas");
  // Both refusals come before the current deck is put into the history, so no version was added.
  EXPECT_EQ(ok("slides.deck_history", {{"id", id}}).size(), 1u);

  json restored = ok("slides.deck_restore", {{"id", id}, {"version", 1}});
  EXPECT_EQ(restored["title"], "Original");
  // The revision goes on from the current deck, 4 to 5, instead of returning to the version's 3.
  // Otherwise an old editor copy could match it and overwrite the restored deck.
  EXPECT_EQ(restored["revision"], cur["revision"].get<int>() + 1);
  EXPECT_EQ(restored["piece_id"], piece) << "the link made after the version stays";
  json history = ok("slides.deck_history", {{"id", id}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["summary"], "Antes de restaurar la versión 1");

  // A version whose image is gone from the project: the pre-restore version stays, the deck does not move.
  sql("UPDATE entity_history SET snapshot = json_set(snapshot, '$.theme.logo_path', '/no/está.png') WHERE "
      "entity_id = '" + id + "' AND version = 1");
  auto refused = err("slides.deck_restore", {{"id", id}, {"version", 1}});
  EXPECT_EQ(refused.message, "El mazo referencia una imagen que no se ha importado en este proyecto.");
  // The current deck goes into the history before the restored one is checked for images, so the
  // refusal still leaves a third version.
  EXPECT_EQ(ok("slides.deck_history", {{"id", id}}).size(), 3u);
  EXPECT_EQ(ok("slides.deck_get", {{"id", id}}), restored);
  // Text that isn't JSON fails earlier, when the version is read. The final count of 3 shows that
  // this attempt stored no pre-restore version.
  sql("UPDATE entity_history SET snapshot = '[1' WHERE entity_id = '" + id + "' AND version = 1");
  auto bad = err("slides.deck_restore", {{"id", id}, {"version", 1}});
  EXPECT_EQ(bad.message, "Los datos no tienen el formato esperado.");
  changes();

  EXPECT_EQ(ok("slides.deck_delete", {{"id", id}}), true);
  // The piece is announced as well, since it loses its deck along with the deletion.
  EXPECT_EQ(changes(), (Pairs{{"deck", id}, {"deck_link", piece}}));
  EXPECT_EQ(count("search_index WHERE entity_id = '" + id + "'"), 0);
  EXPECT_EQ(ok("slides.deck_delete", {{"id", id}}), false);
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(ok("slides.deck_history", {{"id", id}}).size(), 3u) << "history rows stay";
}

TEST_F(DeckCommands, LinkChangesAreAuditedAnnouncedAndLeaveTheRevision) {
  std::string project = new_project("A");
  std::string pa = new_piece(project, "A");
  std::string pb = new_piece(project, "B");
  json d = create_filled(project);
  const std::string id = d["id"];
  auto link = [&](const json& piece) {
    json args = {{"id", id}};
    if (!piece.is_null()) args["piece_id"] = piece;
    return ok("slides.deck_link_piece", args);
  };
  json l = link(pa);
  EXPECT_EQ(l["piece_id"], pa);
  // A link changes the document without raising its revision or update time, so it doesn't cause a
  // conflict for an editor that is already open.
  EXPECT_EQ(l["revision"], d["revision"]);
  EXPECT_EQ(l["updated_at"], d["updated_at"]);
  EXPECT_EQ(changes(), (Pairs{{"deck", id}, {"deck_link", pa}}));
  link(pa);
  // Linking to the piece already held changes nothing, so it is neither announced nor audited.
  EXPECT_TRUE(changes().empty());
  link(pb);
  // On a change of piece both sides are told, the old one before the new one.
  EXPECT_EQ(changes(), (Pairs{{"deck", id}, {"deck_link", pa}, {"deck_link", pb}}));
  json loose = link("   ");
  EXPECT_FALSE(loose.contains("piece_id"));
  EXPECT_EQ(changes(), (Pairs{{"deck", id}, {"deck_link", pb}}));
  // The unlinked column holds SQL NULL, which text() renders as the word NULL, not as an empty
  // string.
  EXPECT_EQ(text("SELECT piece_id FROM decks WHERE id = '" + id + "'"), "NULL");
  auto details = texts("SELECT detail FROM audit_events WHERE kind = 'USER_APPROVED' AND subject = 'deck:" + id +
                       "' ORDER BY rowid");
  // Four calls but three records: pa, pb and the unlinking. The repeated pa left none.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(json::parse(details[0]), (json{{"action", "deck_piece_link"}, {"from_piece", nullptr}, {"to_piece", pa}}));
  EXPECT_EQ(json::parse(details[2]), (json{{"action", "deck_piece_link"}, {"from_piece", pb}, {"to_piece", nullptr}}));
  auto e = err("slides.deck_link_piece", {{"id", id}, {"piece_id", "no-existe"}});
  EXPECT_EQ(e.recovery.value_or(""), "Elige una pieza que exista o deja el mazo sin vincular.");
  // The editor's copy from before the link still saves, and keeps the stored link.
  link(pa);
  json saved = ok("slides.deck_save", {{"deck", d}});
  EXPECT_EQ(saved["piece_id"], pa);
}

TEST_F(DeckCommands, TwoSavesOfOneRevisionGiveOneConflict) {
  json d = create_filled(new_project("A"));
  // Several rounds give the two threads more chances to interleave.
  for (int round = 0; round < 10; ++round) {
    json base = ok("slides.deck_get", {{"id", d["id"]}});
    // Each thread writes its own Result. Both are declared outside the inner block, whose end
    // joins the jthreads, so reading them afterwards is not a race.
    contracts::Result<json> r1, r2;
    {
      std::jthread t1([&] { r1 = call("slides.deck_save", {{"deck", base}}); });
      std::jthread t2([&] { r2 = call("slides.deck_save", {{"deck", base}}); });
    }
    // Exactly one save may win. Without the read, check and write in a single write transaction,
    // both could see the base revision and succeed.
    ASSERT_NE(r1.has_value(), r2.has_value()) << "round " << round;
    const auto& lost = r1 ? r2 : r1;
    EXPECT_EQ(lost.error().code, ErrorCode::Conflict);
    // One step up, not two, confirms that the losing save wrote nothing.
    EXPECT_EQ(ok("slides.deck_get", {{"id", d["id"]}})["revision"], base["revision"].get<int>() + 1);
  }
}

TEST_F(DeckCommands, ASaveRacingALinkLeavesColumnAndDocumentEqual) {
  std::string project = new_project("A");
  std::string pa = new_piece(project, "A");
  std::string pb = new_piece(project, "B");
  json d = create_filled(project);
  const std::string id = d["id"];
  for (int round = 0; round < 20; ++round) {
    json base = ok("slides.deck_get", {{"id", id}});
    // The target alternates so that each round is a real change; the same piece again would be a
    // no-op and race with nothing.
    const std::string target = round % 2 == 0 ? pa : pb;
    {
      // The results are dropped because the order is free. If the save runs last it must keep the
      // link stored by then, not the one in its older base.
      std::jthread save([&] { (void)call("slides.deck_save", {{"deck", base}}); });
      std::jthread relink([&] { (void)call("slides.deck_link_piece", {{"id", id}, {"piece_id", target}}); });
    }
    EXPECT_EQ(text("SELECT piece_id FROM decks WHERE id = '" + id + "'"), target);
    // Checked apart from the column: a save that wrote back a link read too early could leave the
    // two holding different pieces.
    EXPECT_EQ(text("SELECT json_extract(data, '$.piece_id') FROM decks WHERE id = '" + id + "'"), target);
  }
}

TEST_F(DeckCommands, LinksSeeThePieceDecksThatAreNotArchived) {
  std::string project = new_project("A");
  std::string piece = new_piece(project);
  auto links = ctx_->services.deck_links();
  ASSERT_TRUE(links);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    json d = create({{"project_id", project}, {"title", "D" + std::to_string(i)}, {"format_id", "SLIDES_16X9"},
                     {"piece_id", piece}});
    json filled = slides_test::SlidesTest::with_sample_slides(d);
    // The deck grows to three slides with distinct slide and element ids. The second is hidden, so
    // it should add no blocks, and the third has blank notes, so it should add just its title.
    filled["slides"].push_back(filled["slides"][0]);
    filled["slides"][1]["id"] = "s2";
    filled["slides"][1]["hidden"] = true;
    filled["slides"][1]["elements"][0]["id"] = "e2";
    filled["slides"].push_back(filled["slides"][0]);
    filled["slides"][2]["id"] = "s3";
    filled["slides"][2]["notes"] = "  ";
    filled["slides"][2]["elements"][0]["id"] = "e3";
    ok("slides.deck_save", {{"deck", filled}});
    ids.push_back(d["id"]);
  }
  // The middle deck is archived, so the lookup by piece has to skip it.
  ok("slides.deck_archive", {{"id", ids[1]}, {"archived", true}});
  auto got = links->decks_for_piece(piece);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].deck_id, ids[0]);
  EXPECT_EQ((*got)[1].deck_id, ids[2]);
  const auto& blocks = (*got)[0].blocks;
  ASSERT_EQ(blocks.size(), 3u) << "title and notes of slide 1, title of slide 3";
  EXPECT_EQ(blocks[1].location, "notas");
  // The block from the third slide in the document has slide_number 2; numbering from 1 across the
  // three slides would give 3.
  EXPECT_EQ(blocks[2].slide_number, 2u);
  EXPECT_EQ((*got)[0].revision, 2u);
  EXPECT_EQ((*got)[0].privacy_critical_pending, std::nullopt);
  // 64 characters is the length of a SHA-256 in hex.
  EXPECT_EQ((*got)[0].content_hash.size(), 64u);
  // The lookup from deck to piece still answers for an archived deck, unlike the lookup from piece
  // to decks. An unknown deck gives an empty optional, not an error.
  EXPECT_EQ(links->piece_for_deck(ids[1]).value(), std::optional<std::string>(piece));
  EXPECT_EQ(links->piece_for_deck("ninguno").value(), std::nullopt);

  // An unreadable deck fails the whole lookup, so the caller isn't handed a shorter list that
  // looks complete.
  sql("UPDATE decks SET data = 'x' WHERE id = '" + ids[2] + "'");
  auto broken = links->decks_for_piece(piece);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Integrity);

  // Links is built on a weak pointer, so it doesn't keep the context alive. With an empty one, a
  // call must return an error instead of reaching through a null context.
  std::weak_ptr<core::context::AppContext> none;
  slides::Links orphan(none);
  EXPECT_EQ(orphan.piece_for_deck("x").error().detail.value_or(""), "el contexto de aplicación ya no existe");
}

}  // namespace deck_commands_test
