// Privacy findings through the commands, on a real SQLite file: scans that persist and reconcile,
// listings, the user's decisions with the decision memory, and scans and decisions running at the
// same time.
#include <atomic>
#include <set>
#include <thread>

#include "core/audit/audit.hpp"
#include "privacy/service.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace findings_test {

namespace {

using privacy_test::PrivacyCommandsTest;
using contracts::privacy::FindingResolution;
using contracts::privacy::FrameLocation;
using contracts::privacy::PrivacyFinding;
using contracts::privacy::PrivacySeverity;
using contracts::privacy::TranscriptLocation;

// Z is the check letter that belongs to this number: 12345678 mod 23 is 14, and position 14 of the
// official letter table, counted from zero, is Z. The tests count this datum as CRITICAL.
constexpr const char* kDni = "DNI 12345678Z";
// Also a CRITICAL datum in these tests, so the two constants together give two critical findings
// with different fingerprints.
constexpr const char* kMail = "ana.garcia@example.com";

// Keeps the order of the answer, so comparing two lists checks the order of the findings as well
// as their identity.
std::vector<std::string> ids_of(const nlohmann::json& findings) {
  std::vector<std::string> ids;
  for (const auto& f : findings) ids.push_back(f["id"].get<std::string>());
  return ids;
}

using FindingsTest = PrivacyCommandsTest;

TEST_F(FindingsTest, ScanWithoutPersistStoresAndAuditsNothing) {
  const std::string text = std::string("Paciente con ") + kDni + " y correo " + kMail;
  auto first = scan("script", "s1", text, false);
  // Leaves `persist` out, which must behave like false.
  auto again = ok("privacy.scan_text", {{"subject_type", "script"}, {"subject_id", "s1"}, {"text", text}});
  ASSERT_EQ(first["findings"].size(), 2u);
  ASSERT_EQ(again["findings"].size(), 2u);
  // With nothing stored there is no earlier finding to pair with, so each scan hands out fresh
  // ids. An id from such a scan cannot be resolved later.
  EXPECT_NE(ids_of(first["findings"]), ids_of(again["findings"]));
  EXPECT_EQ(first["critical_pending"], 2);
  // The datum is replaced by its category and the word "DNI" before it stays, because the label
  // belongs to the context and not to the finding.
  EXPECT_EQ(first["redacted_text"], "Paciente con DNI [DNI/NIE] y correo [CORREO]");
  EXPECT_EQ(first["disclaimer"], std::string(contracts::privacy::kScanDisclaimer));
  EXPECT_EQ(count("privacy_findings"), 0);
  EXPECT_EQ(count("privacy_finding_meta"), 0);
  EXPECT_EQ(count("audit_events"), 0);
}

TEST_F(FindingsTest, UnchangedRescanKeepsIdsAndPublishesNothing) {
  const std::string text = std::string(kDni) + ", " + kMail;
  auto first = scan("script", "s1", text);
  ASSERT_EQ(first["findings"].size(), 2u);
  EXPECT_EQ(count("privacy_finding_meta"), 2);
  // Subscribed after the first scan, so the receiver sees just the events of the second.
  auto rx = ctx_->events.subscribe();
  auto second = scan("script", "s1", text);
  EXPECT_EQ(ids_of(second["findings"]), ids_of(first["findings"]));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second["findings"][i]["created_at"], first["findings"][i]["created_at"]);
  }
  // A finding whose content is unchanged is not written again, and so listeners are not woken by a
  // rescan of the same text.
  EXPECT_TRUE(finding_events(rx).empty());
  EXPECT_EQ(count("privacy_findings"), 2);
}

