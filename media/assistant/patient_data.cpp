/*
 * Turns the scanner's findings into the flagged pieces of a text and uses them to decide whether a
 * phrase may be shown. The finder is a closure that keeps the scanner alive; the check calls it on
 * the phrase first and then on the text around it.
 */
#include "media/assistant/patient_data.hpp"

#include <algorithm>
#include <utility>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "media/assistant/context.hpp"

namespace media::assistant::patient_data {

namespace {

using contracts::privacy::FindingResolution;
using contracts::privacy::TextLocation;

// The code points [from, to) of a UTF-8 text.
std::string code_points(std::string_view text, std::uint32_t from, std::uint32_t to) {
  // Walks code points while tracking bytes, since offsets count characters: in "Añade", 1 to 3
  // gives "ña", which is three bytes. A start past the end gives an empty string.
  std::size_t i = 0, begin = text.size(), end = text.size();
  for (std::uint32_t n = 0; i <= text.size(); ++n) {
    if (n == from) begin = i;
    if (n == to) {
      end = i;
      break;
    }
    if (i == text.size()) break;
    analysis::text::next_cp(text, i);
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : analysis::text::split_ws(text)) {
    auto w = analysis::text::norm(piece);
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace

Finder from_scanner(std::shared_ptr<contracts::traits::PrivacyScanner> scanner, std::string edl_id) {
  if (!scanner) return {};
  return [scanner = std::move(scanner), id = std::move(edl_id)](std::string_view text) {
    std::vector<std::string> out;
    const auto result = scanner->scan_text("edl", id, text);
    for (const auto& f : result.findings) {
      if (f.resolution == FindingResolution::DismissedFalsePositive) continue;
      if (const auto* at = std::get_if<TextLocation>(&f.location)) {
        auto part = code_points(text, at->char_start, at->char_end);
        if (!part.empty()) {
          out.push_back(std::move(part));
          continue;
        }
      }
      // A finding with no usable position flags the whole text, erring on the side of caution.
      out.emplace_back(text);
    }
    return out;
  };
}

bool flagged(const AssistantContext& ctx, std::string_view phrase, std::string_view around) {
  if (!ctx.patient_data) return false;
  if (!ctx.patient_data(phrase).empty()) return true;
  if (around.empty()) return false;
  // Words are compared, not positions, so a flagged word counts even where the phrase took it from
  // another spot in the sentence.
  const auto mine = words(phrase);
  for (const auto& part : ctx.patient_data(around)) {
    for (const auto& w : words(part)) {
      if (std::find(mine.begin(), mine.end(), w) != mine.end()) return true;
    }
  }
  return false;
}

}  // namespace media::assistant::patient_data
