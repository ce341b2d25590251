// The evidence records' JSON forms: golden compact texts checked by hand against the records' key
// tables, the value form's key order, one table of refused and accepted inputs per record, the
// display names, and the guardian watch reader's fixed messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace evidence_records_test {

namespace {

using namespace contracts::evidence;
namespace json = contracts::json;
using json_checks::keys_of;
using json_checks::text_error;
using ordered = nlohmann::ordered_json;

// ---- golden texts (frozen; every key, declaration order, null for none, [] for empty) --------------

const std::string kAuthorFull = R"({"family":"García","given":"Ana","orcid":"0000-0002-1825-0097"})";
// Serves both as the second author inside kSource and as a text read on its own. The absent given
// name and ORCID are written as null, so the short object {"family":...} is accepted on reading
// but is not what the writer produces.
const std::string kAuthorOnlyFamily = R"({"family":"WHO Study Group","given":null,"orcid":null})";

// Holds all 28 members of a source, with both author texts spliced in. Member order matters twice:
// golden() compares the written text byte for byte, and as_array() turns this order into the
// positional form. These strings are initialised in the order they stand in the file, so a
// constant used inside another must be defined above it.
const std::string kSource =
    R"({"id":"s1","provider":"PUBMED","confirmed_by":["CROSSREF","OPENALEX"],)"
    R"("title":"Reducción de sal y tensión arterial","authors":[)" + kAuthorFull + "," + kAuthorOnlyFamily +
    R"(],"journal":"BMJ","year":2013,"volume":"346","issue":"7903","pages":"f1326-f1326",)"
    R"("doi":"10.1136/bmj.f1326","pmid":"23558163","pmcid":"PMC3816263","openalex_id":"W2050000000",)"
    R"("canonical_url":"https://pubmed.ncbi.nlm.nih.gov/23558163/","abstract_text":"Objetivo: evaluar.",)"
    R"("publication_types":["Journal Article","Meta-Analysis"],"evidence_type":"META_ANALYSIS",)"
    R"("text_availability":"ABSTRACT","license":"CC BY","notices":["CORRECTED","CORRECTED"],)"
    R"("validation_status":"VALIDATED","validation_level":"EXISTENCE_METADATA",)"
    R"("retrieved_at":"2025-01-01T10:00:00Z","last_checked_at":"2025-02-01T10:00:00.5Z","version":3,)"
    R"("language":"eng","funders":["NIHR"]})";

// A declared source with every optional value absent: twelve nulls.
const std::string kBlankSource =
    R"({"id":"s0","provider":"MANUAL","confirmed_by":[],"title":"","authors":[],"journal":null,"year":null,)"
    R"("volume":null,"issue":null,"pages":null,"doi":null,"pmid":null,"pmcid":null,"openalex_id":null,)"
    R"("canonical_url":"","abstract_text":null,"publication_types":[],"evidence_type":"UNKNOWN",)"
    R"("text_availability":"METADATA_ONLY","license":null,"notices":[],"validation_status":"PENDING",)"
    R"("validation_level":"NONE","retrieved_at":"2025-01-01T10:00:00Z","last_checked_at":"2025-01-01T10:00:00Z",)"
    R"("version":1,"language":null,"funders":[]})";

// One affiliation and one work, which is the whole of kBlankSource. The rows for this record
// replace /works/0 and /affiliations/0, so both lists need at least one element here.
const std::string kImport =
    R"({"orcid_id":"0000-0002-1825-0097","full_name":null,"affiliations":[{"organization":"Hospital Clínico",)"
    R"("role":"Cardióloga","department":null,"start_year":2015,"end_year":null,"origin":"ORCID"}],"works":[)" +
    kBlankSource +
    R"(],"unresolved_titles":["DOI 10.1000/xyz: no encontrado"],"fetched_at":"2025-03-01T09:00:00Z"})";

// The five optional members are null. The same text is read alone, as the one finding of kClaim
// and as the piece finding of the report, so a change here alters those expected texts too.
const std::string kFinding =
    R"({"id":"f1","rule":"NO_EVIDENCE","severity":"REVIEW","message":"La afirmación no tiene fuente.",)"
    R"("claim_id":null,"source_id":null,"sentence":null,"suggestion":null,"detector":"rules","resolved":false,)"
    R"("resolution_note":null})";

// The written form of a default ClaimStructure. kClaim embeds it, which is how the claim test can
// compare the parsed structure with ClaimStructure{}.
const std::string kEmptyStructure =
    R"({"population":null,"intervention":null,"comparator":null,"outcome":null,"absolute_effect":null,)"
    R"("relative_effect":null,"timeframe":null,"uncertainty":null})";

// Names source s1 at version 3, the same id and version that kSource carries. The tests read the
// two texts separately, so nothing here enforces the match.
const std::string kLink = R"({"source_id":"s1","evidence_span_id":null,"relation":"SUPPORTS","source_version":3})";

// A claim of a script (no piece), an empty structure, one link without a span and one finding.
const std::string kClaim =
    R"({"id":"c1","piece_id":null,"script_id":"sc1","script_block_id":"b1","media_time_range":null,)"
    R"("session_id":null,"text":"La sal sube la tensión arterial.","kind":"FACTUAL","structure":)" +
    kEmptyStructure + R"(,"evidence_type":"UNKNOWN","links":[)" + kLink +
    R"(],"status":"REVISAR","validation_level":"NONE","findings":[)" + kFinding +
    R"(],"needs_rereview":false,"reviewed_fingerprint":null,"created_at":"2025-01-01T10:00:00Z",)"
    R"("updated_at":"2025-01-02T10:00:00Z","detected_text":"La sal sube la tensión.")"
    R"(})";

// A claim of a transcript at the edges of the nanosecond range.
const std::string kSpokenClaim =
    R"({"id":"c2","piece_id":"p1","script_id":null,"script_block_id":null,)"
    R"("media_time_range":{"start_ns":-9223372036854775808,"end_ns":9223372036854775807},"session_id":"rs1",)"
    R"("text":"Quizá ayude.","kind":"INTERPRETATION","structure":{"population":"adultos","intervention":null,)"
    R"("comparator":null,"outcome":null,"absolute_effect":"5 mmHg","relative_effect":null,"timeframe":"6 meses",)"
    R"("uncertainty":null},"evidence_type":"META_ANALYSIS","links":[{"source_id":"s1","evidence_span_id":"e1",)"
    R"("relation":"PARTIALLY_SUPPORTS","source_version":4294967295}],"status":"VERIFICADO",)"
    R"("validation_level":"HUMAN_EDITORIAL","findings":[],"needs_rereview":true,)"
    R"("reviewed_fingerprint":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("created_at":"2025-01-01T10:00:00Z","updated_at":"2025-01-01T10:00:00Z"})";

// The quote is marked as verified although both offsets are null, so the two facts are independent
// as far as reading goes.
const std::string kSpan =
    R"({"id":"e1","source_id":"s1","location":"ABSTRACT","quote":"reduce la tensión","char_start":null,)"
    R"("char_end":null,"quote_verified":true,"created_at":"2025-01-01T10:00:00Z"})";

// Parentheses matter here: they select the count-and-character constructor and give 64 zeros. With
// braces the 64 would be taken as a character, and the string would be two characters long.
const std::string kHash(64, '0');
// source_versions is empty, so tests that need an entry first put one in using with(). The half
// second in signed_at shows that the time is carried as text and not normalised.
const std::string kEvent =
    R"({"id":"r1","piece_id":"p1","reviewer_name":"Dra. Núñez","decision":"CHANGES_REQUESTED","note":"",)"
    R"("source_versions":[],"content_hash":")" + kHash +
    R"(","signature":"5edd9a97665d42893ce1fd09379f91a96bdf234a83bf2007627c187104390af0",)"
    R"("signed_at":"2026-01-05T10:00:00.5Z"})";

