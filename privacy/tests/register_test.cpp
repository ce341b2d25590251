// The privacy start-up on a real data directory: salt, decision memory, the leftovers of an earlier
// run, the registry slots and capabilities (with fake Tesseract programs), and what it registers.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/commands/register.hpp"
#include "core/context/context.hpp"
#include "core/proc/tools.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "core/tests/proc_fixture.hpp"
#include "privacy/finding_store.hpp"
#include "privacy/register.hpp"

namespace register_test {

namespace {

namespace fs = std::filesystem;
using contracts::privacy::FindingResolution;
using contracts::privacy::PiiCategory;
using contracts::capability::Availability;
using contracts::capability::Capability;

// Runs privacy::register_area on a real database in a temporary directory and checks what it
// leaves in the tables, the cache folder, the service slots and the router. A typical test plants
// rows or files, calls start() and reads the result back through column() or the services. Calling
// open() and then start() again stands for a restart: the context is new, the directory is the
// same. A derived fixture adds a fake Tesseract script and reads the capability rows. The helpers
// all work on ctx_, which SetUp fills through open().
class PrivacyStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps test processes running side by side apart, and the counter does the
    // same for tests within one process.
    dir_ = fs::temp_directory_path() /
           ("lumivale-privacy-start-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // A process id can come round again, so leftovers under the same name are cleared first.
    fs::remove_all(dir_);
    open();
  }
  void TearDown() override {
    // The context is released before its directory is deleted, since it works on the database in
    // there. The error_code form keeps a failed deletion from throwing during teardown.
    ctx_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void open() {
    // Releases the old context before the new one is made, so the fixture does not hold two on one
    // directory.
    ctx_.reset();
    // Each context gets a new secret store, so whatever survives a reopening has to come from the
    // data directory.
    auto ctx = core::context::AppContext::init({dir_, std::make_shared<core::secrets::MemorySecretStore>()});
    ASSERT_TRUE(ctx) << ctx.error().display();
    ctx_ = *ctx;
  }
  void start() {
    // The router ends with this call. Tests that look at the registered commands, or expect the
    // start to fail, call register_area themselves.
    core::router::CommandRouter router;
    auto st = privacy::register_area(ctx_, router);
    ASSERT_TRUE(st) << st.error().display();
  }
  void sql(const std::string& text) {
    // The lease lasts until the helper returns, so it is not held while a start or another helper
    // needs the database.
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec_script(text));
  }
  // Returns the first column of every row as text, with a NULL read as "NULL". It uses EXPECT and
  // explicit returns because the ASSERT macros only work in functions that return void.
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
  std::string stored_salt() {
    auto v = core::settings::get<std::string>(*ctx_->db, privacy::kSaltKey);
    EXPECT_TRUE(v && v->has_value());
    return v && v->has_value() ? **v : std::string();
  }

