// The rules every stored script goes through: repair of its structure, its word and time figures,
// the speaking pace read from the brand voice, and the digest of its content.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/script_records.hpp"
#include "core/context/context.hpp"

namespace editorial::scripts {

inline constexpr std::string_view kDefaultTitle = "Guion sin título";
inline constexpr std::string_view kFirstSceneTitle = "Escena 1";
inline constexpr std::uint16_t kMinPace = 80;
inline constexpr std::uint16_t kMaxPace = 260;
inline constexpr std::uint16_t kDefaultPace = 150;

// At least one scene; scene and block ids unique across the whole script (one shared set; a blank
// or repeated id is replaced, and a block given a new id loses its claims); trimmed titles with the
// default script title; adjacent repeats of a source id dropped; hints with a blank term dropped.
void normalize(contracts::Script& script);

// Word counts and speaking-time estimates of every scene and of the script, in 32-bit floats, at
// the pace clamped to 80..260 words per minute. NOTE blocks count neither words nor pauses.
void recompute(contracts::Script& script, std::uint16_t pace);

// The brand voice's pace when it is 80 or more, else 150; any failure also gives 150.
std::uint16_t pace_wpm(core::context::AppContext& ctx);

// SHA-256 (64 lower-case hex digits) of the title, then per scene its title and notes and per block
// its id, its kind as a quoted JSON string, its text and its source ids joined with ",", all with no
// separator between them.
std::string content_fingerprint(const contracts::Script& script);

}  // namespace editorial::scripts
