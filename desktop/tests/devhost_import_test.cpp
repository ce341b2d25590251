// Document import and export over the development host's HTTP server: a DOCX built with libzip and
// a text PDF read by the real pdftotext become scripts (the DOCX scanned by the local privacy
// scanner), one is exported and saved twice without replacing the first file, and a temporary
// copy left in "cache/importar" is gone after the next start.
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/tests/devhost_fixture.hpp"
#include "editorial/tests/base64_text.hpp"
#include "editorial/tests/document_samples.hpp"

namespace devhost_import_test {

namespace {

namespace fs = std::filesystem;
using devhost_test::DevHost;
using editorial_test::base64_text;
using nlohmann::json;

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which then fails against the exported text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The script made from the DOCX is carried through the whole test: its id is used to export it, to
// save it twice and to query it again after the restart.
TEST_F(DevHost, DocxAndPdfImportedScriptExportedAndSavedTwice) {
  // Four paragraphs: one styled Title, one Heading1 and two plain, the last with an e-mail address
  // for the scanner to find.
  const std::string body =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"x\"><w:body>"
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Hipertensión</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Consejos</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Camina cada día.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Dudas a consulta@ejemplo.org</w:t></w:r></w:p>"
      "</w:body></w:document>";
  json docx = data("editorial.import_document", {{"format", "DOCX"},
                                                 {"file_name", "charla.docx"},
                                                 {"content_b64", base64_text(editorial_test::make_docx(body))}});
  const json& script = docx["script"];
  // The Title paragraph names the script, the heading opens its only scene and the two plain
  // paragraphs become blocks, so the paragraph count is 2 and not 4.
  EXPECT_EQ(script["title"], "Hipertensión");
  ASSERT_EQ(script["scenes"].size(), 1u);
  EXPECT_EQ(script["scenes"][0]["title"], "Consejos");
  EXPECT_EQ(script["scenes"][0]["blocks"].size(), 2u);
  EXPECT_EQ(docx["paragraphs"], 2);
  EXPECT_EQ(docx["privacy_critical"], 1) << "the e-mail address, found by the local scanner";
  ASSERT_FALSE(docx["warnings"].empty());
  EXPECT_EQ(docx["warnings"].back(),
            "El análisis local ha encontrado 1 posible(s) dato(s) personal(es) crítico(s). Revísalos antes de grabar o "
            "de enviar el texto a la nube.");
  const std::string id = script["id"];
  const auto stored_warnings = query_texts("SELECT warnings FROM script_imports WHERE script_id = '" + id + "'");
  ASSERT_EQ(stored_warnings.size(), 1u);
  // The scanner's warning is given in the import's answer but kept out of the stored row, which
  // holds the other warnings only.
  EXPECT_EQ(stored_warnings[0].find("análisis local"), std::string::npos) << stored_warnings[0];

  json pdf = data("editorial.import_document",
                  {{"format", "PDF"},
                   {"file_name", "articulo.pdf"},
                   {"content_b64", base64_text(editorial_test::make_pdf(
                                       "BT /F1 14 Tf 72 720 Td (Primer bloque del texto) Tj ET\n"
                                       "BT /F1 14 Tf 72 600 Td (Segundo bloque) Tj ET"))}});
  // With no title paragraph to use, the script is named after the file without its extension. The
  // two texts sit at heights 720 and 600, and that gap separates them into two blocks.
  EXPECT_EQ(pdf["script"]["title"], "articulo");
  ASSERT_EQ(pdf["script"]["scenes"].size(), 1u);
  EXPECT_EQ(pdf["script"]["scenes"][0]["blocks"][1]["text"], "Segundo bloque");
  EXPECT_EQ(pdf["privacy_critical"], 0);

  json md = data("editorial.script_export", {{"id", id}, {"format", "MARKDOWN"}});
  EXPECT_EQ(md["file_name"], "Hipertensión.md");
  // The title becomes a first-level heading, the scene a second-level one, and each block carries
  // its label, with blank lines between them.
  EXPECT_EQ(md["content"],
            "# Hipertensión\n\n## Consejos\n\n**Texto.** Camina cada día.\n\n**Texto.** Dudas a consulta@ejemplo.org\n");
  const json args{{"script_id", id}, {"file_name", md["file_name"]}, {"content_b64", base64_text(md["content"].get<std::string>())}};
  const fs::path first = data("editorial.export_save", args).get<std::string>();
  // The same arguments again: the name is taken, so the number goes before the extension and the
  // first file must stay as it was.
  const fs::path second = data("editorial.export_save", args).get<std::string>();
  EXPECT_EQ(first.filename(), "Hipertensión.md");
  EXPECT_EQ(second.filename(), "Hipertensión (2).md");
  // Compares against the resolved path, as the test directory may be reached through a symbolic
  // link.
  EXPECT_EQ(first.parent_path(), fs::canonical(dir_ / "exportaciones" / "guiones"));
  EXPECT_EQ(read_file(first), md["content"]);
  EXPECT_EQ(read_file(second), md["content"]);

  // A copy an interrupted import left behind goes at the next start.
  stop_host(SIGTERM);
  fs::create_directories(dir_ / "cache" / "importar");
  // The unnamed stream closes at the end of the statement, so the file is fully written before the
  // launch.
  std::ofstream(dir_ / "cache" / "importar" / "0190-resto.pdf") << "%PDF-1.4";
  launch();
  // is_empty throws on a missing path, so the folder itself has to remain and only its content go.
  EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "importar"));
  EXPECT_EQ(data("editorial.script_provenance", {{"id", id}}), json::array());
}

}  // namespace

}  // namespace devhost_import_test
