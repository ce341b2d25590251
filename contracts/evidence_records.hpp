// Records of the evidence area: bibliographic sources with their authors and vocabularies, the
// result of an ORCID profile import, scientific claims with their structure, source links and
// review findings, quoted evidence spans, sealed review events, the review report of a piece,
// guardian watches and the alerts they raise.
//
// Every record is written with all its keys in declaration order (an absent optional as null, an
// empty list as []) and read strictly by the JSON dialect: any key order, unknown keys skipped,
// a repeated key refused, no field defaulted, the positional array form accepted. The readers
// check the JSON form only; what producers keep (a resolution note exactly when resolved, a time
// range together with its session, 64-hex digests) is never checked on reading, so that one odd
// stored row never fails every list that includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/forward.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/privacy_records.hpp"

namespace contracts::evidence {

using contracts::EvidenceType;
using contracts::ReviewStatus;
using contracts::privacy::TimeRange;

// ---- source vocabularies --------------------------------------------------------------------------

// The bibliographic service a source record was built from.
enum class SourceProvider : std::uint8_t { Pubmed, Crossref, Openalex, Orcid, Manual };
LUMI_JSON_ENUM(SourceProvider, (Pubmed, "PUBMED"), (Crossref, "CROSSREF"), (Openalex, "OPENALEX"), (Orcid, "ORCID"),
               (Manual, "MANUAL"))

// A publication notice on a source.
enum class SourceNotice : std::uint8_t { Retracted, ExpressionOfConcern, Corrected, Preprint, HasPublishedVersion, Withdrawn };
LUMI_JSON_ENUM(SourceNotice, (Retracted, "RETRACTED"), (ExpressionOfConcern, "EXPRESSION_OF_CONCERN"),
               (Corrected, "CORRECTED"), (Preprint, "PREPRINT"), (HasPublishedVersion, "HAS_PUBLISHED_VERSION"),
               (Withdrawn, "WITHDRAWN"))

// Outcome of the last check of a source's identifier against the providers.
enum class SourceValidationStatus : std::uint8_t { Pending, Validated, NotFound, Mismatch, Unreachable };
LUMI_JSON_ENUM(SourceValidationStatus, (Pending, "PENDING"), (Validated, "VALIDATED"), (NotFound, "NOT_FOUND"),
               (Mismatch, "MISMATCH"), (Unreachable, "UNREACHABLE"))

// How far a source or a claim has been checked. Only assigned, compared for equality and shown.
// (NONE is spelt Unchecked here: X11 headers define a macro `None`.)
enum class ValidationLevel : std::uint8_t { Unchecked, ExistenceMetadata, TitleAbstract, FullText, HumanEditorial };
LUMI_JSON_ENUM(ValidationLevel, (Unchecked, "NONE"), (ExistenceMetadata, "EXISTENCE_METADATA"),
               (TitleAbstract, "TITLE_ABSTRACT"), (FullText, "FULL_TEXT"), (HumanEditorial, "HUMAN_EDITORIAL"))

// How much of a work's text is at hand.
enum class TextAvailability : std::uint8_t { MetadataOnly, Abstract, FullText };
LUMI_JSON_ENUM(TextAvailability, (MetadataOnly, "METADATA_ONLY"), (Abstract, "ABSTRACT"), (FullText, "FULL_TEXT"))

// ---- sources ----------------------------------------------------------------------------------------

// One author of a source: the family name (the whole name when it is not split), the given
// names and the normalised ORCID iD.
struct Author {
  std::string family;
  std::optional<std::string> given;
  std::optional<std::string> orcid;

  friend bool operator==(const Author&, const Author&) = default;
};
LUMI_JSON_RECORD(Author, family, given, orcid)
LUMI_JSON_EXTERN(Author)

// One bibliographic source, as resolved from a provider or declared by hand. Copies are deep
// (plain values only).
struct SourceRecord {
  std::string id;
  SourceProvider provider = SourceProvider::Manual;
  std::vector<SourceProvider> confirmed_by;  // the other providers merged in, never `provider`
  std::string title;
  std::vector<Author> authors;
  std::optional<std::string> journal;
  std::optional<std::int32_t> year;
  std::optional<std::string> volume;
  std::optional<std::string> issue;
  std::optional<std::string> pages;
  std::optional<std::string> doi;   // lower case, no resolver address
  std::optional<std::string> pmid;  // digits only
  std::optional<std::string> pmcid;
  std::optional<std::string> openalex_id;
  std::string canonical_url;
  std::optional<std::string> abstract_text;
  std::vector<std::string> publication_types;
  EvidenceType evidence_type = EvidenceType::Unknown;
  TextAvailability text_availability = TextAvailability::MetadataOnly;
  std::optional<std::string> license;
  std::vector<SourceNotice> notices;
  SourceValidationStatus validation_status = SourceValidationStatus::Pending;
  ValidationLevel validation_level = ValidationLevel::Unchecked;
  std::string retrieved_at;
  std::string last_checked_at;
  std::uint32_t version = 1;  // raised when the significant content or the full text changes
  std::optional<std::string> language;
  std::vector<std::string> funders;

  friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};
LUMI_JSON_RECORD(SourceRecord, id, provider, confirmed_by, title, authors, journal, year, volume, issue, pages, doi,
                 pmid, pmcid, openalex_id, canonical_url, abstract_text, publication_types, evidence_type,
                 text_availability, license, notices, validation_status, validation_level, retrieved_at,
                 last_checked_at, version, language, funders)
LUMI_JSON_EXTERN(SourceRecord)

// What one ORCID profile held: it travels to the front end and back whole, never stored as such.
struct OrcidImport {
  std::string orcid_id;
  std::optional<std::string> full_name;
  std::vector<contracts::Affiliation> affiliations;  // origin ORCID
  std::vector<SourceRecord> works;                   // as saved in the source library
  std::vector<std::string> unresolved_titles;
  std::string fetched_at;

  friend bool operator==(const OrcidImport&, const OrcidImport&) = default;
};
LUMI_JSON_RECORD(OrcidImport, orcid_id, full_name, affiliations, works, unresolved_titles, fetched_at)
LUMI_JSON_EXTERN(OrcidImport)

// ---- review findings ----------------------------------------------------------------------------------

// Gravity of a finding; compared only for equality.
enum class FindingSeverity : std::uint8_t { Info, Review, Blocking };
LUMI_JSON_ENUM(FindingSeverity, (Info, "INFO"), (Review, "REVIEW"), (Blocking, "BLOCKING"))

// One problem the review found in a claim or in a whole piece, with the user's resolution.
struct ReviewFinding {
  std::string id;
  std::string rule;  // "QUOTE_NOT_IN_SOURCE"; any text reads
  FindingSeverity severity = FindingSeverity::Info;
  std::string message;
  std::optional<std::string> claim_id;   // none for piece-level findings
  std::optional<std::string> source_id;
  std::optional<std::string> sentence;
  std::optional<std::string> suggestion;
  std::string detector;  // "rules"
  bool resolved = false;
  std::optional<std::string> resolution_note;

  friend bool operator==(const ReviewFinding&, const ReviewFinding&) = default;
};
LUMI_JSON_RECORD(ReviewFinding, id, rule, severity, message, claim_id, source_id, sentence, suggestion, detector,
                 resolved, resolution_note)
LUMI_JSON_EXTERN(ReviewFinding)

// ---- claims -------------------------------------------------------------------------------------------

// The parts of a claim's sentence; every part optional, so {} reads (null does not).
struct ClaimStructure {
  std::optional<std::string> population;
  std::optional<std::string> intervention;
  std::optional<std::string> comparator;
  std::optional<std::string> outcome;
  std::optional<std::string> absolute_effect;
  std::optional<std::string> relative_effect;
  std::optional<std::string> timeframe;
  std::optional<std::string> uncertainty;

  friend bool operator==(const ClaimStructure&, const ClaimStructure&) = default;
};
LUMI_JSON_RECORD(ClaimStructure, population, intervention, comparator, outcome, absolute_effect, relative_effect,
                 timeframe, uncertainty)
LUMI_JSON_EXTERN(ClaimStructure)

// How a linked source bears on a claim. SUPPORTS and PARTIALLY_SUPPORTS both count as support.
enum class EvidenceRelation : std::uint8_t { Supports, PartiallySupports, Contradicts, Context };
LUMI_JSON_ENUM(EvidenceRelation, (Supports, "SUPPORTS"), (PartiallySupports, "PARTIALLY_SUPPORTS"),
               (Contradicts, "CONTRADICTS"), (Context, "CONTEXT"))

// A claim's link to one source, with the source version it rests on.
struct ClaimLink {
  std::string source_id;
  std::optional<std::string> evidence_span_id;
  EvidenceRelation relation = EvidenceRelation::Supports;
  std::uint32_t source_version = 0;

