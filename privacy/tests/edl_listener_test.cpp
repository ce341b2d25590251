// The rescans of an edit decision list's text on a real context: events on the real bus, lists
// saved through the record store, findings and audit rows read back from the database, the
// listener's warnings caught on its logger.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log/log.hpp"
#include "core/store/stored_media.hpp"
#include "core/tests/commands_fixture.hpp"
#include "privacy/edl_listener.hpp"
#include "privacy/finding_store.hpp"

namespace edl_listener_test {

namespace {

using namespace std::chrono_literals;
using contracts::events::AppEvent;
using contracts::media::EditDecisionList;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::Subtitle;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacyFinding;
namespace es = privacy::export_scan;

constexpr std::int64_t kS = 1'000'000'000;

// Every record a logger hands to it: "<level> <logger>: <message>".
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the mutex that base_sink holds while it calls sink_it_, so a test
  // can read while the listener's thread is logging.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // Runs with mutex_ already held by base_sink; locking it again here would deadlock. The strings
  // are built from pointer and size because spdlog's views need not end in a null character.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto level = spdlog::level::to_string_view(msg.level);
    lines_.push_back(std::string(level.data(), level.size()) + " " +
                     std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Polls every 20 ms and returns at the first success, so the long limit costs time only when a
// test fails. The check after the loop catches a condition that came true during the last sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Joins a real context with a privacy service and a captured log. The listener is not started in
// SetUp, so each test decides what happens before it subscribes and with which options.
class EdlListenerTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    service_ = std::make_shared<const privacy::service::PrivacyService>(
        std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'c')));
    logger_ = core::log::get(es::kEdlLogModule);
    // The logger comes from the log registry and outlives the test, so the sink added here has to
    // be taken out again in TearDown or later tests would keep writing to it.
    logger_->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    CommandsTest::TearDown();
  }

  void listen(es::EdlListenerOptions options = {}) { es::spawn_edl_listener(ctx_, service_, std::move(options)); }

  // Saves the list (the store announces it); an empty text list gives a list without text.
  void put_edl(const std::string& id, const std::vector<std::string>& subtitles) {
    EditDecisionList edl;
    edl.id = id;
    edl.piece_id = "p1";
    edl.created_at = edl.updated_at = "2026-01-01T00:00:00Z";
    EdlTrack track;
    track.id = "t";
    std::int64_t at = 0;
    for (const auto& text : subtitles) {
      // Item n gets the id "i" plus n and the time from n * kS to (n + 1) * kS, so items follow
      // each other without overlap. The final true marks it as enabled for the text scan; a false
      // one is skipped, as the last test shows.
      track.items.push_back(EdlItem{"i" + std::to_string(at), {at * kS, (at + 1) * kS}, Subtitle{text}, true});
      ++at;
    }
    edl.tracks.push_back(track);
    ASSERT_TRUE(ctx_->store->put(edl));
  }
  void changed(const std::string& entity, const std::string& id) { ctx_->events.entity_changed(entity, id); }

  // Gives the first column of each row as text, with SQL NULL as "NULL". Failing to get a
  // connection or to prepare the query is a test failure and returns an empty list, so front() is
  // meant for queries that surely give a row, such as count(*).
  std::vector<std::string> column(const std::string& query) {
    std::vector<std::string> out;
    auto lease = ctx_->db->acquire();
    EXPECT_TRUE(lease);
    if (!lease) return out;
    auto st = core::store::Statement::prepare(**lease, query);
    EXPECT_TRUE(st) << query;
    if (!st) return out;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      out.push_back(st->column_text(0).value_or("NULL"));
    }
    return out;
  }
  // Subjects of the PRIVACY_BLOCKED audit rows, one per scan that left critical findings pending.
  std::vector<std::string> blocked() {
    return column("SELECT subject FROM audit_events WHERE kind = 'PRIVACY_BLOCKED' ORDER BY at, id");
  }
  std::vector<PrivacyFinding> findings(const std::string& edl_id) {
    // The store filters by subject_id alone, and other kinds of subject could carry the same id,
    // so the type is checked in the loop.
    auto all = ctx_->store->list_by<PrivacyFinding>("subject_id", edl_id);
    EXPECT_TRUE(all);
    std::vector<PrivacyFinding> out;
    if (all)
      for (auto& f : *all)
        if (f.subject_type == "edl") out.push_back(std::move(f));
    return out;
  }
  static bool has(const std::vector<PrivacyFinding>& all, PiiCategory category) {
    for (const auto& f : all)
      if (f.category == category) return true;
    return false;
  }

  std::shared_ptr<const privacy::service::PrivacyService> service_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

