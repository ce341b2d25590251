/*
 * Collects a piece's reviewable material from the record store and reduces what a sign-off covers
 * to a hash. The caller passes in the piece, claims, findings and decks; the script, edit list,
 * transcript and review events are looked up here. content_hash gives the script's plain text and
 * edit_text's output to content_document and hashes the bytes it returns, so order and punctuation
 * in both writers matter. A store error is handed up at once, while an absent record counts as an
 * absent part.
 */
#include "evidence/review/inputs.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/script_records.hpp"
#include "core/store/codec.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
using json = nlohmann::json;

namespace {

// The JSON word of an enum value, as the record writer writes it (without its quotes).
template <class E>
std::string word(const E& value) {
  return core::store::enum_text(value).value_or("");
}

// The optional is empty both when the piece names no script and when the store does not find the
// one it names.
Result<std::optional<contracts::Script>> script_of(const AppContext& ctx, const contracts::ContentPiece& piece) {
  if (!piece.script_id) return std::optional<contracts::Script>();
  return ctx.store->find<contracts::Script>(*piece.script_id);
}

Result<std::optional<contracts::media::EditDecisionList>> edl_of(const AppContext& ctx,
                                                                 const contracts::ContentPiece& piece) {
  if (!piece.edl_id) return std::optional<contracts::media::EditDecisionList>();
  return ctx.store->find<contracts::media::EditDecisionList>(*piece.edl_id);
}

}  // namespace

Result<std::string> piece_text(const AppContext& ctx, const contracts::ContentPiece& piece,
                               const std::vector<LinkedDeck>& decks) {
  std::string out = piece.title;
  if (!decks.empty()) {
    std::string lines;
    bool first = true;
    // The flag, not a test for empty text, decides on the separator, so an empty deck title still
    // takes up a line: title "" and block "x" give "\nx".
    auto line = [&](const std::string& text) {
      if (!first) lines += '\n';
      lines += text;
      first = false;
    };
    for (const auto& deck : decks) {
      line(deck.title);
      for (const auto& block : deck.blocks) line(block.text);
    }
    out += '\n';
    out += lines;
  }
  auto script = script_of(ctx, piece);
  if (!script) return fail(std::move(script).error());
  if (*script) {
    out += '\n';
    out += core::store::script_plain_text(**script);
  }
  if (piece.session_id) {
    auto transcripts = ctx.store->list_by<contracts::media::TimecodedTranscript>("session_id", *piece.session_id);
    if (!transcripts) return fail(std::move(transcripts).error());
    // Takes the first transcript listed and ignores the session's others, so this depends on
    // list_by putting the newest first.
    if (!transcripts->empty()) {
      for (const auto& segment : transcripts->front().segments) {
        out += '\n';
        out += segment.text;
      }
    }
  }
  return out;
}

Result<PrivacyText> privacy_text(const AppContext& ctx, const contracts::ContentPiece& piece,
                                 const std::vector<LinkedDeck>& decks) {
  auto edl = edl_of(ctx, piece);
  if (!edl) return fail(std::move(edl).error());
  if (!*edl) {
    auto text = piece_text(ctx, piece, decks);
    if (!text) return fail(std::move(text).error());
    return PrivacyText{std::move(*text), {}};
  }
  const auto& list = **edl;
  PrivacyText out;
  // Length of out.text in Unicode code points, the unit of the spans. Text added without append
  // would shift every later span.
  std::uint32_t chars = 0;
  auto append = [&](const std::string& text) {
    out.text += text;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "año" takes 4 bytes but
    // adds 3.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  };
  append(piece.title);
  for (const auto& deck : decks) {
    append("\n" + deck.title);
    for (const auto& block : deck.blocks) append("\n" + block.text);
  }
  if (list.title != piece.title) append("\n" + list.title);
  struct Part {
    std::int64_t start, end;
    std::string text, item;
  };
  std::vector<Part> parts;
  for (const auto& track : list.tracks) {
    for (const auto& item : track.items) {
      // An item that merely touches an edge is left out, such as one starting exactly at
      // duration_ns or ending exactly at 0. The others are clamped: with a duration of 10, an item
      // from -2 to 12 becomes 0 to 10.
      if (!item.enabled || item.timeline.start_ns >= list.duration_ns || item.timeline.end_ns <= 0) continue;
      const std::int64_t start = std::max<std::int64_t>(item.timeline.start_ns, 0);
      const std::int64_t end = std::min(item.timeline.end_ns, list.duration_ns);
      if (const auto* sub = std::get_if<contracts::media::Subtitle>(&item.kind)) {
        parts.push_back({start, end, sub->text, item.id});
      } else if (const auto* title = std::get_if<contracts::media::Title>(&item.kind)) {
        parts.push_back({start, end, title->text, item.id});
        if (title->subtitle) parts.push_back({start, end, *title->subtitle, item.id});
      }
    }
  }
  // Stable, so parts that start together keep their track order and a title stays ahead of its own
  // subtitle.
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.start < b.start; });
  for (const auto& p : parts) {
    // The line feed goes in before begin is read, so it belongs to no span, and the end is
    // exclusive. Right after the title "Hola" (4 characters), the subtitle "Sí" gets the span 5 to
    // 7.
    append("\n");
    const std::uint32_t begin = chars;
    append(p.text);
    out.spans.push_back(contracts::traits::TimedSpan{begin, chars, p.start, p.end, p.item});
  }
  return out;
}

