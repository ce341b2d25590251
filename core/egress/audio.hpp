// Audio payloads: the one way audio bytes get into an outgoing request. The format is recognised
// from the bytes themselves, never from a file name or a declared type.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace core::egress {

enum class AudioFormat { Ogg, Mp3, Wav, Flac };

// "ogg", "mp3", "wav", "flac".
std::string_view extension(AudioFormat format) noexcept;
// "audio/ogg", "audio/mpeg", "audio/wav", "audio/flac".
std::string_view media_type(AudioFormat format) noexcept;

// 24 MiB: the largest payload that may leave; a payload of exactly this size is accepted.
inline constexpr std::size_t kMaxAudioBytes = 25'165'824;

// Whether the bytes begin with a valid MPEG audio frame header (layers I-III, MPEG-1/2/2.5).
bool mpeg_audio_frame(std::string_view bytes) noexcept;

// The audio format of the bytes, or none. Never reads beyond the data.
std::optional<AudioFormat> sniff_audio(std::string_view bytes) noexcept;

// Audio bytes with their recognised format. The bytes are immutable and shared: copies of the
// payload (a request, its retries, the multipart form) read the same buffer.
class AudioPayload {
 public:
  // Recognises the format first (EGRESS_BLOCKED when the bytes are no admitted audio), then the
  // size (EGRESS_BLOCKED above kMaxAudioBytes).
  static contracts::Result<AudioPayload> create(std::string bytes);

  std::string_view bytes() const noexcept { return *bytes_; }
  std::size_t size() const noexcept { return bytes_->size(); }
  AudioFormat format() const noexcept { return format_; }

 private:
  AudioPayload(std::shared_ptr<const std::string> bytes, AudioFormat format)
      : bytes_(std::move(bytes)), format_(format) {}
  std::shared_ptr<const std::string> bytes_;
  AudioFormat format_;
};

}  // namespace core::egress
