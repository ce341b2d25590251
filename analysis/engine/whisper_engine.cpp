/*
 * Turns one WAV into a stored-shape transcript by driving an external speech program and reading
 * its output line by line. A transcription picks a catalogue entry, finds its installed file,
 * builds the prompt from the vocabulary, runs the program, then hands the segments to the word
 * functions to be timed and regrouped. The stamp of the model file is taken before the run and
 * compared after it, so those two steps must stay on either side of the run. All ways of
 * cancelling meet in one stop source, whose token the process runner receives.
 */
#include "analysis/engine/whisper_engine.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "analysis/engine/words.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/models/integrity.hpp"
#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "contracts/ids.hpp"

namespace analysis::engine {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::capability::Availability;
using contracts::capability::Capability;

namespace {

// Longest wait between two looks at is_cancelled(), and so roughly the delay before a cancellation
// visible only there is noticed.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);

// For calls that arrive after the context has been destroyed: the engine holds it weakly and does
// not keep it alive between calls.
AppError context_gone() { return AppError::internal("contexto cerrado"); }

// Fires `signal` once the sink says the job was cancelled, looking every 200 ms, until destroyed.
class CancelWatch {
 public:
  // The sink is captured by reference and must outlive this object. The stop source is copied, but
  // copies share one state, so a stop requested here reaches the token given to the runner.
  CancelWatch(const contracts::traits::ProgressSink& sink, std::stop_source signal)
      : thread_([&sink, signal](std::stop_token stop) mutable {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          while (!stop.stop_requested()) {
            if (sink.is_cancelled()) {
              signal.request_stop();
              return;
            }
            // The predicate is constantly false, so the wait ends only on the timeout or on the
            // thread's own stop request. The latter wakes it at once, so destroying the watch does
            // not cost a full interval.
            cv.wait_for(lock, stop, kCancelPoll, [] { return false; });
          }
        }) {}