TEST_F(FindingsTest, RepeatedDatumPairsWithTheMostRecentlyUpdatedFinding) {
  auto two = scan("script", "s1", std::string(kMail) + " y otra vez " + kMail);
  ASSERT_EQ(two["findings"].size(), 2u);
  auto ids = ids_of(two["findings"]);
  // The fingerprint depends on the datum, not on its position, so two occurrences of one address
  // share it. Pairing therefore has to choose between several stored findings.
  EXPECT_EQ(fingerprint_of(ids[0]), fingerprint_of(ids[1]));
  // Ties on the update time are broken by the larger id, which matters because both findings come
  // from one scan and may carry the same time.
  const std::string newest = texts("SELECT id FROM privacy_findings ORDER BY updated_at DESC, id DESC LIMIT 1")[0];

  // One occurrence is left for two stored findings. The most recently updated one keeps its id,
  // and the other is deleted together with its metadata.
  auto one = scan("script", "s1", std::string("solo ") + kMail);
  ASSERT_EQ(one["findings"].size(), 1u);
  EXPECT_EQ(one["findings"][0]["id"], newest);
  EXPECT_EQ(count("privacy_findings"), 1);
  EXPECT_EQ(count("privacy_finding_meta"), 1);
}

TEST_F(FindingsTest, VanishedDataAreDeletedWhateverTheirResolution) {
  auto found = scan("script", "s1", std::string(kDni) + " " + kMail + " Sra. García");
  ASSERT_EQ(found["findings"].size(), 3u);
  // Identity number, e-mail and name, in the order they stand in the text. The first two get a
  // decision below and the third stays pending, so deletion is tried on three different
  // resolutions.
  auto ids = ids_of(found["findings"]);
  resolve(ids[0], "ACCEPTED_RISK", "consentimiento firmado");
  resolve(ids[1], "DISMISSED_FALSE_POSITIVE");
  auto rx = ctx_->events.subscribe();
  auto none = scan("script", "s1", "texto sin datos");
  EXPECT_TRUE(none["findings"].empty());
  EXPECT_EQ(count("privacy_findings"), 0);
  EXPECT_EQ(count("privacy_finding_meta"), 0);
  // Each deletion is announced with the finding's id. The ids are compared as sets because the
  // order of the events is not part of the contract.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), [&] {
    auto ev = finding_events(rx);
    return std::set<std::string>(ev.begin(), ev.end());
  }());
  // The memory outlives the findings.
  EXPECT_EQ(count("privacy_memory"), 2);
}

TEST_F(FindingsTest, RedactedIsNotCarriedOverButAcceptedRiskIs) {
  auto found = scan("script", "s1", std::string(kDni) + " " + kMail);
  auto ids = ids_of(found["findings"]);
  // REDACTED says the datum was covered. The rescan still finds it in the text, so the claim no
  // longer holds and the finding goes back to PENDING without date or note, keeping its id and
  // creation time.
  resolve(ids[0], "REDACTED", "lo tapo luego");
  // A stored accepted risk that the scanner's memory no longer holds.
  auto accepted = stored(ids[1]);
  accepted.resolution = FindingResolution::AcceptedRisk;
  accepted.resolved_at = "2024-01-02T03:04:05Z";
  accepted.resolution_note = "motivo";
  ASSERT_TRUE(ctx_->store->put(accepted));

  auto again = scan("script", "s1", std::string(kDni) + " " + kMail);
  ASSERT_EQ(ids_of(again["findings"]), ids);
  const auto& redacted = again["findings"][0];
  EXPECT_EQ(redacted["resolution"], "PENDING");
  EXPECT_TRUE(redacted["resolved_at"].is_null());
  EXPECT_TRUE(redacted["resolution_note"].is_null());
  EXPECT_EQ(redacted["created_at"], found["findings"][0]["created_at"]);
  const auto& kept = again["findings"][1];
  EXPECT_EQ(kept["resolution"], "ACCEPTED_RISK");
  EXPECT_EQ(kept["resolved_at"], "2024-01-02T03:04:05Z");
  EXPECT_EQ(kept["resolution_note"], "motivo");
  // Just the identity number is left, because the carried-over risk is no longer pending.
  EXPECT_EQ(again["critical_pending"], 1);
  // Redaction follows the analysis, which knew nothing of the stored decision.
  EXPECT_EQ(again["redacted_text"], "DNI [DNI/NIE] [CORREO]");
}

