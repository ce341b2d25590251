/*
 * Derives operations from the context by fixed rules, one group after another, so the output is
 * grouped by rule and not sorted by time. propose drives everything: chapter_title turns a topic's
 * first sentence into a title, with leading_fillers and skip_opening trimming its start, and
 * emphasis_words picks the phrases of each sentence. Words are compared in the form
 * analysis::text::norm gives but written out in their original spelling. Times are handled in
 * nanoseconds and become milliseconds only in op. Titles, phrases and screen text that
 * patient_data flags are left out.
 */
#include "media/assistant/rules.hpp"

#include <algorithm>
#include <array>

#include "analysis/cuts/cuts.hpp"
#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "media/assistant/patient_data.hpp"
#include "media/assistant/util.hpp"
#include "media/subs/ass.hpp"

namespace media::assistant::rules {

using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

namespace {

constexpr std::int64_t kMs = util::kMsNs;
// Length of the made-up slot each word gets in leading_fillers. Its size carries no timing; it
// only has to convert a cut's end back to a word index.
constexpr std::int64_t kWordNs = 300 * kMs;
constexpr std::size_t kTitleChars = 48;
// Must be at least the word count of the longest entry in kOpenings, now seven, since a longer
// phrase could never match.
constexpr std::size_t kOpeningWords = 8;

// The first match wins, so a phrase must stand before any shorter one that begins it: "ahora bien"
// before "ahora", "en este video vamos a ver" before "en este video". Entries are compared with
// normalised words, hence "ademas" without its accent, and are split at single spaces. The array
// size must follow the number of entries, because too few would leave empty phrases at the end.
constexpr std::array<std::string_view, 31> kOpenings = {
    "en este video vamos a hablar de", "en este video vamos a ver", "hoy vamos a hablar de", "hoy hablamos de",
    "hoy vamos a ver", "ahora vamos a hablar de", "vamos a hablar ahora de", "vamos a hablar de",
    "vamos a empezar por", "vamos a empezar con", "vamos a pasar a", "vamos a ver", "vamos con",
    "os voy a hablar de", "te voy a hablar de", "voy a hablar de", "quiero hablar de", "quiero hablaros de",
    "hablemos ahora de", "hablemos de", "pasemos a", "por otro lado", "por otra parte", "dicho esto",
    "en este video", "ademas", "entonces", "ahora bien", "ahora", "pero", "y"};

// Words a title should not end on, in normalised form; chapter_title removes them from the end.
constexpr std::array<std::string_view, 23> kDropped = {"a",   "o",   "y",   "al",  "de",   "el",    "en",   "la",
                                                       "lo",  "se",  "su",  "un",  "es",   "con",   "del",  "las",
                                                       "los", "por", "que", "una", "para", "sobre", "entre"};

bool has_digit(std::string_view w) { return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }); }
bool all_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looking at the last byte is enough because these marks are ASCII, and no byte of a multi-byte
// UTF-8 character can equal one.
bool ends_with_stop(std::string_view w) {
  return !w.empty() && std::string_view(",.:;?!").find(w.back()) != std::string_view::npos;
}

// Removes from the end (or the start) every character of the set, given as code points.
std::string strip_end(std::string s, std::u32string_view set) {
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes to the first byte of the last character, so a mark
    // such as the three-byte ellipsis is tested and removed whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (set.find(analysis::text::next_cp(s, i)) == std::u32string_view::npos) break;
    s.resize(start);
  }
  return s;
}
std::string strip_start(std::string s, std::u32string_view set) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t i = at;
    if (set.find(analysis::text::next_cp(s, i)) == std::u32string_view::npos) break;
    at = i;
  }
  return s.substr(at);
}

// The word without leading and trailing characters that are neither letters nor digits.
std::string bare(std::string_view w) {
  // With no letter or digit found, begin stays at the size and end at 0, which yields the empty
  // string. Characters between the outermost letters or digits are kept: "(COVID-19)," becomes
  // "COVID-19".
  std::size_t begin = w.size(), end = 0;
  for (std::size_t i = 0; i < w.size();) {
    const std::size_t at = i;
    if (analysis::text::is_alnum_cp(analysis::text::next_cp(w, i))) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  return begin < end ? std::string(w.substr(begin, end - begin)) : std::string();
}

// Start and end are given in nanoseconds. Fields not set here keep RawOp's defaults until the
// caller fills in those its kind needs.
RawOp op(std::string_view type, std::int64_t start, std::int64_t end, std::string_view reason) {
  RawOp o;
  o.type = std::string(type);
  o.start_ms = util::ns_to_ms(start);
  o.end_ms = util::ns_to_ms(end);
  o.reason = std::string(reason);
  return o;
}

}  // namespace

