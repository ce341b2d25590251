// Reference lines, initials, reference order, provenance notes and the RIS, BibTeX and Vancouver
// texts, checked against texts written out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "evidence/export/references.hpp"

namespace export_references_test {

namespace {

namespace ev = contracts::evidence;
namespace ex = evidence::export_;
using ev::SourceRecord;

// Builds an author from a family name and an optional given name and leaves the third member
// empty. Without a given name the author is one undivided name, which the cases below use for
// collective authors such as "Grupo SEC".
ev::Author author(std::string family, std::optional<std::string> given = std::nullopt) {
  return ev::Author{std::move(family), std::move(given), std::nullopt};
}

// The example source: two authors, full bibliographic data, retracted.
SourceRecord example() {
  SourceRecord s;
  s.id = "src-1";
  s.provider = ev::SourceProvider::Pubmed;
  s.confirmed_by = {ev::SourceProvider::Crossref, ev::SourceProvider::Openalex};
  // The title already ends in a full stop. The reference line strips it and adds its own, so
  // exactly one is printed, while RIS writes the title as it stands.
  s.title = "Effect of X on Y.";
  s.authors = {author("García López", "José María"), author("O'Brien", "Anne-Marie")};
  s.journal = "Rev Esp Cardiol";
  s.year = 2021;
  s.volume = "74";
  s.issue = "3";
  // An abbreviated range: the reference line and BibTeX print "201-9" unchanged, but RIS needs
  // separate first and last pages and expands it to 201 and 209.
  s.pages = "201-9";
  s.doi = "10.1234/abcd.5678";
  s.pmid = "12345678";
  // Set together with a DOI on purpose: the reference line leaves the address out when there is an
  // identifier, while RIS and BibTeX print both.
  s.canonical_url = "https://doi.org/10.1234/abcd.5678";
  s.notices = {ev::SourceNotice::Retracted};
  s.validation_status = ev::SourceValidationStatus::Validated;
  s.text_availability = ev::TextAvailability::Abstract;
  // A full timestamp. The notes and the RIS and BibTeX access dates are expected to show only its
  // first ten characters, 2025-03-04.
  s.last_checked_at = "2025-03-04T05:06:07Z";
  return s;
}

// A bare manual source with only a title.
SourceRecord bare(std::string title = "Title") {
  // The provider, validation status and text availability keep the defaults of SourceRecord. The
  // provenance note words these as "entrada manual", "pendiente" and "solo metadatos", so a
  // changed default would break the note, RIS and BibTeX texts below.
  SourceRecord s;
  s.id = "m";
  s.title = std::move(title);
  s.last_checked_at = "2025-01-02T00:00:00Z";
  return s;
}

// Fixes the order of the parts: authors, title, journal, year;volume(issue):pages, DOI, PMID and
// last the notices in square brackets. Each given name is cut to initials, so "José María" becomes
// JM and "Anne-Marie" becomes AM, with no full stops between them.
TEST(ReferenceLine, ExampleSourceGivesTheDocumentedLine) {
  EXPECT_EQ(ex::format_reference(example()),
            "García López JM, O'Brien AM. Effect of X on Y. Rev Esp Cardiol. 2021;74(3):201-9. "
            "doi:10.1234/abcd.5678. PMID: 12345678. [RETRACTADO]");
}

// Each case starts from the bare record, whose line is "Title.", and changes only what its name
// says. Any other difference in the expected text therefore comes from that one change.
TEST(ReferenceLine, PartsTable) {
  struct Case {
    const char* name;
    SourceRecord source;
    std::string expected;
  };
  // Takes the change as a generic parameter because each lambda has its own type. It works on a
  // fresh bare record and returns it by value, so no case can affect another.
  auto with = [](auto change) {
    SourceRecord s = bare();
    change(s);
    return s;
  };
  std::vector<ev::Author> seven;
  // Gives the authors "A x" to "G x". The limit is six names: the first six are printed in full,
  // and with the seventh the line still shows six and then "et al". The lower-case given name also
  // shows that initials are put in upper case.
  for (char c = 'A'; c <= 'G'; ++c) seven.push_back(author(std::string(1, c), "x"));
  const std::vector<Case> cases{
      {"six authors, no et al",
       with([&](SourceRecord& s) { s.authors.assign(seven.begin(), seven.begin() + 6); }),
       "A X, B X, C X, D X, E X, F X. Title."},
      {"seven authors end in et al", with([&](SourceRecord& s) { s.authors = seven; }),
       "A X, B X, C X, D X, E X, F X, et al. Title."},
      {"no given name", with([](SourceRecord& s) { s.authors = {author("Grupo SEC")}; }), "Grupo SEC. Title."},
      {"given name without initials leaves a blank", with([](SourceRecord& s) { s.authors = {author("Ruiz", "..")}; }),
       "Ruiz . Title."},
      {"hyphenated lower-case given name", with([](SourceRecord& s) { s.authors = {author("Blanc", "jean-pierre")}; }),
       "Blanc JP. Title."},
      {"trailing full stops stripped", with([](SourceRecord& s) { s.title = "Title..."; }), "Title."},
      {"question mark kept", with([](SourceRecord& s) { s.title = "Why?"; }), "Why?."},
      {"only full stops", with([](SourceRecord& s) { s.title = ".."; }), "."},
      {"empty journal still counts", with([](SourceRecord& s) { s.journal = ""; }), "Title. ."},
      {"year alone", with([](SourceRecord& s) { s.year = 2020; }), "Title. 2020."},
      {"volume and pages", with([](SourceRecord& s) { s.year = 2020; s.volume = "12"; s.pages = "45-67"; }),
       "Title. 2020;12:45-67."},
      {"volume and issue", with([](SourceRecord& s) { s.year = 2020; s.volume = "12"; s.issue = "2"; }),
       "Title. 2020;12(2)."},
      {"volume alone", with([](SourceRecord& s) { s.year = 2020; s.volume = "12"; }), "Title. 2020;12."},
      {"pages only", with([](SourceRecord& s) { s.year = 2020; s.pages = "45-67"; }), "Title. 2020:45-67."},
      {"issue without volume hidden", with([](SourceRecord& s) { s.year = 2020; s.issue = "4"; }), "Title. 2020."},
      {"issue and pages without volume", with([](SourceRecord& s) { s.year = 2020; s.issue = "4"; s.pages = "9"; }),
       "Title. 2020:9."},
      {"no year hides the block",
       with([](SourceRecord& s) {
         // Volume, issue and pages are all present, but the block is built around the year.
         // Without a year none of the three is printed, while the journal and DOI still are.
         s.journal = "J";
         s.volume = "1";
         s.issue = "2";
         s.pages = "3";
         s.doi = "10.1/x";
       }),
       "Title. J. doi:10.1/x."},
      {"empty DOI hides the address",
       with([](SourceRecord& s) {
         // Presence decides here, not content: a DOI that is set but empty still prints "doi:."
         // and still counts as an identifier, so the address is left out. The empty journal case
         // above follows the same rule and prints a lone full stop.
         s.doi = "";
         s.canonical_url = "https://x.org/a";
       }),
       "Title. doi:."},
      {"address when no identifier", with([](SourceRecord& s) { s.canonical_url = "https://x.org/a"; }),
       "Title. Disponible en: https://x.org/a"},
      {"address then notices",
       with([](SourceRecord& s) {
         // The address is the one part printed without a closing full stop, so that the stop is
         // not read as part of the link. The notices follow it after a single space.
         s.canonical_url = "https://x.org/a";
         s.notices = {ev::SourceNotice::Withdrawn};
       }),
       "Title. Disponible en: https://x.org/a [RETIRADO]"},
      {"PMID alone hides the address",
       with([](SourceRecord& s) {
         // Either identifier is enough to hide the address; a DOI is not needed.
         s.pmid = "1";
         s.canonical_url = "https://x.org/a";
       }),
       "Title. PMID: 1."},
      {"two labelled notices",
       with([](SourceRecord& s) { s.notices = {ev::SourceNotice::Retracted, ev::SourceNotice::Preprint}; }),
       "Title. [RETRACTADO; preprint (sin revisión por pares)]"},
      {"unlabelled notices add nothing",
       with([](SourceRecord& s) {
         // These three notices have no label in the reference line, so not even empty brackets may
         // appear. The provenance note does put all three into words, as its own table shows.
         s.notices = {ev::SourceNotice::Corrected, ev::SourceNotice::ExpressionOfConcern,
                      ev::SourceNotice::HasPublishedVersion};
       }),
       "Title."},
  };
  // All cases run even when one fails, and the case name in the message tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(ex::format_reference(c.source), c.expected) << c.name;
}

// Words are split at white space and hyphens, and each gives its first letter in upper case.
// Leading punctuation is skipped, so "(Ana)" gives A, and a word without letters, such as "1984",
// gives nothing. Particles count too: "María de los Ángeles" is MDLÁ. Upper-casing can lengthen
// the text, as "ßen" gives SS.
TEST(ReferenceLine, Initials) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"José María", "JM"},
      {"Anne-Marie", "AM"},
      {"J. R.", "JR"},
      {"María de los Ángeles", "MDLÁ"},
      {"juan", "J"},
      {"(Ana)", "A"},
      {"ßen", "SS"},
      {"álvaro", "Á"},
      {"a\xCC\x81lvaro", "A"},           // a decomposed accent is not a letter
      {"  Ana\t--Luz\xC2\xA0Sol  ", "ALS"},  // runs of separators, a no-break space
      {"1984 Ana", "A"},
      {"", ""},
      {"Ñandú", "Ñ"},
      {"ıvan", "I"},  // dotless i, root locale
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(ex::initials(given), expected) << given;
}

