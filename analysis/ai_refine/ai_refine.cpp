/*
 * Turns a transcript into what a language model is asked, and the model's answer back into clips.
 * labels() and numbered_transcript() number the same sentence list from s1, so a label means the
 * same sentence in the prompt and in the table. parse_output() goes the other way, from label to
 * table position to segment id to the times of the current transcript. The hub methods at the end
 * keep a label table under a token between the two halves, with one mutex around the map.
 */
#include "analysis/ai_refine/ai_refine.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "analysis/clips/clips.hpp"
#include "analysis/text/unicode.hpp"

namespace analysis::ai_refine {
namespace {

using contracts::AppError;
using contracts::media::TranscriptSegment;

constexpr std::string_view kInvalidMessage =
    "La respuesta del proveedor no tiene el formato pedido y se ha descartado.";
constexpr std::string_view kInvalidRecovery = "Vuelve a intentarlo o usa las propuestas por reglas locales.";

// The pieces of `text` between runs of white space, joined by single spaces, cut to `limit`
// characters.
std::string collapse(std::string_view text, std::size_t limit) {
  std::string out;
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = text::next_cp(text, i);
    if (text::is_ws(c)) {
      gap = true;
      continue;
    }
    // The space is written only when a visible character follows, and not before the first one, so
    // "  a \n b " becomes "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text.substr(at, i - at));
  }
  return std::string(text::cp_prefix(out, limit));
}

bool string_member(const nlohmann::json& element, const char* key) {
  const auto it = element.find(key);
  return it != element.end() && it->is_string();
}

// Gives the position rather than the segment id, because parse_output() compares positions to tell
// a reversed run.
std::optional<std::size_t> find_label(const LabelTable& table, const std::string& label) {
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (table[k].label == label) return k;
  }
  return std::nullopt;
}

const TranscriptSegment* find_segment(const TimecodedTranscript& transcript, const std::string& id) {
  for (const TranscriptSegment& seg : transcript.segments) {
    if (seg.id == id) return &seg;
  }
  return nullptr;
}

}  // namespace

LabelTable labels(const TimecodedTranscript& transcript) {
  LabelTable table;
  for (const TranscriptSegment* seg : clips::sentences(transcript)) {
    // The size is read before the push, so the first sentence gets s1.
    table.push_back(Label{fmt::format("s{}", table.size() + 1), seg->id});
  }
  return table;
}

std::string numbered_transcript(const TimecodedTranscript& transcript) {
  std::string out;
  std::size_t number = 0;
  for (const TranscriptSegment* seg : clips::sentences(transcript)) {
    // Integer division drops the fraction: a start of 187.9 s gives 187, shown as 03:07.
    const std::int64_t seconds = std::max<std::int64_t>(seg->start_ns, 0) / 1'000'000'000;
    fmt::format_to(std::back_inserter(out), "s{} [{:02}:{:02}] {}\n", ++number, seconds / 60, seconds % 60,
                   seg->text);
  }
  return out;
}

nlohmann::json schema(const std::vector<std::string>& labels) {
  // One list feeds both enums, so the schema allows just the labels of this request at either end
  // of a clip.
  const nlohmann::json ids = labels;
  nlohmann::json item = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", nlohmann::json::array({"start_id", "end_id", "title", "reason"})},
      {"properties",
       {
           {"start_id", {{"type", "string"}, {"enum", ids}}},
           {"end_id", {{"type", "string"}, {"enum", ids}}},
           {"title", {{"type", "string"}, {"maxLength", kTitleChars}}},
           {"reason", {{"type", "string"}, {"maxLength", kReasonChars}}},
       }},
  };
  return nlohmann::json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", nlohmann::json::array({"clips"})},
      {"properties", {{"clips", {{"type", "array"}, {"maxItems", kMaxClips}, {"items", std::move(item)}}}}},
  };
}

AppError invalid_output() {
  return AppError::make(contracts::ErrorCode::ProviderError, std::string(kInvalidMessage))
      .with_recovery(std::string(kInvalidRecovery))
      .with_retryable(false);
}

