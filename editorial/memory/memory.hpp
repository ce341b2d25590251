// The editorial memory: the professional's inspectable list of editorial preferences in the
// table `editorial_memory`, written by hand (MANUAL) or learned from verdicts on AI proposals
// (LEARNED), and the style lists that text analysis takes from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace editorial::memory {

using core::context::AppContext;

// Each enumerator has its JSON spelling in the macro call below, so adding or renaming a kind
// means changing both lists together.
enum class EditorialMemoryKind : std::uint8_t {
  PreferredPhrase,
  ForbiddenPhrase,
  Term,
  AcceptedChange,
  RejectedChange,
  Length,
  Audience,
  Montage,
  Topic,
};
LUMI_JSON_ENUM(EditorialMemoryKind, (PreferredPhrase, "PREFERRED_PHRASE"), (ForbiddenPhrase, "FORBIDDEN_PHRASE"),
               (Term, "TERM"), (AcceptedChange, "ACCEPTED_CHANGE"), (RejectedChange, "REJECTED_CHANGE"),
               (Length, "LENGTH"), (Audience, "AUDIENCE"), (Montage, "MONTAGE"), (Topic, "TOPIC"))

enum class EditorialMemoryOrigin : std::uint8_t { Manual, Learned };
LUMI_JSON_ENUM(EditorialMemoryOrigin, (Manual, "MANUAL"), (Learned, "LEARNED"))

struct EditorialMemoryItem {
  std::string id;
  EditorialMemoryKind kind = EditorialMemoryKind::PreferredPhrase;
  // Optional, so an item can exist without being tied to a line.
  std::optional<std::string> line_id;
  std::string key;
  std::string value;
  std::string note;
  EditorialMemoryOrigin origin = EditorialMemoryOrigin::Manual;
  // Starts at 1, so a freshly built item already counts its own first appearance.
  std::uint32_t hits = 1;
  // An absolute moment, while the input carries a number of days; expiry() turns one into the
  // other, and an empty value means the item has no end date.
  std::optional<std::string> expires_at;
  std::string created_at;
  std::string updated_at;
  // Equality covers every field, timestamps and hits included, so two items with the same key and
  // value still differ if one was updated later.
  friend bool operator==(const EditorialMemoryItem&, const EditorialMemoryItem&) = default;
};
LUMI_JSON_RECORD(EditorialMemoryItem, id, kind, line_id, key, value, note, origin, hits, expires_at, created_at,
                 updated_at)

inline constexpr std::string_view kExplanation =
    "Esta memoria es tuya y puedes verla entera. Sirve para señalar expresiones que evitas, reconocer tus términos y "
    "recordar qué cambios aceptas o rechazas. No modifica textos por su cuenta y puedes editarla, vaciarla o "
    "desactivarla cuando quieras.";

struct EditorialMemoryState {
  bool enabled = true;
  std::vector<EditorialMemoryItem> items;
  std::uint32_t expired = 0;
  std::string explanation;
  friend bool operator==(const EditorialMemoryState&, const EditorialMemoryState&) = default;
};
LUMI_JSON_RECORD(EditorialMemoryState, enabled, items, expired, explanation)

struct EditorialMemoryInput {
  std::optional<std::string> id;
  EditorialMemoryKind kind = EditorialMemoryKind::PreferredPhrase;
  std::optional<std::string> line_id;
  std::string key;
  std::string value;
  std::string note;
  // Relative days. Absent and 0 both mean no expiry, and larger values are capped: 5000 is treated
  // as 3650.
  std::optional<std::uint32_t> expires_in_days;
  friend bool operator==(const EditorialMemoryInput&, const EditorialMemoryInput&) = default;
};
// value and note are marked defaulted, so a payload that leaves them out yields empty strings.
LUMI_JSON_RECORD(EditorialMemoryInput, id, kind, line_id, key, (value, defaulted), (note, defaulted), expires_in_days)

