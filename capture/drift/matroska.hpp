#pragma once
// Sample count of a PCM audio segment read straight from its Matroska file, so the recorder does not
// start ffprobe for every sealed 2-s segment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

namespace capture::drift {

// Sample frames and sample rate of the first audio track when it is PCM ("A_PCM/…") and every block
// of it can be measured: the byte sizes of its unlaced SimpleBlocks and Blocks divided by the frame
// size (bit depth / 8 × channels). None for anything else (another codec, laced or encoded blocks,
// a damaged file), and the caller then asks ffprobe.
std::optional<std::pair<std::uint64_t, std::uint32_t>> matroska_pcm_samples(std::span<const std::uint8_t> bytes);
// The same over a file; none when it cannot be read or is larger than 256 MiB.
std::optional<std::pair<std::uint64_t, std::uint32_t>> matroska_pcm_samples(const std::filesystem::path& path);

}  // namespace capture::drift
