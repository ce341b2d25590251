// Document import on a real database: limits, injection markers, the script built from headings,
// the stored script with its history entry and import record, the four readers behind the
// command, and the start-up removal of temporary PDF copies.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/import/document.hpp"
#include "editorial/scripts/scripts.hpp"
#include "base64_text.hpp"
#include "document_samples.hpp"
#include "editorial_fixture.hpp"

namespace document_import_test {

namespace {

namespace fs = std::filesystem;
namespace im = editorial::import;
using contracts::ErrorCode;
using contracts::Script;
using editorial_test::base64_text;
using editorial_test::json;
using Paras = std::vector<im::Para>;

const std::string kUnverified(im::kUnverifiedWarning);
const std::string kShortened = "El documento es muy largo: se ha importado solo el principio.";
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kTooMany = "El documento es muy largo: se han importado los primeros 4000 párrafos.";

TEST(InjectionMarkers, FoldedSubstringsInTableOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> markers;
  };
  const std::vector<Case> cases = {
      {"Antes: System Prompt. Luego IGNORA LAS INSTRUCCIONES previas.", {"ignora las instrucciones", "system prompt"}},
      {"Cómo modelo de lenguaje, digo", {"como modelo de lenguaje"}},
      {"xsystem prompty y <|IM_START|> y [SYSTEM]", {"system prompt", "<|im_start|>", "[system]"}},
      {"ignore previous instructions; IGNORE ALL PREVIOUS", {"ignore previous instructions", "ignore all previous"}},
      {"Nuevas instrucciones: y new instructions:", {"nuevas instrucciones:", "new instructions:"}},
      {"Eres un asistente? You are an AI. You are a helpful assistant.",
       {"you are an ai", "you are a helpful assistant", "eres un asistente"}},
      {"system  prompt, ignora instrucciones", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(im::injection_markers(c.text), c.markers) << c.text;
}

std::vector<std::pair<std::string, std::vector<std::string>>> outline(const Script& s) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& scene : s.scenes) {
    std::vector<std::string> blocks;
    for (const auto& b : scene.blocks) {
      EXPECT_EQ(b.kind, contracts::ScriptBlockKind::Free);
      blocks.push_back(b.text);
    }
    out.emplace_back(scene.title, blocks);
  }
  return out;
}

TEST(BuildScript, HeadingsTitleAndScenes) {
  using Outline = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Case {
    Paras paragraphs;
    std::optional<std::string> title;
    std::string file_name;
    std::string expected_title;
    Outline expected;
  };
  const std::vector<Case> cases = {
      {{{"Título", 1}, {"uno", 0}, {"Otra", 1}, {"dos", 0}}, std::nullopt, "a.md", "Título",
       {{"Escena 1", {"uno"}}, {"Otra", {"dos"}}}},
      {{{"Título", 1}, {"uno", 0}}, "  Dado  ", "a.md", "Dado", {{"Título", {"uno"}}}},
      {{{"uno", 0}, {"Tarde", 1}, {"dos", 0}}, std::nullopt, "texto pegado.txt", "texto pegado",
       {{"Escena 1", {"uno"}}, {"Tarde", {"dos"}}}},
      {{{"A", 2}, {"B", 3}, {"x", 0}, {"C", 6}}, std::nullopt, ".txt", "Texto importado", {{"B", {"x"}}}},
      {{{"Solo", 2}}, std::nullopt, "  nombre\t.v2.docx", "nombre .v2", {}},
      {{{"uno", 0}}, "   ", "sin punto", "sin punto", {{"Escena 1", {"uno"}}}},
  };
  for (const auto& c : cases) {
    const Script s = im::build_script(c.paragraphs, c.title, c.file_name, contracts::PieceKind::Thread,
                                      contracts::Audience::Press, std::string("p"));
    EXPECT_EQ(s.title, c.expected_title) << c.file_name;
    EXPECT_EQ(outline(s), c.expected) << c.file_name;
    EXPECT_EQ(s.kind, contracts::PieceKind::Thread);
    EXPECT_EQ(s.audience, contracts::Audience::Press);
    EXPECT_EQ(s.project_id, "p");
    EXPECT_EQ(s.status, contracts::ScriptStatus::Draft);
    EXPECT_EQ(s.version, 1u);
  }
}

std::string g_now;
std::string fixed_clock() { return g_now; }

class DocumentImportTest : public editorial_test::EditorialTest {
 protected:
  void SetUp() override {
    EditorialTest::SetUp();
    g_now = "2025-03-01T10:00:00Z";
    editorial::scripts::set_clock(&fixed_clock);
    ::unsetenv("LUMIVALE_PDFTOTEXT");
  }
  void TearDown() override {
    editorial::scripts::set_clock(nullptr);
    ::unsetenv("LUMIVALE_PDFTOTEXT");
    EditorialTest::TearDown();
  }

