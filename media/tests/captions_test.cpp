/*
 * Turns edit decision lists built in memory into subtitle files and burned texts, and compares the
 * results in full. Times are nanoseconds throughout. The cue clock is tested first, then SubRip
 * and WebVTT from one shared list, then the texts drawn on the picture, with and without
 * subtitles.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/subs/captions.hpp"
#include "media/tests/edl_builders.hpp"

namespace captions_test {

using namespace edl_builders;
using namespace media::subs;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using contracts::privacy::BurnedText;

constexpr std::int64_t kS = 1'000'000'000;



contracts::media::Subtitle sub(std::string text) { return {std::move(text)}; }

TEST(Captions, CueTimes) {
  // Milliseconds are rounded: 3725 s is 1 h 2 min 5 s, and the remaining 4.6 ms becomes 005.
  EXPECT_EQ(cue_time(3'725'004'600'000, ','), "01:02:05,005");
  // A time before the start is held at zero.
  EXPECT_EQ(cue_time(-200 * kMs, ','), "00:00:00,000");
  // Rounding carries upwards: 1999.6 ms becomes 2 s, not 1 s and 1000 ms.
  EXPECT_EQ(cue_time(1'999'600'000, '.'), "00:00:02.000");
  // Hours neither wrap at 24 nor stop at two digits.
  EXPECT_EQ(cue_time(360'000 * kS, ','), "100:00:00,000");
}

TEST(Captions, SubRipAndWebVtt) {
  contracts::media::EditDecisionList list;
  EXPECT_EQ(srt(list), "");
  EXPECT_EQ(vtt(list), "WEBVTT\n\n");
  list.tracks = {
      track(EdlTrackKind::Subtitles, {item(2 * kS, 3 * kS, sub("  p<0,05 & más  \n\n  dos ")),
                                      item(4 * kS, 5 * kS, sub("apagado"), false)}),
      track(EdlTrackKind::Subtitles, {item(-200 * kMs, 1 * kS, sub("primero"))}, true),
      track(EdlTrackKind::Titles, {item(0, kS, sub("no es pista de subtítulos"))}),
  };
  // Cues are ordered by start time across tracks, so the second track comes first. The track
  // flagged true is exported, while the item flagged false is not. The blank line inside the text
  // goes, because a blank line would end the cue.
  EXPECT_EQ(srt(list), "1\n00:00:00,000 --> 00:00:01,000\nprimero\n\n2\n00:00:02,000 --> 00:00:03,000\np<0,05 & más  \n  dos\n");
  EXPECT_EQ(vtt(list),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nprimero\n\n00:00:02.000 --> 00:00:03.000\np&lt;0,05 &amp; más  \n  dos\n");
}

TEST(Captions, BurnedTexts) {
  using contracts::media::Title;
  contracts::media::EditDecisionList list;
  list.tracks = {
      track(EdlTrackKind::Subtitles, {item(0, kS, sub("hola"))}),
      track(EdlTrackKind::Subtitles, {item(0, kS, sub("oculto"))}, true),
      track(EdlTrackKind::Titles, {item(1 * kS, 2 * kS, Title{"Capítulo", std::nullopt, "CHAPTER"}),
                                   item(1 * kS, 2 * kS, Title{"Etiqueta", std::nullopt, "CHAPTER_LABEL"}),
                                   item(2 * kS, 3 * kS, Title{"Dra. García", std::string(), "LOWER_THIRD"}),
                                   item(2 * kS, 3 * kS, Title{"Apagado", std::nullopt, "TITLE"}, false)}),
      track(EdlTrackKind::Citations, {item(3 * kS, 4 * kS, contracts::media::Citation{"s", std::nullopt, "BMJ 2021"})}),
      track(EdlTrackKind::Overlays, {item(0, kS, sub("fuera de su pista"))}),
  };
  // The CHAPTER title is left out but its label stays. A second line that is present but empty
  // still adds the line break, unlike std::nullopt.
  const std::vector<BurnedText> titles{{{1 * kS, 2 * kS}, "Etiqueta"},
                                       {{2 * kS, 3 * kS}, "Dra. García\n"},
                                       {{3 * kS, 4 * kS}, "BMJ 2021"}};
  EXPECT_EQ(burned_texts(list, false), titles);
  auto with_subs = titles;
  // The track flagged true stays out here, although the subtitle files include it.
  with_subs.insert(with_subs.begin(), BurnedText{{0, kS}, "hola"});
  EXPECT_EQ(burned_texts(list, true), with_subs);
}

}  // namespace captions_test
