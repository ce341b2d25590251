/*
 * Turns the relay's answers into one list of timed words in session time. words_for_sent handles
 * one chunk: it takes the relay's word times if they match the segment text well enough, and
 * otherwise spreads the text over the detected speech. merge_chunks then joins the chunks in
 * order, comparing texts where two of them share audio around a forced cut. Relay times are
 * seconds of the uploaded audio and pass through SentAudio first; word times are nanoseconds, and
 * conversions saturate instead of overflowing.
 */
#include "analysis/cloud/compose.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace analysis::cloud::compose {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A double as i64: NaN 0, beyond the range the nearest limit, otherwise truncated.
std::int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double but the largest int64 is not, hence >= here; -2^63 itself fits,
  // hence the strict < below.
  if (v >= 9223372036854775808.0) return kMax;
  if (v < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(v);
}

std::int64_t round_ms(double ms) { return sat_i64(std::round(ms)); }

// Works on whole UTF-8 characters: from the end it steps back over continuation bytes to the lead
// byte before testing for white space. The result is a view into `s`.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!text::is_ws(text::next_cp(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!text::is_ws(text::next_cp(s, i))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool blank(std::string_view s) { return trim(s).empty(); }

std::int64_t map_time(double seconds, const SentAudio& sent, bool is_end) {
  return sent.to_real_ms(seconds_to_ms(seconds), is_end);
}

// Raises each start to the previous end, then each end to its own start.
void monotonic(std::vector<Word>& words) {
  // One forward pass is enough, as the previous end is already final. Words 0-10 and 5-8 become
  // 0-10 and 10-10: a word swallowed by its predecessor keeps its place with no length.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && words[i].start_ns < words[i - 1].end_ns) words[i].start_ns = words[i - 1].end_ns;
    if (words[i].end_ns < words[i].start_ns) words[i].end_ns = words[i].start_ns;
  }
}

std::int64_t midpoint_ns(const Word& w) {
  // (start + end) / 2 without overflow of the sum.
  const __int128 sum = static_cast<__int128>(w.start_ns) + w.end_ns;
  return static_cast<std::int64_t>(sum / 2);
}

// The difference of two int64 values can need 65 bits, so it is taken in 128 and capped.
std::int64_t abs_diff(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const __int128 m = d < 0 ? -d : d;
  return m > kMax ? kMax : static_cast<std::int64_t>(m);
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Subtracting a positive number can only overflow downwards, a negative one only upwards.
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? kMin : kMax;
  return r;
}
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// Joins two chunks that both transcribed the audio around a cut inside speech. If `out` ends "we
// go to the" and `words` begins "go to the market", the shared run "go to the" is kept once, from
// `out`, and "market" follows.
void stitch_forced(std::vector<Word>& out, const Chunk& chunk, const std::vector<Word>& words, std::int64_t tol_ns) {
  const std::int64_t cut = ms_to_ns(chunk.cut_start_ms);
  const std::int64_t tail_from_limit = sat_sub(cut, tol_ns);
  const std::int64_t head_limit = sat_add(cut, tol_ns);
  // The tail runs from the first kept word ending after cut - tolerance, the head up to the first
  // new word starting at cut + tolerance. Comparing just these keeps phrases repeated elsewhere
  // from matching.
  std::size_t tail_start = out.size();
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k].end_ns > tail_from_limit) {
      tail_start = k;
      break;
    }
  }
  std::size_t head_end = words.size();
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k].start_ns >= head_limit) {
      head_end = k;
      break;
    }
  }
  std::vector<std::string> tail, head;
  for (std::size_t k = tail_start; k < out.size(); ++k) tail.push_back(text::norm(out[k].text));
  for (std::size_t k = 0; k < head_end; ++k) head.push_back(text::norm(words[k].text));

  bool found = false;
  std::size_t best_j = 0, best_i = 0, best_run = 0;
  std::int64_t best_dist = 0;
  for (std::size_t j = 0; j < tail.size(); ++j) {
    for (std::size_t i = 0; i < head.size(); ++i) {
      std::size_t run = 0;
      // A word that normalises to nothing ends the run, so bare punctuation can't serve as a
      // match.
      while (j + run < tail.size() && i + run < head.size() && !tail[j + run].empty() && tail[j + run] == head[i + run])
        ++run;
      if (run == 0) continue;
      // Equal text isn't enough: the first words of the run must also lie within the tolerance in
      // time.
      if (abs_diff(midpoint_ns(words[i]), midpoint_ns(out[tail_start + j])) > tol_ns) continue;
      const std::int64_t dist = abs_diff(midpoint_ns(out[tail_start + j]), cut);
      // The longest run wins; between equal lengths, the one whose first word is nearest the cut.
      if (!found || run > best_run || (run == best_run && dist < best_dist)) {
        found = true;
        best_j = j;
        best_i = i;
        best_run = run;
        best_dist = dist;
      }
    }
  }
  if (found) {
    // Words of `out` after the run and new words before it are dropped; they lie nearest the edge
    // of their chunk's audio, where a word may be cut off.
    out.resize(tail_start + best_j + best_run);
    out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(best_i + best_run), words.end());
    return;
  }
  // With no common run the cut decides by midpoint: earlier words stay from the old chunk, and a
  // word centred exactly on the cut comes from the new one.
  std::erase_if(out, [cut](const Word& w) { return midpoint_ns(w) >= cut; });
  for (const auto& w : words) {
    if (midpoint_ns(w) >= cut) out.push_back(w);
  }
}

}  // namespace

