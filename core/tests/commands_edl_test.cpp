// Edit decision lists stored through the record store of a real data directory and read back
// through "store.edl" and "store.edls", with their history versions.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "contracts/edl_records.hpp"
#include "core/store/stored_media.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_edl_test {

namespace {

using commands_test::CommandsTest;
using contracts::ErrorCode;
using nlohmann::json;
namespace media = contracts::media;

// Builds a list with two kinds of item, a media clip and a mask, so that nested and tagged values
// go through storage. Only the three ids vary between tests.
media::EditDecisionList edl(std::string id, std::string piece, std::string session) {
  media::EditDecisionList l;
  l.id = std::move(id);
  l.piece_id = std::move(piece);
  l.session_id = std::move(session);
  l.title = "Edición";
  l.aspect = media::AspectPreset::Horizontal16x9;
  // Width and height are taken from the aspect preset, so the three fields agree.
  const auto size = media::frame_size(l.aspect);
  l.width = size.width;
  l.height = size.height;
  // This value has no exact binary form, which lets the tests see how a float comes out once
  // widened to a double.
  l.fps = 29.97f;
  l.duration_ns = 2'000'000'000;
  media::EdlTrack screen{"tr1", media::EdlTrackKind::Screen, "Pantalla", {}, false, false, false};
  media::Media clip;
  // The session is copied from the list because the parameter was moved from above and can no
  // longer be relied on.
  clip.session_id = l.session_id;
  clip.track_id = "t1";
  // Times are in nanoseconds: the clip covers the whole two seconds of the list and the mask below
  // only the first.
  clip.source = {0, 2'000'000'000};
  clip.placement = media::NormRect{0.79, 0.62, 0.18, 0.32};
  clip.shape = media::WebcamShape::Circle;
  clip.gain_db = -3.5f;
  screen.items.push_back({"i1", {0, 2'000'000'000}, clip, true});
  media::EdlTrack masks{"tr2", media::EdlTrackKind::Masks, "", {}, false, false, true};
  media::Mask mask;
  mask.effect = media::MaskEffect::Pixelate;
  mask.x = {{0, 0.1, media::Easing::Linear}};
  mask.strength = 0.8f;
  mask.needs_manual_review = true;
  masks.items.push_back({"i2", {0, 1'000'000'000}, mask, false});
  // The tracks are copied here, so their items must be added before this line; later changes to
  // the local tracks would not reach the list.
  l.tracks = {screen, masks};
  l.audio.noise_reduction = 0.05f;
  l.created_at = l.updated_at = "2025-01-01T00:00:00Z";
  return l;
}

class EdlReads : public CommandsTest {
 protected:
  // Writes through the record store and not through the router, since the commands under test only
  // read. A failed check ends this helper but not the test that called it.
  void put(const media::EditDecisionList& l) {
    auto st = ctx_->store->put(l);
    ASSERT_TRUE(st) << st.error().display() << " " << st.error().detail.value_or("");
  }
  // The ids are sorted so that the tests depend on which records a list holds and not on their
  // order.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["id"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(EdlReads, ListsStoredAndReadBackByPieceAndSession) {
  const auto first = edl("L1", "P1", "S1");
  put(first);
  put(edl("L2", "P1", "S2"));
  put(edl("L3", "P2", "S2"));

  json one = ok("store.edl", {{"id", "L1"}});
  EXPECT_EQ(one, contracts::json::to_value(first));
  // The stored float is widened and not rounded back: 29.97f reads as 29.969999313354492, and a
  // page comparing it with 29.97 would see a difference.
  EXPECT_EQ(one["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(one["audio"]["noise_reduction"].get<double>(), 0.05000000074505806);
  EXPECT_TRUE(one["clip_candidate_id"].is_null());
  // An item's kind is one flat object: the "type" tag stands beside the clip's or the mask's own
  // fields.
  EXPECT_EQ(one["tracks"][0]["items"][0]["kind"]["type"], "MEDIA");
  EXPECT_EQ(one["tracks"][0]["items"][0]["kind"]["shape"], "CIRCLE");
  EXPECT_TRUE(one["tracks"][0]["items"][0]["kind"]["crop"].is_null());
  EXPECT_EQ(one["tracks"][1]["items"][0]["kind"]["strength"].get<double>(), 0.800000011920929);
  // The row holds exactly the compact text.
  auto back = ctx_->store->get<media::EditDecisionList>("L1");
  ASSERT_TRUE(back);
  // The typed read must also give back an equal record, so nothing is lost between record and text
  // in either direction.
  EXPECT_EQ(*back, first);

  EXPECT_EQ(ids(ok("store.edls", {{"key", "piece_id"}, {"value", "P1"}})), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(ids(ok("store.edls", {{"key", "session_id"}, {"value", "S2"}})), (std::vector<std::string>{"L2", "L3"}));
  // A filter that matches nothing gives an empty array, not an error.
  EXPECT_EQ(ok("store.edls", {{"key", "session_id"}, {"value", "S9"}}), json::array());
  EXPECT_EQ(ok("store.edls").size(), 3u);
  EXPECT_EQ(ok("store.edls", {{"limit", 2}}).size(), 2u);

  // The title is a field of the record but not a key column, so filtering by it is an error
  // instead of an empty answer.
  auto undeclared = err("store.edls", {{"key", "title"}, {"value", "x"}});
  EXPECT_EQ(undeclared.code, ErrorCode::Internal);
  auto missing = err("store.edl", {{"id", "nada"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: edl");
  expect_invalid_args("store.edl", json::object());
}

TEST_F(EdlReads, DamagedRowIsIntegrityForTheReadAndEveryListHoldingIt) {
  put(edl("L1", "P1", "S1"));
  // A kind tag outside the twelve, deep inside an otherwise well-formed list.
  std::string text = contracts::json::to_text(edl("roto", "P5", "S5"));
  // The search includes the quotes, so 7 is five letters plus two. The replacement has the same
  // length and leaves the JSON well-formed; only the tag is wrong.
  const auto at = text.find("\"MEDIA\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "\"media\"");
  // The row is inserted by SQL because the store writes typed records and could not produce this
  // tag. The text can be pasted between single quotes because it contains none.
  sql("INSERT INTO edls(id, piece_id, session_id, data, created_at, updated_at) VALUES ('roto', 'P5', 'S5', '" + text +
      "', '2025-01-01', '2025-01-01')");
  // The damaged row is met in three ways: by its id, in the unfiltered list and in the list of its
  // own piece. Each must fail as a whole instead of leaving the row out.
  for (const auto& [name, args] : std::vector<std::pair<const char*, json>>{
           {"store.edl", {{"id", "roto"}}},
           {"store.edls", nullptr},
           {"store.edls", {{"key", "piece_id"}, {"value", "P5"}}}}) {
    auto e = err(name, args);
    EXPECT_EQ(e.code, ErrorCode::Integrity) << name;
    EXPECT_EQ(e.message, "Un registro guardado no tiene el formato esperado.");
    const std::string detail = e.detail.value_or("");
    // The detail starts with the table's name and then gives the reader's message, so a maintainer
    // can find the table and the position of the damage.
    EXPECT_EQ(detail.rfind("edls: unknown variant `media`, expected one of `MEDIA`, ", 0), 0u) << detail;
    EXPECT_NE(detail.find(" at line 1 column "), std::string::npos) << detail;
  }
  // The other lists still read.
  EXPECT_EQ(ids(ok("store.edls", {{"key", "piece_id"}, {"value", "P1"}})), std::vector<std::string>{"L1"});
}

TEST_F(EdlReads, HistoryVersionsKeepTheTextAndABadOneIsInvalidInput) {
  const auto l = edl("L1", "P1", "S1");
  put(l);
  // The first snapshot of an entity gets version 1, the number asked for below.
  auto v1 = ctx_->store->snapshot(media::kEdlEntity, "L1", "Guardado", l);
  ASSERT_TRUE(v1) << v1.error().display();
  auto read = ctx_->store->history_snapshot<media::EditDecisionList>(media::kEdlEntity, "L1", 1);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, l);
  // Cutting the last character removes the closing brace, so the snapshot no longer parses.
  sql("UPDATE entity_history SET snapshot = substr(snapshot, 1, length(snapshot) - 1) WHERE entity_type = 'edl'");
  auto bad = ctx_->store->history_snapshot<media::EditDecisionList>(media::kEdlEntity, "L1", 1);
  ASSERT_FALSE(bad);
  // A damaged history version is reported as InvalidInput, while a damaged row of the main table
  // is Integrity. Callers that tell the two apart rely on this.
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(bad.error().message, "Los datos no tienen el formato esperado.");
}

TEST_F(EdlReads, NonFiniteValuesAreRefusedBeforeAnyRowIsWritten) {
  auto l = edl("L1", "P1", "S1");
  // JSON has no form for infinity, so the record could not be read back once written. The store
  // refuses it, and the NotFound below confirms that no row was left behind.
  l.fps = std::numeric_limits<float>::infinity();
  auto st = ctx_->store->put(l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(err("store.edl", {{"id", "L1"}}).code, ErrorCode::NotFound);
}

}  // namespace

}  // namespace commands_edl_test
