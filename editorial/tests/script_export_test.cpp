// Script exports through their commands on a real database: the three forms byte for byte, the
// pause seconds, and saved export files that never replace anything already in the folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/scripts/export.hpp"
#include "base64_text.hpp"
#include "editorial_fixture.hpp"

namespace script_export_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using contracts::Script;
using contracts::ScriptBlock;
using contracts::ScriptBlockKind;
using editorial_test::base64_text;
using editorial_test::json;
namespace sc = editorial::scripts;

// Exports scripts in three text forms and saves finished files to disk, comparing contents, names
// and paths exactly. Scripts and sources are put straight into the store, and the commands are
// then called by id. The content tests fix what each form keeps, drops and numbers. The saving
// tests look at the folder itself: which name was taken, what the file holds and what was left
// alone. Numbering depends on the files already there, so within a saving test the order of the
// saves matters. This helper builds the blocks, with the pause left unset unless given.
ScriptBlock block(std::string id, ScriptBlockKind kind, std::string text, std::vector<std::string> sources = {},
                  std::optional<std::uint32_t> pause = std::nullopt) {
  ScriptBlock b;
  b.id = std::move(id);
  b.kind = kind;
  b.text = std::move(text);
  b.source_ids = std::move(sources);
  b.pause_ms = pause;
  return b;
}

