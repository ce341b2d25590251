/*
 * Runs the speech program: it reads the arguments, loads a whisper model and writes results as
 * protocol lines. main installs the signal, abort and terminate handling first, then real_main
 * picks the mode. Serve mode keeps one model context for many requests, while each transcription
 * gets its own decoding state. Errors travel up as text in tl::expected; in serve mode a failed
 * request becomes an error message and the loop goes on, while elsewhere fatal writes the error
 * and ends the process with status 1.
 */
#include "analysis/bin/lumivale_asr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <ggml.h>
#include <whisper.h>

#include "analysis/asr/command_line.hpp"
#include "analysis/asr/faults.hpp"
#include "analysis/asr/recognition.hpp"
#include "analysis/bin/model_file.hpp"
#include "analysis/wav/wav.hpp"
#include "contracts/json/dialect.hpp"

namespace lumivale_asr {
namespace {

namespace proto = analysis::asr_protocol;
namespace asr = analysis::asr;

// The reading functions of the library's own file loader, over a checked file left open by its owner.
whisper_model_loader file_loader(std::FILE* file) {
  // The loader only borrows the file: the caller must keep it open, and placed at the start of the
  // model, until the library has finished reading.
  whisper_model_loader loader{};
  loader.context = file;
  loader.read = [](void* ctx, void* output, std::size_t size) {
    // An item size of 1 makes the result a count of bytes, also for a short read.
    return std::fread(output, 1, size, static_cast<std::FILE*>(ctx));
  };
  loader.eof = [](void* ctx) { return std::feof(static_cast<std::FILE*>(ctx)) != 0; };
  // Closing is left to the caller's unique_ptr; an fclose here would close the same file twice.
  loader.close = [](void*) {};
  return loader;
}

constexpr std::string_view kVersion = "1.0.0";
// Serves for a model file that cannot be opened as well as for a context or a state the library
// does not create.
constexpr std::string_view kNoContext = "Failed to create a new whisper context.";
constexpr std::string_view kNullPointer = "Whisper returned a null pointer.";
// The 1.9.1 spectrogram reads 200 samples from the start of the audio whatever its length; a
// shorter buffer is padded with silence to this many samples.
constexpr std::size_t kMinLibrarySamples = 201;

// Takes no lock, unlike emit. It carries the plain text that is not a protocol message: the
// version line and the copy of a fatal error on standard error.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Replaces the library's default logging, which prints to standard error.
void drop_log(ggml_log_level, const char*, void*) {}

void silence_library() {
  static std::once_flag once;
  // whisper and ggml each have their own log hook, so both are set, and only once per process.
  std::call_once(once, [] {
    whisper_log_set(drop_log, nullptr);
    ggml_log_set(drop_log, nullptr);
  });
}

// The library's message names its source file with the build folder and the failed check in
// English: neither reaches the user.
void on_library_abort(const char* message) { fatal(asr::library_abort_text(message ? message : "")); }

// Runs when an exception is not caught, or when terminate is called without one; current_exception
// is null in the second case. Throwing it again is the way to learn its type. A terminate handler
// must not return, and fatal does not.
void on_terminate() {
  bool out_of_memory = false;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
    }
  }
  fatal(asr::library_exception_text(out_of_memory));
}

// sysconf gives -1 when the count is not available, which default_threads turns into 1. With 6
// processors online the result is 3.
std::int32_t online_default_threads() { return asr::default_threads(::sysconf(_SC_NPROCESSORS_ONLN)); }

// Returns the whole file or a reason it cannot serve as a prompt. An empty file is accepted and
// gives an empty text.
tl::expected<std::string, std::string> read_prompt_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return tl::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buf[8192];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    text.append(buf, n);
    // A short read means either the end of the file or an error; ferror tells them apart after the
    // loop.
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) return tl::unexpected(std::string(std::strerror(err)));
  // Checked on the joined text, because a character may lie across two blocks of the buffer.
  if (!contracts::json::is_valid_utf8(text)) return tl::unexpected(std::string("el archivo no está en UTF-8"));
  // The prompt reaches the library as a C string, which a NUL would cut short. Transcribe mode
  // does not pass through read_request, so the check is made here.
  if (text.find('\0') != std::string::npos)
    return tl::unexpected(std::string("el archivo contiene un carácter NUL"));
  return text;
}