  friend bool operator==(const ClaimLink&, const ClaimLink&) = default;
};
LUMI_JSON_RECORD(ClaimLink, source_id, evidence_span_id, relation, source_version)
LUMI_JSON_EXTERN(ClaimLink)

// What sort of statement a claim makes. FACTUAL and RECOMMENDATION need a backing source.
enum class ClaimKind : std::uint8_t { Factual, Interpretation, Opinion, Recommendation };
LUMI_JSON_ENUM(ClaimKind, (Factual, "FACTUAL"), (Interpretation, "INTERPRETATION"), (Opinion, "OPINION"),
               (Recommendation, "RECOMMENDATION"))

// One scientific claim of a piece, a script, a transcript or a linked slide deck.
struct Claim {
  std::string id;
  std::optional<std::string> piece_id;
  std::optional<std::string> script_id;
  std::optional<std::string> script_block_id;
  std::optional<TimeRange> media_time_range;  // set together with session_id by its producers
  std::optional<std::string> session_id;
  std::string text;
  ClaimKind kind = ClaimKind::Factual;
  ClaimStructure structure;
  EvidenceType evidence_type = EvidenceType::Unknown;
  std::vector<ClaimLink> links;
  ReviewStatus status = ReviewStatus::NoEvaluado;
  ValidationLevel validation_level = ValidationLevel::Unchecked;
  std::vector<ReviewFinding> findings;
  bool needs_rereview = false;
  std::optional<std::string> reviewed_fingerprint;
  std::string created_at;
  std::string updated_at;
  // The sentence as it was detected, kept once the user rewords the claim: later extractions
  // recognise the claim by it, so the user's wording stays.
  std::optional<std::string> detected_text;

  friend bool operator==(const Claim&, const Claim&) = default;
};
LUMI_JSON_RECORD(Claim, id, piece_id, script_id, script_block_id, media_time_range, session_id, text, kind, structure,
                 evidence_type, links, status, validation_level, findings, needs_rereview, reviewed_fingerprint,
                 created_at, updated_at, (detected_text, omit_absent))
LUMI_JSON_EXTERN(Claim)

// ---- evidence spans -----------------------------------------------------------------------------------

// Which text of a source holds a quote.
enum class SpanLocation : std::uint8_t { Title, Abstract, FullText };
LUMI_JSON_ENUM(SpanLocation, (Title, "TITLE"), (Abstract, "ABSTRACT"), (FullText, "FULL_TEXT"))

// A passage quoted word for word from a source. Offsets count characters, end exclusive.
struct EvidenceSpan {
  std::string id;
  std::string source_id;
  SpanLocation location = SpanLocation::Title;
  std::string quote;
  std::optional<std::uint32_t> char_start;
  std::optional<std::uint32_t> char_end;
  bool quote_verified = false;
  std::string created_at;

  friend bool operator==(const EvidenceSpan&, const EvidenceSpan&) = default;
};
LUMI_JSON_RECORD(EvidenceSpan, id, source_id, location, quote, char_start, char_end, quote_verified, created_at)
LUMI_JSON_EXTERN(EvidenceSpan)

// ---- review events and reports ------------------------------------------------------------------------

// One source and the version it had when a review was signed.
struct SourceVersionRef {
  std::string source_id;
  std::uint32_t version = 0;

  friend bool operator==(const SourceVersionRef&, const SourceVersionRef&) = default;
};
LUMI_JSON_RECORD(SourceVersionRef, source_id, version)
LUMI_JSON_EXTERN(SourceVersionRef)

enum class ReviewDecision : std::uint8_t { Approved, ChangesRequested, Excluded };
LUMI_JSON_ENUM(ReviewDecision, (Approved, "APPROVED"), (ChangesRequested, "CHANGES_REQUESTED"), (Excluded, "EXCLUDED"))

// The sealed record of one human decision about a piece; never changed once written. The sealed
// fields (piece_id, reviewer_name, content_hash, signed_at) come back from storage byte for byte:
// nothing on the way trims or normalises them. `note` and `source_versions` are outside the seal.
struct ReviewEvent {
  std::string id;
  std::string piece_id;
  std::string reviewer_name;
  ReviewDecision decision = ReviewDecision::Approved;
  std::string note;
  std::vector<SourceVersionRef> source_versions;
  std::string content_hash;
  std::string signature;
  std::string signed_at;

  friend bool operator==(const ReviewEvent&, const ReviewEvent&) = default;
};
LUMI_JSON_RECORD(ReviewEvent, id, piece_id, reviewer_name, decision, note, source_versions, content_hash, signature,
                 signed_at)
LUMI_JSON_EXTERN(ReviewEvent)

// The evidence review of one piece at the moment of asking. Only ever written (command answers);
// the reader the declaration brings along is unused.
struct ReviewReport {
  std::string id;
  std::string piece_id;
  ReviewStatus status = ReviewStatus::NoEvaluado;
  std::vector<Claim> claims;
  std::vector<ReviewFinding> piece_findings;
  std::uint32_t blocking_count = 0;
  std::uint32_t review_count = 0;
  bool human_approved = false;
  std::optional<std::string> last_review_event_id;
  std::vector<std::string> limitations;
  std::string generated_at;

