// JSON forms of the shared records, on both writing paths, and their readers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "contracts/audit.hpp"
#include "contracts/capability.hpp"
#include "contracts/capture.hpp"
#include "contracts/error.hpp"
#include "contracts/events.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "contracts/tests/json_checks.hpp"

namespace records_json_test {

using namespace contracts;
using contracts::json::from_text;
using contracts::json::from_value;
using contracts::json::to_text;
using contracts::json::to_value;

using json_checks::text_error;

namespace {

using json_checks::value_text;

// Builds a freshly queued job and leaves the optional fields, such as progress, step, error and
// result, unset. The status tests and the JOB_UPDATED event case both start from it, so changing a
// value here also means changing the long literals in WritePaths.
jobs::JobStatus submitted_job() {
  jobs::JobStatus s;
  s.id = "0190a1b2-0000-7000-8000-000000000001";
  s.kind = "media.export";
  s.job_class = jobs::JobClass::Heavy;
  s.title = "Exportar";
  s.state = jobs::JobState::Queued;
  s.attempt = 1;
  s.cancellable = true;
  s.created_at = "2024-05-01T10:00:00Z";
  return s;
}

}  // namespace

// ---- AppError --------------------------------------------------------------------------------

TEST(AppErrorJson, KeysOnBothPaths) {
  // text is the expected output of to_text, value that of the value path. They differ only in key
  // order: the text path writes keys in a fixed order of its own, while nlohmann::json keeps
  // object keys sorted, so detail moves ahead of message there.
  struct Case {
    AppError error;
    const char* text;
    const char* value;
  };
  // An unset detail or recovery leaves its key out instead of writing null, unlike the optional
  // fields of JobStatus. Set but empty is a different state: internal("") still writes
  // "detail":"". In the first and last cases the two key orders happen to coincide.
  const Case cases[] = {
      {AppError::make(ErrorCode::Io, "m"), R"({"code":"IO","message":"m","retryable":false})",
       R"({"code":"IO","message":"m","retryable":false})"},
      {AppError::make(ErrorCode::Timeout, "m").with_detail("d").with_recovery("r").with_retryable(true),
       R"({"code":"TIMEOUT","message":"m","detail":"d","recovery":"r","retryable":true})",
       R"({"code":"TIMEOUT","detail":"d","message":"m","recovery":"r","retryable":true})"},
      {AppError::internal(""),
       R"({"code":"INTERNAL","message":"Se ha producido un error interno.","detail":"","retryable":false})",
       R"({"code":"INTERNAL","detail":"","message":"Se ha producido un error interno.","retryable":false})"},
      {AppError::make(ErrorCode::DiskFull, "m").with_recovery("r"),
       R"({"code":"DISK_FULL","message":"m","recovery":"r","retryable":false})",
       R"({"code":"DISK_FULL","message":"m","recovery":"r","retryable":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.error), c.text);
    EXPECT_EQ(value_text(c.error), c.value);
    // Reading back what was just written catches a key renamed in only the writer or only the
    // reader. The ASSERT has to come before the dereference, because back holds no value when the
    // read failed.
    auto back = from_text<AppError>(to_text(c.error));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.error);
    auto back_value = from_value<AppError>(to_value(c.error));
    ASSERT_TRUE(back_value);
    EXPECT_EQ(*back_value, c.error);
  }
}

// Fixes how tolerant the AppError reader is, with one table for texts that read and texts that
// fail.
TEST(AppErrorJson, Reader) {
  struct Case {
    const char* text;
    const char* error;  // message of the failure; nullptr when the text reads
  };
  // Accepted: any key order, unknown keys with nested content, null for detail and recovery, and
  // white space around the object. Refused: a code in the wrong case, a missing code or message, a
  // repeated key even with the same value, and text after the closing brace. retryable may be
  // absent but may not be null, since it is a plain boolean and not an optional.
  const Case cases[] = {
      {R"({"code":"IO","message":"m"})", nullptr},
      {R"({"message":"m","code":"IO","extra":{"a":[1,{"b":null}]}})", nullptr},
      {R"({"code":"IO","message":"m","detail":null,"recovery":null})", nullptr},
      {R"( {"code":"IO","message":"m"} )", nullptr},
      {R"({"code":"io","message":"m"})", "unknown variant `io`, expected one of"},
      {R"({"code":"NOPE","message":"m"})", "unknown variant `NOPE`, expected one of"},
      {R"({"message":"m"})", "missing field `code`"},
      {R"({"code":"IO"})", "missing field `message`"},
      {R"({"code":"IO","message":"m","code":"IO"})", "duplicate field `code`"},
      {R"({"code":"IO","message":"m","retryable":false,"retryable":false})", "duplicate field `retryable`"},
      {R"({"code":"IO","message":"m","retryable":null})", "invalid type: null, expected a boolean"},
      {R"({"code":"IO","message":"m"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = from_text<AppError>(c.text);
    // The accepted rows carry the same content, so one set of expectations serves them. None of
    // them has a retryable key, which makes the last check a test of its default, false.
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(r->code, ErrorCode::Io);
      EXPECT_EQ(r->message, "m");
      EXPECT_FALSE(r->detail.has_value());
      EXPECT_FALSE(r->recovery.has_value());
      EXPECT_FALSE(r->retryable);
    } else {
      ASSERT_FALSE(r) << c.text;
      // rfind with start position 0 can match only at index 0, so this is a prefix test. It lets a
      // row give just the start of a message, for instance a variant error without its list of
      // names.
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << " -> " << r.error().message;
      EXPECT_NE(r.error().line, 0u) << c.text;
    }
  }
}

TEST(AppErrorJson, CodeTextsAgreeWithTheVocabulary) {
  // The cast relies on the enumerators running from 0 to kErrorCodeCount - 1 without gaps. A code
  // added without raising the count would not be visited by this loop.
  for (int i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    // The JSON form must be exactly the error_code_text name in quotes, so the writer and the
    // vocabulary cannot drift apart.
    EXPECT_EQ(to_text(code), "\"" + std::string(error_code_text(code)) + "\"");
    EXPECT_EQ(from_text<ErrorCode>(to_text(code)).value(), code);
  }
}

// The reader's message, with its position added by text(), ends up in detail, while message gets a
// fixed sentence for the user. from_json also settles the code as InvalidInput.
TEST(AppErrorJson, FromJsonErrorCarriesThePosition) {
  auto r = from_text<AppError>(R"({"code":"IO"})");
  ASSERT_FALSE(r);
  const AppError e = AppError::from_json(r.error().text());
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "Los datos no tienen el formato esperado.");
  // The input has 13 characters and the missing field is noticed at the closing brace, the 13th.
  // Columns therefore count from 1.
  EXPECT_EQ(e.detail, "missing field `message` at line 1 column 13");
}

