// Small synthetic records for the JSON dialect tests and its fuzz target (not used by the program).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace jsontest {

// Stands on its own and also nested, as the optional inner of Holder.
struct Replacement {
  std::string from;
  std::string to;
  friend bool operator==(const Replacement&, const Replacement&) = default;
};
LUMI_JSON_RECORD(Replacement, from, to)
LUMI_JSON_EXTERN(Replacement)

enum class Level { Low, Mid, High };
// The wire strings are upper case and are listed apart from the enumerator names, so renaming an
// enumerator leaves the JSON as it was.
LUMI_JSON_ENUM(Level, (Low, "LOW"), (Mid, "MID"), (High, "HIGH"))

enum class Pick { First, Third };
LUMI_JSON_ENUM(Pick, (First, "FIRST"), (Third, "THIRD"))

struct Sample {
  bool flag = false;
  std::uint32_t count = 0;
  // Declared without omit_absent, unlike the optional texts of ErrorLike, so the two records cover
  // both ways to treat an absent value.
  std::optional<std::string> note;
  std::vector<std::int32_t> list;
  Level level = Level::Low;
  friend bool operator==(const Sample&, const Sample&) = default;
};
LUMI_JSON_RECORD(Sample, flag, count, note, list, level)
LUMI_JSON_EXTERN(Sample)

enum class Code { Io, Internal };
LUMI_JSON_ENUM(Code, (Io, "IO"), (Internal, "INTERNAL"))

// The shape of the application error: absent texts left out, a defaulted flag.
struct ErrorLike {
  Code code = Code::Internal;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> recovery;
  bool retryable = false;
  friend bool operator==(const ErrorLike&, const ErrorLike&) = default;
};
// The first two fields are plain; only the two optionals carry omit_absent. The default given for
// retryable repeats the member's initializer, so keep the two in step.
LUMI_JSON_RECORD(ErrorLike, code, message, (detail, omit_absent), (recovery, omit_absent),
                 (retryable, default_value(false)))
LUMI_JSON_EXTERN(ErrorLike)

// Arguments whose positional form may leave off its last two fields.
struct ListArgs {
  std::string filter;
  std::optional<std::uint32_t> limit;
  bool include_archived = false;
  friend bool operator==(const ListArgs&, const ListArgs&) = default;
};
// The tail of 2 counts from the end of the field list and covers limit and include_archived, so
// filter stays outside it. Adding or reordering fields changes which ones the count covers.
LUMI_JSON_RECORD_X(ListArgs, positional_tail(2), filter, limit, (include_archived, defaulted))
LUMI_JSON_EXTERN(ListArgs)

struct Renamed {
  std::string kind;
  // Deliberately unlike the default_value in the codec below: a label of "x" comes from
  // construction, one of "sin nombre" from the codec.
  std::string label = "x";
  friend bool operator==(const Renamed&, const Renamed&) = default;
};
// The member is kind but its JSON key is "type"; label keeps its own name as key.
LUMI_JSON_RECORD(Renamed, (kind, rename("type")), (label, default_value("sin nombre")))
LUMI_JSON_EXTERN(Renamed)

struct NoArgs {
  friend bool operator==(const NoArgs&, const NoArgs&) = default;
};
// The empty field list is the edge case here: a record with no keys at all.
LUMI_JSON_RECORD(NoArgs)
LUMI_JSON_EXTERN(NoArgs)

struct Floats {
  float f32 = 0;
  double f64 = 0;
  // Floating-point members compare by value, so a record holding NaN is not equal even to its own
  // copy, while -0.0 equals 0.0. A test of the sign of zero has to look at the text.
  friend bool operator==(const Floats&, const Floats&) = default;
};
LUMI_JSON_RECORD(Floats, f32, f64)
LUMI_JSON_EXTERN(Floats)

struct Widths {
  // Signed and unsigned at 8, 16, 32 and 64 bits, so each range limit has a field. The 64-bit ones
  // can hold integers above 2^53, which a double can't represent exactly.
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  friend bool operator==(const Widths&, const Widths&) = default;
};
LUMI_JSON_RECORD(Widths, i8, i16, i32, i64, u8, u16, u32, u64)
LUMI_JSON_EXTERN(Widths)