// An alert about a new article: new_source_id is set while source_id is null. Both affected lists
// are empty and must be written as [] and not as null.
const std::string kAlert =
    R"({"id":"a1","watch_id":"w1","kind":"NEW_POTENTIALLY_RELEVANT_ARTICLE",)"
    R"("title":"Nuevo artículo potencialmente relevante: «Sal y tensión»","explanation":"PMID 123.",)"
    R"("source_id":null,"new_source_id":"s2","affected_piece_ids":[],"affected_claim_ids":[],)"
    R"("acknowledged":false,"human_note":null,"detected_at":"2025-01-01T10:00:00Z"})";

// The optional members are null and the text is kept free of spaces, as the writer leaves it. A
// later test also relies on this text directly, checking that it opens with id and closes with
// created_at.
const std::string kWatch =
    R"({"id":"w1","kind":"PUBMED_QUERY","target":"salt[tiab] AND hypertension","source_id":null,"line_id":null,)"
    R"("enabled":true,"last_checked_at":null,"last_outcome":null,"created_at":"2025-01-01T10:00:00Z"})";

// ---- helpers -------------------------------------------------------------------------------------

// Reads the golden text, writes it back byte for byte, and checks the value form: the same
// members in byte order, reading back to an equal record.
template <class T>
T golden(const std::string& text) {
  // The streamed error text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r) << r.error().text();
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // above and an empty record is returned. Without this exit the lines below would dereference a
  // failed result.
  if (!r) return T{};
  EXPECT_EQ(json::to_text(*r), text);
  const auto value = json::to_value(*r);
  // The ordered parser keeps the members as the text lists them, while the value form lists them
  // sorted. Sorting this side makes the two lists comparable. Only the record's own members are
  // listed, not those of nested objects.
  auto stored_keys = keys_of(ordered::parse(text));
  std::sort(stored_keys.begin(), stored_keys.end());
  EXPECT_EQ(keys_of(value), stored_keys);
  // Reading back from the value form goes through a different reader from the text one, so a
  // member handled in only one of them shows up here.
  auto back = json::from_value<T>(value);
  EXPECT_TRUE(back) << back.error().text();
  if (back) {
    EXPECT_TRUE(*back == *r);
  }
  return *r;
}

constexpr std::string_view kRaw = "@@RAW@@";

// The golden text with one member (a JSON pointer) set to the raw text given, or removed.
std::string with(const std::string& text, const std::string& pointer, std::string_view raw) {
  // The raw text is put in after dumping, not parsed, so it can hold input that the JSON library
  // would rewrite or refuse. For example, 1e3 stays 1e3 instead of becoming 1000.0, and an object
  // with a repeated key keeps both entries.
  ordered j = ordered::parse(text);
  // Assigning through a pointer creates a member that does not exist yet. A misspelt last key
  // would therefore add an unknown member, which the readers skip, and a row expecting success
  // would pass without testing its field. A number in the pointer, as in /authors/0, selects a
  // list element.
  j[ordered::json_pointer(pointer)] = std::string(kRaw);
  std::string out = j.dump();
  const std::string quoted = "\"" + std::string(kRaw) + "\"";
  // The quotes are replaced along with the marker, so raw must bring its own when a string is
  // meant: "\"1\"" gives a string and "1" gives a number.
  out.replace(out.find(quoted), quoted.size(), raw);
  return out;
}

// Takes a plain key of the outer object, not a pointer. Erasing a key that is absent changes
// nothing, so a misspelt key returns the full text. Calls can be nested to drop several members,
// since the result is again a JSON text.
std::string without(const std::string& text, const std::string& key) {
  ordered j = ordered::parse(text);
  j.erase(key);
  return j.dump();
}

// The positional form of the golden text with `extra` values added (a negative count drops
// values from the end).
std::string as_array(const std::string& text, int extra = 0) {
  // Only the outer object loses its keys; nested objects stay as they are. The ordered type is
  // needed because position now carries the meaning.
  ordered j = ordered::parse(text);
  ordered arr = ordered::array();
  for (auto& [k, v] : j.items()) arr.push_back(v);
  // Counts up to zero, dropping the last value each time: with extra = -1, the 28 values of
  // kBlankSource become 27. The loop below then does not run, because extra has reached zero.
  for (; extra < 0; ++extra) arr.erase(arr.size() - 1);
  for (; extra > 0; --extra) arr.push_back(nullptr);
  return arr.dump();
}

// One line of a table. Rows are written as {input, error} in braces, so the order of the two
// fields is part of how the tables read.
struct Row {
  std::string input;
  std::string error;  // "" when the input reads; otherwise the reader's message (without position)
};

// Uses EXPECT and prints the input, so one failing row is identified and the rows after it still
// run. A row with an empty error proves only that the input reads, not which values come out.
template <class T>
void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(text_error<T>(row.input), row.error) << row.input;
  }
}