// ---- JobStatus -------------------------------------------------------------------------------

TEST(JobStatusJson, WritePaths) {
  // Unset optionals appear as null here, so a consumer finds the same keys in a queued job as in a
  // finished one. The job_class field is written under the key class.
  const auto queued = submitted_job();
  EXPECT_EQ(to_text(queued),
            R"({"id":"0190a1b2-0000-7000-8000-000000000001","kind":"media.export","class":"HEAVY",)"
            R"("title":"Exportar","state":"QUEUED","progress":null,"step":null,"project_id":null,"subject":null,)"
            R"("error":null,"result":null,"attempt":1,"cancellable":true,"created_at":"2024-05-01T10:00:00Z",)"
            R"("started_at":null,"finished_at":null})");
  // Same content as above, in sorted key order: attempt comes first and title last.
  EXPECT_EQ(value_text(queued),
            R"({"attempt":1,"cancellable":true,"class":"HEAVY","created_at":"2024-05-01T10:00:00Z","error":null,)"
            R"("finished_at":null,"id":"0190a1b2-0000-7000-8000-000000000001","kind":"media.export",)"
            R"("progress":null,"project_id":null,"result":null,"started_at":null,"state":"QUEUED","step":null,)"
            R"("subject":null,"title":"Exportar"})");

  // progress is a float, so 1.0f must be written as 1.0 and not as the integer 1. The result is
  // itself a nlohmann::json value, so its keys come out sorted even on the text path: zeta was
  // given first, yet alpha is written first, and a before b inside it.
  auto done = queued;
  done.state = jobs::JobState::Succeeded;
  done.progress = 1.0f;
  done.result = nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}};
  const auto done_text = to_text(done);
  EXPECT_NE(done_text.find(R"("progress":1.0,)"), std::string::npos) << done_text;
  EXPECT_NE(done_text.find(R"("result":{"alpha":{"a":1,"b":2},"zeta":1},)"), std::string::npos) << done_text;

  // A nested error keeps the AppError rules inside the job: detail is written, while the unset
  // recovery is left out and not written as null. The text path also keeps the order message,
  // detail, and the value path turns it round.
  auto failed = queued;
  failed.state = jobs::JobState::Failed;
  failed.error = AppError::make(ErrorCode::Io, "m").with_detail("d");
  const auto failed_text = to_text(failed);
  EXPECT_NE(failed_text.find(R"("error":{"code":"IO","message":"m","detail":"d","retryable":false},"result":null)"),
            std::string::npos)
      << failed_text;
  EXPECT_NE(value_text(failed).find(R"("error":{"code":"IO","detail":"d","message":"m","retryable":false})"),
            std::string::npos);

  // The two paths print a float differently. The text path gives the shortest digits that identify
  // the float, 0.1, while the value path first widens it to the double 0.10000000149011612, which
  // is what nlohmann::json stores. Comparing the two outputs as strings would therefore fail even
  // after sorting the keys.
  auto partial = queued;
  partial.progress = 0.1f;
  EXPECT_NE(to_text(partial).find(R"("progress":0.1,)"), std::string::npos);
  EXPECT_NE(value_text(partial).find(R"("progress":0.10000000149011612,)"), std::string::npos) << value_text(partial);
  // JSON has no form for NaN or infinity, so both paths must write null. The result looks the same
  // as a progress that was not set, so a reader of the JSON cannot tell the two apart.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    partial.progress = bad;
    EXPECT_NE(to_text(partial).find(R"("progress":null,)"), std::string::npos);
    EXPECT_TRUE(to_value(partial)["progress"].is_null());
  }

  // An empty list must still be an array on both paths, not null.
  EXPECT_EQ(to_text(std::vector<jobs::JobStatus>{}), "[]");
  EXPECT_EQ(value_text(std::vector<jobs::JobStatus>{}), "[]");
}

