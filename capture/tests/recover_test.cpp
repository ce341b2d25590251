// Crash recovery of a session folder holding segments made by real FFmpeg: sealed segments that
// verify or were damaged, never-sealed ones taken in, the journal replayed, the orphan recorder
// stopped only when it is the session's own, and the media files never changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "capture/recovery/recover.hpp"
#include "capture/register.hpp"
#include "core/router/router.hpp"
#include "capture/session/folder.hpp"
#include "capture/session/journal.hpp"
#include "capture/session/orphan.hpp"
#include "capture_fixture.hpp"

namespace capture_test::recover_test {
namespace {

using capture::recovery::recover;
using contracts::capture::Segment;
namespace je = capture::session::entry;

// The run is the number between the "r" and the first underscore, the index the number after it.
// Each is read on its own, so one can be missing while the other is given.
TEST(SegmentNames, RunAndIndexComeFromTheName) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> run;
    std::optional<std::uint32_t> index;
  };
  // 4294967295 is the largest 32-bit value and still reads; one more leaves the run empty while
  // index 1 stays. A plus sign is accepted and a minus is not. "r01_0007_x.mkv" gives 7, as the
  // index ends at the next underscore, and the extension is not needed.
  const std::vector<Case> cases = {
      {"r01_000042.mkv", 1, 42},      {"r12_000003.mkv", 12, 3},       {"r_000003.mkv", std::nullopt, 3},
      {"r12.mkv", std::nullopt, std::nullopt},                          {"r12_.mkv", 12, std::nullopt},
      {"rXX_000001.mkv", std::nullopt, 1},                              {"x01_000001.mkv", std::nullopt, 1},
      {"r+7_+8.mka", 7, 8},           {"r4294967295_1.mkv", 4294967295u, 1},
      {"r4294967296_1.mkv", std::nullopt, 1},                           {"r-1_2.mkv", std::nullopt, 2},
      {"r01_0007_x.mkv", 1, 7},       {"r01_000009", 1, 9},            {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture::recovery::segment_run(c.name), c.run) << c.name;
    EXPECT_EQ(capture::recovery::segment_index(c.name), c.index) << c.name;
  }
}

TEST(RecoverySummary, SecondsHaveOneDecimalAndAPoint) {
  EXPECT_EQ(capture::recovery::recovery_summary(3, 2, 60000.0),
            "Sesión recuperada: 3 segmentos sellados verificados y 2 incorporados del tramo sin sellar (60.0 s en la "
            "pista más larga). No se ha modificado ningún original.");
  // 1949 ms are 1.949 s, shown as 1.9.
  EXPECT_NE(capture::recovery::recovery_summary(0, 1, 1949.0).find("(1.9 s "), std::string::npos);
  // Without any segment the whole sentence changes. A session that ends as failed carries this
  // same text as the outcome of its incident.
  EXPECT_EQ(capture::recovery::recovery_summary(0, 0, 0), "No había ningún segmento legible que recuperar.");
}

TEST(OrphanPid, OnlyAPositiveDecimalProcessId) {
  // The number is later used to signal a process, where 0 would mean the whole process group and
  // 4294967295 would turn into -1, which stands for every process that may be signalled. Blanks
  // around the number are fine; signs and a second number are not.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"1234\n", 1234u}, {"  77 ", 77u}, {"0", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {"+12", std::nullopt}, {"-12", std::nullopt}, {"12 13", std::nullopt}, {"4294967295", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(capture::session::parse_pid(text), pid) << text;
}

// A process started by the shell in `folder` and left to init; its id.
std::uint32_t detached(const fs::path& folder, const std::string& command) {
  // The command's own output goes to /dev/null, so the pid from echo is all that comes through the
  // pipe. The folder stands in single quotes and must not contain one itself.
  const std::string line = "cd '" + folder.string() + "' && (" + command + " >/dev/null 2>&1 </dev/null & echo $!)";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return 0;
  unsigned pid = 0;
  // 0 stands for failure, as no process started here can have that id.
  if (std::fscanf(p, "%u", &pid) != 1) pid = 0;
  ::pclose(p);
  return pid;
}