TEST_F(FindingsTest, RememberedDismissalIsRewrittenOnEveryScan) {
  auto found = scan("script", "s1", kMail);
  const std::string id = found["findings"][0]["id"];
  resolve(id, "DISMISSED_FALSE_POSITIVE", "es un correo de ejemplo");
  // Unlike an unchanged pending finding, this one does cause an event. The dismissal comes back
  // from the memory without the user's note, so the result differs from the stored finding and is
  // written again.
  auto rx = ctx_->events.subscribe();
  auto again = scan("script", "s1", kMail);
  EXPECT_EQ(again["findings"][0]["id"], id);
  EXPECT_EQ(again["findings"][0]["resolution"], "DISMISSED_FALSE_POSITIVE");
  EXPECT_TRUE(again["findings"][0]["resolution_note"].is_null());
  EXPECT_EQ(finding_events(rx), std::vector<std::string>{id});
  // A dismissed datum is not treated as personal data, so the text comes back unredacted.
  EXPECT_EQ(again["redacted_text"], kMail);
  EXPECT_EQ(again["critical_pending"], 0);
}

TEST_F(FindingsTest, TextScanLeavesFrameAndTranscriptFindingsAndDropsThoseWithoutFingerprint) {
  auto found = scan("video", "v1", kDni);
  const std::string text_id = found["findings"][0]["id"];
  // The copies keep everything but id and location, and none of them gets a metadata row. Location
  // is thus the one thing that separates the two that must survive from the orphan.
  PrivacyFinding frame = stored(text_id);
  frame.id = contracts::ids::new_id();
  frame.location = FrameLocation{{0, 10}, {0.1, 0.2, 0.3, 0.4}, "t1"};
  ASSERT_TRUE(ctx_->store->put(frame));
  PrivacyFinding spoken = frame;
  spoken.id = contracts::ids::new_id();
  spoken.location = TranscriptLocation{{5, 9}};
  ASSERT_TRUE(ctx_->store->put(spoken));
  // A text finding stored without its fingerprint row is never matched.
  PrivacyFinding orphan = stored(text_id);
  orphan.id = contracts::ids::new_id();
  ASSERT_TRUE(ctx_->store->put(orphan));

  auto again = scan("video", "v1", kDni);
  EXPECT_EQ(again["findings"][0]["id"], text_id);
  EXPECT_TRUE(ctx_->store->find<PrivacyFinding>(frame.id).value().has_value());
  EXPECT_TRUE(ctx_->store->find<PrivacyFinding>(spoken.id).value().has_value());
  // Being a text finding it belongs to this scan's scope, and without a fingerprint it cannot be
  // paired, so it is treated as vanished.
  EXPECT_FALSE(ctx_->store->find<PrivacyFinding>(orphan.id).value().has_value());

  // An empty text is a valid scan that withdraws the subject's text findings. The two left at the
  // end are the frame and the transcript finding.
  auto empty = scan("video", "v1", "");
  EXPECT_TRUE(empty["findings"].empty());
  EXPECT_EQ(empty["critical_pending"], 0);
  EXPECT_EQ(empty["redacted_text"], "");
  EXPECT_EQ(count("privacy_findings"), 2);
}

TEST_F(FindingsTest, CriticalPendingIsAuditedOnlyWhenPersisted) {
  auto found = scan("publication", "p1", std::string(kDni) + " " + kMail);
  resolve(found["findings"][1]["id"], "DISMISSED_FALSE_POSITIVE");
  const auto audits_before = count("audit_events WHERE kind = 'PRIVACY_BLOCKED'");
  // One event per scan, not per finding: both data were critical and pending. The dismissal in
  // between is audited under another kind and is not counted here.
  EXPECT_EQ(audits_before, 1);

  auto again = scan("publication", "p1", std::string(kDni) + " " + kMail);
  EXPECT_EQ(again["critical_pending"], 1);
  auto entries = core::audit::list(*ctx_->db, contracts::events::AuditKind::PrivacyBlocked, std::nullopt);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->front().subject, "publication:p1");
  // The newest entry comes first, so this is the second scan's. It counts both findings but just
  // one as pending, because the dismissal was remembered.
  EXPECT_EQ(entries->front().detail, (nlohmann::json{{"critical_pending", 1}, {"findings", 2}}));
  EXPECT_FALSE(entries->front().project_id.has_value());

  scan("publication", "p1", std::string(kDni) + " " + kMail, false);
  EXPECT_EQ(count("audit_events WHERE kind = 'PRIVACY_BLOCKED'"), 2);
}

