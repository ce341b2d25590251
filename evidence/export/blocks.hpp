// The dossier of a piece as one flat list of styled paragraphs, shared by the PDF and DOCX
// writers so that both documents carry the same text in the same order. Pure: no input or output,
// no clock, no failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/evidence_records.hpp"

namespace evidence::export_ {

enum class BlockKind : std::uint8_t { Title = 0, Heading = 1, Paragraph = 2, Detail = 3, Quote = 4 };

struct Block {
  std::string text;
  BlockKind kind = BlockKind::Paragraph;
  friend bool operator==(const Block&, const Block&) = default;
};

// Everything a dossier is built from; all members are borrowed for the call.
struct DossierInput {
  const std::string& title;
  const contracts::evidence::ReviewReport& report;
  const std::vector<contracts::evidence::SourceRecord>& sources;
  const std::vector<contracts::evidence::EvidenceSpan>& spans;
  const std::vector<std::string>& coi_statements;
  const std::string& app_version;
  const std::optional<contracts::evidence::ReviewEvent>& approval;
};

// The blocks of the whole dossier in document order; references numbered in reference order.
std::vector<Block> dossier_blocks(const DossierInput& input);

// A video position as "m:ss" (negative as 0, minutes not folded into hours).
std::string video_time(std::int64_t ns);

}  // namespace evidence::export_
