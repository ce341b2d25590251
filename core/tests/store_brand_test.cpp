// Scripts and brand profiles kept by the record store on a real database file.
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/brand_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/store/store.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_script.hpp"
#include "core/tests/store_fixture.hpp"

namespace store_brand_test {

using contracts::BrandProfile;
using contracts::ErrorCode;
using contracts::Scene;
using contracts::Script;
using contracts::ScriptBlock;
using contracts::ScriptBlockKind;
using contracts::ScriptStatus;
using core::store::RecordStore;
using store_test::exec;
using store_test::scalar;

namespace {

class StoreBrand : public store_test::RecordStoreTest {
 protected:
  // Changes only the data column, behind the store's back, so key columns and search entry stay as
  // the last save left them. The row must already exist, since an UPDATE creates none. The table
  // name is joined into the SQL because SQLite cannot bind identifiers; the JSON and the id are
  // bound, so quotes in them need no escaping.
  void set_data(const std::string& table, const std::string& id, const std::string& data) {
    auto lease = pool->acquire();
    auto st = core::store::Statement::prepare(**lease, "UPDATE " + table + " SET data = ? WHERE id = ?");
    ASSERT_TRUE(st && st->bind(1, std::string_view(data)) && st->bind(2, std::string_view(id)) && st->run());
  }
};

// Builds a complete script whose only varying parts are the id and the two optional keys. The
// status is not set, so the tests that expect DRAFT rely on the default of the record.
Script script(std::string id, std::optional<std::string> project, std::optional<std::string> line) {
  Script s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.line_id = std::move(line);
  s.title = "Ictus: los primeros minutos";
  s.kind = contracts::PieceKind::ShortVideoVertical;
  s.audience = contracts::Audience::GeneralPublic;
  // The blocks cover the cases of the search body: b1 has blanks at both ends, b2 holds nothing
  // but blanks, one of them the ideographic space U+3000, and b3 is a note with real text.
  // Trimming that knew only ASCII blanks would leave b2 in the body.
  s.scenes = {Scene{"sc1", "Escena 1",
                    {ScriptBlock{"b1", ScriptBlockKind::Hook, "  Cada minuto cuenta.\n", {}, {}, 800u, {}},
                     ScriptBlock{"b2", ScriptBlockKind::Note, " \u3000 ", {}, {}, std::nullopt, {}},
                     ScriptBlock{"b3", ScriptBlockKind::Note, "Mirar a cámara", {}, {}, std::nullopt, {}}},
                    4.5f, "tono sereno"},
              Scene{"sc2", "Cierre", {ScriptBlock{"b4", ScriptBlockKind::Closing, "Llama al 112.", {}, {}, {}, {}}},
                    1.25f, ""}};
  // The totals are set by hand to agree with the scenes: 4.5 + 1.25 = 5.75 seconds, and 3 words in
  // the hook plus 3 in the closing give 6, without the note. These fractions are exact in binary.
  s.estimated_seconds = 5.75f;
  s.word_count = 6;
  s.created_at = "2024-05-01T10:00:00Z";
  s.updated_at = "2024-05-01T10:00:00Z";
  return s;
}

}  // namespace

TEST_F(StoreBrand, ScriptRowKeysAndSearchEntry) {
  const Script s = script("s1", "p1", std::nullopt);
  ASSERT_TRUE(store->put(s));
  EXPECT_EQ(take_events(), std::vector<std::string>{"script:s1"});
  EXPECT_EQ(text("SELECT data FROM scripts WHERE id = 's1'"), contracts::json::to_text(s));
  EXPECT_EQ(text("SELECT project_id FROM scripts WHERE id = 's1'"), "p1");
  // The helper shows NULL as "<null>", so this tells an absent line apart from one stored as empty
  // text.
  EXPECT_EQ(text("SELECT line_id FROM scripts WHERE id = 's1'"), "<null>");
  EXPECT_EQ(text("SELECT status FROM scripts WHERE id = 's1'"), "DRAFT");
  EXPECT_EQ(text("SELECT title FROM search_index WHERE entity_type = 'script' AND entity_id = 's1'"),
            "Ictus: los primeros minutos");
  // Blocks trimmed, blank ones left out, NOTE blocks included, scene titles and notes not.
  EXPECT_EQ(text("SELECT body FROM search_index WHERE entity_type = 'script' AND entity_id = 's1'"),
            "Cada minuto cuenta.\n\nMirar a cámara\n\nLlama al 112.");
  EXPECT_EQ(text("SELECT project_id FROM search_index WHERE entity_type = 'script' AND entity_id = 's1'"), "p1");

  auto found = store->find<Script>("s1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, s);
  // Ids are matched with their case. An unknown id is a successful read holding an empty optional,
  // hence the dereference before the check.
  EXPECT_FALSE(*store->find<Script>("S1"));

  // A later save replaces the key columns and the search entry, and keeps the row's creation time.
  const std::string created = text("SELECT created_at FROM scripts WHERE id = 's1'");
  Script changed = s;
  // Dropping the project and adding a line in one save covers both directions: a key column going
  // from a value to NULL and another going from NULL to a value.
  changed.project_id.reset();
  changed.line_id = "l1";
  changed.status = ScriptStatus::Archived;
  // With each block blank the search body becomes empty text, not NULL, and the entry itself stays
  // in the index.
  for (auto& scene : changed.scenes)
    for (auto& block : scene.blocks) block.text = "   ";
  ASSERT_TRUE(store->put(changed));
  EXPECT_EQ(text("SELECT created_at FROM scripts WHERE id = 's1'"), created);
  EXPECT_EQ(text("SELECT project_id FROM scripts WHERE id = 's1'"), "<null>");
  EXPECT_EQ(text("SELECT line_id FROM scripts WHERE id = 's1'"), "l1");
  EXPECT_EQ(text("SELECT status FROM scripts WHERE id = 's1'"), "ARCHIVED");
  EXPECT_EQ(text("SELECT body FROM search_index WHERE entity_type = 'script' AND entity_id = 's1'"), "");
  EXPECT_EQ(text("SELECT project_id FROM search_index WHERE entity_type = 'script' AND entity_id = 's1'"), "<null>");
  // The count has no filter on the entity type, so a second entry left behind by the first save
  // would show up as 2.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 's1'"), 1);
  EXPECT_EQ(**store->find<Script>("s1"), changed);
}

TEST_F(StoreBrand, ScriptsListedByTheirKeyColumnsOnly) {
  ASSERT_TRUE(store->put(script("a", "p1", "l1")));
  ASSERT_TRUE(store->put(script("b", "p1", std::nullopt)));
  Script approved = script("c", "p2", "l1");
  approved.status = ScriptStatus::Approved;
  ASSERT_TRUE(store->put(approved));

  struct Case {
    const char* column;
    const char* value;
    std::vector<std::string> ids;
  };
  exec(*pool, "UPDATE scripts SET updated_at = '2030-01-01T00:00:00Z'");  // ties: greater id first
  // Scripts a and b share project p1, a and c share line l1, and only c is approved. The
  // lower-case "draft" matches no row, which is a success with an empty list and not an error.
  for (const auto& c : {Case{"project_id", "p1", {"b", "a"}}, Case{"line_id", "l1", {"c", "a"}},
                        Case{"status", "DRAFT", {"b", "a"}}, Case{"status", "APPROVED", {"c"}},
                        Case{"status", "draft", {}}}) {
    auto listed = store->list_by<Script>(c.column, c.value);
    ASSERT_TRUE(listed) << c.column;
    std::vector<std::string> ids;
    for (const auto& s : *listed) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.column << " " << c.value;
  }
  // The title and the id are stored too, yet only declared keys can be used for listing. "Status"
  // is refused because of its capital letter, although SQLite ignores case in column names, so the
  // check is made by the store itself.
  for (const char* column : {"title", "series_id", "id", "Status"}) {
    auto r = store->list_by<Script>(column, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(*r.error().detail, std::string("clave no indexada en scripts: ") + column);
  }
}

TEST_F(StoreBrand, ScriptHistoryAndDamagedRows) {
  Script s = script("s1", std::nullopt, std::nullopt);
  ASSERT_TRUE(store->put(s));
  // The snapshot receives the record to keep, and the returned version number starts at 1 for a
  // script without history.
  auto v1 = store->snapshot(contracts::kScriptEntity, s.id, "Versión inicial", s);
  ASSERT_TRUE(v1);
  EXPECT_EQ(*v1, 1);
  auto back = store->history_snapshot<Script>(contracts::kScriptEntity, s.id, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // A script whose estimate is not finite would not read back: it is refused before writing.
  Script broken = s;
  broken.scenes[0].estimated_seconds = std::numeric_limits<float>::infinity();
  auto refused = store->put(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
  // The refused save leaves the earlier row as it was.
  EXPECT_EQ(**store->find<Script>("s1"), s);

  take_events();
  const std::string good = text("SELECT data FROM scripts WHERE id = 's1'");
  // Three kinds of damage: a stray character after the document, a missing closing brace, and
  // well-formed JSON whose status is not a known value. Each iteration starts from the good text,
  // so the faults do not pile up.
  for (const std::string& damaged : {good + "x", good.substr(0, good.size() - 1),
                                     [&] {
                                       std::string t = good;
                                       // The 7 characters replaced are the five letters of DRAFT
                                       // and its two quotes. Matching the quotes keeps the search
                                       // to a whole JSON string.
                                       t.replace(t.find("\"DRAFT\""), 7, "\"draft\"");
                                       return t;
                                     }()}) {
    set_data("scripts", "s1", damaged);
    auto r = store->find<Script>("s1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Integrity);
    EXPECT_EQ(r.error().message, "Un registro guardado no tiene el formato esperado.");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the detail must begin with the table name.
    EXPECT_EQ(r.error().detail->rfind("scripts: ", 0), 0u) << *r.error().detail;
  }
  // A line break after the document is plain JSON whitespace and is accepted, unlike the "x"
  // above. Putting good text back is enough to make the row readable again.
  set_data("scripts", "s1", good + "\n");
  EXPECT_TRUE(store->find<Script>("s1"));
}

TEST_F(StoreBrand, BrandProfileIsOneDocumentPerIdentity) {
  EXPECT_FALSE(*store->find<BrandProfile>("id1"));  // nothing until the first save

  BrandProfile p = contracts::fresh_brand_profile("id1", "Marta Ruiz", "2024-05-01T10:00:00Z");
  // 7.3 has no exact binary form, so the equality after reading holds only if the number is
  // written with enough digits to give back the same float.
  p.visual.safe_margin_pct = 7.3f;
  p.voice.pace_wpm = 160;
  ASSERT_TRUE(store->put(p));
  EXPECT_EQ(take_events(), std::vector<std::string>{"brand_profile:id1"});
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM brand_profiles"), 1);
  EXPECT_EQ(text("SELECT id FROM brand_profiles"), "id1");
  EXPECT_EQ(text("SELECT data FROM brand_profiles WHERE id = 'id1'"), contracts::json::to_text(p));
  // Nothing else was saved in this database, so a total of 0 shows that profiles get no search
  // entry.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index"), 0);
  EXPECT_EQ(**store->find<BrandProfile>("id1"), p);
  EXPECT_FALSE(*store->find<BrandProfile>("other"));

  // A save replaces the whole document; the row's creation time stays.
  const std::string created = text("SELECT created_at FROM brand_profiles WHERE id = 'id1'");
  p.occupation = "Neuróloga";
  p.focus_areas.push_back(contracts::FocusArea{"fa1", "Ictus", contracts::FocusAreaKind::Topic, {}, {"ictus"}, true,
                                               std::nullopt, std::nullopt, "t0", "t1"});
  ASSERT_TRUE(store->put(p));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM brand_profiles"), 1);
  EXPECT_EQ(text("SELECT created_at FROM brand_profiles WHERE id = 'id1'"), created);
  EXPECT_EQ(**store->find<BrandProfile>("id1"), p);

  // The row id already is the identity, so profiles are found by id and the identity is not
  // offered as a key for listing.
  auto by = store->list_by<BrandProfile>("identity_id", "id1");
  ASSERT_FALSE(by);
  EXPECT_EQ(*by.error().detail, "clave no indexada en brand_profiles: identity_id");
}

TEST_F(StoreBrand, OlderAndDamagedProfileDocuments) {
  BrandProfile p = contracts::fresh_brand_profile("id1", "Marta", "2024-05-01T10:00:00Z");
  ASSERT_TRUE(store->put(p));
  // Imitates a document saved without four of the fields. It can equal p because a fresh profile
  // still holds the same values that a missing field reads as.
  nlohmann::json older = contracts::json::parse_value(text("SELECT data FROM brand_profiles")).value();
  for (const char* k : {"occupation", "focus_areas", "onboarding_completed_at", "name_image_consent_at"})
    older.erase(k);
  set_data("brand_profiles", "id1", contracts::json::write_value(older) + "\n");
  EXPECT_EQ(**store->find<BrandProfile>("id1"), p);

  struct Case {
    std::string data;
    std::string detail;
  };
  const std::string good = contracts::json::to_text(p);
  // Both variants start from the shortened document, so they also lack the optional fields and
  // still fail only for the change made here. Together they show that occupation may be missing
  // but may not be null.
  nlohmann::json no_voice = older;
  no_voice.erase("voice");
  nlohmann::json null_occupation = older;
  null_occupation["occupation"] = nullptr;
  // The column is the first one after the complete document: if that document were 10 bytes long,
  // the extra "{" would be at column 11.
  for (const auto& c : {Case{good + "{}", "brand_profiles: trailing characters at line 1 column " +
                                              std::to_string(good.size() + 1)},
                        Case{contracts::json::write_value(no_voice), "brand_profiles: missing field `voice`"},
                        Case{contracts::json::write_value(null_occupation),
                             "brand_profiles: invalid type: null, expected a string"}}) {
    set_data("brand_profiles", "id1", c.data);
    auto r = store->find<BrandProfile>("id1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Integrity);
    // Only the beginning is compared, so anything the reader adds after it does not matter.
    EXPECT_EQ(r.error().detail->rfind(c.detail, 0), 0u) << *r.error().detail;
  }

  BrandProfile broken = p;
  // The bad number sits two levels down, so the check before writing must reach nested parts of
  // the profile and not just its top fields.
  broken.visual.subtitle_style.size_rel = std::numeric_limits<float>::quiet_NaN();
  auto refused = store->put(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
}

}  // namespace store_brand_test