// The names are matched with their exact case. The failure lists the accepted names in full and in
// order, so adding, renaming or moving a JobState means editing this text as well.
TEST(JobStatusJson, ClassAndStateReaders) {
  EXPECT_EQ(from_text<jobs::JobState>(R"("INTERRUPTED")").value(), jobs::JobState::Interrupted);
  EXPECT_EQ(from_text<jobs::JobClass>(R"("LIGHT")").value(), jobs::JobClass::Light);
  EXPECT_EQ(text_error<jobs::JobState>(R"("queued")"),
            "unknown variant `queued`, expected one of `QUEUED`, `RUNNING`, `SUCCEEDED`, `FAILED`, `CANCELLED`, "
            "`INTERRUPTED`");
  EXPECT_FALSE(from_text<jobs::JobClass>(R"("heavy")"));
}

// ---- AppEvent --------------------------------------------------------------------------------

TEST(AppEventJson, TextForms) {
  // The fields are given by position: at_ns, wallclock, kind, track_id, message, outcome. The
  // nullopt is the track_id, which is written as null further down.
  capture::CaptureIncident incident{1500, "2024-05-01T10:00:01Z", capture::IncidentKind::DeviceBusy, std::nullopt,
                                    "La cámara está ocupada.", "La grabación continúa."};
  // Fields that are not set here keep their defaults, and the expected text spells those out too:
  // the unset rms level, frame rate and seconds left are null, while the counters are 0. The -1
  // for free bytes shows that the field is signed and written unchanged.
  capture::CaptureMeters meters;
  meters.session_id = "s1";
  meters.elapsed_ns = 2'000'000'000;
  meters.audio_peak_db = -12.3f;
  meters.disk_free_bytes = -1;
  meters.track_health = {{"t1", capture::TrackKind::Microphone, capture::TrackHealth::Ok, 0}};

  // text is a std::string and not a const char*, because the last case builds its expectation by
  // joining strings at run time.
  struct Case {
    events::AppEvent event;
    std::string text;
  };
  // An event is wrapped as type followed by payload, and the payload keeps its own field order. An
  // empty piece_ids is written as [], a NaN confidence as null and 0.1f as 0.1. The job case
  // reuses to_text of the same job, so it checks only the wrapper and leaves the job's own fields
  // to WritePaths.
  const Case cases[] = {
      {events::AppEvent::entity_changed("project", "p1"),
       R"({"type":"ENTITY_CHANGED","payload":{"entity":"project","id":"p1"}})"},
      {events::AppEvent::review_invalidated({}, "Ha cambiado la transcripción."),
       R"({"type":"REVIEW_INVALIDATED","payload":{"piece_ids":[],"reason":"Ha cambiado la transcripción."}})"},
      {events::AppEvent::review_invalidated({"a", "b"}, "r"),
       R"({"type":"REVIEW_INVALIDATED","payload":{"piece_ids":["a","b"],"reason":"r"}})"},
      {events::AppEvent::recording_state_changed("s1", capture::RecordingState::ReadyToEdit),
       R"({"type":"RECORDING_STATE_CHANGED","payload":{"session_id":"s1","state":"READY_TO_EDIT"}})"},
      {events::AppEvent::prompter_progress({"s1", "g1", 42, 0.1f, "fixed"}),
       R"({"type":"PROMPTER_PROGRESS","payload":{"session_id":"s1","script_id":"g1","word_index":42,)"
       R"("confidence":0.1,"mode":"fixed"}})"},
      {events::AppEvent::prompter_progress({"s1", "g1", 0, std::nanf(""), "voice"}),
       R"({"type":"PROMPTER_PROGRESS","payload":{"session_id":"s1","script_id":"g1","word_index":0,)"
       R"("confidence":null,"mode":"voice"}})"},
      {events::AppEvent::guardian_alert_raised("a1"), R"({"type":"GUARDIAN_ALERT_RAISED","payload":{"alert_id":"a1"}})"},
      {events::AppEvent::connectivity_changed(false), R"({"type":"CONNECTIVITY_CHANGED","payload":{"online":false}})"},
      {events::AppEvent::notice("info", "Hola"), R"({"type":"NOTICE","payload":{"level":"info","message":"Hola"}})"},
      {events::AppEvent::capture_incident("s1", incident),
       R"({"type":"CAPTURE_INCIDENT","payload":{"session_id":"s1","incident":{"at_ns":1500,)"
       R"("wallclock":"2024-05-01T10:00:01Z","kind":"DEVICE_BUSY","track_id":null,)"
       R"("message":"La cámara está ocupada.","outcome":"La grabación continúa."}}})"},
      {events::AppEvent::capture_meters(meters),
       R"({"type":"CAPTURE_METERS","payload":{"session_id":"s1","elapsed_ns":2000000000,"audio_peak_db":-12.3,)"
       R"("audio_rms_db":null,"audio_clipping":false,"video_fps":null,"frames_dropped":0,"disk_free_bytes":-1,)"
       R"("disk_seconds_left":null,"bytes_written":0,"track_health":[{"track_id":"t1","kind":"MICROPHONE",)"
       R"("health":"OK","segments":0}]}})"},
      {events::AppEvent::job_updated(submitted_job()),
       R"({"type":"JOB_UPDATED","payload":)" + to_text(submitted_job()) + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.event), c.text);
}

