// Counting a sealed audio segment's PCM samples without ffprobe.
//
// The drift tracker's count is defined by ffprobe: the packet sizes of the first audio stream
// summed and divided by the bytes of one sample frame. This file reaches the same figure for the
// files the recorder itself writes, and that is a deliberate departure from asking ffprobe every
// time. Measured with bench_capture (a 60-s camera and microphone recording against FFmpeg alone
// on the same arguments), one ffprobe child per sealed 2-s segment and audio track was more than
// half of the recorder's CPU cost over FFmpeg (about 2.4 s of 4.1 s), which kept the recorder
// over its 1.10x budget; reading the segment here brings it back to FFmpeg's own cost. The packets
// ffprobe would sum are this file's blocks: a Matroska SimpleBlock or Block of an unlaced PCM track
// holds one packet, so the sum of their payload sizes is the sum ffprobe reports.
// capture/tests/matroska_test.cpp compares both counts on real FFmpeg files. Whatever this reader
// cannot measure exactly (another codec, laced or encoded blocks, a fractional rate, a damaged or
// oversized file) gives none here, and probe_pcm_samples then asks ffprobe as before.
#include "capture/drift/matroska.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

namespace capture::drift {
namespace {

constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

// Element ids, marker bits kept as Matroska writes them.
constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kAudio = 0xE1;
constexpr std::uint32_t kSamplingFrequency = 0xB5;
constexpr std::uint32_t kChannels = 0x9F;
constexpr std::uint32_t kBitDepth = 0x6264;
constexpr std::uint32_t kContentEncodings = 0x6D80;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint64_t kAudioTrackType = 2;

struct Header {
  std::uint32_t id = 0;
  std::uint64_t size = 0;  // kUnknownSize when the writer left it open
  std::size_t body = 0;    // offset of the payload
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // An element header at `pos`; none when it runs past `end` or is malformed.
  std::optional<Header> header(std::size_t pos, std::size_t end) const {
    if (pos >= end) return std::nullopt;
    const std::uint8_t first = bytes_[pos];
    const int id_len = std::countl_zero(first) + 1;
    if (id_len > 4 || pos + static_cast<std::size_t>(id_len) > end) return std::nullopt;
    std::uint32_t id = 0;
    for (int i = 0; i < id_len; ++i) id = (id << 8) | bytes_[pos + static_cast<std::size_t>(i)];
    pos += static_cast<std::size_t>(id_len);
    auto size = vint(pos, end);
    if (!size) return std::nullopt;
    return Header{id, size->first, size->second};
  }

  // A variable-length number with its marker removed and the offset after it; all ones is "unknown".
  std::optional<std::pair<std::uint64_t, std::size_t>> vint(std::size_t pos, std::size_t end) const {
    if (pos >= end || bytes_[pos] == 0) return std::nullopt;
    const int len = std::countl_zero(bytes_[pos]) + 1;
    if (pos + static_cast<std::size_t>(len) > end) return std::nullopt;
    std::uint64_t value = bytes_[pos] & (0xFFu >> len);
    bool all_ones = value == (0xFFu >> len);
    for (int i = 1; i < len; ++i) {
      const std::uint8_t b = bytes_[pos + static_cast<std::size_t>(i)];
      all_ones = all_ones && b == 0xFF;
      value = (value << 8) | b;
    }
    return std::pair{all_ones ? kUnknownSize : value, pos + static_cast<std::size_t>(len)};
  }

  std::optional<std::uint64_t> uint(const Header& h) const {
    if (h.size == kUnknownSize || h.size > 8) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < h.size; ++i) v = (v << 8) | bytes_[h.body + i];
    return v;
  }

  std::optional<double> real(const Header& h) const {
    if (h.size == 4) {
      const auto bits = static_cast<std::uint32_t>(*uint(h));
      return static_cast<double>(std::bit_cast<float>(bits));
    }
    if (h.size == 8) return std::bit_cast<double>(*uint(h));
    return std::nullopt;
  }

  std::string_view text(const Header& h) const {
    std::string_view s(reinterpret_cast<const char*>(bytes_.data()) + h.body, h.size);
    return s.substr(0, s.find('\0'));
  }