TEST_F(EdlListenerTest, BurstOfSavesGivesOneScanOfTheLastStateAndALaterChangeAnother) {
  listen();
  // The two saves and eight announcements must collapse into one scan. The DNI is only in the
  // second save, so finding it proves that the scan read the list as it stood at the end of the
  // burst.
  put_edl("e1", {"Bienvenida"});
  put_edl("e1", {"Bienvenida", "DNI 12345678Z"});
  for (int i = 0; i < 8; ++i) changed("edl", "e1");

  ASSERT_TRUE(wait_until([&] { return !blocked().empty(); }));
  // The first audit row only shows that one scan ran. This pause gives a surplus scan the time to
  // add a second row before the exact comparison.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(blocked(), std::vector<std::string>{"edl:e1"});
  EXPECT_TRUE(has(findings("e1"), PiiCategory::NifNie));
  EXPECT_EQ(column("SELECT detail FROM audit_events WHERE kind = 'PRIVACY_BLOCKED'").front(),
            R"({"critical_pending":1,"findings":1})");

  // Once the waiting rescan is done, a new change is scanned again (and, with the critical finding
  // still pending, audited again).
  put_edl("e1", {"DNI 12345678Z", "correo ana.gil@hospital.es"});
  ASSERT_TRUE(wait_until([&] { return blocked().size() == 2; }));
  EXPECT_TRUE(has(findings("e1"), PiiCategory::Email));
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(EdlListenerTest, TwoListsAreScannedEachUnderItsOwnSubject) {
  listen();
  put_edl("e1", {"DNI 12345678Z"});
  put_edl("e2", {"Escribe a ana.gil@hospital.es"});
  // Waits for the findings of both lists, because their scans may end in either order. The checks
  // below then show that neither list's data was filed under the other.
  ASSERT_TRUE(wait_until([&] { return !findings("e1").empty() && !findings("e2").empty(); }));
  EXPECT_TRUE(has(findings("e1"), PiiCategory::NifNie));
  EXPECT_FALSE(has(findings("e1"), PiiCategory::Email));
  EXPECT_TRUE(has(findings("e2"), PiiCategory::Email));
  EXPECT_FALSE(has(findings("e2"), PiiCategory::NifNie));
  EXPECT_EQ(column("SELECT count(*) FROM privacy_finding_meta WHERE subject_type = 'edl'").front(), "2");
}

TEST_F(EdlListenerTest, OnlyChangesOfEditListsStartARescan) {
  // Saved before the listener subscribed: those announcements are never seen.
  put_edl("e1", {"DNI 12345678Z"});
  listen();
  // The entity name must match "edl" exactly: other case, a plural, surrounding spaces and an
  // empty name are all ignored. The id is that of a list with a DNI, so a wrongly started scan
  // would leave findings.
  for (const char* entity : {"EDL", "edls", "edl ", " edl", "script", "privacy_finding", ""}) changed(entity, "e1");
  // These events carry the word "edl" but are not entity changes, so they must not start a scan
  // either.
  ctx_->events.emit(AppEvent::notice("info", "edl"));
  ctx_->events.emit(AppEvent::review_invalidated({"e1"}, "edl"));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(findings("e1").empty());
  EXPECT_TRUE(blocked().empty());

  // The positive control: the same list is scanned once the right event arrives, so the silence
  // above was not due to a listener that had stopped.
  changed("edl", "e1");
  ASSERT_TRUE(wait_until([&] { return blocked().size() == 1; }));
}

TEST_F(EdlListenerTest, EmptyTextIsScannedAndClearsEarlierFindings) {
  listen();
  put_edl("e1", {"DNI 12345678Z"});
  ASSERT_TRUE(wait_until([&] { return !findings("e1").empty(); }));
  // A list without text must still be scanned. Skipping it would leave the findings of the removed
  // DNI in place, along with their row in privacy_finding_meta.
  put_edl("e1", {});
  ASSERT_TRUE(wait_until([&] { return findings("e1").empty(); }));
  EXPECT_EQ(column("SELECT count(*) FROM privacy_finding_meta WHERE subject_type = 'edl'").front(), "0");
}

TEST_F(EdlListenerTest, MissingOrUnreadableListsAreSkippedSilentlyAndAFailedScanWarnsOnce) {
  listen();
  // A list that does not exist, and one whose stored document does not decode.
  put_edl("roto", {"DNI 12345678Z"});
  ASSERT_TRUE(wait_until([&] { return blocked().size() == 1; }));
  // Direct SQL goes around the store, so nothing announces this change and the event has to be
  // sent by hand. The cut-off JSON makes decoding fail.
  sql("UPDATE edls SET data = '{\"id\":' WHERE id = 'roto'");
  changed("edl", "roto");
  changed("edl", "no-existe");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(blocked().size(), 1u);
  EXPECT_TRUE(findings("no-existe").empty());
  EXPECT_TRUE(sink_->lines().empty());

  // The scan itself fails on the database: one warning naming the list and the error.
  sql("DROP TABLE privacy_finding_meta");
  put_edl("e1", {"DNI 12345678Z"});
  ASSERT_TRUE(wait_until([&] { return !sink_->lines().empty(); }));
  // Leaves time for a repeated warning to show up, so that the count of one means something.
  std::this_thread::sleep_for(500ms);
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning lumivale_privacy::export_scan: no se pudo analizar el texto del montaje edl=e1 error=", 0),
            0u)
      << lines[0];
  // The error with its detail.
  EXPECT_NE(lines[0].find("Error en la base de datos local."), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("privacy_finding_meta"), std::string::npos) << lines[0];
}

