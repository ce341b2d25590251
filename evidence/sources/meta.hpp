// What the user says about a source, kept beside its record: the declared and resolved titles
// with the note of their check, and a full text the user supplied with its origin and licence.
// The full text itself never goes back to the front end.
#pragma once

#include <optional>
#include <string>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "evidence/rules/context.hpp"

namespace evidence::sources {

using contracts::Result;
using contracts::Status;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

// Argument of the commands that name one evidence entity.
struct EvidenceIdArg {
  std::string id;
};
LUMI_JSON_RECORD(EvidenceIdArg, id)

struct FulltextSetArgs {
  std::string source_id;
  std::string text;
  std::string origin;
  std::optional<std::string> license;
};
LUMI_JSON_RECORD(FulltextSetArgs, source_id, text, origin, license)

// What the front end may learn: whether there is a full text, never the text.
struct SourceMeta {
  std::optional<std::string> declared_title;
  std::optional<std::string> resolved_title;
  std::optional<std::string> validation_note;
  bool has_fulltext = false;
  std::optional<std::string> fulltext_origin;
  std::optional<std::string> fulltext_license;
  std::optional<std::string> fulltext_added_at;
};
LUMI_JSON_RECORD(SourceMeta, declared_title, resolved_title, validation_note, has_fulltext, fulltext_origin,
                 fulltext_license, fulltext_added_at)

struct SourceMetaRow {
  std::optional<std::string> declared_title;
  std::optional<std::string> resolved_title;
  std::optional<std::string> validation_note;
  std::optional<std::string> fulltext;
  std::optional<std::string> fulltext_origin;
  std::optional<std::string> fulltext_license;
  std::optional<std::string> fulltext_added_at;
};

// A source's text as the claim checks read it: the rules engine's record, one definition for both.
using SourceText = evidence::rules::SourceText;

inline constexpr std::size_t kFulltextMinChars = 200;

Result<std::optional<SourceMetaRow>> meta_row(const AppContext& ctx, const std::string& source_id);
// Every field empty and no full text when the source has no row.
Result<SourceMeta> meta(const AppContext& ctx, const std::string& source_id);
Result<SourceText> text_of(const AppContext& ctx, const SourceRecord& record);

// Replaces the three note columns (absent values become NULL); the full text is left alone.
Status set_meta_note(const AppContext& ctx, const std::string& source_id, const std::optional<std::string>& declared,
                     const std::optional<std::string>& resolved, const std::optional<std::string>& note);

// Stores the trimmed text (at least 200 characters), origin and licence, and marks the record
// FULL_TEXT with its version raised. Under the source write lock.
Result<SourceRecord> set_fulltext(const AppContext& ctx, const std::string& source_id, const std::string& text,
                                  const std::string& origin, const std::optional<std::string>& license);
// Removes the supplied text and lowers the record to ABSTRACT or METADATA_ONLY with its version
// raised; a source without a supplied text is answered as it is, nothing written.
Result<SourceRecord> clear_fulltext(const AppContext& ctx, const std::string& source_id);

}  // namespace evidence::sources
