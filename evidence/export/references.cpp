/*
 * Turns source records into citation text. The list writers for RIS, BibTeX and Vancouver share
 * one shape: sorted gives pointers in reference order, and the text of each record is appended to
 * one growing string. format_reference builds the printed line, while provenance_note builds the
 * note that RIS and BibTeX carry. Small helpers map enum values to fixed Spanish labels, and the
 * two field writers drop blank values, so their callers need not test for them. The sorted
 * pointers refer to the caller's records, which must outlive them.
 */
#include "evidence/export/references.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "contracts/utf8.hpp"
#include "evidence/text.hpp"
#include "privacy/pattern.hpp"

namespace evidence::export_ {

namespace det = privacy::detector;
namespace ev = contracts::evidence;

namespace {

// Full upper-case mapping of one character in the root locale ("ß" gives "SS").
std::string upper(char32_t cp) {
  // Two UTF-16 units are enough for one character, as those above U+FFFF need a surrogate pair.
  // U16_APPEND sets error instead of writing when the value is no code point, and the result is
  // then empty.
  UChar src[2];
  int32_t n = 0;
  UBool error = false;
  U16_APPEND(src, n, 2, static_cast<UChar32>(cp), error);
  if (error) return {};
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(dst, 8, src, n, "", &status);
  std::string out;
  // A failed or overlong mapping falls back to the character as it stands, so the initial is kept.
  // A mapping of exactly eight units leaves no room for a terminator, but the loop below goes by
  // len and does not need one.
  if (U_FAILURE(status) || len > 8) {
    contracts::append_utf8(out, cp);
    return out;
  }
  // U16_NEXT moves i past one or two units and joins surrogate pairs, so the loop header has no
  // step.
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst, i, len, c);
    contracts::append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Labels for the printed reference. An empty label means that the notice does not appear there,
// and format_reference skips it; note_notice_label has text for all six. The switch has no
// default, so a compiler can warn when a notice is added, and the last return covers values
// outside the enum.
std::string_view reference_notice_label(ev::SourceNotice n) {
  switch (n) {
    case ev::SourceNotice::Retracted: return "RETRACTADO";
    case ev::SourceNotice::Preprint: return "preprint (sin revisión por pares)";
    case ev::SourceNotice::Withdrawn: return "RETIRADO";
    case ev::SourceNotice::ExpressionOfConcern:
    case ev::SourceNotice::Corrected:
    case ev::SourceNotice::HasPublishedVersion: return {};
  }
  return {};
}

std::string_view note_notice_label(ev::SourceNotice n) {
  switch (n) {
    case ev::SourceNotice::Retracted: return "RETRACTADO";
    case ev::SourceNotice::ExpressionOfConcern: return "expresión de preocupación";
    case ev::SourceNotice::Corrected: return "con corrección publicada";
    case ev::SourceNotice::Preprint: return "preprint (sin revisión por pares)";
    case ev::SourceNotice::HasPublishedVersion: return "existe versión publicada";
    case ev::SourceNotice::Withdrawn: return "RETIRADO";
  }
  return {};
}

std::string_view provider_label(ev::SourceProvider p) {
  switch (p) {
    case ev::SourceProvider::Pubmed: return "PubMed";
    case ev::SourceProvider::Crossref: return "Crossref";
    case ev::SourceProvider::Openalex: return "OpenAlex";
    case ev::SourceProvider::Orcid: return "ORCID";
    case ev::SourceProvider::Manual: return "entrada manual";
  }
  return {};
}

// Each phrase brings its own leading full stop and no closing one, because provenance_note appends
// it straight after the providers and ends the note itself.
std::string_view validation_phrase(ev::SourceValidationStatus s) {
  switch (s) {
    case ev::SourceValidationStatus::Pending: return ". Validación: pendiente";
    case ev::SourceValidationStatus::Validated: return ". Validación: existencia y metadatos";
    case ev::SourceValidationStatus::NotFound: return ". Validación: NO ENCONTRADA";
    case ev::SourceValidationStatus::Mismatch: return ". Validación: EL IDENTIFICADOR NO COINCIDE";
    case ev::SourceValidationStatus::Unreachable: return ". Validación: no se pudo comprobar";
  }
  return {};
}

std::string_view availability_phrase(ev::TextAvailability t) {
  switch (t) {
    case ev::TextAvailability::MetadataOnly: return ". Texto disponible: solo metadatos";
    case ev::TextAvailability::Abstract: return ". Texto disponible: título y resumen";
    case ev::TextAvailability::FullText: return ". Texto disponible: texto completo aportado";
  }
  return {};
}

bool has_notice(const SourceRecord& s, ev::SourceNotice n) {
  return std::find(s.notices.begin(), s.notices.end(), n) != s.notices.end();
}

// True for empty text too, as the loop then finds nothing to reject. next_cp advances i, so a
// multi-byte character is judged as a whole.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!det::is_white_space(det::next_cp(text, i))) return false;
  }
  return true;
}