// Reuses the transcript filler detector by laying the words out as one segment, word j covering j
// × 300 ms to (j + 1) × 300 ms.
std::size_t leading_fillers(const std::vector<std::string>& words) {
  TimecodedTranscript t;
  t.language = "es";
  TranscriptSegment seg;
  seg.start_ns = 0;
  seg.end_ns = static_cast<std::int64_t>(words.size()) * kWordNs;
  seg.text = util::join(words);
  for (std::size_t j = 0; j < words.size(); ++j) {
    const auto at = static_cast<std::int64_t>(j) * kWordNs;
    seg.words.push_back(Word{words[j], at, at + kWordNs, 0.0f});
  }
  t.segments.push_back(std::move(seg));
  std::int64_t k = 0;
  for (const auto& cut : analysis::cuts::filler_cuts(t)) {
    // Only cuts that follow one another from the very start count. Cuts at 0–300 and 300–900 ms
    // bring k to 1 and then 3; a next cut at 1200 ms leaves a gap and ends the count.
    if (cut.range.start_ns != k * kWordNs) break;
    k = cut.range.end_ns / kWordNs;
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(k, 0));
}

std::size_t skip_opening(const std::vector<std::string>& words) {
  std::vector<std::string> normed;
  for (std::size_t i = 0; i < words.size() && i < kOpeningWords; ++i) normed.push_back(analysis::text::norm(words[i]));
  for (const auto phrase : kOpenings) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
      const auto sp = phrase.find(' ', at);
      parts.push_back(phrase.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at));
      if (sp == std::string_view::npos) break;
      at = sp + 1;
    }
    if (parts.size() > normed.size()) continue;
    if (std::equal(parts.begin(), parts.end(), normed.begin())) return parts.size();
  }
  return 0;
}

std::string chapter_title(std::string_view text) {
  const auto words = analysis::text::split_ws(text);
  std::size_t p = 0;
  // Fillers and opening phrases can alternate, so both are tried again after each skip. A skip is
  // made only if at least two words remain: from "vamos a ver la fiebre" an opening of 3 words may
  // go, but "vamos a ver fiebre" stays whole. Each round advances p, so the loop ends.
  for (;;) {
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(p), words.end());
    std::size_t k = leading_fillers(rest);
    if (k == 0) k = skip_opening(rest);
    if (k == 0 || rest.size() < k + 2) break;
    p += k;
  }
  std::vector<std::string> chosen;
  std::size_t chosen_chars = 0;
  std::size_t last = p;  // index of the last word taken
  for (std::size_t j = p; j < words.size(); ++j) {
    const std::size_t n = util::chars(words[j]);
    // The first word is taken whatever its length. After that the joined text stays under 48
    // characters: with 40 taken, a 6-letter word makes 47 and fits, a 7-letter word makes 48 and
    // does not.
    if (!chosen.empty() && chosen_chars + 1 + n >= kTitleChars) break;
    chosen_chars += chosen.empty() ? n : 1 + n;
    chosen.push_back(words[j]);
    last = j;
    // Punctuation ends the title only from the fourth word on, so an early comma does not leave a
    // stub.
    if (ends_with_stop(words[j]) && chosen.size() >= 4) break;
  }
  // True when words of the sentence were left out, whether the length or a punctuation mark
  // stopped the loop.
  const bool cut_short = !words.empty() && last + 1 < words.size();
  while (chosen.size() > 2) {
    const std::string n = analysis::text::norm(chosen.back());
    const bool listed = std::find(kDropped.begin(), kDropped.end(), n) != kDropped.end();
    // Listed words always go, but "cada", bare numbers and words that normalise to nothing go only
    // from a shortened title, where what they referred to may be lost. "Tomar dosis de 5", cut
    // there, loses "5" and then "de". Two words always stay.
    if (listed || (cut_short && (n == "cada" || n.empty() || all_digits(n)))) {
      chosen.pop_back();
    } else {
      break;
    }
  }
  std::string title = strip_end(util::join(chosen), U",.:;\u2026");
  title = strip_start(std::move(title), U"\u00BF\u00A1");
  title = strip_end(std::move(title), U"?!");
  // Returned here because the upper-casing below needs a first character to read.
  if (title.empty()) return title;
  std::size_t i = 0;
  analysis::text::next_cp(title, i);
  // The first character is upper-cased as a whole code point, which may be several bytes, as in
  // "é".
  return media::subs::upper_full(std::string_view(title).substr(0, i)) + title.substr(i);
}