TEST_F(EdlListenerTest, ARescanWakingAfterTheContextIsGoneDoesNothing) {
  // The 400 ms delay keeps the rescan waiting while the context is destroyed; the 800 ms sleep
  // below lasts beyond its wake-up.
  listen({nullptr, 400ms});
  put_edl("e1", {"DNI 12345678Z"});
  const auto dir = dir_;
  // Drops the fixture's reference. A pending rescan must not count on the context still being
  // there when it wakes.
  ctx_.reset();
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(sink_->lines().empty());

  // Opens the same folder again to see what was left in the database: the list had been saved, but
  // no finding or audit row may exist. Assigning it to ctx_ lets the helpers work again.
  auto reopened = core::context::AppContext::init({dir, std::make_shared<core::secrets::MemorySecretStore>()});
  ASSERT_TRUE(reopened) << reopened.error().display();
  ctx_ = *reopened;
  EXPECT_TRUE(findings("e1").empty());
  EXPECT_TRUE(blocked().empty());
}

TEST_F(EdlListenerTest, ScanEdlTextFilesTheReviewTextUnderTheList) {
  EditDecisionList edl;
  edl.id = "e9";
  EdlTrack track;
  track.items.push_back(EdlItem{"a", {0, kS}, Subtitle{"DNI 12345678Z"}, true});
  // The item is disabled, so its address must not be found: one finding is expected, not two. The
  // list is never saved, and no listener runs; the scan works on the object it is given and still
  // stores its findings and audit row under "e9".
  track.items.push_back(EdlItem{"b", {kS, 2 * kS}, Subtitle{"ana.gil@hospital.es"}, false});
  edl.tracks.push_back(track);
  auto result = es::scan_edl_text(*service_, *ctx_, edl);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->findings.size(), 1u);
  EXPECT_EQ(result->findings[0].subject_type, "edl");
  EXPECT_EQ(result->findings[0].subject_id, "e9");
  EXPECT_EQ(result->critical_pending, 1u);
  EXPECT_EQ(findings("e9").size(), 1u);
  EXPECT_EQ(blocked(), std::vector<std::string>{"edl:e9"});
}

}  // namespace

}  // namespace edl_listener_test
