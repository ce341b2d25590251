// Edit proposals from fixed rules, without any AI and without sending anything: the speaker's
// name at the start, chapters and transitions at topic changes, emphasis on vocabulary terms and
// figures, citation labels where a linked claim is said, and framings at recorded clicks. The
// rules write operations in the very form an AI answer has; the same checks then judge them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "media/assistant/context.hpp"
#include "media/assistant/raw_op.hpp"

namespace media::assistant::rules {

inline constexpr std::string_view kLowerThirdReason = "Presentarte al empezar ayuda a situar quién habla.";
inline constexpr std::string_view kChapterReason = "Aquí cambia el tema según la segmentación de la transcripción.";
inline constexpr std::string_view kTransitionReason = "Separa dos capítulos.";
inline constexpr std::string_view kEmphasisReason =
    "Cifra o término de tu vocabulario: conviene que se lea de un vistazo.";
inline constexpr std::string_view kCitationReason =
    "En este tramo dices una afirmación que tienes enlazada a esta fuente.";
inline constexpr std::string_view kFrameNearTextReason = "Acerca la zona del texto más próximo al clic.";
inline constexpr std::string_view kFrameNoTextReason = "Acerca la zona del clic (no se ha leído texto cerca).";
inline constexpr std::string_view kHighlightReason = "Señala lo que se pulsa.";

// The operations the rules propose for the context, in a fixed order. Pure; never fails.
std::vector<RawOp> propose(const AssistantContext& ctx);

// A chapter title from a sentence: the opening and leading fillers skipped, at most about 48
// characters, trailing function words and punctuation dropped, the first letter upper-cased.
// Possibly empty.
std::string chapter_title(std::string_view text);

// The number of leading filler words of the list, as the filler detection finds them.
std::size_t leading_fillers(const std::vector<std::string>& words);
// The number of words of the first opening phrase the list starts with (0 when none).
std::size_t skip_opening(const std::vector<std::string>& words);

// At most two phrases of the sentence to emphasise: vocabulary terms (longest first), then figures.
std::vector<std::string> emphasis_words(const Sent& sentence, const std::vector<std::string>& vocabulary);

}  // namespace media::assistant::rules