TEST(ReferenceOrder, FoldedFirstAuthorThenYearTitleDoiPmidId) {
  // Builds a record with just the fields the order looks at. An empty family name means no author
  // at all rather than an author with an empty name, and an empty year leaves the field unset.
  auto src = [](std::string id, std::string family, std::optional<int> year, std::string title = "T") {
    SourceRecord s = bare(std::move(title));
    s.id = std::move(id);
    if (!family.empty()) s.authors = {author(std::move(family))};
    if (year) s.year = *year;
    return s;
  };
  std::vector<SourceRecord> in{
      src("bravo", "Bravo", 2020),
      src("alvarez", "Álvarez", 2020),
      src("abad", "Abad", 2020),
      src("noauthor", "", 2030),
      src("abad-noyear", "Abad", std::nullopt),
      src("abad-2019-b", "abad", 2019, "b"),
      src("abad-2019-a", "Abad", 2019, "\xC3\x81 title"),  // "Á title" folds before "b"
      src("id-b", "Zeta", 1),
      src("id-a", "Zeta", 1),
  };
  in.push_back(in.front());  // the same record twice keeps input order
  in.back().id = "bravo";
  // Entries 7 and 8 are "id-b" and "id-a". They already share author, year and title; giving them
  // the same DOI and PMID leaves only the id to decide, so "id-a" must come first although it was
  // added later.
  in[7].doi = "10.2/b";
  in[8].doi = "10.2/b";
  in[8].pmid = "1";
  in[7].pmid = "1";
  std::vector<std::string> ids;
  for (const auto* p : ex::sorted(in)) ids.push_back(p->id);
  // A missing author sorts before any name, and a missing year before any year. Names are compared
  // folded, so "abad" and "Abad" are equal and the year and title decide between them, and
  // "Álvarez" stands between Abad and Bravo instead of after Zeta.
  EXPECT_EQ(ids, (std::vector<std::string>{"noauthor", "abad-noyear", "abad-2019-a", "abad-2019-b", "abad", "alvarez",
                                           "bravo", "bravo", "id-a", "id-b"}));
  // The result holds pointers to the caller's records and no copies, so the input must outlive it
  // and must not be resized while it is in use.
  const auto order = ex::sorted(in);
  // Both "bravo" records are equal in each sort key, so their ids cannot tell them apart.
  // Comparing addresses shows that the one at index 0 stays ahead of its copy at index 9.
  EXPECT_EQ(order[6], &in[0]) << "stable, and pointers into the input";
  EXPECT_EQ(order[7], &in[9]);
  EXPECT_TRUE(ex::sorted({}).empty());
}