// The decoding state of one transcription, released when the call ends.
class State {
 public:
  // Takes ownership of the state. Copying is disabled because two owners would free it twice.
  explicit State(whisper_state* s) : state_(s) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (state_) whisper_free_state(state_);
  }
  whisper_state* get() const { return state_; }
  // The library has freed the state itself (its result -7).
  void forget() { state_ = nullptr; }

 private:
  whisper_state* state_;
};

// Lets build_segments read a finished transcription. Both pointers are borrowed, and the texts
// returned belong to the library, so the state and the context must outlive this object and any
// use of those texts. The context is needed for the vocabulary: the end-of-text id and the token
// texts.
class WhisperTokens final : public asr::TokenSource {
 public:
  WhisperTokens(whisper_context* ctx, whisper_state* state) : ctx_(ctx), state_(state) {}
  std::int32_t eot() const override { return whisper_token_eot(ctx_); }
  int segment_count() const override { return whisper_full_n_segments_from_state(state_); }
  int token_count(int s) const override { return whisper_full_n_tokens_from_state(state_, s); }
  std::int32_t token_id(int s, int i) const override { return whisper_full_get_token_id_from_state(state_, s, i); }
  const char* token_text(int s, int i) const override {
    return whisper_full_get_token_text_from_state(ctx_, state_, s, i);
  }
  TokenData token_data(int s, int i) const override {
    const whisper_token_data d = whisper_full_get_token_data_from_state(state_, s, i);
    return {d.p, d.t0, d.t1};
  }
  const char* segment_text(int s) const override { return whisper_full_get_segment_text_from_state(state_, s); }
  std::int64_t segment_t0(int s) const override { return whisper_full_get_segment_t0_from_state(state_, s); }
  std::int64_t segment_t1(int s) const override { return whisper_full_get_segment_t1_from_state(state_, s); }
  float segment_no_speech_prob(int s) const override {
    return whisper_full_get_segment_no_speech_prob_from_state(state_, s);
  }

 private:
  whisper_context* ctx_;
  whisper_state* state_;
};

// Points at the request's id without copying it, so the request must stay alive while the library
// can call on_progress.
struct ProgressTarget {
  const std::string* id;
};

// The library calls this from inside whisper_full_with_state, so the progress lines of a request
// come before its result or error.
void on_progress(whisper_context*, whisper_state*, int progress, void* user) {
  const auto* target = static_cast<const ProgressTarget*>(user);
  emit(proto::AsrProgress{*target->id, asr::clamp_percent(progress)});
}

// The steady clock is not moved by changes to the system time.
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// Loads the model once, announces it, then answers each request line with a result or an error
// before reading the next. `args.model` is known to be set, because real_main refuses its absence
// before choosing a mode.
int run_serve(const asr::Args& args) {
  auto ctx = load_model(*args.model);
  if (!ctx) fatal(ctx.error());
  const char* type = whisper_model_type_readable(*ctx);
  // Sent only once the model is loaded, so a reader that waits for it knows that requests can be
  // answered.
  emit(proto::AsrReady{proto::kProtocolVersion, type ? type : "", whisper_is_multilingual(*ctx) != 0});
  // Speeds up reading from std::cin. Messages leave through write() and not through the C++
  // streams, so their order is not affected.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Accepts lines that end in CR LF; getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Must come before trim, which decodes on the assumption of valid UTF-8. Such a line ends the
    // loop in the same way as the end of input.
    if (!contracts::json::is_valid_utf8(line)) break;
    if (asr::trim(line).empty()) continue;
    auto request = proto::read_request(line);
    if (!request) {
      // The id is empty because no request could be read from the line; the sender gets the reason
      // and may go on.
      emit(proto::AsrError{"", fmt::format("petición no válida: {}", request.error())});
      continue;
    }
    auto result = transcribe(*ctx, *request, args.threads);
    if (result) {
      emit(std::move(*result));
    } else {
      // A failed transcription is reported under its own request id, and the loaded context stays
      // in use for the next line.
      emit(proto::AsrError{request->id, result.error()});
    }
  }
  whisper_free(*ctx);
  return 0;
}

