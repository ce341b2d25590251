// Document import ("editorial.import_document": decoding, the reader, the import's limits, the
// script, its first version and import record stored, the patient-data scan), each against the
// bare reading it cannot avoid, on documents generated here:
// - a 1,000-page PDF (text in Helvetica, 40 lines a page) against pdftotext alone on the same file
//   with the reader's arguments; target: within 1.5x (median of 5 each, in turns);
// - a DOCX of 3,000 paragraphs (headings, runs with their properties, 1.9 MB of "word/document.xml",
//   cut by the import's 600,000-character limit) against a bare pugixml parse of its document part;
//   target: within 60x (median of 7 each, in turns). The bare parse only builds a tree, at about
//   1 GB/s; the import also unpacks the archive, cleans every paragraph, builds, stores and indexes
//   the script with its first version and scans all of its text for patient data, all linear in
//   the text, which a profile shows spread over those steps.
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "core/context/context.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "editorial/import/document.hpp"
#include "privacy/register.hpp"

namespace {

namespace fs = std::filesystem;
namespace imp = editorial::import;

constexpr int kPages = 1000;
// Every fifth line is blank, so a page prints 32 lines and the whole PDF 32,000.
constexpr int kLinesPerPage = 40;
constexpr int kParagraphs = 3000;

// The phrases go unescaped into PDF string literals, which are delimited by parentheses. A new
// phrase must therefore hold no unbalanced parenthesis or backslash, and plain ASCII keeps its
// bytes independent of the font's encoding.
const char* const kPhrases[] = {
    "La hipertension arterial afecta a uno de cada tres adultos y a menudo no da sintomas.",
    "Medir la tension en casa, sentado y tranquilo, ayuda a tomar mejores decisiones.",
    "Reducir la sal de la dieta baja la presion sistolica unos cinco milimetros de mercurio.",
    "Caminar treinta minutos al dia mejora el control de la tension y del peso.",
    "No conviene dejar el tratamiento sin hablar antes con el equipo de atencion primaria.",
    "El consumo de alcohol eleva la presion arterial de forma proporcional a la dosis.",
};

// Ends the process with code 1 on failure, so the code after a call may rely on the condition, for
// instance by dereferencing a result.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_import: %s\n", what);
    std::exit(1);
  }
}

// Encodes with the standard alphabet and "=" padding: three bytes form a 24-bit number that is cut
// into four 6-bit indexes. "Man" becomes "TWFu".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte such as 0xC3 would otherwise
    // widen to a negative number and spoil the neighbouring bits.
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes can be left over. The missing ones count as zero and are marked by padding:
  // "Ma" gives "TWE=" and "M" gives "TQ==". An empty input skips both parts and returns an empty
  // string.
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A PDF of `pages` pages of plain text: paragraphs of four lines with a blank line between them.
std::string make_pdf(int pages) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;  // of objects 1, 2, ...
  // Notes the byte position where the object starts, before appending it, because the xref table
  // needs exactly that offset. Numbers start at 1 and each must be used once: a skipped number
  // would leave an offset of 0 in the table.
  auto object = [&](int number, const std::string& body) {
    if (offsets.size() < static_cast<std::size_t>(number)) offsets.resize(static_cast<std::size_t>(number));
    offsets[static_cast<std::size_t>(number - 1)] = pdf.size();
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  };
  const int font = 3;
  std::string kids;
  // Page p is object 4 + 2p and its content stream 5 + 2p, so the first page uses 4 and 5, and
  // 1,000 pages end at object 2003. The list of children can thus be written before any page
  // exists, but the formula must match the one in the loop below.
  for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 4 + 2 * p);
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Counts lines over the whole document, blank ones included, so pages begin with different
  // phrases: the second starts at 40, which is phrase 4.
  int n = 0;
  for (int p = 0; p < pages; ++p) {
    std::string text = "BT /F1 10 Tf 56 800 Td 18 TL\n";
    for (int l = 0; l < kLinesPerPage; ++l, ++n) {
      // Moving down without showing text leaves the gap that separates paragraphs. The increments
      // in the loop header still run after the continue.
      if (l % 5 == 4) {
        text += "T*\n";
        continue;
      }
      text += fmt::format("({} Pagina {}, linea {}.) Tj T*\n", kPhrases[n % 6], p + 1, l + 1);
    }
    text += "ET";
    object(4 + 2 * p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 "
                                  "{} 0 R >> >> /Contents {} 0 R >>",
                                  font, 5 + 2 * p));
    // Length counts the stream's bytes alone, without the line break added before "endstream".
    object(5 + 2 * p, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text));
  }
  // Taken before the table is appended, since startxref must point at the word "xref".
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  // Each entry must be exactly 20 bytes, and the space before the line break is part of that. The
  // count in the header is one more than the objects because entry 0 heads the free list.
  for (std::size_t o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return pdf;
}

// Covers what element text needs. Quotes are left alone, so the result is not meant for attribute
// values.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// "word/document.xml" of `paragraphs` paragraphs: a heading every 20, the rest of three runs each.
std::string make_document_xml(int paragraphs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int p = 0; p < paragraphs; ++p) {
    if (p % 20 == 0) {
      // Headings alternate between levels 1 and 2: paragraph 40 is a Heading1 titled "Apartado 3"
      // and paragraph 60 a Heading2 titled "Apartado 4".
      xml += fmt::format("<w:p><w:pPr><w:pStyle w:val=\"Heading{}\"/></w:pPr><w:r><w:t>Apartado {}: la tensión "
                         "arterial</w:t></w:r></w:p>",
                         p % 40 == 0 ? 1 : 2, p / 20 + 1);
      continue;
    }
    xml += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    for (int r = 0; r < 3; ++r) {
      // Every run ends in a space, which xml:space="preserve" keeps significant, so that sentences
      // in neighbouring runs stay apart. The middle run is bold, which gives adjacent runs
      // different properties.
      xml += fmt::format(
          "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/>{}<w:sz w:val=\"22\"/></w:rPr>"
          "<w:t xml:space=\"preserve\">{} </w:t></w:r>",
          r == 1 ? "<w:b/>" : "", xml_escape(kPhrases[(p + r) % 6]));
    }
    xml += "</w:p>";
  }
  xml += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return xml;
}