TEST(ProvenanceNote, Table) {
  // With no confirming providers and no notices, the "confirmado por" part and the whole "Avisos"
  // sentence are left out instead of being printed empty.
  SourceRecord manual = bare();
  SourceRecord notices = bare();
  notices.notices = {ev::SourceNotice::Corrected, ev::SourceNotice::HasPublishedVersion};
  SourceRecord short_date = bare();
  // Shorter than a date: the cut to ten characters must take what is there, so the note says
  // "Consultado: 2025." and does not fail.
  short_date.last_checked_at = "2025";
  short_date.validation_status = ev::SourceValidationStatus::Mismatch;
  short_date.text_availability = ev::TextAvailability::FullText;
  short_date.provider = ev::SourceProvider::Orcid;
  SourceRecord unreachable = bare();
  unreachable.validation_status = ev::SourceValidationStatus::Unreachable;
  unreachable.provider = ev::SourceProvider::Crossref;
  unreachable.confirmed_by = {ev::SourceProvider::Pubmed};
  // The notices are listed in the order the record holds them, not by gravity: the retraction
  // comes last here because it was added last. They are joined by commas, whereas the reference
  // line uses semicolons.
  unreachable.notices = {ev::SourceNotice::ExpressionOfConcern, ev::SourceNotice::Preprint,
                         ev::SourceNotice::Withdrawn, ev::SourceNotice::Retracted};
  SourceRecord not_found = bare();
  not_found.validation_status = ev::SourceValidationStatus::NotFound;
  not_found.provider = ev::SourceProvider::Openalex;
  const std::vector<std::pair<SourceRecord, std::string>> cases{
      {example(),
       "Consultado: 2025-03-04. Proveedor: PubMed; confirmado por Crossref, OpenAlex. Validación: existencia y "
       "metadatos. Texto disponible: título y resumen. Avisos: RETRACTADO."},
      {manual, "Consultado: 2025-01-02. Proveedor: entrada manual. Validación: pendiente. Texto disponible: solo "
               "metadatos."},
      {notices,
       "Consultado: 2025-01-02. Proveedor: entrada manual. Validación: pendiente. Texto disponible: solo metadatos. "
       "Avisos: con corrección publicada, existe versión publicada."},
      {short_date, "Consultado: 2025. Proveedor: ORCID. Validación: EL IDENTIFICADOR NO COINCIDE. Texto disponible: "
                   "texto completo aportado."},
      {unreachable,
       "Consultado: 2025-01-02. Proveedor: Crossref; confirmado por PubMed. Validación: no se pudo comprobar. Texto "
       "disponible: solo metadatos. Avisos: expresión de preocupación, preprint (sin revisión por pares), RETIRADO, "
       "RETRACTADO."},
      {not_found, "Consultado: 2025-01-02. Proveedor: OpenAlex. Validación: NO ENCONTRADA. Texto disponible: solo "
                  "metadatos."},
  };
  for (const auto& [s, expected] : cases) EXPECT_EQ(ex::provenance_note(s), expected);
  // The two notices that the note has just put into words leave the reference line unchanged, so a
  // reader learns of them only through the note.
  EXPECT_EQ(ex::format_reference(notices), "Title.");
}

