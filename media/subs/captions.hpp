// The subtitles of an edit as SubRip and WebVTT texts, and the list of every text a render burns
// into the picture (which the privacy scan of the export discounts). Pure functions.
#pragma once

#include <string>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/privacy_records.hpp"

namespace media::subs {

// The enabled SUBTITLE items of every SUBTITLES track (hidden ones too), stably sorted by start.
std::vector<const contracts::media::EdlItem*> subtitle_items(const contracts::media::EditDecisionList& list);

// "HH:MM:SS" and milliseconds after `separator`, rounded to the nearest millisecond; times at or
// below 0 are 0.
std::string cue_time(std::int64_t ns, char separator);

// Numbered cues "n\nstart --> end\ntext\n" joined by a line feed; empty without subtitles. Blank
// lines inside a text are dropped (they would end the cue).
std::string srt(const contracts::media::EditDecisionList& list);
// "WEBVTT\n\n" and the cues "start --> end\ntext\n" joined by a line feed; "&", "<" and ">" are
// written as entities and blank lines inside a text are dropped.
std::string vtt(const contracts::media::EditDecisionList& list);

// The subtitles (when `subtitles_burned` and on SUBTITLES tracks), titles other than "CHAPTER" and
// citation labels of the visible tracks, with their timeline ranges.
std::vector<contracts::privacy::BurnedText> burned_texts(const contracts::media::EditDecisionList& list,
                                                         bool subtitles_burned);

}  // namespace media::subs
