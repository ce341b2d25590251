// The exact texts of a request to a language model: the application's safety rules around the
// area's instructions, outside material fenced off as data, the user's text and the task
// instruction, and one digest over what is sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "contracts/ai.hpp"

namespace ai::render {

struct Rendered {
  std::string system;
  std::string message;
  std::string combined;  // system, message and schema under Spanish headings, for a single-text view
  std::string sha256;    // over model, system, message and schema text, each followed by a zero byte
  std::size_t cacheable_len = 0;  // bytes of `message` up to the closing user tag
};

// The six fixed rule lines, joined by line feeds.
extern const std::string_view kSafetyRules;

// Pure and deterministic: outside blocks and source ids are sorted, so the order in which the
// area listed them does not matter. `model` enters only the digest.
Rendered render(const contracts::ai::AiTextRequest& request, std::string_view model);

// A copy of `text` in which none of the three wrapper tags can be opened or closed. A tag is read
// as a model would read it: "<" or a form NFKC turns into "<" (small, fullwidth), then characters
// nobody sees anywhere up to the end of the word (spaces, line ends, zero-width and other format
// characters, controls), an optional "/", and the tag word in any case and in any form NFKC folds
// onto it (fullwidth letters, ligatures, the Kelvin sign...). Such a tag, from its bracket to the
// end of its word, becomes "‹", the "/" of a closing tag and the tag word in lower case. Nothing
// else changes.
std::string neutralize(std::string_view text);

// The label shown in an outside block's wrapper: letters, digits, space and "-.:_" only, at most
// 80 characters, trimmed; "sin-etiqueta" when nothing is left.
std::string filter_label(std::string_view label);

// The compact text of the schema as it enters the digest and the combined text.
std::string schema_text(const contracts::ai::AiTextRequest& request);

}  // namespace ai::render
