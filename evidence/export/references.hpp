// Citable text of bibliographic sources: the one-line reference, the initials of a given name,
// the fixed reference order, the provenance note, and the RIS, BibTeX and numbered Vancouver
// texts built from them. Pure functions: no input or output, no state, no failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/evidence_records.hpp"

// The namespace carries a trailing underscore: "export" is a C++ keyword.
namespace evidence::export_ {

using contracts::evidence::SourceRecord;

// The Vancouver-style line of a source, without numbering and without a line break.
std::string format_reference(const SourceRecord& source);

// The initials of a given name: the first letter of every piece between white space and hyphens,
// upper-cased with the full mapping ("ß" gives "SS"), accents kept, no full stops.
std::string initials(std::string_view given);

// The same records in reference order: first author's folded family name, year (absent as 0),
// folded title, DOI, PMID, id; stable. Nothing is copied.
std::vector<const SourceRecord*> sorted(const std::vector<SourceRecord>& sources);

// "Consultado: {date}. Proveedor: …", on one line, ending with a full stop.
std::string provenance_note(const SourceRecord& source);

// The RIS records of the sources in reference order; lines end in CR LF, and every record is
// followed by one empty line. No sources give "".
std::string to_ris(const std::vector<SourceRecord>& sources);

// The BibTeX entries of the sources in reference order, with keys unique within the text; lines
// end in LF. No sources give "".
std::string to_bibtex(const std::vector<SourceRecord>& sources);

// The base citation key: folded ASCII family name (or "anon"), year, first title word of at least
// four letters or digits (or "ref").
std::string bib_key(const SourceRecord& source);

// A value fit for a BibTeX field: white space collapsed, # $ % & _ escaped, the backslash, braces,
// tilde and circumflex spelled out as text commands (so typed braces survive and the field stays
// balanced).
std::string bib_escape(std::string_view text);

// A page field as RIS's start and end pages: "101-110" (or with an en dash) → ("101", "110"), an
// abbreviated end filled from the start ("201-9" → "209"); anything else is the start page alone.
std::pair<std::string, std::string> page_range(std::string_view pages);

// "{n}. {reference}" per source in reference order, joined by LF, no LF after the last.
std::string to_vancouver(const std::vector<SourceRecord>& sources);

// The first `n` characters of a UTF-8 text (the whole text when it is shorter).
std::string_view char_prefix(std::string_view text, std::size_t n);

}  // namespace evidence::export_