// Counterpart of the CAPTURE_METERS case above, on the value path. The float -12.3f is widened to
// the double -12.300000190734863, and an infinite disk_seconds_left becomes null, just like the
// optionals that were not set.
TEST(CaptureMetersJson, ValuePathWidensFloats) {
  capture::CaptureMeters meters;
  meters.session_id = "s1";
  meters.audio_peak_db = -12.3f;
  meters.disk_seconds_left = std::numeric_limits<double>::infinity();
  const auto value = value_text(meters);
  EXPECT_EQ(value,
            R"({"audio_clipping":false,"audio_peak_db":-12.300000190734863,"audio_rms_db":null,"bytes_written":0,)"
            R"("disk_free_bytes":0,"disk_seconds_left":null,"elapsed_ns":0,"frames_dropped":0,"session_id":"s1",)"
            R"("track_health":[],"video_fps":null})");
}

// ---- Capture vocabularies and incidents ------------------------------------------------------

TEST(CaptureJson, VocabularyReaders) {
  // The full list is compared, so a new recording state has to be added here in its place.
  EXPECT_EQ(text_error<capture::RecordingState>(R"("Recording")"),
            "unknown variant `Recording`, expected one of `IDLE`, `PREFLIGHT`, `READY`, `RECORDING`, `PAUSED`, "
            "`FINALIZING`, `RECOVERABLE`, `READY_TO_EDIT`, `FAILED`");
  // The enumerator's own spelling is not accepted, only the upper-case form with underscores.
  // White space inside the quotes belongs to the name, so " READY" is unknown and is not trimmed.
  EXPECT_EQ(text_error<capture::RecordingState>(R"("ReadyToEdit")").rfind("unknown variant", 0), 0u);
  EXPECT_EQ(text_error<capture::RecordingState>(R"(" READY")").rfind("unknown variant", 0), 0u);
  EXPECT_NE(text_error<capture::RecordingState>("3"), "");
  // A number is refused even where an enumerator with that value exists, so records cannot come to
  // depend on the numeric order. The message names the type found and quotes the value.
  auto number = from_value<capture::RecordingState>(nlohmann::json(3));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message.rfind("invalid type: integer `3`", 0), 0u) << number.error().message;
  // SCREEN belongs to two vocabularies, and the type asked for decides which enumerator it
  // becomes.
  EXPECT_EQ(from_text<capture::TrackKind>(R"("SCREEN")").value(), capture::TrackKind::Screen);
  EXPECT_EQ(from_text<capture::DeviceKind>(R"("SCREEN")").value(), capture::DeviceKind::Screen);
  // Pins the numeric value, so inserting a device kind before Screen fails here.
  EXPECT_EQ(static_cast<int>(capture::DeviceKind::Screen), 3);
  EXPECT_EQ(from_text<capture::CheckOutcome>(R"("OK")").value(), capture::CheckOutcome::Ok);
  EXPECT_EQ(from_text<capture::CaptureBackend>(R"("LINUX_X11")").value(), capture::CaptureBackend::LinuxX11);
  EXPECT_EQ(to_text(capture::CaptureBackend::MacosScreenCaptureKit), R"("MACOS_SCREEN_CAPTURE_KIT")");
}

