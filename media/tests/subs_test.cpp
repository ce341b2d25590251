/*
 * Follows speech from a transcript to subtitle items on the edited timeline. words_on_timeline
 * moves timed words from source time to timeline time, segment_cues groups them into cues with
 * wrapped lines, and cues_to_items cuts the cues to the length of the programme. The tests feed
 * each step with hand-made input, so the steps can be changed and checked separately. Times are in
 * nanoseconds throughout.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/subs/subs.hpp"

namespace subs_test {

using namespace media::subs;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using Lines = std::vector<std::string>;

// Nanoseconds in a second; kMs is the same for a millisecond.
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// Splits at spaces only. Runs of spaces give no empty words, and empty text gives an empty list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

TEST(Subs, WeakWords) {
  // Matching ignores case and the punctuation around the word.
  for (const char* w : {"De,", "DEL", "Más", "desde-", "y", "¿que?"}) EXPECT_TRUE(is_weak(w)) << w;
  // The whole word has to match, so "dela" and "médico" are not weak. Neither is a word that is
  // empty or only punctuation.
  for (const char* w : {"hoy", "", ",", "dela", "médico"}) EXPECT_FALSE(is_weak(w)) << w;
}

TEST(Subs, WrapLines) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max_chars, max_lines;
    // None means the words cannot be wrapped within the limits; an empty list means there were no
    // words.
    std::optional<Lines> want;
  };
  // Two lines are split where their lengths differ least, corrected for weak ends and commas. In
  // the first such case 19 and 18 characters would be closer than 16 and 21, but that line would
  // end in "la": 1 + 12 against 5. In the comma case 8 and 12 differ by 4 and 11 and 9 by 2, yet 4
  // - 6 is lower. With three lines allowed, each line is simply filled up. Lengths count
  // characters: the accented text has 11, though it takes 21 bytes in UTF-8.
  const std::vector<Case> cases = {
      {"fits one line", "uno dos tres", 20, 2, Lines{"uno dos tres"}},
      {"no words", "", 5, 2, Lines{}},
      {"balanced, a weak end costs 12", "el médico revisa la herida con cuidado", 24, 2,
       Lines{"el médico revisa", "la herida con cuidado"}},
      {"a comma gains 6", "aaaa bb, cc dddd eeee", 14, 2, Lines{"aaaa bb,", "cc dddd eeee"}},
      {"without the comma the balance wins", "aaaa bb cc dddd eeee", 14, 2, Lines{"aaaa bb cc", "dddd eeee"}},
      {"one long word", "esternocleidomastoideo", 10, 2, std::nullopt},
      {"one line only", "uno dos tres", 8, 1, std::nullopt},
      {"greedy fill over the line count", "uno dos tres cuatro cinco", 9, 3, std::nullopt},
      {"greedy fill in three", "uno dos tres cuatro", 9, 3, Lines{"uno dos", "tres", "cuatro"}},
      {"accents count once", "áéíóú áéíóú", 11, 1, Lines{"áéíóú áéíóú"}},
  };
  for (const auto& c : cases) {
    const auto ws = words(c.text);
    EXPECT_EQ(wrap_lines(ws, c.max_chars, c.max_lines), c.want) << c.what;
  }
}

TEST(Subs, WrapText) {
  // Line breaks already in the text are kept, and each line is wrapped on its own: the first gives
  // two lines, the second three.
  EXPECT_EQ(wrap_text("uno dos tres\ncuatro cinco seis", 8), "uno dos\ntres\ncuatro\ncinco\nseis");
  // Blank lines are dropped and outer spaces trimmed.
  EXPECT_EQ(wrap_text("uno\n\n dos \n", 20), "uno\ndos");
  const std::string long_word = "  supercalifragilistico  ";
  // A line that cannot be wrapped is kept exactly as it was, outer spaces included, instead of
  // being cut.
  EXPECT_EQ(wrap_text("hola\n" + long_word, 8), "hola\n" + long_word);
  EXPECT_EQ(wrap_text("a b c d e f g h", 1), "a b c d e f g h");  // eight lines do not fit six
}

TEST(Subs, WordsOnTimeline) {
  TimecodedTranscript t;
  TranscriptSegment spoken;
  spoken.start_ns = 0;
  spoken.end_ns = kS;
  spoken.text = " hola  mundo ";
  // This segment has no word times, so its second is shared out by word length plus one: "hola"
  // gets 5 of 11 parts, which is 454545454 ns after rounding down.
  t.segments.push_back(spoken);
  const std::vector<media::edl::ReferenceItem> identity = {{{0, 100 * kS}, {0, 100 * kS}}};
  const auto shared = words_on_timeline(t, identity);
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0], (TimedWord{"hola", 0, 454'545'454}));
  // The midpoint maps the word: (454545454 + 1000000000) / 2, half its length either side.
  EXPECT_EQ(shared[1].text, "mundo");
  EXPECT_EQ(shared[1].start_ns, 454'545'454);
  EXPECT_EQ(shared[1].end_ns, kS);

  TimecodedTranscript w;
  TranscriptSegment seg;
  // "corte" has its midpoint at 10.5 s, which maps to 7.5 s and gives 7..8 s. "fin" has its
  // midpoint at 5 s, which maps to 2 s; half its length of 6 s either side gives -1..5 s before
  // clamping. The words are listed out of order, while the result is sorted by timeline.
  seg.words = {Word{" corte ", 10 * kS, 11 * kS, {}}, Word{"fin", 2 * kS, 8 * kS, {}}, Word{"borde", 19 * kS, 21 * kS, {}}};
  w.segments.push_back(seg);
  // Source 4..20 s plays from 1 s; the word centred on 20 s falls on the excluded end.
  const std::vector<media::edl::ReferenceItem> refs = {{{4 * kS, 20 * kS}, {kS, 17 * kS}}};
  const auto mapped = words_on_timeline(w, refs);
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[0], (TimedWord{"fin", 0, 5 * kS}));  // starts clamped to 0
  EXPECT_EQ(mapped[1], (TimedWord{"corte", 7 * kS, 8 * kS}));
  // With no reference items nothing plays, so no word is kept.
  EXPECT_TRUE(words_on_timeline(w, {}).empty());
}

// Takes times in seconds and cuts them to whole milliseconds, which keeps the expected values
// exact.
std::vector<TimedWord> timed(std::vector<std::tuple<std::string, double, double>> ws) {
  std::vector<TimedWord> out;
  for (auto& [text, a, b] : ws)
    out.push_back({text, static_cast<std::int64_t>(a * 1000) * kMs, static_cast<std::int64_t>(b * 1000) * kMs});
  return out;
}

TEST(Subs, TokensAndCues) {
  // Glued punctuation and the no-break space before a percent sign; an opening mark stays alone.
  const auto glued = segment_cues(timed({{"hola", 0, 0.3}, {",", 0.3, 0.4}, {"50", 0.4, 0.5}, {"%", 0.5, 0.6},
                                         {"¿", 0.6, 0.7}, {"sí", 0.7, 0.8}}),
                                  32, 2);
  ASSERT_EQ(glued.size(), 1u);
  EXPECT_EQ(glued[0].lines, Lines{"hola, 50\u00A0% ¿ sí"});
  EXPECT_EQ(glued[0].end_ns, 900 * kMs);  // shown at least 0.9 s

  // A pause of 0.8 s ends a cue; the first is shortened to 40 ms before the next, not under 0.2 s.
  const auto paused = segment_cues(timed({{"uno", 0, 0.1}, {"dos", 0.1, 0.3}, {"tres", 1.1, 1.4}}), 32, 2);
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[0].lines, Lines{"uno dos"});
  EXPECT_EQ(paused[0].end_ns, 900 * kMs);
  EXPECT_EQ(paused[1].start_ns, 1100 * kMs);
  // The full stop ends the cue although the pause is only 0.4 s. The end is then 0.5 - 0.04 = 0.46
  // s, so making room for the next cue outweighs the minimum of 0.9 s.
  const auto close = segment_cues(timed({{"uno.", 0, 0.1}, {"dos", 0.5, 0.6}}), 32, 2);
  ASSERT_EQ(close.size(), 2u);
  EXPECT_EQ(close[0].end_ns, 460 * kMs);
  // Here 0.15 - 0.04 = 0.11 s would be too short, so the end is raised to 0.2 s, past the start of
  // the next word.
  const auto tight = segment_cues(timed({{"uno.", 0, 0.1}, {"dos", 0.15, 0.6}}), 32, 2);
  EXPECT_EQ(tight[0].end_ns, 200 * kMs);

  // An overflowing group that ends on "de la" closes before them; they open the next cue.
  const auto carried = segment_cues(timed({{"vemos", 0, 0.3}, {"bien", 0.3, 0.5}, {"de", 0.5, 0.6}, {"la", 0.6, 0.7},
                                           {"herida", 0.7, 1.0}}),
                                    16, 1);
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried[0].lines, Lines{"vemos bien"});
  EXPECT_EQ(carried[1].lines, Lines{"de la herida"});
  EXPECT_EQ(carried[1].start_ns, 500 * kMs);

  // A word longer than the limit stays alone on one line.
  const auto long_word = segment_cues(timed({{"esternocleidomastoideo", 0, 1}}), 8, 2);
  ASSERT_EQ(long_word.size(), 1u);
  EXPECT_EQ(long_word[0].lines, Lines{"esternocleidomastoideo"});

  // Longest cue: exactly 6 s still fits.
  const auto six = segment_cues(timed({{"a1", 0, 1}, {"b2", 1, 6}, {"c3", 6, 6.001}}), 32, 2);
  ASSERT_EQ(six.size(), 2u);
  EXPECT_EQ(six[0].lines, Lines{"a1 b2"});
}

TEST(Subs, CuesToItemsAndDefaultStyle) {
  const std::vector<Cue> cues = {{{"uno", "dos"}, 0, kS}, {{"tres"}, 2 * kS, 4 * kS}, {{"cuatro"}, 3 * kS, 5 * kS}};
  // The programme ends at 3 s. The second cue is cut there, and the third, which starts at that
  // moment, is dropped.
  const auto items = cues_to_items(cues, 3 * kS);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<contracts::media::Subtitle>(items[0].kind).text, "uno\ndos");
  EXPECT_EQ(items[1].timeline, (contracts::media::TimeRange{2 * kS, 3 * kS}));
  EXPECT_NE(items[0].id, items[1].id);
  EXPECT_TRUE(items[0].enabled);
  const auto style = default_subtitle_style();
  EXPECT_EQ(style.size_rel, 0.042f);
  EXPECT_EQ(style.max_chars_per_line, 32);
  EXPECT_EQ(style.max_lines, 2);
  EXPECT_EQ(style.font, "IBM Plex Sans");
  EXPECT_FALSE(style.background_color);
}

}  // namespace subs_test
