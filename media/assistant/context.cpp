/*
 * Gathers what the assistant knows about one piece into a single context. Loading reads the stored
 * records into Parts and gives up on most read errors; building then derives the rest from the
 * edit list and those parts, without touching the store. Two clocks run through it: session time,
 * in the recording, and timeline time, in the edited piece, joined by the edit list's reference
 * items. Those ranges must come first, because sentences are mapped through them, and claims are
 * in turn placed on the sentences.
 */
#include "media/assistant/context.hpp"

#include <algorithm>

#include "analysis/clips/clips.hpp"
#include "analysis/db/db.hpp"
#include "analysis/text/text.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/projects/identity.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "media/assistant/util.hpp"
#include "media/commands/edl_commands.hpp"
#include "media/session/index.hpp"

namespace media::assistant {

using contracts::fail;
using contracts::Result;
using contracts::evidence::EvidenceSpan;
using contracts::media::EdlTrackKind;
using contracts::media::Media;
using contracts::media::TranscriptSegment;

namespace {

// The content words of a text with what the fuzzy match needs of each.
struct Words {
  std::vector<std::string> words;
  // Parallel to words: lengths[i] belongs to words[i], counted once because each word is compared
  // many times.
  std::vector<std::size_t> lengths;
};

Words words_of(std::string_view text) {
  Words w;
  w.words = analysis::text::content_words(text);
  for (const auto& s : w.words) w.lengths.push_back(util::chars(s));
  return w;
}

// The share of a's words found in b, so swapping the arguments changes the result. Three of four
// words found gives 0.75. One word of b may match several of a, and an empty side gives 0.
double coverage_of(const Words& a, const Words& b) {
  if (a.words.empty() || b.words.empty()) return 0.0;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    for (std::size_t j = 0; j < b.words.size(); ++j) {
      if (a.words[i] == b.words[j]) {
        ++matched;
        break;
      }
      // The shorter word sets the tolerance: two edits from 9 characters, one from 5, none below.
      // A word of 5 against one of 4 must therefore match exactly, and fails.
      const std::size_t m = std::min(a.lengths[i], b.lengths[j]);
      const std::size_t allowed = m >= 9 ? 2 : m >= 5 ? 1 : 0;
      if (allowed > 0 && analysis::text::edit_distance_within(b.words[j], a.words[i], allowed)) {
        ++matched;
        break;
      }
    }
  }
  return static_cast<double>(matched) / static_cast<double>(a.words.size());
}

// The segment's words in session time: its own, trimmed, or made from its text by weight.
std::vector<std::pair<std::string, TimeRange>> session_words(const TranscriptSegment& seg) {
  std::vector<std::pair<std::string, TimeRange>> out;
  if (!seg.words.empty()) {
    for (const auto& w : seg.words) {
      const auto text = util::trim(w.text);
      if (!text.empty()) out.emplace_back(std::string(text), TimeRange{w.start_ns, w.end_ns});
    }
    // A segment that has words never falls back to its text, even if they are all blank.
    return out;
  }
  const auto tokens = analysis::text::split_ws(seg.text);
  std::vector<double> weights;
  double total = 0;
  for (const auto& t : tokens) {
    // The extra 1 gives even the shortest token some time and stands for the gap after it.
    weights.push_back(static_cast<double>(util::chars(t) + 1));
    total += weights.back();
  }
  if (tokens.empty()) total = 1;
  const double d = static_cast<double>(std::max<std::int64_t>(0, util::sat_sub(seg.end_ns, seg.start_ns)));
  double c = 0;
  // Each token starts where the one before ends. For "no fumar" the weights are 3 and 6, so a 9 s
  // segment gives 0 to 3 s and 3 to 9 s.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const double c2 = c + weights[i];
    out.emplace_back(tokens[i], TimeRange{util::sat_add(seg.start_ns, util::trunc_sat(c * d / total)),
                                          util::sat_add(seg.start_ns, util::trunc_sat(c2 * d / total))});
    c = c2;
  }
  return out;
}