// Parses a second time without the expected structure to tell well-formed JSON with the wrong
// content (Data) from broken text. The last two tests depend on the wording of the parser's
// messages, so a change there changes the fault reported.
tl::expected<RelayTranscription, AnswerFault> read_answer(std::string_view body) {
  auto read = contracts::json::from_text<RelayTranscription>(body);
  if (read) return std::move(*read);
  auto generic = contracts::json::parse_value(body);
  if (generic) return tl::unexpected(AnswerFault::Data);
  const std::string& msg = generic.error().message;
  if (msg.starts_with("EOF while parsing")) return tl::unexpected(AnswerFault::Incomplete);
  if (msg.starts_with("duplicate field")) return tl::unexpected(AnswerFault::Data);
  return tl::unexpected(AnswerFault::Syntax);
}

std::string write_answer(const RelayTranscription& answer) { return contracts::json::to_text(answer); }

std::int64_t seconds_to_ms(double seconds) { return round_ms(seconds * 1000.0); }

std::int64_t ms_to_ns(std::int64_t ms) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(ms, std::int64_t{1'000'000}, &r)) return ms < 0 ? kMin : kMax;
  return r;
}

// Counts letters and digits, so "hola," weighs 4. The minimum of 1 gives a token of pure
// punctuation some time and keeps the sum of weights above zero.
double weight(std::string_view word) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < word.size();) {
    if (text::is_alnum_cp(text::next_cp(word, i))) ++count;
  }
  return static_cast<double>(std::max<std::size_t>(count, 1));
}