// The rows every record shares: each required key missing in turn (and all together, naming the
// first), optional keys absent, a repeated key, unknown keys with nested values, the positional
// form of N-1, N and N+1 values, and what may follow the record.
template <class T>
std::vector<Row> common_rows(const std::string& text, std::string_view type, const std::vector<std::string>& required) {
  // The lists passed in must follow declaration order, and the text must hold every member of the
  // record. That is why the claim rows start from kClaim, which has detected_text, and not from
  // kSpokenClaim, which leaves that key out and would give a count one too low.
  std::vector<Row> rows;
  ordered j = ordered::parse(text);
  // Taken from the golden text, so the expected lengths follow when a member is added to both the
  // record and its text. For kSource n is 28, giving "invalid length 27 ... with 28 elements"
  // below.
  const std::size_t n = j.size();
  for (const auto& k : required) rows.push_back({without(text, k), "missing field `" + k + "`"});
  // With everything missing, the reader reports the first required key in declaration order, so
  // required must begin with that key.
  rows.push_back({"{}", "missing field `" + required.front() + "`"});
  ordered only_required = ordered::object();
  for (auto& [k, v] : j.items()) {
    // Copies the required members in their original order, leaving out the optional ones. The row
    // built from it reads only if an absent optional key is accepted just like null.
    if (std::find(required.begin(), required.end(), k) != required.end()) only_required[k] = v;
  }
  rows.push_back({only_required.dump(), ""});
  const std::string first = j.begin().key();
  // Dropping the opening brace and putting the first member in front gives
  // {"id":"s1","id":"s1",...} for kSource. The repeat is refused although both values agree.
  rows.push_back({"{\"" + first + "\":" + j.begin()->dump() + "," + text.substr(1), "duplicate field `" + first + "`"});
  const std::string last = std::prev(j.end()).key();
  // Repeats the last member just before the closing brace. In kFinding that member is
  // resolution_note, null both times, so a reader that judged a key as seen only by its having a
  // value would miss the repeat.
  rows.push_back({text.substr(0, text.size() - 1) + ",\"" + last + "\":" + std::prev(j.end())->dump() + "}",
                  "duplicate field `" + last + "`"});
  // Unknown members stand both before and after the known ones, so the reader must skip nested
  // lists and objects completely and still find what follows. The substring drops both outer
  // braces of the text.
  rows.push_back({R"({"zz":{"a":[1,{"b":null,"c":[[[{}]]]}]},"yy":[[[]]],)" + text.substr(1, text.size() - 2) +
                      R"(,"xx":"x","ww":-1.5e300})",
                  ""});
  rows.push_back({as_array(text), ""});
  // One value too few is a length error that names the record and its full size, even when the
  // missing value belongs to an optional member: the positional form allows no gaps at the end.
  rows.push_back({as_array(text, -1), "invalid length " + std::to_string(n - 1) + ", expected struct " +
                                          std::string(type) + " with " + std::to_string(n) + " elements"});
  // One value too many gives a different message from one too few: the reader has filled the
  // record and then finds more where the list should close.
  rows.push_back({as_array(text, 1), "trailing characters"});
  rows.push_back({"[]", "invalid length 0, expected struct " + std::string(type) + " with " + std::to_string(n) +
                            " elements"});
  // Blanks around the record are accepted, whichever of the four JSON blanks they are. Anything
  // else after it is refused, even a second complete record.
  rows.push_back({text + "\n", ""});
  rows.push_back({" \t\r\n" + text + " \r\n\t", ""});
  rows.push_back({text + " x", "trailing characters"});
  rows.push_back({text + text, "trailing characters"});
  // A byte-order mark is not treated as a blank; reading stops at it.
  rows.push_back({"\xEF\xBB\xBF" + text, "expected value"});
  // A null at the top level is a type error and does not read as an empty record.
  rows.push_back({"null", "invalid type: null, expected struct " + std::string(type)});
  rows.push_back({"\"" + std::string(type) + "\"", "invalid type: string \"" + std::string(type) +
                                                       "\", expected struct " + std::string(type)});
  return rows;
}

// Runs the shared rows, then the record's own, and then compares contents, which the rows do not
// do. The ASSERT checks end only this function, not the test that calls it.
template <class T>
void check_record(const std::string& text, std::string_view type, const std::vector<std::string>& required,
                  const std::vector<Row>& own_rows) {
  // The checks are shared by the records, so a failure's line alone does not tell which one was
  // being read. The trace adds the type name to the message.
  SCOPED_TRACE(std::string(type));
  check_rows<T>(common_rows<T>(text, type, required));
  check_rows<T>(own_rows);
  // The array form and the object form with unknown keys read as the golden record.
  auto expected = json::from_text<T>(text);
  // The results below are dereferenced, so a text that does not read must stop the function here.
  ASSERT_TRUE(expected);
  auto from_array = json::from_text<T>(as_array(text));
  ASSERT_TRUE(from_array);
  EXPECT_TRUE(*from_array == *expected);
  EXPECT_EQ(json::to_text(*from_array), text);
  // Arguments: a value parsed from text refuses a repeated key and a byte-order mark at parsing.
  const std::string first = ordered::parse(text).begin().key();
  // The repeated first key carries a different value, "x". It has to be caught while parsing,
  // because a finished value holds one entry per key and from_value could no longer see that there
  // were two.
  auto dup = json::parse_value("{\"" + first + "\":\"x\"," + text.substr(1));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `" + first + "`");
  EXPECT_FALSE(json::parse_value("\xEF\xBB\xBF" + text));
  // The value reader names the first missing key too.
  EXPECT_EQ(json_checks::value_error<T>(nlohmann::json::object()), "missing field `" + required.front() + "`");
}

// Rows for an enumeration field at `pointer`, whose JSON names are `names` and of which `good`
// is one.
std::vector<Row> enum_rows(const std::string& text, const std::string& pointer, const std::string& good,
                           const std::vector<std::string>& names, const std::string& display) {
  // Builds the list as the message prints it, for example `INFO`, `REVIEW`, `BLOCKING`. The names
  // must be complete and in the reader's order, or the rows for unknown variants fail on the
  // message.
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "`" : ", `") + n + "`";
  auto unknown = [&](const std::string& v) { return "unknown variant `" + v + "`, expected one of " + list; };
  // good must contain a capital letter and differ from display, or a row that expects a refusal
  // would repeat the accepted spelling. For DOI the refused forms are doi, "DOI " with a trailing
  // blank, and Doi.
  std::string lower = good;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A name reads either as a bare string or as the single key of an object whose value is null.
  // Case and blanks count, and null is refused, so these rows suit only fields that are not
  // optional.
  return {
      {with(text, pointer, "\"" + good + "\""), ""},
      {with(text, pointer, "{\"" + good + "\":null}"), ""},
      {with(text, pointer, "\"" + lower + "\""), unknown(lower)},
      {with(text, pointer, "\"" + good + " \""), unknown(good + " ")},
      {with(text, pointer, "\"" + display + "\""), unknown(display)},
      {with(text, pointer, "{\"" + good + "\":{}}"), "invalid type: map, expected unit"},
      // The text reader stops where a second key or the closing brace stands.
      {with(text, pointer, "{\"" + good + "\":null,\"x\":null}"), "expected value"},
      {with(text, pointer, "{}"), "expected value"},
      {with(text, pointer, "1"), "expected value"},
      {with(text, pointer, "null"), "expected value"},
  };
}