// Falls back to the claim's midpoint m when the end x itself is no longer in the piece.
std::optional<std::int64_t> map_claim_end(const std::vector<ReferenceItem>& ranges, std::int64_t x, std::int64_t m) {
  if (auto t = to_timeline_or_end(ranges, x)) return t;
  return to_timeline_or_end(ranges, m);
}

// Finds where a claim is spoken: its own media range if it has one, otherwise the sentence that
// covers its words best.
ClaimRef place(const Claim& claim, const std::vector<Sent>& sentences, const std::vector<Words>& sentence_words,
               const std::vector<ReferenceItem>& ranges) {
  ClaimRef ref;
  ref.id = claim.id;
  ref.text = claim.text;
  if (claim.media_time_range) {
    ref.session_range = claim.media_time_range;
  } else {
    const Words a = words_of(claim.text);
    std::optional<std::size_t> best;
    double best_cov = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const double cov = coverage_of(a, sentence_words[i]);
      // On equal coverage the later sentence wins, because of the >= against best_cov.
      if (cov >= kPlaceCoverage && (!best || cov >= best_cov)) {
        best = i;
        best_cov = cov;
      }
    }
    // A claim that fits no sentence well enough keeps its id and text but gets neither range.
    if (!best) return ref;
    ref.session_range = TimeRange{sentences[*best].session_start_ns, sentences[*best].session_end_ns};
  }
  const auto s = ref.session_range->start_ns, e = ref.session_range->end_ns;
  const auto m = util::midpoint(s, e);
  // For a claim at 10 to 20 s whose first 2 s were cut, the start is mapped from 15 s instead, and
  // the range covers the second half. If both ends fall back to the midpoint they coincide, and no
  // timeline range is set.
  const auto ts = map_claim_end(ranges, s, m), te = map_claim_end(ranges, e, m);
  if (ts && te && *ts < *te) ref.range = TimeRange{*ts, *te};
  return ref;
}

// One sentence per transcript segment that still has a word in the piece, with its times in both
// clocks.
std::vector<Sent> sentences_of(const TimecodedTranscript& transcript, const std::vector<ReferenceItem>& ranges) {
  std::vector<Sent> out;
  for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
    const auto& seg = transcript.segments[i];
    const auto text = util::trim(seg.text);
    if (text.empty()) continue;
    Sent sent;
    for (auto& [word, r] : session_words(seg)) {
      const auto mid = util::midpoint(r.start_ns, r.end_ns);
      // The midpoint decides whether a word survived the edits; one whose midpoint was cut out is
      // left out of the sentence.
      const auto mapped = to_timeline(ranges, mid);
      if (!mapped) continue;
      const auto t = *mapped;
      const auto half = util::half_span(r.start_ns, r.end_ns);
      // The word keeps its length around the mapped midpoint, so its edges may reach slightly over
      // a cut, but never below 0. Its session times are left as they were.
      sent.words.push_back(WordTl{std::move(word), std::max<std::int64_t>(0, util::sat_sub(t, half)),
                                  util::sat_add(t, half), r.start_ns, r.end_ns});
    }
    if (sent.words.empty()) continue;
    // The full segment text, even when some of its words were cut; sent.words tells what is still
    // heard.
    sent.text = std::string(text);
    sent.segment = i;
    sent.start_ns = sent.words.front().start_ns;
    // At least 1 ns long, so the sentence never has an empty or reversed range.
    sent.end_ns = std::max(sent.words.back().end_ns, util::sat_add(sent.start_ns, 1));
    sent.session_start_ns = sent.words.front().session_start_ns;
    sent.session_end_ns = sent.words.back().session_end_ns;
    out.push_back(std::move(sent));
  }
  // Sorted before the ids are given, so s1 is the first sentence of the piece even if the
  // recording was reordered. The segment index still leads back to the transcript.
  std::stable_sort(out.begin(), out.end(), [](const Sent& a, const Sent& b) { return a.start_ns < b.start_ns; });
  for (std::size_t i = 0; i < out.size(); ++i) out[i].id = "s" + util::decimal(static_cast<std::int64_t>(i + 1));
  return out;
}