  friend bool operator==(const ReviewReport&, const ReviewReport&) = default;
};
LUMI_JSON_RECORD(ReviewReport, id, piece_id, status, claims, piece_findings, blocking_count, review_count,
                 human_approved, last_review_event_id, limitations, generated_at)
LUMI_JSON_EXTERN(ReviewReport)

// ---- guardian -----------------------------------------------------------------------------------------

enum class GuardianAlertKind : std::uint8_t {
  Retraction,
  Correction,
  ExpressionOfConcern,
  PublishedVersionOfPreprint,
  NewPotentiallyRelevantArticle,
  DemonstratedConsensusChange,
};
LUMI_JSON_ENUM(GuardianAlertKind, (Retraction, "RETRACTION"), (Correction, "CORRECTION"),
               (ExpressionOfConcern, "EXPRESSION_OF_CONCERN"),
               (PublishedVersionOfPreprint, "PUBLISHED_VERSION_OF_PREPRINT"),
               (NewPotentiallyRelevantArticle, "NEW_POTENTIALLY_RELEVANT_ARTICLE"),
               (DemonstratedConsensusChange, "DEMONSTRATED_CONSENSUS_CHANGE"))

// One alert raised by a guardian watch; it only advises.
struct GuardianAlert {
  std::string id;
  std::string watch_id;
  GuardianAlertKind kind = GuardianAlertKind::Retraction;
  std::string title;
  std::string explanation;
  std::optional<std::string> source_id;      // the four notice kinds
  std::optional<std::string> new_source_id;  // a new article
  std::vector<std::string> affected_piece_ids;
  std::vector<std::string> affected_claim_ids;
  bool acknowledged = false;
  std::optional<std::string> human_note;
  std::string detected_at;

  friend bool operator==(const GuardianAlert&, const GuardianAlert&) = default;
};
LUMI_JSON_RECORD(GuardianAlert, id, watch_id, kind, title, explanation, source_id, new_source_id, affected_piece_ids,
                 affected_claim_ids, acknowledged, human_note, detected_at)
LUMI_JSON_EXTERN(GuardianAlert)

// What a guardian watch's target holds. The JSON string is also the text of the `kind` column.
enum class WatchKind : std::uint8_t { Doi, Pmid, PubmedQuery };
LUMI_JSON_ENUM(WatchKind, (Doi, "DOI"), (Pmid, "PMID"), (PubmedQuery, "PUBMED_QUERY"))

// One watched DOI, PMID or PubMed query. Any text reads in every text field.
struct GuardianWatch {
  std::string id;
  WatchKind kind = WatchKind::Doi;
  std::string target;
  std::optional<std::string> source_id;
  std::optional<std::string> line_id;
  bool enabled = true;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> last_outcome;  // "OK", "OK (línea base de N resultados)", "NOT_FOUND", "OFFLINE"
  std::string created_at;

  friend bool operator==(const GuardianWatch&, const GuardianWatch&) = default;
};
LUMI_JSON_RECORD(GuardianWatch, id, kind, target, source_id, line_id, enabled, last_checked_at, last_outcome,
                 created_at)
LUMI_JSON_EXTERN(GuardianWatch)

// ---- display names --------------------------------------------------------------------------------------
// The mixed-case names used in running text and in the texts that are hashed or signed (the claim
// fingerprint, the review seal). They are never JSON forms: the readers refuse them.

std::string_view display_name(SourceProvider value) noexcept;    // "Pubmed"
std::string_view display_name(SourceNotice value) noexcept;      // "ExpressionOfConcern"
std::string_view display_name(ClaimKind value) noexcept;         // "Factual"
std::string_view display_name(EvidenceRelation value) noexcept;  // "PartiallySupports"
std::string_view display_name(ReviewDecision value) noexcept;    // "ChangesRequested"

// ---- storage ------------------------------------------------------------------------------------------

inline constexpr std::string_view kSourceTable = "sources";
inline constexpr std::string_view kSourceEntity = "source";
inline constexpr std::string_view kClaimTable = "claims";
inline constexpr std::string_view kClaimEntity = "claim";
inline constexpr std::string_view kEvidenceSpanTable = "evidence_spans";
inline constexpr std::string_view kEvidenceSpanEntity = "evidence_span";
inline constexpr std::string_view kReviewEventTable = "review_events";
inline constexpr std::string_view kReviewEventEntity = "review_event";

// A claim's search title is the first 120 characters of its text.
inline constexpr std::size_t kClaimSearchTitleChars = 120;

// The searchable body of a source: the authors' family names joined by one blank, then the
// journal, DOI, PMID and abstract, the five parts joined by one blank each; an absent part is
// empty and keeps its blanks (an empty source gives four blanks).
std::string source_search_body(const SourceRecord& source);

}  // namespace contracts::evidence