std::string make_docx(const fs::path& dir, const std::string& document_xml) {
  const fs::path path = dir / "grande.docx";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  check(za != nullptr, "zip_open");
  // Static, like the relationships below, so the bytes outlive the archive handle that refers to
  // them.
  static const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
      "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  static const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
      "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";
  // With a last argument of 0, libzip neither copies nor frees the buffer. The data is read when
  // the archive is closed, so each body passed here must stay alive and unchanged until then.
  auto add = [&](const char* name, const std::string& body) {
    zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
    check(src != nullptr && zip_file_add(za, name, src, ZIP_FL_OVERWRITE) >= 0, "zip_file_add");
  };
  add("[Content_Types].xml", types);
  add("_rels/.rels", rels);
  add("word/document.xml", document_xml);
  // Closing is what writes the archive to disk, so the file can be read back only after this call
  // succeeds.
  check(zip_close(za) == 0, "zip_close");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double seconds_of(const std::vector<double>& v) { return bench::median(v); }

int run(const fs::path& dir) {
  auto made = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>()});
  check(made.has_value(), "the context did not start");
  const auto& ctx = *made;
  core::router::CommandRouter router;
  // The imports below are called directly and not through the router, which is here just to
  // register the area.
  check(privacy::register_area(ctx, router).has_value(), "the privacy area did not register");
  (void)router;

  // ---- PDF ----
  const std::string pdf = make_pdf(kPages);
  const fs::path pdf_path = dir / "informe.pdf";
  {
    // The inner block closes the stream, so the whole file is on disk before pdftotext opens it.
    std::ofstream out(pdf_path, std::ios::binary);
    out << pdf;
  }
  const auto pdftotext = core::proc::find_tool("pdftotext");
  check(pdftotext.has_value(), "pdftotext is not installed");
  imp::ImportDocumentArgs pdf_args;
  pdf_args.format = imp::DocumentImportFormat::Pdf;
  pdf_args.file_name = "informe.pdf";
  // Encoded once, ahead of the turns: the import is timed with its decoding but without this
  // encoding.
  pdf_args.content_b64 = base64(pdf);
  std::size_t paragraphs = 0;
  std::size_t extracted = 0;
  const auto pdf_turns = bench::in_turns(
      5,
      [&] {
        auto got = imp::import_document(*ctx, pdf_args);
        check(got.has_value(), "the PDF import failed");
        paragraphs = got->paragraphs;
      },
      [&] {
        // The final "-" sends the text to standard output, where it is captured. This side
        // therefore also pays for starting the process and collecting its output.
        auto got = core::proc::run(*pdftotext, {"-enc", "UTF-8", "-nopgbrk", "-q", pdf_path.string(), "-"}, {});
        check(got.has_value() && got->success, "pdftotext failed");
        extracted = got->stdout.size();
      });
  const double pdf_import = seconds_of(pdf_turns.a);
  const double pdf_bare = seconds_of(pdf_turns.b);
  std::printf("PDF: %d pages, %zu bytes, %zu bytes of text, %zu paragraphs imported\n", kPages, pdf.size(), extracted,
              paragraphs);
  std::printf("  import %.1f ms, pdftotext alone %.1f ms\n", pdf_import * 1e3, pdf_bare * 1e3);
  // Stored so that a missed PDF target does not keep the DOCX part from running.
  const bool pdf_met = bench::report("import of a 1,000-page PDF vs pdftotext alone", pdf_import / pdf_bare, 1.5);

  // ---- DOCX ----
  const std::string document_xml = make_document_xml(kParagraphs);
  const std::string docx = make_docx(dir, document_xml);
  imp::ImportDocumentArgs docx_args;
  docx_args.format = imp::DocumentImportFormat::Docx;
  docx_args.file_name = "grande.docx";
  docx_args.content_b64 = base64(docx);
  std::size_t nodes = 0;
  const auto docx_turns = bench::in_turns(
      7,
      [&] {
        auto got = imp::import_document(*ctx, docx_args);
        check(got.has_value(), "the DOCX import failed");
        paragraphs = got->paragraphs;
      },
      [&] {
        // Parses the XML already unpacked in memory. The tree is local to the lambda, so each turn
        // builds and frees its own.
        pugi::xml_document doc;
        check(static_cast<bool>(doc.load_buffer(document_xml.data(), document_xml.size())), "pugixml failed");
        // Looks at the tree so that the parse has a visible result; the exit code requires the
        // total to be above zero.
        nodes += doc.first_child() ? 1 : 0;
      });
  const double docx_import = seconds_of(docx_turns.a);
  const double docx_bare = seconds_of(docx_turns.b);
  std::printf("DOCX: %d paragraphs, %zu bytes (document.xml %zu bytes), %zu paragraphs imported\n", kParagraphs,
              docx.size(), document_xml.size(), paragraphs);
  std::printf("  import %.1f ms, bare pugixml parse %.1f ms\n", docx_import * 1e3, docx_bare * 1e3);
  const bool docx_met =
      bench::report("import of a large DOCX vs a bare pugixml parse", docx_import / docx_bare, 60.0);
  return pdf_met && docx_met && nodes > 0 ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("import", run); }
