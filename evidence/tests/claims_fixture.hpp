// A real application context on a migrated temporary database with the claim commands
// registered, and seeding helpers for sources (with a supplied full text), scripts, pieces,
// transcripts, edit lists and claims, plus reads of the database and of the change events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/edl_records.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/events/bus.hpp"
#include "core/projects/projects.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "core/tests/query_texts.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/claims/commands.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/db.hpp"
#include "evidence/text.hpp"

namespace claims_test {

namespace ce = contracts::evidence;
using ce::Claim;
using ce::ClaimKind;
using ce::SourceRecord;
using json = nlohmann::json;

// Input for one script block in put_script. The id is kept as given, so a test can name the block
// later, and source_ids may be left out for a block that cites nothing.
struct Block {
  std::string id;
  std::string text;
  std::vector<std::string> source_ids = {};
};

// Input for one transcript segment. It carries no id because put_transcript numbers the segments
// by position.
struct Segment {
  std::int64_t start_ns;
  std::int64_t end_ns;
  std::string text;
};

// Base fixture for the claim tests. Helpers that return void use ASSERT and leave early on
// failure. Those that return a value use EXPECT, since a gtest ASSERT can only sit in a void
// function, so they record the failure and still return something usable.
class ClaimsTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it first, because ctx_ is null until it has
  // run. The ASSERT stops before the failed result is dereferenced.
  void SetUp() override {
    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    // Secrets go to a store held in memory, so a test does not depend on secrets kept on the
    // machine.
    options.secrets = std::make_shared<core::secrets::MemorySecretStore>();
    auto ctx = core::context::AppContext::init(options);
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    evidence::claims::register_commands(router_);
  }
  // Drops the fixture's reference to the context while dir_ still exists, so it does not outlive
  // the directory that holds its data.
  void TearDown() override { ctx_.reset(); }

  // ---- seeding ----

  SourceRecord put_source(const std::string& id, std::uint32_t version, const std::string& title,
                          std::optional<std::string> abstract_text = std::nullopt,
                          contracts::EvidenceType type = contracts::EvidenceType::Unknown,
                          std::optional<std::string> doi = std::nullopt,
                          std::optional<std::string> pmid = std::nullopt) {
    SourceRecord r;
    r.id = id;
    r.provider = ce::SourceProvider::Crossref;
    r.title = title;
    r.journal = "BMJ";
    r.year = 2021;
    r.doi = std::move(doi);
    r.pmid = std::move(pmid);
    r.abstract_text = std::move(abstract_text);
    r.evidence_type = type;
    r.version = version;
    r.validation_status = ce::SourceValidationStatus::Validated;
    r.validation_level = ce::ValidationLevel::ExistenceMetadata;
    // One fixed timestamp serves both fields, so stored records do not vary with the clock.
    r.retrieved_at = r.last_checked_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(evidence::db::put(*ctx_, r));
    return r;
  }

  // Writes the row with direct SQL, separately from the source record that put_source stores. An
  // absent fulltext or note is passed on as an empty optional, which is distinct from an empty
  // text.
  void put_meta(const std::string& source_id, std::optional<std::string> fulltext,
                std::optional<std::string> note = std::nullopt) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    auto st = core::store::Statement::prepare(
        **lease,
        "INSERT INTO evidence_source_meta(source_id, validation_note, fulltext, updated_at) VALUES (?,?,?,'x')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(source_id, note, fulltext));
    ASSERT_TRUE(st->run());
  }