TEST(Ris, RecordsInReferenceOrderWithCrLf) {
  SourceRecord a = example();
  a.pmcid = "PMC99";
  a.language = "spa";
  // A line break inside a value would end the RIS line early and leave the rest without a tag.
  // Runs of white space, including the line feed and the tab, must therefore collapse to one
  // space.
  a.title = "Effect  of\nX\ton Y.";
  // A nearly empty record: no title means no TI line, and no journal means the type GEN instead of
  // JOUR.
  SourceRecord b = bare("");
  b.id = "b";
  b.authors = {author("Abad")};
  // An empty date drops the Y2 line, but the note is still written, with nothing after
  // "Consultado:".
  b.last_checked_at = "";
  b.canonical_url = "https://x.org/b";
  // Abad sorts before García López, so the second record comes first. Every line ends in CR LF,
  // and after the ER line, which keeps its trailing space, an empty line closes each record, the
  // last one included.
  const std::string expected =
      "TY  - GEN\r\n"
      "AU  - Abad\r\n"
      "UR  - https://x.org/b\r\n"
      "N1  - Consultado: . Proveedor: entrada manual. Validación: pendiente. Texto disponible: solo metadatos.\r\n"
      "ER  - \r\n"
      "\r\n"
      "TY  - JOUR\r\n"
      "AU  - García López, José María\r\n"
      "AU  - O'Brien, Anne-Marie\r\n"
      "TI  - Effect of X on Y.\r\n"
      "JO  - Rev Esp Cardiol\r\n"
      "PY  - 2021\r\n"
      "VL  - 74\r\n"
      "IS  - 3\r\n"
      "SP  - 201\r\n"
      "EP  - 209\r\n"
      "DO  - 10.1234/abcd.5678\r\n"
      "AN  - 12345678\r\n"
      "LA  - spa\r\n"
      "C2  - PMC99\r\n"
      "UR  - https://doi.org/10.1234/abcd.5678\r\n"
      "Y2  - 2025-03-04\r\n"
      "N1  - Consultado: 2025-03-04. Proveedor: PubMed; confirmado por Crossref, OpenAlex. Validación: existencia y "
      "metadatos. Texto disponible: título y resumen. Avisos: RETRACTADO.\r\n"
      "ER  - \r\n"
      "\r\n";
  EXPECT_EQ(ex::to_ris({a, b}), expected);
  // The same text for the opposite input order shows that the records are sorted before writing,
  // so callers need not sort them.
  EXPECT_EQ(ex::to_ris({b, a}), expected);
  EXPECT_EQ(ex::to_ris({}), "");

  SourceRecord preprint = bare();
  preprint.journal = "J";
  preprint.notices = {ev::SourceNotice::Preprint};
  // The first 12 characters are the type line with its CR LF. The journal alone would make this
  // JOUR; the preprint notice takes precedence.
  EXPECT_EQ(ex::to_ris({preprint}).substr(0, 12), "TY  - UNPB\r\n");
}