const std::shared_ptr<spdlog::logger>& context_log() {
  static const auto instance = core::log::get(kContextLogModule);
  return instance;
}

}  // namespace

// The first range that holds t wins. With source 30 to 40 s placed at 5 to 15 s, session time 33 s
// maps to 8 s; a time that was cut out maps to nothing.
std::optional<std::int64_t> to_timeline(const std::vector<ReferenceItem>& ranges, std::int64_t t) {
  for (const auto& p : ranges) {
    if (util::holds(p.source, t)) return util::sat_add(util::sat_sub(t, p.source.start_ns), p.timeline.start_ns);
  }
  return std::nullopt;
}

// Also accepts the exact end of a range: in that example, 40 s gives 15 s. Ends are tried last, so
// a range that holds t takes precedence.
std::optional<std::int64_t> to_timeline_or_end(const std::vector<ReferenceItem>& ranges, std::int64_t t) {
  if (auto mapped = to_timeline(ranges, t)) return mapped;
  for (const auto& p : ranges) {
    if (p.source.end_ns == t) return p.timeline.end_ns;
  }
  return std::nullopt;
}

namespace context {

double coverage(std::string_view text, std::string_view corpus) { return coverage_of(words_of(text), words_of(corpus)); }

}  // namespace context

// Fields are filled in order of need, and parts are moved out only once nothing below reads them.
AssistantContext AssistantContext::build(EditDecisionList edl, Parts parts) {
  AssistantContext ctx;
  ctx.ranges = media::edl::reference_items(edl);
  if (!ctx.ranges.empty()) {
    // The smallest span that encloses all source ranges, whatever their order on the timeline. It
    // keeps its default when there are none.
    ctx.session_span = {ctx.ranges.front().source.start_ns, ctx.ranges.front().source.end_ns};
    for (const auto& p : ctx.ranges) {
      ctx.session_span.start_ns = std::min(ctx.session_span.start_ns, p.source.start_ns);
      ctx.session_span.end_ns = std::max(ctx.session_span.end_ns, p.source.end_ns);
    }
  }
  // Ordered by place in the recording, since the timeline order may differ and gaps only show
  // between neighbours in session time.
  std::vector<TimeRange> sorted;
  for (const auto& p : ctx.ranges) sorted.push_back(p.source);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TimeRange& a, const TimeRange& b) { return a.start_ns < b.start_ns; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Sources 0 to 10 s and 14 to 20 s give the removed range 10 to 14 s. Gaps of up to 1 ms do
    // not count, and what lies before the first or after the last range is outside the session
    // span.
    if (util::sat_sub(sorted[i].start_ns, sorted[i - 1].end_ns) > util::kMsNs) {
      ctx.removed.push_back({sorted[i - 1].end_ns, sorted[i].start_ns});
    }
  }
  if (parts.transcript) ctx.sentences = sentences_of(*parts.transcript, ctx.ranges);
  // A named empty list, so that the reference below has something to bind to when there is no
  // session.
  const std::vector<contracts::capture::SessionMarker> no_markers;
  const auto& session_markers = parts.session ? parts.session->markers : no_markers;
  if (parts.transcript && !ctx.sentences.empty()) {
    std::vector<const TranscriptSegment*> segs;
    // These pointers lead into parts.transcript, so this must run before the transcript is moved
    // into the context.
    for (const auto& s : ctx.sentences) segs.push_back(&parts.transcript->segments[s.segment]);
    ctx.topic_starts = analysis::clips::topic_starts(segs, session_markers);
  }
  for (const auto& m : session_markers) {
    if (util::blank(m.label)) continue;
    // Markers on removed material have no timeline position and are dropped.
    if (auto t = to_timeline(ctx.ranges, m.at_ns)) ctx.markers.emplace_back(*t, m.label);
  }
  std::sort(ctx.markers.begin(), ctx.markers.end());
  // Split once here and reused for each claim; the index matches ctx.sentences.
  std::vector<Words> sentence_words;
  for (const auto& s : ctx.sentences) sentence_words.push_back(words_of(s.text));
  for (std::size_t n = 0; n < parts.sources.size(); ++n) {
    SourceRecord& record = parts.sources[n].first;
    auto& quotes = parts.sources[n].second;
    SourceRef ref;
    // Numbered from f1 in the order of parts.sources, so that order decides the ids.
    ref.id = "f" + util::decimal(static_cast<std::int64_t>(n + 1));
    ref.label = media::commands::citation_label(record);
    ref.quotes = std::move(quotes);
    for (const auto& claim : parts.claims) {
      // A claim linked to several sources is listed under each of them. The record's id is read
      // here, which is why the record is moved only afterwards.
      if (std::any_of(claim.links.begin(), claim.links.end(), [&](const auto& l) { return l.source_id == record.id; })) {
        ref.claims.push_back(place(claim, ctx.sentences, sentence_words, ctx.ranges));
      }
    }
    ref.source = std::move(record);
    ctx.sources.push_back(std::move(ref));
  }
  for (const auto& track : edl.tracks) {
    if (track.kind != EdlTrackKind::Screen) continue;
    for (const auto& item : track.items) {
      // Stricter than the track test in load: a disabled item, or one that is not media, does not
      // count as screen material.
      if (item.enabled && std::holds_alternative<Media>(item.kind)) ctx.has_screen_media = true;
    }
  }
  ctx.cuts = media::edl::media_boundaries(edl);
  ctx.transcript = std::move(parts.transcript);
  ctx.brand_name = std::move(parts.brand_name);
  ctx.brand_title = std::move(parts.brand_title);
  ctx.vocabulary = std::move(parts.vocabulary);
  ctx.screen = std::move(parts.screen);
  ctx.notes = std::move(parts.notes);
  ctx.script_text = std::move(parts.script_text);
  ctx.patient_data = std::move(parts.patient_data);
  // Moved last, since the tracks and cut boundaries above are read from it.
  ctx.edl = std::move(edl);
  return ctx;
}