TEST(CaptureJson, IncidentReader) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An incident reads as an object or as an array in field order. A missing track_id counts as
  // none in the object, but the array needs all 6 elements, so null must hold its place. kind may
  // also be an object whose single key is the name and whose value is null; {"OTHER":1} is
  // refused. When wallclock and message are both missing, wallclock is reported.
  // 9223372036854775808 is one above the largest signed 64-bit integer, hence an invalid value,
  // while 1.5 has the wrong type.
  const Case cases[] = {
      {R"({"at_ns":-5,"wallclock":"w","kind":"OTHER","message":"m","outcome":"o"})", nullptr},
      {R"({"at_ns":-5,"wallclock":"w","kind":"OTHER","track_id":null,"message":"m","outcome":"o","severity":[1]})",
       nullptr},
      {R"({"at_ns":-5,"wallclock":"w","kind":{"OTHER":null},"message":"m","outcome":"o"})", nullptr},
      {R"([-5,"w","OTHER",null,"m","o"])", nullptr},
      {R"({"at_ns":-5,"wallclock":"w","kind":"OTHER","message":"m"})", "missing field `outcome`"},
      {R"({"at_ns":-5,"kind":"OTHER","outcome":"o"})", "missing field `wallclock`"},
      {R"({"at_ns":-5,"wallclock":"w","kind":"OTHER","message":null,"outcome":"o"})",
       "invalid type: null, expected a string"},
      {R"({"at_ns":-5,"wallclock":"w","kind":"other","message":"m","outcome":"o"})", "unknown variant `other`"},
      {R"({"at_ns":-5,"wallclock":"w","kind":{"OTHER":1},"message":"m","outcome":"o"})", "invalid type"},
      {R"({"at_ns":9223372036854775808,"wallclock":"w","kind":"OTHER","message":"m","outcome":"o"})",
       "invalid value"},
      {R"({"at_ns":1.5,"wallclock":"w","kind":"OTHER","message":"m","outcome":"o"})", "invalid type"},
      {R"({"at_ns":-5,"wallclock":"w","kind":"OTHER","message":"m","message":"m","outcome":"o"})",
       "duplicate field `message`"},
      {R"([-5,"w","OTHER",null,"m"])", "invalid length 5, expected struct CaptureIncident with 6 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct CaptureIncident"},
  };
  for (const auto& c : cases) {
    auto r = from_text<capture::CaptureIncident>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      // A negative at_ns is read unchanged; the reader sets no lower limit at 0.
      EXPECT_EQ(r->at_ns, -5);
      EXPECT_EQ(r->kind, capture::IncidentKind::Other);
      EXPECT_FALSE(r->track_id.has_value());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << " -> " << r.error().message;
    }
  }
  // An empty track_id stays a present, empty string and is not turned into none. The empty message
  // reads as well, although null in its place is refused in the table above.
  auto empty_track = from_text<capture::CaptureIncident>(
      R"({"at_ns":0,"wallclock":"w","kind":"DISK_FULL","track_id":"","message":"","outcome":"o"})");
  ASSERT_TRUE(empty_track);
  EXPECT_EQ(empty_track->track_id, "");
}