// Rows for an unsigned 32-bit field (null reads when the field is optional).
std::vector<Row> u32_rows(const std::string& text, const std::string& pointer, bool optional = false) {
  // The range ends at 4294967295, and one more is refused instead of wrapping to 0. Numbers with a
  // fraction or an exponent are refused even when whole, so 1e3 is reported as the float 1000.0.
  // The optional flag changes only the null row.
  return {
      {with(text, pointer, "null"), optional ? "" : "invalid type: null, expected u32"},
      {with(text, pointer, "0"), ""},
      {with(text, pointer, "4294967295"), ""},
      {with(text, pointer, "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with(text, pointer, "-1"), "invalid value: integer `-1`, expected u32"},
      {with(text, pointer, "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {with(text, pointer, "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {with(text, pointer, "1e3"), "invalid type: floating point `1000.0`, expected u32"},
      // -0 is a float in the dialect, refused like 1.0 (no writer produces it).
      {with(text, pointer, "-0"), "invalid type: floating point `-0.0`, expected u32"},
      {with(text, pointer, "\"1\""), "invalid type: string \"1\", expected u32"},
  };
}

// The order is part of the expected messages, since a refused name is answered with the full list.
// A new provider must be added here at its place in the enumeration.
const std::vector<std::string> kProviders{"PUBMED", "CROSSREF", "OPENALEX", "ORCID", "MANUAL"};
// Follows the enumeration's order, the same as the display names tested near the end of the file.
const std::vector<std::string> kNotices{"RETRACTED", "EXPRESSION_OF_CONCERN", "CORRECTED",
                                        "PREPRINT",  "HAS_PUBLISHED_VERSION", "WITHDRAWN"};
// Used for both sources and claims, which share this enumeration. The first name, NONE, belongs to
// the enumerator Unchecked.
const std::vector<std::string> kLevels{"NONE", "EXISTENCE_METADATA", "TITLE_ABSTRACT", "FULL_TEXT", "HUMAN_EDITORIAL"};

// Joins handwritten rows and generated tables in the order given, so a record's cases can be
// passed to check_record as one expression.
std::vector<Row> concat(std::vector<std::vector<Row>> parts) {
  std::vector<Row> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- sources --------------------------------------------------------------------------------------

TEST(EvidenceRecordsGolden, SourceAndAuthor) {
  const auto s = golden<SourceRecord>(kSource);
  EXPECT_EQ(s.provider, SourceProvider::Pubmed);
  // The list keeps its stored order; confirmed_by is not sorted or merged on reading.
  EXPECT_EQ(s.confirmed_by, (std::vector<SourceProvider>{SourceProvider::Crossref, SourceProvider::Openalex}));
  ASSERT_EQ(s.authors.size(), 2u);
  EXPECT_EQ(s.authors[1], (Author{"WHO Study Group", std::nullopt, std::nullopt}));
  // A notice given twice keeps both entries.
  EXPECT_EQ(s.notices, (std::vector<SourceNotice>{SourceNotice::Corrected, SourceNotice::Corrected}));
  EXPECT_EQ(s.year, 2013);
  EXPECT_EQ(s.version, 3u);

  const auto blank = golden<SourceRecord>(kBlankSource);
  // The enumerator is called Unchecked while its JSON name is NONE, so the JSON name cannot be
  // worked out from the enumerator.
  EXPECT_EQ(blank.validation_level, ValidationLevel::Unchecked);
  // An empty list stays [] in the value form, while an absent optional text becomes null.
  // Consumers can thus tell a list member from an optional one even when both are empty.
  EXPECT_EQ(json::to_value(blank)["notices"], nlohmann::json::array());
  EXPECT_TRUE(json::to_value(blank)["journal"].is_null());
  // The value form is sorted, so abstract_text comes first here although the stored text begins
  // with id.
  EXPECT_EQ(keys_of(json::to_value(blank)).front(), "abstract_text");

  // An author object holding only its family name reads as the written form with two nulls.
  golden<Author>(kAuthorOnlyFamily);
  auto only_family = json::from_text<Author>(R"({"family":"WHO Study Group"})");
  ASSERT_TRUE(only_family);
  EXPECT_EQ(json::to_text(*only_family), kAuthorOnlyFamily);
}

TEST(EvidenceRecordsRead, SourceRows) {
  // The list names 16 of the 28 members; the other 12 are the ones that are null in kBlankSource
  // and may be left out. Empty texts and lists are still required to be present, and null does not
  // replace them. When title and funders are both missing, title is reported because it is
  // declared earlier. The year rows mark the signed 32-bit range: -2147483648 and 2147483647 read,
  // and one step beyond either is refused.
  check_record<SourceRecord>(
      kSource, "SourceRecord",
      {"id", "provider", "confirmed_by", "title", "authors", "canonical_url", "publication_types", "evidence_type",
       "text_availability", "notices", "validation_status", "validation_level", "retrieved_at", "last_checked_at",
       "version", "funders"},
      concat({
          {
              {without(without(kSource, "funders"), "title"), "missing field `title`"},
              {without(kSource, "license"), ""},
              {with(kSource, "/notices", "null"), "invalid type: null, expected a sequence"},
              {with(kSource, "/authors", "null"), "invalid type: null, expected a sequence"},
              {with(kSource, "/title", "null"), "invalid type: null, expected a string"},
              {with(kSource, "/title", "1"), "invalid type: integer `1`, expected a string"},
              {with(kSource, "/journal", "null"), ""},
              {with(kSource, "/year", "0"), ""},
              {with(kSource, "/year", "-2147483648"), ""},
              {with(kSource, "/year", "2147483647"), ""},
              {with(kSource, "/year", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
              {with(kSource, "/year", "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
              {with(kSource, "/year", "2013.5"), "invalid type: floating point `2013.5`, expected i32"},
              {with(kSource, "/year", "2013.0"), "invalid type: floating point `2013.0`, expected i32"},
              {with(kSource, "/authors/0/family", "null"), "invalid type: null, expected a string"},
              {with(kSource, "/authors/0", R"({"given":"Ana"})"), "missing field `family`"},
              {with(kSource, "/authors/0", R"({"family":"A","extra":{"x":[1]}})"), ""},
              {with(kSource, "/authors/0", R"(["A",null,null])"), ""},
              {with(kSource, "/authors/0", R"(["A",null])"), "invalid length 2, expected struct Author with 3 elements"},
              {with(kSource, "/authors/0", R"({"family":"A","family":"B"})"), "duplicate field `family`"},
              {with(kSource, "/confirmed_by", R"(["CROSSREF","crossref"])"),
               "unknown variant `crossref`, expected one of `PUBMED`, `CROSSREF`, `OPENALEX`, `ORCID`, `MANUAL`"},
              {with(kSource, "/evidence_type", R"("meta_analysis")"),
               "unknown variant `meta_analysis`, expected one of `GUIDELINE`, `SYSTEMATIC_REVIEW`, `META_ANALYSIS`, "
               "`RANDOMIZED_TRIAL`, `OBSERVATIONAL`, `CASE_REPORT`, `NARRATIVE_REVIEW`, `PREPRINT`, `EDITORIAL`, "
               "`OTHER`, `UNKNOWN`"},
              {with(kSource, "/text_availability", R"("FULLTEXT")"),
               "unknown variant `FULLTEXT`, expected one of `METADATA_ONLY`, `ABSTRACT`, `FULL_TEXT`"},
              {with(kSource, "/validation_status", R"("Validated")"),
               "unknown variant `Validated`, expected one of `PENDING`, `VALIDATED`, `NOT_FOUND`, `MISMATCH`, "
               "`UNREACHABLE`"},
          },
          enum_rows(kSource, "/provider", "PUBMED", kProviders, "Pubmed"),
          enum_rows(kSource, "/notices/0", "EXPRESSION_OF_CONCERN", kNotices, "ExpressionOfConcern"),
          enum_rows(kSource, "/validation_level", "TITLE_ABSTRACT", kLevels, "TitleAbstract"),
          u32_rows(kSource, "/version"),
      }));
}

TEST(EvidenceRecordsGolden, OrcidImport) {
  const auto i = golden<OrcidImport>(kImport);
  EXPECT_FALSE(i.full_name);
  ASSERT_EQ(i.works.size(), 1u);
  // The size of affiliations is not checked first, so at() is used: it throws on an empty list and
  // fails the test, where [] would be undefined.
  EXPECT_EQ(i.affiliations.at(0).origin, contracts::DataOrigin::Orcid);
  EXPECT_EQ(keys_of(json::to_value(i)), (std::vector<std::string>{"affiliations", "fetched_at", "full_name", "orcid_id",
                                                                  "unresolved_titles", "works"}));
}

TEST(EvidenceRecordsRead, OrcidImportRows) {
  // Errors inside a nested record come out unchanged, with nothing to say which work or
  // affiliation was at fault: a work without its version gives just "missing field `version`". The
  // affiliation {"organization":"H"} is refused for origin, the last member, which shows that the
  // four members between them are optional.
  check_record<OrcidImport>(kImport, "OrcidImport", {"orcid_id", "affiliations", "works", "unresolved_titles", "fetched_at"},
                            {
                                {without(kImport, "full_name"), ""},
                                {with(kImport, "/unresolved_titles", "[]"), ""},
                                {with(kImport, "/unresolved_titles", "null"), "invalid type: null, expected a sequence"},
                                {with(kImport, "/works", "null"), "invalid type: null, expected a sequence"},
                                // A work is read by the source rules, positional form included.
                                {with(kImport, "/works/0", as_array(kBlankSource)), ""},
                                {with(kImport, "/works/0", as_array(kBlankSource, -1)),
                                 "invalid length 27, expected struct SourceRecord with 28 elements"},
                                {with(kImport, "/works/0", without(kBlankSource, "version")), "missing field `version`"},
                                {with(kImport, "/affiliations/0", R"({"organization":"H"})"), "missing field `origin`"},
                                {with(kImport, "/affiliations/0/origin", R"("orcid")"),
                                 "unknown variant `orcid`, expected one of `MANUAL`, `ORCID`, `PUBMED`, `CROSSREF`, "
                                 "`OPENALEX`, `IMPORTED`, `DERIVED`"},
                                {with(kImport, "/full_name", "1"), "invalid type: integer `1`, expected a string"},
                            });
}

// ---- findings and claims ---------------------------------------------------------------------------

TEST(EvidenceRecordsGolden, FindingClaimAndStructure) {
  const auto f = golden<ReviewFinding>(kFinding);
  EXPECT_EQ(f.severity, FindingSeverity::Review);
  // A single check covers the five optional members; it fails if one of them holds a value, which
  // includes an empty string.
  EXPECT_FALSE(f.claim_id || f.source_id || f.sentence || f.suggestion || f.resolution_note);

  const auto c = golden<Claim>(kClaim);
  EXPECT_EQ(c.structure, ClaimStructure{});
  ASSERT_EQ(c.links.size(), 1u);
  EXPECT_FALSE(c.links[0].evidence_span_id);
  EXPECT_EQ(c.status, contracts::ReviewStatus::Revisar);
  // detected_text is kept apart from text. Here they differ: the claim's text ends in "tensión
  // arterial" and the detected one in "tensión".
  EXPECT_EQ(c.detected_text, "La sal sube la tensión.");

  const auto spoken = golden<Claim>(kSpokenClaim);
  // This member is the exception to writing null for an absent value. golden() has just compared
  // the output with a text that has no detected_text key, so writing "detected_text":null would
  // already have failed there, in both the text and the value form.
  EXPECT_FALSE(spoken.detected_text) << "a claim never reworded is written without the key";
  ASSERT_TRUE(spoken.media_time_range);
  // The lowest 64-bit value has no positive counterpart in the type, so a reader that parsed the
  // digits first and negated afterwards would overflow on it.
  EXPECT_EQ(spoken.media_time_range->start_ns, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(spoken.links[0].source_version, 4294967295u);
  // Stored text keeps start_ns before end_ns; the value form sorts them.
  EXPECT_EQ(keys_of(json::to_value(spoken)["media_time_range"]), (std::vector<std::string>{"end_ns", "start_ns"}));

  // An empty object reads as the empty structure and is written with eight nulls.
  auto empty = json::from_text<ClaimStructure>("{}");
  // The eight members are optional, which is why {} is enough. This record has no required key, so
  // it cannot go through check_record, which takes the first one.
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::to_text(*empty), kEmptyStructure);
  golden<ClaimStructure>(kEmptyStructure);
  golden<ClaimLink>(kLink);
}

TEST(EvidenceRecordsRead, FindingRows) {
  // Six of the eleven members are required. Booleans are not converted from 1, null or "true". The
  // rule accepts even an empty string, so it is read as free text and not checked against a list
  // of known rules.
  check_record<ReviewFinding>(
      kFinding, "ReviewFinding", {"id", "rule", "severity", "message", "detector", "resolved"},
      concat({{
                  {with(kFinding, "/resolved", "1"), "invalid type: integer `1`, expected a boolean"},
                  {with(kFinding, "/resolved", "null"), "invalid type: null, expected a boolean"},
                  {with(kFinding, "/resolved", "\"true\""), "invalid type: string \"true\", expected a boolean"},
                  {with(kFinding, "/rule", "\"\""), ""},
                  // The reader does not check that a note stands exactly with a resolution.
                  {with(kFinding, "/resolution_note", "\"sin resolver\""), ""},
              },
              enum_rows(kFinding, "/severity", "BLOCKING", {"INFO", "REVIEW", "BLOCKING"}, "Blocking")}));
}

// Twelve of the nineteen members are required. Many rows aim at nested records, which keep their
// own rules: a structure may be {} but not null, and its positional form needs exactly eight
// values.
TEST(EvidenceRecordsRead, ClaimRows) {
  // Both lists follow the order in which the reader prints the names. Several handwritten rows
  // below spell out such a list in full, so a new name has to be added there as well.
  const std::vector<std::string> kinds{"FACTUAL", "INTERPRETATION", "OPINION", "RECOMMENDATION"};
  const std::vector<std::string> relations{"SUPPORTS", "PARTIALLY_SUPPORTS", "CONTRADICTS", "CONTEXT"};
  // The two out-of-range times fail differently. 9223372036854775808 still fits an unsigned 64-bit
  // integer and is refused as an integer, while -9223372036854775809 fits no 64-bit type, is read
  // as a float and is reported as -9223372036854776000.0.
  check_record<Claim>(
      kClaim, "Claim",
      {"id", "text", "kind", "structure", "evidence_type", "links", "status", "validation_level", "findings",
       "needs_rereview", "created_at", "updated_at"},
      concat({
          {
              {without(without(kClaim, "links"), "status"), "missing field `links`"},
              {with(kClaim, "/links", "[]"), ""},
              {with(kClaim, "/links", "null"), "invalid type: null, expected a sequence"},
              {with(kClaim, "/findings", "null"), "invalid type: null, expected a sequence"},
              {with(kClaim, "/structure", "{}"), ""},
              {with(kClaim, "/structure", "null"), "invalid type: null, expected struct ClaimStructure"},
              {with(kClaim, "/structure", "[null,null,null,null,null,null,null,null]"), ""},
              {with(kClaim, "/structure", "[null,null,null,null,null,null,null]"),
               "invalid length 7, expected struct ClaimStructure with 8 elements"},
              {with(kClaim, "/needs_rereview", "null"), "invalid type: null, expected a boolean"},
              {with(kClaim, "/needs_rereview", "\"false\""), "invalid type: string \"false\", expected a boolean"},
              {with(kClaim, "/piece_id", "null"), ""},
              {with(kClaim, "/status", R"("Revisar")"),
               "unknown variant `Revisar`, expected one of `NO_EVALUADO`, `VERIFICADO`, `REVISAR`, "
               "`EVIDENCIA_INSUFICIENTE`, `BLOQUEADO`"},
              // Producers' invariants are not the reader's: a range without a session, a short
              // fingerprint and a claim of neither piece nor script all read.
              {with(kClaim, "/media_time_range", R"({"start_ns":5,"end_ns":1})"), ""},
              {with(kClaim, "/reviewed_fingerprint", R"("abc")"), ""},
              {with(kClaim, "/script_id", "null"), ""},
              {with(kClaim, "/media_time_range", R"({"start_ns":-9223372036854775808,"end_ns":0})"), ""},
              {with(kClaim, "/media_time_range", R"({"start_ns":9223372036854775808,"end_ns":0})"),
               "invalid value: integer `9223372036854775808`, expected i64"},
              {with(kClaim, "/media_time_range", R"({"start_ns":-9223372036854775809,"end_ns":0})"),
               "invalid type: floating point `-9223372036854776000.0`, expected i64"},
              {with(kClaim, "/media_time_range", R"({"start_ns":1.0,"end_ns":0})"),
               "invalid type: floating point `1.0`, expected i64"},
              {with(kClaim, "/media_time_range", R"({"start_ns":1})"), "missing field `end_ns`"},
              {with(kClaim, "/media_time_range", "[1,2]"), ""},
              // Links: required keys named in table order, the positional form, unknown keys.
              {with(kClaim, "/links/0", R"({"source_id":"s1"})"), "missing field `relation`"},
              {with(kClaim, "/links/0", R"({"source_id":"s1","relation":"CONTEXT"})"), "missing field `source_version`"},
              {with(kClaim, "/links/0", R"({"source_id":"s1","relation":"CONTEXT","source_version":1,"x":[{}]})"), ""},
              {with(kClaim, "/links/0", R"(["s1",null,"CONTEXT",1])"), ""},
              {with(kClaim, "/links/0", R"(["s1",null,"CONTEXT"])"), "invalid length 3, expected struct ClaimLink with 4 elements"},
              {with(kClaim, "/links/0/relation", R"("Supports")"),
               "unknown variant `Supports`, expected one of `SUPPORTS`, `PARTIALLY_SUPPORTS`, `CONTRADICTS`, `CONTEXT`"},
              {with(kClaim, "/findings/0/severity", R"("review")"),
               "unknown variant `review`, expected one of `INFO`, `REVIEW`, `BLOCKING`"},
              {with(kClaim, "/findings/0", "[" + std::string(R"("f","r","INFO","m",null,null,null,null,"rules",false,null)") + "]"), ""},
              {with(kClaim, "/findings/0", "[" + std::string(R"("f","r","INFO","m",null,null,null,null,"rules",false)") + "]"),
               "invalid length 10, expected struct ReviewFinding with 11 elements"},
          },
          enum_rows(kClaim, "/kind", "OPINION", kinds, "Opinion"),
          enum_rows(kClaim, "/links/0/relation", "CONTEXT", relations, "Context"),
          enum_rows(kClaim, "/validation_level", "FULL_TEXT", kLevels, "FullText"),
          u32_rows(kClaim, "/links/0/source_version"),
      }));
}

// ---- spans, events, reports ------------------------------------------------------------------------

TEST(EvidenceRecordsGolden, SpanEventAndReport) {
  const auto span = golden<EvidenceSpan>(kSpan);
  EXPECT_EQ(span.location, SpanLocation::Abstract);
  // Both offsets are absent, not zero: an optional holding 0 would count as true here and fail the
  // check.
  EXPECT_FALSE(span.char_start || span.char_end);

  const auto event = golden<ReviewEvent>(kEvent);
  EXPECT_EQ(event.decision, ReviewDecision::ChangesRequested);
  EXPECT_TRUE(event.source_versions.empty());
  // The smallest record is read on its own because kEvent has an empty list and so never reaches
  // it. The version is the highest that fits 32 bits.
  golden<SourceVersionRef>(R"({"source_id":"s1","version":4294967295})");

  // The report is only written: its golden text and its value form.
  ReviewReport report;
  // The report is filled in by hand because there is no text to read it from. blocking_count,
  // human_approved and last_review_event_id are left alone, so the expected text also fixes their
  // defaults: 0, false and null.
  report.id = "rep1";
  report.piece_id = "p1";
  report.status = contracts::ReviewStatus::Revisar;
  // Dereferenced without a check, which relies on the golden texts being readable. If kClaim
  // breaks, look first at the failures of the golden claim test.
  report.claims = {*json::from_text<Claim>(kClaim)};
  report.piece_findings = {*json::from_text<ReviewFinding>(kFinding)};
  // Agrees with the contents: one REVIEW finding inside the claim and one for the piece. It is set
  // by hand, so it must be changed together with them.
  report.review_count = 2;
  report.limitations = {"La detección de afirmaciones es automática."};
  report.generated_at = "2025-01-03T10:00:00Z";
  // Built from the same kClaim and kFinding as the report, so nested records must be written
  // exactly as they are when they stand alone.
  const std::string kReport = R"({"id":"rep1","piece_id":"p1","status":"REVISAR","claims":[)" + kClaim +
                              R"(],"piece_findings":[)" + kFinding +
                              R"(],"blocking_count":0,"review_count":2,"human_approved":false,)"
                              R"("last_review_event_id":null,"limitations":["La detección de afirmaciones es )"
                              R"(automática."],"generated_at":"2025-01-03T10:00:00Z"})";
  EXPECT_EQ(json::to_text(report), kReport);
  const auto v = json::to_value(report);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"blocking_count", "claims", "generated_at", "human_approved", "id",
                                                  "last_review_event_id", "limitations", "piece_findings",
                                                  "piece_id", "review_count", "status"}));
  EXPECT_TRUE(v["last_review_event_id"].is_null());
  // Confirms the same for the value form: a claim inside the report equals the claim converted
  // separately.
  EXPECT_EQ(v["claims"][0], json::to_value(report.claims[0]));
}

TEST(EvidenceRecordsRead, SpanRows) {
  // Six of the eight members are required. The two offsets are optional 32-bit numbers, so
  // u32_rows is told to expect null to read. Beyond that they follow the same limits as a required
  // number.
  check_record<EvidenceSpan>(
      kSpan, "EvidenceSpan", {"id", "source_id", "location", "quote", "quote_verified", "created_at"},
      concat({{
                  {without(without(kSpan, "char_start"), "char_end"), ""},
                  {with(kSpan, "/quote_verified", "1"), "invalid type: integer `1`, expected a boolean"},
                  // Offsets are read as given: an end without a start reads.
                  {with(kSpan, "/char_end", "4"), ""},
                  {with(kSpan, "/char_start", "null"), ""},
              },
              enum_rows(kSpan, "/location", "FULL_TEXT", {"TITLE", "ABSTRACT", "FULL_TEXT"}, "FullText"),
              u32_rows(kSpan, "/char_start", true), u32_rows(kSpan, "/char_end", true)}));
}

TEST(EvidenceRecordsRead, ReviewEventRows) {
  // All nine members are required, so a review without a note must carry "" and cannot use null or
  // leave the key out. One list may mix object and positional entries. The version rows first
  // replace the empty source_versions with one entry, because the pointer
  // /source_versions/0/version needs an element to act on.
  check_record<ReviewEvent>(
      kEvent, "ReviewEvent",
      {"id", "piece_id", "reviewer_name", "decision", "note", "source_versions", "content_hash", "signature",
       "signed_at"},
      concat({{
                  {with(kEvent, "/note", "null"), "invalid type: null, expected a string"},
                  {with(kEvent, "/note", "\"\""), ""},
                  {with(kEvent, "/source_versions", "null"), "invalid type: null, expected a sequence"},
                  {with(kEvent, "/source_versions", "{}"), "invalid type: map, expected a sequence"},
                  {with(kEvent, "/source_versions", R"([{"source_id":"s1","version":2},["s2",3]])"), ""},
                  {with(kEvent, "/source_versions", R"([{"source_id":"s1"}])"), "missing field `version`"},
                  {with(kEvent, "/source_versions", R"([{"version":1}])"), "missing field `source_id`"},
                  {with(kEvent, "/source_versions", R"([["s1"]])"),
                   "invalid length 1, expected struct SourceVersionRef with 2 elements"},
                  {with(kEvent, "/source_versions", R"([{"source_id":"s1","version":1,"version":1}])"),
                   "duplicate field `version`"},
                  {with(kEvent, "/piece_id", "7"), "invalid type: integer `7`, expected a string"},
                  {kEvent.substr(0, kEvent.size() - 1) + R"(,"signature":"x"})", "duplicate field `signature`"},
              },
              enum_rows(kEvent, "/decision", "APPROVED", {"APPROVED", "CHANGES_REQUESTED", "EXCLUDED"}, "Approved"),
              u32_rows(with(kEvent, "/source_versions", R"([{"source_id":"s1","version":2}])"),
                       "/source_versions/0/version")}));
}

TEST(EvidenceRecordsRead, ReviewEventSealedFieldsComeBackByteForByte) {
  // Blanks around the name, a decomposed accent, an escaped one and a bar: nothing is trimmed,
  // composed or unescaped differently on the way back.
  const std::string name = "  Dra. Nu\u0301n\u00f1ez|x ";
  // The name goes between quotes without escaping, which works because it has no quote, backslash
  // or control character.
  const std::string stored = with(kEvent, "/reviewer_name", "\"" + name + "\"");
  auto e = json::from_text<ReviewEvent>(stored);
  ASSERT_TRUE(e) << e.error().text();
  // The literal is split after \xB1 because a hex escape takes in all the hex digits that follow
  // it; joined, the e of "ez" would become part of the escape. The accent stays a separate
  // character (CC 81) after the u, while ñ is the composed one (C3 B1).
  EXPECT_EQ(e->reviewer_name, "  Dra. Nu\xCC\x81n\xC3\xB1" "ez|x ");
  EXPECT_EQ(e->signed_at, "2026-01-05T10:00:00.5Z");
  EXPECT_EQ(e->content_hash, kHash);
  // Checks a second trip, from the record to text and back, so a change made by the writer alone
  // would show even if the first read was exact.
  auto again = json::from_text<ReviewEvent>(json::to_text(*e));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *e);
  // The value form is a separate path and must keep the name's bytes as well.
  auto from_value = json::from_value<ReviewEvent>(json::to_value(*e));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->reviewer_name, e->reviewer_name);
}