// The normalised words in w and the original ones share their indices, so a match found in one is
// quoted from the other. The marks stop a word from being used by two terms, or by a term and then
// as the start of a figure.
std::vector<std::string> emphasis_words(const Sent& sentence, const std::vector<std::string>& vocabulary) {
  const auto& words = sentence.words;
  const std::size_t n = words.size();
  std::vector<std::string> w;
  for (const auto& word : words) w.push_back(analysis::text::norm(word.text));
  std::vector<std::vector<std::string>> terms;
  for (const auto& term : vocabulary) {
    std::vector<std::string> parts;
    for (const auto& piece : analysis::text::split_ws(term)) {
      auto p = analysis::text::norm(piece);
      if (!p.empty()) parts.push_back(std::move(p));
    }
    if (!parts.empty()) terms.push_back(std::move(parts));
  }
  // Terms with more words claim theirs first, so "presión arterial" wins over "presión" at the
  // same place. The stable sort keeps the vocabulary's order among terms of equal length.
  std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const auto phrase = [&](std::size_t from, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t q = from; q < from + count; ++q) out.push_back(bare(words[q].text));
    return util::join(out);
  };
  std::vector<bool> marked(n, false);
  std::vector<std::string> found;
  for (const auto& parts : terms) {
    const std::size_t m = parts.size();
    if (m > n) continue;
    for (std::size_t j = 0; j + m <= n; ++j) {
      bool match = true;
      for (std::size_t q = 0; q < m && match; ++q) match = w[j + q] == parts[q] && !marked[j + q];
      if (!match) continue;
      for (std::size_t q = 0; q < m; ++q) marked[j + q] = true;
      found.push_back(phrase(j, m));
      // Each term is taken once per sentence, at its first free occurrence.
      break;
    }
  }
  for (std::size_t i = 0; i < n;) {
    if (has_digit(w[i]) && !marked[i]) {
      // A ratio such as "1 de cada 10" is kept as one phrase, and i jumps past all four words so
      // the second figure is not listed again.
      if (i + 3 < n && w[i + 1] == "de" && w[i + 2] == "cada" && has_digit(w[i + 3])) {
        found.push_back(phrase(i, 4));
        i += 4;
      } else {
        found.push_back(phrase(i, 1));
        i += 1;
      }
    } else {
      ++i;
    }
  }
  // Empty phrases are removed before the cut to two so they do not use up a place. Terms were
  // added first, so figures appear only when fewer than two terms were found.
  std::erase_if(found, [](const std::string& s) { return s.empty(); });
  if (found.size() > 2) found.resize(2);
  return found;
}

