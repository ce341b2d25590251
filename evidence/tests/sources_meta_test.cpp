// The side row of a source on a real database file: the note group and the full-text group
// written apart, the length and origin checks of a supplied text, the record's availability and
// version after set and clear, and the joined text the claim checks read.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/meta.hpp"

namespace sources_meta_test {

namespace {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using ev::SourceRecord;
using ev::TextAvailability;

// Repeats by unit, not by byte, so the result can have more bytes than characters: 200 times "é"
// is 200 characters but 400 bytes in UTF-8. The length cases below depend on that difference.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// googletest builds a new fixture object for each test, so every test starts with its own
// directory and database and may reuse the id "s".
class SourceMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  // Lets go of the context while dir_ still exists, since the database file lies under that
  // directory.
  void TearDown() override { ctx_.reset(); }

  // Stores a record at version 5 rather than a low number, so a test can read off how many record
  // writes followed: 6 after one, 7 after two. The return value is the record as built here, not
  // read back from the store.
  SourceRecord put(std::string id, std::optional<std::string> abstract_text = std::nullopt) {
    SourceRecord r;
    r.id = std::move(id);
    r.title = "Effect of exercise";
    r.abstract_text = std::move(abstract_text);
    // Derived from the abstract because clearing a full text is expected to come back to this same
    // value.
    r.text_availability = r.abstract_text ? TextAvailability::Abstract : TextAvailability::MetadataOnly;
    r.version = 5;
    r.retrieved_at = r.last_checked_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(evidence::db::put(*ctx_, r));
    return r;
  }
  // A failed read marks the test as failed but still returns an empty record, so the caller's next
  // check runs instead of dereferencing nothing.
  SourceRecord get(const std::string& id) {
    auto r = ctx_->store->get<SourceRecord>(id);
    EXPECT_TRUE(r) << id;
    return r ? *r : SourceRecord{};
  }
  // Two outcomes must stay apart: a failed read fails the test here, while an id without a side
  // row comes back as nullopt. A test can therefore take an empty answer to mean that no row
  // exists.
  std::optional<src::SourceMetaRow> row(const std::string& id) {
    auto r = src::meta_row(*ctx_, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  test_support::TempDir dir_{"lumivale-source-meta"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(SourceMetaTest, SuppliedTextLengthInCharacters) {
  put("s");
  // The limit is 200 characters after trimming. The third case is 205 bytes long, but its six
  // outer blanks do not count and 199 remain. The last is 450 bytes but 150 characters, so a check
  // on bytes would wrongly accept it.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {repeat("a", 200), true},
      {repeat("a", 199), false},
      {" \t\n" + repeat("a", 199) + "\r\n ", false},  // blanks around are not counted
      {repeat("é", 200), true},                         // 400 bytes
      {repeat("€", 150), false},                        // 450 bytes
  };
  for (const auto& c : cases) {
    auto r = src::set_fulltext(*ctx_, "s", c.text, "PMC", std::nullopt);
    // The byte size names the failing case; the five sizes are all different (200, 199, 205, 400
    // and 450).
    EXPECT_EQ(bool(r), c.accepted) << c.text.size();
    if (!r) {
      EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
      EXPECT_EQ(r.error().message, "El texto es demasiado corto para ser el artículo completo.");
      EXPECT_EQ(r.error().recovery,
                std::optional<std::string>("Pega el texto completo al que tienes acceso legítimo."));
    }
  }
}

TEST_F(SourceMetaTest, RefusalsWriteNothingAndComeInOrder) {
  put("s");
  // A short text for a missing source reports the missing source.
  auto missing = src::set_fulltext(*ctx_, "nadie", "corto", "", std::nullopt);
  // "corto" has five characters and would fail the length check too, so the message shows that the
  // source is looked up first.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: source");

  // With 300 characters the length check passes, which leaves the origin as the reason for
  // refusal. An origin made of blanks counts as none.
  auto no_origin = src::set_fulltext(*ctx_, "s", repeat("a", 300), " \t ", std::nullopt);
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error().message,
            "Indica de dónde procede el texto (p. ej. «PMC, CC BY 4.0» o «copia institucional»).");
  // Setting a text touches both the side row and the record, so both are checked: no row was
  // created and the version is still 5.
  EXPECT_FALSE(row("s"));
  EXPECT_EQ(get("s").version, 5u);
  // A missing source is an error here, unlike a held source without a text, where clearing
  // succeeds and does nothing.
  EXPECT_FALSE(src::clear_fulltext(*ctx_, "nadie"));
}

TEST_F(SourceMetaTest, SetTwiceThenClear) {
  put("s", "Resumen");
  // The notes go in first so that the set and clear steps below can show they survive. This write
  // does not raise the record's version.
  ASSERT_TRUE(src::set_meta_note(*ctx_, "s", "Declarado", "Resuelto", "Nota"));
  // Has blanks at both ends and a line break inside: trimming must remove the former and keep the
  // latter.
  const std::string text = "  Primera línea\n" + repeat("b", 250) + "\n ";
  auto first = src::set_fulltext(*ctx_, "s", text, "  copia institucional ", std::string("   "));
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ(first->text_availability, TextAvailability::FullText);
  // The version moves by one for each change of the text: 5 to 6 here, 7 after the second set, 8
  // after the clear.
  EXPECT_EQ(first->version, 6u);
  auto r = row("s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fulltext, std::optional<std::string>("Primera línea\n" + repeat("b", 250)));
  EXPECT_EQ(r->fulltext_origin, std::optional<std::string>("copia institucional"));
  // A blank licence is stored as absent, not refused as a blank origin is.
  EXPECT_EQ(r->fulltext_license, std::nullopt);

  // Setting again replaces text, origin and licence together; no clear is needed in between.
  auto second = src::set_fulltext(*ctx_, "s", repeat("c", 200), "PMC", std::string(" CC BY 4.0 "));
  ASSERT_TRUE(second);
  EXPECT_EQ(get("s").version, 7u);
  auto m = src::meta(*ctx_, "s");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_fulltext);
  EXPECT_EQ(m->fulltext_origin, std::optional<std::string>("PMC"));
  EXPECT_EQ(m->fulltext_license, std::optional<std::string>("CC BY 4.0"));
  EXPECT_TRUE(m->fulltext_added_at);
  EXPECT_EQ(m->declared_title, std::optional<std::string>("Declarado"));
  EXPECT_EQ(m->validation_note, std::optional<std::string>("Nota"));
  // The command's answer never carries the text itself.
  EXPECT_EQ(contracts::json::to_value(*m).dump().find("ccc"), std::string::npos);

  auto cleared = src::clear_fulltext(*ctx_, "s");
  ASSERT_TRUE(cleared);
  // The record still has its abstract "Resumen", so availability falls back to Abstract rather
  // than to MetadataOnly.
  EXPECT_EQ(cleared->text_availability, TextAvailability::Abstract);
  EXPECT_EQ(get("s").version, 8u);
  m = src::meta(*ctx_, "s");
  EXPECT_FALSE(m->has_fulltext);
  EXPECT_EQ(m->fulltext_origin, std::nullopt);
  EXPECT_EQ(m->fulltext_added_at, std::nullopt);
  // Clearing empties the full-text group and keeps the row, because the notes live in it.
  EXPECT_EQ(m->resolved_title, std::optional<std::string>("Resuelto"));

  // Cleared again: nothing left to clear, the record stays as it is.
  cleared = src::clear_fulltext(*ctx_, "s");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->version, 8u);
  EXPECT_EQ(get("s").version, 8u);
}

TEST_F(SourceMetaTest, ClearWithoutTextCreatesNoRow) {
  put("bare");
  auto r = src::clear_fulltext(*ctx_, "bare");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, 5u);
  EXPECT_EQ(r->text_availability, TextAvailability::MetadataOnly);
  // Clearing must not leave an empty side row behind for a source that never had one.
  EXPECT_FALSE(row("bare"));