// ---- guardian ----------------------------------------------------------------------------------------

TEST(EvidenceRecordsGolden, AlertAndWatch) {
  const auto a = golden<GuardianAlert>(kAlert);
  EXPECT_EQ(a.kind, GuardianAlertKind::NewPotentiallyRelevantArticle);
  EXPECT_FALSE(a.source_id);
  // value_or lets a missing id fail as a plain mismatch instead of dereferencing an empty
  // optional.
  EXPECT_EQ(a.new_source_id.value_or(""), "s2");
  EXPECT_EQ(json::to_value(a)["affected_piece_ids"], nlohmann::json::array());

  const auto w = golden<GuardianWatch>(kWatch);
  EXPECT_EQ(w.kind, WatchKind::PubmedQuery);
  EXPECT_TRUE(w.enabled);
  // The text begins with id and ends with created_at.
  EXPECT_EQ(kWatch.rfind("{\"id\":", 0), 0u);
  EXPECT_NE(kWatch.find(",\"created_at\":\"2025-01-01T10:00:00Z\"}"), std::string::npos);
}

TEST(EvidenceRecordsRead, AlertRows) {
  // Nine of the twelve members are required. The first row drops the three optional ones together.
  // A wrong element inside a list is reported by its own type, so 2 among the claim ids is an
  // integer where a string is expected.
  check_record<GuardianAlert>(
      kAlert, "GuardianAlert",
      {"id", "watch_id", "kind", "title", "explanation", "affected_piece_ids", "affected_claim_ids", "acknowledged",
       "detected_at"},
      concat({{
                  {without(without(without(kAlert, "source_id"), "new_source_id"), "human_note"), ""},
                  {with(kAlert, "/affected_piece_ids", "null"), "invalid type: null, expected a sequence"},
                  {with(kAlert, "/affected_claim_ids", R"(["c1",2])"), "invalid type: integer `2`, expected a string"},
                  {with(kAlert, "/acknowledged", "0"), "invalid type: integer `0`, expected a boolean"},
              },
              enum_rows(kAlert, "/kind", "RETRACTION",
                        {"RETRACTION", "CORRECTION", "EXPRESSION_OF_CONCERN", "PUBLISHED_VERSION_OF_PREPRINT",
                         "NEW_POTENTIALLY_RELEVANT_ARTICLE", "DEMONSTRATED_CONSENSUS_CHANGE"},
                        "Retraction")}));
}

