// The session's audio as the cloud engine keeps it for one transcription (16-bit samples, read
// once), the audio of one chunk cut out of it, and its encoding to Ogg/Opus for the relay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/vad/vad.hpp"
#include "contracts/error.hpp"

namespace analysis::cloud {

struct SessionPcm {
  std::vector<std::int16_t> samples;  // mono, in file order
  std::uint32_t rate = 0;

  // The samples of the ranges, in the given order: overlapping ranges repeat audio, an empty or
  // inverted range adds nothing, a range past the end stops at the end.
  std::vector<std::int16_t> collect(const std::vector<vad::MsRange>& ranges) const;
};

struct LoadedAudio {
  std::int64_t duration_ms = 0;
  std::vector<vad::MsRange> speech;
  SessionPcm pcm;
};

// A float sample as the 16-bit value the engine keeps: clamped to ±1, times 32 767, rounded
// halves away from zero; NaN gives 0.
std::int16_t to_pcm16(float x);

// Reads the analysis WAV, finds its speech with the energy detector and keeps the samples as
// 16 bits (not the file's own PCM: every sample goes through to_pcm16). Blocking.
contracts::Result<LoadedAudio> load_session_audio(const std::filesystem::path& wav);

// Writes mono 16-bit PCM at `rate` as a WAV file with a 44-byte header (in place, synced).
contracts::Status write_wav_pcm16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                                  std::uint32_t rate);

inline constexpr std::string_view kEncodeStep = "Codificando el audio";

// The samples as an Ogg/Opus file's bytes, through "<output>.wav" beside the output; both files
// are removed when the call ends, except an Ogg output left by a failed FFmpeg run.
contracts::Result<std::string> encode_pcm(std::span<const std::int16_t> samples, std::uint32_t rate,
                                          const std::filesystem::path& output, std::stop_token stop);

// FFmpeg's libopus at 24 kbit/s, mono, 16 kHz, tuned for speech, in an Ogg container. A
// cancellation gives CANCELLED and removes the output.
contracts::Result<std::string> encode_range(const std::filesystem::path& input, const std::filesystem::path& output,
                                            std::stop_token stop);

}  // namespace analysis::cloud
