// Clips chosen by an AI text provider from a session's transcript: the model only picks runs of
// whole sentences (by label, "s1", "s2", …), a title and a reason; everything else about a clip is
// computed here. This module holds the system text and numbered transcript of the request, the
// schema the answer must follow, the checking reader of the answer, its error, the provider's name
// for the rationale, the records of the prepare and run commands, and the hub that keeps each
// prepared refinement under its gateway token until it is run or expires.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis::ai_refine {

using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;

// The instructions sent with every refinement request.
inline constexpr std::string_view kSystemText =
    "Eres editor de vídeo divulgativo sanitario en español de España. Recibes la transcripción numerada de una "
    "grabación. Elige como máximo 8 fragmentos que funcionen como clips autónomos de 15 a 90 segundos. Cada "
    "fragmento es un tramo continuo de frases: indica el identificador de la primera y de la última frase. "
    "Reglas: no cortes una idea dejando fuera su negación, su condición, su matiz («pero», «sin embargo», "
    "«salvo») ni el dato absoluto que acompaña a un dato relativo; no empieces por una conclusión sin su "
    "premisa; no inventes ni reformules contenido: el título debe describir lo que ya se dice. Responde solo "
    "con el JSON pedido.";

inline constexpr std::size_t kMaxClips = 8;
inline constexpr std::size_t kTitleChars = 90;
inline constexpr std::size_t kReasonChars = 240;
inline constexpr std::size_t kFallbackTitleChars = 70;

inline constexpr std::string_view kUnknownLabel = "identificador de frase desconocido";
inline constexpr std::string_view kReversedRange = "tramo invertido";

// One sentence's label and its segment id.
struct Label {
  std::string label;
  std::string segment_id;
  friend bool operator==(const Label&, const Label&) = default;
};
using LabelTable = std::vector<Label>;

// The sentences of the transcript labelled "s1", "s2", … in order.
LabelTable labels(const TimecodedTranscript& transcript);

// One line per sentence: "s12 [03:07] Eso no significa que…" and a line feed; minutes above 99
// keep all their digits, a start before 0 shows as 00:00.
std::string numbered_transcript(const TimecodedTranscript& transcript);

// The answer schema for these labels; its objects keep their keys in byte order.
nlohmann::json schema(const std::vector<std::string>& labels);

// One clip of the answer: from the start of its first sentence to the end of its last.
struct RefinedClip {
  TimeRange range;
  std::string title;
  std::string reason;
  friend bool operator==(const RefinedClip&, const RefinedClip&) = default;
};

// Reads the answer against the labels of the request and the transcript as it is now. A label the
// request did not hold, a reversed run or an answer of another shape discards the whole answer;
// a label whose segment is gone is skipped; titles and reasons are cut, not refused.
contracts::Result<std::vector<RefinedClip>> parse_output(const nlohmann::json& answer, const LabelTable& labels,
                                                          const TimecodedTranscript& transcript);

// The provider error for an answer that cannot be used, without detail.
contracts::AppError invalid_output();

// The JSON spelling of the answering provider's kind ("ANTHROPIC", …), empty when it has none.
std::string provider_name(const contracts::ai::AiTextResponse& response);

// ---- command records -----------------------------------------------------------------------------

// The answer of the prepare command.
struct ClipsAiPrepared {
  bool available = false;
  std::optional<std::string> reason;  // why not available
  std::optional<contracts::ai::PendingAiRequest> pending;
  friend bool operator==(const ClipsAiPrepared&, const ClipsAiPrepared&) = default;
};

LUMI_JSON_RECORD(ClipsAiPrepared, available, reason, pending)

// The argument of the run command.
struct ClipsAiRunArgs {
  std::string token;
  friend bool operator==(const ClipsAiRunArgs&, const ClipsAiRunArgs&) = default;
};

LUMI_JSON_RECORD(ClipsAiRunArgs, token)

// ---- prepared refinements ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A prepared refinement is dropped by the next prepare once it is this old.
inline constexpr std::chrono::seconds kPendingLifetime{900};

struct PendingRefine {
  std::string session_id;
  LabelTable labels;
  Clock::time_point created_at;
};

// The prepared refinements by gateway token, shared by the prepare and run commands. Each call
// holds the one mutex for its own work only, never across the gateway or the database.
class AiRefineHub {
 public:
  // Builds the request for the session's numbered transcript and hands it to the AI gateway, which
  // keeps it until the user authorises it; the labels are kept here under the gateway's token.
  // No gateway or no provider for clip proposals is an answer ("available" false), not an error.
  contracts::Result<ClipsAiPrepared> prepare(core::context::AppContext& ctx, std::string_view session_id);
  // Takes the token's refinement out (once, whatever follows), lets the gateway send the request,
  // reads the answer against the labels and stores one PROPOSED candidate per clip, evaluated here.
  contracts::Result<std::vector<contracts::media::ClipCandidate>> run(core::context::AppContext& ctx,
                                                                      std::string_view token);

  // Keeps `pending` under `token`, replacing what was there.
  void insert(std::string token, PendingRefine pending);
  // Takes the refinement of `token` out, so that a token runs once.
  std::optional<PendingRefine> take(std::string_view token);
  // Drops the refinements created kPendingLifetime or longer before `now`; answers how many.
  std::size_t expire(Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PendingRefine, std::less<>> pending_;
};

}  // namespace analysis::ai_refine