// A record that does not exist is tolerated, while a failed read mostly ends the load. The
// vocabulary and the screen map are the exceptions: the load goes on without them.
Result<AssistantContext> AssistantContext::load(core::context::AppContext& app, EditDecisionList edl,
                                                std::optional<ScreenMap> cached) {
  const auto& store = *app.store;
  Parts parts;
  auto transcripts = store.list_by<TimecodedTranscript>("session_id", edl.session_id);
  if (!transcripts) return fail(std::move(transcripts.error()));
  // If the session has several transcripts, the first one listed is used.
  if (!transcripts->empty()) parts.transcript = std::move(transcripts->front());

  auto index = media::session::SessionIndex::load(app, edl.session_id);
  if (!index) return fail(std::move(index.error()));
  parts.session = index->session;

  auto piece = core::store::find_piece<contracts::ContentPiece>(store, edl.piece_id);
  if (!piece) return fail(std::move(piece.error()));

  auto claims = store.list_by<Claim>("piece_id", edl.piece_id);
  if (!claims) return fail(std::move(claims.error()));
  parts.claims = std::move(*claims);

  if (*piece && (*piece)->script_id) {
    const std::string& script_id = *(*piece)->script_id;
    auto script = store.find<contracts::Script>(script_id);
    if (!script) return fail(std::move(script.error()));
    if (*script) {
      const std::string text = core::store::script_plain_text(**script);
      // Shortened to kScriptChars; a blank script leaves the field unset.
      if (!util::blank(text)) parts.script_text = util::first_chars(text, kScriptChars);
    }
    auto script_claims = store.list_by<Claim>("script_id", script_id);
    if (!script_claims) return fail(std::move(script_claims.error()));
    for (auto& c : *script_claims) {
      // A claim tied to both the piece and its script is kept once, in the copy read through the
      // piece.
      if (std::none_of(parts.claims.begin(), parts.claims.end(), [&](const Claim& k) { return k.id == c.id; })) {
        parts.claims.push_back(std::move(c));
      }
    }
  }
  // The id breaks ties in time. This order carries over to the sources, and so to their f numbers,
  // which would otherwise vary with the order of the reads.
  std::stable_sort(parts.claims.begin(), parts.claims.end(), [](const Claim& a, const Claim& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });

  const auto held = [&](std::string_view id) {
    return std::find_if(parts.sources.begin(), parts.sources.end(), [&](const auto& p) { return p.first.id == id; });
  };
  // Each source is fetched once, at the first claim that links to it; links to records that no
  // longer exist are skipped.
  for (const auto& claim : parts.claims) {
    for (const auto& link : claim.links) {
      if (held(link.source_id) != parts.sources.end()) continue;
      auto found = store.find<SourceRecord>(link.source_id);
      if (!found) return fail(std::move(found.error()));
      if (*found) parts.sources.emplace_back(std::move(**found), std::vector<std::string>{});
    }
  }
  // A separate pass, because a span may belong to a source that only a later claim brings in. No
  // source is added here, so references into the list stay valid.
  for (const auto& claim : parts.claims) {
    for (const auto& link : claim.links) {
      if (!link.evidence_span_id) continue;
      auto span = store.find<EvidenceSpan>(*link.evidence_span_id);
      if (!span) return fail(std::move(span.error()));
      if (!*span) continue;
      const auto owner = held((*span)->source_id);
      if (owner == parts.sources.end()) continue;
      auto& quotes = owner->second;
      std::string quote = util::first_chars((*span)->quote, kQuoteChars);
      // Only verified quotes get in, up to kQuotesPerSource for each source. Duplicates are
      // compared after shortening, so two quotes with the same first kQuoteChars characters count
      // as one.
      if ((*span)->quote_verified && quotes.size() < kQuotesPerSource &&
          std::find(quotes.begin(), quotes.end(), quote) == quotes.end()) {
        quotes.push_back(std::move(quote));
      }
    }
  }

  auto identity = core::projects::ensure_identity(*app.db);
  if (!identity) return fail(std::move(identity.error()));
  auto profile = store.find<contracts::BrandProfile>(identity->id);
  if (!profile) return fail(std::move(profile.error()));
  if (*profile) {
    parts.brand_name = std::string(util::trim((*profile)->full_name));
    const auto title = util::trim((*profile)->professional_title);
    const auto specialty = util::trim((*profile)->specialty);
    // The professional title comes first, the specialty stands in for it, and with neither the
    // field stays unset.
    if (!title.empty()) {
      parts.brand_title = std::string(title);
    } else if (!specialty.empty()) {
      parts.brand_title = std::string(specialty);
    }
  }

  parts.patient_data = patient_data::from_scanner(app.services.privacy(), edl.id);

  // A vocabulary that cannot be read leaves the list empty, without a word.
  if (auto vocabulary = analysis::db::vocabulary(app)) parts.vocabulary = std::move(vocabulary->terms);

  // Without a screen track that has items, no map is built and no screen notes are added.
  const auto screen_track = std::find_if(edl.tracks.begin(), edl.tracks.end(), [](const auto& t) {
    return t.kind == EdlTrackKind::Screen && !t.items.empty();
  });
  if (screen_track != edl.tracks.end()) {
    // A map handed in by the caller is used as it is, which saves building it again.
    if (cached) {
      parts.screen = std::move(*cached);
    } else if (auto map = screen::build(app, *index, edl)) {
      parts.screen = std::move(*map);
    } else {
      // A failed map does not stop the load: the error goes to the log, and a fixed note takes the
      // map's place.
      context_log()->warn("{} error={}", kScreenFailedLog, map.error().log_text());
      parts.screen.note = std::string(kScreenFailedNote);
    }
    // Copied rather than moved, so the note stays on the screen map as well as in the general
    // notes.
    if (parts.screen.note) parts.notes.push_back(*parts.screen.note);
    parts.notes.emplace_back(kScreenCaution);
  }
  return build(std::move(edl), std::move(parts));
}

}  // namespace media::assistant