int run_transcribe(const asr::Args& args) {
  // The audio argument and the prompt file are checked before the model is loaded, so a mistake in
  // them is reported without that wait.
  if (!args.wav) fatal("falta --wav");
  std::string prompt;
  if (args.prompt_file) {
    auto text = read_prompt_file(*args.prompt_file);
    if (!text) fatal(fmt::format("no se puede leer el vocabulario: {}", text.error()));
    prompt = std::move(*text);
  }
  auto ctx = load_model(*args.model);
  if (!ctx) fatal(ctx.error());
  // The record is filled by position, ending with the prompt and short_window. The fixed id
  // appears in the progress and result lines of this mode.
  proto::AsrRequest request{"one-shot", *args.wav, args.language, std::move(prompt), false};
  auto result = transcribe(*ctx, request, args.threads);
  // The result owns its strings and needs nothing from the context, so one call frees it for both
  // success and failure.
  whisper_free(*ctx);
  if (!result) fatal(result.error());
  emit(std::move(*result));
  return 0;
}

// Here `--model` names the voice-detection model, which run_vad opens and checks itself;
// load_model is for speech models.
int run_vad_mode(const asr::Args& args) {
  if (!args.wav) fatal("falta --wav");
  auto vad = run_vad(*args.model, *args.wav);
  if (!vad) fatal(vad.error());
  emit(std::move(*vad));
  return 0;
}

}  // namespace

// Does not return, so callers go on to use a value right after the failed check without a return
// of their own.
void fatal(const std::string& text) {
  // The library's threads can meet the same failed assertion together: the first one through
  // writes the one error and ends the process; any other waits here for that end.
  static std::atomic<bool> ending{false};
  // exchange gives back the old value, so exactly one caller sees false and goes on.
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  emit(proto::AsrError{"", text});
  write_all(STDERR_FILENO, fmt::format("lumivale-asr: {}\n", text));
  // Not exit(): the library leaks on a failed load, and a leak report would break the one line.
  ::_exit(1);
}

// On success the caller owns the context and must release it with whisper_free. The file is closed
// on every return, since the library has read what it needs by then.
tl::expected<whisper_context*, std::string> load_model(const std::string& path) {
  // Opened once: the bytes checked are the bytes the library reads, whatever happens to the path
  // meanwhile. Non-blocking, so that a FIFO in place of the file cannot hold the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", kNoContext));
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", kNoContext));
  }
  // From here on closing the stream also closes the descriptor, so `fd` must not be closed
  // separately.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
  if (auto checked = check_speech_model(file); !checked)
    return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", checked.error()));
  // The check has moved the position, and the library must read from the first byte. The seek also
  // clears the end-of-file mark, which the loader's eof function would otherwise report.
  if (::fseeko(file, 0, SEEK_SET) != 0)
    return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", std::strerror(errno)));

  whisper_model_loader loader = file_loader(file);

  whisper_context_params params = whisper_context_default_params();
  // Recognition runs on the processor only; transcribe sets the number of threads.
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = 128u * 1024u * 1024u;
  whisper_context* ctx = nullptr;
  try {
    // Creates the context without a decoding state; transcribe makes one for each request.
    ctx = whisper_init_with_params_no_state(&loader, params);
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", e.what()));
  }
  if (!ctx) return tl::unexpected(fmt::format("no se puede cargar el modelo: {}", kNoContext));
  return ctx;
}

tl::expected<std::vector<float>, std::string> load_audio(const std::string& path) {
  auto audio = analysis::wav::read_wav(path);
  if (!audio) return tl::unexpected(fmt::format("no se puede leer el audio: {}", audio.error().message()));
  // The audio is not resampled. The durations and the encoder context are worked out for 16000
  // samples per second, so another rate such as 8000 is refused.
  if (audio->sample_rate != 16000)
    return tl::unexpected(fmt::format("el audio debe estar a 16 kHz (está a {} Hz)", audio->sample_rate));
  return std::move(audio->samples);
}