// Written out instead of using std::isalnum, which depends on the C locale and is undefined for
// negative char values.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A RIS value has to stay on its line, since a line break inside a title would start a line
// without a tag. White space is therefore collapsed first, and a value with nothing left writes no
// line.
void ris_line(std::string& out, std::string_view tag, std::string_view value) {
  const std::string v = text::squash_ws(value);
  if (v.empty()) return;
  out.append(tag).append("  - ").append(v).append("\r\n");
}

// The value goes in as given: the caller escapes it and keeps its braces balanced, because they
// nest inside the field's own pair. BibTeX accepts the comma after the last field.
void bib_field(std::string& out, std::string_view name, std::string_view value) {
  if (blank(value)) return;
  out.append("  ").append(name).append(" = {").append(value).append("},\n");
}

// "{" and "}" in an address written raw would unbalance the entry.
std::string percent_braces(std::string_view text) {
  // Used for doi and url in place of bib_escape, which would put LaTeX commands into them:
  // "10.1000/a{b}" becomes "10.1000/a%7Bb%7D".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '{') {
      out += "%7B";
    } else if (c == '}') {
      out += "%7D";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The result is a view into text and lives no longer than that buffer. Whole characters are
// counted, so the cut does not fall inside a multi-byte one.
std::string_view char_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) det::next_cp(text, i);
  return text.substr(0, i);
}

// Takes the first alphabetic character of each piece: "Jean-Paul" gives "JP". Other characters
// before the letter are passed over, so "(Ana)" gives "A", and a piece without letters gives
// nothing.
std::string initials(std::string_view given) {
  std::string out;
  bool in_piece_done = false;  // the current piece already gave its letter
  for (std::size_t i = 0; i < given.size();) {
    const char32_t cp = det::next_cp(given, i);
    if (cp == U'-' || det::is_white_space(cp)) {
      in_piece_done = false;
      continue;
    }
    if (in_piece_done || !det::is_alphabetic(cp)) continue;
    out += upper(cp);
    in_piece_done = true;
  }
  return out;
}

