// The dossier as a PDF 1.4 file written by hand: A4 pages, the standard Helvetica and
// Helvetica-Bold fonts (not embedded, WinAnsi), one uncompressed content stream per page, line
// and page breaking from a built-in width table, a page footer. Pure and deterministic: the same
// blocks, title and time always give the same bytes. Numbers are written only with
// std::to_chars, never through the C locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/export/blocks.hpp"

namespace evidence::export_ {

// The whole file. `creation_time` is an RFC 3339 time; its first 14 digits make the creation date.
std::string to_pdf(const std::vector<Block>& blocks, std::string_view title, std::string_view creation_time);

// UTF-8 to WinAnsi bytes; characters without a byte become "?" (a few get a spelled-out form),
// tabs and line breaks (vertical tab and form feed included) a space, other C0 controls nothing.
std::string to_winansi(std::string_view text);

// Bytes fit for a PDF literal string: "(", ")" and "\" get a backslash.
std::string pdf_escape(std::string_view bytes);

}  // namespace evidence::export_