  // Cleared after a full text on a source without abstract: back to METADATA_ONLY.
  ASSERT_TRUE(src::set_fulltext(*ctx_, "bare", repeat("a", 200), "PMC", std::nullopt));
  r = src::clear_fulltext(*ctx_, "bare");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text_availability, TextAvailability::MetadataOnly);
  // Version 5 became 6 with the set and 7 with this clear; the first clear changed nothing and did
  // not count.
  EXPECT_EQ(r->version, 7u);
}

TEST_F(SourceMetaTest, NoteGroupLeavesTheFullTextAlone) {
  put("s");
  ASSERT_TRUE(src::set_fulltext(*ctx_, "s", repeat("a", 200), "PMC", std::string("CC0")));
  ASSERT_TRUE(src::set_meta_note(*ctx_, "s", "D", std::nullopt, "N"));
  // The three values overwrite the group as a whole: nullopt erases what the call before wrote and
  // does not mean "keep".
  ASSERT_TRUE(src::set_meta_note(*ctx_, "s", std::nullopt, std::nullopt, std::nullopt));
  auto r = row("s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->declared_title, std::nullopt);
  EXPECT_EQ(r->validation_note, std::nullopt);
  EXPECT_EQ(r->fulltext, std::optional<std::string>(repeat("a", 200)));
  EXPECT_EQ(r->fulltext_license, std::optional<std::string>("CC0"));
  // Writing the notes changes neither the record nor its version.
  EXPECT_EQ(get("s").version, 6u);

  // A note on a new row leaves its full-text group empty.
  ASSERT_TRUE(src::set_meta_note(*ctx_, "other", "D", "R", "N"));
  auto m = src::meta(*ctx_, "other");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_fulltext);
  EXPECT_EQ(m->resolved_title, std::optional<std::string>("R"));

  m = src::meta(*ctx_, "nadie");
  ASSERT_TRUE(m);
  // An id without a row is answered with every key present and null, not with an error or a
  // shorter object.
  EXPECT_EQ(contracts::json::to_value(*m),
            (nlohmann::json{{"declared_title", nullptr},
                            {"resolved_title", nullptr},
                            {"validation_note", nullptr},
                            {"has_fulltext", false},
                            {"fulltext_origin", nullptr},
                            {"fulltext_license", nullptr},
                            {"fulltext_added_at", nullptr}}));
}

TEST_F(SourceMetaTest, JoinedText) {
  // Absent parts bring no separator of their own: title "T" and full text "F" without an abstract
  // give "T\nF", with no empty line between them.
  const struct {
    src::SourceText text;
    std::string all;
  } cases[] = {
      {{"T", std::nullopt, "F"}, "T\nF"},
      {{"T", std::nullopt, std::nullopt}, "T"},
      {{"", "A", std::nullopt}, "\nA"},
      {{"T", "A", "F"}, "T\nA\nF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.all(), c.all);

  // This copy dates from before the full text was set, so the "f" characters expected below must
  // come from the side row and not from the record passed in.
  auto held = put("s", "A");
  ASSERT_TRUE(src::set_fulltext(*ctx_, "s", repeat("f", 200), "PMC", std::nullopt));
  auto text = src::text_of(*ctx_, held);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->all(), "Effect of exercise\nA\n" + repeat("f", 200));
}

}  // namespace

}  // namespace sources_meta_test
