// A real application context on a database file for the guardian tests, with helpers that store
// watches, alerts, sources, claims and pieces, read rows back and collect the events a call sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/events.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/query_texts.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/guardian/alerts.hpp"
#include "evidence/guardian/store.hpp"

namespace guardian_test {

namespace ev = contracts::evidence;
using ev::GuardianAlert;
using ev::GuardianWatch;
using ev::WatchKind;

// Gives each guardian test its own application context, with its data in a temporary directory and
// its secrets in memory. Tests put rows in through the store functions or plain SQL, run the code
// under test on ctx_, then read the result back as text rows and drained events. The storing
// helpers fill in fixed values, so a test names just the fields it cares about. TearDown gives
// background jobs up to 20 seconds to finish before it lets go of the context they work on.
class GuardianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override {
    // The check on ctx_ covers a test whose context could not be created, since TearDown runs then
    // too.
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    ctx_.reset();
  }

  // Saves the target as given, with no normalising, so tests can use short made-up ones. The
  // creation time matters where the order of a run is tested, because newer watches are checked
  // first.
  GuardianWatch watch(std::string id, WatchKind kind, std::string target, std::string created_at = "2026-01-01T00:00:00Z",
                      bool enabled = true) {
    GuardianWatch w;
    w.id = std::move(id);
    w.kind = kind;
    w.target = std::move(target);
    w.enabled = enabled;
    w.created_at = std::move(created_at);
    EXPECT_TRUE(evidence::guardian::save_watch(*ctx_, w));
    return w;
  }

  // Builds the alert without storing it; the caller passes it to save_alert, and its watch id
  // should name a stored watch.
  static GuardianAlert alert(std::string id, std::string watch_id, std::string detected_at = "2026-01-01T00:00:00Z") {
    GuardianAlert a;
    a.id = std::move(id);
    a.watch_id = std::move(watch_id);
    a.kind = ev::GuardianAlertKind::Retraction;
    a.title = "«T» está retractado o retirado";
    a.explanation = "e";
    a.detected_at = std::move(detected_at);
    return a;
  }

  // Returns nothing so that it can use ASSERT. The connection goes back when the lease leaves
  // scope at the end.
  void exec(const std::string& sql) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    auto st = (*lease)->exec_script(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().log_text();
  }

  // One string per row, with an SQL NULL given as the text "NULL".
  std::vector<std::string> texts(const std::string& sql) { return test_support::query_texts(*ctx_->db, sql); }

  // No row gives -1, which cannot be mistaken for a real count of 0. The first column has to be a
  // number, or stoll throws.
  std::int64_t count(const std::string& sql) {
    auto rows = texts(sql);
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

  // Every event sent since the receiver subscribed, as "TYPE entity-or-alert id".
  static std::vector<std::string> drain(core::events::EventReceiver& rx) {
    std::vector<std::string> out;
    for (;;) {
      auto got = rx.try_recv();
      // A lag notice means the receiver missed some events. It is skipped and reading goes on, so
      // the list holds what could still be read.
      if (std::holds_alternative<core::rt::Lagged>(got)) continue;
      auto* e = std::get_if<contracts::events::AppEvent>(&got);
      if (!e) break;
      const auto& ev = *e;
      // Events of other types are read and dropped, so they do not appear in the lists that tests
      // compare.
      if (auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) {
        out.push_back("ENTITY_CHANGED " + c->entity + " " + c->id);
      } else if (auto* g = std::get_if<contracts::events::GuardianAlertRaised>(&ev.payload)) {
        out.push_back("GUARDIAN_ALERT_RAISED " + g->alert_id);
      }
    }
    return out;
  }

  // The DOI has no default, so a test states whether there is one; the PMID and the notices may be
  // left out.
  ev::SourceRecord source(std::string id, std::optional<std::string> doi, std::optional<std::string> pmid = {},
                          std::vector<ev::SourceNotice> notices = {}) {
    ev::SourceRecord r;
    r.id = std::move(id);
    r.provider = ev::SourceProvider::Crossref;
    r.title = "Effect of exercise";
    r.doi = std::move(doi);
    r.pmid = std::move(pmid);
    r.notices = std::move(notices);
    r.retrieved_at = r.last_checked_at = "2026-02-03T10:00:00Z";
    EXPECT_TRUE(evidence::db::put(*ctx_, r));
    return r;
  }

  void claim(std::string id, std::vector<std::string> sources, std::optional<std::string> piece = {},
             std::optional<std::string> script = {}, std::string updated_at = "2026-01-01T00:00:00Z") {
    ev::Claim c;
    c.id = std::move(id);
    c.piece_id = std::move(piece);
    c.script_id = std::move(script);
    c.text = "El ejercicio reduce la tensión";
    c.created_at = c.updated_at = std::move(updated_at);
    // One link per source id, in the order given. The ids are moved out, which is fine because the
    // vector was passed by value.
    for (auto& s : sources) c.links.push_back(ev::ClaimLink{std::move(s), std::nullopt, {}, 1});
    ASSERT_TRUE(evidence::db::put(*ctx_, c));
    // The listing order is the row's time: set by hand, all of one length.
    exec("UPDATE claims SET updated_at = '" + c.updated_at + "' WHERE id = '" + c.id + "'");
  }

  void piece(std::string id, std::optional<std::string> script, std::string updated_at = "2026-01-01T00:00:00Z") {
    // Pieces share one project, which needs an identity row. The flag keeps a second piece from
    // inserting the same ids again.
    if (!project_) {
      exec("INSERT INTO identities(id, display_name, created_at, updated_at) VALUES ('i1','Ana','t','t')");
      exec("INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES "
           "('p1','i1','Proyecto','/tmp/p1','t','t')");
      project_ = true;
    }
    contracts::ContentPiece p;
    p.id = std::move(id);
    p.project_id = "p1";
    p.title = "Pieza";
    p.script_id = std::move(script);
    // The record itself carries the current time; the UPDATE below changes just the row's column,
    // so the two differ on purpose of ordering.
    p.created_at = p.updated_at = contracts::ids::now_ts();
    ASSERT_TRUE(evidence::db::put_piece(*ctx_, p));
    exec("UPDATE content_pieces SET updated_at = '" + updated_at + "' WHERE id = '" + p.id + "'");
  }

  // Declared before ctx_, so it is destroyed after it and the directory outlasts the context that
  // uses it.
  test_support::TempDir dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
  bool project_ = false;
};

}  // namespace guardian_test