// Builds the line from left to right, each optional part bringing its own separators, so a missing
// one leaves no gap. A full record reads like "García A. Título. Revista. 2020;12(3):45-50.
// doi:10.1000/x."
std::string format_reference(const SourceRecord& s) {
  std::string out;
  if (!s.authors.empty()) {
    // A list of exactly six authors appears whole; a seventh is replaced by "et al".
    const std::size_t shown = std::min<std::size_t>(s.authors.size(), 6);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) out += ", ";
      const auto& a = s.authors[i];
      out += a.family;
      if (a.given) out.append(" ").append(initials(*a.given));
    }
    if (s.authors.size() > 6) out += ", et al";
    out += ". ";
  }
  // Full stops at the end of the title are removed before one is added, so "Title." does not
  // become "Title..".
  std::string_view title = s.title;
  while (!title.empty() && title.back() == '.') title.remove_suffix(1);
  out.append(title).append(".");
  if (s.journal) out.append(" ").append(*s.journal).append(".");
  // Volume and pages are printed only along with a year, and an issue only along with a volume.
  if (s.year) {
    out.append(" ").append(std::to_string(*s.year));
    if (s.volume) {
      out.append(";").append(*s.volume);
      if (s.issue) out.append("(").append(*s.issue).append(")");
    }
    if (s.pages) out.append(":").append(*s.pages);
    out += ".";
  }
  if (s.doi) out.append(" doi:").append(*s.doi).append(".");
  if (s.pmid) out.append(" PMID: ").append(*s.pmid).append(".");
  // The address stands in only when neither DOI nor PMID is known. It gets no full stop, which
  // could be taken for a part of it.
  if (!s.doi && !s.pmid && !s.canonical_url.empty()) out.append(" Disponible en: ").append(s.canonical_url);
  std::string labels;
  for (auto n : s.notices) {
    const auto label = reference_notice_label(n);
    if (label.empty()) continue;
    if (!labels.empty()) labels += "; ";
    labels += label;
  }
  if (!labels.empty()) out.append(" [").append(labels).append("]");
  return out;
}

// Folding is done once per record, as the sort compares each one several times. The entries point
// into sources, so the result holds only while that vector is alive and not reallocated.
std::vector<const SourceRecord*> sorted(const std::vector<SourceRecord>& sources) {
  struct Keyed {
    std::string family;
    std::int32_t year;
    std::string title;
    const SourceRecord* record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(sources.size());
  for (const auto& s : sources) {
    keyed.push_back({s.authors.empty() ? std::string() : text::fold(s.authors.front().family), s.year.value_or(0),
                     text::fold(s.title), &s});
  }
  // A named empty string stands in for an absent DOI or PMID. Both branches of the conditional are
  // then lvalues, and std::tie can refer to them without copying.
  static const std::string kEmpty;
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const auto& ra = *a.record;
    const auto& rb = *b.record;
    return std::tie(a.family, a.year, a.title, ra.doi ? *ra.doi : kEmpty, ra.pmid ? *ra.pmid : kEmpty, ra.id) <
           std::tie(b.family, b.year, b.title, rb.doi ? *rb.doi : kEmpty, rb.pmid ? *rb.pmid : kEmpty, rb.id);
  });
  std::vector<const SourceRecord*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.record);
  return out;
}

// The pieces carry their own separators, so their order matters: "Proveedor: PubMed; confirmado
// por Crossref, OpenAlex. Validación: pendiente. Texto disponible: solo metadatos."
std::string provenance_note(const SourceRecord& s) {
  std::string out = "Consultado: ";
  out.append(char_prefix(s.last_checked_at, 10)).append(". Proveedor: ").append(provider_label(s.provider));
  if (!s.confirmed_by.empty()) {
    out += "; confirmado por ";
    for (std::size_t i = 0; i < s.confirmed_by.size(); ++i) {
      if (i > 0) out += ", ";
      out += provider_label(s.confirmed_by[i]);
    }
  }
  out += validation_phrase(s.validation_status);
  out += availability_phrase(s.text_availability);
  if (!s.notices.empty()) {
    out += ". Avisos: ";
    for (std::size_t i = 0; i < s.notices.size(); ++i) {
      if (i > 0) out += ", ";
      out += note_notice_label(s.notices[i]);
    }
  }
  out += ".";
  return out;
}

