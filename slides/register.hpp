// The slides area's part of the application's start-up.
#pragma once

#include <memory>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace slides {

// Opens the upload store in "cache/laminas-subidas" (leftover ".parte" files removed; a folder that
// cannot be made is the error and registers nothing), builds the shared state, places `Links` in
// the deck-links slot, adds the capability source and registers the "slides." commands in their
// fixed order. (`register` is a C++ keyword.)
//
// The pieces it registers: `slides/storage/decks.hpp` writes a deck's row, search entry and "deck"
// event; a save validates, then reads the row, checks the revision and the images and updates in
// one write transaction (so it neither passes a concurrent save of the same revision nor undoes a
// piece link), with search entry, event and optional history version after the commit; the piece
// link re-reads, compares and updates in one write transaction, then writes the USER_APPROVED audit
// line and the "deck"/"deck_link" events. `slides/files/uploads.hpp` keeps at most 32 open
// transfers, dropped after 1800 s idle, with a running SHA-256 and appends through the descriptor
// opened at begin; a failed append drops the transfer and a finish checks the digest and that the
// part file still holds the bytes received. `slides/files/place.hpp` names files (stems, 200 bytes
// at a code-point boundary, free names) and places a flushed hidden copy by linking it to the first
// free name, so no placement replaces a file. Export batches live under "exportaciones/laminas"
// with "-BORRADOR" names, one manifest per batch, then EXPORT_COMPLETED and "deck_export".
contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router);

}  // namespace slides
