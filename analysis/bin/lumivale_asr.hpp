// lumivale-asr: the speech-recognition program the desktop program starts as a child process.
// One run does one job, chosen by its first argument: "transcribe" (one WAV file), "serve" (one
// model, requests read from standard input), "vad" (speech regions of one WAV file) or
// "--version". It answers only through the protocol's messages on standard output; a fatal error
// also writes one line "lumivale-asr: {text}" to standard error and ends the run with status 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "analysis/asr_protocol/asr_protocol.hpp"

struct whisper_context;

namespace lumivale_asr {

using analysis::asr_protocol::emit;

// Runs the program; the text of a fatal error, or the exit status.
tl::expected<int, std::string> real_main(std::span<const std::string> args);

// The entry: guards the protocol channel, runs real_main and takes the fatal path on its error.
int main(int argc, char** argv);

// The fatal path: an "error" message with empty id, the standard-error line, exit status 1. Taken
// once per process: a caller on another thread meanwhile waits for the end.
[[noreturn]] void fatal(const std::string& text);

// The speech model, loaded without a decoding state from the one opening of the file whose layout
// check_speech_model (model_file.hpp) has accepted.
tl::expected<whisper_context*, std::string> load_model(const std::string& path);

// The samples of a 16 kHz WAV file.
tl::expected<std::vector<float>, std::string> load_audio(const std::string& path);

// One request through the loaded model; "progress" messages are written while it runs.
tl::expected<analysis::asr_protocol::AsrResult, std::string> transcribe(whisper_context* ctx,
                                                                        const analysis::asr_protocol::AsrRequest& request,
                                                                        std::int32_t threads);

// The speech regions of a WAV file with a voice-activity model.
tl::expected<analysis::asr_protocol::AsrVad, std::string> run_vad(const std::string& model_path,
                                                                  const std::string& wav_path);

}  // namespace lumivale_asr