std::pair<std::string, std::string> page_range(std::string_view pages) {
  std::size_t at = std::string_view::npos;
  std::size_t width = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] == '-') {
      at = i;
      width = 1;
      break;
    }
    // The en dash takes three bytes in UTF-8, so three are compared here and skipped later. Near
    // the end substr returns fewer bytes, which cannot match.
    if (pages.substr(i, 3) == "\u2013") {  // en dash
      at = i;
      width = 3;
      break;
    }
  }
  if (at == std::string_view::npos) return {std::string(pages), ""};
  std::string first(text::trim(pages.substr(0, at)));
  std::string last(text::trim(pages.substr(at + width)));
  // A dash with nothing on one side, as in "12-", is no range: the whole field goes back as the
  // start page, dash included.
  if (first.empty() || last.empty()) return {std::string(pages), ""};
  // Completion needs plain digits on both sides. For "1201-15" the first 4 - 2 = 2 digits of the
  // start go in front, giving "1215"; "S12-8" keeps "8" as its end.
  auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // "201-9" is 201 to 209: the end takes the start's leading digits it leaves out.
  if (digits(first) && digits(last) && last.size() < first.size()) last = first.substr(0, first.size() - last.size()) + last;
  return {std::move(first), std::move(last)};
}

std::string to_ris(const std::vector<SourceRecord>& sources) {
  std::string out;
  for (const SourceRecord* p : sorted(sources)) {
    const auto& s = *p;
    // TY has to open the record, as readers find its start by it. A preprint notice wins over a
    // journal name.
    ris_line(out, "TY", has_notice(s, ev::SourceNotice::Preprint) ? "UNPB" : s.journal ? "JOUR" : "GEN");
    for (const auto& a : s.authors) ris_line(out, "AU", a.given ? a.family + ", " + *a.given : a.family);
    ris_line(out, "TI", s.title);
    if (s.journal) ris_line(out, "JO", *s.journal);
    if (s.year) ris_line(out, "PY", std::to_string(*s.year));
    if (s.volume) ris_line(out, "VL", *s.volume);
    if (s.issue) ris_line(out, "IS", *s.issue);
    if (s.pages) {
      const auto [first, last] = page_range(*s.pages);
      ris_line(out, "SP", first);
      if (!last.empty()) ris_line(out, "EP", last);
    }
    if (s.doi) ris_line(out, "DO", *s.doi);
    if (s.pmid) ris_line(out, "AN", *s.pmid);
    if (s.language) ris_line(out, "LA", *s.language);
    if (s.pmcid) ris_line(out, "C2", *s.pmcid);
    ris_line(out, "UR", s.canonical_url);
    ris_line(out, "Y2", char_prefix(s.last_checked_at, 10));
    ris_line(out, "N1", provenance_note(s));
    // Written directly because ris_line drops a tag without a value, and ER has none.
    out += "ER  - \r\n\r\n";
  }
  return out;
}

std::string bib_escape(std::string_view text) {
  const std::string collapsed = text::squash_ws(text);
  std::string out;
  out.reserve(collapsed.size());
  for (char c : collapsed) {
    // The output is not scanned again, so the backslashes and braces of a replacement are not
    // escaped in turn: "B_{1}" gives "B\_\textbraceleft{}1\textbraceright{}". Going byte by byte
    // suits UTF-8, as the special characters are all ASCII.
    switch (c) {
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
        out += '\\';
        out += c;
        break;
      case '\\': out += "\\textbackslash{}"; break;
      // Typed braces stay visible without unbalancing the field (BibTeX counts escaped braces too).
      case '{': out += "\\textbraceleft{}"; break;
      case '}': out += "\\textbraceright{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      default: out += c;
    }
  }
  return out;
}

std::string bib_key(const SourceRecord& s) {
  std::string author;
  // Spaces, hyphens and letters still outside ASCII after folding are dropped, which joins a
  // compound name into one run.
  for (char c : text::fold(s.authors.empty() ? std::string_view("anon") : std::string_view(s.authors.front().family))) {
    if (ascii_alnum(c)) author += c;
  }
  if (author.empty()) author = "anon";
  std::string word;
  const std::string title = text::fold(s.title);
  std::string piece;
  // The loop runs one step past the end so that a word closing the title is measured too; the
  // bound is tested before title[i] is read. "Art of healing" passes over its first two words and
  // takes the third.
  for (std::size_t i = 0; i <= title.size(); ++i) {
    if (i < title.size() && ascii_alnum(title[i])) {
      piece += title[i];
      continue;
    }
    if (piece.size() >= 4) {
      word = piece;
      break;
    }
    piece.clear();
  }
  if (word.empty()) word = "ref";
  return author + (s.year ? std::to_string(*s.year) : std::string()) + word;
}

