// What a piece review reads of a piece and what a sign-off covers: the piece's whole reviewable
// text, the sources it cites anywhere, its current review event and the content hash. All four
// read the record store and write nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

using contracts::Result;
using contracts::evidence::Claim;
using contracts::evidence::ReviewEvent;
using contracts::evidence::ReviewFinding;
using contracts::traits::LinkedDeck;
using core::context::AppContext;

// Title, then the deck lines, the script's plain text and the newest transcript's segments, each
// part after one line feed.
Result<std::string> piece_text(const AppContext& ctx, const contracts::ContentPiece& piece,
                               const std::vector<LinkedDeck>& decks);

// The text a piece's privacy review scans, with the parts of it that show on the piece's timeline.
struct PrivacyText {
  std::string text;
  std::vector<contracts::traits::TimedSpan> spans;
};

// What the piece gives out. A piece with an edit list: its title, the decks' lines, the list's own
// title when it is not the piece's, then the enabled subtitle and title texts the list shows
// within its length (by start time), each a span at its item and time; the session's transcript
// is not part of it (the piece exports only what its list keeps). Any other piece: piece_text().
Result<PrivacyText> privacy_text(const AppContext& ctx, const contracts::ContentPiece& piece,
                                 const std::vector<LinkedDeck>& decks);

// Sources of the claims' links, the decks, the script's blocks and the enabled citation items of
// the edit list; each once, ascending by bytes.
Result<std::vector<std::string>> piece_source_ids(const AppContext& ctx, const contracts::ContentPiece& piece,
                                                  const std::vector<Claim>& claims,
                                                  const std::vector<LinkedDeck>& decks);

// Whether `a` was signed after `b`: signing times compared as instants (texts of one second with
// and without a fraction do not sort as their instants do), byte order when one does not parse,
// then ids.
bool signed_later(const ReviewEvent& a, const ReviewEvent& b);

// The piece's current review event (the latest by signed_later), none when it was never signed.
Result<std::optional<ReviewEvent>> last_event(const AppContext& ctx, const std::string& piece_id);

// The edit list as the hash covers it: [id, tracks, aspect, burn_subtitles] in the record writer's
// compact form, and the list's title as a fifth element when it is not `piece_title` (the
// document holds the piece's title already). The list's title names the exported files and
// heads the companion text, so renaming the list changes the content as a subtitle does.
// Changing how tracks are written changes every hash of a piece with an edit list.
std::string edit_text(const contracts::media::EditDecisionList& edl, std::string_view piece_title);

// The compact content document over already read parts (script text and edit text none when
// missing). Fails only for text that is not UTF-8.
Result<std::string> content_document(const contracts::ContentPiece& piece, const std::optional<std::string>& script_text,
                                     const std::optional<std::string>& edit, const std::vector<Claim>& claims,
                                     const std::vector<ReviewFinding>& findings, const std::vector<LinkedDeck>& decks);

// SHA-256 of the content document, 64 lower-case hex digits.
Result<std::string> content_hash(const AppContext& ctx, const contracts::ContentPiece& piece,
                                 const std::vector<Claim>& claims, const std::vector<ReviewFinding>& findings,
                                 const std::vector<LinkedDeck>& decks);

}  // namespace evidence::review