Result<std::vector<std::string>> piece_source_ids(const AppContext& ctx, const contracts::ContentPiece& piece,
                                                  const std::vector<Claim>& claims,
                                                  const std::vector<LinkedDeck>& decks) {
  std::set<std::string> ids;
  for (const auto& claim : claims) {
    for (const auto& link : claim.links) ids.insert(link.source_id);
  }
  for (const auto& deck : decks) ids.insert(deck.source_ids.begin(), deck.source_ids.end());
  auto script = script_of(ctx, piece);
  if (!script) return fail(std::move(script).error());
  if (*script) {
    for (const auto& scene : (*script)->scenes) {
      for (const auto& block : scene.blocks) ids.insert(block.source_ids.begin(), block.source_ids.end());
    }
  }
  auto edl = edl_of(ctx, piece);
  if (!edl) return fail(std::move(edl).error());
  if (*edl) {
    for (const auto& track : (*edl)->tracks) {
      for (const auto& item : track.items) {
        if (!item.enabled) continue;
        if (const auto* citation = std::get_if<contracts::media::Citation>(&item.kind)) ids.insert(citation->source_id);
      }
    }
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

bool signed_later(const ReviewEvent& a, const ReviewEvent& b) {
  const auto ta = contracts::ids::parse_ts(a.signed_at);
  const auto tb = contracts::ids::parse_ts(b.signed_at);
  // As text, a time ending in "00.5Z" sorts before one ending in "00Z", because '.' is a lower
  // byte than 'Z', though it is half a second later. Equal instants written differently fall
  // through to the ids.
  if (ta && tb) {
    if (*ta != *tb) return *ta > *tb;
  } else if (a.signed_at != b.signed_at) {
    return a.signed_at > b.signed_at;
  }
  return a.id > b.id;
}

Result<std::optional<ReviewEvent>> last_event(const AppContext& ctx, const std::string& piece_id) {
  auto events = ctx.store->list_by<ReviewEvent>("piece_id", piece_id);
  if (!events) return fail(std::move(events).error());
  if (events->empty()) return std::optional<ReviewEvent>();
  auto best = events->begin();
  for (auto it = std::next(best); it != events->end(); ++it) {
    if (signed_later(*it, *best)) best = it;
  }
  return std::optional<ReviewEvent>(std::move(*best));
}

std::string edit_text(const contracts::media::EditDecisionList& edl, std::string_view piece_title) {
  namespace cj = contracts::json;
  // The brackets and commas are written by hand around the record writer's output. List e1 with
  // two tracks and burned subtitles gives ["e1",[t1,t2],aspect,true], where t1, t2 and aspect
  // stand for their written forms.
  std::string out = "[";
  out += cj::to_text(edl.id);
  out += ",[";
  for (std::size_t i = 0; i < edl.tracks.size(); ++i) {
    if (i != 0) out += ',';
    out += cj::to_text(edl.tracks[i]);
  }
  out += "],";
  out += cj::to_text(edl.aspect);
  out += edl.burn_subtitles ? ",true" : ",false";
  // Giving the list the piece's title again brings back the four-element text, and with it the
  // earlier hash if nothing else changed.
  if (edl.title != piece_title) {
    out += ',';
    out += cj::to_text(edl.title);
  }
  out += ']';
  return out;
}

// The array holds, in order, the piece's id, kind and title, the script text, the edit text, the
// claims, the findings and, if there are decks, an object with them. The edit text goes in as a
// JSON string, not as a nested array. Moving or reshaping an element changes the hash of pieces
// whose content stayed the same.
Result<std::string> content_document(const contracts::ContentPiece& piece, const std::optional<std::string>& script_text,
                                     const std::optional<std::string>& edit, const std::vector<Claim>& claims,
                                     const std::vector<ReviewFinding>& findings, const std::vector<LinkedDeck>& decks) {
  // nlohmann's compact dump is the document's form: object keys in byte order (std::map), no
  // spaces, control characters as lower-case \u00xx, the slash, DEL and non-ASCII raw.
  try {
    std::vector<std::string> entries;
    entries.reserve(claims.size());
    for (const auto& claim : claims) {
      json links = json::array();
      for (const auto& link : claim.links) {
        links.push_back(json::array({link.source_id, link.source_version, word(link.relation),
                                     link.evidence_span_id ? json(*link.evidence_span_id) : json(nullptr)}));
      }
      json range = nullptr;
      if (claim.media_time_range) {
        range = json::object({{"end_ns", claim.media_time_range->end_ns}, {"start_ns", claim.media_time_range->start_ns}});
      }
      entries.push_back(
          json::array({claim.id, claim.text, word(claim.kind), word(claim.status), std::move(links), std::move(range)})
              .dump());
    }
    // Claims are ordered by their written text, which begins with the id, so the order in which
    // they are passed has no effect. The links inside a claim keep their order, which does count.
    std::stable_sort(entries.begin(), entries.end());
    std::string out = "[";
    out += json(piece.id).dump();
    out += ',';
    out += json(word(piece.kind)).dump();
    out += ',';
    out += json(piece.title).dump();
    out += ',';
    out += script_text ? json(*script_text).dump() : "null";
    out += ',';
    out += edit ? json(*edit).dump() : "null";
    out += ",[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i != 0) out += ',';
      out += entries[i];
    }
    out += "],";
    json finding_entries = json::array();
    // Findings and decks are not sorted here: the same ones in another order give another
    // document, so callers must pass them in a stable order.
    for (const auto& f : findings) finding_entries.push_back(json::array({f.id, f.resolved}));
    out += finding_entries.dump();
    if (!decks.empty()) {
      json deck_entries = json::array();
      for (const auto& d : decks) deck_entries.push_back(json::array({d.deck_id, d.content_hash}));
      out += ',';
      out += json::object({{"decks", std::move(deck_entries)}}).dump();
    }
    out += ']';
    return out;
  } catch (const json::exception& e) {
    // dump() throws on text that is not valid UTF-8; the failed Result keeps that exception from
    // reaching the callers.
    return fail(AppError::from_json(e.what()));
  }
}

Result<std::string> content_hash(const AppContext& ctx, const contracts::ContentPiece& piece,
                                 const std::vector<Claim>& claims, const std::vector<ReviewFinding>& findings,
                                 const std::vector<LinkedDeck>& decks) {
  // Stays empty without a script and is then written as null, which differs from a script with no
  // text, written as "".
  std::optional<std::string> script_text;
  auto script = script_of(ctx, piece);
  if (!script) return fail(std::move(script).error());
  if (*script) script_text = core::store::script_plain_text(**script);
  std::optional<std::string> edit;
  auto edl = edl_of(ctx, piece);
  if (!edl) return fail(std::move(edl).error());
  if (*edl) edit = edit_text(**edl, piece.title);
  auto doc = content_document(piece, script_text, edit, claims, findings, decks);
  if (!doc) return fail(std::move(doc).error());
  return contracts::ai::sha256_hex(*doc);
}

}  // namespace evidence::review