TEST_F(FindingsTest, TextSizeLimit) {
  // Exactly at the limit is still accepted; one byte more is refused below.
  std::string text(privacy::service::kMaxScanBytes, 'a');
  auto passed = scan("script", "big", text);
  EXPECT_TRUE(passed["findings"].empty());
  text += std::string(kDni);
  // Adding the 13 bytes of the identity number and cutting 12 from the front leaves the limit plus
  // one, with the number still at the end. The empty table afterwards shows that the text was
  // refused as a whole.
  text.erase(0, text.size() - privacy::service::kMaxScanBytes - 1);
  ASSERT_EQ(text.size(), privacy::service::kMaxScanBytes + 1);
  auto e = err("privacy.scan_text", {{"subject_type", "script"}, {"subject_id", "big"}, {"text", text}, {"persist", true}});
  EXPECT_EQ(e.code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, privacy::service::kTextTooLong);
  EXPECT_FALSE(e.detail.has_value());
  EXPECT_EQ(count("privacy_findings"), 0);
}

TEST_F(FindingsTest, ArgumentForms) {
  struct Case {
    const char* command;
    nlohmann::json args;
    bool accepted;
  };
  // Arguments may come by position or by name. Null means "no filter" for the subject fields but
  // is refused for the booleans, even those with a default. Leaving out the last positional value
  // is accepted for scan_text but not for finding_resolve, although the named form may omit the
  // note.
  const Case cases[] = {
      {"privacy.scan_text", nlohmann::json::array({"script", "s1", "hola"}), true},
      {"privacy.scan_text", nlohmann::json::array({"script", "s1", "hola", false}), true},
      {"privacy.scan_text", {{"subject_type", "script"}, {"subject_id", "s1"}, {"text", "x"}, {"persist", nullptr}}, false},
      {"privacy.scan_text", {{"subject_type", "script"}, {"text", "x"}}, false},
      {"privacy.findings", nullptr, true},
      {"privacy.findings", nlohmann::json::array({nullptr, nullptr}), true},
      {"privacy.findings", {{"subject_id", nullptr}, {"only_pending", true}}, true},
      {"privacy.findings", {{"only_pending", nullptr}}, false},
      {"privacy.finding_resolve", {{"id", "x"}, {"resolution", "IGNORED"}}, false},
      {"privacy.finding_resolve", nlohmann::json::array({"x", "PENDING"}), false},
      {"privacy.storage_report", nlohmann::json::array({1}), false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      ok(c.command, c.args);
    } else {
      expect_invalid_args(c.command, c.args);
    }
  }
}

TEST_F(FindingsTest, ListingOrderAndFilters) {
  // A lone date is a LOW finding. It is stored first so that the order below cannot be explained
  // by creation time.
  auto low = scan("script", "s1", "12/05/2023");
  ASSERT_EQ(low["findings"].size(), 1u);
  ASSERT_EQ(low["findings"][0]["severity"], "LOW");
  // Later scans of other subjects' texts; then one subject with MEDIUM and CRITICAL added.
  scan("script", "s2", kDni);
  // Rescans the same subject, so the date keeps its finding and three more are added.
  auto all_of_s1 = scan("script", "s1", std::string("12/05/2023 ") + kDni + " Sra. García " + kMail);
  ASSERT_EQ(all_of_s1["findings"].size(), 4u);

  auto listed = ok("privacy.findings", {{"subject_type", "script"}, {"subject_id", "s1"}});
  std::vector<std::string> severities;
  for (const auto& f : listed) severities.push_back(f["severity"]);
  // Most severe first, and within one severity the oldest first, as the comparison of the two
  // creation times checks.
  EXPECT_EQ(severities, (std::vector<std::string>{"CRITICAL", "CRITICAL", "MEDIUM", "LOW"}));
  EXPECT_LE(listed[0]["created_at"].get<std::string>(), listed[1]["created_at"].get<std::string>());
  EXPECT_EQ(listed[3]["id"], low["findings"][0]["id"]);

  // Four findings of "s1" and one of "s2".
  EXPECT_EQ(ok("privacy.findings").size(), 5u);
  EXPECT_EQ(ok("privacy.findings", {{"subject_type", "other"}}).size(), 0u);
  resolve(listed[0]["id"], "REDACTED");
  auto pending = ok("privacy.findings", {{"subject_id", "s1"}, {"only_pending", true}});
  EXPECT_EQ(pending.size(), 3u);
  for (const auto& f : pending) EXPECT_NE(f["id"], listed[0]["id"]);
}

