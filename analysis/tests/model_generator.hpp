// Tiny, valid ggml model files for the speech program's tests, written at test time (no model is
// ever downloaded or committed). The speech models have the real file layout of a multilingual
// "tiny" whisper model with 8-wide layers; their weights are zero except for a few that make the
// decoder's output known in advance:
//   HolaMundo  every 30-s window decodes to " hola, mundo" (segment 0-1 s), language "es";
//   Silent     every window decodes to nothing (end of text at once).
// The voice-activity models have the layout of Silero v5 with every weight zero and a final bias
// of +10 (speech everywhere) or -10 (no speech).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace asr_test {

enum class SpeechModel { HolaMundo, Silent };

// With `total_size` above the natural size, vocabulary token 0 is lengthened so that the file
// has exactly that many bytes (a catalogue size); the model decodes the same.
void write_speech_model(const std::filesystem::path& path, SpeechModel kind, std::uint64_t total_size = 0);
void write_speech_model_with(const std::filesystem::path& path, SpeechModel kind, const std::string& token0);
// Every tensor in 32-bit floats and the file type 0, as a conversion with --use-f32 writes it: a
// well-formed file on which the 1.9.1 encoder's convolution stops on one of the library's
// assertions.
void write_speech_model_f32(const std::filesystem::path& path, SpeechModel kind);
void write_vad_model(const std::filesystem::path& path, float final_bias);

}  // namespace asr_test