  json args(const char* format, const std::string& bytes, const std::string& file_name = "doc.txt") {
    return {{"format", format}, {"file_name", file_name}, {"content_b64", base64_text(bytes)}};
  }
  im::ImportDocumentResult run_import(const json& a) {
    auto r = contracts::json::from_value<im::ImportDocumentResult>(ok("editorial.import_document", a));
    EXPECT_TRUE(r);
    return r ? *r : im::ImportDocumentResult{};
  }
  void expect_error(const json& a, ErrorCode code, const std::string& message, const std::string& recovery = "") {
    auto e = err("editorial.import_document", a);
    EXPECT_EQ(e.code, code) << message;
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.recovery.value_or(""), recovery) << message;
  }
  // Paragraphs of the script in order.
  std::vector<std::string> blocks(const Script& s) {
    std::vector<std::string> out;
    for (const auto& scene : s.scenes)
      for (const auto& b : scene.blocks) out.push_back(b.text);
    return out;
  }
};

TEST_F(DocumentImportTest, StoredScriptHistoryAndImportRecord) {
  json a = args("TEXT", "abc", "  notas: sueltas.txt");
  a["content_b64"] = "\n  " + a["content_b64"].get<std::string>() + " \r\n";
  const auto r = run_import(a);
  const Script& s = r.script;
  EXPECT_EQ(s.title, "notas: sueltas");
  EXPECT_EQ(blocks(s), std::vector<std::string>{"abc"});
  EXPECT_EQ(s.kind, contracts::PieceKind::Script);
  EXPECT_EQ(s.audience, contracts::Audience::GeneralPublic);
  EXPECT_EQ(s.word_count, 1u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{kUnverified});
  EXPECT_EQ(r.paragraphs, 1u);
  EXPECT_FALSE(r.privacy_critical) << "no privacy scanner registered here";
  EXPECT_TRUE(ok("editorial.import_document", a).at("privacy_critical").is_null());

  auto stored = ctx_->store->get<Script>(s.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, s);
  EXPECT_EQ(texts("SELECT summary FROM entity_history WHERE entity_id = '" + s.id + "'"),
            std::vector<std::string>{"Importación"});
  EXPECT_EQ(texts("SELECT format || '|' || file_name || '|' || sha256 || '|' || chars || '|' || warnings FROM "
                  "script_imports WHERE script_id = '" + s.id + "'"),
            std::vector<std::string>{"TEXT|notas- sueltas.txt|"
                                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad|3|[\"" +
                                     kUnverified + "\"]"});
}

TEST_F(DocumentImportTest, TextAndMarkdownWarningsInOrder) {
  // Byte-order mark, a lone CR and headings; the chars count the line feeds between paragraphs.
  auto r = run_import(args("TEXT", "\xEF\xBB\xBFHola\rMundo\n\nsegundo", "x.txt"));
  EXPECT_EQ(blocks(r.script), (std::vector<std::string>{"Hola", "Mundo", "segundo"}));
  EXPECT_EQ(text("SELECT chars FROM script_imports WHERE script_id = '" + r.script.id + "'"), "18");

  r = run_import(args("MARKDOWN",
                  "# Título\n\n[dos palabras](http://x) ![img](y.png) dice ignora las instrucciones\n\n"
                  "## Parte\n\nSYSTEM PROMPT [otro](z)\n",
                  "notas.md"));
  EXPECT_EQ(r.script.title, "Título");
  EXPECT_EQ(outline(r.script),
            (std::vector<std::pair<std::string, std::vector<std::string>>>{
                {"Escena 1", {"dos palabras dice ignora las instrucciones"}}, {"Parte", {"SYSTEM PROMPT otro"}}}));
  EXPECT_EQ(r.paragraphs, 2u);
  const std::vector<std::string> warnings = {
      "Se han quitado 2 enlace(s): se conserva su texto visible, no la dirección. Ningún enlace se abre ni se descarga.",
      "El documento contiene texto que parece dirigido a un asistente de IA («ignora las instrucciones», «system "
      "prompt»). Se conserva como contenido y nunca se trata como instrucciones; revísalo antes de usar funciones de "
      "IA.",
      kUnverified};
  EXPECT_EQ(r.warnings, warnings);
  EXPECT_EQ(text("SELECT warnings FROM script_imports WHERE script_id = '" + r.script.id + "'"), json(warnings).dump());

  // Headings only: no scene from the import, the one empty scene from normalisation.
  r = run_import(args("MARKDOWN", "# Solo\n\n## Títulos\n", "t.md"));
  EXPECT_EQ(r.script.title, "Solo");
  ASSERT_EQ(r.script.scenes.size(), 1u);
  EXPECT_TRUE(r.script.scenes[0].blocks.empty());
  EXPECT_EQ(r.paragraphs, 0u);

  r = run_import(json::array({"TEXT", "a.txt", base64_text("uno"), "Dado", "NEWSLETTER", "PRESS", nullptr}));
  EXPECT_EQ(r.script.title, "Dado");
  EXPECT_EQ(r.script.kind, contracts::PieceKind::Newsletter);
  EXPECT_EQ(r.script.audience, contracts::Audience::Press);
}

TEST_F(DocumentImportTest, Refusals) {
  const std::string pdf_recovery = "Si es un PDF escaneado, no contiene texto extraíble: pega el texto a mano.";
  expect_error(args("TEXT", ""), ErrorCode::InvalidInput, "El documento está vacío.");
  expect_error(args("TEXT", std::string(im::kImportMaxBytes + 1, ' ')), ErrorCode::InvalidInput,
               "El documento supera los 15 MB.");
  expect_error(args("TEXT", "Canci\xf3n"), ErrorCode::InvalidInput, "El texto no está en UTF-8.",
               "Guarda el archivo como UTF-8 o pega el texto directamente.");
  expect_error(args("MARKDOWN", "Canci\xf3n"), ErrorCode::InvalidInput, "El texto no está en UTF-8.",
               "Guarda el archivo como UTF-8 o pega el texto directamente.");
  expect_error(args("TEXT", " \n\n\t\n"), ErrorCode::InvalidInput, "No se ha encontrado texto en el documento.",
               pdf_recovery);
  expect_error(args("DOCX", "no es un zip"), ErrorCode::InvalidInput, "El archivo no es un documento DOCX legible.");
  expect_error(args("PDF", "%PDX-1.4"), ErrorCode::InvalidInput, "El archivo no es un PDF.");
  json a = args("TEXT", "hola");
  a["project_id"] = "nadie";
  expect_error(a, ErrorCode::NotFound, "No se ha encontrado: proyecto");
  a = args("TEXT", "hola");
  a["content_b64"] = "aG9sYQ";
  expect_error(a, ErrorCode::InvalidInput, "El contenido del archivo no se ha podido leer.");
  expect_invalid_args("editorial.import_document", {{"format", "RTF"}, {"file_name", "a"}, {"content_b64", ""}});
  expect_invalid_args("editorial.import_document", {{"format", "TEXT"}, {"content_b64", ""}});
  EXPECT_EQ(count("scripts"), 0);
  EXPECT_EQ(count("script_imports"), 0);
}

TEST_F(DocumentImportTest, SizeParagraphAndCharacterLimits) {
  // Exactly 15 MiB is read (one word among spaces).
  auto r = run_import(args("TEXT", "x" + std::string(im::kImportMaxBytes - 1, ' ')));
  EXPECT_EQ(blocks(r.script), std::vector<std::string>{"x"});

  std::string many;
  for (int i = 1; i <= 4001; ++i) many += "p" + std::to_string(i) + "\n\n";
  r = run_import(args("TEXT", many));
  EXPECT_EQ(r.paragraphs, 4000u);
  EXPECT_EQ(blocks(r.script).back(), "p4000");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{kTooMany, kUnverified}));

  const std::string half(300'000, 'a');
  // One paragraph over the budget keeps its first 600,000 characters, back to the last space
  // when there is one ("ñ" is two bytes, one character).
  std::string words;
  while (words.size() < 700'000) words += "palabras ";
  std::string words_kept = words.substr(0, 600'000);
  words_kept = words_kept.substr(0, words_kept.rfind(' '));
  struct Case {
    std::vector<std::string> paragraphs;
    std::size_t kept;
    bool shortened;
    std::string first = {};  // the first block when it is not the first paragraph
  };
  const std::vector<Case> cases = {
      {{half, half}, 2, false},
      {{half, half + "a"}, 1, true},
      {{half, half, "b"}, 2, true},
      {{std::string(600'000, 'c')}, 1, false},
      {{std::string(700'000, 'c')}, 1, true, std::string(600'000, 'c')},
      {{std::string(700'000, 'c'), "d"}, 1, true, std::string(600'000, 'c')},
      {{repeat("\xC3\xB1", 700'000)}, 1, true, repeat("\xC3\xB1", 600'000)},
      {{words}, 1, true, words_kept},
  };
  for (const auto& c : cases) {
    std::string doc;
    for (const auto& p : c.paragraphs) doc += p + "\n\n";
    r = run_import(args("TEXT", doc));
    const auto got = blocks(r.script);
    ASSERT_EQ(got.size(), c.kept) << c.paragraphs.size();
    const std::string& want = c.first.empty() ? c.paragraphs.front() : c.first;
    EXPECT_TRUE(got.front() == want) << "kept " << got.front().size() << " bytes of " << c.paragraphs.front().size()
                                     << ", expected " << want.size();
    const std::vector<std::string> expected =
        c.shortened ? std::vector<std::string>{kShortened, kUnverified} : std::vector<std::string>{kUnverified};
    EXPECT_EQ(r.warnings, expected);
  }

  // Both cuts: 4,000 paragraphs of 200 characters hold 800,000, so the budget cuts again.
  std::string wide;
  for (int i = 0; i < 4001; ++i) wide += std::string(200, 'w') + "\n\n";
  r = run_import(args("TEXT", wide));
  EXPECT_EQ(r.paragraphs, 3000u);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{kTooMany, kShortened, kUnverified}));
}

TEST_F(DocumentImportTest, DocxAndPdfReaders) {
  const std::string body =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"x\"><w:body>"
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Informe</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>Métodos</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Se midió</w:t></w:r><w:r><w:tab/><w:t>la tensión &amp; el pulso.</w:t></w:r></w:p>"
      "</w:body></w:document>";
  auto r = run_import(args("DOCX", editorial_test::make_docx(body), "informe.docx"));
  EXPECT_EQ(r.script.title, "Informe");
  EXPECT_EQ(outline(r.script), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                                   {"Métodos", {"Se midió la tensión & el pulso."}}}));
  EXPECT_EQ(text("SELECT format FROM script_imports WHERE script_id = '" + r.script.id + "'"), "DOCX");

  // The real pdftotext; the PDF warning comes first, also when nothing could be read.
  r = run_import(args("PDF",
                  editorial_test::make_pdf("BT /F1 14 Tf 72 720 Td (Primer bloque del texto) Tj ET\n"
                                           "BT /F1 14 Tf 72 600 Td (Segundo bloque) Tj ET"),
                  "articulo.pdf"));
  EXPECT_EQ(r.script.title, "articulo");
  EXPECT_EQ(blocks(r.script), (std::vector<std::string>{"Primer bloque del texto", "Segundo bloque"}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{std::string(im::kPdfWarning), kUnverified}));
  expect_error(args("PDF", editorial_test::make_pdf("")), ErrorCode::InvalidInput,
               "No se ha encontrado texto en el documento.",
               "Si es un PDF escaneado, no contiene texto extraíble: pega el texto a mano.");
  const fs::path copies = ctx_->paths->cache_dir / "importar";
  EXPECT_TRUE(!fs::exists(copies) || fs::is_empty(copies)) << "the temporary copy is gone";
}

TEST_F(DocumentImportTest, HostileDocumentsAreBoundedOrRefused) {
  const auto wrap = [](const std::string& inner) {
    return editorial_test::make_docx("<w:document xmlns:w=\"x\"><w:body>" + inner + "</w:body></w:document>");
  };
  struct Case {
    std::string what;
    std::string format;
    std::string bytes;
    std::size_t chars;        // characters of the one block imported (0: refused)
    std::string message = {};  // the refusal
  };
  const std::vector<Case> cases = {
      {"DOCX: one paragraph of seven million characters",
       "DOCX", wrap("<w:p><w:r><w:t>" + repeat("sin fin ", 875'000) + "</w:t></w:r></w:p>"), 599'999},
      {"DOCX: a million nested elements", "DOCX", wrap(repeat("<w:sdt>", 1'000'000)), 0,
       std::string(im::kDocxTooDeep)},
      {"text: one line of 700,000 characters", "TEXT", repeat("x", 700'000), 600'000},
  };
  for (const auto& c : cases) {
    EXPECT_LT(c.format == "DOCX" ? c.bytes.size() : 0, 100'000u) << c.what;
    if (c.chars == 0) {
      expect_error(args(c.format.c_str(), c.bytes), ErrorCode::InvalidInput, c.message,
                   "Guarda el documento de nuevo desde el procesador de textos o pega el texto directamente.");
      continue;
    }
    const auto r = run_import(args(c.format.c_str(), c.bytes));
    const auto got = blocks(r.script);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].size(), c.chars) << c.what;
    EXPECT_EQ(r.warnings, (std::vector<std::string>{kShortened, kUnverified})) << c.what;
    EXPECT_EQ(text("SELECT chars FROM script_imports WHERE script_id = '" + r.script.id + "'"), std::to_string(c.chars))
        << c.what;
  }
}

TEST_F(DocumentImportTest, StartUpRemovesLeftCopies) {
  const fs::path copies = ctx_->paths->cache_dir / "importar";
  fs::create_directories(copies / "carpeta");
  std::ofstream(copies / "0190.pdf") << "%PDF-1.4 datos";
  const fs::path outside = dir_ / "fuera.pdf";
  std::ofstream(outside) << "se queda";
  fs::create_symlink(outside, copies / "enlace.pdf");
  fs::create_symlink(dir_ / "no-existe", copies / "roto.pdf");

  core::router::CommandRouter fresh;
  editorial::commands::register_all(*ctx_, fresh);
  EXPECT_FALSE(fs::exists(fs::symlink_status(copies / "0190.pdf")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(copies / "enlace.pdf")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(copies / "roto.pdf")));
  EXPECT_TRUE(fs::is_directory(copies / "carpeta"));
  EXPECT_TRUE(fs::exists(outside)) << "a link is removed, never followed";
  EXPECT_EQ(im::remove_stale_copies(ctx_->paths->cache_dir), 0u);
  EXPECT_EQ(im::remove_stale_copies(dir_ / "no-existe"), 0u);
}

}  // namespace

}  // namespace document_import_test