// Reads the audio, creates a fresh state, sets the parameters, runs the recogniser and copies the
// result out. The context is borrowed and stays usable after a failure, which serve mode relies
// on.
tl::expected<proto::AsrResult, std::string> transcribe(whisper_context* ctx, const proto::AsrRequest& request,
                                                       std::int32_t threads) {
  auto samples = load_audio(request.wav);
  if (!samples) return tl::unexpected(samples.error());
  // Taken before any padding, so a file of 100 samples reports 6 ms and not the 12 ms of the
  // padded buffer.
  const std::int64_t duration = asr::duration_ms(samples->size());
  // The elapsed time covers the creation of the state and the recognition, but not the reading of
  // the audio.
  const auto start = std::chrono::steady_clock::now();

  whisper_state* raw_state = nullptr;
  try {
    raw_state = whisper_init_state(ctx);
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("no se puede crear el estado del modelo: {}", e.what()));
  }
  if (!raw_state) return tl::unexpected(fmt::format("no se puede crear el estado del modelo: {}", kNoContext));
  // From here on every return frees the state through this owner.
  State state(raw_state);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // Makes the library work out a start and an end for each token, from which build_segments takes
  // the word times.
  params.token_timestamps = true;
  params.suppress_blank = true;
  params.temperature = 0.0f;
  const bool detect = request.language.empty() || request.language == "auto";
  // A null language asks the library to detect it. Otherwise the pointer refers to the request's
  // own string, which outlives the call.
  params.language = detect ? nullptr : request.language.c_str();
  // Stays false even when the language is to be detected: true would make the library stop after
  // the detection, without any text.
  params.detect_language = false;
  // Kept in a local string because the parameters hold only a pointer to it until the recogniser
  // returns.
  const std::string prompt(asr::trim(request.prompt));
  params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  if (request.short_window) {
    params.no_context = true;
    params.single_segment = false;
    // A smaller encoder context shortens the work on a short window: three seconds are 48000
    // samples, 150 frames, and a context of 278.
    params.audio_ctx = asr::short_window_audio_ctx(samples->size());
  }
  // Lives on the stack, which is enough because the library calls back only while
  // whisper_full_with_state runs.
  ProgressTarget progress{&request.id};
  params.progress_callback = on_progress;
  params.progress_callback_user_data = &progress;

  // Tested before the padding, which would otherwise turn an empty recording into a silent one.
  if (samples->empty()) return tl::unexpected(std::string("fallo de inferencia: Input sample buffer was empty."));
  if (samples->size() < kMinLibrarySamples) samples->resize(kMinLibrarySamples, 0.0f);

  std::vector<proto::AsrSegment> segments;
  std::string language = request.language;
  try {
    const int rc = whisper_full_with_state(ctx, state.get(), params, samples->data(), static_cast<int>(samples->size()));
    // Must come before the return below, or the destructor would free the state a second time.
    if (rc == -7) state.forget();
    if (rc != 0) return tl::unexpected(fmt::format("fallo de inferencia: {}", asr::inference_error_text(rc)));
    // Runs while the state is alive; the segments hold copies of the texts and stay valid after it
    // is freed.
    segments = asr::build_segments(WhisperTokens(ctx, state.get()));
    if (detect) {
      // The result then names the language that was detected, not the "auto" or the empty text of
      // the request.
      const char* code = whisper_lang_str(whisper_full_lang_id_from_state(state.get()));
      language = code ? code : "auto";
    }
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("fallo de inferencia: {}", e.what()));
  }
  return proto::AsrResult{request.id, std::move(language), duration, elapsed_ms_since(start), std::move(segments)};
}