TEST(CaptureJson, IncidentKeyOrders) {
  // track_id is set here, so both outputs show it as a string where the earlier incident case
  // shows null. wallclock moves from second place in the text to last place in the sorted value.
  capture::CaptureIncident incident{7, "w", capture::IncidentKind::DiskLow, "t1", "m", "o"};
  EXPECT_EQ(to_text(incident), R"({"at_ns":7,"wallclock":"w","kind":"DISK_LOW","track_id":"t1","message":"m","outcome":"o"})");
  EXPECT_EQ(value_text(incident),
            R"({"at_ns":7,"kind":"DISK_LOW","message":"m","outcome":"o","track_id":"t1","wallclock":"w"})");
  EXPECT_EQ(from_text<capture::CaptureIncident>(to_text(incident)).value(), incident);
}

// ---- Audit -----------------------------------------------------------------------------------

TEST(AuditJson, KindReader) {
  EXPECT_EQ(from_text<events::AuditKind>(R"("BACKUP_RESTORED")").value(), events::AuditKind::BackupRestored);
  // The expected list follows the order of the enumerators. It is kept in one string because the
  // text reader and the value reader must give the same message.
  const std::string all =
      "`SOURCE_VALIDATED`, `CLAIM_REVIEWED`, `PRIVACY_BLOCKED`, `EXPORT_COMPLETED`, `EXPORT_BLOCKED`, "
      "`RECOVERY_SUCCESS`, `MODEL_CHANGED`, `USER_APPROVED`, `CONSENT_GRANTED`, `CONSENT_REVOKED`, "
      "`EGRESS_BLOCKED`, `ORIGINAL_DELETED`, `PROJECT_DELETED`, `RECORDING_STARTED`, `RECORDING_FINALIZED`, "
      "`BACKUP_CREATED`, `BACKUP_RESTORED`";
  EXPECT_EQ(text_error<events::AuditKind>(R"("backup_restored")"),
            "unknown variant `backup_restored`, expected one of " + all);
  auto from_val = from_value<events::AuditKind>(nlohmann::json("NOPE"));
  ASSERT_FALSE(from_val);
  EXPECT_EQ(from_val.error().message, "unknown variant `NOPE`, expected one of " + all);
  // A value that was parsed earlier has no source position, so line stays 0.
  EXPECT_EQ(from_val.error().line, 0u);
  // Values of another JSON type must fail on both paths. Only the value path is held to the
  // wording "invalid type"; for the text path any non-empty error will do.
  for (const char* wrong : {"3", "true", "null", "[]"}) {
    EXPECT_NE(text_error<events::AuditKind>(wrong), "") << wrong;
    auto r = from_value<events::AuditKind>(nlohmann::json::parse(wrong));
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error().message.rfind("invalid type", 0), 0u) << wrong << " -> " << r.error().message;
  }
  // Goes through the plain text functions and not through JSON, and visits each kind by number. It
  // depends on the kinds being numbered from 0 without gaps.
  for (int i = 0; i < events::kAuditKindCount; ++i) {
    const auto kind = static_cast<events::AuditKind>(i);
    EXPECT_EQ(events::audit_kind_from_text(events::audit_kind_text(kind)), kind);
  }
}