TEST_F(FindingsTest, ListingWithoutSubjectLooksAtTheLatest2000Only) {
  auto found = scan("script", "old", kDni);
  const std::string old_id = found["findings"][0]["id"];
  // Pushes the original finding behind the copies below, which are dated 2030, so it becomes
  // number 2001 by update time.
  sql("UPDATE privacy_findings SET updated_at = '2000-01-01T00:00:00Z'");
  // 2000 newer findings of another subject type, copied from the stored one.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO privacy_findings(id, subject_type, subject_id, resolution, data, created_at, updated_at) "
      "SELECT printf('f%05d', i), 'deck', 'd', resolution, "
      "replace(replace(data, '\"" + old_id + "\"', printf('\"f%05d\"', i)), '\"script\"', '\"deck\"'), "
      "created_at, '2030-01-01T00:00:00Z' FROM privacy_findings, n");
  // The limit applies before the type filter: the 2000 newest rows are all "deck", so filtering
  // them for "script" leaves nothing. Naming the subject id reaches the old finding all the same.
  EXPECT_EQ(ok("privacy.findings", {{"subject_type", "script"}}).size(), 0u);
  EXPECT_EQ(ok("privacy.findings", {{"subject_type", "script"}, {"subject_id", "old"}}).size(), 1u);
  EXPECT_EQ(ok("privacy.findings").size(), 2000u);
}