  fs::path dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(PrivacyStartTest, MakesOneSaltAndKeepsItAcrossStarts) {
  start();
  std::string salt = stored_salt();
  ASSERT_EQ(salt.size(), 64u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  open();
  start();
  // Fingerprints are computed with the salt, so a new one at each start would cut remembered
  // decisions off from the texts they were made on.
  EXPECT_EQ(stored_salt(), salt);
}

TEST_F(PrivacyStartTest, ReplacesAShortSaltAndKeepsALongBareOne) {
  // Five characters are too few, so the start replaces this salt with a generated one of 64.
  ASSERT_TRUE(core::settings::set(*ctx_->db, privacy::kSaltKey, std::string("corta")));
  start();
  EXPECT_EQ(stored_salt().size(), 64u);

  // A bare (non-JSON) text of sufficient length is used as it stands.
  std::string bare(40, 'x');
  // Plain SQL puts the text in without any encoding. The UPDATE needs the row that the start above
  // has written.
  sql("UPDATE settings SET value = '" + bare + "' WHERE key = 'privacy.fingerprint_salt'");
  auto salt = privacy::ensure_salt(*ctx_->db);
  ASSERT_TRUE(salt);
  EXPECT_EQ(*salt, bare);
}

TEST_F(PrivacyStartTest, FillsTheSlotWithAScannerThatKnowsRememberedDecisions) {
  start();
  auto scanner = ctx_->services.privacy();
  ASSERT_TRUE(scanner);
  const std::string text = "Paciente con DNI 12345678Z y correo ana.gil@hospital.es.";
  auto first = scanner->scan_text("script", "s1", text);
  // The text holds an identity number and an e-mail address; the check leaves room for further
  // findings.
  ASSERT_GE(first.findings.size(), 2u);
  for (const auto& f : first.findings) EXPECT_EQ(f.resolution, FindingResolution::Pending);

  // A global dismissal and an acceptance for this script, stored as the privacy service would.
  privacy::scanner::LocalScanner same(stored_salt());
  // A scanner with the stored salt computes the same fingerprints as the one in the slot, so the
  // rows planted below will match.
  std::string dni = same.fingerprint(PiiCategory::NifNie, "12345678Z");
  std::string mail = same.fingerprint(PiiCategory::Email, "ana.gil@hospital.es");
  // The GLOBAL scope covers any subject, while "script:s1" joins subject type and id and covers
  // that one alone.
  sql("INSERT INTO privacy_memory(fingerprint, scope, resolution, note, created_at) VALUES ('" + dni +
      "', 'GLOBAL', 'DISMISSED_FALSE_POSITIVE', NULL, '2026-01-01T00:00:00Z'), ('" + mail +
      "', 'script:s1', 'ACCEPTED_RISK', 'dato ficticio', '2026-01-01T00:00:00Z')");
  // The rows were written past the running scanner, so a restart is made for the decisions to be
  // read from the table.
  open();
  start();
  auto again = ctx_->services.privacy()->scan_text("script", "s1", text);
  // A remembered decision changes a finding's resolution but does not remove the finding from the
  // result.
  ASSERT_EQ(again.findings.size(), first.findings.size());
  for (const auto& f : again.findings) {
    if (f.category == PiiCategory::NifNie) {
      EXPECT_EQ(f.resolution, FindingResolution::DismissedFalsePositive);
    } else if (f.category == PiiCategory::Email) {
      EXPECT_EQ(f.resolution, FindingResolution::AcceptedRisk);
    }
  }
  // The acceptance belongs to that script only.
  for (const auto& f : ctx_->services.privacy()->scan_text("script", "s2", text).findings) {
    if (f.category == PiiCategory::Email) {
      EXPECT_EQ(f.resolution, FindingResolution::Pending);
    }
  }
}

TEST_F(PrivacyStartTest, ADatabaseFailureStopsTheStart) {
  // Without this table the remembered decisions cannot be read. The slot then has to stay empty,
  // as a scanner without them would report decided findings as pending.
  sql("DROP TABLE privacy_memory");
  core::router::CommandRouter router;
  auto st = privacy::register_area(ctx_, router);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
  EXPECT_FALSE(ctx_->services.privacy());
}

TEST_F(PrivacyStartTest, ASaltThatIsJsonButNotATextStopsTheStart) {
  // All four are valid JSON but not strings: a number of 35 digits, an object, null and true. They
  // are refused, not replaced like the short text above, although null and true are shorter still.
  for (const char* value : {"12345678901234567890123456789012345", "{\"salt\":\"x\"}", "null", "true"}) {
    // The upsert lets each pass overwrite the value left by the one before, since the refused
    // setting stays in the table.
    sql(std::string("INSERT INTO settings(key, value, updated_at) VALUES ('privacy.fingerprint_salt', '") + value +
        "', '2026-01-01T00:00:00Z') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    core::router::CommandRouter router;
    auto st = privacy::register_area(ctx_, router);
    ASSERT_FALSE(st) << value;
    EXPECT_EQ(st.error().code, contracts::ErrorCode::InvalidInput) << value;
    // The detail has to name the key, so that whoever repairs the setting can find it.
    EXPECT_NE(st.error().detail.value_or("").find("privacy.fingerprint_salt"), std::string::npos) << value;
    EXPECT_FALSE(router.contains("privacy.scan_text"));
    EXPECT_FALSE(ctx_->services.privacy());
    // The setting is left as it was, for someone to repair.
    EXPECT_EQ(column("SELECT value FROM settings WHERE key = 'privacy.fingerprint_salt'"),
              std::vector<std::string>{value});
  }
}

TEST_F(PrivacyStartTest, ClearsWhatTheLastRunLeftBehind) {
  // Two findings: one of an AI request (gone with its request), one of a script (kept).
  for (const auto& [id, type] : {std::pair{"f-ai", "ai_request"}, std::pair{"f-script", "script"}}) {
    // Both findings have subject id "s1", so only the subject type can decide which one goes.
    contracts::privacy::PrivacyFinding finding;
    finding.id = id;
    finding.subject_type = type;
    finding.subject_id = "s1";
    finding.created_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(ctx_->store->put(finding));
  }
  // "huerfano" has a fingerprint row here and a track row below but no finding, so both must go.
  // The row of "f-ai" has to go along with its finding.
  sql("INSERT INTO privacy_finding_meta(finding_id, fingerprint, subject_type, subject_id) VALUES "
      "('f-script', 'h1', 'script', 's1'), ('f-ai', 'h2', 'ai_request', 's1'), ('huerfano', 'h3', 'script', 's1')");
  sql("INSERT INTO privacy_frame_tracks(finding_id, at_ns, x, y, w, h) VALUES "
      "('f-script', 0, 0, 0, 0.5, 0.5), ('huerfano', 0, 0, 0, 0.5, 0.5)");
  // "r1" was still running when the last run ended, so it must become FAILED and get an end time.
  // The other two are finished and must keep their state; the end time of "r3" is checked as well.
  sql("INSERT INTO privacy_export_scans(id, piece_id, file, state, started_at, finished_at) VALUES "
      "('r1', 'p1', '/x.mp4', 'RUNNING', '2026-01-01T00:00:00Z', NULL), "
      "('r2', 'p1', '/x.mp4', 'DONE', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z'), "
      "('r3', 'p1', '/x.mp4', 'SUPERSEDED', '2026-01-01T00:00:00Z', '2026-01-01T00:02:00Z')");
  // Frames of a rescan cut short; other cache content stays.
  const auto cache = ctx_->paths->cache_dir;
  // The frame sits in a subfolder, so the removal has to be recursive.
  fs::create_directories(cache / "ocr-AbC123" / "sub");
  proc_test::write_file(cache / "ocr-AbC123" / "sub" / "000001.png", "png");
  fs::create_directories(cache / "miniaturas");
  // This shares the "ocr-" prefix but is a plain file, while "miniaturas" is a folder without the
  // prefix. Neither may be deleted, so name and kind both count.
  proc_test::write_file(cache / "ocr-nota.txt", "no es una carpeta");

  // count(*) gives one row even when nothing matches, so front() has an element to return; the
  // count comes back as text.
  const auto indexed = [&](const char* id) {
    return column(std::string("SELECT count(*) FROM search_index WHERE entity_type = 'privacy_finding' AND entity_id = '") +
                  id + "'")
        .front();
  };
  // Taken before the start and compared afterwards, so the test does not depend on how many index
  // entries a finding has.
  const std::string script_entries = indexed("f-script");
  // Subscribed before the start, so the receiver is in place when the removals are announced.
  auto rx = ctx_->events.subscribe();
  // This and the time taken after the start bracket it; the end time given to "r1" must lie
  // between them.
  const std::string before = contracts::ids::now_ts();
  start();
  const std::string after = contracts::ids::now_ts();

  EXPECT_EQ(column("SELECT id FROM privacy_findings ORDER BY id"), std::vector<std::string>{"f-script"});
  EXPECT_EQ(indexed("f-ai"), "0");
  EXPECT_EQ(indexed("f-script"), script_entries);
  std::vector<std::string> removed;
  // try_recv returns a variant, and anything in it other than an event ends the loop.
  for (auto got = rx.try_recv(); std::holds_alternative<contracts::events::AppEvent>(got); got = rx.try_recv()) {
    const auto& ev = std::get<contracts::events::AppEvent>(got);
    if (const auto* ch = std::get_if<contracts::events::EntityChanged>(&ev.payload); ch && ch->entity == "privacy_finding")
      removed.push_back(ch->id);
  }
  EXPECT_EQ(removed, std::vector<std::string>{"f-ai"});
  EXPECT_EQ(column("SELECT finding_id FROM privacy_finding_meta ORDER BY finding_id"),
            std::vector<std::string>{"f-script"});
  EXPECT_EQ(column("SELECT finding_id FROM privacy_frame_tracks"), std::vector<std::string>{"f-script"});

  EXPECT_EQ(column("SELECT id || ' ' || state FROM privacy_export_scans ORDER BY id"),
            (std::vector<std::string>{"r1 FAILED", "r2 DONE", "r3 SUPERSEDED"}));
  const std::string finished = column("SELECT finished_at FROM privacy_export_scans WHERE id = 'r1'").front();
  // The times are compared as text, which follows their order in time as long as both have the
  // same format.
  EXPECT_GE(finished, before);
  EXPECT_LE(finished, after);
  EXPECT_EQ(column("SELECT finished_at FROM privacy_export_scans WHERE id = 'r3'").front(), "2026-01-01T00:02:00Z");

  EXPECT_FALSE(fs::exists(cache / "ocr-AbC123"));
  EXPECT_TRUE(fs::exists(cache / "miniaturas"));
  EXPECT_TRUE(fs::exists(cache / "ocr-nota.txt"));
}

TEST_F(PrivacyStartTest, FillsTheSlotsAndRegistersCommandsAfterTheRepairs) {
  core::router::CommandRouter router;
  ASSERT_TRUE(privacy::register_area(ctx_, router));
  EXPECT_TRUE(ctx_->services.privacy());
  EXPECT_TRUE(ctx_->services.screen_text());
  for (const char* name : {"privacy.scan_text", "privacy.findings", "privacy.finding_resolve", "privacy.export_review",
                           "privacy.frame_track", "privacy.mask_proposals", "privacy.scan_export_start",
                           "privacy.scan_frames_start", "privacy.storage_report", "privacy.cache_clear",
                           "privacy.diagnostics", "privacy.diagnostics_save"}) {
    EXPECT_TRUE(router.contains(name)) << name;
  }

  // A failing repair stops the start before anything is registered.
  sql("DROP TABLE privacy_export_scans");
  // A fresh router is needed, because the first already holds the commands and could not show that
  // this start added none.
  core::router::CommandRouter second;
  auto st = privacy::register_area(ctx_, second);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
  EXPECT_FALSE(second.contains("privacy.scan_text"));
}

// The findings' record reads come with the privacy registration, not with the core's.
TEST_F(PrivacyStartTest, RegistersTheFindingsRecordReads) {
  // "f1" and "f3" belong to "s1" and "f2" to "s2", so the subject filter has to leave out the one
  // in the middle.
  for (const auto& [id, subject] : {std::pair{"f1", "s1"}, std::pair{"f2", "s2"}, std::pair{"f3", "s1"}}) {
    contracts::privacy::PrivacyFinding finding;
    finding.id = id;
    finding.subject_type = "script";
    finding.subject_id = subject;
    // id[1] is the digit of the id, so "f2" is created at 00:00:02 and each finding has its own
    // time.
    finding.created_at = std::string("2026-01-01T00:00:0") + id[1] + "Z";
    ASSERT_TRUE(ctx_->store->put(finding));
  }
  core::router::CommandRouter router;
  ASSERT_TRUE(privacy::register_area(ctx_, router));

  auto one = router.dispatch(ctx_, "store.privacy_finding", R"({"id":"f2"})");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ((*one)["subject_id"], "s2");
  // An unknown id is a NotFound error, not an empty result.
  auto missing = router.dispatch(ctx_, "store.privacy_finding", R"({"id":"nada"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);

  // Sorted before comparing, so the tests settle which findings come back but not in what order.
  const auto ids = [](const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f["id"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto by_subject = router.dispatch(ctx_, "store.privacy_findings", R"({"key":"subject_id","value":"s1"})");
  ASSERT_TRUE(by_subject) << by_subject.error().display();
  EXPECT_EQ(ids(*by_subject), (std::vector<std::string>{"f1", "f3"}));
  // Only the number is checked here; which two of the three come back is left open.
  auto limited = router.dispatch(ctx_, "store.privacy_findings", R"({"limit":2})");
  ASSERT_TRUE(limited) << limited.error().display();
  EXPECT_EQ(limited->size(), 2u);
  // Empty argument text is accepted as no filter and no limit, so all three come back.
  auto all = router.dispatch(ctx_, "store.privacy_findings", "");
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"f1", "f2", "f3"}));

  // A router with the core commands alone knows the script read but not the finding read.
  core::router::CommandRouter core_only;
  core::commands::register_all(core_only);
  EXPECT_TRUE(core_only.contains("store.script"));
  EXPECT_FALSE(core_only.contains("store.privacy_finding"));
}

// The capability rows with a fake Tesseract whose language listing is given, or with none.
class PrivacyCapabilitiesTest : public PrivacyStartTest {
 protected:
  // Picks out three ids and keeps the registry's order, which the test on missing Tesseract relies
  // on.
  std::vector<Capability> privacy_rows() {
    std::vector<Capability> out;
    for (auto& row : ctx_->services.capabilities())
      if (row.id == "privacy.detector" || row.id == "privacy.ner" || row.id == "ocr.local") out.push_back(row);
    return out;
  }
  Capability ocr_row() {
    for (auto& row : privacy_rows())
      if (row.id == "ocr.local") return row;
    // Marks the test as failed and returns a default row, so the caller goes on and its own checks
    // fail too.
    ADD_FAILURE() << "no ocr.local row";
    return {};
  }
  void fake(const std::string& listing) {
    // The script answers --list-langs with the listing and fails on any other call. The listing
    // becomes a printf format in single quotes: "\\n" in the C++ source reaches the shell as \n
    // and is printed as a line break. A listing with a percent sign or a single quote would not
    // come out as written.
    proc_test::write_script(tools_.path() / "tesseract",
                            "if [ \"$1\" = --list-langs ]; then printf '" + listing + "'; exit 0; fi\nexit 1");
    // The variable points straight at the script, so the fake does not depend on PATH.
    env_.set((tools_.path() / "tesseract").string());
  }

  proc_test::TempDir tools_;
  proc_test::EnvGuard env_{"LUMIVALE_TESSERACT"};
};

TEST_F(PrivacyCapabilitiesTest, LocalOcrFollowsTheInstalledLanguages) {
  struct Case {
    const char* listing;
    Availability availability;
    const char* note_start;
  };
  // Spanish decides the state: English alone is Degraded, and so is an empty listing. "spanish"
  // does not count as "spa", so a code must match whole and not just at its beginning.
  const Case cases[] = {
      {"List of available languages (3):\\neng\\nosd\\nspa\\n", Availability::Available, "OCR local con Tesseract"},
      {"List of available languages (1):\\neng\\n", Availability::Degraded, "Tesseract está instalado sin"},
      {"List of available languages (0):\\n", Availability::Degraded, "Tesseract está instalado sin"},
      {"List (1):\\nspanish\\n", Availability::Degraded, "Tesseract está instalado sin"},
  };
  for (const auto& c : cases) {
    fake(c.listing);
    start();
    const auto row = ocr_row();
    EXPECT_EQ(row.availability, c.availability) << c.listing;
    // rfind with position 0 matches only at the beginning, so 0 means that the note starts with
    // the expected text.
    EXPECT_EQ(row.note.rfind(c.note_start, 0), 0u) << c.listing << " " << row.note;
    EXPECT_EQ(row.label, "OCR local de fotogramas");
    EXPECT_EQ(row.implementation, (tools_.path() / "tesseract").string());
    // A new context lets the next case start with slots that this one has not filled.
    open();
  }
}

TEST_F(PrivacyCapabilitiesTest, WithoutTesseractLocalOcrIsMissingAndTheRowsKeepTheirOrder) {
  proc_test::EnvGuard path_var("PATH");
  // The variable names a file that does not exist, and PATH holds only the still empty tools
  // folder. A Tesseract can then only turn up in a folder that find_tool searches on its own, and
  // in that case the test is skipped.
  env_.set((tools_.path() / "nada").string());
  path_var.set(tools_.path().string());
  if (core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract in a fixed tool folder";
  start();
  const auto rows = privacy_rows();
  ASSERT_EQ(rows.size(), 3u);
  // The registry sorts every row by id; the privacy rows themselves come in their own order.
  EXPECT_EQ(rows[0].id, "ocr.local");
  EXPECT_EQ(rows[0].availability, Availability::MissingRequirement);
  EXPECT_EQ(rows[0].note,
            "No se ha encontrado Tesseract. Instálalo (con el idioma «spa») para analizar texto en pantalla; mientras "
            "tanto, revisa los fotogramas a mano.");
  // This field holds the program's path when one is found, as in the test above, and stays unset
  // here.
  EXPECT_FALSE(rows[0].implementation);
  EXPECT_EQ(rows[1].id, "privacy.detector");
  EXPECT_EQ(rows[1].availability, Availability::Available);
  EXPECT_TRUE(rows[1].implementation);
  EXPECT_EQ(rows[2].id, "privacy.ner");
  // An unsupported capability still gets its row, without an implementation, which is why three
  // rows are expected.
  EXPECT_EQ(rows[2].availability, Availability::Unsupported);
  EXPECT_FALSE(rows[2].implementation);
}

}  // namespace

}  // namespace register_test