std::string to_bibtex(const std::vector<SourceRecord>& sources) {
  std::string out;
  // counts says how often a base key has come up, while used holds the final keys. Both are
  // needed, as a suffixed key can equal another record's base.
  std::map<std::string, std::size_t> counts;
  std::set<std::string> used;
  for (const SourceRecord* p : sorted(sources)) {
    const auto& s = *p;
    const std::string base = bib_key(s);
    std::size_t& count = counts[base];
    std::string key = base;
    // The first entry keeps the bare base and the second gets "b", since count is then 1:
    // "ruiz2020heart", "ruiz2020heartb". From count 25 on the letter stays "z".
    if (count > 0) key += static_cast<char>('a' + std::min<std::size_t>(count, 25));
    ++count;
    // Past "z", or when another base key already produced this one, further letters until unused.
    while (used.count(key) != 0) {
      std::string next;
      for (char c = 'a'; c <= 'z'; ++c) {
        if (used.count(key + c) == 0) {
          next = key + c;
          break;
        }
      }
      // With all 26 letters taken the key grows by a "z" that is itself in use, so the loop goes
      // on with a longer key. It ends because used is finite.
      key = next.empty() ? key + 'z' : next;
    }
    used.insert(key);

    // An article entry requires a journal in BibTeX, so records without one become misc.
    const bool misc = !s.journal || has_notice(s, ev::SourceNotice::Preprint);
    out.append("@").append(misc ? "misc" : "article").append("{").append(key).append(",\n");
    std::string authors;
    for (std::size_t i = 0; i < s.authors.size(); ++i) {
      const auto& a = s.authors[i];
      if (i > 0) authors += " and ";
      // BibTeX splits the list at " and " and reads "family, given". A name without a given part,
      // such as a group's, is wrapped in braces so that it counts as one unit and is not split at
      // its spaces.
      if (a.given) {
        authors.append(bib_escape(a.family)).append(", ").append(bib_escape(*a.given));
      } else {
        authors.append("{").append(bib_escape(a.family)).append("}");
      }
    }
    bib_field(out, "author", authors);
    // The inner braces keep bibliography styles from changing the title's capitals.
    bib_field(out, "title", "{" + bib_escape(s.title) + "}");
    if (s.journal) bib_field(out, "journal", bib_escape(*s.journal));
    if (s.year) bib_field(out, "year", std::to_string(*s.year));
    if (s.volume) bib_field(out, "volume", bib_escape(*s.volume));
    if (s.issue) bib_field(out, "number", bib_escape(*s.issue));
    if (s.pages) bib_field(out, "pages", bib_escape(*s.pages));
    if (s.doi) bib_field(out, "doi", percent_braces(*s.doi));
    if (s.pmid) bib_field(out, "pmid", *s.pmid);
    bib_field(out, "url", percent_braces(s.canonical_url));
    bib_field(out, "urldate", char_prefix(s.last_checked_at, 10));
    bib_field(out, "note", bib_escape(provenance_note(s)));
    out += "}\n\n";
  }
  return out;
}

std::string to_vancouver(const std::vector<SourceRecord>& sources) {
  std::string out;
  std::size_t n = 0;
  for (const SourceRecord* p : sorted(sources)) {
    // The break goes in front of each entry but the first, which leaves none at the end.
    if (n > 0) out += '\n';
    out.append(std::to_string(++n)).append(". ").append(format_reference(*p));
  }
  return out;
}

}  // namespace evidence::export_