struct EditorialMemoryResetArgs {
  bool only_learned = false;
  friend bool operator==(const EditorialMemoryResetArgs&, const EditorialMemoryResetArgs&) = default;
};
// With only_learned left out of the payload the flag reads as false, which is the wider reset, so
// a caller that wants the narrow one must send it.
LUMI_JSON_RECORD(EditorialMemoryResetArgs, (only_learned, defaulted))

struct EditorialMemoryEnabledArgs {
  bool enabled = true;
  friend bool operator==(const EditorialMemoryEnabledArgs&, const EditorialMemoryEnabledArgs&) = default;
};
// Unlike only_learned above, this flag is not marked defaulted, so the default of true in the
// struct is no statement about payloads that omit it.
LUMI_JSON_RECORD(EditorialMemoryEnabledArgs, enabled)

struct EditorialMemoryFeedbackArgs {
  // Starts as false, so feedback built without setting it counts as a rejection.
  bool accepted = false;
  std::string subject_type;
  std::optional<std::string> subject_id;
  std::string before;
  std::string after;
  std::optional<std::string> line_id;
  std::optional<std::string> reason;
  friend bool operator==(const EditorialMemoryFeedbackArgs&, const EditorialMemoryFeedbackArgs&) = default;
};
LUMI_JSON_RECORD(EditorialMemoryFeedbackArgs, accepted, subject_type, subject_id, before, (after, defaulted), line_id,
                 reason)

// What text analysis takes from the voice and the memory.
struct StyleContext {
  std::vector<std::string> forbidden;
  std::vector<std::string> terms;
  std::vector<std::string> preferred;
  // Words per minute; 150 applies until something sets another pace.
  std::uint16_t pace_wpm = 150;
};

inline constexpr std::string_view kEnabledSetting = "editorial.memory_enabled";
inline constexpr std::string_view kMemoryEntity = "editorial_memory";

// The clock the memory reads (now_ts format); tests replace it. Not thread-safe to replace
// while calls run.
using Clock = std::string (*)();
// Clock is a plain function pointer, so a replacement cannot capture state: a test that wants a
// movable time has to keep it in a static or global variable.
void set_clock(Clock clock);

std::string enum_text(EditorialMemoryKind kind);
std::string enum_text(EditorialMemoryOrigin origin);

// Now plus min(days, 3650) whole days; none for none or 0.
std::optional<std::string> expiry(std::optional<std::uint32_t> days);

// The item of a row selected with every column of `editorial_memory`.
contracts::Result<EditorialMemoryItem> row_item(const core::store::Statement& row);

// The origin is a separate argument because the input record has no such field, so a JSON payload
// cannot choose it.
contracts::Result<EditorialMemoryItem> upsert(AppContext& ctx, const EditorialMemoryInput& input,
                                              EditorialMemoryOrigin origin);
contracts::Result<EditorialMemoryState> state(AppContext& ctx);
// Returns a bare bool, so unlike its neighbours it cannot tell the caller that reading the setting
// failed.
bool enabled(AppContext& ctx);
contracts::Result<std::vector<EditorialMemoryItem>> active(AppContext& ctx, const std::optional<std::string>& line_id);
contracts::Result<StyleContext> style_context(AppContext& ctx, const std::optional<std::string>& line_id);

// The commands' operations.
contracts::Result<EditorialMemoryItem> save(AppContext& ctx, const EditorialMemoryInput& input);
contracts::Status remove(AppContext& ctx, std::string_view id);
contracts::Result<std::uint32_t> reset(AppContext& ctx, bool only_learned);
contracts::Result<bool> set_enabled(AppContext& ctx, bool value);
// Two layers to check: the Result carries failure, while an empty optional inside a success means
// that no item came out of this feedback.
contracts::Result<std::optional<EditorialMemoryItem>> feedback(AppContext& ctx, const EditorialMemoryFeedbackArgs& args);

}  // namespace editorial::memory