contracts::Result<std::vector<RefinedClip>> parse_output(const nlohmann::json& answer, const LabelTable& labels,
                                                          const TimecodedTranscript& transcript) {
  // The refusals share one message; the detail is set for an unknown label or a reversed run and
  // left out for a wrong shape.
  const auto fail = [](std::optional<std::string_view> detail = std::nullopt) {
    AppError e = invalid_output();
    if (detail) e = std::move(e).with_detail(std::string(*detail));
    return tl::unexpected(std::move(e));
  };
  if (!answer.is_object()) return fail();
  const auto clips_it = answer.find("clips");
  if (clips_it == answer.end() || !clips_it->is_array()) return fail();
  const nlohmann::json& clips = *clips_it;

  const auto well_formed = [](const nlohmann::json& e) {
    return e.is_object() && string_member(e, "start_id") && string_member(e, "end_id");
  };
  // With no labels none can be known: an empty list is still a valid answer, and otherwise the
  // first element decides between the unknown-label detail and the plain shape error.
  if (labels.empty()) {
    if (clips.empty()) return std::vector<RefinedClip>{};
    if (well_formed(clips.front())) return fail(kUnknownLabel);
    return fail();
  }

  std::vector<RefinedClip> out;
  std::size_t handled = 0;
  for (const nlohmann::json& element : clips) {
    // Elements after the eighth are not even checked for shape. The count includes clips skipped
    // below, so ten elements with one vanished segment among the first eight yield seven clips.
    if (handled == kMaxClips) break;
    if (!well_formed(element)) return fail();
    ++handled;
    // get_ref throws on a value of another type, so well_formed() has to come first.
    const auto start = find_label(labels, element["start_id"].get_ref<const std::string&>());
    const auto end = find_label(labels, element["end_id"].get_ref<const std::string&>());
    if (!start || !end) return fail(kUnknownLabel);
    // Equal positions pass: that is a clip of one sentence.
    if (*end < *start) return fail(kReversedRange);
    const TranscriptSegment* first = find_segment(transcript, labels[*start].segment_id);
    const TranscriptSegment* last = find_segment(transcript, labels[*end].segment_id);
    if (first == nullptr || last == nullptr) continue;

    RefinedClip clip;
    clip.range = TimeRange{first->start_ns, last->end_ns};
    if (string_member(element, "title")) {
      clip.title = collapse(element["title"].get_ref<const std::string&>(), kTitleChars);
    }
    // Reached when the title is missing, not a string or only white space.
    if (clip.title.empty()) clip.title = std::string(text::cp_prefix(first->text, kFallbackTitleChars));
    if (string_member(element, "reason")) {
      clip.reason = collapse(element["reason"].get_ref<const std::string&>(), kReasonChars);
    }
    out.push_back(std::move(clip));
  }
  return out;
}

std::string provider_name(const contracts::ai::AiTextResponse& response) {
  const nlohmann::json v = contracts::json::to_value(response.provider);
  return v.is_string() ? v.get<std::string>() : std::string{};
}

void AiRefineHub::insert(std::string token, PendingRefine pending) {
  const std::lock_guard lock(mutex_);
  pending_.insert_or_assign(std::move(token), std::move(pending));
}

std::optional<PendingRefine> AiRefineHub::take(std::string_view token) {
  const std::lock_guard lock(mutex_);
  const auto it = pending_.find(token);
  if (it == pending_.end()) return std::nullopt;
  // Moving out and erasing under one lock means two runs with the same token cannot both get the
  // record.
  PendingRefine out = std::move(it->second);
  pending_.erase(it);
  return out;
}

std::size_t AiRefineHub::expire(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // An entry exactly 900 s old goes too. Age is looked at here and not in take(), so an older
  // entry can still be taken until this is called.
  return std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.created_at >= kPendingLifetime; });
}

std::size_t AiRefineHub::size() const {
  const std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace analysis::ai_refine
