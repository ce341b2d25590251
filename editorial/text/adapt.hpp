// Platform text specifications and the adaptation of a script to one platform: one text or a
// numbered thread, the call to action, short references and conflict statements. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"

namespace editorial::text::adapt {

struct PlatformTextSpec {
  std::string id;
  std::string label;
  std::uint32_t max_chars = 0;  // 0: no limit
  bool threaded = false;
  std::uint32_t max_hashtags = 0;
  bool include_references = true;
  std::string notes;
  std::string reviewed_on;
  friend bool operator==(const PlatformTextSpec&, const PlatformTextSpec&) = default;
};
LUMI_JSON_RECORD(PlatformTextSpec, id, label, max_chars, threaded, max_hashtags, include_references, notes, reviewed_on)

struct AdaptedText {
  std::string platform;
  std::string label;
  std::vector<std::string> items;
  std::vector<std::uint32_t> char_counts;
  std::uint32_t limit = 0;
  bool over_limit = false;
  std::vector<std::string> warnings;
  std::vector<std::string> references;
  std::vector<std::string> coi_statements;
  std::vector<std::string> source_block_ids;
  friend bool operator==(const AdaptedText&, const AdaptedText&) = default;
};
LUMI_JSON_RECORD(AdaptedText, platform, label, items, char_counts, limit, over_limit, warnings, references,
                 coi_statements, source_block_ids)

// The seven built-in platforms, in their fixed order.
std::vector<PlatformTextSpec> default_specs();

AdaptedText adapt(const contracts::Script& script, const PlatformTextSpec& spec,
                  const std::vector<contracts::evidence::SourceRecord>& sources,
                  const std::vector<std::string>& coi_statements, std::string_view default_cta);

// Sentences packed into items of at most max(limit - 7, 20) characters, paragraph by paragraph;
// a long sentence is packed by words, never cutting one; " k/n" appended when there are several.
std::vector<std::string> split_thread(std::string_view text, std::uint32_t limit);

// "Family et al. Title. Journal. Year. doi:…" (PMID, else the address, when there is no DOI).
std::string short_reference(const contracts::evidence::SourceRecord& source);

}  // namespace editorial::text::adapt