TEST(BibTex, EntryFieldsAndEscaping) {
  SourceRecord a = example();
  // Ordinary text fields are escaped for LaTeX: percent, ampersand and underscore get a backslash,
  // and braces become named commands.
  a.journal = "Rev 100% & Co_ {X}";
  // DOI and address are not escaped like text, because a backslash would change the identifier.
  // Only the braces are percent-encoded: "%{c}" becomes "%%7Bc%7D", with the percent sign that was
  // already there left alone.
  a.doi = "10.1/a_b%{c}";
  a.canonical_url = "https://x.org/a_b%20{c}";
  // An author without a given name is wrapped in a second pair of braces, so that BibTeX does not
  // split "Grupo SEC" into a first and a last name. The backslash must be replaced without its own
  // new braces being escaped again.
  a.authors.push_back(author("Grupo \\ SEC"));
  // White space collapses as in RIS. The title is written in double braces, which keep BibTeX
  // styles from changing its capitals.
  a.title = "Effect\n of  X";
  const std::string expected =
      "@article{garcialopez2021effect,\n"
      "  author = {García López, José María and O'Brien, Anne-Marie and {Grupo \\textbackslash{} SEC}},\n"
      "  title = {{Effect of X}},\n"
      "  journal = {Rev 100\\% \\& Co\\_ \\textbraceleft{}X\\textbraceright{}},\n"
      "  year = {2021},\n"
      "  volume = {74},\n"
      "  number = {3},\n"
      "  pages = {201-9},\n"
      "  doi = {10.1/a_b%%7Bc%7D},\n"
      "  pmid = {12345678},\n"
      "  url = {https://x.org/a_b%20%7Bc%7D},\n"
      "  urldate = {2025-03-04},\n"
      "  note = {Consultado: 2025-03-04. Proveedor: PubMed; confirmado por Crossref, OpenAlex. Validación: existencia "
      "y metadatos. Texto disponible: título y resumen. Avisos: RETRACTADO.},\n"
      "}\n\n";
  EXPECT_EQ(ex::to_bibtex({a}), expected);

  // The least a record can hold: the key falls back to "anonref", the title field is written even
  // when empty, and the access date is dropped. Without a journal the entry type is misc.
  SourceRecord empty = bare("");
  empty.last_checked_at = "";
  EXPECT_EQ(ex::to_bibtex({empty}),
            "@misc{anonref,\n"
            "  title = {{}},\n"
            "  note = {Consultado: . Proveedor: entrada manual. Validación: pendiente. Texto disponible: solo "
            "metadatos.},\n"
            "}\n\n");
  SourceRecord preprint = bare();
  preprint.journal = "J";
  preprint.notices = {ev::SourceNotice::Preprint};
  // As in RIS, the preprint notice outweighs the journal, which alone would give an article entry.
  EXPECT_EQ(ex::to_bibtex({preprint}).substr(0, 6), "@misc{");
  EXPECT_EQ(ex::to_bibtex({}), "");
  // Blanks at both ends are removed and the tab, line feed and space in the middle become one
  // space. The commands end in an empty pair of braces, so that LaTeX does not read the next
  // letter as part of the command name.
  EXPECT_EQ(ex::bib_escape(" a#b$c~d^e\t\n f "), "a\\#b\\$c\\textasciitilde{}d\\textasciicircum{}e f");
  // Each brace is escaped on its own, without looking for its partner, so unbalanced input cannot
  // leave the surrounding field open.
  EXPECT_EQ(ex::bib_escape("{COVID}-19 }x{"), "\\textbraceleft{}COVID\\textbraceright{}-19 \\textbraceright{}x\\textbraceleft{}");
}