 private:
  // Its destructor requests a stop and joins, so the thread cannot touch the sink once the watch
  // is gone.
  std::jthread thread_;
};

Capability local_row(Availability availability, std::string note) {
  return Capability{"asr.local", "Transcripción local", availability, std::move(note),
                    std::string("whisper.cpp (proceso lumivale-asr)")};
}

}  // namespace

AppError worker_missing() {
  return AppError::make(ErrorCode::ModelMissing, "El motor de transcripción local no está instalado en esta copia de Lumivale.")
      .with_detail("no se encuentra el ejecutable lumivale-asr")
      .with_recovery(
          "Reinstala Lumivale o compila el motor (cmake --build build --target lumivale-asr). La grabación, el corte "
          "manual y la exportación siguen disponibles.");
}

// Returned by transcribe in two cases: no default model exists, or the chosen entry has no
// installed file.
AppError no_model() {
  return AppError::make(ErrorCode::ModelMissing, "No hay ningún modelo de transcripción instalado en este equipo.")
      .with_recovery(
          "Descarga un modelo en Ajustes › Transcripción. Mientras tanto puedes cortar a mano, detectar silencios y "
          "exportar.");
}

contracts::Result<WorkerResult> run_worker(const fs::path& model, const fs::path& wav, std::string_view language,
                                           std::string_view prompt, const fs::path& work_dir,
                                           contracts::traits::ProgressSink& progress,
                                           std::optional<std::uint64_t> address_space_limit) {
  // Looked up before anything is written, so a missing program leaves no prompt file behind.
  const auto program = core::proc::find_tool(kWorkerName);
  if (!program) return fail(worker_missing());

  std::vector<std::string> args{"transcribe", "--model", model.string(), "--wav", wav.string(),
                                "--language", std::string(language)};
  // A new id for each run keeps simultaneous runs from overwriting each other's prompt. With an
  // empty prompt the path is computed but no file is created and no option is passed.
  const fs::path prompt_file = work_dir / ("prompt-" + contracts::ids::new_id() + ".txt");
  if (!prompt.empty()) {
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    if (ec) return fail(AppError::from_io(ec, ec.message()));
    std::ofstream out(prompt_file, std::ios::binary | std::ios::trunc);
    out.write(prompt.data(), static_cast<std::streamsize>(prompt.size()));
    // Closing flushes the buffer, so a write error such as a full disk shows in the stream state
    // tested next.
    out.close();
    if (!out) {
      // errno is saved before the removal below can change it; EIO stands in when the stream
      // failed without setting it.
      const std::error_code err(errno ? errno : EIO, std::generic_category());
      std::error_code ignored;
      fs::remove(prompt_file, ignored);
      return fail(AppError::from_io(err, err.message()));
    }
    args.push_back("--prompt-file");
    args.push_back(prompt_file.string());
  }

  std::stop_source signal;
  std::optional<WorkerResult> last;
  std::optional<std::string> last_error;
  core::proc::RunOptions options;
  options.nice = true;
  options.cancel = signal.get_token();
  options.address_space_limit = address_space_limit;
  // Called on the spot: its scope ends the callback and the watch as soon as the program is done,
  // before the result is examined.
  auto run = [&] {
    // If the sink's token is already stopped, the callback runs inside this constructor and the
    // runner starts with a stopped token.
    std::stop_callback from_sink(progress.stop_token(), [&signal] { signal.request_stop(); });
    CancelWatch watch(progress, signal);
    return core::proc::run_with_lines(*program, std::move(args), std::move(options), false, [&](std::string_view line) {
      auto message = asr_protocol::read_message(core::proc::trim_end_ws(line));
      // Lines that are not protocol messages are skipped, so stray output does not fail the run.
      if (!message) return;
      if (const auto* p = std::get_if<asr_protocol::AsrProgress>(&*message)) {
        // Capped at 0.99 so that the program's own 100 percent is not shown as completion while
        // words are still to be built: 37 gives 0.37, 100 gives 0.99.
        const float fraction = std::clamp(static_cast<float>(p->percent) / 100.0f, 0.0f, 0.99f);
        if (!progress.report(fraction, kLocalStep)) signal.request_stop();
      } else if (auto* r = std::get_if<asr_protocol::AsrResult>(&*message)) {
        // A later result line replaces an earlier one.
        last = WorkerResult{std::move(r->language), std::move(r->segments)};
      } else if (auto* e = std::get_if<asr_protocol::AsrError>(&*message)) {
        last_error = std::move(e->message);
      }
    });
  }();
  // Done before the run's outcome is looked at, so the file also goes when the run failed or was
  // cancelled.
  if (!prompt.empty()) {
    std::error_code ignored;
    fs::remove(prompt_file, ignored);
  }
  if (!run) return fail(std::move(run.error()));
  // A received result decides the outcome, even if an error message arrived as well.
  if (last) return std::move(*last);

  std::string detail;
  if (last_error) {
    detail = *last_error;
  } else {
    // Without an error message the last non-empty line of stderr becomes the detail: "a\nb\r\n\n"
    // gives "b".
    std::string_view tail = run->stderr;
    while (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
    if (const auto nl = tail.rfind('\n'); nl != std::string_view::npos) tail = tail.substr(nl + 1);
    if (!tail.empty() && tail.back() == '\r') tail.remove_suffix(1);
    detail = tail.empty() ? "sin salida" : std::string(tail);
  }
  return fail(AppError::make(ErrorCode::ExternalTool, "La transcripción local ha fallado.")
                  .with_detail(std::move(detail))
                  .with_recovery("Comprueba que el modelo está íntegro en Ajustes › Transcripción (verificar) y vuelve a "
                                 "intentarlo."));
}

// Checks in order context, program, model, and reports the first one lacking. A failed model
// lookup is shown like having no model.
Capability WhisperCppEngine::capability() {
  auto ctx = ctx_.lock();
  if (!ctx) return Capability{"asr.local", "Transcripción local", Availability::Unsupported, "Contexto cerrado.",
                              std::string("whisper.cpp (proceso lumivale-asr)")};
  if (!core::proc::find_tool(kWorkerName)) {
    return local_row(Availability::MissingRequirement,
                     "Falta el motor de transcripción (lumivale-asr). Sin él siguen disponibles el corte manual, la "
                     "detección de silencios y la exportación.");
  }
  auto model = models::default_asr_model(*ctx);
  if (!model || *model == nullptr) {
    return local_row(Availability::MissingRequirement,
                     "No hay ningún modelo descargado. Descárgalo en Ajustes › Transcripción; mientras tanto no hay "
                     "transcripción ni teleprompter por voz.");
  }
  return local_row(Availability::Available, "Transcripción en este equipo con " + std::string((*model)->label) +
                                                " (CPU), sin conexión. La transcripción puede contener errores: revísala.");
}

contracts::Result<contracts::media::TimecodedTranscript> WhisperCppEngine::transcribe(
    std::string_view session_id, const fs::path& audio, std::int64_t offset_ns,
    const contracts::traits::TranscriptionOptions& options, contracts::traits::ProgressSink& progress) {
  // The locked pointer is held to the end, so the context and its paths stay alive during the
  // whole run.
  auto ctx = ctx_.lock();
  if (!ctx) return fail(context_gone());

  const models::ModelSpec* entry = nullptr;
  // A model named in the options is used or refused; there is no fall back to the default one.
  if (options.model) {
    auto found = lookup_ ? lookup_(*options.model) : models::spec(*options.model);
    if (!found) return fail(std::move(found.error()));
    if ((*found)->is_vad) return fail(AppError::invalid("Ese modelo no es de transcripción."));
    entry = *found;
  } else {
    auto found = models::default_asr_model(*ctx);
    if (!found) return fail(std::move(found.error()));
    if (*found == nullptr) return fail(no_model());
    entry = *found;
  }
  const auto installed = models::installed_path(*ctx->paths, *entry);
  if (!installed) return fail(no_model());
  const fs::path& model_file = installed->first;
  const auto verified = models::verified_stamp(model_file, *entry);
  // An unverified file only causes a warning here; its effect is on the model text written to the
  // transcript.
  if (!verified) {
    static const auto logger = core::log::get("analysis::engine");
    logger->warn("modelo {} sin verificar: {} no tiene el SHA-256 del catálogo", entry->id, model_file.string());
  }

  // A language of only white space counts as none and becomes Spanish.
  std::string language(core::proc::trim_ws(options.language));
  if (language.empty()) language = "es";
  const std::string prompt = build_prompt(options.vocabulary);
  // The error code overload does not throw. If the size cannot be read, the memory limit is
  // computed for 0 bytes and the run goes ahead.
  std::error_code size_error;
  const auto audio_bytes = fs::file_size(audio, size_error);
  auto result = run_worker(model_file, audio, language, prompt, ctx->paths->cache_dir / "analysis", progress,
                           models::address_space_limit(*entry, size_error ? 0 : audio_bytes));
  if (!result) return fail(std::move(result.error()));
  // Replaced or rewritten while the program read it: no longer the file that was checked.
  const bool vouched = verified && models::stamp_of(model_file) == verified;

  auto words = words_from_segments(result->segments, offset_ns, options.replacements);
  contracts::media::TimecodedTranscript t;
  t.schema_version = 1;
  t.id = contracts::ids::new_id();
  t.session_id = std::string(session_id);
  t.language = std::move(result->language);
  t.engine = std::string(kEngineName);
  // A vouched file is named by the id followed by the first 16 characters of the catalogue digest.
  t.model = vouched ? std::string(entry->id) + " · sha256:" + std::string(entry->sha256.substr(0, 16))
                    : std::string(entry->id);
  t.segments = resegment(std::move(words));
  t.created_at = contracts::ids::now_ts();
  t.updated_at = t.created_at;
  return t;
}

}  // namespace analysis::engine