std::vector<RawOp> propose(const AssistantContext& ctx) {
  const std::int64_t d = ctx.edl.duration_ns;
  std::vector<RawOp> out;
  if (!ctx.brand_name.empty()) {
    // Short pieces shrink the span: a 20 s piece gets 0.5 to 4.5 s, a 1.2 s piece gets 0.3 to 1.2
    // s.
    out.push_back(op("LOWER_THIRD", std::min<std::int64_t>(d / 4, 500 * kMs), std::min<std::int64_t>(d, 4500 * kMs),
                     kLowerThirdReason));
  }

  std::vector<std::size_t> kept;
  for (const auto i : ctx.topic_starts) {
    if (i >= ctx.sentences.size()) continue;
    const std::int64_t s = ctx.sentences[i].start_ns;
    // The gap is measured from the last start kept, not the last one seen: with starts at 0, 6 and
    // 9 s, 6 is dropped and 9 is kept. A start earlier than the last one kept gives a negative gap
    // and is dropped too.
    if (!kept.empty() && util::sat_sub(s, ctx.sentences[kept.back()].start_ns) < 8'500 * kMs) continue;
    // A topic needs more than 4 s of piece after it: in a 60 s piece a start at 56 s is refused.
    if (!(s < util::sat_sub(d, 4'000 * kMs))) continue;
    kept.push_back(i);
  }
  // A single chapter would divide nothing, so fewer than two starts give no chapters and no
  // transitions.
  if (kept.size() >= 2) {
    for (std::size_t p = 0; p < kept.size(); ++p) {
      const Sent& sent = ctx.sentences[kept[p]];
      std::string title = chapter_title(sent.text);
      // Leaving the loop turn here, or at the patient data check below, also drops the transition
      // that would go with this chapter.
      if (util::chars(title) < 3) continue;
      if (patient_data::flagged(ctx, title, sent.text)) continue;
      RawOp chapter = op("CHAPTER", sent.start_ns, sent.start_ns, kChapterReason);
      chapter.title = std::move(title);
      chapter.show_label = true;
      out.push_back(std::move(chapter));
      if (p == 0) continue;
      const bool near_cut = std::any_of(ctx.cuts.begin(), ctx.cuts.end(), [&](std::int64_t c) {
        // The difference is taken in 128 bits so that no pair of 64-bit times can overflow it. A
        // cut up to 150 ms either side of the sentence start counts as being there, which is what
        // the choice of CROSSFADE depends on.
        const __int128 dist = static_cast<__int128>(c) - sent.start_ns;
        return (dist < 0 ? -dist : dist) <= 150 * kMs;
      });
      RawOp transition = op("TRANSITION", sent.start_ns, sent.start_ns, kTransitionReason);
      transition.style = near_cut ? "CROSSFADE" : "DIP_TO_BLACK";
      transition.duration_ms = 300;
      out.push_back(std::move(transition));
    }
  }

  for (const auto& sent : ctx.sentences) {
    auto phrases = emphasis_words(sent, ctx.vocabulary);
    // This runs after emphasis_words has already limited the list to two, so a phrase removed here
    // is not replaced by another.
    std::erase_if(phrases, [&](const std::string& p) { return patient_data::flagged(ctx, p, sent.text); });
    if (phrases.empty()) continue;
    RawOp emphasis = op("SUBTITLE_EMPHASIS", sent.start_ns, sent.end_ns, kEmphasisReason);
    emphasis.words = std::move(phrases);
    out.push_back(std::move(emphasis));
  }

  for (const auto& source : ctx.sources) {
    const ClaimRef* first = nullptr;
    for (const auto& claim : source.claims) {
      // Finds the earliest claim that has a range; on equal starts the one listed first stays. A
      // source without any timed claim gets no label.
      if (claim.range && (!first || claim.range->start_ns < first->range->start_ns)) first = &claim;
    }
    if (!first) continue;
    const std::int64_t s = first->range->start_ns;
    // The label lasts 6 s or until the claim ends, whichever comes first: a claim at 10–13 s keeps
    // that span, one at 10–20 s gets 10–16 s.
    RawOp label = op("CITATION_LABEL", s, std::min(util::sat_add(s, 6 * util::kSecNs), first->range->end_ns),
                     kCitationReason);
    label.source_ref = source.id;
    out.push_back(std::move(label));
  }

  if (!ctx.screen.clicks.empty() && !ctx.ranges.empty()) {
    for (const auto& click : ctx.screen.clicks) {
      const auto t = to_timeline(ctx.ranges, click.at_ns);
      if (!t) continue;
      const ScreenElement* element = ctx.screen.element_at(click);
      // A click on a sensitive or flagged element gives neither operation. A click with no element
      // still gives both, and only the framing's reason changes.
      if (element && (element->sensitive || patient_data::flagged(ctx, element->text))) continue;
      // The framing starts 0.4 s before the click and ends 2.6 s after it, held within the piece:
      // a click at 0.2 s gives 0 to 2.8 s. The highlight starts at the click itself.
      RawOp frame = op("SECTION_FRAME", std::max<std::int64_t>(util::sat_sub(*t, 400 * kMs), 0),
                       std::min(d, util::sat_add(*t, 2'600 * kMs)), element ? kFrameNearTextReason : kFrameNoTextReason);
      frame.click_ref = click.id;
      out.push_back(std::move(frame));
      RawOp highlight = op("REGION_HIGHLIGHT", *t, std::min(d, util::sat_add(*t, 2'500 * kMs)), kHighlightReason);
      highlight.click_ref = click.id;
      highlight.focus = false;
      out.push_back(std::move(highlight));
    }
  }
  return out;
}

}  // namespace media::assistant::rules