struct Holder {
  std::string name;
  // Comparing two of these treats an integer and a float of the same value as equal, so 1 and 1.0
  // don't tell two records apart.
  nlohmann::json value;
  // The map iterates in key order, whatever the order of insertion.
  std::map<std::string, Level> levels;
  std::optional<Replacement> inner;
  contracts::json::DecimalSeconds at;
  friend bool operator==(const Holder&, const Holder&) = default;
};
LUMI_JSON_RECORD(Holder, name, value, levels, inner, at)
LUMI_JSON_EXTERN(Holder)

// A value kept as the text it was read from.
struct Stash {
  std::string key;
  contracts::json::RawJson value;
  friend bool operator==(const Stash&, const Stash&) = default;
};
LUMI_JSON_RECORD(Stash, key, value)
LUMI_JSON_EXTERN(Stash)

// Internally tagged union.
struct TextLoc {
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  friend bool operator==(const TextLoc&, const TextLoc&) = default;
};
LUMI_JSON_RECORD(TextLoc, char_start, char_end)
LUMI_JSON_EXTERN(TextLoc)
struct FrameLoc {
  std::string asset_id;
  // Nanoseconds need the 64 bits: a signed 32-bit count would run out after about 2.1 seconds.
  std::int64_t at_ns = 0;
  std::optional<float> confidence;
  friend bool operator==(const FrameLoc&, const FrameLoc&) = default;
};
LUMI_JSON_RECORD(FrameLoc, asset_id, at_ns, confidence)
LUMI_JSON_EXTERN(FrameLoc)
struct TranscriptLoc {
  std::string segment_id;
  friend bool operator==(const TranscriptLoc&, const TranscriptLoc&) = default;
};
LUMI_JSON_RECORD(TranscriptLoc, segment_id)
LUMI_JSON_EXTERN(TranscriptLoc)
using Location = std::variant<TextLoc, FrameLoc, TranscriptLoc>;
// The tag shares one object with the fields of the chosen record, so no alternative may have a
// field whose key is "type". A default-constructed Location holds the first alternative, TextLoc.
LUMI_JSON_UNION_INTERNAL(Location, "type", (TextLoc, "TEXT"), (FrameLoc, "FRAME"), (TranscriptLoc, "TRANSCRIPT"))
LUMI_JSON_EXTERN(Location)

// Adjacently tagged union.
struct EntityChanged {
  std::string entity;
  std::string id;
  friend bool operator==(const EntityChanged&, const EntityChanged&) = default;
};
LUMI_JSON_RECORD(EntityChanged, entity, id)
LUMI_JSON_EXTERN(EntityChanged)
struct Connectivity {
  bool online = false;
  friend bool operator==(const Connectivity&, const Connectivity&) = default;
};
LUMI_JSON_RECORD(Connectivity, online)
LUMI_JSON_EXTERN(Connectivity)
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
LUMI_JSON_RECORD(Shutdown)
LUMI_JSON_EXTERN(Shutdown)
using Event = std::variant<EntityChanged, Connectivity, Shutdown>;
// The record sits under its own "payload" key, so its field names can't collide with the tag.
// Shutdown has no fields and so covers the alternative that has nothing to carry.
LUMI_JSON_UNION_ADJACENT(Event, "type", "payload", (EntityChanged, "ENTITY_CHANGED"),
                         (Connectivity, "CONNECTIVITY_CHANGED"), (Shutdown, "SHUTDOWN"))
LUMI_JSON_EXTERN(Event)

struct Report {
  // Puts both kinds of union inside containers: one as list elements, the other as an optional.
  std::vector<Location> locations;
  std::optional<Event> last;
  friend bool operator==(const Report&, const Report&) = default;
};
LUMI_JSON_RECORD(Report, locations, last)
LUMI_JSON_EXTERN(Report)

}  // namespace jsontest