TEST(EvidenceRecordsRead, WatchRowsAndTheFourFixedMessages) {
  // Some of these rows repeat cases that common_rows builds, but with the message spelled out, so
  // they do not depend on how the tables compose it. The last_outcome row needs the raw string
  // delimiter x because its text contains )" and would otherwise end early.
  check_record<GuardianWatch>(
      kWatch, "GuardianWatch", {"id", "kind", "target", "enabled", "created_at"},
      concat({{
                  // The four messages the guardian's reader gives word for word.
                  {kWatch.substr(0, kWatch.size() - 1) + R"(,"target":"salt[tiab] AND hypertension"})",
                   "duplicate field `target`"},
                  {without(kWatch, "enabled"), "missing field `enabled`"},
                  {with(kWatch, "/kind", R"("doi")"), "unknown variant `doi`, expected one of `DOI`, `PMID`, `PUBMED_QUERY`"},
                  {as_array(kWatch, -1), "invalid length 8, expected struct GuardianWatch with 9 elements"},
                  // Required keys are named in declaration order, id before kind.
                  {without(without(kWatch, "kind"), "id"), "missing field `id`"},
                  {with(kWatch, "/enabled", "1"), "invalid type: integer `1`, expected a boolean"},
                  {with(kWatch, "/enabled", R"("true")"), "invalid type: string \"true\", expected a boolean"},
                  {with(kWatch, "/target", R"("")"), ""},
                  {with(kWatch, "/last_outcome", R"x("OK (línea base de 12 resultados)")x"), ""},
              },
              enum_rows(kWatch, "/kind", "DOI", {"DOI", "PMID", "PUBMED_QUERY"}, "Doi")}));
  // The position comes after the fixed text.
  auto missing = json::from_text<GuardianWatch>(without(kWatch, "enabled"));
  ASSERT_FALSE(missing);
  // The message is followed by its position. Only the part up to the column is compared, because
  // the column depends on the length of the text before the error. The rows in the tables leave
  // the position out altogether.
  EXPECT_EQ(missing.error().text().rfind("missing field `enabled` at line 1 column ", 0), 0u) << missing.error().text();
  // A watch with source_id null and one without it are the same watch, both written with null.
  auto absent = json::from_text<GuardianWatch>(without(kWatch, "source_id"));
  // The missing key reads like null and is written back as null, so text stored without it gains
  // the key the next time it is saved.
  ASSERT_TRUE(absent);
  EXPECT_EQ(json::to_text(*absent), kWatch);
}