  void put_script(const std::string& id, const std::vector<std::vector<Block>>& scenes) {
    contracts::Script s;
    s.id = id;
    s.title = "Guion";
    int n = 0;
    for (const auto& blocks : scenes) {
      contracts::Scene scene;
      // Scene ids come from the script id and a counter starting at 1: script "g" with two scenes
      // gets "g-scene-1" and "g-scene-2".
      scene.id = id + "-scene-" + std::to_string(++n);
      for (const auto& b : blocks) {
        contracts::ScriptBlock block;
        block.id = b.id;
        block.text = b.text;
        block.source_ids = b.source_ids;
        scene.blocks.push_back(std::move(block));
      }
      s.scenes.push_back(std::move(scene));
    }
    s.created_at = s.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(s));
  }

  // Creates the project on first use and caches its id, so all pieces of one test share it. If
  // creation fails, the test is marked failed, the returned id is empty and the next call tries
  // again.
  std::string project() {
    if (project_id_.empty()) {
      auto p = core::projects::create(*ctx_->db, *ctx_->paths, "Cardio", "", std::nullopt, std::nullopt);
      EXPECT_TRUE(p) << (p ? "" : p.error().log_text());
      if (p) project_id_ = p->id;
    }
    return project_id_;
  }

  contracts::ContentPiece put_piece(const std::string& id, std::optional<std::string> script_id,
                                    std::optional<std::string> session_id = std::nullopt,
                                    std::optional<std::string> edl_id = std::nullopt) {
    contracts::ContentPiece piece;
    piece.id = id;
    // Calling project() here means a test can store a piece without setting up a project first.
    piece.project_id = project();
    piece.title = "Pieza";
    piece.script_id = std::move(script_id);
    piece.session_id = std::move(session_id);
    piece.edl_id = std::move(edl_id);
    piece.created_at = piece.updated_at = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(evidence::db::put_piece(*ctx_, piece));
    return piece;
  }

  // Stored with the given row time, so that the newest transcript is known.
  void put_transcript(const std::string& id, const std::string& session_id, const std::string& updated_at,
                      const std::vector<Segment>& segments) {
    contracts::media::TimecodedTranscript t;
    t.id = id;
    t.session_id = session_id;
    t.language = "es";
    t.engine = "whisper.cpp";
    int n = 0;
    for (const auto& s : segments) {
      contracts::media::TranscriptSegment seg;
      // Segment ids follow the order of the input: transcript "t" gets "t-1", "t-2" and so on.
      seg.id = id + "-" + std::to_string(++n);
      seg.start_ns = s.start_ns;
      seg.end_ns = s.end_ns;
      seg.text = s.text;
      t.segments.push_back(std::move(seg));
    }
    t.created_at = t.updated_at = updated_at;
    ASSERT_TRUE(ctx_->store->put(t));
    // Sets the row's own time column, and must come after the put because the UPDATE needs an
    // existing row. If the put fails, its ASSERT has already returned.
    exec("UPDATE transcripts SET updated_at = '" + updated_at + "' WHERE id = '" + id + "'");
  }

  // Input for one media item of put_edl. With the defaults, a plain {start, end} pair is an
  // enabled, unmuted item.
  struct MediaItem {
    std::int64_t start_ns;
    std::int64_t end_ns;
    bool enabled = true;
    bool muted = false;
  };
  // Builds a list with a single track, tied to the fixed piece "p" and session "sess". Media items
  // keep the input order and get the ids "i1", "i2" and so on, so a test that needs the list to
  // match a piece or transcript must use those same ids there.
  void put_edl(const std::string& id, const std::vector<MediaItem>& items, bool with_title = true) {
    contracts::media::EditDecisionList edl;
    edl.id = id;
    edl.piece_id = "p";
    edl.session_id = "sess";
    contracts::media::EdlTrack track;
    track.id = "t1";
    int n = 0;
    for (const auto& m : items) {
      contracts::media::EdlItem item;
      item.id = "i" + std::to_string(++n);
      contracts::media::Media media;
      media.session_id = "sess";
      media.track_id = "cam";
      media.source = {m.start_ns, m.end_ns};
      media.muted = m.muted;
      item.kind = media;
      item.enabled = m.enabled;
      track.items.push_back(std::move(item));
    }
    // The title comes last and has its own id, so it does not shift the numbering of the media
    // items. It gives readers of the list an item that is not media; pass false for a track with
    // media only.
    if (with_title) {
      contracts::media::EdlItem title;
      title.id = "title";
      title.kind = contracts::media::Title{};
      track.items.push_back(std::move(title));
    }
    edl.tracks.push_back(std::move(track));
    edl.created_at = edl.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(edl));
  }

  // Returns the claim, so a test can build, store and keep it in one expression.
  Claim put_claim(Claim c) {
    EXPECT_TRUE(evidence::db::put(*ctx_, c));
    return c;
  }

  // Writes a confirmation without going through the confirm command, so a test can choose any
  // fingerprint, including one that does not match the claim. OR REPLACE lets a new row take the
  // place of one it conflicts with.
  void confirm_row(const std::string& claim_id, const std::string& fingerprint) {
    exec("INSERT OR REPLACE INTO evidence_claim_confirmations(claim_id, fingerprint, reviewer_name, note, "
         "confirmed_at) VALUES ('" + claim_id + "','" + fingerprint + "','Dra. Ruiz','','x')");
  }

  // ---- reading ----

  void exec(const std::string& sql) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((**lease).exec_script(sql)) << sql;
  }
  std::vector<std::string> texts(const std::string& query) { return test_support::query_texts(*ctx_->db, query); }
  // The argument is placed right after FROM, so it can be a bare table name or a table name with a
  // WHERE clause. A count query yields one row even for an empty table, so -1 means the query gave
  // no result and cannot be mistaken for a real count.
  std::int64_t count(const std::string& table_and_filter) {
    auto rows = texts("SELECT count(*) FROM " + table_and_filter);
    return rows.empty() ? -1 : std::stoll(rows.front());
  }
  // A missing claim fails the test but returns a default Claim, so the caller's later checks run
  // without dereferencing an empty result.
  Claim stored(const std::string& id) {
    auto c = ctx_->store->get<Claim>(id);
    EXPECT_TRUE(c) << id;
    return c ? *c : Claim{};
  }
  std::vector<Claim> all_claims() {
    auto all = ctx_->store->list_all<Claim>(10000);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<Claim>{};
  }

  // The ENTITY_CHANGED (entity, id) pairs received so far.
  static std::vector<std::pair<std::string, std::string>> changes(core::events::EventReceiver& rx) {
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      // Each call takes events off the receiver, so a second call returns only what arrived since.
      // Whatever is not an AppEvent ends the loop, while events with another payload are skipped.
      auto got = rx.try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) out.emplace_back(c->entity, c->id);
    }
    return out;
  }

  // ---- commands ----

  contracts::Result<json> run(std::string_view name, const json& args) {
    // Arguments are passed as JSON text, so each call also goes through the router's parsing.
    return router_.dispatch(ctx_, name, args.dump());
  }
  // For calls that must succeed. On failure it prints the command, its arguments and the error,
  // then returns JSON null.
  json ok(std::string_view name, const json& args) {
    auto r = run(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << (r ? "" : r.error().log_text());
    return r ? *r : json();
  }
  // For calls that must fail. An unexpected success marks the test failed and gives back a default
  // error, so checks on its code or message still run.
  contracts::AppError err(std::string_view name, const json& args) {
    auto r = run(name, args);
    EXPECT_FALSE(r) << name << " " << args.dump();
    return r ? contracts::AppError{} : r.error();
  }

  // Declared before ctx_ on purpose: members are destroyed in reverse order, so the directory
  // object goes last.
  test_support::TempDir dir_{"lumivale-claims"};
  std::shared_ptr<core::context::AppContext> ctx_;
  core::router::CommandRouter router_;
  // Empty until project() has created the project.
  std::string project_id_;
};

// Keeps the order and any duplicates, so a test can compare the whole list at once.
inline std::vector<std::string> texts_of(const std::vector<Claim>& claims) {
  std::vector<std::string> out;
  for (const auto& c : claims) out.push_back(c.text);
  return out;
}

}  // namespace claims_test
