/*
 * Reads a RIFF/WAVE file chunk by chunk and converts its first data chunk to mono floats. Headers
 * and skipped chunks pass through the Reader's small buffer; sample data first drain that buffer
 * and then come straight from the descriptor, so the order of bytes holds. The format chunk has to
 * come before the data chunk, because frame size and conversion depend on it. Failures travel as
 * WavError values, which to_app_error turns into the application's error type.
 */
#include "analysis/wav/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace analysis::wav {
namespace {

constexpr std::size_t kBufferSize = 8 * 1024;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

WavError os_error(int err) { return WavError{WavError::Kind::Os, err, std::strerror(err)}; }
WavError eof_error() { return WavError{WavError::Kind::Eof, 0, "fin de archivo inesperado"}; }

// Values are put together byte by byte, so the result does not depend on the host's byte order or
// on alignment.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A file read through one 8 KiB buffer.
class Reader {
 public:
  // Takes ownership of the descriptor: the destructor closes it, and copying is deleted because
  // two copies would close it twice.
  explicit Reader(int fd) : fd_(fd) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { ::close(fd_); }

  // Up to `n` bytes appended to `out`; fewer only at the end of the file.
  tl::expected<std::size_t, WavError> read_some(std::size_t n, std::vector<unsigned char>* out) {
    std::size_t done = 0;
    while (done < n) {
      // Refills only once every buffered byte is consumed, since fill overwrites the buffer from
      // its start.
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return tl::unexpected(filled.error());
        if (*filled == 0) break;
      }
      std::size_t take = std::min(n - done, len_ - pos_);
      // A null `out` consumes the bytes without storing them, which is how skip moves forward.
      if (out) out->insert(out->end(), buf_.data() + pos_, buf_.data() + pos_ + take);
      pos_ += take;
      done += take;
    }
    return done;
  }

  // Up to `n` bytes into `dst`: first what the buffer holds, then straight from the file; fewer only
  // at the end of the file.
  tl::expected<std::size_t, WavError> read_into(unsigned char* dst, std::size_t n) {
    // The descriptor already stands past the buffered bytes, so these must be handed out before
    // reading directly.
    std::size_t done = std::min(n, len_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, done);
    pos_ += done;
    while (done < n) {
      const ssize_t r = ::read(fd_, dst + done, n - done);
      if (r < 0) {
        // A read interrupted by a signal is repeated, not reported.
        if (errno == EINTR) continue;
        return tl::unexpected(os_error(errno));
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  }

  // The bytes left in the file after the read position, when the file can tell (0 otherwise).
  std::uint64_t remaining() const {
    struct stat st {};
    // For a pipe or another non-regular file the answer is 0, which read_wav takes as unknown and
    // reserves nothing.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size) return 0;
    // The descriptor is ahead of the reader by the unread buffer, so that part is added back. In a
    // 100,000-byte file after one 8,192-byte fill with 44 bytes consumed: 91,808 + 8,148 = 99,956.
    return static_cast<std::uint64_t>(st.st_size - at) + (len_ - pos_);
  }

  // Exactly `n` bytes into `dst`, or the end-of-file error.
  tl::expected<void, WavError> read_exact(unsigned char* dst, std::size_t n) {
    // The bytes are gathered aside first, so `dst` stays untouched when the read fails or falls
    // short.
    std::vector<unsigned char> tmp;
    tmp.reserve(n);
    auto got = read_some(n, &tmp);
    if (!got) return tl::unexpected(got.error());
    if (*got < n) return tl::unexpected(eof_error());
    std::memcpy(dst, tmp.data(), n);
    return {};
  }

  // Skips `n` bytes (fewer at the end of the file, without an error).
  tl::expected<void, WavError> skip(std::uint64_t n) {
    while (n > 0) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBufferSize));
      auto got = read_some(step, nullptr);
      if (!got) return tl::unexpected(got.error());
      if (*got == 0) break;
      n -= *got;
    }
    return {};
  }

 private:
  // Returns 0 at the end of the file. A failed read leaves position and length as they were.
  tl::expected<std::size_t, WavError> fill() {
    for (;;) {
      ssize_t r = ::read(fd_, buf_.data(), buf_.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(os_error(errno));
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(r);
      return len_;
    }
  }

  int fd_;
  std::array<unsigned char, kBufferSize> buf_{};
  // The unread bytes are those from pos_ up to len_; both start at 0, so the first read_some fills
  // the buffer.
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

// Called only for supported formats, so integer samples have 2, 3 or 4 bytes and the default case
// is the 32-bit one. Each integer is divided by its type's magnitude: 16-bit -32768 gives -1.0 and
// 16384 gives 0.5.
float sample_at(const unsigned char* p, std::uint16_t tag, std::uint32_t bytes) {
  if (tag == kFormatFloat) {
    float f;
    std::uint32_t bits = le32(p);
    // Copying the bits reinterprets them as a float without breaking the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  switch (bytes) {
    case 2:
      return static_cast<float>(static_cast<std::int16_t>(le16(p))) * (1.0f / 32768.0f);
    case 3: {
      std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                        (static_cast<std::uint32_t>(p[2]) << 16);
      // Extends the sign of a 24-bit value to 32 bits: 0x800000 becomes 0xFF800000, which is
      // -8388608 and scales to -1.0.
      if (u & 0x800000u) u |= 0xFF000000u;
      return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 8388608.0f);
    }
    default:
      return static_cast<float>(static_cast<std::int32_t>(le32(p))) * (1.0f / 2147483648.0f);
  }
}

}  // namespace