// ---- display names and writing -------------------------------------------------------------------------

TEST(EvidenceVocabularies, DisplayNamesAreNeverJsonNames) {
  // Pairs what a person sees with what is stored. The two are separate vocabularies, and only the
  // second can be read back.
  struct Name {
    std::string_view display;
    std::string json_text;
  };
  const std::vector<Name> providers{{display_name(SourceProvider::Pubmed), "PUBMED"},
                                    {display_name(SourceProvider::Crossref), "CROSSREF"},
                                    {display_name(SourceProvider::Openalex), "OPENALEX"},
                                    {display_name(SourceProvider::Orcid), "ORCID"},
                                    {display_name(SourceProvider::Manual), "MANUAL"}};
  // Listed in the order of the enumeration, as is the table above, because the loop turns the
  // index into a SourceProvider. A provider inserted in the middle shifts the later entries and
  // fails the checks until both tables are updated.
  const std::vector<std::string_view> expected_providers{"Pubmed", "Crossref", "Openalex", "Orcid", "Manual"};
  for (std::size_t i = 0; i < providers.size(); ++i) {
    EXPECT_EQ(providers[i].display, expected_providers[i]);
    EXPECT_EQ(json::to_text(static_cast<SourceProvider>(i)), "\"" + providers[i].json_text + "\"");
    // Pubmed differs from PUBMED only in case, so this also confirms that names are matched
    // exactly.
    EXPECT_FALSE(json::from_text<SourceProvider>("\"" + std::string(providers[i].display) + "\""));
  }
  // Here the position alone ties a text to its enumerator: index 1 must be ExpressionOfConcern.
  // The three lists below work the same way.
  const std::vector<std::string_view> notices{"Retracted", "ExpressionOfConcern", "Corrected",
                                              "Preprint",  "HasPublishedVersion", "Withdrawn"};
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(display_name(static_cast<SourceNotice>(i)), notices[i]);
    // Preprint and PREPRINT are the close pair here; the display spelling must still be refused as
    // JSON.
    EXPECT_FALSE(json::from_text<SourceNotice>("\"" + std::string(notices[i]) + "\""));
  }
  const std::vector<std::string_view> kinds{"Factual", "Interpretation", "Opinion", "Recommendation"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(display_name(static_cast<ClaimKind>(i)), kinds[i]);
    EXPECT_FALSE(json::from_text<ClaimKind>("\"" + std::string(kinds[i]) + "\""));
  }
  const std::vector<std::string_view> relations{"Supports", "PartiallySupports", "Contradicts", "Context"};
  for (std::size_t i = 0; i < relations.size(); ++i) {
    EXPECT_EQ(display_name(static_cast<EvidenceRelation>(i)), relations[i]);
    EXPECT_FALSE(json::from_text<EvidenceRelation>("\"" + std::string(relations[i]) + "\""));
  }
  const std::vector<std::string_view> decisions{"Approved", "ChangesRequested", "Excluded"};
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_EQ(display_name(static_cast<ReviewDecision>(i)), decisions[i]);
    EXPECT_FALSE(json::from_text<ReviewDecision>("\"" + std::string(decisions[i]) + "\""));
  }
  EXPECT_EQ(json::to_text(EvidenceRelation::PartiallySupports), "\"PARTIALLY_SUPPORTS\"");
  EXPECT_EQ(json::to_text(ReviewDecision::ChangesRequested), "\"CHANGES_REQUESTED\"");

  // Sorting notices by display name.
  std::vector<SourceNotice> sorted{SourceNotice::Retracted, SourceNotice::Corrected, SourceNotice::Preprint};
  // The input is already in enumeration order, so sorting by the enumerators would leave it as it
  // is. Comparing the names moves Retracted from first to last, which shows that the names decide.
  std::sort(sorted.begin(), sorted.end(),
            [](SourceNotice a, SourceNotice b) { return display_name(a) < display_name(b); });
  EXPECT_EQ(sorted, (std::vector<SourceNotice>{SourceNotice::Corrected, SourceNotice::Preprint, SourceNotice::Retracted}));
}