TEST_F(FindingsTest, ResolveRefusalsWriteNothing) {
  auto e = err("privacy.finding_resolve", {{"id", "nadie"}, {"resolution", "PENDING"}});
  EXPECT_EQ(e.code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: privacy_finding");

  auto script = scan("script", "s1", kMail, false);
  scan("script", "s1", kMail);
  auto request = scan("ai_request", "tok", kMail);
  const std::string script_id = ok("privacy.findings", {{"subject_type", "script"}})[0]["id"];
  const std::string request_id = request["findings"][0]["id"];
  const auto audits = count("audit_events");

  struct Case {
    std::string id;
    nlohmann::json note;
    std::string_view message;
  };
  // A note of blanks counts as no reason. For an AI request accepting the risk is refused whatever
  // the note, and the message for the case with neither shows that the subject is checked before
  // the note.
  const Case cases[] = {
      {script_id, "   \t\n", privacy::service::kRiskNeedsReason},
      {script_id, nullptr, privacy::service::kRiskNeedsReason},
      {request_id, "tengo permiso", privacy::service::kNoRiskForAiRequest},
      {request_id, nullptr, privacy::service::kNoRiskForAiRequest},
  };
  for (const auto& c : cases) {
    auto refused = err("privacy.finding_resolve", {{"id", c.id}, {"resolution", "ACCEPTED_RISK"}, {"note", c.note}});
    EXPECT_EQ(refused.code, contracts::ErrorCode::InvalidInput);
    EXPECT_EQ(refused.message, c.message);
    EXPECT_FALSE(refused.detail.has_value());
    EXPECT_EQ(stored(c.id).resolution, FindingResolution::Pending);
  }
  // A refusal leaves no trace: no remembered decision, no audit entry, and the finding is still
  // pending as checked in the loop.
  EXPECT_EQ(count("privacy_memory"), 0);
  EXPECT_EQ(count("audit_events"), audits);
}

TEST_F(FindingsTest, NoteIsTrimmedAndCutTo500Characters) {
  auto found = scan("script", "s1", kMail);
  std::string body;
  // Every second character takes two bytes in UTF-8, so 500 characters are 750 bytes. Cutting by
  // bytes would give a shorter note or split a character.
  for (int i = 0; i < 600; ++i) body += (i % 2) ? "ñ" : "a";
  // The note begins with U+3000, a wide space outside ASCII, so trimming has to know Unicode
  // blanks and must happen before the cut. Otherwise the blanks would use up part of the 500
  // characters.
  auto answer = resolve(found["findings"][0]["id"], "ACCEPTED_RISK", "\u3000  \t" + body + "  ");
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += (i % 2) ? "ñ" : "a";
  EXPECT_EQ(answer["resolution_note"], expected);
  EXPECT_EQ(texts("SELECT note FROM privacy_memory"), std::vector<std::string>{expected});
  // Without a note the earlier one is cleared.
  auto cleared = resolve(found["findings"][0]["id"], "REDACTED");
  EXPECT_TRUE(cleared["resolution_note"].is_null());
}

TEST_F(FindingsTest, DismissalSpreadsToPendingFindingsOfOtherSubjects) {
  // The same address in four subjects gives four findings with one fingerprint, which is what lets
  // a decision on one reach the others.
  const std::string first_id = scan("script", "a", kMail)["findings"][0]["id"];
  const std::string pending_id = scan("publication", "b", kMail)["findings"][0]["id"];
  const std::string redacted_id = scan("deck", "c", kMail)["findings"][0]["id"];
  const std::string accepted_id = scan("script", "d", kMail)["findings"][0]["id"];
  resolve(redacted_id, "REDACTED", "tapado");
  resolve(accepted_id, "ACCEPTED_RISK", "autorizado");
  const std::string fp = fingerprint_of(first_id);

  auto answer = resolve(first_id, "DISMISSED_FALSE_POSITIVE", "es inventado");
  EXPECT_EQ(answer["id"], first_id);
  EXPECT_EQ(answer["resolution"], "DISMISSED_FALSE_POSITIVE");
  EXPECT_EQ(answer["resolution_note"], "es inventado");
  // The dismissal is spread to the pending finding with a date but without the note, which stays
  // with the finding the user decided on. Findings with a decision of their own are left as they
  // are.
  EXPECT_EQ(stored(pending_id).resolution, FindingResolution::DismissedFalsePositive);
  EXPECT_TRUE(stored(pending_id).resolved_at.has_value());
  EXPECT_FALSE(stored(pending_id).resolution_note.has_value());
  EXPECT_EQ(stored(redacted_id).resolution, FindingResolution::Redacted);
  EXPECT_EQ(stored(accepted_id).resolution, FindingResolution::AcceptedRisk);
  // A dismissal is remembered globally and an accepted risk under its own subject, so the two can
  // exist side by side for one fingerprint.
  EXPECT_EQ(texts("SELECT scope || '|' || resolution FROM privacy_memory WHERE fingerprint = '" + fp +
                  "' ORDER BY scope"),
            (std::vector<std::string>{"GLOBAL|DISMISSED_FALSE_POSITIVE", "script:d|ACCEPTED_RISK"}));
  // Every later scan, of any subject, sees the dismissal.
  EXPECT_EQ(scan("script", "e", kMail, false)["findings"][0]["resolution"], "DISMISSED_FALSE_POSITIVE");

  auto audit = core::audit::list(*ctx_->db, contracts::events::AuditKind::UserApproved, 1);
  ASSERT_TRUE(audit && audit->size() == 1);
  EXPECT_EQ(audit->front().subject, "script:a");
  // The entry describes the finding by id, category and severity; the datum itself and the user's
  // note are not copied into the audit.
  EXPECT_EQ(audit->front().detail, (nlohmann::json{{"action", "privacy_finding_resolved"},
                                                   {"finding_id", first_id},
                                                   {"resolution", "DISMISSED_FALSE_POSITIVE"},
                                                   {"category", "EMAIL"},
                                                   {"severity", "CRITICAL"}}));

  // Re-opening ends the global dismissal but re-opens no other finding.
  auto reopened = resolve(first_id, "PENDING");
  EXPECT_TRUE(reopened["resolved_at"].is_null());
  EXPECT_EQ(stored(pending_id).resolution, FindingResolution::DismissedFalsePositive);
  // Re-opening removes the global row and leaves the risk accepted for "script:d", since that was
  // decided for another subject.
  EXPECT_EQ(texts("SELECT scope FROM privacy_memory WHERE fingerprint = '" + fp + "'"),
            std::vector<std::string>{"script:d"});
  EXPECT_EQ(scan("script", "e", kMail, false)["findings"][0]["resolution"], "PENDING");
}

TEST_F(FindingsTest, AcceptedRiskHoldsOnlyForItsSubject) {
  const std::string a_id = scan("script", "a", kMail)["findings"][0]["id"];
  const std::string b_id = scan("script", "b", kMail)["findings"][0]["id"];
  // Leaves a global dismissal behind, which the next decision on the same fingerprint has to
  // displace.
  resolve(b_id, "DISMISSED_FALSE_POSITIVE");
  const std::string fp = fingerprint_of(a_id);
  resolve(a_id, "ACCEPTED_RISK", "el paciente lo autorizó");
  // Accepting the risk for one subject ended the global dismissal. Had that row stayed, the datum
  // would still be dismissed for other subjects; instead, a new subject sees it as pending.
  EXPECT_EQ(texts("SELECT scope FROM privacy_memory WHERE fingerprint = '" + fp + "'"),
            std::vector<std::string>{"script:a"});
  EXPECT_EQ(scan("script", "b2", kMail, false)["findings"][0]["resolution"], "PENDING");
  EXPECT_EQ(scan("script", "a", kMail, false)["findings"][0]["resolution"], "ACCEPTED_RISK");
}

TEST_F(FindingsTest, ResolvingAgainAndWithoutFingerprint) {
  const std::string id = scan("script", "a", kDni)["findings"][0]["id"];
  // Repeating a decision is not an error and is audited again, hence two entries.
  auto first = resolve(id, "REDACTED");
  auto second = resolve(id, "REDACTED");
  EXPECT_TRUE(second["resolved_at"].is_string());
  EXPECT_EQ(count("audit_events WHERE kind = 'USER_APPROVED'"), 2);

  // Without a fingerprint the decision cannot be remembered for later scans. It must still be
  // stored on the finding and audited.
  sql("DELETE FROM privacy_finding_meta");
  auto dismissed = resolve(id, "DISMISSED_FALSE_POSITIVE");
  EXPECT_EQ(dismissed["resolution"], "DISMISSED_FALSE_POSITIVE");
  EXPECT_EQ(count("privacy_memory"), 0);
  EXPECT_EQ(count("audit_events WHERE kind = 'USER_APPROVED'"), 3);
}

TEST_F(FindingsTest, ServiceOperationsForOtherScans) {
  privacy::service::PrivacyService service(std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'a')));
  auto rx = ctx_->events.subscribe();
  // Removing an unknown id succeeds and announces nothing, so callers need not check for it first.
  EXPECT_TRUE(service.remove(*ctx_, "nadie"));
  EXPECT_TRUE(finding_events(rx).empty());

  const std::string id = scan("export", "e1", kDni)["findings"][0]["id"];
  (void)finding_events(rx);
  // Sets the two columns that a text scan leaves out, to see whether save_meta() preserves them.
  sql("UPDATE privacy_finding_meta SET scan_id = 'scan-1', format = 'MP4'");
  // Has to update the existing row. Replacing the whole row would lose the scan and the format
  // that an export scan had recorded.
  ASSERT_TRUE(service.save_meta(*ctx_, stored(id), "otra-huella"));
  EXPECT_EQ(texts("SELECT fingerprint || '|' || scan_id || '|' || format || '|' || subject_type FROM "
                  "privacy_finding_meta"),
            std::vector<std::string>{"otra-huella|scan-1|MP4|export"});
  auto meta = service.meta_for_subject(*ctx_, "export", "e1");
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, (std::map<std::string, std::string>{{id, "otra-huella"}}));

  sql("INSERT INTO privacy_frame_tracks(finding_id, at_ns, x, y, w, h) VALUES ('" + id + "', 0, 0, 0, 1, 1), ('" +
      id + "', 40, 0, 0, 1, 1), ('otro', 0, 0, 0, 1, 1)");
  // One call clears the finding, its metadata and its two track points, and sends a single event.
  // The point of "otro" shows that the deletion is limited to the given id.
  ASSERT_TRUE(service.remove(*ctx_, id));
  EXPECT_EQ(finding_events(rx), std::vector<std::string>{id});
  EXPECT_EQ(count("privacy_findings"), 0);
  EXPECT_EQ(count("privacy_finding_meta"), 0);
  EXPECT_EQ(texts("SELECT finding_id FROM privacy_frame_tracks"), std::vector<std::string>{"otro"});
  // These texts are the same names used in the JSON answers and in the memory table.
  EXPECT_EQ(privacy::service::enum_text(FindingResolution::AcceptedRisk), "ACCEPTED_RISK");
  EXPECT_EQ(privacy::service::enum_text(PrivacySeverity::Critical), "CRITICAL");
  EXPECT_EQ(privacy::service::enum_text(contracts::privacy::PiiCategory::PersonName), "PERSON_NAME");
}