// A last page with fewer digits than the first takes over the missing leading ones: for "1234-56"
// the leading 12 is put before 56, giving 1256. An equally long or longer one, as in "10-1000", is
// kept. An en dash and blanks around the hyphen also separate, but if either side is empty the
// whole text is returned as the first page.
TEST(Ris, PageRanges) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"101-110", "101", "110"}, {"201-9", "201", "209"}, {"1234-56", "1234", "1256"},
      {"e1234", "e1234", ""},    {"S12-S15", "S12", "S15"}, {"12\u201315", "12", "15"},
      {"12 - 15", "12", "15"},   {"-5", "-5", ""},          {"7-", "7-", ""},
      {"10-1000", "10", "1000"},
  };
  for (const auto& [pages, first, last] : cases) {
    EXPECT_EQ(ex::page_range(pages), std::make_pair(first, last)) << pages;
  }
}

TEST(BibTex, BaseKeys) {
  auto src = [](std::vector<ev::Author> authors, std::optional<int> year, std::string title) {
    SourceRecord s = bare(std::move(title));
    s.authors = std::move(authors);
    if (year) s.year = *year;
    return s;
  };
  // The key is the folded family name without blanks, then the year, then the first usable title
  // word. "The" is passed over, so "effect" is taken.
  EXPECT_EQ(ex::bib_key(src({author("García López")}, 2021, "The Effect of X on Y")), "garcialopez2021effect");
  // Accents are folded to plain letters instead of being dropped: ñ becomes n.
  EXPECT_EQ(ex::bib_key(src({author("Núñez")}, 2020, "Effect of X")), "nunez2020effect");
  // A name in Cyrillic leaves nothing usable after folding, so it is treated like a missing
  // author.
  EXPECT_EQ(ex::bib_key(src({author("Иванов")}, 2020, "Effect")), "anon2020effect");
  // Each part has its own fallback: no author gives "anon", no year gives nothing, and a title
  // with only one-letter words gives "ref".
  EXPECT_EQ(ex::bib_key(src({}, std::nullopt, "a b c")), "anonref");
  // Apostrophe and hyphen vanish from the name, while the minus sign of the year stays. The title
  // splits at hyphens and underscores into x, ray, 2019 and data; the first two are passed over
  // and 2019 is taken.
  EXPECT_EQ(ex::bib_key(src({author("O'Brien-Smith")}, -5, "x-ray_2019 data")), "obriensmith-52019");
}