TEST(EvidenceRecordsWrite, InvalidUtf8IsWrittenAsReplacementCharacter) {
  Claim c = *json::from_text<Claim>(kClaim);
  // C3 announces a second byte but a blank follows, and FF never occurs in UTF-8. The blank after
  // C3 must survive, since it is not part of the damaged character.
  c.text = "La sal\xC3 sube\xFF";  // a cut two-byte character and a stray byte
  const std::string text = json::to_text(c);
  // Each damaged spot becomes one replacement character, EF BF BD, so the written text is valid
  // UTF-8 and can be read again.
  EXPECT_NE(text.find("\"text\":\"La sal\xEF\xBF\xBD sube\xEF\xBF\xBD\""), std::string::npos) << text;
  auto back = json::from_text<Claim>(text);
  ASSERT_TRUE(back) << back.error().text();
  // The original bytes are lost for good: after a write and a read the text holds the replacements
  // and no longer equals c.text.
  EXPECT_EQ(back->text, "La sal\xEF\xBF\xBD sube\xEF\xBF\xBD");
  // The value form already holds the replacements, so the repair happens while the value is built
  // and not only when it is dumped.
  EXPECT_EQ(json::to_value(c)["text"], "La sal\xEF\xBF\xBD sube\xEF\xBF\xBD");
}

TEST(EvidenceRecordsSearch, SourceSearchBody) {
  SourceRecord empty = *json::from_text<SourceRecord>(kBlankSource);
  // Five parts are joined by single blanks: the authors' family names, journal, DOI, PMID and
  // abstract. Empty parts keep their separators, so a source with none of them gives four blanks
  // and not an empty string.
  EXPECT_EQ(source_search_body(empty), "    ");
  SourceRecord s = empty;
  s.authors = {{"Pérez", "Ana", std::nullopt}, {"Ruiz", std::nullopt, std::nullopt}};
  s.journal = "Rev Esp Cardiol";
  // Family names are joined by a blank and given names are left out. The three blanks at the end
  // are the separators before the absent DOI, PMID and abstract.
  EXPECT_EQ(source_search_body(s), "Pérez Ruiz Rev Esp Cardiol   ");
  const SourceRecord full = *json::from_text<SourceRecord>(kSource);
  // The title of kSource does not appear in the body, so a search that should cover titles has to
  // take them from elsewhere.
  EXPECT_EQ(source_search_body(full), "García WHO Study Group BMJ 10.1136/bmj.f1326 23558163 Objetivo: evaluar.");
}

}  // namespace

}  // namespace evidence_records_test
