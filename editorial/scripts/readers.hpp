// Readers that turn an imported document (plain text, Markdown, DOCX, PDF) into a flat list of
// cleaned paragraphs with heading levels. Imported documents are untrusted: nothing in them is
// interpreted beyond the paragraph and heading structure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"

namespace core::context {
struct AppContext;
}

namespace editorial::import {

// One paragraph of a document: cleaned text (never empty) and its heading level (0 body text,
// 1 to 6 heading depth).
struct Para {
  std::string text;
  std::uint8_t level = 0;
  bool operator==(const Para&) const = default;
};

// Removes control, format and invisible characters, turns tabs and no-break spaces into
// spaces, merges runs of spaces and trims white space at both ends. Line feeds stay.
std::string sanitize(std::string_view text);

// Plain text (valid UTF-8): blocks separated by a blank line; a block of two or more short
// lines (under 60 characters each) gives one paragraph per line, any other block one paragraph.
std::vector<Para> parse_text(std::string_view text);

struct MarkdownRead {
  std::vector<Para> paragraphs;
  std::uint32_t links = 0;  // links replaced by their label (images not counted)
};

// Markdown (valid UTF-8): "#" headings, list and quote items, fenced code blocks kept as text;
// links become their label, images, tags and emphasis marks go.
MarkdownRead parse_markdown(std::string_view text);

// Bytes of "word/document.xml" a DOCX may declare and have read.
inline constexpr std::uint64_t kDocxBodyLimit = 41'943'040;
// The DOCX reader stops once it holds more than this many paragraphs.
inline constexpr std::size_t kDocxParagraphStop = 4'000;

// Elements a DOCX body may nest; Word's own documents, tables in tables included, stay far below.
inline constexpr std::size_t kDocxMaxDepth = 256;
inline constexpr std::string_view kDocxTooDeep =
    "El documento DOCX tiene demasiados elementos anidados y no se importa.";

// The body of a DOCX document held in memory. Errors are INVALID_INPUT; a body nesting more than
// kDocxMaxDepth elements is refused with kDocxTooDeep as soon as the reader meets the deeper one.
contracts::Result<std::vector<Para>> parse_docx(std::string_view bytes);

// Heading level of a paragraph style name ("Heading2" 2, "Título 1" 1, "Title" 1, others 0).
std::uint8_t style_level(std::string_view style_name);

// Bounds on one pdftotext run: a hostile or broken PDF must neither hang the import nor expand
// into gigabytes of text. A stop requested through `cancel` kills the program at once (within a
// tenth of a second) and the read fails with CANCELLED.
struct PdfLimits {
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_output = std::size_t{64} << 20;
  std::stop_token cancel = {};
};

// PDF reads that may run at once: each holds a command worker while pdftotext runs, so a burst of
// slow documents must not take them all. One more is refused at once with kPdfReadsBusy.
inline constexpr std::size_t kPdfReadsAtOnce = 2;
inline constexpr std::string_view kPdfReadsBusy =
    "Ya se están leyendo otros documentos PDF. Espera a que terminen e inténtalo de nuevo.";

// Asks every PDF read running now to stop (each kills its pdftotext and fails with CANCELLED);
// how many were asked.
std::size_t cancel_pdf_reads();

// A PDF's embedded text through the outside program pdftotext (looked up like every tool, with
// the override LUMIVALE_PDFTOTEXT). The bytes go to a temporary copy "{id}.pdf" (0600) in the
// folder "importar" of the cache folder, removed whatever the outcome. At most kPdfReadsAtOnce
// run at once (CONFLICT kPdfReadsBusy beyond). Blocking: run it on a worker.
contracts::Result<std::vector<Para>> parse_pdf(const core::context::AppContext& ctx, std::string_view bytes);
// The same with the cache folder and the bounds given.
contracts::Result<std::vector<Para>> parse_pdf_in(const std::filesystem::path& cache_dir, std::string_view bytes,
                                                  const PdfLimits& limits = {});

// Joins a word that pdftotext cut with a hyphen at a line end when the next line goes on in
// lower case ("pala-\nbra" gives "palabra"); before a capital or a digit the hyphen stays.
std::string join_hyphenated(std::string_view text);

}  // namespace editorial::import
