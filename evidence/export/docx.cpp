/*
 * Renders the block list as WordprocessingML and packs it with two constant parts into a zip
 * archive held in memory. to_docx builds the whole document text first, taking measures from
 * style_of and passing block text through xml_escape, then hands the three parts to libzip, closes
 * the archive and reads the finished bytes back from the same buffer. libzip reads the parts only
 * inside zip_close, so their strings must stay alive and unchanged until then.
 */
#include "evidence/export/docx.hpp"

#include <zip.h>

#include <memory>

#include "privacy/pattern.hpp"

namespace evidence::export_ {

namespace det = privacy::detector;
using contracts::AppError;

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The override is needed because the default for "xml" is the generic type, which would not mark
// word/document.xml as the main document.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

// The target is relative to the package root and must match both the zip entry name and the part
// name in the content types.
constexpr std::string_view kRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="word/document.xml"/>)"
    R"(</Relationships>)";

// `before` and `indent` are in twentieths of a point, `size` in half points: a Detail with 20, 240
// and 17 gets 1 pt above, a 12 pt indent and 8.5 pt text.
struct KindStyle {
  int before;
  int indent;
  bool bold;
  bool italic;
  int size;
};

// The sizes, indents and space above equal those of the PDF writer once converted to points, so a
// change here needs its counterpart there. A value outside the enumerators is set as a Paragraph.
KindStyle style_of(BlockKind kind) {
  switch (kind) {
    case BlockKind::Title: return {0, 0, true, false, 32};
    case BlockKind::Heading: return {240, 0, true, false, 24};
    case BlockKind::Paragraph: return {60, 0, false, false, 20};
    case BlockKind::Detail: return {20, 240, false, false, 17};
    case BlockKind::Quote: return {20, 480, false, true, 18};
  }
  return {60, 0, false, false, 20};
}

AppError zip_failure(std::string detail) { return AppError::internal(std::move(detail)); }

// Copies the message into a string. libzip owns the original text and frees it with the error or
// the archive, so this has to run before zip_error_fini or zip_discard.
AppError zip_failure(zip_error_t* error) { return zip_failure(zip_error_strerror(error)); }

}  // namespace

std::string_view docx_content_types() { return kContentTypes; }
std::string_view docx_relationships() { return kRelationships; }

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // next_cp moves `i` past the character it returns, so the bytes from `start` to `i` are that
    // character and can be copied without encoding it again.
    const std::size_t start = i;
    const char32_t cp = det::next_cp(text, i);
    // `continue` ends the work on this character; only `break` leads on to the control check and
    // the plain copy below.
    switch (cp) {
      case U'\r':
        // `i` already stands after the CR, so this swallows a directly following LF. "a\r\nb"
        // gives one blank, but "a\n\nb" gives two.
        if (i < text.size() && text[i] == '\n') ++i;
        out += ' ';
        continue;
      case U'\n':
      case U'\v':  // a line break pasted from office programs, like a form feed
      case U'\f': out += ' '; continue;
      case U'\t': out += '\t'; continue;
      case U'"': out += "&quot;"; continue;
      case U'&': out += "&amp;"; continue;
      case U'<': out += "&lt;"; continue;
      case U'>': out += "&gt;"; continue;
      case 0xFFFE:
      case 0xFFFF: continue;
      default: break;
    }
    // XML 1.0 forbids the remaining C0 controls even as character references, so they can only be
    // dropped. The tab was already handled above; DEL and the C1 range go too.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

contracts::Result<std::string> to_docx(const std::vector<Block>& blocks) {
  std::string body;
  for (const auto& block : blocks) {
    const KindStyle s = style_of(block.kind);
    body += R"(<w:p><w:pPr><w:spacing w:before=")";
    body += std::to_string(s.before);
    body += R"(" w:after="40"/><w:ind w:left=")";
    body += std::to_string(s.indent);
    body += R"("/></w:pPr><w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>)";
    // The schema fixes the order of run properties: fonts, bold, italic, size, language.
    if (s.bold) body += "<w:b/>";
    if (s.italic) body += "<w:i/>";
    body += R"(<w:sz w:val=")";
    body += std::to_string(s.size);
    // Without the preserve attribute a reader may strip blanks at the ends of the text. An empty
    // block still yields an empty paragraph.
    body += R"("/><w:lang w:val="es-ES"/></w:rPr><w:t xml:space="preserve">)";
    body += xml_escape(block.text);
    body += "</w:t></w:r></w:p>";
  }
  std::string document(kDeclaration);
  document += R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  document += body;
  // Section properties must be the last child of the body. In twentieths of a point the page is
  // A4, and the margins of 1134 are 56.7 pt, about 2 cm.
  document +=
      R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="1134" w:bottom="1134" )"
      R"(w:left="1134" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)";

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    AppError e = zip_failure(&error);
    zip_error_fini(&error);
    return contracts::fail(std::move(e));
  }
  zip_source_keep(buffer);  // kept alive past zip_close to read the archive back
  // Holds the reference added by zip_source_keep, apart from the one an opened archive gives up in
  // zip_close or zip_discard.
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    AppError e = zip_failure(&error);
    zip_error_fini(&error);
    return contracts::fail(std::move(e));
  }
  // From here on errors are read from the archive or the buffer.
  zip_error_fini(&error);

  const std::pair<const char*, std::string_view> entries[] = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kRelationships},
      {"word/document.xml", document},
  };
  for (const auto& [name, bytes] : entries) {
    // The final 0 tells libzip not to free the bytes, which belong to the constants and to
    // `document`.
    zip_source_t* part = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (part == nullptr) {
      AppError e = zip_failure(zip_get_error(za));
      zip_discard(za);
      return contracts::fail(std::move(e));
    }
    const zip_int64_t index = zip_file_add(za, name, part, 0);
    if (index < 0) {
      // The archive takes over a source only when the add succeeds, so a refused one is freed
      // here.
      zip_source_free(part);
      AppError e = zip_failure(zip_get_error(za));
      zip_discard(za);
      return contracts::fail(std::move(e));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Without a fixed time libzip would stamp the current one and the bytes would change from run
    // to run. Date 0x0021 is year 0 counted from 1980, month 1, day 1; the Unix mode sits in the
    // upper 16 bits of the attributes.
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_dostime(za, i, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      AppError e = zip_failure(zip_get_error(za));
      zip_discard(za);
      return contracts::fail(std::move(e));
    }
  }
  // Compression and writing happen here. A failed close leaves the archive open, so it still has
  // to be discarded.
  if (zip_close(za) != 0) {
    AppError e = zip_failure(zip_get_error(za));
    zip_discard(za);
    return contracts::fail(std::move(e));
  }

  zip_stat_t st;
  zip_stat_init(&st);
  // The size is known only after the close, and the source must be opened before it can be read.
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    return contracts::fail(zip_failure(zip_source_error(buffer)));
  }
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  // A short read counts as a failure, so a truncated archive is never returned.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    return contracts::fail(zip_failure(zip_source_error(buffer)));
  }
  return out;
}

}  // namespace evidence::export_