contracts::AppError WavError::to_app_error() const {
  switch (kind) {
    case Kind::Os:
      return contracts::AppError::from_io(std::error_code(os_error, std::generic_category()), text);
    case Kind::Eof:
    case Kind::InvalidData:
      break;
  }
  // These two kinds carry no errno, so a generic input/output error stands in and the text tells
  // them apart.
  return contracts::AppError::from_io(std::make_error_code(std::errc::io_error), text);
}

WavError invalid(std::string_view text) { return WavError{WavError::Kind::InvalidData, 0, std::string(text)}; }

tl::expected<WavAudio, WavError> read_wav(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(os_error(errno));
  // From here on the Reader closes the file on every return path.
  Reader in(fd);

  unsigned char riff[12];
  if (auto r = in.read_exact(riff, sizeof riff); !r) return tl::unexpected(r.error());
  // Bytes 4 to 7, the RIFF size, are not checked.
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return tl::unexpected(invalid("no es un archivo WAV"));

  Format fmt;
  bool have_fmt = false;
  for (;;) {
    unsigned char header[8];
    // Running out of chunks before a data chunk appears ends the loop here.
    if (auto r = in.read_exact(header, sizeof header); !r) return tl::unexpected(invalid("WAV sin bloque de datos"));
    const std::uint32_t size = le32(header + 4);
    // Chunks are padded to an even length, so a 3-byte chunk occupies 4. The sum is 64-bit because
    // 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
    const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1u);

    if (std::memcmp(header, "fmt ", 4) == 0) {
      std::vector<unsigned char> content;
      // The content grows with the bytes actually read, so a large declared size does not by
      // itself allocate memory. A short chunk passes if its 16 basic bytes are there.
      auto got = in.read_some(size, &content);
      if (!got) return tl::unexpected(got.error());
      if (content.size() < 16) return tl::unexpected(invalid("bloque fmt incompleto"));
      fmt.tag = le16(content.data());
      fmt.channels = le16(content.data() + 2);
      fmt.sample_rate = le32(content.data() + 4);
      fmt.bits = le16(content.data() + 14);
      // The extensible layout keeps the real format tag in the first two bytes of its sub-format
      // field at offset 24, hence the 26 bytes needed.
      if (fmt.tag == kFormatExtensible && content.size() >= 26) fmt.tag = le16(content.data() + 24);
      if (size & 1u) {
        if (auto r = in.skip(1); !r) return tl::unexpected(r.error());
      }
      have_fmt = true;
      continue;
    }
    if (std::memcmp(header, "data", 4) != 0) {
      if (auto r = in.skip(padded); !r) return tl::unexpected(r.error());
      continue;
    }

    if (!have_fmt) return tl::unexpected(invalid("WAV sin bloque fmt"));
    if (fmt.sample_rate == 0 || fmt.channels == 0) return tl::unexpected(invalid("cabecera WAV no válida"));
    // Streamed files often carry one of these two sizes because the length was not known when the
    // header was written; the data then run to the end of the file.
    const bool to_end = size == 0 || size == 0xFFFFFFFFu;
    const std::uint32_t bytes = fmt.bits / 8u;
    // Fewer than 8 bits would make the frame size 0, and later lines divide by it.
    if (bytes == 0) return tl::unexpected(invalid("profundidad de bits no válida"));
    const std::size_t frame = static_cast<std::size_t>(fmt.channels) * bytes;
    const bool supported = (fmt.tag == kFormatFloat && fmt.bits == 32) ||
                           (fmt.tag == kFormatPcm && (fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32));
    WavAudio audio;
    audio.sample_rate = fmt.sample_rate;
    // The data are read in blocks straight into one buffer and mixed down block by block, so the
    // file's bytes are never held whole; the samples are reserved once, for what the header says
    // or the file holds, whichever is less.
    std::uint64_t want = to_end ? std::numeric_limits<std::uint64_t>::max() : size;
    const std::uint64_t left = in.remaining();
    // Taking the smaller count keeps an exaggerated header size from reserving more than the file
    // can fill.
    if (left > 0) audio.samples.reserve(static_cast<std::size_t>(std::min(want, left) / frame));
    constexpr std::size_t kBlockBytes = 1 << 20;
    // The block holds whole frames and at least one, even when a single frame exceeds 1 MiB. For
    // 6-byte frames it is 174,762 * 6 = 1,048,572 bytes.
    std::vector<unsigned char> block(std::max(frame, kBlockBytes / frame * frame));
    std::size_t held = 0;  // bytes of an incomplete frame kept at the block's start
    const float channels = static_cast<float>(fmt.channels);
    const bool mono16 = fmt.tag == kFormatPcm && fmt.bits == 16 && fmt.channels == 1;
    while (want > 0) {
      const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - held, want));
      auto got = in.read_into(block.data() + held, ask);
      if (!got) return tl::unexpected(got.error());
      want -= *got;
      const std::size_t have = held + *got;
      const std::size_t frames = have / frame;
      // The format is refused only once a whole frame has arrived, so an unsupported file without
      // sample data yields empty audio instead of an error.
      if (frames > 0 && !supported) return tl::unexpected(invalid("formato WAV no admitido (solo PCM o float de 32 bits)"));
      const std::size_t base = audio.samples.size();
      audio.samples.resize(base + frames);
      float* outp = audio.samples.data() + base;
      // Gives the same values as the general branch, without a format choice and a division for
      // each sample.
      if (mono16) {
        for (std::size_t f = 0; f < frames; ++f) {
          const unsigned char* p = block.data() + 2 * f;
          outp[f] = static_cast<float>(static_cast<std::int16_t>(le16(p))) * (1.0f / 32768.0f);
        }
      } else {
        for (std::size_t f = 0; f < frames; ++f) {
          const unsigned char* p = block.data() + f * frame;
          float sum = sample_at(p, fmt.tag, bytes);
          for (std::uint16_t c = 1; c < fmt.channels; ++c) sum += sample_at(p + c * bytes, fmt.tag, bytes);
          // The mean of the channels, not their sum, keeps PCM within -1.0 to 1.0: 0.8 and 0.4
          // give 0.6.
          outp[f] = sum / channels;
        }
      }
      // Bytes that do not complete a frame make no sample: 1,000 bytes of 6-byte frames give 166
      // samples and leave 4 bytes over.
      held = have - frames * frame;
      if (held > 0) std::memmove(block.data(), block.data() + frames * frame, held);
      // read_into falls short only at the end of the file, so a truncated file returns the samples
      // it has, without an error.
      if (*got < ask || *got == 0) break;
    }
    return audio;
  }
}

}  // namespace analysis::wav