  std::uint8_t at(std::size_t pos) const { return bytes_[pos]; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The end of an element's payload inside its parent, or none when it does not fit.
std::optional<std::size_t> end_of(const Header& h, std::size_t parent_end) {
  if (h.size == kUnknownSize) return parent_end;
  if (h.size > parent_end - h.body) return std::nullopt;
  return h.body + static_cast<std::size_t>(h.size);
}

struct Track {
  std::uint64_t number = 0;
  std::uint64_t type = 0;
  bool pcm = false;
  bool encoded = false;
  double rate = 0;
  std::uint64_t channels = 1;  // Matroska's defaults
  std::uint64_t bit_depth = 0;
};

std::optional<Track> read_track(const Reader& r, std::size_t pos, std::size_t end) {
  Track t;
  while (pos < end) {
    auto h = r.header(pos, end);
    if (!h) return std::nullopt;
    auto stop = end_of(*h, end);
    if (!stop || h->size == kUnknownSize) return std::nullopt;
    switch (h->id) {
      case kTrackNumber: t.number = r.uint(*h).value_or(0); break;
      case kTrackType: t.type = r.uint(*h).value_or(0); break;
      case kCodecId: t.pcm = r.text(*h).starts_with("A_PCM/"); break;
      case kContentEncodings: t.encoded = true; break;
      case kAudio: {
        std::size_t p = h->body;
        while (p < *stop) {
          auto a = r.header(p, *stop);
          if (!a) return std::nullopt;
          auto a_end = end_of(*a, *stop);
          if (!a_end || a->size == kUnknownSize) return std::nullopt;
          if (a->id == kSamplingFrequency) t.rate = r.real(*a).value_or(0);
          if (a->id == kChannels) t.channels = r.uint(*a).value_or(0);
          if (a->id == kBitDepth) t.bit_depth = r.uint(*a).value_or(0);
          p = *a_end;
        }
        break;
      }
      default: break;
    }
    pos = *stop;
  }
  return t;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint32_t>> matroska_pcm_samples(std::span<const std::uint8_t> bytes) {
  const Reader r(bytes);
  const std::size_t file_end = r.size();
  auto ebml = r.header(0, file_end);
  if (!ebml || ebml->id != kEbml) return std::nullopt;
  auto ebml_end = end_of(*ebml, file_end);
  if (!ebml_end || ebml->size == kUnknownSize) return std::nullopt;
  auto segment = r.header(*ebml_end, file_end);
  if (!segment || segment->id != kSegment) return std::nullopt;
  auto segment_end = end_of(*segment, file_end);
  if (!segment_end) return std::nullopt;

  std::optional<Track> audio;
  std::uint64_t block_bytes = 0;
  bool blocks_before_tracks = false;
  // Clusters and block groups are entered rather than skipped, so a cluster the writer left with an
  // unknown size reads the same as a closed one: the next cluster's id simply follows its blocks.
  std::size_t pos = segment->body;
  while (pos < *segment_end) {
    auto h = r.header(pos, *segment_end);
    if (!h) return std::nullopt;
    if (h->id == kCluster || h->id == kBlockGroup) {
      pos = h->body;
      continue;
    }
    auto stop = end_of(*h, *segment_end);
    if (!stop || h->size == kUnknownSize) return std::nullopt;
    if (h->id == kTracks && !audio) {
      std::size_t p = h->body;
      while (p < *stop) {
        auto e = r.header(p, *stop);
        if (!e) return std::nullopt;
        auto e_end = end_of(*e, *stop);
        if (!e_end || e->size == kUnknownSize) return std::nullopt;
        if (e->id == kTrackEntry) {
          auto t = read_track(r, e->body, *e_end);
          if (!t) return std::nullopt;
          if (t->type == kAudioTrackType) {
            audio = *t;
            break;
          }
        }
        p = *e_end;
      }
      if (!audio) return std::nullopt;
    } else if (h->id == kSimpleBlock || h->id == kBlock) {
      if (!audio) {
        blocks_before_tracks = true;
      } else {
        auto track = r.vint(h->body, *stop);
        if (!track || track->second + 3 > *stop) return std::nullopt;
        if (track->first == audio->number) {
          const std::uint8_t flags = r.at(track->second + 2);
          if ((flags & 0x06) != 0) return std::nullopt;  // laced: sizes would need the lace table
          block_bytes += *stop - (track->second + 3);
        }
      }
    }
    pos = *stop;
  }
  if (!audio || blocks_before_tracks || !audio->pcm || audio->encoded) return std::nullopt;
  if (!std::isfinite(audio->rate) || audio->rate < 1 || audio->rate > std::numeric_limits<std::uint32_t>::max() ||
      audio->rate != std::floor(audio->rate)) {
    return std::nullopt;
  }
  const std::uint64_t frame = (audio->bit_depth / 8) * audio->channels;
  if (frame == 0 || block_bytes == 0) return std::nullopt;
  return std::pair{block_bytes / frame, static_cast<std::uint32_t>(audio->rate)};
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> matroska_pcm_samples(const std::filesystem::path& path) {
  constexpr std::uintmax_t kLimit = 256u << 20;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return matroska_pcm_samples(std::span<const std::uint8_t>(bytes));
}

}  // namespace capture::drift
