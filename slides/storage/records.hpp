// The records the deck commands exchange: their argument records (read through the dialect, with
// the positional tails the front end may leave off) and the list records they answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "slides/model/deck.hpp"

namespace slides {

using model::Deck;
using model::DeckKind;
using model::DeckTheme;
using model::SlideFormat;

inline constexpr std::uint32_t kMaxChunkBytes = 1048576;

// What the deck editor offers: the built-ins and the limits the back end enforces.
struct SlidesPresets {
  std::vector<SlideFormat> formats;
  std::vector<DeckTheme> themes;
  std::uint32_t max_slides = 0;
  std::uint32_t max_elements_per_slide = 0;
  std::uint32_t max_chunk_bytes = 0;
};
LUMI_JSON_RECORD(SlidesPresets, formats, themes, max_slides, max_elements_per_slide, max_chunk_bytes)

// One line of the deck list; everything but `archived` comes from the stored document.
struct DeckSummary {
  std::string id;
  std::string project_id;
  std::string title;
  DeckKind kind = DeckKind::Slides;
  std::string format_label;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t slide_count = 0;
  std::uint32_t revision = 0;
  bool archived = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> piece_id;
  friend bool operator==(const DeckSummary&, const DeckSummary&) = default;
};
LUMI_JSON_RECORD(DeckSummary, id, project_id, title, kind, format_label, width, height, slide_count, revision, archived,
                 created_at, updated_at, (piece_id, omit_absent))

// One saved template, without its deck.
struct TemplateSummary {
  std::string id;
  std::string name;
  std::string description;
  DeckKind kind = DeckKind::Slides;
  std::string format_id;
  std::uint32_t slide_count = 0;
  std::string created_at;
  friend bool operator==(const TemplateSummary&, const TemplateSummary&) = default;
};
LUMI_JSON_RECORD(TemplateSummary, id, name, description, kind, format_id, slide_count, created_at)

// One version of a deck's history, newest first in the list.
struct HistoryItem {
  std::uint32_t version = 0;
  std::string summary;
  std::string created_at;
  friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};
LUMI_JSON_RECORD(HistoryItem, version, summary, created_at)

// ---- argument records ------------------------------------------------------------------------------

struct DeckIdArg {
  std::string id;
};
LUMI_JSON_RECORD(DeckIdArg, id)

struct ProjectIdArg {
  std::string project_id;
};
LUMI_JSON_RECORD(ProjectIdArg, project_id)

struct DeckListArgs {
  std::optional<std::string> project_id;
  bool include_archived = false;
};
LUMI_JSON_RECORD_X(DeckListArgs, positional_tail(1), project_id, (include_archived, defaulted))

struct DeckSaveArgs {
  Deck deck;
  bool snapshot = false;
  std::optional<std::string> summary;
};
LUMI_JSON_RECORD_X(DeckSaveArgs, count_values_held, deck, (snapshot, defaulted), summary)

struct DeckArchiveArgs {
  std::string id;
  bool archived = false;
};
LUMI_JSON_RECORD(DeckArchiveArgs, id, archived)

struct DeckRestoreArgs {
  std::string id;
  std::uint32_t version = 0;
};
LUMI_JSON_RECORD(DeckRestoreArgs, id, version)

struct DeckCreateArgs {
  std::optional<std::string> project_id;
  std::string title;
  std::string format_id;
  std::optional<std::string> theme_id;
  std::optional<std::string> template_id;
  std::optional<SlideFormat> custom_format;
  std::optional<std::string> piece_id;
};
LUMI_JSON_RECORD_X(DeckCreateArgs, positional_tail(1), project_id, title, format_id, theme_id, template_id,
                   custom_format, piece_id)

struct DeckLinkArgs {
  std::string id;
  std::optional<std::string> piece_id;
};
LUMI_JSON_RECORD_X(DeckLinkArgs, positional_tail(1), id, piece_id)

struct TemplateSaveArgs {
  std::string deck_id;
  std::string name;
  std::string description;
};
LUMI_JSON_RECORD_X(TemplateSaveArgs, positional_tail(1), deck_id, name, (description, defaulted))

}  // namespace slides