// The detached processes are not children of the test, so it cannot wait for them: the pid
// disappears once they have ended and init has collected them.
bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Right after the start the pid still shows the shell, until it has been replaced by the program.
// This polls for at most 100 times 20 ms, or 2 s, and then returns without a word, leaving the
// caller's checks to fail.
void wait_for_exe(std::uint32_t pid, std::string_view name) {
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    // With an error code a link that is not readable yet means another try instead of an
    // exception.
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe.filename() == name) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Builds session folders in the state a crash leaves and runs recover on them. Three records are
// involved: the manifest, the journal and the row in the store. A test lays out the folder, makes
// media, writes manifest and journal, and calls store() before recover, which is given nothing but
// the id.
class CaptureRecovery : public CaptureTest {
 protected:
  // A never-sealed-looking Matroska file of `seconds` seconds made by FFmpeg.
  static void make_media(const fs::path& path, TrackKind kind, double seconds) {
    fs::create_directories(path.parent_path());
    const std::string d = std::to_string(seconds);
    // Each kind other than Microphone gets a 64x48 test picture at 10 frames per second, so this
    // serves for camera and screen alike. The audio is 16-bit PCM, and tests look for these
    // properties in the recovered tracks.
    const std::string cmd =
        kind == TrackKind::Microphone
            ? "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                  " -c:a pcm_s16le '" + path.string() + "'"
            : "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=" + d +
                  " -c:v mpeg4 '" + path.string() + "'";
    // ASSERT leaves only this helper, not the test that called it; it also needs the function to
    // return void.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // A segment of the manifest, sealed as the recorder seals it.
  static Segment sealed(const fs::path& file, std::uint32_t index, std::int64_t start, std::int64_t end) {
    // Size and digest come from the same function that the program uses for sealing, so an
    // untouched file verifies in recover. The final false marks the segment as sealed normally,
    // not taken in by a recovery.
    auto s = capture::session::seal_file(file);
    EXPECT_TRUE(s);
    return Segment{index, file.filename().string(), start, end, s ? s->size_bytes : 0, s ? s->sha256 : "", false};
  }

  // Digest of every file under the track folders.
  static std::map<std::string, std::string> media_digests(const RecordingSession& s, const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& t : s.tracks) {
      // The error code turns a missing track folder into no entries instead of an exception.
      std::error_code ec;
      for (fs::directory_iterator it(folder / t.dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // All files count here, segment lists as well. One that cannot be read stays in the map as
        // "?", so it does not silently drop out of the comparison.
        auto d = capture::session::seal_file(it->path());
        out[t.dir + "/" + it->path().filename().string()] = d ? d->sha256 : "?";
      }
    }
    return out;
  }

  // One recording run of `seconds` seconds cut into 2-second segments by FFmpeg's segmenter, with
  // its live segment list, the way the recorder writes a track folder.
  static void record_run(const fs::path& dir, TrackKind kind, int seconds, const std::string& size = "160x120") {
    fs::create_directories(dir);
    const std::string t = std::to_string(seconds);
    // Timestamps start again at 0 in each segment, so a file does not tell its place in the
    // session. That has to come from the journal or from the segment before it.
    const std::string common = " -f segment -segment_time 2 -segment_format matroska -segment_list '" +
                               (dir / "lista_r01.csv").string() +
                               "' -segment_list_type csv -segment_list_flags live -reset_timestamps 1 '";
    // The segmenter cuts video only at key frames. One is forced every 2 s, and 60 frames at 30
    // per second are the same 2 s, so the cuts fall exactly on the segment time.
    const std::string cmd =
        kind == TrackKind::Microphone
            ? "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + t +
                  " -c:a pcm_s24le" + common + (dir / "r01_%06d.mka").string() + "'"
            : "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=30 -t " + t +
                  " -c:v libx264 -threads 1 -preset ultrafast -g 60 -force_key_frames 'expr:gte(t,n_forced*2)'" +
                  common +
                  (dir / "r01_%06d.mkv").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  static std::string slurp(const fs::path& path) {
    // Binary mode keeps every byte, which matters where a test cuts a file at a given position.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The states announced for `id` since `sub` was taken.
  static std::vector<RecordingState> announced(core::events::EventReceiver& sub, const std::string& id) {
    std::vector<RecordingState> out;
    // try_recv does not wait, and the loop ends at the first answer that is not an event. The
    // subscription must exist before recover runs, as only what is announced after it arrives
    // here.
    for (auto e = sub.try_recv(); std::holds_alternative<contracts::events::AppEvent>(e); e = sub.try_recv()) {
      const auto* changed =
          std::get_if<contracts::events::RecordingStateChanged>(&std::get<contracts::events::AppEvent>(e).payload);
      if (changed && changed->session_id == id) out.push_back(changed->state);
    }
    return out;
  }

  // Each entry is the kind, a space and the detail, in the order in which the rows were written.
  // Callers split at the first space to get at the JSON.
  std::vector<std::string> audit_details(const std::string& subject) {
    std::vector<std::string> out;
    auto lease = ctx_->db->acquire();
    EXPECT_TRUE(lease);
    auto st = core::store::Statement::prepare(
        **lease, "SELECT kind, detail FROM audit_events WHERE subject = ? ORDER BY rowid");
    EXPECT_TRUE(st) << st.error().display();
    if (!st) return out;
    EXPECT_TRUE(st->bind(1, subject));
    for (auto more = st->step(); more && *more; more = st->step())
      out.push_back(st->column_text(0).value_or("") + " " + st->column_text(1).value_or(""));
    return out;
  }
};

// The id is used to build paths, so one that climbs out of its folder has to be refused before any
// file work begins.
TEST_F(CaptureRecovery, ASessionIdThatIsNotAPlainNameIsRefusedBeforeAnyFolderIsTouched) {
  auto p = project();
  const fs::path data = dir_ / "datos";
  // A file outside the session folder, there to show that nothing beyond it was cleaned up.
  write_file(data / "conservar.txt", "x");
  const fs::path folder = originales(p) / "sesion";
  auto s = make_session(folder, RecordingState::Recoverable, p.id);
  // Changed before laying out and storing, so that manifest and row agree on the id and only its
  // form can cause the refusal.
  s.id = "../..";
  lay_out(s, folder);
  add_segment(s, folder);
  store(s);

  auto r = recover(*ctx_, s.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(r.error().message, "El identificador de la sesión no es válido.");
  EXPECT_TRUE(fs::exists(data / "conservar.txt"));
  EXPECT_TRUE(fs::exists(folder / "session.json"));
  // The row keeps its state, so the refusal came before any write to the store.
  EXPECT_EQ(stored(s.id)->state, RecordingState::Recoverable);
}

// With no media at all the session ends as failed but can be recovered again later; only a session
// that is ready to edit is refused.
TEST_F(CaptureRecovery, AManifestAloneEndsFailedAndASecondRunIsRefusedOnlyOnceComplete) {
  auto p = project();
  const fs::path folder = originales(p) / "sesion";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  s.tracks.push_back(make_track(s.id, TrackKind::Clicks));
  lay_out(s, folder);
  store(s);
  // The layout also wrote a journal. Without it the manifest is all that is left to recover from.
  fs::remove(folder / "journal.jsonl");
  write_file(folder / ".tmp" / "x.part", "x");
  // 0 is not a valid process id, so nothing is stopped, but the pid file must still go, like the
  // temporary folder.
  write_file(folder / "captura.pid", "0\n");

  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->session.state, RecordingState::Failed);
  EXPECT_EQ(r->segments_verified + r->segments_recovered, 0u);
  EXPECT_EQ(r->recovered_ms, 0);
  EXPECT_FALSE(r->orphan_process_stopped);
  ASSERT_EQ(r->session.incidents.size(), 1u);
  EXPECT_EQ(r->session.incidents[0].kind, contracts::capture::IncidentKind::ProcessCrashed);
  // With no media the end of the media is 0, and the crash is placed there.
  EXPECT_EQ(r->session.incidents[0].at_ns, 0);
  EXPECT_EQ(r->session.incidents[0].outcome, "No había ningún segmento legible que recuperar.");
  EXPECT_TRUE(r->session.recovered);
  EXPECT_EQ(manifest(folder), r->session);
  EXPECT_EQ(stored(s.id), r->session);
  EXPECT_FALSE(fs::exists(folder / ".tmp"));
  EXPECT_FALSE(fs::exists(folder / "captura.pid"));
  // No track has media, so there is nothing to line up; the file appears after the second
  // recovery. The audit entry for a success is missing for the same reason.
  EXPECT_FALSE(fs::exists(folder / "sync.json"));
  EXPECT_TRUE(audit_details("session:" + s.id).empty());
  const auto journal = capture::session::read_journal(folder);
  ASSERT_FALSE(journal.empty());
  // The incident is appended even though the journal had been deleted, so the file is created
  // anew.
  EXPECT_TRUE(std::holds_alternative<je::Incident>(journal.back()));

  // The files come back: the FAILED session is recovered again.
  const fs::path mic = folder / s.tracks[1].dir;
  make_media(mic / "r01_000001.mka", TrackKind::Microphone, 2.0);
  auto again = recover(*ctx_, s.id);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->session.state, RecordingState::ReadyToEdit);
  EXPECT_EQ(again->segments_recovered, 1u);
  // The incident of the first attempt stays and the second attempt adds its own.
  EXPECT_EQ(again->session.incidents.size(), 2u);
  EXPECT_EQ(stored(s.id)->state, RecordingState::ReadyToEdit);
  EXPECT_TRUE(fs::exists(folder / "sync.json"));
  // The clicks track has no file here and keeps no segment.
  EXPECT_TRUE(again->session.tracks[2].segments.empty());

  // The state is now ready to edit, and this alone turns the call into a conflict.
  auto refused = recover(*ctx_, s.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(refused.error().message, "La sesión ya está completa: no necesita recuperación.");
}

// Brings the cases together in one folder: sealed segments from both manifest and journal, a
// damaged one, unsealed ones, a second run, files that do not belong, and a pause left open.
TEST_F(CaptureRecovery, SealedSegmentsVerifyDamagedOnesLeaveAndUnsealedOnesAreTakenIn) {
  auto p = project();
  const fs::path folder = originales(p) / "sesion";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  s.tracks.push_back(make_track(s.id, TrackKind::Clicks));
  // References into the vector, taken after the push_back above; adding a track later could move
  // the elements and leave them dangling.
  auto& cam = s.tracks[0];
  auto& mic = s.tracks[1];
  lay_out(s, folder);
  const fs::path cam_dir = folder / cam.dir;
  const fs::path mic_dir = folder / mic.dir;
  for (int i = 1; i <= 4; ++i) {
    make_media(cam_dir / fmt::format("r01_{:06}.mkv", i), TrackKind::Camera, 1.0);
    make_media(mic_dir / fmt::format("r01_{:06}.mka", i), TrackKind::Microphone, 1.0);
  }
  // Run 2 after a pause, and files that are not segments of these tracks.
  make_media(mic_dir / "r02_000001.mka", TrackKind::Microphone, 1.0);
  // Valid media, but with an audio extension in the camera folder. Like the two files below
  // without a readable run number, it is passed over and not reported as unreadable.
  make_media(cam_dir / "r01_000001.mka", TrackKind::Microphone, 1.0);
  write_file(cam_dir / "notas.mkv", "no");
  write_file(cam_dir / "rXX_000001.mkv", "no");
  // This file and the next have proper names but no readable content, so they are the ones that
  // must be reported.
  write_file(mic_dir / "r01_000009.mka", "");
  write_file(mic_dir / "r01_000010.mka", std::string(30000, 'z'));
  write_file(folder / s.tracks[2].dir / "clics.jsonl", "{\"x\":1}\n");
  // The manifest lists two sealed camera segments; the journal adds the first microphone one.
  cam.segments = {sealed(cam_dir / "r01_000001.mkv", 1, 0, 1'000'000'000),
                  sealed(cam_dir / "r01_000002.mkv", 2, 1'000'000'000, 2'000'000'000)};
  ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
  // Only the journal knows this segment, so the count of two verified holds only if manifest and
  // journal are joined.
  const Segment mic1 = sealed(mic_dir / "r01_000001.mka", 1, 0, 1'000'000'000);
  // The first pause runs from 4 s to 6 s. Run 2 starts at 6 s, but its microphone only at 6.1 s,
  // and the pause at 7.5 s has no matching end.
  const std::vector<capture::session::JournalEntry> lines = {
      je::RunStarted{1, 0, "2026-01-01T00:00:00Z", 1},
      je::Segment{1, mic.id, mic1},
      je::Paused{4'000'000'000},
      je::Resumed{6'000'000'000, 4'000'000'000},
      je::RunStarted{2, 6'000'000'000, "2026-01-01T00:00:06Z", 1},
      je::TrackStart{2, mic.id, 6'100'000'000, "ffmpeg-realtime"},
      je::Paused{7'500'000'000},
  };
  for (const auto& e : lines) ASSERT_TRUE(capture::session::append_journal(folder, e));
  store(s);
  // The second sealed camera segment was changed after sealing.
  {
    // Opening for both reading and writing keeps the content; writing alone would empty the file.
    // One byte is overwritten and the size stays the same, so only the digest can tell.
    std::fstream f(cam_dir / "r01_000002.mkv", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    f.put('\x5a');
  }
  // Taken after the damage, so the later comparison shows that recovery itself changed no file,
  // not even the damaged one.
  const auto before = media_digests(s, folder);

  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(media_digests(s, folder), before);
  EXPECT_EQ(r->segments_verified, 2u);  // camera 1 and microphone 1
  EXPECT_EQ(r->segments_recovered, 6u);  // camera 3-4, microphone 2-4 and run 2
  // The damaged segment leaves the track's list and is named here with its folder, while the file
  // stays on disk.
  EXPECT_EQ(r->segments_damaged, std::vector<std::string>{"camara/r01_000002.mkv"});
  EXPECT_EQ(r->unreadable_files, (std::vector<std::string>{"microfono/r01_000009.mka", "microfono/r01_000010.mka"}))
      << "track dir names: " << cam.dir << " " << mic.dir;
  const auto& rc = r->session.tracks[0];
  std::vector<std::string> cam_files;
  for (const auto& g : rc.segments) cam_files.push_back(g.file);
  EXPECT_EQ(cam_files, (std::vector<std::string>{"r01_000001.mkv", "r01_000003.mkv", "r01_000004.mkv"}));
  EXPECT_FALSE(rc.segments[0].recovered);
  EXPECT_TRUE(rc.segments[1].recovered);
  // A taken-in segment starts where the last one of its run ended.
  EXPECT_EQ(rc.segments[1].start_ns, rc.segments[0].end_ns);
  EXPECT_EQ(rc.segments[2].start_ns, rc.segments[1].end_ns);
  EXPECT_EQ(rc.health, contracts::capture::TrackHealth::Stopped);
  const auto& rm = r->session.tracks[1];
  ASSERT_EQ(rm.segments.size(), 5u);
  // Equal in every field, so a segment known only from the journal is taken over as it was sealed,
  // without the recovered flag.
  EXPECT_EQ(rm.segments[0], mic1);
  EXPECT_EQ(rm.segments[4].file, "r02_000001.mka");
  EXPECT_EQ(rm.segments[4].start_ns, 6'100'000'000);  // the track's start in run 2
  EXPECT_EQ(rm.codec, "pcm_s16le");
  // Clicks: one sealed file ending at the media end.
  const auto media_end = rm.segments[4].end_ns;
  ASSERT_EQ(r->session.tracks[2].segments.size(), 1u);
  EXPECT_EQ(r->session.tracks[2].segments[0].end_ns, media_end);
  EXPECT_TRUE(r->session.tracks[2].segments[0].recovered);
  // The pause the journal closed and the one it left open up to the media end.
  ASSERT_EQ(r->session.pauses.size(), 2u);
  EXPECT_EQ(r->session.pauses[1].start_ns, 7'500'000'000);
  // The media ends before the pause begins at 7.5 s. The end is therefore raised to the start,
  // which gives a pause of length zero and not a negative one.
  EXPECT_EQ(r->session.pauses[1].end_ns, std::max<std::int64_t>(media_end, 7'500'000'000));
  EXPECT_EQ(r->session.state, RecordingState::ReadyToEdit);
  EXPECT_EQ(manifest(folder), r->session);
  EXPECT_EQ(stored(s.id), r->session);
  EXPECT_TRUE(fs::exists(folder / "sync.json"));
  const auto audits = audit_details("session:" + s.id);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_TRUE(audits[0].starts_with("RECOVERY_SUCCESS ")) << audits[0];
  EXPECT_NE(audits[0].find("\"damaged\":1"), std::string::npos) << audits[0];
}

// The same recovery through the commands: list, recover, list again. Notes written before it must
// still be there afterwards.
TEST_F(CaptureRecovery, TheCommandsListAndRecoverWhatTheStartUpScanFound) {
  auto p = project();
  const fs::path folder = originales(p) / "cortada";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  make_media(folder / s.tracks[1].dir / "r01_000001.mka", TrackKind::Microphone, 1.0);
  store(s);

  core::router::CommandRouter router;
  // The session is listed as recoverable right after this call although its row said it was
  // recording, so the row must be stored before the area is registered.
  auto engine = capture::register_area(*ctx_, router);
  auto call = [&](std::string_view name, const nlohmann::json& args) {
    return router.dispatch_value(ctx_, name, args);
  };
  ASSERT_TRUE(call("capture.notes_set", {{"session_id", s.id}, {"text", "la toma buena es la segunda"}}));
  auto listed = call("capture.recoverable", nullptr);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).at("id"), s.id);
  EXPECT_EQ(listed->at(0).at("state"), "RECOVERABLE");

  auto report = call("capture.recover", nlohmann::json::array({s.id}));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->at("session").at("state"), "READY_TO_EDIT");
  EXPECT_EQ(report->at("segments_recovered"), 1);
  // An error would become null here and differ from the expected empty array, so a failed call
  // cannot pass for an empty list.
  EXPECT_EQ(call("capture.recoverable", nullptr).value_or(nlohmann::json()), nlohmann::json::array());
  EXPECT_EQ(call("capture.notes_get", {{"session_id", s.id}})->at("text"), "la toma buena es la segunda");
  auto unknown = call("capture.recover", {{"session_id", "no-existe"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, contracts::ErrorCode::NotFound);
}

TEST_F(CaptureRecovery, TheLongestTrackGivesTheSecondsAndARerunAddsNothingTwice) {
  auto p = project();
  const fs::path folder = originales(p) / "larga";
  auto s = make_session(folder, RecordingState::Paused, p.id);
  // Replaced before the layout, so that the folder belongs to the new track.
  s.tracks[0] = make_track(s.id, TrackKind::Screen);
  lay_out(s, folder);
  make_media(folder / s.tracks[0].dir / "r01_000001.mkv", TrackKind::Screen, 60.0);
  make_media(folder / s.tracks[1].dir / "r01_000001.mka", TrackKind::Microphone, 58.0);
  ASSERT_TRUE(capture::session::append_journal(folder, je::RunStarted{1, 0, "2026-01-01T00:00:00Z", 1}));
  store(s);
  const auto before = media_digests(s, folder);
  // Subscribed before recovering, so that the change of state is not missed.
  auto events = ctx_->events.subscribe();

  auto first = recover(*ctx_, s.id);
  ASSERT_TRUE(first) << first.error().display();
  // The tracks hold 60 s and 58 s, and the longer one counts, not the sum or the last. 600 frames
  // at 10 per second give exactly 60000 ms.
  EXPECT_EQ(first->recovered_ms, 60000.0);
  EXPECT_EQ(first->segments_recovered, 2u);
  EXPECT_NE(first->session.incidents.back().outcome.find("(60.0 s en la pista más larga)"), std::string::npos)
      << first->session.incidents.back().outcome;
  EXPECT_EQ(first->session.duration_ns, 60'000'000'000);
  EXPECT_EQ(first->session.tracks[0].width, 64u);
  bool announced = false;
  for (auto e = events.try_recv(); std::holds_alternative<contracts::events::AppEvent>(e); e = events.try_recv()) {
    const auto* changed = std::get_if<contracts::events::RecordingStateChanged>(
        &std::get<contracts::events::AppEvent>(e).payload);
    if (changed && changed->session_id == s.id) {
      EXPECT_EQ(changed->state, RecordingState::ReadyToEdit);
      announced = true;
    }
  }
  EXPECT_TRUE(announced);
  const auto audits = audit_details("session:" + s.id);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_NE(audits[0].find("\"recovered_ms\":60000"), std::string::npos) << audits[0];

  // The recovery was cut off before its store write: the row still says PAUSED.
  store(s);
  auto second = recover(*ctx_, s.id);
  ASSERT_TRUE(second) << second.error().display();
  // The first recovery wrote size and digest of both files to the manifest, so now they verify
  // like sealed segments and none is taken in again.
  EXPECT_EQ(second->segments_verified, 2u);
  EXPECT_EQ(second->segments_recovered, 0u);
  EXPECT_EQ(second->session.tracks[0].segments, first->session.tracks[0].segments);
  EXPECT_EQ(second->session.tracks[1].segments, first->session.tracks[1].segments);
  // One crash incident per recovery is the only thing that the second run adds.
  EXPECT_EQ(second->session.incidents.size(), 2u);
  EXPECT_EQ(media_digests(s, folder), before);
}

// A run's first unsealed segment has no predecessor to follow. Its start comes from the track
// start in the journal, failing that from the run start, and failing both it is 0.
TEST_F(CaptureRecovery, AnUnsealedFileOfANewRunStartsWhereTheJournalSays) {
  struct Case {
    std::string what;
    bool track_start;
    bool run_started;
    std::int64_t start;
  };
  const std::vector<Case> cases = {
      {"track start", true, true, 9'250'000'000},
      {"run start", false, true, 9'000'000'000},
      {"nothing", false, false, 0},
  };
  auto p = project();
  int n = 0;
  for (const auto& c : cases) {
    // Each case has a folder of its own, so no files or journal lines carry over.
    const fs::path folder = originales(p) / ("run2-" + std::to_string(n++));
    auto s = make_session(folder, RecordingState::Recording, p.id);
    lay_out(s, folder);
    const fs::path mic = folder / s.tracks[1].dir;
    make_media(mic / "r01_000001.mka", TrackKind::Microphone, 1.0);
    make_media(mic / "r02_000001.mka", TrackKind::Microphone, 1.0);
    // The segment of run 1 ends at 1 s. The file of run 2 must not simply continue from there, as
    // it belongs to another run.
    s.tracks[1].segments = {sealed(mic / "r01_000001.mka", 1, 0, 1'000'000'000)};
    ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
    if (c.run_started)
      ASSERT_TRUE(capture::session::append_journal(folder, je::RunStarted{2, 9'000'000'000, "2026-01-01T00:00:09Z", 1}));
    if (c.track_start)
      ASSERT_TRUE(capture::session::append_journal(folder, je::TrackStart{2, s.tracks[1].id, 9'250'000'000, "x"}));
    store(s);
    auto r = recover(*ctx_, s.id);
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    const auto& segs = r->session.tracks[1].segments;
    ASSERT_EQ(segs.size(), 2u) << c.what;
    EXPECT_EQ(segs[1].file, "r02_000001.mka");
    EXPECT_EQ(segs[1].start_ns, c.start) << c.what;
    EXPECT_EQ(segs[1].index, 1u);
    EXPECT_EQ(r->session.tracks[1].offset_ns, 0) << c.what << ": the first segment kept its place";
  }
}

// A pid file can be out of date and its number may belong to some other process by now. Only an
// ffmpeg that works in the session folder may be stopped.
TEST_F(CaptureRecovery, OnlyTheSessionsOwnRecorderIsStopped) {
  if (std::system("command -v ffmpeg >/dev/null && command -v sleep >/dev/null") != 0) GTEST_SKIP();
  const fs::path folder = dir_ / "sesion";
  const fs::path elsewhere = dir_ / "otra";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  // The source is endless and -re reads it in real time, so the process lives until it is stopped.
  const std::string ff = "ffmpeg -nostdin -v error -re -f lavfi -i anullsrc -f null -";
  // Each of the other two processes misses one condition: the second is ffmpeg in another folder,
  // the third another program in the right folder.
  const auto own = detached(folder, ff);
  const auto other = detached(elsewhere, ff);
  const auto sleeper = detached(folder, "sleep 30");
  ASSERT_NE(own, 0u);
  ASSERT_NE(other, 0u);
  ASSERT_NE(sleeper, 0u);
  wait_for_exe(own, "ffmpeg");
  wait_for_exe(other, "ffmpeg");
  wait_for_exe(sleeper, "sleep");
  EXPECT_TRUE(capture::session::is_session_ffmpeg(own, folder));
  EXPECT_FALSE(capture::session::is_session_ffmpeg(other, folder));
  EXPECT_FALSE(capture::session::is_session_ffmpeg(sleeper, folder));
  EXPECT_FALSE(capture::session::is_session_ffmpeg(0, folder));

  auto p = project();
  const fs::path session_folder = originales(p) / "viva";
  auto s = make_session(session_folder, RecordingState::Recording, p.id);
  lay_out(s, session_folder);
  store(s);
  const auto rec = detached(session_folder, ff);
  wait_for_exe(rec, "ffmpeg");
  // The pid file is how recover finds the process; it must then still confirm program and folder.
  write_file(session_folder / "captura.pid", std::to_string(rec) + "\n");
  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->orphan_process_stopped);
  EXPECT_FALSE(alive(rec));

  // Both survive the recovery of another session, and are ended by the test itself further down.
  EXPECT_TRUE(alive(other));
  EXPECT_TRUE(alive(sleeper));
  EXPECT_TRUE(capture::session::stop_orphan(own));
  EXPECT_FALSE(alive(own));
  // Stopping a process that is already gone answers false, so true means that this call found one
  // to stop.
  EXPECT_FALSE(capture::session::stop_orphan(own));  // no longer there
  ::kill(static_cast<pid_t>(other), SIGKILL);
  ::kill(static_cast<pid_t>(sleeper), SIGKILL);
}

// A whole recording of 28 s: cut every 2 s it gives 14 segments per track, numbered from 0. Ten
// are sealed and four are left for the recovery to take in.
TEST_F(CaptureRecovery, TenSealedSegmentsAndFourNeverSealedMakeTheWholeRecording) {
  auto p = project();
  const fs::path folder = originales(p) / "catorce";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  for (const auto& t : s.tracks) record_run(folder / t.dir, t.kind, 28);
  // Ten segments of each track were sealed and journaled; the manifest caught up with six.
  const std::int64_t two = 2'000'000'000;
  std::vector<capture::session::JournalEntry> lines = {je::RunStarted{1, 0, "2026-01-01T00:00:00Z", 4242}};
  for (auto& t : s.tracks) lines.push_back(je::TrackStart{1, t.id, 0, "ffmpeg-realtime"});
  // What was sealed for each track, kept to compare field by field with the result.
  std::vector<std::vector<Segment>> listed(2);
  for (std::uint32_t i = 0; i < 10; ++i) {
    for (std::size_t k = 0; k < 2; ++k) {
      auto& t = s.tracks[k];
      const auto file = folder / t.dir / fmt::format("r01_{:06}{}", i, k == 0 ? ".mkv" : ".mka");
      ASSERT_TRUE(fs::exists(file)) << file;
      listed[k].push_back(sealed(file, i, two * i, two * (i + 1)));
      lines.push_back(je::Segment{1, t.id, listed[k].back()});
      // All ten segments go to the journal but only 0 to 5 to the manifest. Segments 6 to 9 can
      // therefore be verified only through the journal.
      if (i < 6) t.segments.push_back(listed[k].back());
    }
  }
  ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
  for (const auto& e : lines) ASSERT_TRUE(capture::session::append_journal(folder, e));
  store(s);
  const auto before = media_digests(s, folder);
  ASSERT_EQ(before.size(), 30u);  // 14 segments and the segment list per track
  auto events = ctx_->events.subscribe();

  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  // Ten sealed segments in each of two tracks give 20, and four unsealed ones in each give 8.
  EXPECT_EQ(r->segments_verified, 20u);
  EXPECT_EQ(r->segments_recovered, 8u);
  EXPECT_TRUE(r->segments_damaged.empty());
  EXPECT_TRUE(r->unreadable_files.empty());
  EXPECT_FALSE(r->orphan_process_stopped);
  std::int64_t media_end = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& segs = r->session.tracks[k].segments;
    ASSERT_EQ(segs.size(), 14u) << k;
    for (std::uint32_t i = 0; i < 14; ++i) {
      SCOPED_TRACE(fmt::format("track {} segment {}", k, i));
      EXPECT_EQ(segs[i].file, fmt::format("r01_{:06}{}", i, k == 0 ? ".mkv" : ".mka"));
      EXPECT_EQ(segs[i].index, i);
      if (i < 10) {
        EXPECT_EQ(segs[i], listed[k][i]);
        continue;
      }
      EXPECT_TRUE(segs[i].recovered);
      EXPECT_EQ(segs[i].start_ns, segs[i - 1].end_ns);  // the run goes on where its last segment ended
      // The length is read from the media and may differ slightly from 2 s, so up to 50 ms are
      // allowed.
      EXPECT_NEAR(static_cast<double>(segs[i].end_ns - segs[i].start_ns), 2e9, 5e7);
      EXPECT_EQ(segs[i].size_bytes, static_cast<std::int64_t>(fs::file_size(folder / s.tracks[k].dir / segs[i].file)));
    }
    EXPECT_EQ(r->session.tracks[k].offset_ns, 0);
    EXPECT_EQ(r->session.tracks[k].health, contracts::capture::TrackHealth::Stopped);
    // The later end of the two tracks. It is the session's duration, as there is no pause, and the
    // time of the crash incident.
    media_end = std::max(media_end, segs.back().end_ns);
  }
  EXPECT_EQ(r->session.tracks[0].codec, "h264");
  EXPECT_EQ(r->session.tracks[0].width, 160u);
  EXPECT_EQ(r->session.tracks[0].height, 120u);
  EXPECT_EQ(r->session.tracks[1].codec, "pcm_s24le");
  EXPECT_NEAR(r->recovered_ms, 28000.0, 100.0);
  EXPECT_EQ(r->session.duration_ns, media_end);
  EXPECT_TRUE(r->session.recovered);
  EXPECT_EQ(r->session.state, RecordingState::ReadyToEdit);

  // The incident: in the session, and the journal's new last line.
  ASSERT_EQ(r->session.incidents.size(), 1u);
  const auto& crash = r->session.incidents[0];
  EXPECT_EQ(crash.at_ns, media_end);
  EXPECT_EQ(crash.message, "La grabación se interrumpió por un cierre inesperado.");
  EXPECT_EQ(crash.outcome, capture::recovery::recovery_summary(20, 8, r->recovered_ms));
  const auto journal = capture::session::read_journal(folder);
  ASSERT_EQ(journal.size(), lines.size() + 1);  // the lines written and the incident
  EXPECT_EQ(journal.back(), capture::session::JournalEntry(je::Incident{crash}));

  EXPECT_EQ(manifest(folder), r->session);
  EXPECT_EQ(stored(s.id), r->session);
  // Exactly one announcement, made with the final state; no state in between is sent out.
  EXPECT_EQ(announced(events, s.id), std::vector<RecordingState>{RecordingState::ReadyToEdit});
  // "sync.json": two spaces per level, one entry per media track.
  const std::string sync = slurp(folder / "sync.json");
  EXPECT_TRUE(sync.starts_with("{\n  \"schema_version\": 1,\n  \"session_id\": \"" + s.id + "\",")) << sync;
  EXPECT_NE(sync.find("\n    {\n      \""), std::string::npos) << sync;
  EXPECT_EQ(nlohmann::json::parse(sync).at("tracks").size(), 2u);
  const auto audits = audit_details("session:" + s.id);
  ASSERT_EQ(audits.size(), 1u);
  ASSERT_TRUE(audits[0].starts_with("RECOVERY_SUCCESS ")) << audits[0];
  const auto detail = nlohmann::json::parse(audits[0].substr(audits[0].find(' ') + 1));
  EXPECT_EQ(detail.at("verified"), 20);
  EXPECT_EQ(detail.at("recovered"), 8);
  EXPECT_EQ(detail.at("damaged"), 0);
  // The audit holds whole milliseconds, so the exact value is rounded before comparing.
  EXPECT_EQ(detail.at("recovered_ms"), std::llround(r->recovered_ms));
  EXPECT_EQ(media_digests(s, folder), before);
}

// A 4-second microphone file the recorder never sealed, after journals that end in different
// places around a pause.
TEST_F(CaptureRecovery, PausesCountOnlyUpToTheEndOfTheMedia) {
  constexpr std::int64_t kS = 1'000'000'000;
  struct Case {
    std::string what;
    std::vector<capture::session::JournalEntry> lines;
    std::int64_t pause_start;
    std::optional<std::int64_t> pause_end;  // none: the media end
    std::optional<std::int64_t> duration;   // none: the media end
  };
  // The media ends at 4 s. A pause from 3 s, whether left open or closed at 6 s, takes away only
  // the second before that end, giving 3 s. Pauses at 5 s or 6 s lie past the end and take away
  // nothing. An open pause ends at the media end but not before its own start, or at the start of
  // a later run if there is one, here 7 s.
  const std::vector<Case> cases = {
      {"journal ending paused", {je::Paused{3 * kS}}, 3 * kS, std::nullopt, 3 * kS},
      {"closed pause across the end", {je::Paused{3 * kS}, je::Resumed{6 * kS, 3 * kS}}, 3 * kS, 6 * kS, 3 * kS},
      {"closed pause past the end", {je::Paused{5 * kS}, je::Resumed{9 * kS, 5 * kS}}, 5 * kS, 9 * kS, std::nullopt},
      {"open pause past the end", {je::Paused{6 * kS}}, 6 * kS, 6 * kS, std::nullopt},
      {"open pause with a later run", {je::Paused{3 * kS}, je::RunStarted{2, 7 * kS, "2026-01-01T00:00:07Z", 1}},
       3 * kS, 7 * kS, 3 * kS},
  };
  auto p = project();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = originales(p) / ("pausa-" + std::to_string(n++));
    auto s = make_session(folder, RecordingState::Paused, p.id);
    lay_out(s, folder);
    make_media(folder / s.tracks[1].dir / "r01_000000.mka", TrackKind::Microphone, 4.0);
    ASSERT_TRUE(capture::session::append_journal(folder, je::RunStarted{1, 0, "2026-01-01T00:00:00Z", 1}));
    for (const auto& e : c.lines) ASSERT_TRUE(capture::session::append_journal(folder, e));
    store(s);
    auto r = recover(*ctx_, s.id);
    ASSERT_TRUE(r) << r.error().display();
    const auto& segs = r->session.tracks[1].segments;
    ASSERT_EQ(segs.size(), 1u);
    const std::int64_t end = segs[0].end_ns;
    EXPECT_NEAR(static_cast<double>(end), 4e9, 5e7);
    ASSERT_EQ(r->session.pauses.size(), 1u);
    EXPECT_EQ(r->session.pauses[0].start_ns, c.pause_start);
    // The pause is kept as the journal closed it, even past the media end; only the duration is
    // cut to the media.
    EXPECT_EQ(r->session.pauses[0].end_ns, c.pause_end.value_or(end));
    EXPECT_EQ(r->session.duration_ns, c.duration.value_or(end));
    EXPECT_EQ(r->session.incidents.back().at_ns, end);
    EXPECT_EQ(manifest(folder), r->session);
    EXPECT_EQ(stored(s.id), r->session);
  }
}

TEST_F(CaptureRecovery, JournalMarkersIncidentsAndSegmentsAreTakenOnce) {
  using contracts::capture::CaptureIncident;
  using contracts::capture::IncidentKind;
  using contracts::capture::MarkerKind;
  using contracts::capture::SessionMarker;
  constexpr std::int64_t kS = 1'000'000'000;
  auto p = project();
  const fs::path folder = originales(p) / "marcas";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  const fs::path mic = folder / s.tracks[1].dir;
  make_media(mic / "r01_000000.mka", TrackKind::Microphone, 2.0);
  const SessionMarker m1{"m1", kS, MarkerKind::GoodTake, "buena", std::nullopt, "e1"};
  const SessionMarker m2{"m2", 2 * kS, MarkerKind::User, "otra", "g1", std::nullopt};
  const CaptureIncident i1{kS, "2026-01-01T00:00:01Z", IncidentKind::DiskLow, std::nullopt, "Poco disco.", ""};
  // Same time, kind and track but another message: this counts as the incident already in the
  // manifest, and the manifest's text stays.
  CaptureIncident i1_again = i1;
  i1_again.message = "Otro texto, el mismo aviso.";
  // Same time as the first incident but another kind and track, so it is a separate one. The next
  // differs from the first by its time.
  const CaptureIncident i2{kS, "2026-01-01T00:00:01Z", IncidentKind::DroppedFrames, s.tracks[0].id, "Fotogramas.", ""};
  const CaptureIncident i3{2 * kS, "2026-01-01T00:00:02Z", IncidentKind::DiskLow, std::nullopt, "Poco disco.", ""};
  const Segment seg = sealed(mic / "r01_000000.mka", 0, 0, 2 * kS);
  s.markers = {m1};
  s.incidents = {i1};
  s.tracks[1].segments = {seg};
  ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
  Segment other_seg = seg;
  other_seg.start_ns = 5 * kS;  // same file name: not taken again
  // Markers and incidents appear twice, one segment repeats a known file with another start, and
  // the last line names a track that the session does not have. None of these may add an entry.
  const std::vector<capture::session::JournalEntry> lines = {
      je::RunStarted{1, 0, "2026-01-01T00:00:00Z", 1},
      je::Marker{m1},
      je::Marker{m2},
      je::Marker{m2},
      je::Incident{i1_again},
      je::Incident{i2},
      je::Incident{i3},
      je::Incident{i3},
      je::Segment{1, s.tracks[1].id, other_seg},
      je::Segment{1, "pista-desconocida", seg},
  };
  for (const auto& e : lines) ASSERT_TRUE(capture::session::append_journal(folder, e));
  store(s);

  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->session.markers, (std::vector<SessionMarker>{m1, m2}));
  // The three different incidents plus the crash that recover adds.
  ASSERT_EQ(r->session.incidents.size(), 4u);
  EXPECT_EQ(r->session.incidents[0], i1);
  EXPECT_EQ(r->session.incidents[1], i2);
  EXPECT_EQ(r->session.incidents[2], i3);
  EXPECT_EQ(r->session.incidents[3].kind, IncidentKind::ProcessCrashed);
  // The manifest's version stays, with its start at 0 and not at the 5 s from the journal.
  EXPECT_EQ(r->session.tracks[1].segments, std::vector<Segment>{seg});
  EXPECT_EQ(r->segments_verified, 1u);
  EXPECT_EQ(r->segments_recovered, 0u);
  EXPECT_TRUE(r->session.tracks[0].segments.empty());
  EXPECT_EQ(stored(s.id), r->session);

  // Run again after the store row was lost: the journal now also holds the crash incident, which
  // the manifest already has; nothing is doubled but the new crash incident.
  store(s);
  auto again = recover(*ctx_, s.id);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->session.markers, r->session.markers);
  ASSERT_EQ(again->session.incidents.size(), 5u);
  EXPECT_EQ(again->session.incidents[3], r->session.incidents[3]);
}

// The journal as a crash leaves it: cut inside any of its lines. The cut line counts as absent,
// every line before it counts, and the recovery's own incident still lands on a line of its own.
TEST_F(CaptureRecovery, AJournalCutInsideAnyLineKeepsTheLinesBeforeIt) {
  constexpr std::int64_t kS = 1'000'000'000;
  using contracts::capture::SessionMarker;
  auto p = project();
  const fs::path folder = originales(p) / "cortada";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  const fs::path mic = folder / s.tracks[1].dir;
  make_media(mic / "r01_000000.mka", TrackKind::Microphone, 2.0);
  make_media(mic / "r01_000001.mka", TrackKind::Microphone, 2.0);
  const Segment first = sealed(mic / "r01_000000.mka", 0, kS / 5, 2 * kS + kS / 5);
  const SessionMarker marker{"m1", kS, contracts::capture::MarkerKind::User, "aquí", std::nullopt, std::nullopt};
  // Whatever the layout put in the journal is the beginning of every text tried below.
  const std::string header = slurp(folder / "journal.jsonl");
  // Each line leaves its own trace: where the first never-sealed segment starts (run start,
  // track start, or after the journaled segment), the marker, and an open or closed pause.
  const std::vector<std::string> lines = {
      capture::session::journal_line(je::RunStarted{1, kS / 10, "2026-01-01T00:00:00Z", 1}),
      capture::session::journal_line(je::TrackStart{1, s.tracks[1].id, kS / 5, "ffmpeg-realtime"}),
      capture::session::journal_line(je::Segment{1, s.tracks[1].id, first}),
      capture::session::journal_line(je::Marker{marker}),
      capture::session::journal_line(je::Paused{3 * kS}),
      capture::session::journal_line(je::Resumed{4 * kS, 3 * kS}),
  };

  // What a journal can change in the result. Incidents are left out and checked inside run,
  // against the last line of the journal.
  struct Outcome {
    std::uint32_t verified = 0;
    std::uint32_t recovered = 0;
    std::vector<Segment> segments;
    std::vector<SessionMarker> markers;
    std::vector<contracts::capture::TimeRange> pauses;
    bool operator==(const Outcome&) const = default;
  };
  // Writes journal, manifest and row anew from the unchanged s, so each call starts from the same
  // crash and carries over nothing from the recovery before it.
  auto run = [&](const std::string& journal_text) -> std::optional<Outcome> {
    write_file(folder / "journal.jsonl", journal_text);
    EXPECT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
    store(s);
    auto r = recover(*ctx_, s.id);
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return std::nullopt;
    const auto journal = capture::session::read_journal(folder);
    EXPECT_FALSE(journal.empty());
    // If the incident had been joined to a cut line without a line feed, it could not be read back
    // as the last entry.
    if (!journal.empty())
      EXPECT_EQ(journal.back(), capture::session::JournalEntry(je::Incident{r->session.incidents.back()}));
    return Outcome{r->segments_verified, r->segments_recovered, r->session.tracks[1].segments, r->session.markers,
                   r->session.pauses};
  };

  // What each whole prefix of the journal gives.
  std::vector<Outcome> whole;
  std::string text = header;
  // whole[k] is the outcome with the first k lines, and whole[0] the one with the header alone.
  for (std::size_t k = 0; k <= lines.size(); ++k) {
    if (k > 0) text += lines[k - 1];
    auto o = run(text);
    ASSERT_TRUE(o);
    whole.push_back(*o);
  }
  // Every line leaves a trace of its own.
  for (std::size_t k = 1; k < whole.size(); ++k) EXPECT_NE(whole[k], whole[k - 1]) << "line " << k;
  // The start moves from 0.1 s, the run start, to 0.2 s, the track start. With the journaled
  // segment verified, the next one follows at 2.2 s.
  EXPECT_EQ(whole[1].segments.at(0).start_ns, kS / 10);
  EXPECT_EQ(whole[2].segments.at(0).start_ns, kS / 5);
  EXPECT_EQ(whole[3].verified, 1u);
  EXPECT_EQ(whole[3].segments.at(1).start_ns, first.end_ns);

  text = header;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    // The last cut drops the line feed and one more character, the closest a line can come to
    // being whole without being so.
    for (const std::size_t cut : {std::size_t{1}, line.size() / 2, line.size() - 2}) {
      auto o = run(text + line.substr(0, cut));
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, whole[k]) << "line " << k + 1 << " cut after " << cut << " bytes: " << line.substr(0, cut);
    }
    // The whole line but its line feed: it counts.
    auto o = run(text + line.substr(0, line.size() - 1));
    ASSERT_TRUE(o);
    // The text is complete without its line feed and must count, so a missing line feed alone is
    // no reason to drop a line.
    EXPECT_EQ(*o, whole[k + 1]) << "line " << k + 1 << " without its line feed";
    // Only now is the whole line added, so that each cut line follows whole ones.
    text += line;
  }
}

// What a crash leaves at the end of a run: a segment cut after its first 30 kB, and an empty file
// that FFmpeg had only opened.
TEST_F(CaptureRecovery, AHeadOfASegmentIsTakenInForWhatReadsAndAnEmptyFileIsNot) {
  auto p = project();
  const fs::path folder = originales(p) / "cabeza";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  const fs::path cam = folder / s.tracks[0].dir;
  // Four seconds give two segments, 0 and 1; number 2 is added by hand below.
  record_run(cam, TrackKind::Camera, 4, "640x480");
  const std::string whole = slurp(cam / "r01_000001.mkv");
  // One encoder thread gives the same segment on every machine (about 58 kB); the head cut below
  // must be a part of it, not all of it.
  ASSERT_GT(whole.size(), 50000u);
  write_file(cam / "r01_000001.mkv", whole.substr(0, 30000));
  write_file(cam / "r01_000002.mkv", "");
  // Segment 0 is sealed in the manifest and ends at 2 s, which is where the cut segment 1 has to
  // begin.
  s.tracks[0].segments = {sealed(cam / "r01_000000.mkv", 0, 0, 2'000'000'000)};
  ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
  store(s);

  auto r = recover(*ctx_, s.id);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->segments_verified, 1u);
  EXPECT_EQ(r->segments_recovered, 1u);
  EXPECT_EQ(r->unreadable_files, std::vector<std::string>{"camara/r01_000002.mkv"});
  const auto& segs = r->session.tracks[0].segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].file, "r01_000001.mkv");
  // Size and content are recorded as the crash left them: 30000 bytes, with no attempt to repair
  // the file.
  EXPECT_EQ(segs[1].size_bytes, 30000);
  EXPECT_EQ(segs[1].start_ns, 2'000'000'000);
  // Only the frames stored in the head count: more than nothing, less than the whole 2 s.
  EXPECT_GT(segs[1].end_ns - segs[1].start_ns, 100'000'000);
  EXPECT_LT(segs[1].end_ns - segs[1].start_ns, 1'900'000'000);
  // Neither file was changed, and the empty one was reported but not deleted.
  EXPECT_EQ(fs::file_size(cam / "r01_000001.mkv"), 30000u);
  EXPECT_EQ(fs::file_size(cam / "r01_000002.mkv"), 0u);
}

}  // namespace
}  // namespace capture_test::recover_test