// Finds the stretches of speech in a recording. The audio is read first, so a fault in it is
// reported before the model is opened.
tl::expected<proto::AsrVad, std::string> run_vad(const std::string& model_path, const std::string& wav_path) {
  auto samples = load_audio(wav_path);
  if (!samples) return tl::unexpected(samples.error());
  const std::int64_t duration = asr::duration_ms(samples->size());

  const std::string not_loaded = fmt::format("no se puede cargar el modelo de VAD: {}", kNullPointer);
  // Opened once and checked whole, as the speech model is: the bytes checked are the bytes the
  // library reads. Non-blocking, so that a FIFO in place of the file cannot hold the program.
  const int fd = ::open(model_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(not_loaded);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return tl::unexpected(not_loaded);
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
  if (auto checked = check_vad_model(file, kNullPointer); !checked)
    return tl::unexpected(fmt::format("no se puede cargar el modelo de VAD: {}", checked.error()));
  // As in load_model, the file goes back to its first byte after the check, before the library
  // reads it.
  if (::fseeko(file, 0, SEEK_SET) != 0)
    return tl::unexpected(fmt::format("no se puede cargar el modelo de VAD: {}", std::strerror(errno)));
  whisper_model_loader loader = file_loader(file);

  whisper_vad_context_params ctx_params = whisper_vad_default_context_params();
  ctx_params.n_threads = 1;
  ctx_params.use_gpu = false;
  ctx_params.gpu_device = 0;
  whisper_vad_context* vctx = nullptr;
  try {
    vctx = whisper_vad_init_with_params(&loader, ctx_params);
  } catch (const std::exception& e) {
    return tl::unexpected(fmt::format("no se puede cargar el modelo de VAD: {}", e.what()));
  }
  if (!vctx) return tl::unexpected(not_loaded);

  whisper_vad_params params = whisper_vad_default_params();
  // Speech shorter than 200 ms is dropped, a pause under 250 ms does not split a region, and each
  // region is widened by 30 ms at its ends. FLT_MAX leaves the length of a region without a limit.
  params.threshold = 0.5f;
  params.min_speech_duration_ms = 200;
  params.min_silence_duration_ms = 250;
  params.max_speech_duration_s = FLT_MAX;
  params.speech_pad_ms = 30;
  params.samples_overlap = 0.1f;

  // There is no request in this mode, so the message carries a fixed id.
  proto::AsrVad out{"vad", duration, {}};
  whisper_vad_segments* segments = nullptr;
  try {
    segments = whisper_vad_segments_from_samples(vctx, params, samples->data(), static_cast<int>(samples->size()));
  } catch (const std::exception& e) {
    // The context is a plain pointer without an owner, so each exit after its creation has to free
    // it.
    whisper_vad_free(vctx);
    return tl::unexpected(fmt::format("fallo del VAD: {}", e.what()));
  }
  if (!segments) {
    whisper_vad_free(vctx);
    return tl::unexpected(fmt::format("fallo del VAD: {}", kNullPointer));
  }
  const int n = whisper_vad_segments_n_segments(segments);
  for (int i = 0; i < n; ++i) {
    // The library gives these times as floats in hundredths of a second: 152.5 becomes 1525 ms.
    out.regions.push_back({asr::centiseconds_to_ms(whisper_vad_segments_get_segment_t0(segments, i)),
                           asr::centiseconds_to_ms(whisper_vad_segments_get_segment_t1(segments, i))});
  }
  // Freed only after the loop has copied every region's times.
  whisper_vad_free_segments(segments);
  whisper_vad_free(vctx);
  return out;
}

// Checks the arguments and runs the chosen mode. An error returned from here is written by main
// through fatal, while the modes call fatal themselves.
tl::expected<int, std::string> real_main(std::span<const std::string> args) {
  for (const auto& arg : args) {
    // Any argument may end up in a JSON message, which must be valid UTF-8; the refused one is
    // repaired before it is quoted.
    if (!contracts::json::is_valid_utf8(arg))
      return tl::unexpected(fmt::format("argumento no válido: {}", contracts::json::make_valid_utf8(arg)));
  }
  auto parsed = asr::parse_args(args, online_default_threads());
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  // Answered before the model is required, as plain text and not as a protocol message.
  if (parsed->mode == "--version") {
    write_all(STDOUT_FILENO, fmt::format("lumivale-asr {} (protocolo {}, whisper.cpp {})\n", kVersion,
                                         proto::kProtocolVersion, whisper_version()));
    return 0;
  }
  silence_library();
  // Comes before the choice of mode, so an unknown mode without a model is reported as a missing
  // `--model`.
  if (!parsed->model) return tl::unexpected(std::string("falta --model"));
  if (parsed->mode == "serve") return run_serve(*parsed);
  if (parsed->mode == "transcribe") return run_transcribe(*parsed);
  if (parsed->mode == "vad") return run_vad_mode(*parsed);
  return tl::unexpected(fmt::format("modo desconocido: {}", parsed->mode));
}

int main(int argc, char** argv) {
  // The protocol channel carries nothing but messages: no debugger backtrace from the library, no
  // death when the reader has gone, and the library's own faults end in the fatal path.
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
  // A write to a closed pipe then fails with EPIPE, and write_all gives up on that text.
  std::signal(SIGPIPE, SIG_IGN);
  ggml_set_abort_callback(on_library_abort);
  // Covers exceptions that no catch block takes, including one that leaves a thread of the
  // library.
  std::set_terminate(on_terminate);

  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto status = real_main(args);
  if (!status) fatal(status.error());
  return *status;
}

}  // namespace lumivale_asr
