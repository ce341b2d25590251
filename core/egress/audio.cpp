/*
 * Decides from the leading bytes whether data is admitted audio, and wraps it in an immutable
 * payload if so. AudioPayload::create calls sniff_audio, which compares signatures, passes Ogg
 * data to walk_ogg and tests MP3 data with mpeg_audio_frame. Data that matches nothing yields no
 * format, and create turns that into an error. The functions share no state.
 */
#include "core/egress/audio.hpp"

#include <cstdint>

namespace core::egress {

using contracts::AppError;
using contracts::ErrorCode;

std::string_view extension(AudioFormat format) noexcept {
  switch (format) {
    case AudioFormat::Ogg: return "ogg";
    case AudioFormat::Mp3: return "mp3";
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Flac: return "flac";
  }
  // Reached only by a value outside the enumerators.
  return "bin";
}

std::string_view media_type(AudioFormat format) noexcept {
  switch (format) {
    case AudioFormat::Ogg: return "audio/ogg";
    case AudioFormat::Mp3: return "audio/mpeg";
    case AudioFormat::Wav: return "audio/wav";
    case AudioFormat::Flac: return "audio/flac";
  }
  return "application/octet-stream";
}

namespace {

// The cast matters where char is signed: 0xFF would otherwise read as -1. There is no bounds
// check, so callers test the length first.
std::uint8_t at(std::string_view b, std::size_t i) noexcept { return static_cast<std::uint8_t>(b[i]); }

// The offset is checked first so that the subtraction cannot wrap below zero.
bool starts_with_at(std::string_view b, std::size_t offset, std::string_view magic) noexcept {
  return offset <= b.size() && b.size() - offset >= magic.size() && b.substr(offset, magic.size()) == magic;
}

// Walks the beginning-of-stream pages of an Ogg file: every logical stream must be an audio codec.
std::optional<AudioFormat> walk_ogg(std::string_view b) noexcept {
  std::size_t offset = 0;
  int pages = 0;
  while (pages < 32) {
    // An Ogg page header has 27 fixed bytes. The offset never passes the end, because each body is
    // checked before it is added, so the subtraction cannot wrap.
    if (b.size() - offset < 27) break;
    if (!starts_with_at(b, offset, "OggS") || at(b, offset + 4) != 0) return std::nullopt;
    // Byte 26 counts the entries of the segment table, whose sum is the body length. With one
    // entry of 19 on the first page, the table is at 27, the body at 28 and the next page at 47.
    const std::size_t segments = at(b, offset + 26);
    const std::size_t table = offset + 27;
    if (b.size() - table < segments) return std::nullopt;
    // Flag 0x02 marks a stream's first page. Ogg puts all of these ahead of the other pages, so
    // the first page without it ends the walk.
    if ((at(b, offset + 5) & 0x02) == 0) break;
    std::size_t body_len = 0;
    for (std::size_t i = 0; i < segments; ++i) body_len += at(b, table + i);
    const std::size_t body = table + segments;
    if (b.size() - body < body_len) return std::nullopt;
    const std::string_view page = b.substr(body, body_len);
    // The explicit lengths match the bytes compared. "\x7f" stands apart from "FLAC" because the F
    // would otherwise be taken as another hex digit.
    const bool audio = (page.size() >= 8 && page.substr(0, 8) == "OpusHead") ||
                       (page.size() >= 7 && page.substr(0, 7) == std::string_view("\x01vorbis", 7)) ||
                       (page.size() >= 5 && page.substr(0, 5) == std::string_view("\x7f" "FLAC", 5)) ||
                       (page.size() >= 8 && page.substr(0, 8) == "Speex   ");
    if (!audio) return std::nullopt;
    ++pages;
    offset = body + body_len;
  }
  if (pages > 0) return AudioFormat::Ogg;
  return std::nullopt;
}

}  // namespace

// Checks the 11 sync bits, then refuses the reserved version, layer 0, bitrate indexes 0 and 15,
// and sample rate index 3. FF FB 90 passes with bitrate index 9. ADTS AAC is refused, as its layer
// bits are zero.
bool mpeg_audio_frame(std::string_view b) noexcept {
  if (b.size() < 4) return false;
  const std::uint8_t b0 = at(b, 0), b1 = at(b, 1), b2 = at(b, 2);
  if (b0 != 0xFF || b1 < 0xE0) return false;
  if ((b1 & 0x18) == 0x08) return false;
  if ((b1 & 0x06) == 0) return false;
  const int bitrate = b2 >> 4;
  if (bitrate < 1 || bitrate > 14) return false;
  return (b2 & 0x0C) != 0x0C;
}

std::optional<AudioFormat> sniff_audio(std::string_view b) noexcept {
  if (b.size() < 4) return std::nullopt;
  if (b.substr(0, 4) == "OggS") return walk_ogg(b);
  // RIFF also holds other content, such as AVI video, so the form type at byte 8 must match too.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE") return AudioFormat::Wav;
  if (b.substr(0, 4) == "fLaC") return AudioFormat::Flac;
  // Too short for an ID3 header of 10 bytes, so only a bare frame is possible.
  if (b.size() < 10) {
    if (mpeg_audio_frame(b)) return AudioFormat::Mp3;
    return std::nullopt;
  }
  if (b.substr(0, 3) == "ID3") {
    for (std::size_t i = 6; i < 10; ++i)
      if (at(b, i) >= 0x80) return std::nullopt;
    // ID3 sizes carry 7 bits per byte, hence the check for high bits above. Bytes 00 00 02 01 give
    // 2 * 128 + 1 = 257, so the audio is looked for from 267.
    const std::size_t size = (std::size_t{at(b, 6)} << 21) | (std::size_t{at(b, 7)} << 14) |
                             (std::size_t{at(b, 8)} << 7) | std::size_t{at(b, 9)};
    std::size_t pos = 10 + size;
    if (pos > b.size()) return std::nullopt;
    std::size_t zeros = 0;
    // Skips up to 4096 zero bytes of padding after the tag; data that ends first holds no frame.
    while (zeros < 4096) {
      if (pos >= b.size()) return std::nullopt;
      if (at(b, pos) != 0) break;
      ++pos;
      ++zeros;
    }
    if (mpeg_audio_frame(b.substr(pos))) return AudioFormat::Mp3;
    return std::nullopt;
  }
  if (mpeg_audio_frame(b)) return AudioFormat::Mp3;
  return std::nullopt;
}

contracts::Result<AudioPayload> AudioPayload::create(std::string bytes) {
  const auto format = sniff_audio(bytes);
  if (!format) {
    return contracts::fail(
        AppError::make(ErrorCode::EgressBlocked,
                       "El fichero no es un audio admitido: solo puede salir audio (Ogg/Opus, MP3, WAV o FLAC) "
                       "hacia el servicio de transcripción.")
            .with_recovery("El vídeo y las imágenes no se envían. Vuelve a intentar la transcripción."));
  }
  if (bytes.size() > kMaxAudioBytes) {
    return contracts::fail(AppError::make(ErrorCode::EgressBlocked, "El tramo de audio supera el tamaño máximo permitido.")
                               .with_recovery("Divide el audio en tramos más cortos."));
  }
  // The string is moved, not copied, into the shared buffer; the format is a plain value and does
  // not refer to it.
  return AudioPayload(std::make_shared<const std::string>(std::move(bytes)), *format);
}

}  // namespace core::egress