// Lays the tokens end to end over the speech inside [a, b), each with a share of the time equal to
// its share of the weight. Positions are first measured along the joined speech, then mapped into
// the span they fall in.
std::vector<Word> derive_words(std::string_view text_in, std::int64_t a, std::int64_t b,
                               const std::vector<MsRange>& speech) {
  const auto tokens = text::split_ws(text_in);
  if (tokens.empty()) return {};
  // At least 1 ms long, so an empty or reversed range still gives a usable span.
  const std::int64_t b2 = std::max(b, sat_add(a, 1));
  struct Span {
    double start, end;
  };
  std::vector<Span> spans;
  double total = 0;
  for (const auto& r : speech) {
    const std::int64_t s = std::max(r.start, a);
    const std::int64_t e = std::min(r.end, b2);
    if (e - s >= 20) {
      spans.push_back({static_cast<double>(s), static_cast<double>(e)});
      total += static_cast<double>(e - s);
    }
  }
  // With under 60 ms of speech per token the detected speech is too little to trust, and the whole
  // range is used. This also covers having no speech, so `spans` is never empty below.
  if (static_cast<double>(tokens.size()) * 60.0 > total) {
    spans = {{static_cast<double>(a), static_cast<double>(b2)}};
    total = static_cast<double>(b2) - static_cast<double>(a);
  }
  std::vector<double> weights;
  double sum_w = 0;
  for (const auto& t : tokens) {
    weights.push_back(weight(t));
    sum_w += weights.back();
  }
  constexpr double eps = 0.000001;
  std::vector<Word> out;
  double before = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const double l_pos = before / sum_w * total;
    const double j_pos = (before + weights[i]) / sum_w * total;
    before += weights[i];

    std::size_t start_span = spans.size() - 1;
    double p = spans.back().end;
    double run = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const double len = spans[k].end - spans[k].start;
      // A start on the joint of two spans belongs to the later one, an end to the earlier; eps
      // absorbs rounding error in the running sums.
      if (l_pos < run + len - eps) {
        start_span = k;
        p = spans[k].start + std::clamp(l_pos - run, 0.0, len);
        break;
      }
      run += len;
    }
    std::size_t end_span = spans.size() - 1;
    double s = spans.back().end;
    run = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const double len = spans[k].end - spans[k].start;
      if (j_pos <= run + len + eps) {
        end_span = k;
        s = spans[k].start + std::clamp(j_pos - run, 0.0, len);
        break;
      }
      run += len;
    }
    // A word must not stretch across a pause, so it stays on the side holding more of it. Weights
    // 1 and 3 over spans 0-200 and 1000-1200 put the second word at 100-1200, with 100 ms before
    // the pause and 200 after, so it becomes 1000-1200.
    if (end_span > start_span) {
      if (spans[start_span].end - p >= s - spans[end_span].start) {
        s = spans[start_span].end;
      } else {
        p = spans[end_span].start;
      }
    }
    Word w;
    w.text = tokens[i];
    w.start_ns = ms_to_ns(round_ms(p));
    w.end_ns = std::max(ms_to_ns(round_ms(s)), w.start_ns);
    out.push_back(std::move(w));
  }
  return out;
}

// Keeps the text of the segments and borrows only times from `words`. Returns none when under 70%
// of the tokens find a partner, so that the caller derives the times instead.
std::optional<std::vector<Word>> align_provider_words(const std::vector<RelaySegment>& segments,
                                                      const std::vector<RelayWord>& words, const SentAudio& sent) {
  std::vector<std::string> tokens;
  std::vector<std::optional<std::pair<double, double>>> entries;
  std::size_t next = 0;
  std::size_t matched = 0;
  for (const auto& seg : segments) {
    for (auto& token : text::split_ws(seg.text)) {
      const std::string key = text::norm(token);
      if (key.empty()) {
        // Lone punctuation joins the token before it, giving "hola —"; at the very beginning it is
        // dropped.
        if (!tokens.empty()) tokens.back() += " " + token;
        continue;
      }
      std::optional<std::pair<double, double>> entry;
      // Looks at most four words ahead, which skips up to three extra relay words. A token without
      // a match leaves `next` where it was, so one odd word doesn't use up the partners of those
      // after it.
      for (std::size_t j = next; j < words.size() && j < next + 4; ++j) {
        if (text::norm(words[j].word) == key) {
          entry = std::make_pair(words[j].start, words[j].end < words[j].start ? words[j].start : words[j].end);
          next = j + 1;
          ++matched;
          break;
        }
      }
      tokens.push_back(std::move(token));
      entries.push_back(entry);
    }
  }
  // In whole numbers: of 10 tokens, 7 matches pass and 6 don't. Passing means at least one match,
  // so each gap below has a timed neighbour.
  if (tokens.empty() || 10 * matched < 7 * tokens.size()) return std::nullopt;

  for (std::size_t i = 0; i < entries.size();) {
    if (entries[i]) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (b < entries.size() && !entries[b]) ++b;
    double lo = 0, hi = 0;
    const bool before = i > 0;
    const bool after = b < entries.size();
    // A run of untimed tokens shares the space between its neighbours equally: two tokens between
    // 2.0 s and 3.0 s get 2.0-2.5 and 2.5-3.0. At the start or end of the list they get zero
    // length at the one neighbour's edge.
    if (before && after) {
      lo = entries[i - 1]->second;
      hi = std::max(entries[b]->first, lo);
    } else if (after) {
      lo = hi = entries[b]->first;
    } else if (before) {
      lo = hi = entries[i - 1]->second;
    }
    const double n = static_cast<double>(b - i);
    for (std::size_t k = 0; k < b - i; ++k) {
      const double kk = static_cast<double>(k);
      entries[i + k] = std::make_pair(lo + (hi - lo) * kk / n, lo + (hi - lo) * (kk + 1) / n);
    }
    i = b;
  }

  std::vector<Word> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Word w;
    w.text = std::move(tokens[i]);
    // Mapped after the gaps are filled, so interpolation happens in uploaded time, where long
    // pauses are already shortened.
    w.start_ns = ms_to_ns(map_time(entries[i]->first, sent, false));
    w.end_ns = std::max(ms_to_ns(map_time(entries[i]->second, sent, true)), w.start_ns);
    out.push_back(std::move(w));
  }
  monotonic(out);
  return out;
}

