// The render planner: for one edit decision list and its recording session, the FFmpeg inputs
// (one ffconcat list per media item) and the one filter graph whose outputs are the finished
// picture "[vout]" and sound "[aout]". The ASS layers and input lists it needs are written into
// the render's work folder; the graph names them by their bare file names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/media_records.hpp"
#include "media/render/images.hpp"
#include "media/session/index.hpp"
#include "media/session/workdir.hpp"

namespace media::render {

struct RenderPlan {
  std::vector<std::string> inputs;  // the input groups, FFmpeg input n from the n-th group
  std::string graph;                // statements joined by ";\n"
  bool burns_text = false;          // "textos.ass" is burned in
};

// The FFmpeg input of a stretch of a session track: its segments listed in "in{n}.ffconcat" of
// the work folder, then "-ss" (only past the first listed segment's start), "-t" (the length and
// a quarter of a second), "-threads" "1" (one decoding thread per input keeps long edits within
// memory) and the concat input of the list.
contracts::Result<std::vector<std::string>> media_input(const session::SessionIndex& index,
                                                        const contracts::capture::Track& track,
                                                        const contracts::capture::TimeRange& range,
                                                        const session::WorkDir& work, std::uint64_t n);

// The recorded picture size of a track: its stored size, else ffprobe of its first segment.
contracts::Result<std::pair<std::uint32_t, std::uint32_t>> source_dims(const session::SessionIndex& index,
                                                                       const contracts::capture::Track& track);

struct PlanInput {
  const session::SessionIndex& index;
  const session::WorkDir& work;
  const contracts::media::EditDecisionList& list;
  const contracts::media::ExportSettings& settings;
  std::span<const contracts::capture::ClickEvent> clicks;  // sorted by at_ns
  const contracts::VisualIdentity* brand = nullptr;        // none: the defaults
  bool fonts = false;                                      // brand fonts staged in "fuentes"
  const RenderImages* images = nullptr;                    // the logo and IMAGE pictures staged in the work folder
};

// Canvas, media layers, privacy masks (of every track: a hidden track never unmasks), the IMAGE
// items, click and region highlights, zoom, transition clips, the logo beside the lower thirds, the
// text layer, the picture output, then the sound.
contracts::Result<RenderPlan> plan(const PlanInput& in);

}  // namespace media::render