TEST_F(FindingsTest, ConcurrentPersistedScansOfOneSubjectKeepOneFindingPerDatum) {
  // Three data, so three rows at the end whatever the interleaving. A scan reads the stored
  // findings and then writes; if two scans of one subject overlapped there, both could find
  // nothing and store the same datum twice.
  const std::string text = std::string(kDni) + " " + kMail + " Sra. García";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto r = call("privacy.scan_text",
                      {{"subject_type", "script"}, {"subject_id", "same"}, {"text", text}, {"persist", true}});
        // Failures are counted and checked after the threads have joined, so the check happens
        // once on the main thread.
        if (!r) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count("privacy_findings"), 3);
  EXPECT_EQ(count("privacy_finding_meta"), 3);
}

TEST_F(FindingsTest, ConcurrentResolutionsLeaveTableAndScannerEqual) {
  std::vector<std::string> ids;
  for (const char* subject : {"a", "b", "c", "d"}) ids.push_back(scan("script", subject, kMail)["findings"][0]["id"]);
  const char* choices[] = {"DISMISSED_FALSE_POSITIVE", "ACCEPTED_RISK", "PENDING", "REDACTED"};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 12; ++k) {
        // Over its 12 steps each thread visits the four findings in turn. The indexes work out so
        // that "a" and "c" get dismissals and re-openings, "b" and "d" accepted risks and
        // redactions; for example t=1, k=3 gives finding 0 and choice 2, PENDING. The note is sent
        // each time because ACCEPTED_RISK is refused without one.
        auto r = call("privacy.finding_resolve",
                      {{"id", ids[static_cast<std::size_t>((t + k) % 4)]}, {"resolution", choices[(t * 3 + k) % 4]},
                       {"note", "motivo"}});
        if (!r) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // Which decision came last depends on the threads, so the expected state is read from the memory
  // table instead of being fixed. What is checked is that the scanner agrees with the table.
  const bool dismissed = count("privacy_memory WHERE scope = 'GLOBAL'") == 1;
  for (const char* subject : {"a", "b", "c", "d"}) {
    const bool accepted = count(std::string("privacy_memory WHERE scope = 'script:") + subject + "'") == 1;
    const std::string expected = dismissed ? "DISMISSED_FALSE_POSITIVE" : accepted ? "ACCEPTED_RISK" : "PENDING";
    // Scans without persisting, so asking the scanner does not change the stored findings between
    // one subject and the next.
    EXPECT_EQ(scan("script", subject, kMail, false)["findings"][0]["resolution"], expected) << subject;
  }
}

