// The shared vocabularies of pieces, reviews, audiences, ideas and strategies, and the records
// that are only written (content pieces, projects, series, identities).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "contracts/tests/json_checks.hpp"

namespace piece_records_test {

using namespace contracts;
namespace json = contracts::json;

using json_checks::text_error;
using json_checks::value_text_error;
using json_checks::keys_of;

namespace {

// "expected one of `A`, `B`, `C`" (or "`A` or `B`") for the wire strings in order.
std::string expected_list(const std::vector<std::string>& wires) {
  // Only StrategyPurpose takes this branch, giving "expected `ARTICLES` or `GUIDELINES`"; note
  // that "one of" is dropped too. The whole message is compared later, so punctuation and
  // backticks matter.
  if (wires.size() == 2) return "expected `" + wires[0] + "` or `" + wires[1] + "`";
  std::string out = "expected one of ";
  // The separator carries the opening backtick of the next name and the closing one follows each
  // name, so no trailing comma can appear.
  for (std::size_t i = 0; i < wires.size(); ++i) out += (i ? ", `" : "`") + wires[i] + "`";
  return out;
}

// Lowercases byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char may hold for non-ASCII bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Every value written as its wire string and read back by both readers, in both accepted forms;
// every near miss refused with the list of wire strings in declaration order; other JSON types
// refused without a value being guessed.
template <class E>
void check_vocabulary(const std::vector<std::string>& wires, std::string_view near_miss_extra = {}) {
  // The same assertions run for nine enums, so the first wire string is added to each failure to
  // tell which vocabulary broke.
  SCOPED_TRACE(wires.front());
  for (std::size_t pos = 0; pos < wires.size(); ++pos) {
    // The list position is cast straight to the enum, so the list must follow the numeric values
    // from 0 without gaps. Two swapped names fail here even if each of them is spelled correctly.
    const E value = static_cast<E>(pos);
    const std::string quoted = "\"" + wires[pos] + "\"";
    EXPECT_EQ(json::to_text(value), quoted);
    EXPECT_EQ(json::to_value(value), nlohmann::json(wires[pos]));
    EXPECT_EQ(json::from_text<E>(quoted).value(), value);
    // The second accepted form is an object with the wire string as its single key and null as its
    // value, such as {"NEW":null}. It is only read; writing gives the plain string, as checked
    // above.
    EXPECT_EQ(json::from_text<E>("{\"" + wires[pos] + "\":null}").value(), value);
    EXPECT_EQ(json::from_value<E>(nlohmann::json(wires[pos])).value(), value);
    // nlohmann turns a braced list of pairs that start with a string into an object, so this
    // builds {"NEW":null} and not a nested array.
    EXPECT_EQ(json::from_value<E>(nlohmann::json{{wires[pos], nullptr}}).value(), value);
  }
  const std::string list = expected_list(wires);
  const std::string first = wires.front();
  // Lowers the whole name and then restores the first letter: "NEW" becomes "New" and
  // "NO_EVALUADO" becomes "No_evaluado".
  std::string capitalised = lower(first);
  capitalised[0] = first[0];
  // For "NEW" these are "new", "New", " NEW", "NEW ", "EW" and the empty string. Reading must not
  // fold case, trim spaces or complete a partial name, and the empty string is an unknown variant
  // like the others.
  std::vector<std::string> misses{lower(first), capitalised, " " + first, first + " ", first.substr(1), ""};
  // Adds a plausible wrong spelling particular to one vocabulary. The default is skipped because
  // the empty string is already among the misses.
  if (!near_miss_extra.empty()) misses.emplace_back(near_miss_extra);
  for (const auto& miss : misses) {
    // For a wrong string both helpers must report the same words, including the refused text
    // unchanged. They differ further down, where the input is not a string.
    EXPECT_EQ(value_text_error<E>("\"" + miss + "\""), "unknown variant `" + miss + "`, " + list) << miss;
    EXPECT_EQ(text_error<E>("\"" + miss + "\""), "unknown variant `" + miss + "`, " + list) << miss;
  }
  // Positions are never a form of the value.
  EXPECT_EQ(value_text_error<E>("0"), "invalid type: integer `0`, expected string or map");
  // Each vocabulary here has at least two values, so 0 and 1 are both real positions; a reader
  // that accepted numbers would quietly return the first or second value.
  EXPECT_EQ(value_text_error<E>("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(value_text_error<E>("true"), "invalid type: boolean `true`, expected string or map");
  EXPECT_EQ(value_text_error<E>("null"), "invalid type: null, expected string or map");
  // A valid name wrapped in an array is still refused, so the array form some records accept does
  // not extend to their enum fields.
  EXPECT_EQ(value_text_error<E>("[" + std::string("\"") + first + "\"]"), "invalid type: sequence, expected string or map");
  // No key and two keys give the same message, because the object form needs exactly one key. The
  // two-key input uses the first and last names, both valid, so the count alone causes the
  // refusal.
  EXPECT_EQ(value_text_error<E>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_text_error<E>("{\"" + first + "\":null,\"" + wires.back() + "\":null}"),
            "invalid value: map, expected map with a single key");
  // Here the key is valid and only its content is wrong. "unit" in the message stands for null,
  // the sole content allowed.
  EXPECT_EQ(value_text_error<E>("{\"" + first + "\":1}"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_text_error<E>("{\"" + first + "\":{}}"), "invalid type: map, expected unit");
  // Reading from text is less specific: a number, null, a boolean and even {} all end in "expected
  // value", while the other helper names the type it found.
  for (const char* bad : {"0", "1", "null", "true", "{}"}) EXPECT_EQ(text_error<E>(bad), "expected value") << bad;
  // Once a known key has been read from the text, wrong content gives the same message as in the
  // value form.
  EXPECT_EQ(text_error<E>("{\"" + first + "\":1}"), "invalid type: integer `1`, expected unit");
}

}  // namespace

// Each list states the wire names and the numeric order together. Inserting or moving an
// enumerator shifts the positions behind it, so the list here has to change in step with the enum
// and with the error text, which repeats the names in that order.
TEST(Vocabularies, WireStringsInDeclarationOrderAndStrictReading) {
  check_vocabulary<PieceKind>({"SHORT_VIDEO_VERTICAL", "LONG_VIDEO_HORIZONTAL", "SCREEN_TUTORIAL", "POST_LINKEDIN",
                               "POST_INSTAGRAM", "POST_X", "POST_FACEBOOK", "THREAD", "NEWSLETTER", "CAROUSEL",
                               "SLIDE_DECK", "RESEARCH_SUMMARY", "VIDEO_CAPTION", "SCRIPT"});
  check_vocabulary<WorkflowStatus>({"PROPOSAL", "RESEARCHING", "SCRIPT", "READY_TO_RECORD", "RECORDED", "EDITING",
                                    "REVIEW", "APPROVED", "EXPORTED", "ARCHIVED"});
  // The extra miss is the printed form from review_status_printed, with a space in place of the
  // underscore. Text meant for display must not be readable as a wire string.
  check_vocabulary<ReviewStatus>({"NO_EVALUADO", "VERIFICADO", "REVISAR", "EVIDENCIA_INSUFICIENTE", "BLOQUEADO"},
                                 "NO EVALUADO");
  check_vocabulary<EvidenceType>({"GUIDELINE", "SYSTEMATIC_REVIEW", "META_ANALYSIS", "RANDOMIZED_TRIAL",
                                  "OBSERVATIONAL", "CASE_REPORT", "NARRATIVE_REVIEW", "PREPRINT", "EDITORIAL", "OTHER",
                                  "UNKNOWN"});
  check_vocabulary<Audience>(
      {"GENERAL_PUBLIC", "PATIENTS", "RESIDENTS", "SPECIALISTS", "RESEARCHERS", "PRESS", "CONGRESS"}, "PACIENTES");
  // "PUBMED" is a prefix of PUBMED_QUERY, as "ACCEPT" is of ACCEPTED below; neither may match by
  // its beginning.
  check_vocabulary<IdeaOrigin>({"OWN_PUBLICATION", "PUBMED_QUERY", "OPENALEX", "CROSSREF", "GUIDELINE", "HEALTH_DAY",
                                "AUDIENCE_QUESTION", "VERIFIED_MISINFORMATION", "MANUAL", "REUSED_TALK"},
                               "PUBMED");
  check_vocabulary<IdeaStatus>({"NEW", "ACCEPTED", "POSTPONED", "DISCARDED", "CONVERTED"}, "ACCEPT");
  // "GUIDELINE" is a valid name in EvidenceType and IdeaOrigin, but this vocabulary has only the
  // plural.
  check_vocabulary<StrategyPurpose>({"ARTICLES", "GUIDELINES"}, "GUIDELINE");
  check_vocabulary<StrategyOrigin>({"RULES", "USER_EDITED", "AI_PROPOSED"});
}

// "SCRIPT" exists in two vocabularies with different numbers, 13 as a kind and 2 as a status. The
// type being read selects the meaning, so a value must never be carried from one enum to the other
// through its number.
TEST(Vocabularies, TheFieldDecidesWhatScriptMeans) {
  EXPECT_EQ(json::from_text<PieceKind>(R"("SCRIPT")").value(), PieceKind::Script);
  EXPECT_EQ(static_cast<int>(PieceKind::Script), 13);
  EXPECT_EQ(json::from_text<WorkflowStatus>(R"("SCRIPT")").value(), WorkflowStatus::Script);
  EXPECT_EQ(static_cast<int>(WorkflowStatus::Script), 2);
}

// Wrapping a vocabulary in an optional adds null as an accepted input and nothing else.
TEST(Vocabularies, OptionalValuesReadNullAsNoneButNotTheEmptyString) {
  EXPECT_EQ(json::from_text<std::optional<PieceKind>>("null").value(), std::nullopt);
  EXPECT_EQ(json::from_text<std::optional<PieceKind>>(R"("POST_X")").value(), PieceKind::PostX);
  // Only the presence of an error is asserted, not its wording. Treating "" as none would hide a
  // damaged field.
  EXPECT_NE(text_error<std::optional<PieceKind>>(R"("")"), "");
  EXPECT_EQ(json::from_value<std::optional<ReviewStatus>>(nlohmann::json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(json::from_value<std::optional<ReviewStatus>>(nlohmann::json("REVISAR")).value(), ReviewStatus::Revisar);
  EXPECT_NE(value_text_error<std::optional<ReviewStatus>>(R"("")"), "");
  // An absent value is written as an explicit null.
  EXPECT_EQ(json::to_text(std::optional<ReviewStatus>()), "null");
}

// A list of evidence types is kept exactly as given, with repeats and order, and a single bad
// element refuses the whole list instead of being dropped.
TEST(Vocabularies, EvidenceTypeListsKeepOrderAndFailWhole) {
  using List = std::vector<EvidenceType>;
  EXPECT_EQ(json::from_text<List>("[]").value(), List{});
  EXPECT_EQ(json::from_text<List>(R"(["CASE_REPORT","CASE_REPORT"])").value(),
            (List{EvidenceType::CaseReport, EvidenceType::CaseReport}));
  EXPECT_EQ(json::to_text(List{EvidenceType::Unknown, EvidenceType::Guideline, EvidenceType::Unknown}),
            R"(["UNKNOWN","GUIDELINE","UNKNOWN"])");
  EXPECT_EQ(json::to_text(List{}), "[]");
  // The 29 characters compared are the fixed start, the refused name in backticks and the comma
  // with its space; the long list of names that follows is left out.
  EXPECT_EQ(value_text_error<List>(R"(["GUIDELINE","guideline"])").substr(0, 29), "unknown variant `guideline`, ");
  EXPECT_EQ(value_text_error<List>("null"), "invalid type: null, expected a sequence");
  // A lone valid name is not promoted to a list of one.
  EXPECT_EQ(value_text_error<List>(R"("GUIDELINE")"), "invalid type: string \"GUIDELINE\", expected a sequence");
}

// Severity does not follow the enum order: NoEvaluado is position 0 with severity 1, and
// Verificado is position 1 with severity 0. Code that ranks statuses must therefore go through
// review_severity and not compare enum values.
TEST(ReviewStatusRules, SeverityPrintedFormAndCombination) {
  struct Case {
    ReviewStatus status;
    int severity;
    const char* printed;
  };
  const Case cases[] = {{ReviewStatus::NoEvaluado, 1, "NO EVALUADO"},
                        {ReviewStatus::Verificado, 0, "VERIFICADO"},
                        {ReviewStatus::Revisar, 2, "REVISAR"},
                        {ReviewStatus::EvidenciaInsuficiente, 3, "EVIDENCIA INSUFICIENTE"},
                        {ReviewStatus::Bloqueado, 4, "BLOQUEADO"}};
  for (const auto& c : cases) {
    EXPECT_EQ(review_severity(c.status), c.severity) << c.printed;
    EXPECT_EQ(review_status_printed(c.status), c.printed);
    EXPECT_EQ(review_status_from_text(review_status_text(c.status)), c.status);
  }
  // The printed form differs from the wire text for this status, so the reader must reject it
  // although review_status_printed returns it.
  EXPECT_EQ(review_status_from_text("NO EVALUADO"), std::nullopt);

  using R = ReviewStatus;
  // With nothing to combine the result is NoEvaluado, so an empty set of reviews cannot pass as
  // verified.
  EXPECT_EQ(combine_review_statuses({}), R::NoEvaluado);
  EXPECT_EQ(combine_review_statuses({R::Verificado}), R::Verificado);
  // The status with the highest severity wins. Here severities 0 and 1 give NoEvaluado, so one
  // unevaluated part is enough to lose Verificado.
  EXPECT_EQ(combine_review_statuses({R::Verificado, R::NoEvaluado}), R::NoEvaluado);
  EXPECT_EQ(combine_review_statuses({R::Verificado, R::Revisar}), R::Revisar);
  // Severities 4, 0 and 3 give Bloqueado, whatever place it has in the list.
  EXPECT_EQ(combine_review_statuses({R::Bloqueado, R::Verificado, R::EvidenciaInsuficiente}), R::Bloqueado);
  EXPECT_EQ(combine_review_statuses(std::vector<R>{R::EvidenciaInsuficiente, R::Revisar}), R::EvidenciaInsuficiente);
}

// The flag is true for the first four types, from Guideline to RandomizedTrial, and false for the
// rest. The labels are Spanish display text, while the round trip below uses the wire names.
TEST(EvidenceTypeRules, GroupLabelsAndMerge) {
  struct Case {
    EvidenceType type;
    bool experimental;
    const char* label;
  };
  const Case cases[] = {{EvidenceType::Guideline, true, "guía"},
                        {EvidenceType::SystematicReview, true, "revisión sistemática"},
                        {EvidenceType::MetaAnalysis, true, "metaanálisis"},
                        {EvidenceType::RandomizedTrial, true, "ensayo aleatorizado"},
                        {EvidenceType::Observational, false, "estudio observacional"},
                        {EvidenceType::CaseReport, false, "caso clínico"},
                        {EvidenceType::NarrativeReview, false, "revisión narrativa"},
                        {EvidenceType::Preprint, false, "preprint"},
                        {EvidenceType::Editorial, false, "editorial"},
                        {EvidenceType::Other, false, "otro"},
                        {EvidenceType::Unknown, false, "sin clasificar"}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_experimental_or_synthesised(c.type), c.experimental) << c.label;
    EXPECT_EQ(evidence_type_label(c.type), c.label);
    EXPECT_EQ(evidence_type_from_text(evidence_type_text(c.type)), c.type);
  }
  // Unknown gives way to a classified type from either side, so merging cannot erase a type
  // already found.
  EXPECT_EQ(merge_evidence_type(EvidenceType::CaseReport, EvidenceType::Unknown), EvidenceType::CaseReport);
  EXPECT_EQ(merge_evidence_type(EvidenceType::Unknown, EvidenceType::CaseReport), EvidenceType::CaseReport);
  // Other in first place also yields to a more precise type.
  EXPECT_EQ(merge_evidence_type(EvidenceType::Other, EvidenceType::Guideline), EvidenceType::Guideline);
}

TEST(Vocabularies, TextHelpersAreExact) {
  EXPECT_EQ(idea_origin_text(IdeaOrigin::VerifiedMisinformation), "VERIFIED_MISINFORMATION");
  EXPECT_EQ(idea_status_text(IdeaStatus::Postponed), "POSTPONED");
  // These helpers report an unrecognised name as an empty optional, with no error text, and match
  // case exactly.
  EXPECT_EQ(idea_origin_from_text("ORCID"), std::nullopt);
  EXPECT_EQ(idea_status_from_text("CONVERTED"), IdeaStatus::Converted);
  EXPECT_EQ(idea_status_from_text("converted"), std::nullopt);
}

// ---- written-only records ----------------------------------------------------------------------

namespace {

// Sets all optional fields, so no null appears in its written form. The strings are chosen to be
// awkward for a writer.
ContentPiece full_piece() {
  ContentPiece p;
  p.id = "pc1";
  p.project_id = "pr1";
  p.kind = PieceKind::Carousel;
  // The inner quotes must come out escaped, while the accented letter stays as plain UTF-8.
  p.title = "Hipertensión \"silenciosa\"";
  p.status = WorkflowStatus::Editing;
  p.review_status = ReviewStatus::Revisar;
  p.script_id = "s1";
  p.session_id = "ses1";
  p.edl_id = "e1";
  p.audience = Audience::Patients;
  p.scheduled_for = "2024-06-01";
  p.derived_from_piece_id = "pc0";
  // Unsorted and with a repeat, to show that tags are written as a list and not as a set.
  p.tags = {"b", "a", "b"};
  p.created_at = "2024-05-01T10:00:00Z";
  p.updated_at = "2024-05-02T10:00:00.5Z";
  return p;
}

// Leaves review_status and the optionals untouched, so the expected text also fixes the defaults:
// NO_EVALUADO for the review, null for the optionals and [] for tags. Kind and status both write
// "SCRIPT".
ContentPiece bare_piece() {
  ContentPiece p;
  p.id = "pc2";
  p.project_id = "pr1";
  p.kind = PieceKind::Script;
  p.title = "";
  p.status = WorkflowStatus::Script;
  // Not a real timestamp on purpose of the check: the field is plain text and is written back as
  // it stands.
  p.created_at = "t0";
  p.updated_at = "t1";
  return p;
}

// The status is not set here, so the "PROPOSAL" expected later comes from the default of Project.
Project bare_project() {
  Project p;
  p.id = "pr1";
  p.identity_id = "me";
  p.name = "Cardio";
  p.root_dir = "/home/u/Cardio [abcdefgh]";
  p.created_at = "t0";
  p.updated_at = "t1";
  return p;
}

// The keys of a value, in the order it keeps them.
}  // namespace

// Each record is written in two ways: as text, with keys in declaration order, and as a JSON
// value, whose keys come out sorted. Renaming, moving or adding a field breaks the expected text,
// and the key lists catch a field that reaches only one of the two forms.
TEST(WrittenRecords, StoredTextInDeclarationOrderAndAnswerSorted) {
  struct Case {
    const char* name;
    // Both forms are produced while the table is built, so one loop can handle four different
    // record types.
    std::string text;
    nlohmann::json value;
    std::string expected_text;
    std::vector<std::string> sorted_keys;
  };
  Project archived = bare_project();
  archived.line_id = "l1";
  archived.series_id = "se1";
  archived.description = "d";
  archived.status = WorkflowStatus::Archived;
  archived.tags = {"x"};
  archived.archived = true;
  // Filled by position: id, line_id, name, description, created_at. Neighbouring strings swapped
  // here would still compile and show up only in the expected text.
  const Series series{"se1", "l1", "Mitos", "", "t0"};
  // An empty display name is written as "" but a missing ORCID as null; the two kinds of absence
  // must stay distinct.
  const Identity fresh{"me", "", std::nullopt, "t0", "t0"};
  const Identity named{"me", "Dra. Ruiz", "0000-0002-1825-0097", "t0", "t1"};

  const Case cases[] = {
      {"full piece", json::to_text(full_piece()), json::to_value(full_piece()),
       R"({"id":"pc1","project_id":"pr1","kind":"CAROUSEL","title":"Hipertensión \"silenciosa\"","status":"EDITING",)"
       R"("review_status":"REVISAR","script_id":"s1","session_id":"ses1","edl_id":"e1","audience":"PATIENTS",)"
       R"("scheduled_for":"2024-06-01","derived_from_piece_id":"pc0","tags":["b","a","b"],)"
       R"("created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-02T10:00:00.5Z"})",
       {"audience", "created_at", "derived_from_piece_id", "edl_id", "id", "kind", "project_id", "review_status",
        "scheduled_for", "script_id", "session_id", "status", "tags", "title", "updated_at"}},
      {"bare piece", json::to_text(bare_piece()), json::to_value(bare_piece()),
       R"({"id":"pc2","project_id":"pr1","kind":"SCRIPT","title":"","status":"SCRIPT","review_status":"NO_EVALUADO",)"
       R"("script_id":null,"session_id":null,"edl_id":null,"audience":null,"scheduled_for":null,)"
       R"("derived_from_piece_id":null,"tags":[],"created_at":"t0","updated_at":"t1"})",
       {"audience", "created_at", "derived_from_piece_id", "edl_id", "id", "kind", "project_id", "review_status",
        "scheduled_for", "script_id", "session_id", "status", "tags", "title", "updated_at"}},
      {"new project", json::to_text(bare_project()), json::to_value(bare_project()),
       R"({"id":"pr1","identity_id":"me","line_id":null,"series_id":null,"name":"Cardio","description":"",)"
       R"("root_dir":"/home/u/Cardio [abcdefgh]","status":"PROPOSAL","tags":[],"archived":false,)"
       R"("created_at":"t0","updated_at":"t1"})",
       {"archived", "created_at", "description", "id", "identity_id", "line_id", "name", "root_dir", "series_id",
        "status", "tags", "updated_at"}},
      {"archived project", json::to_text(archived), json::to_value(archived),
       R"({"id":"pr1","identity_id":"me","line_id":"l1","series_id":"se1","name":"Cardio","description":"d",)"
       R"("root_dir":"/home/u/Cardio [abcdefgh]","status":"ARCHIVED","tags":["x"],"archived":true,)"
       R"("created_at":"t0","updated_at":"t1"})",
       {"archived", "created_at", "description", "id", "identity_id", "line_id", "name", "root_dir", "series_id",
        "status", "tags", "updated_at"}},
      {"series", json::to_text(series), json::to_value(series),
       R"({"id":"se1","line_id":"l1","name":"Mitos","description":"","created_at":"t0"})",
       {"created_at", "description", "id", "line_id", "name"}},
      {"fresh identity", json::to_text(fresh), json::to_value(fresh),
       R"({"id":"me","display_name":"","orcid_id":null,"created_at":"t0","updated_at":"t0"})",
       {"created_at", "display_name", "id", "orcid_id", "updated_at"}},
      {"named identity", json::to_text(named), json::to_value(named),
       R"({"id":"me","display_name":"Dra. Ruiz","orcid_id":"0000-0002-1825-0097","created_at":"t0","updated_at":"t1"})",
       {"created_at", "display_name", "id", "orcid_id", "updated_at"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected_text);
    EXPECT_EQ(keys_of(c.value), c.sorted_keys);
    // Same keys and values in both forms; printed, the value lists them sorted.
    EXPECT_EQ(json::parse_value(c.text).value(), c.value);
    auto printed = json::write_value(c.value);
    // Index 1 is the character right after the opening brace, so the first key in sorted order
    // must also be the first one printed, with no space before it.
    EXPECT_EQ(printed.find("\"" + c.sorted_keys.front() + "\""), 1u) << printed;
  }
}

// An empty list must be [] and not null, and records keep the order they are given in: pc2 stays
// ahead of pc1.
TEST(WrittenRecords, ListsAreArraysInListOrder) {
  EXPECT_EQ(json::to_text(std::vector<ContentPiece>{}), "[]");
  EXPECT_EQ(json::to_value(std::vector<Project>{}), nlohmann::json::array());
  auto two = json::to_value(std::vector<ContentPiece>{bare_piece(), full_piece()});
  // Fatal checks, because the indexing below needs an array with two elements.
  ASSERT_TRUE(two.is_array());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["id"], "pc2");
  EXPECT_EQ(two[1]["id"], "pc1");
  EXPECT_EQ(two[1]["tags"], nlohmann::json({"b", "a", "b"}));
}

// Changes the copy and compares the original with a freshly built piece, so a tag list or title
// shared between copies would be noticed.
TEST(WrittenRecords, CopiesAreDeep) {
  ContentPiece a = full_piece();
  ContentPiece b = a;
  b.tags.push_back("c");
  b.title += "!";
  EXPECT_EQ(a, full_piece());
  EXPECT_NE(a, b);
}

// The checks run at compile time: both names must denote one type, not two that look alike, and
// ReviewStatus must stay one byte wide. SUCCEED only marks the test as passed.
TEST(WrittenRecords, ModuleNamesReachTheSameTypes) {
  static_assert(std::is_same_v<domain::ContentPiece, ContentPiece>);
  static_assert(std::is_same_v<domain::ReviewStatus, ReviewStatus>);
  static_assert(std::is_same_v<domain::Idea, Idea>);
  static_assert(sizeof(ReviewStatus) == sizeof(std::uint8_t));
  SUCCEED();
}

// A blocked piece is carried as a nested enum inside an answer. The reasons that block and those
// that only limit it to a draft are separate lists, and an empty one is still written as [].
TEST(WrittenRecords, TheReviewGateAnswerCarriesTheReviewStatusAsItsWireString) {
  traits::ExportClearance c{"pc1", ReviewStatus::Bloqueado, false, {"claim c1"}, {}};
  EXPECT_EQ(json::to_text(c),
            R"({"piece_id":"pc1","review_status":"BLOQUEADO","human_approved":false,"blocking":["claim c1"],)"
            R"("draft_only_reasons":[]})");
}

}  // namespace piece_records_test