// Covers only the value path for audit events. With nothing set, detail is an empty object and not
// null, project_id and subject are null, and schema_version is 1.
TEST(AuditJson, EventWrittenAsValue) {
  events::AuditEvent e;
  e.id = "i";
  e.kind = events::AuditKind::ExportCompleted;
  e.at = "2024-05-01T10:00:00Z";
  EXPECT_EQ(value_text(e),
            R"({"at":"2024-05-01T10:00:00Z","detail":{},"id":"i","kind":"EXPORT_COMPLETED","project_id":null,)"
            R"("schema_version":1,"subject":null})");
  e.detail = {{"n", 3}, {"hash", "ab"}};
  e.project_id = "p";
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments. The order in which detail was filled does not matter, since the object sorts
  // its keys.
  EXPECT_EQ(to_value(e)["detail"], (nlohmann::json{{"hash", "ab"}, {"n", 3}}));
  EXPECT_EQ(to_value(e)["project_id"], "p");
}

// ---- Capability ------------------------------------------------------------------------------

TEST(CapabilityJson, Report) {
  capability::PlatformReport report;
  // The constants come from the header while the expected text spells them out as linux and n/a,
  // so a change to either constant shows up here.
  report.os = std::string(capability::kOsName);
  report.arch = "x86_64";
  report.display_server = std::string(capability::kDisplayServerNotApplicable);
  report.cpu_cores = 8;
  // 17179869184 is 2 to the power 34, too large for 32 bits, so narrowing the field would change
  // the output.
  report.ram_bytes = 17179869184;
  report.profile = capability::HardwareProfile::Acelerado;
  // The fields are id, label, availability, note and implementation. The last one is unset and
  // must appear as null.
  report.capabilities = {{"tools.ffmpeg", "FFmpeg", capability::Availability::MissingRequirement, "n", std::nullopt}};
  report.app_version = "1.0.0";
  EXPECT_EQ(value_text(report),
            R"({"app_version":"1.0.0","arch":"x86_64","capabilities":[{"availability":"MISSING_REQUIREMENT",)"
            R"("id":"tools.ffmpeg","implementation":null,"label":"FFmpeg","note":"n"}],"cpu_cores":8,)"
            R"("display_server":"n/a","ffmpeg_version":null,"host":"DESKTOP","os":"linux","os_version":"",)"
            R"("profile":"ACELERADO","profile_note":"","ram_bytes":17179869184})");
}

// The rows start in reverse order. "a" must come before "a.z" because a string that is a prefix of
// another sorts first.
TEST(CapabilityJson, SortById) {
  std::vector<capability::Capability> rows{{"b", "", {}, "", {}}, {"a.z", "", {}, "", {}}, {"a", "", {}, "", {}}};
  capability::sort_by_id(rows);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "a.z");
  EXPECT_EQ(rows[2].id, "b");
}

// ---- AI records ------------------------------------------------------------------------------

TEST(AiJson, TasksRoundTrip) {
  // Collects the tasks in number order while checking each on its own; the list is then used to
  // test arrays.
  std::vector<ai::AiTask> all;
  for (int i = 0; i < ai::kAiTaskCount; ++i) {
    const auto task = static_cast<ai::AiTask>(i);
    all.push_back(task);
    EXPECT_EQ(from_text<ai::AiTask>(to_text(task)).value(), task);
  }
  // Reversing puts the last enumerators first, so the prefix check below also pins that
  // EDIT_ASSISTANT is last and SUMMARY just before it. Without the reversal, a reader that ignored
  // order and returned the tasks by number could still pass.
  std::reverse(all.begin(), all.end());
  const auto text = to_text(all);
  // The text path writes compact JSON, with no space after commas.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.rfind(R"(["EDIT_ASSISTANT","SUMMARY",)", 0), 0u) << text;
  EXPECT_EQ(from_text<std::vector<ai::AiTask>>(text).value(), all);
  // White space around the array is accepted, but a second array after the first is refused below,
  // since the text must hold exactly one value.
  EXPECT_EQ(from_text<std::vector<ai::AiTask>>(" [\"SUMMARY\"]\n").value(), std::vector{ai::AiTask::Summary});
  EXPECT_EQ(text_error<ai::AiTask>(R"("script_draft")").rfind("unknown variant `script_draft`", 0), 0u);
  EXPECT_EQ(text_error<ai::AiProviderKind>(R"("OpenAI")").rfind("unknown variant `OpenAI`", 0), 0u);
  EXPECT_NE(text_error<std::vector<ai::AiTask>>(R"(["SUMMARY"] ["SUMMARY"])"), "");
}

