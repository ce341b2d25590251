// The editing assistant's state kept between its commands, and the commands themselves.
//
// One `AssistantHub` per program holds three maps, each behind its own mutex taken for a single
// map operation (never across a wait, never two at once): prepared requests by token, runs in
// flight by token, and screen maps by cache key (at most 17, emptied whole). A run sends its
// request on a thread of its own that shares the `Flight` with the run; a cancel sets the flight's
// flag, fires its stop token (so the adapters stop the transfer) and wakes the run, which ends at
// most 1.5 s later. A call left behind ends alone and its answer is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "contracts/traits.hpp"
#include "core/router/router.hpp"
#include "media/assistant/context.hpp"
#include "media/assistant/records.hpp"
#include "media/assistant/screen.hpp"

namespace core::context {
struct AppContext;
}

namespace media::assistant {

inline constexpr std::chrono::seconds kPendingLifetime{900};
inline constexpr std::chrono::milliseconds kCancelGrace{1500};
inline constexpr std::size_t kMaxScreenMaps = 17;

inline constexpr std::string_view kNoGatewayReason =
    "Lumivale Cloud no está conectado. El asistente funciona sin conexión con reglas del equipo: propone menos, pero "
    "no envía nada.";
inline constexpr std::string_view kNoProviderReason =
    "Lumivale Cloud no está conectado y ningún otro proveedor atiende el asistente de montaje. Conéctalo en Ajustes "
    "\u203a Lumivale Cloud o usa el modo sin conexión, que no envía nada.";
inline constexpr std::string_view kNoTranscript =
    "Esta pieza no tiene transcripción en su tramo: el asistente no tiene con qué trabajar.";
inline constexpr std::string_view kNoTranscriptRecovery = "Transcribe la sesión y vuelve a intentarlo.";
inline constexpr std::string_view kTokenGone = "La petición ha caducado o ya se ha usado.";
inline constexpr std::string_view kTokenGoneRecovery = "Vuelve a pedir las propuestas.";
inline constexpr std::string_view kNotConnected = "Lumivale Cloud no está conectado.";
inline constexpr std::string_view kRevisionNote =
    "La pieza ha cambiado mientras se esperaba la respuesta: las propuestas se han validado contra el montaje actual.";
inline constexpr std::string_view kProposalsNote =
    "Son propuestas: el asistente no ve la imagen, trabaja con lo que se dice.";
inline constexpr std::string_view kOfflineNote =
    "Modo sin conexión: propuestas por reglas del equipo (capítulos por cambio de tema, énfasis en términos de tu "
    "vocabulario y cifras, transiciones entre capítulos, rótulos donde ya hay afirmaciones enlazadas y tu nombre al "
    "inicio). No se proponen tarjetas de contexto ni cortes.";
inline constexpr std::string_view kOfflineNoTranscriptNote =
    "La pieza no tiene transcripción en su tramo: sin ella solo se pueden proponer el rótulo con tu nombre y, en "
    "tutoriales, los encuadres por clic.";

// What the hub remembers of one prepared request.
struct PendingAssistant {
  std::string edl_id;
  std::uint32_t edl_revision = 0;
  std::chrono::steady_clock::time_point created;
};

// One run in flight, shared by the run, the hub's map and the thread that calls the gateway.
class Flight {
 public:
  // Sets the flag (once true, always true), fires the stop token and gives the notice.
  void cancel();
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_seq_cst); }
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }

  // The calling thread's end: stores the call's result and wakes the run.
  void finish(contracts::Result<contracts::ai::AiTextResponse> result);
  // The run's wait: the call's result, else none when the notice came first and the call did not
  // end within `grace` after it. A notice given before the wait is kept and counts.
  std::optional<contracts::Result<contracts::ai::AiTextResponse>> await(std::chrono::milliseconds grace);

 private:
  std::atomic<bool> cancelled_{false};
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool notified_ = false;
  std::optional<contracts::Result<contracts::ai::AiTextResponse>> result_;
};

// The progress sink a run hands to the gateway: it forwards to `inner` and says stop once the
// flight is cancelled; its stop token fires on the cancel.
class FlightProgress final : public contracts::traits::ProgressSink {
 public:
  FlightProgress(std::shared_ptr<Flight> flight, contracts::traits::ProgressSink& inner)
      : flight_(std::move(flight)), inner_(inner) {}
  bool report(std::optional<float> progress, std::string_view step) override;
  bool is_cancelled() const override;
  std::stop_token stop_token() const override { return flight_->stop_token(); }

 private:
  std::shared_ptr<Flight> flight_;
  contracts::traits::ProgressSink& inner_;
};

class AssistantHub {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  AssistantHub() = default;
  AssistantHub(const AssistantHub&) = delete;
  AssistantHub& operator=(const AssistantHub&) = delete;

  // Drops prepared requests 900 s old or older.
  void gc();
  // The context of the list, with the screen map taken from and put into the cache.
  contracts::Result<AssistantContext> context(core::context::AppContext& app, EditDecisionList edl);

  contracts::Result<AssistantPrepared> prepare(core::context::AppContext& app, const std::string& edl_id);
  contracts::Result<AssistantResult> run(core::context::AppContext& app, const std::string& token);
  // True when a run with the token was in flight; the prepared request is withdrawn either way.
  bool cancel(const std::string& token);
  contracts::Result<AssistantResult> offline(core::context::AppContext& app, const std::string& edl_id);
  contracts::Result<ScreenMap> screen_map(core::context::AppContext& app, const std::string& edl_id);

  // The steady clock of the expiry; tests replace it.
  void set_clock(Clock clock);
  std::size_t pending_count() const;
  std::size_t screen_count() const;
  // Gateway calls started by runs and not yet ended, abandoned ones included.
  int calls_running() const noexcept { return calls_->load(); }

 private:
  std::chrono::steady_clock::time_point now() const;
  // The stored list's context; NOT_FOUND "No se ha encontrado: edl" when it is missing.
  contracts::Result<AssistantContext> stored_context(core::context::AppContext& app, const std::string& edl_id);

  mutable std::mutex clock_mutex_;
  Clock clock_;

  mutable std::mutex pending_mutex_;
  std::map<std::string, PendingAssistant> pending_;

  mutable std::mutex flights_mutex_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;

  mutable std::mutex screens_mutex_;
  std::map<std::string, ScreenMap> screens_;

  // Shared with the calling threads, which may outlive the hub.
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

// Creates the program's hub and registers "media.assistant_prepare", "media.assistant_run",
// "media.assistant_cancel", "media.assistant_offline", "media.assistant_screen_map" and
// "media.assistant_apply", in that order. Called as the media area's last step.
void register_commands(core::router::CommandRouter& router);
// The same on a given hub (tests).
void register_commands(core::router::CommandRouter& router, std::shared_ptr<AssistantHub> hub);

}  // namespace media::assistant