ChunkWords words_for_sent(const RelayTranscription& answer, const Chunk& chunk, const SentAudio& sent,
                          const std::vector<MsRange>& speech) {
  std::vector<RelaySegment> segments;
  if (answer.segments) {
    for (const auto& s : *answer.segments) {
      if (!blank(s.text)) segments.push_back(s);
    }
  }
  // Without usable segments the whole text becomes one segment as long as the uploaded audio; if
  // that is blank too, the result has no words.
  if (segments.empty()) {
    const std::string whole = answer.text.value_or("");
    if (blank(whole)) return {};
    segments.push_back({0.0, static_cast<double>(sent.length_ms()) / 1000.0, whole});
  }
  if (answer.words && !answer.words->empty()) {
    if (auto aligned = align_provider_words(segments, *answer.words, sent)) return {std::move(*aligned), false};
  }
  std::vector<Word> out;
  for (const auto& seg : segments) {
    // Held inside the send range; the inner max keeps the upper limit from falling below the lower
    // one, which std::clamp requires.
    const std::int64_t start = std::clamp(map_time(seg.start, sent, false), chunk.send_start_ms,
                                          std::max(chunk.send_start_ms, chunk.send_end_ms));
    const std::int64_t end = std::clamp(map_time(seg.end, sent, true), start, std::max(start, chunk.send_end_ms));
    // A segment under 50 ms can't place its words, so it is extended to the end of the chunk:
    // 5000-5030 in a chunk ending at 20000 becomes 5000-20000.
    const std::int64_t use_end = end - start >= 50 ? end : std::max(sat_add(start, 1), chunk.send_end_ms);
    auto words = derive_words(seg.text, start, use_end, speech);
    for (auto& w : words) out.push_back(std::move(w));
  }
  monotonic(out);
  return {std::move(out), true};
}

// The chunks must come in session order, since each is compared with the words already kept.
std::vector<Word> merge_chunks(const std::vector<std::pair<Chunk, std::vector<Word>>>& chunks, std::int64_t tol_ms) {
  const std::int64_t tol_ns = ms_to_ns(tol_ms);
  std::vector<Word> out;
  std::optional<bool> previous_forced_end;
  for (const auto& [chunk, words] : chunks) {
    // Both sides must be marked forced, as only then do the two chunks share audio around the same
    // cut.
    if (previous_forced_end.value_or(false) && chunk.forced_start) {
      stitch_forced(out, chunk, words, tol_ns);
    } else {
      for (const auto& w : words) {
        // At an ordinary boundary a word is skipped as a repeat only if it starts before the last
        // kept word ends and has the same normalised text; overlapping words that differ are both
        // kept.
        if (!out.empty() && w.start_ns < out.back().end_ns) {
          const std::string key = text::norm(w.text);
          if (!key.empty() && key == text::norm(out.back().text)) continue;
        }
        out.push_back(w);
      }
    }
    previous_forced_end = chunk.forced_end;
  }
  return out;
}

}  // namespace analysis::cloud::compose