TEST(AiJson, PreviewAndPending) {
  ai::PendingAiRequest pending;
  pending.token = "tok";
  pending.preview.provider = ai::AiProviderKind::OpenAiCompatible;
  // There is no input price, so the cost stays unset even though an output price is given. The 10
  // characters make 4 estimated tokens, because 10 / 3.2 = 3.125 is rounded up.
  pending.preview.set_payload("0123456789", std::nullopt, 15.0, 2000);
  const auto v = to_value(pending);
  ASSERT_TRUE(v.is_object());
  // The key counts, 2 here and 12 for the preview, make the test fail when a field is added to or
  // dropped from the output, even one that is not checked by name.
  EXPECT_EQ(v.size(), 2u);
  EXPECT_TRUE(v.contains("token"));
  EXPECT_TRUE(v.contains("preview"));
  const auto& p = v["preview"];
  EXPECT_TRUE(p["estimated_cost"].is_null());
  EXPECT_TRUE(p["covered_by_consent_id"].is_null());
  EXPECT_EQ(p["payload_chars"], 10);
  EXPECT_EQ(p["estimated_input_tokens"], 4);
  EXPECT_EQ(p["provider"], "OPENAI_COMPATIBLE");
  EXPECT_EQ(p.size(), 12u);
  EXPECT_EQ(to_text(pending).rfind(R"({"token":"tok","preview":{"provider":"OPENAI_COMPATIBLE","model":"",)", 0), 0u);

  // Default capabilities have no limit or price known, and both must be written as null and not as
  // 0.
  ai::AiCapabilities caps;
  const auto caps_text = to_text(caps);
  EXPECT_NE(caps_text.find(R"("max_context_tokens":null,"input_price_per_mtok":null)"), std::string::npos);
}

// ---- Replacement -----------------------------------------------------------------------------

TEST(ReplacementJson, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Replacement reads as an object, with keys in any order and unknown ones skipped, or as an
  // array of exactly two strings. A short array is reported with its length, and a longer one
  // fails at the extra element. The array form does not relax the types: 2 is not turned into a
  // string.
  const Case cases[] = {
      {R"({"from":"a","to":"b"})", nullptr},
      {R"({"to":"b","from":"a","note":{"x":1}})", nullptr},
      {R"(["a","b"])", nullptr},
      {R"({"from":"a"})", "missing field `to`"},
      {R"({"to":"b"})", "missing field `from`"},
      {R"(["a"])", "invalid length 1, expected struct Replacement with 2 elements"},
      {R"([])", "invalid length 0, expected struct Replacement with 2 elements"},
      {R"(["a","b","c"])", "trailing"},
      {R"(["a",2])", "invalid type: integer `2`, expected a string"},
      {R"({"from":"a","to":"b","from":"c"})", "duplicate field `from`"},
  };
  for (const auto& c : cases) {
    auto r = from_text<traits::Replacement>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, (traits::Replacement{"a", "b"}));
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.text << " -> " << r.error().message;
    }
  }
  // The two forms may be mixed within one list, and each element is read by its own shape.
  auto list = from_value<std::vector<traits::Replacement>>(nlohmann::json::parse(R"([["a","b"],{"from":"c","to":"d"}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1], (traits::Replacement{"c", "d"}));
  EXPECT_FALSE(from_value<traits::Replacement>(nlohmann::json::array({"a"})));
  // Writing uses the object form, so an array that was read comes back out as an object.
  EXPECT_EQ(to_text(traits::Replacement{"a", "b"}), R"({"from":"a","to":"b"})");
}

}  // namespace records_json_test
