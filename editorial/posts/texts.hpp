// Small pure pieces of the publication service: the stored texts of the vocabularies, short derived
// texts (`clip`, `excerpt`, the citation label of a source), the file stem and the Markdown
// rendering of an export, the empty backing script of a new publication and the linking of sources
// to units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "editorial/posts/model.hpp"

namespace editorial::posts::service {

// The JSON name of a unit enumeration value; empty when it is not written as a string.
template <class E>
std::string enum_text(E value) {
  const auto v = contracts::json::to_value(value);
  return v.is_string() ? v.template get<std::string>() : std::string{};
}

// The value whose JSON name is exactly the text; none otherwise (no trimming, no case folding).
template <class E>
std::optional<E> enum_parse(std::string_view text) {
  auto got = contracts::json::from_value<E>(nlohmann::json(std::string(text)));
  if (!got) return std::nullopt;
  return *got;
}

// The parts with `sep` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view sep);
// White space collapsed; longer than `max` characters: the first max − 1, trailing white space
// removed, and "…".
std::string clip(std::string_view text, std::size_t max);
// The full text of the units collapsed; over 160 characters: its first 157, trimmed, and "…".
std::string excerpt(const std::vector<model::PublicationUnit>& units);
// "F", "F et al." with ", journal year"; the title when both parts are empty.
std::string citation_label(const contracts::evidence::SourceRecord& source);

// The export file stem: the safe file name of the title, "-BORRADOR" for a draft, cut so that
// "{stem}.{ext}" stays within 120 characters for every extension the exports use.
std::string stem(std::string_view title, bool draft);
std::string markdown(std::string_view title, std::string_view meta_line, contracts::PieceKind kind,
                     const std::vector<model::ComposedItem>& items, bool draft);

// Version 1, DRAFT, no scenes, equal creation and update times; the title as given.
contracts::Script blank_script(contracts::PieceKind kind, std::string title, contracts::Audience audience,
                               std::string project_id);
// Appends each id a unit does not hold yet; SUBJECT and PREHEADER units are left alone.
void link_sources(std::vector<model::PublicationUnit>& units, const std::vector<std::string>& ids);

}  // namespace editorial::posts::service