// A script with no scenes is enough for the saving tests, which supply the file contents
// themselves.
Script titled(std::string title) {
  Script s;
  s.title = std::move(title);
  return s;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so it fails a comparison with expected content.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScriptExportTest : public editorial_test::EditorialTest {
 protected:
  // Gives an id only where none is set and returns the stored script, so callers must use the
  // result to know it. googletest builds a new fixture for each test, so the ids start again at
  // guion-1.
  Script put(Script s) {
    if (s.id.empty()) s.id = "guion-" + std::to_string(++counter_);
    s.created_at = s.updated_at = "2025-03-01T10:00:00Z";
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  void put_source(contracts::evidence::SourceRecord s) {
    s.retrieved_at = s.last_checked_at = "2025-03-01T10:00:00Z";
    EXPECT_TRUE(ctx_->store->put(s));
  }
  json exported(const std::string& id, const char* format) {
    return ok("editorial.script_export", {{"id", id}, {"format", format}});
  }
  // The command takes its content as base64; encoding it here lets the tests state plain bytes.
  json save(const std::string& id, const std::string& name, const std::string& bytes) {
    return ok("editorial.export_save", {{"script_id", id}, {"file_name", name}, {"content_b64", base64_text(bytes)}});
  }
  contracts::AppError save_error(const std::string& id, const std::string& name, const std::string& bytes) {
    return err("editorial.export_save", {{"script_id", id}, {"file_name", name}, {"content_b64", base64_text(bytes)}});
  }
  // The folder for scripts without a project. It does not exist until a first save succeeds.
  fs::path guiones() const { return ctx_->paths->exports_dir / "guiones"; }

  int counter_ = 0;
};

// Two scenes (the second untitled), a note citing a source nobody else cites, a blank block, a
// missing source id, hints and the pauses of the rounding table.
Script sample() {
  Script s;
  s.title = "Vacunas: mitos";
  contracts::Scene one;
  one.id = "sc1";
  one.title = "Apertura: straße";
  one.notes = "  revisar ritmo  ";
  // 150 ms is one of the values where rounding to a tenth depends on the number type; 650 and 1050
  // below are others.
  one.blocks.push_back(block("b1", ScriptBlockKind::Hook, "¿Funcionan las vacunas?", {"s1"}, 150));
  one.blocks.push_back(block("b2", ScriptBlockKind::Note, "Mirar cámara", {"s3"}));
  // White space only, but with a source and a pause. Markdown and the teleprompter drop it along
  // with its pause, while plain text keeps an empty paragraph without a marker.
  one.blocks.push_back(block("b3", ScriptBlockKind::Free, " \n\t ", {"s2"}, 1000));
  contracts::Scene two;
  two.id = "sc2";
  // The order of these ids is the order inside the marker, hence [3, 1] in Markdown. The id with
  // no stored source gets no number.
  auto limits = block("b4", ScriptBlockKind::EvidenceLimits, " El ARN mensajero protege. ", {"s2", "s1", "nada"}, 650);
  // The second hint has a blank replacement and is ignored, so "mensajero" is still read as
  // written.
  limits.pronunciation = {{"ARN", "a erre ene"}, {"mensajero", "  "}};
  two.blocks.push_back(limits);
  two.blocks.push_back(block("b5", ScriptBlockKind::Closing, "Fin", {"nada"}, 1050));
  auto cta = block("b6", ScriptBlockKind::CallToAction, "Comparte ARN", {}, 0);
  // The first key is trimmed before it is matched. ARN becomes A and the second hint then turns
  // that into AA, so a hint also applies to the result of an earlier one. The hints of block b4
  // have no effect here.
  cta.pronunciation = {{" ARN ", "A"}, {"A", "AA"}};
  two.blocks.push_back(cta);
  s.scenes = {one, two};
  return s;
}

// References are numbered by first appearance among the blocks a form includes. Markdown includes
// the note, so s3 is number 2 and s2 number 3; plain text leaves the note out, and s2 moves up to
// 2.
TEST_F(ScriptExportTest, ThreeFormsByteForByte) {
  contracts::evidence::SourceRecord s1;
  s1.id = "s1";
  // Ends in a full stop on purpose: the reference must not print a second one.
  s1.title = "Eficacia de vacunas.";
  s1.authors = {{"García", std::nullopt, std::nullopt}, {"López", std::nullopt, std::nullopt}};
  s1.journal = "Vaccine";
  s1.year = 2021;
  s1.doi = "10.1/abc";
  // Has both a DOI and an address, and only the DOI is printed. The second source likewise shows
  // its PMID; the third has nothing but the address.
  s1.canonical_url = "https://example.org/s1";
  put_source(s1);
  contracts::evidence::SourceRecord s2;
  s2.id = "s2";
  s2.title = "Seguridad";
  s2.pmid = "123";
  s2.canonical_url = "https://example.org/s2";
  put_source(s2);
  contracts::evidence::SourceRecord s3;
  s3.id = "s3";
  s3.title = "Nota";
  s3.canonical_url = "https://example.org/s3";
  put_source(s3);
  const Script script = put(sample());

  const std::string ref1 = "García et al. Eficacia de vacunas. Vaccine. 2021. doi:10.1/abc";
  const json md = exported(script.id, "MARKDOWN");
  // The colon of the title becomes a hyphen in the file name, while the heading inside the file
  // keeps it.
  EXPECT_EQ(md["file_name"], "Vacunas- mitos.md");
  EXPECT_EQ(md["content"],
            "# Vacunas: mitos\n\n"
            "## Apertura: straße\n\n"
            "**Gancho.** ¿Funcionan las vacunas? [1]\n\n"
            "_(pausa de 0.2 s)_\n\n"
            "> Nota: Mirar cámara\n\n"
            "> Notas de escena: revisar ritmo\n\n"
            "## \n\n"
            "**Límites de la evidencia.** El ARN mensajero protege. [3, 1]\n\n"
            "_(pausa de 0.6 s)_\n\n"
            "**Mensaje final.** Fin\n\n"
            "_(pausa de 1.0 s)_\n\n"
            "**Llamada a la acción.** Comparte ARN\n\n"
            "## Referencias\n\n"
            "1. " + ref1 + "\n"
            "2. Nota. https://example.org/s3\n"
            "3. Seguridad. PMID 123\n");
  EXPECT_EQ(md["references"], json::array({ref1, "Nota. https://example.org/s3", "Seguridad. PMID 123"}));

  // Headings are upper-cased by Unicode rules, so "straße" becomes "STRASSE". The second scene has
  // no title and gets no heading line here, though Markdown still writes an empty one.
  const json text = exported(script.id, "TEXT");
  EXPECT_EQ(text["file_name"], "Vacunas- mitos.txt");
  EXPECT_EQ(text["content"],
            "Vacunas: mitos\n\n"
            "APERTURA: STRASSE\n\n"
            "¿Funcionan las vacunas? [1]\n\n"
            "\n\n"
            "El ARN mensajero protege. [2, 1]\n\n"
            "Fin\n\n"
            "Comparte ARN\n\n"
            "REFERENCIAS\n\n"
            "1. " + ref1 + "\n"
            "2. Seguridad. PMID 123\n");
  EXPECT_EQ(text["references"], json::array({ref1, "Seguridad. PMID 123"}));

  // Only what is spoken remains: no title, headings, notes, markers or references, and a pause is
  // a fixed word without its length.
  const json tele = exported(script.id, "TELEPROMPTER");
  EXPECT_EQ(tele["file_name"], "Vacunas- mitos.teleprompter.txt");
  EXPECT_EQ(tele["content"],
            "¿Funcionan las vacunas?\n\n[PAUSA]\n\n"
            "El a erre ene mensajero protege.\n\n[PAUSA]\n\n"
            "Fin\n\n[PAUSA]\n\n"
            "Comparte AA\n");
  EXPECT_EQ(tele["references"], json::array());

  // Without the stored sources the markers and the reference list go, nothing else changes.
  Script bare = sample();
  // Renames every source id to one that is not stored. The sample has no id of its own, so this
  // copy is stored beside the first script.
  for (auto& scene : bare.scenes)
    for (auto& b : scene.blocks)
      for (auto& id : b.source_ids) id = "otra-" + id;
  bare = put(bare);
  const json plain = exported(bare.id, "TEXT");
  EXPECT_EQ(plain["content"],
            "Vacunas: mitos\n\nAPERTURA: STRASSE\n\n¿Funcionan las vacunas?\n\n\n\nEl ARN mensajero protege.\n\n"
            "Fin\n\nComparte ARN\n");
  EXPECT_EQ(plain["references"], json::array());
}

// The seconds are rounded from a single-precision value. 0.15 is held slightly above the tie and
// gives 0.2, while 0.65 and 1.05 are held slightly below and give 0.6 and 1.0; double precision
// would give 0.1, 0.7 and 1.1. 0.25 is exact, and its tie goes to the even digit, 0.2.
TEST_F(ScriptExportTest, PauseSecondsRoundTheExactFloat) {
  const std::vector<std::pair<std::uint32_t, const char*>> table = {
      {150, "0.2"}, {650, "0.6"}, {1050, "1.0"}, {250, "0.2"}, {1500, "1.5"}, {1000, "1.0"}, {15000, "15.0"}, {1, "0.0"}};
  for (const auto& [ms, text] : table) EXPECT_EQ(sc::pause_seconds(ms), text) << ms;
}

// With a single scene, plain text drops the heading even when there is a title, and Markdown
// writes it only when there is one. An empty script still ends in a line feed in each form.
TEST_F(ScriptExportTest, SmallScriptsAndTitles) {
  struct Case {
    std::string title;
    std::vector<contracts::Scene> scenes;
    const char* markdown;
    const char* text;
    const char* teleprompter;
    const char* md_name;
  };
  contracts::Scene titled;
  titled.id = "u";
  titled.title = "Única";
  titled.blocks.push_back(block("x", ScriptBlockKind::Free, "Hola"));
  // Same block, so the two cases differ in the scene title alone.
  contracts::Scene untitled = titled;
  untitled.title.clear();
  const std::vector<Case> cases = {
      {"T", {}, "# T\n", "T\n", "\n", "T.md"},
      {"...", {}, "# ...\n", "...\n", "\n", "sin-titulo.md"},
      {"T", {titled}, "# T\n\n## Única\n\n**Texto.** Hola\n", "T\n\nHola\n", "Hola\n", "T.md"},
      {"T", {untitled}, "# T\n\n**Texto.** Hola\n", "T\n\nHola\n", "Hola\n", "T.md"},
  };
  for (const auto& c : cases) {
    Script s;
    s.title = c.title;
    s.scenes = c.scenes;
    // The returned script carries the id that the exports below ask for.
    s = put(s);
    const json md = exported(s.id, "MARKDOWN");
    EXPECT_EQ(md["content"], c.markdown) << c.title;
    EXPECT_EQ(md["file_name"], c.md_name) << c.title;
    EXPECT_EQ(exported(s.id, "TEXT")["content"], c.text) << c.title;
    EXPECT_EQ(exported(s.id, "TELEPROMPTER")["content"], c.teleprompter) << c.title;
  }
  auto e = err("editorial.script_export", {{"id", "nadie"}, {"format", "TEXT"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: script");
  // The format must be one of the known names; anything else fails as a bad argument before a
  // script is looked for.
  expect_invalid_args("editorial.script_export", {{"id", "x"}, {"format", "PDF"}});
  expect_invalid_args("editorial.script_export", {{"id", "x"}});
  // The arguments also arrive as an array in field order ("guion-1" is the first case's script).
  EXPECT_EQ(ok("editorial.script_export", json::array({"guion-1", "TEXT"}))["content"], "T\n");
}

// The cases build on each other, since every save leaves a file behind. A third "guion.md" finds
// both the plain name and "(2)" taken and becomes "(3)". An upper-case extension is accepted but
// treated as part of the stem once a number is needed, giving "GUION.MD (2).md". The table needs a
// file system that tells upper from lower case.
TEST_F(ScriptExportTest, SavedNamesNeverReplaceAFile) {
  const Script s = put(titled("T"));
  struct Case {
    std::string wanted;
    std::string saved;  // file name in "guiones"
  };
  const std::vector<Case> cases = {
      {"guion.md", "guion.md"},           {"guion.md", "guion (2).md"},    {"guion.md", "guion (3).md"},
      {"GUION.MD", "GUION.MD"},           {"GUION.MD", "GUION.MD (2).md"}, {"informe: final.DOCX", "informe- final.DOCX"},
      {"informe: final.DOCX", "informe- final.DOCX (2).docx"}, {"notas.txt", "notas.txt"},
  };
  for (const auto& c : cases) {
    const json path = save(s.id, c.wanted, "contenido " + c.saved);
    // The answer is the resolved path, so the expected folder is resolved as well; a link in the
    // path to the test directory would otherwise break the comparison.
    EXPECT_EQ(path, (fs::canonical(guiones()) / c.saved).string()) << c.wanted;
    EXPECT_EQ(read_file(guiones() / c.saved), "contenido " + c.saved);
  }
  EXPECT_EQ(read_file(guiones() / "guion.md"), "contenido guion.md") << "the first file is untouched";

  // A dangling link counts as taken: nothing is written through it or over it.
  fs::create_symlink(ctx_->paths->data_dir / "fuera.md", guiones() / "enlace.md");
  EXPECT_EQ(save(s.id, "enlace.md", "x"), (fs::canonical(guiones()) / "enlace (2).md").string());
  EXPECT_FALSE(fs::exists(ctx_->paths->data_dir / "fuera.md"));
  EXPECT_TRUE(fs::is_symlink(guiones() / "enlace.md"));

  // An export is a file of the user's: the usual permissions of a new file, no temporary left.
  struct stat st {};
  ASSERT_EQ(::stat((guiones() / "notas.txt").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022, for example, the file must come out as 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  for (const auto& entry : fs::directory_iterator(guiones())) {
    // A leftover file with a leading dot would fail here.
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// The name is cut to 120 characters including its extension: 117 letters and ".md". The number for
// a taken name is added after the cut, so the second file is longer than that.
TEST_F(ScriptExportTest, LongNamesKeepTheirExtension) {
  const Script s = put(titled("T"));
  const std::string long_stem(150, 'a');
  const json path = save(s.id, long_stem + ".md", "x");
  const std::string saved = fs::path(path.get<std::string>()).filename().string();
  EXPECT_EQ(saved, std::string(117, 'a') + ".md");
  EXPECT_EQ(fs::path(save(s.id, long_stem + ".md", "y").get<std::string>()).filename().string(),
            std::string(117, 'a') + " (2).md");

  // Four-byte characters: the stem stops at 200 bytes with the extension, never inside a character.
  std::string emoji;
  // 400 bytes but only 100 characters, so here the byte limit decides and not the character limit.
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string name = fs::path(save(s.id, emoji + ".docx", "x").get<std::string>()).filename().string();
  // 48 characters take 192 bytes and the extension 5, which makes 197. A 49th would reach 201.
  EXPECT_EQ(name, emoji.substr(0, 4 * 48) + ".docx");
  EXPECT_LE(name.size(), 200u);

  EXPECT_EQ(sc::export_file_name("Vacunas: mitos.md"), "Vacunas- mitos.md");
  // With no extension to keep, the stem may use all 120 characters.
  EXPECT_EQ(sc::export_file_name(long_stem), std::string(120, 'a'));
}

// Each case breaks one rule. The extension is recognised in either case, and a name that is
// nothing but an extension, with or without its dot, gets the no-name message rather than the
// extension one.
TEST_F(ScriptExportTest, SaveRefusals) {
  const Script s = put(titled("T"));
  struct Case {
    std::string name;
    std::string bytes;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"guion.pdf", "x", ErrorCode::InvalidInput, std::string(sc::kExportExtensionMessage)},
      {"guion", "x", ErrorCode::InvalidInput, std::string(sc::kExportExtensionMessage)},
      {".md", "x", ErrorCode::InvalidInput, std::string(sc::kExportNoNameMessage)},
      {"  .DOCX", "x", ErrorCode::InvalidInput, std::string(sc::kExportNoNameMessage)},
      {"md", "x", ErrorCode::InvalidInput, std::string(sc::kExportNoNameMessage)},
      {"guion.md", "", ErrorCode::InvalidInput, std::string(sc::kExportSizeMessage)},
      {"guion.md", std::string(sc::kExportMaxBytes + 1, 'x'), ErrorCode::InvalidInput, std::string(sc::kExportSizeMessage)},
  };
  for (const auto& c : cases) {
    auto e = save_error(s.id, c.name, c.bytes);
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
  }
  auto e = save_error("nadie", "guion.md", "x");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: script");
  // "eA" is the letter x without its padding; the decoder wants "eA==", so the content counts as
  // unreadable.
  e = err("editorial.export_save", {{"script_id", s.id}, {"file_name", "guion.md"}, {"content_b64", "eA"}});
  EXPECT_EQ(e.message, "El contenido del archivo no se ha podido leer.");
  expect_invalid_args("editorial.export_save", {{"script_id", s.id}, {"file_name", "guion.md"}});
  // Must come before the successful save below, which creates the folder.
  EXPECT_FALSE(fs::exists(guiones())) << "nothing is made before the checks pass";

  // Exactly 20 MiB is saved.
  EXPECT_TRUE(call(
      "editorial.export_save",
      {{"script_id", s.id}, {"file_name", "grande.txt"}, {"content_b64", base64_text(std::string(sc::kExportMaxBytes, 'x'))}}));
  // The limit is inclusive: one byte more was refused above.
  EXPECT_EQ(fs::file_size(guiones() / "grande.txt"), sc::kExportMaxBytes);
}

// A script that belongs to a project is saved under that project's own root, in "documentos", and
// not in the shared exports folder.
TEST_F(ScriptExportTest, ProjectScriptsSaveIntoTheProjectsDocuments) {
  auto project = core::projects::create(*ctx_->db, *ctx_->paths, "Proyecto", "", std::nullopt, std::nullopt);
  // The project's id and root are read below, so a failed creation has to end the test here with
  // its message.
  ASSERT_TRUE(project) << project.error().display();
  Script s;
  s.title = "T";
  s.project_id = project->id;
  s = put(s);
  const json path = save(s.id, "guion.md", "hola");
  EXPECT_EQ(path, (fs::canonical(project->root_dir) / "documentos" / "guion.md").string());
  EXPECT_EQ(read_file(path.get<std::string>()), "hola");

  // Its project id matches no stored project. The save is refused instead of falling back to the
  // shared folder.
  Script orphan;
  orphan.title = "T";
  orphan.project_id = "borrado";
  orphan = put(orphan);
  auto e = save_error(orphan.id, "guion.md", "x");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: proyecto");
}

}  // namespace

}  // namespace script_export_test