TEST(SubjectLocks, OneHolderPerSubjectAndUnusedLocksAreDropped) {
  privacy::service::PrivacyService service(std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'a')));
  std::atomic<bool> entered{false};
  std::thread other;
  {
    auto a = service.lock_subject("script", "a");
    EXPECT_EQ(a.scope(), "script:a");
    // Asks for the lock that is already held, so it must wait until the block below ends.
    other = std::thread([&] {
      auto again = service.lock_subject("script", "a");
      entered = true;
    });
    // Gives the other thread time to reach the lock; if it could get in, `entered` would be set by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());
    {
      auto b = service.lock_subject("script", "b");  // another subject is not held up
      auto moved = std::move(b);
      // Counts subjects, not holders or waiters: "a" and "b" make two even with a second thread
      // asking for "a". Moving the guard passes the lock on without releasing it or counting it
      // twice.
      EXPECT_EQ(service.subject_locks_in_use(), 2u);
    }
    // The moved-to guard released "b" at the end of its block, and a lock nobody uses is dropped.
    // Otherwise the table would grow with each subject ever scanned.
    EXPECT_EQ(service.subject_locks_in_use(), 1u);
  }
  // Joined after the block because the thread can finish only once "a" is released; joining inside
  // it would deadlock.
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(service.subject_locks_in_use(), 0u);
}

}  // namespace

}  // namespace findings_test
