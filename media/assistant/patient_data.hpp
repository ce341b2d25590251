// What the editing assistant must never put forward: text that the patient-data scanner flags.
// An emphasis, a chapter title, a context card, a zoom or a highlight draws the eye to what it
// shows, so none of them is proposed over a flagged word, whether the rules or a model suggest it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/traits.hpp"

namespace media::assistant {
struct AssistantContext;
}

namespace media::assistant::patient_data {

// The flagged parts of a text, as text; empty when nothing is flagged.
using Finder = std::function<std::vector<std::string>(std::string_view)>;

// A finder over the shared scanner: every finding counts except one the user dismissed as not
// personal data. Without a scanner it finds nothing.
Finder from_scanner(std::shared_ptr<contracts::traits::PrivacyScanner> scanner, std::string edl_id);

// Whether `phrase` is flagged by itself, or shares a word with a flagged part of `around` (the
// sentence or text it is taken from).
bool flagged(const AssistantContext& ctx, std::string_view phrase, std::string_view around = {});

// The reason of a refusal for patient data; it never repeats the text.
inline constexpr std::string_view kRule = "PATIENT_DATA";
inline constexpr std::string_view kSummary = "(posible dato personal)";

}  // namespace media::assistant::patient_data