TEST(BibTex, KeysAreUniqueWithinOneText) {
  std::vector<SourceRecord> three;
  for (const char* t : {"Effect a", "Effect b", "Effect c"}) {
    SourceRecord s = bare(t);
    s.authors = {author("García López")};
    s.year = 2021;
    s.journal = "J";
    three.push_back(s);
  }
  // Collects the entry keys in order, reading from the brace after each "@" to the next comma.
  // This works only while no field value contains an "@", which holds for the records used here.
  auto keys = [](const std::string& bib) {
    std::vector<std::string> out;
    for (std::size_t at = bib.find('@'); at != std::string::npos; at = bib.find('@', at + 1)) {
      const auto open = bib.find('{', at);
      out.push_back(bib.substr(open + 1, bib.find(',', open) - open - 1));
    }
    return out;
  };
  // Suffixes are handed out in reference order, not input order. "Effect a" sorts first and keeps
  // the plain key although it was passed second, so the keys do not depend on how the caller
  // arranged the records.
  EXPECT_EQ(keys(ex::to_bibtex({three[2], three[0], three[1]})),
            (std::vector<std::string>{"garcialopez2021effect", "garcialopez2021effectb", "garcialopez2021effectc"}));

  // The same source 28 times: b to z, then further letters once "z" is taken.
  std::vector<SourceRecord> many(28, bare("Same"));
  const auto k = keys(ex::to_bibtex(many));
  ASSERT_EQ(k.size(), 28u);
  // The first use of a key has no suffix and the second gets b, so index n has the n-th letter
  // after a: index 24 is y and index 25 is z.
  EXPECT_EQ(k[0], "anonsame");
  EXPECT_EQ(k[1], "anonsameb");
  EXPECT_EQ(k[24], "anonsamey");
  EXPECT_EQ(k[25], "anonsamez");
  // After z the suffix grows instead of wrapping round: z stays and a further letter follows, this
  // time starting at a.
  EXPECT_EQ(k[26], "anonsameza");
  EXPECT_EQ(k[27], "anonsamezb");

  // A base key that equals another base key plus its suffix.
  SourceRecord effect = bare("Effect");
  SourceRecord effectb = bare("Effectb");
  // The second "Effect" has already taken "anoneffectb", which is also the plain key of "Effectb".
  // That record must move on to "anoneffectba", so uniqueness is checked against all keys given
  // out and not just against equal base keys.
  EXPECT_EQ(keys(ex::to_bibtex({effect, effect, effectb})),
            (std::vector<std::string>{"anoneffect", "anoneffectb", "anoneffectba"}));
}

TEST(Vancouver, NumberedInReferenceOrderWithoutFinalLineFeed) {
  // The three records have neither author nor year, so the title alone decides the order.
  SourceRecord b = bare("Beta");
  b.id = "b";
  SourceRecord a = bare("Alpha");
  a.id = "a";
  SourceRecord c = bare("Gamma");
  c.id = "c";
  // The numbers follow the sorted position, not the input position. Line feeds stand only between
  // entries, so a caller adding more text must supply its own.
  EXPECT_EQ(ex::to_vancouver({c, a, b}), "1. Alpha.\n2. Beta.\n3. Gamma.");
  EXPECT_EQ(ex::to_vancouver({}), "");
}

}  // namespace

}  // namespace export_references_test
