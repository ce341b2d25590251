/*
 * Gathers the click events of a session by reading the segment files of its Clicks tracks whole,
 * parsing their text and merging the results into one list ordered by time.
 */
#include "media/render/clicks.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace media::render {

std::vector<contracts::capture::ClickEvent> read_clicks(const session::SessionIndex& index) {
  std::vector<contracts::capture::ClickEvent> out;
  for (const auto& track : index.session.tracks) {
    if (track.kind != session::TrackKind::Clicks) continue;
    for (const auto& seg : track.segments) {
      auto path = index.segment_path(track, seg.file);
      if (!path) continue;
      std::ifstream in(*path, std::ios::binary);
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) continue;
      auto clicks = contracts::capture::read_click_log(text);
      out.insert(out.end(), std::make_move_iterator(clicks.begin()), std::make_move_iterator(clicks.end()));
    }
  }
  // Events arrive in track and segment order, so times can interleave between tracks; clicks
  // sharing a time keep the order they were read in.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at_ns < b.at_ns; });
  return out;
}

}  // namespace media::render
