// Voice following for the teleprompter of a running recording. `PrompterHub` keeps one follower per
// recording session; a follower runs on its own thread, keeps the speech program loaded in serve
// mode, has the newest few closed segments of the microphone track recognised each time the capture
// engine closes one, moves the script aligner and publishes PROMPTER_PROGRESS. Whenever voice
// following cannot work the answer (or, once the follower runs, a "fixed" event) tells the page to
// scroll at its own speed, with a Spanish reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/align/align.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"

namespace core::context {
struct AppContext;
}
namespace core::router {
class CommandRouter;
}

namespace analysis::prompter {

struct PrompterStartArgs {
  std::string session_id;
  std::string script_id;
  std::optional<std::uint32_t> from_word_index;  // absent or null: the first word
  friend bool operator==(const PrompterStartArgs&, const PrompterStartArgs&) = default;
};
LUMI_JSON_RECORD(PrompterStartArgs, session_id, script_id, from_word_index)

struct PrompterStopArgs {
  std::string session_id;
  friend bool operator==(const PrompterStopArgs&, const PrompterStopArgs&) = default;
};
LUMI_JSON_RECORD(PrompterStopArgs, session_id)

struct PrompterStartResult {
  std::string mode;                   // "voice" or "fixed"
  std::optional<std::string> reason;  // fixed mode only
  std::optional<std::string> model;   // voice mode: the label of the model used
  std::uint32_t total_words = 0;
  std::uint32_t latency_ms = 0;       // voice mode: max(segment length, 500) + 1200
  friend bool operator==(const PrompterStartResult&, const PrompterStartResult&) = default;
};
LUMI_JSON_RECORD(PrompterStartResult, mode, reason, model, total_words, latency_ms)

inline constexpr std::string_view kNoScriptText = "El guion no tiene texto que seguir.";
inline constexpr std::string_view kNoMicrophone =
    "La sesión no tiene pista de micrófono: el teleprompter sigue a velocidad fija.";
inline constexpr std::string_view kNoProgram =
    "Falta el motor de reconocimiento local: el teleprompter sigue a velocidad fija.";
inline constexpr std::string_view kNoModel =
    "No hay ningún modelo de reconocimiento descargado (Ajustes › Transcripción): el teleprompter sigue a "
    "velocidad fija.";
inline constexpr std::string_view kBadSessionId = "La sesión no tiene un identificador válido.";
inline constexpr std::string_view kDegradedWarning = "seguimiento por voz degradado a velocidad fija";

// The follower's pace: one look at the session per tick; three failed windows in a row end it.
inline constexpr std::chrono::milliseconds kTick{300};
inline constexpr std::uint32_t kMaxFailedWindows = 2;
inline constexpr std::size_t kWindowSegments = 3;

// The text the teleprompter shows: every scene's blocks in order, NOTE blocks and blocks that are
// blank once trimmed left out, each trimmed of white space, joined with a blank line.
std::string teleprompter_text(const contracts::Script& script);

// One component that can be joined into a folder path: not empty, not "." or "..", no "/" or NUL.
bool safe_component(std::string_view id);

// The word the teleprompter shows for an update: for Follow and JumpForward the cursor moved ahead
// by min(6 s, 0.75 of a segment) of speech at the aligner's rate, else the update's own word.
std::uint32_t shown_word(const align::ScriptAligner& aligner, const align::AlignUpdate& update,
                         std::uint32_t segment_ms);

// Everything a follower owns.
struct FollowerInputs {
  std::weak_ptr<core::context::AppContext> ctx;
  std::string session_id;
  std::string script_id;
  contracts::capture::Track microphone;
  align::ScriptAligner aligner{""};
  std::filesystem::path model;
  std::optional<std::uint64_t> address_space_limit;  // of the speech program, for that model
  std::vector<std::string> terms;
  std::uint64_t generation = 0;
  // "<cache>/prompter/<session>/<generation>": this follower's alone, removed when it ends.
  std::filesystem::path work_dir;
};

// The follower's loop. Returns when `stop` is requested (at its next tick), when the recording
// has ended (after its last window), when the session record is gone, or with the error that
// ended it. The speech program is shut down and the work folder removed in every case. `abort`
// also interrupts a start or a request in progress (the application is closing).
contracts::Status follow(FollowerInputs& in, std::stop_token stop, std::stop_token abort = {});

class PrompterHub {
 public:
  PrompterHub();
  // Stops every follower and waits for each to end.
  ~PrompterHub();
  PrompterHub(const PrompterHub&) = delete;
  PrompterHub& operator=(const PrompterHub&) = delete;

  // Decides between voice and fixed mode and, for voice, replaces the session's follower with a
  // new one (the old one is told to stop). Missing script or session: NOT_FOUND.
  contracts::Result<PrompterStartResult> start(const std::shared_ptr<core::context::AppContext>& ctx,
                                               const PrompterStartArgs& args);
  // True when the session had a follower, which is then told to stop.
  bool stop(std::string_view session_id);
  static PrompterStartResult fixed(std::string reason, std::uint32_t total_words);

  // The generation of the session's registered follower, if any.
  std::optional<std::uint64_t> generation_of(std::string_view session_id) const;
  // Waits until every follower started so far has ended (or `timeout` passes); true when none runs.
  bool wait_idle(std::chrono::milliseconds timeout);

  struct State;

 private:
  void reap_finished();

  std::shared_ptr<State> state_;
};

// "analysis.prompter_start" and "analysis.prompter_stop" over one hub.
void add_prompter(core::router::CommandRouter& router, std::shared_ptr<PrompterHub> hub);

}  // namespace analysis::prompter
