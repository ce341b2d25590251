/*
 * Follows an export from its file names to its finished record. The first tests call the naming,
 * settings, clean-up and request-reading functions directly, with temporary folders where files
 * are involved. The ExportJobs fixture then shares one application context and one synthetic
 * session: its tests store their own pieces and edit lists, submit them through submit_export or
 * start_batch, and check the output folder, the stored ExportJob, the manifest and the audit log.
 * Because the context is shared, its job queue has to be idle between tests, and a review gate set
 * by one test has to be taken out again.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/export_commands.hpp"
#include "media/export/export.hpp"
#include "media/session/index.hpp"
#include "media/session/probe.hpp"
#include "media/tests/edl_builders.hpp"
#include "media/tests/media_fixture.hpp"
#include "media/fixtures/fixtures.hpp"
#include "core/proc/tools.hpp"
#include "privacy/export_scan.hpp"
#include "privacy/scanner.hpp"
#include "privacy/service.hpp"
#include "contracts/traits.hpp"

namespace export_test {

using namespace edl_builders;
using namespace media::export_;
namespace fs = std::filesystem;
namespace m = contracts::media;
using contracts::ErrorCode;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;

constexpr std::int64_t kSec = 1'000'000'000;

// base_name puts the ordinal first, padded to two digits but never cut (3 gives "03", 123 stays
// "123"). An ordinal of 0 is still printed, because only an absent one drops the prefix. The draft
// mark goes at the very end, and an empty title falls back to "sin-titulo".
TEST(ExportNames, BaseNamesOrdinalsAndCollisions) {
  m::ExportSettings s;
  s.aspect = m::AspectPreset::Vertical9x16;
  struct Case {
    std::string title;
    bool final_export;
    std::optional<std::uint32_t> ordinal;
    std::string name;
  };
  const std::vector<Case> cases{
      {"Tensión arterial", true, 3, "03 - Tensión arterial [9x16]"},
      {"Tensión arterial", false, std::nullopt, "Tensión arterial [9x16]-BORRADOR"},
      {"T", true, 7, "07 - T [9x16]"},
      {"T", true, 0, "00 - T [9x16]"},
      {"T", true, 123, "123 - T [9x16]"},
      {"", true, std::nullopt, "sin-titulo [9x16]"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name(c.title, s, c.final_export, c.ordinal), c.name) << c.title;
  s.aspect = m::AspectPreset::Portrait4x5;
  EXPECT_EQ(base_name("T", s, true, std::nullopt), "T [4x5]");

  test_support::TempDir dir("nombres");
  // B and B (2) are taken, so the numbering, which starts at 2, reaches its first free stem at B
  // (3).
  media_test::write_file(dir.path() / "B.mp4", "");
  media_test::write_file(dir.path() / "B (2).mp4", "");
  auto third = reserve_name(dir.path(), "B");
  ASSERT_TRUE(third) << third.error().log_text();
  EXPECT_EQ(third->final_file, dir.path() / "B (3).mp4");
  // The partial file is hidden by its leading dot and keeps .mp4 at the end; by default ffmpeg
  // picks the container from that ending.
  EXPECT_EQ(third->partial_file, dir.path() / ".B (3).parcial.mp4");
  EXPECT_EQ(third->stem, "B (3)");
  // The reservation creates the file at once; a mere check for a free name would let two exports
  // settle on the same one.
  EXPECT_TRUE(fs::exists(third->partial_file));
  // The reserved partial file holds the name against the next export.
  auto fourth = reserve_name(dir.path(), "B");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->stem, "B (4)");
  auto fresh = reserve_name(dir.path(), "C");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->final_file, dir.path() / "C.mp4");
}

// Every name an export writes belongs to its stem: one taken companion (a link pointing nowhere
// included) moves the whole set to the next number, and a name taken after the reservation is
// never written over.
TEST(ExportNames, TheWholeSetIsReserved) {
  // Each extension gets a folder of its own with just one taken file, so each is shown to move the
  // stem by itself.
  test_support::TempDir dir("nombres-conjunto");
  for (const std::string ext : {"jpg", "srt", "vtt", "txt", "manifiesto.json"}) {
    const fs::path folder = dir.path() / ext;
    fs::create_directories(folder);
    media_test::write_file(folder / ("T." + ext), "del usuario");
    auto name = reserve_name(folder, "T");
    ASSERT_TRUE(name) << ext;
    EXPECT_EQ(name->stem, "T (2)") << ext;
    EXPECT_EQ(name->companion("txt"), folder / "T (2).txt");
    EXPECT_EQ(name->partial_companion("jpg"), folder / ".T (2).parcial.jpg");
    EXPECT_EQ(media_test::read_file(folder / ("T." + ext)), "del usuario");
  }
  const fs::path links = dir.path() / "enlaces";
  fs::create_directories(links);
  // fs::exists follows links and answers false for this one, so the reservation has to look at the
  // directory entry itself.
  fs::create_symlink(dir.path() / "no-existe", links / "T.srt");
  auto past_link = reserve_name(links, "T");
  ASSERT_TRUE(past_link);
  EXPECT_EQ(past_link->stem, "T (2)");

  // A file that takes a reserved name before the export writes it stays as it was.
  const fs::path late = dir.path() / "tarde";
  fs::create_directories(late);
  auto name = reserve_name(late, "T");
  ASSERT_TRUE(name);
  // The name was free at reserve_name and is taken only now, so write_new must find out again at
  // the moment it puts the file in place.
  media_test::write_file(name->companion("txt"), "notas");
  auto refused = write_new(*name, "txt", "texto acompañante");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
  EXPECT_EQ(refused.error().message, "Ya existe un archivo llamado «T.txt» en la carpeta de exportación.");
  EXPECT_EQ(media_test::read_file(name->companion("txt")), "notas");
  // The refused write takes its own partial file away; otherwise it would stay behind, hidden in
  // the user's folder.
  EXPECT_FALSE(fs::exists(name->partial_companion("txt")));
  // place_new must refuse an existing target as well: a plain rename on POSIX would replace the
  // user's file without a word.
  media_test::write_file(late / "otro.mp4", "vídeo");
  media_test::write_file(name->final_file, "del usuario");
  EXPECT_EQ(place_new(late / "otro.mp4", name->final_file).error().code, ErrorCode::Conflict);
  EXPECT_EQ(media_test::read_file(name->final_file), "del usuario");
  ASSERT_TRUE(write_new(*name, "srt", "1"));
  EXPECT_EQ(media_test::read_file(name->companion("srt")), "1");
}

// The settings are checked before any render, at both ends of each range.
TEST(ExportNames, SettingsRanges) {
  struct Case {
    float fps;
    unsigned crf;
    std::uint32_t kbps;
    std::string error;  // empty: accepted
  };
  const std::string fps = "La cadencia de fotogramas debe estar entre 1 y 120 fps.";
  const std::string crf = "La calidad (CRF) debe estar entre 0 y 51.";
  const std::string kbps = "La tasa del audio debe estar entre 32 y 512 kbps.";
  // The accepted rows stand on both ends of the ranges: 1 and 120 fps, CRF 0 and 51, 32 and 512
  // kbps. NaN has a row of its own, since every ordered comparison with it is false and a test
  // written as fps < 1 || fps > 120 would let it through. Each refused row breaks one rule only,
  // so the order of the checks does not matter here.
  const std::vector<Case> cases{
      {30, 20, 192, ""},        {1, 0, 32, ""},       {120, 51, 512, ""},   {29.97f, 23, 128, ""},
      {0.001f, 20, 192, fps},   {1000, 20, 192, fps}, {0, 20, 192, fps},    {std::nanf(""), 20, 192, fps},
      {INFINITY, 20, 192, fps}, {-30, 20, 192, fps},  {30, 52, 192, crf},   {30, 255, 192, crf},
      {30, 20, 0, kbps},        {30, 20, 31, kbps},   {30, 20, 513, kbps},  {30, 20, 4'000'000'000u, kbps},
  };
  for (const auto& c : cases) {
    m::ExportSettings s;
    s.fps = c.fps;
    s.crf = static_cast<std::uint8_t>(c.crf);
    s.audio_kbps = c.kbps;
    auto st = check_settings(s);
    const std::string label = fmt::format("{} fps, crf {}, {} kbps", c.fps, c.crf, c.kbps);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << label;
    } else {
      ASSERT_FALSE(st) << label;
      EXPECT_EQ(st.error().code, ErrorCode::InvalidInput) << label;
      EXPECT_EQ(st.error().message, c.error) << label;
    }
  }
}

// What a killed export leaves (hidden partial files, write temporaries of them, its work folder)
// goes; the user's own files, hidden ones and links included, stay.
TEST(ExportNames, CleanUpOfAnInterruptedExport) {
  test_support::TempDir dir("limpieza");
  const fs::path f = dir.path() / "exportaciones";
  fs::create_directories(f / ".trabajo-render-01J0ABC" / "fuentes");
  media_test::write_file(f / ".trabajo-render-01J0ABC" / "textos.ass", "Dialogue: textos quemados");
  media_test::write_file(f / ".T [16x9].parcial.mp4", "medio vídeo");
  media_test::write_file(f / ".T [16x9].parcial.jpg", "media portada");
  // The name of a temporary written for a hidden partial file: a second dot in front and a .tmp-
  // ending behind. A clean-up that only matched names ending in the extension would miss it.
  media_test::write_file(f / "..T [16x9].parcial.txt.tmp-123-4", "medio texto");
  // Near misses that must stay: a hidden file without the mark, the mark followed by another
  // ending, and a .trabajo- folder that is not a .trabajo-render- one.
  const std::vector<std::string> kept{"T [16x9].mp4", "notas.txt", "foto.jpg", ".oculto", ".parcial.mp4.bak",
                                      ".trabajo-otro", "enlace"};
  for (const auto& k : kept)
    if (k != "enlace" && k != ".trabajo-otro") media_test::write_file(f / k, "del usuario");
  fs::create_directories(f / ".trabajo-otro");
  const fs::path elsewhere = dir.path() / "fuera";
  fs::create_directories(elsewhere);
  media_test::write_file(elsewhere / "x.parcial.mp4", "ajeno");
  // Two links lead to the same outside folder, one of them under a work folder's name. Following
  // either would delete a file that lies outside the export folder.
  fs::create_directory_symlink(elsewhere, f / "enlace");
  fs::create_directory_symlink(elsewhere, f / ".trabajo-render-enlace");

  // The work folder counts once whatever it holds, plus two partial files and one temporary: 1 + 2
  // + 1 = 4.
  EXPECT_EQ(clean_folder(f), 4u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back(".trabajo-render-enlace");  // a link is never taken for a work folder
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(media_test::read_file(elsewhere / "x.parcial.mp4"), "ajeno");
  EXPECT_EQ(clean_folder(dir.path() / "no-existe"), 0u);
}

TEST(ExportRequestReading, DialectRules) {
  const std::string settings =
      R"("settings":{"aspect":"VERTICAL9X16","width":1080,"height":1920,"fps":30,"crf":20,"audio_kbps":160,)"
      R"("audio_sample_rate":48000,"burn_subtitles":true,"write_srt":true,"write_vtt":false,"write_cover":true,)"
      R"("write_companion_text":false})";
  struct Case {
    std::string text;
    bool ok;
  };
  // The reader accepts unknown keys and an explicit null for an optional one. It refuses a missing
  // final_export or settings, a repeated key, and an ordinal that does not fit 32 unsigned bits:
  // 4294967295 is the last that does, and 4294967296 and -1 are refused instead of wrapped.
  const std::vector<Case> cases{
      {"{" + settings + R"(,"edl_id":"e","final_export":true})", true},
      {"{" + settings + R"(,"edl_id":"e","final_export":false,"batch_id":null,"cliente":1})", true},
      {"{" + settings + R"(,"edl_id":"e","final_export":true,"ordinal":4294967295})", true},
      {"{" + settings + R"(,"edl_id":"e","final_export":true,"ordinal":4294967296})", false},
      {"{" + settings + R"(,"edl_id":"e","final_export":true,"ordinal":-1})", false},
      {"{" + settings + R"(,"edl_id":"e"})", false},
      {R"({"edl_id":"e","final_export":true})", false},
      {"{" + settings + R"(,"edl_id":"e","final_export":true,"edl_id":"f"})", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    auto value = contracts::json::parse_value(c.text);
    const bool read = value && contracts::json::from_value<ExportRequest>(*value).has_value();
    EXPECT_EQ(read, c.ok) << c.text;
  }
  auto v = contracts::json::parse_value("{" + settings + R"(,"edl_id":"e","final_export":true,"ordinal":2})");
  ASSERT_TRUE(v);
  auto r = contracts::json::from_value<ExportRequest>(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ordinal, std::optional<std::uint32_t>(2));
  EXPECT_FALSE(r->batch_id);
  // Written with all six keys and read back unchanged.
  const auto written = contracts::json::to_value(*r);
  // Optional fields that were absent in the input are written as null, so batch_id and output_dir
  // bring the four given keys to six.
  EXPECT_EQ(written.size(), 6u);
  EXPECT_TRUE(written["output_dir"].is_null());
  EXPECT_EQ(contracts::json::from_value<ExportRequest>(written).value(), *r);
}

// One short synthetic session, a piece and its edit list, shared by the suite.
class ExportJobs : public ::testing::Test {
 protected:
  // Builds what the tests share, in the order it depends on: folder, context, export job kind,
  // project, session. An ASSERT here only leaves this function, so the later pointers can stay
  // null.
  static void SetUpTestSuite() {
    media_test::FakeTools::get();
    ::setenv("LUMIVALE_X264_PRESET", "ultrafast", 1);
    dir_ = new test_support::TempDir("export");
    auto ctx = core::context::AppContext::init(
        {dir_->path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    // A pointer to the shared_ptr lets TearDownTestSuite release the context at a chosen moment,
    // before its folder goes, and not at program exit.
    ctx_ = new std::shared_ptr<core::context::AppContext>(*ctx);
    // submit_export queues jobs of this kind, so it has to be known before the first test submits
    // one.
    media::commands::register_export_kind(*ctx_);
    auto project = core::projects::ensure_default(*(*ctx_)->db, *(*ctx_)->paths);
    ASSERT_TRUE(project);
    project_id_ = new std::string(project->id);
    // A script that only fails takes the place of the speech tool, and just while the session is
    // made; the session is still expected to succeed without speech from it.
    media_test::write_file(dir_->path() / "espeak-ng", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir_->path() / "espeak-ng", fs::perms::owner_all);
    ::setenv("LUMIVALE_ESPEAK_NG", (dir_->path() / "espeak-ng").c_str(), 1);
    auto s = media::fixtures::create_session(**ctx_, "Exportar", 2, 160, 90, false, false, project->id);
    ::unsetenv("LUMIVALE_ESPEAK_NG");
    ASSERT_TRUE(s) << s.error().log_text();
    session_ = new contracts::capture::RecordingSession(*s);
  }
  static void TearDownTestSuite() {
    // Jobs work with the context and write under dir_, so they must end before either is deleted;
    // dir_ goes last of the four because the context keeps its data there.
    if (ctx_) (*ctx_)->jobs->wait_idle(std::chrono::seconds(30));
    delete ctx_;
    delete session_;
    delete project_id_;
    delete dir_;
    ::unsetenv("LUMIVALE_X264_PRESET");
  }
  // Keeps a job left running by one test, for example after an early ASSERT, out of the next one.
  void TearDown() override { ctx().jobs->wait_idle(std::chrono::seconds(60)); }

  static core::context::AppContext& ctx() { return **ctx_; }
  static const std::shared_ptr<core::context::AppContext>& shared() { return *ctx_; }

  // A stored piece with a stored 2-second list of the camera, the microphone and one subtitle.
  m::EditDecisionList stored_list(const std::string& title) {
    // New ids on each call keep the tests apart: records_of filters by piece id, so rows that
    // other tests left in the shared database do not count.
    contracts::ContentPiece piece;
    piece.id = contracts::ids::new_id();
    piece.project_id = *project_id_;
    // The piece and the list carry different titles, so file and folder names show that the export
    // takes the list's.
    piece.title = "Pieza " + title;
    piece.status = contracts::WorkflowStatus::Editing;
    EXPECT_TRUE(core::store::put_piece(*ctx().store, piece));
    std::string camera, mic;
    for (const auto& t : session_->tracks) {
      if (t.kind == media_test::TrackKind::Camera) camera = t.id;
      if (t.kind == media_test::TrackKind::Microphone) mic = t.id;
    }
    auto media_of = [&](const std::string& track) {
      m::Media md;
      md.session_id = session_->id;
      md.track_id = track;
      md.source = {0, 2 * kSec};
      return md;
    };
    m::EditDecisionList list;
    list.id = contracts::ids::new_id();
    list.piece_id = piece.id;
    list.session_id = session_->id;
    list.title = title;
    list.aspect = m::AspectPreset::Horizontal16x9;
    list.width = 320;
    list.height = 180;
    list.duration_ns = 2 * kSec;
    // The order matters to a later test, which replaces tracks[0] and tracks[1] to swap in a
    // screen recording.
    list.tracks = {track(m::EdlTrackKind::Video, {item(0, 2 * kSec, media_of(camera))}),
                   track(m::EdlTrackKind::Audio, {item(0, 2 * kSec, media_of(mic))}),
                   track(m::EdlTrackKind::Subtitles, {item(0, kSec, m::Subtitle{"Hola a todos"})})};
    list.created_at = list.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx().store->put(list));
    return list;
  }
  static m::ExportSettings settings(bool companions) {
    m::ExportSettings s;
    s.aspect = m::AspectPreset::Horizontal16x9;
    s.width = 320;
    s.height = 180;
    s.fps = 30;
    s.crf = 30;
    s.audio_kbps = 64;
    s.audio_sample_rate = 48000;
    s.burn_subtitles = false;
    // The manifest has no switch here: it is written even when companions is false.
    s.write_srt = s.write_vtt = s.write_cover = s.write_companion_text = companions;
    return s;
  }
  static ExportRequest request(const m::EditDecisionList& list, bool final_export, bool companions = false) {
    ExportRequest r;
    r.edl_id = list.id;
    r.settings = settings(companions);
    r.final_export = final_export;
    return r;
  }
  // Waits until the job has ended.
  JobStatus finished(const std::string& id) {
    // Polls every 20 ms. A failed or cancelled job also counts as ended, so the caller has to
    // check the state; if the lookup fails, an empty status is returned.
    for (;;) {
      auto j = ctx().jobs->get(id);
      EXPECT_TRUE(j);
      if (!j || !contracts::jobs::is_active(j->state)) return j ? *j : JobStatus{};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<m::ExportJob> records_of(const std::string& piece_id) {
    auto r = ctx().store->list_by<m::ExportJob>("piece_id", piece_id);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<m::ExportJob>{};
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets the tests compare with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path folder_of(const m::EditDecisionList& list) {
    auto index = media::session::SessionIndex::load(ctx(), list.session_id);
    EXPECT_TRUE(index);
    // The folder is the session's exports folder plus the title made fit for a file name. Two
    // lists of one session with the same title therefore share it.
    return index->exports_dir / core::paths::safe_file_name(list.title);
  }

  static inline test_support::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<core::context::AppContext>* ctx_ = nullptr;
  static inline std::string* project_id_ = nullptr;
  static inline contracts::capture::RecordingSession* session_ = nullptr;
};

TEST_F(ExportJobs, RefusedFinalLeavesOnlyItsAuditLine) {
  const auto list = stored_list("Final sin revisión");
  auto job = submit_export(shared(), request(list, true));
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().code, ErrorCode::ReviewRequired);
  EXPECT_EQ(job.error().detail, std::optional<std::string>("Falta la aprobación humana vigente para el contenido actual. · " +
                                                           std::string(kNoEngine)));
  auto events = core::audit::list(*ctx().db, contracts::events::AuditKind::ExportBlocked, std::nullopt);
  ASSERT_TRUE(events);
  const auto mine = std::count_if(events->begin(), events->end(),
                                  [&](const auto& e) { return e.subject == "piece:" + list.piece_id; });
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(events->front().detail.dump(),
            R"({"blocking":0,"draft_only_reasons":1,"final_export":true,"human_approved":false})");
  EXPECT_TRUE(records_of(list.piece_id).empty());
  EXPECT_FALSE(fs::exists(folder_of(list)));

  // A draft, so that the review rule cannot refuse it first: the folder is what leads to
  // PermissionDenied.
  auto outside = request(list, false);
  outside.output_dir = "/etc";
  EXPECT_EQ(submit_export(shared(), outside).error().code, ErrorCode::PermissionDenied);
  auto missing = request(list, false);
  missing.edl_id = "no-existe";
  EXPECT_EQ(submit_export(shared(), missing).error().message, "No se ha encontrado: edl");
}

// The %d in the title must reach each name unchanged. ffmpeg reads such a mark in an image output
// name as a frame number, which would hit the cover.
TEST_F(ExportJobs, DraftWithEveryCompanion) {
  const auto list = stored_list("Borrador %d completo");
  auto job = submit_export(shared(), request(list, false, true));
  ASSERT_TRUE(job) << job.error().log_text();
  EXPECT_EQ(job->title, "Exportar «Borrador %d completo» (16:9)");
  EXPECT_EQ(job->subject, std::optional<std::string>("export:" + list.id + ":16x9:borrador"));
  // The same list, aspect and kind give the same subject, and the second submission gets the job
  // already there in place of a second render.
  auto again = submit_export(shared(), request(list, false, true));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, job->id);
  const auto done = finished(job->id);
  ASSERT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");

  const fs::path dir = folder_of(list);
  const std::string stem = "Borrador %d completo [16x9]-BORRADOR";
  // Six files and nothing else: the partial files and the work folder must be gone when the job
  // succeeds.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{stem + ".jpg", stem + ".manifiesto.json", stem + ".mp4",
                                                     stem + ".srt", stem + ".txt", stem + ".vtt"}));
  EXPECT_EQ((*done.result)["file"], (dir / (stem + ".mp4")).string());
  EXPECT_EQ((*done.result)["draft"], true);
  auto cover = media::session::probe(dir / (stem + ".jpg"));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->width, 320u);
  EXPECT_NE(media_test::read_file(dir / (stem + ".srt")).find("Hola a todos"), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test; the WebVTT format
  // requires that first word.
  EXPECT_EQ(media_test::read_file(dir / (stem + ".vtt")).rfind("WEBVTT", 0), 0u);
  const std::string text = media_test::read_file(dir / (stem + ".txt"));
  EXPECT_EQ(text.rfind("BORRADOR DE TRABAJO", 0), 0u);
  EXPECT_NE(text.find("Hola a todos"), std::string::npos);

  const std::string manifest_text = media_test::read_file(dir / (stem + ".manifiesto.json"));
  EXPECT_NE(manifest_text.back(), '\n');
  // nlohmann::json sorts object keys, which puts "ajustes" first, and the indent is two spaces.
  EXPECT_EQ(manifest_text.substr(0, 14), "{\n  \"ajustes\":");
  auto manifest = contracts::json::parse_value(manifest_text);
  ASSERT_TRUE(manifest);
  auto& mf = *manifest;
  // The manifest lists the companions in this fixed order and leaves itself out.
  EXPECT_EQ(mf["archivo"]["acompanantes"],
            nlohmann::json({stem + ".srt", stem + ".vtt", stem + ".jpg", stem + ".txt"}));
  EXPECT_EQ(mf["archivo"]["nombre"], stem + ".mp4");
  EXPECT_EQ(mf["revision"]["borrador_de_trabajo"], true);
  EXPECT_EQ(mf["revision"]["motivos_borrador"], nlohmann::json({std::string(kNoEngine)}));
  EXPECT_EQ(mf["reescaneo_privacidad"]["estado"], "no_disponible");
  EXPECT_EQ(mf["codificador"]["preajuste"], "ultrafast");
  EXPECT_EQ(mf["validacion"]["passed"], true);
  EXPECT_EQ(mf["schema_version"], 1);
  EXPECT_EQ(mf["aplicacion"], "Lumivale 1.0.0");
  std::vector<std::string> keys;
  for (const auto& [k, v] : mf["ajustes"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"aspect", "audio_kbps", "audio_sample_rate", "burn_subtitles", "crf", "fps",
                                            "height", "width", "write_companion_text", "write_cover", "write_srt",
                                            "write_vtt"}));

  const auto records = records_of(list.piece_id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].completed);
  EXPECT_TRUE(records[0].finished_at);
  EXPECT_EQ(records[0].job_id, job->id);
  EXPECT_EQ(records[0].output_file, std::optional<std::string>((dir / (stem + ".mp4")).string()));
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx().store, list.piece_id);
  ASSERT_TRUE(piece);
  // A finished draft does not move the piece on in its workflow; it stays at Editing as stored.
  EXPECT_EQ(piece->status, contracts::WorkflowStatus::Editing);
  auto completed = core::audit::list(*ctx().db, contracts::events::AuditKind::ExportCompleted, std::nullopt);
  ASSERT_TRUE(completed);
  ASSERT_FALSE(completed->empty());
  EXPECT_EQ(completed->front().detail["export_id"], records[0].id);
  EXPECT_EQ(completed->front().detail["final"], false);
  EXPECT_EQ(completed->front().detail["aspecto"], "16x9");
}

// A review engine that has checked and signed everything: the piece is verified and approved.
class ClearingGate final : public contracts::traits::ReviewGate {
 public:
  contracts::Result<ExportClearance> export_clearance(std::string_view piece_id) override {
    ExportClearance c;
    c.piece_id = std::string(piece_id);
    c.review_status = contracts::ReviewStatus::Verificado;
    c.human_approved = true;
    return c;
  }
  // One distinct text for each section, so the test can tell references, conflicts and limitations
  // apart in the companion file.
  contracts::Result<CompanionReferences> companion_references(std::string_view) override {
    CompanionReferences r;
    r.references = {"García L, Pérez M. Estatinas en prevención secundaria. Rev Esp Cardiol. 2024;77:101-9."};
    r.coi_statements = {"Sin conflictos de intereses declarados."};
    r.limitations = {"Un solo ensayo con población mayor de 75 años."};
    return r;
  }
};

TEST_F(ExportJobs, FinalExportRunsToItsEndWhenTheReviewClears) {
  if (!core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract is not installed";
  // The gate has to be in place before submit_export, which decides on a final at submission.
  ctx().services.set_review_gate(std::make_shared<ClearingGate>());
  struct Unset {
    // Runs also when an ASSERT leaves the test early; otherwise the shared context would go on
    // approving finals for the tests after this one.
    ~Unset() { ctx().services.set_review_gate(nullptr); }
  } unset;
  // The final's own re-scan of its frames, which makes the piece exported once it finds nothing.
  auto service = std::make_shared<privacy::service::PrivacyService>(
      std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'c')));
  // The re-scan is a job of its own kind, registered before the export is submitted so that it can
  // be queued after it.
  ctx().jobs->register_kind(std::string(privacy::kExportScanKind), contracts::jobs::JobClass::Heavy,
                            privacy::export_scan::export_scan_job(service));
  const auto list = stored_list("Versión final");
  auto job = submit_export(shared(), request(list, true, true));
  ASSERT_TRUE(job) << job.error().log_text();
  const auto done = finished(job->id);
  ASSERT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");
  ASSERT_TRUE(done.result);
  EXPECT_EQ((*done.result)["draft"], false);
  // finished only waits for the export; the piece status and the privacy check read below are
  // settled by the re-scan that follows it.
  EXPECT_TRUE(ctx().jobs->wait_idle(std::chrono::seconds(300)));

  // The file and every companion carry no draft mark.
  const fs::path file = (*done.result)["file"].get<std::string>();
  ASSERT_TRUE(fs::exists(file)) << file;
  std::optional<fs::path> text, manifest;
  for (const auto& name : names_in(file.parent_path())) {
    EXPECT_EQ(name.find("BORRADOR"), std::string::npos) << name;
    if (name.ends_with(".txt")) text = file.parent_path() / name;
    if (name.ends_with(".json")) manifest = file.parent_path() / name;
  }
  ASSERT_TRUE(text && manifest);
  const std::string companion = media_test::read_file(*text);
  EXPECT_EQ(companion.find("BORRADOR"), std::string::npos);
  EXPECT_NE(companion.find("aprobación humana: sí"), std::string::npos) << companion;
  EXPECT_NE(companion.find("1. García L, Pérez M. Estatinas en prevención secundaria."), std::string::npos) << companion;
  EXPECT_NE(companion.find("- Sin conflictos de intereses declarados."), std::string::npos) << companion;
  EXPECT_NE(companion.find("- Un solo ensayo con población mayor de 75 años."), std::string::npos) << companion;
  auto mf = contracts::json::parse_value(media_test::read_file(*manifest));
  ASSERT_TRUE(mf);
  EXPECT_EQ((*mf)["archivo"]["nombre"], file.filename().string());
  EXPECT_EQ((*mf)["revision"]["borrador_de_trabajo"], false);
  EXPECT_EQ((*mf)["revision"]["aprobacion_humana"], true);
  EXPECT_EQ((*mf)["revision"]["motivos_borrador"], nlohmann::json::array());

  // The re-scan found nothing: the piece is exported, and the audit line says the export was final.
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx().store, list.piece_id);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->status, contracts::WorkflowStatus::Exported);
  const auto records = records_of(list.piece_id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].completed);
  ASSERT_TRUE(records[0].privacy_check);
  EXPECT_EQ(records[0].privacy_check->state, m::ExportPrivacyState::Clear);
  auto completed = core::audit::list(*ctx().db, contracts::events::AuditKind::ExportCompleted, std::nullopt);
  ASSERT_TRUE(completed);
  // Other tests of the suite also add completed exports, so the line is searched by piece instead
  // of taking the first.
  const auto mine = std::find_if(completed->begin(), completed->end(),
                                 [&](const auto& e) { return e.subject == "piece:" + list.piece_id; });
  ASSERT_NE(mine, completed->end());
  EXPECT_EQ(mine->detail["final"], true);
  EXPECT_EQ(mine->detail["export_id"], records[0].id);
}

// Two pieces give two subjects, hence two jobs, but the equal list titles lead to one folder. Both
// are queued before either is waited for, so the names have to be settled by the reservation;
// which job gets the plain stem is left open.
TEST_F(ExportJobs, TwoExportsOfOneTitleGiveTwoFiles) {
  const auto a = stored_list("Mismo título");
  const auto b = stored_list("Mismo título");
  auto ja = submit_export(shared(), request(a, false));
  auto jb = submit_export(shared(), request(b, false));
  ASSERT_TRUE(ja && jb);
  ASSERT_EQ(finished(ja->id).state, JobState::Succeeded);
  ASSERT_EQ(finished(jb->id).state, JobState::Succeeded);
  const std::string stem = "Mismo título [16x9]-BORRADOR";
  // The space of " (2)" sorts before the dot of an extension, so the numbered pair comes first.
  EXPECT_EQ(names_in(folder_of(a)), (std::vector<std::string>{stem + " (2).manifiesto.json", stem + " (2).mp4",
                                                              stem + ".manifiesto.json", stem + ".mp4"}));
}

TEST_F(ExportJobs, FailedValidationDiscardsTheFile) {
  const auto list = stored_list("Decodifica mal");
  // The snippet runs in front of the media tools: a call whose arguments mention blackdetect exits
  // with 1, while the render passes. Only the check of the finished file fails. The object has to
  // live until the job has ended.
  media_test::ToolLog log("case \"$*\" in *blackdetect*) exit 1;; esac");
  auto job = submit_export(shared(), request(list, false));
  ASSERT_TRUE(job);
  const auto done = finished(job->id);
  ASSERT_EQ(done.state, JobState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->code, ErrorCode::Integrity);
  EXPECT_EQ(done.error->message, "La exportación no ha superado la validación y se ha descartado.");
  EXPECT_EQ(done.error->detail, std::optional<std::string>("El archivo no se puede decodificar por completo."));
  // The folder was created, since listing a missing one would throw, but it holds neither the file
  // nor a partial one.
  EXPECT_TRUE(names_in(folder_of(list)).empty());
  const auto records = records_of(list.piece_id);
  ASSERT_EQ(records.size(), 1u);
  // A failed export keeps its record, with an end time and the validation result that explains it,
  // while completed stays false.
  EXPECT_FALSE(records[0].completed);
  EXPECT_TRUE(records[0].finished_at);
  ASSERT_TRUE(records[0].validation);
  EXPECT_EQ(records[0].validation->failures, done.error->detail ? std::vector<std::string>{*done.error->detail}
                                                                : std::vector<std::string>{});
}

TEST_F(ExportJobs, CancelledExportLeavesNoPartialFile) {
  const auto list = stored_list("Cancelada");
  // The render waits on a file that never comes, until the job is cancelled.
  media_test::ToolLog log("case \"$*\" in *filter_complex*) while :; do sleep 0.05; done;; esac");
  auto job = submit_export(shared(), request(list, false));
  ASSERT_TRUE(job);
  const fs::path dir = folder_of(list);
  while (!fs::exists(dir) || names_in(dir).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Reached only once the folder holds something, so the cancel hits an export that has already
  // begun to write there and has something to remove.
  ASSERT_TRUE(ctx().jobs->cancel(job->id));
  EXPECT_EQ(finished(job->id).state, JobState::Cancelled);
  EXPECT_TRUE(names_in(dir).empty());
  const auto records = records_of(list.piece_id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].finished_at);
  EXPECT_FALSE(records[0].completed);
}

// An export into a folder where the user keeps "{stem}.txt" and "{stem}.jpg" writes its whole set
// under the next number and leaves both files as they were.
TEST_F(ExportJobs, ExportBesideTheUsersFilesLeavesThemUntouched) {
  const auto list = stored_list("Junto a mis notas");
  const fs::path dir = folder_of(list);
  fs::create_directories(dir);
  const std::string stem = "Junto a mis notas [16x9]-BORRADOR";
  media_test::write_file(dir / (stem + ".txt"), "Mis notas de la consulta");
  media_test::write_file(dir / (stem + ".jpg"), std::string("\xFF\xD8\xFF mi foto", 9));
  auto job = submit_export(shared(), request(list, false, true));
  ASSERT_TRUE(job) << job.error().log_text();
  const auto done = finished(job->id);
  ASSERT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");
  EXPECT_EQ(media_test::read_file(dir / (stem + ".txt")), "Mis notas de la consulta");
  EXPECT_EQ(media_test::read_file(dir / (stem + ".jpg")), std::string("\xFF\xD8\xFF mi foto", 9));
  const std::string second = stem + " (2)";
  // The taken .txt and .jpg move all six files, also the four whose own names were free.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{second + ".jpg", second + ".manifiesto.json", second + ".mp4",
                                                     second + ".srt", second + ".txt", second + ".vtt", stem + ".jpg",
                                                     stem + ".txt"}));
  EXPECT_EQ((*done.result)["file"], (dir / (second + ".mp4")).string());
}

// Settings out of range are refused before anything is queued, stored or rendered.
TEST_F(ExportJobs, SettingsOutOfRangeAreRefusedBeforeTheRender) {
  const auto list = stored_list("Ajustes fuera de rango");
  auto slow = request(list, false);
  slow.settings.fps = 0.001f;
  auto refused = submit_export(shared(), slow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
  auto loud = request(list, false);
  loud.settings.audio_kbps = 4'000'000'000u;
  EXPECT_EQ(submit_export(shared(), loud).error().message, "La tasa del audio debe estar entre 32 y 512 kbps.");
  EXPECT_TRUE(records_of(list.piece_id).empty());
  EXPECT_FALSE(fs::exists(folder_of(list)));
}

// While an export renders, its work folder beside the output (burned texts included) is the
// owner's alone; what a killed one leaves is removed by the next start-up, the user's files kept.
TEST_F(ExportJobs, WorkFolderIsPrivateAndCleanedAfterAnInterruption) {
  const auto list = stored_list("Interrumpida");
  media_test::ToolLog log("case \"$*\" in *filter_complex*) while :; do sleep 0.05; done;; esac");
  auto r = request(list, false);
  // Burned subtitles make the export write textos.ass, which holds the spoken text, into the work
  // folder.
  r.settings.burn_subtitles = true;
  auto job = submit_export(shared(), r);
  ASSERT_TRUE(job) << job.error().log_text();
  const fs::path dir = folder_of(list);
  fs::path work;
  // The folder may not exist yet and changes while it is listed, so the error_code forms are used
  // and a failed pass is simply tried again. The wait ends when grafo.txt is in the work folder,
  // not when the folder alone appears.
  while (work.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".trabajo-render-", 0) == 0 && fs::exists(it->path() / "grafo.txt"))
        work = it->path();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // 0700 lets only the owner enter the folder, and 0600 below keeps each file closed to others in
  // its own right.
  EXPECT_EQ(mode(work), 0700u);
  for (const auto& e : fs::recursive_directory_iterator(work))
    if (e.is_regular_file()) EXPECT_EQ(mode(e.path()), 0600u) << e.path();
  EXPECT_TRUE(fs::exists(work / "textos.ass"));
  ASSERT_TRUE(ctx().jobs->cancel(job->id));
  EXPECT_EQ(finished(job->id).state, JobState::Cancelled);

  // The same leftovers as a killed run leaves them, next to the user's own files.
  const std::string stem = "Interrumpida [16x9]-BORRADOR";
  // The cancelled job may have removed its work folder, so it is built again by hand under the
  // same name, as a killed process would have left it.
  fs::create_directories(work);
  media_test::write_file(work / "textos.ass", "Dialogue: Hola a todos");
  media_test::write_file(dir / ("." + stem + ".parcial.mp4"), "medio vídeo");
  media_test::write_file(dir / (stem + ".txt"), "Mis notas");
  media_test::write_file(dir / "foto.jpg", "foto");
  // At least 2, the work folder and the partial video: the call is given the whole context and not
  // this one folder, so other leftovers may be counted too.
  EXPECT_GE(clean_interrupted(ctx()), 2u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{stem + ".txt", "foto.jpg"}));
  EXPECT_EQ(media_test::read_file(dir / (stem + ".txt")), "Mis notas");
}

TEST_F(ExportJobs, BatchRejectionsAndManifest) {
  BatchRequest empty;
  // An item without any aspect asks for nothing, so a batch of such items is the same as an empty
  // one.
  empty.items = {BatchItem{"x", {}}};
  auto none = start_batch(shared(), empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "El lote no contiene ninguna pieza con formato elegido.");

  const auto list = stored_list("Lote final");
  BatchRequest req;
  req.name = "  Semana 1/2  ";
  req.final_export = true;
  req.options = settings(false);
  // Three items, two rejections: the first has no aspect and is passed over in silence, the second
  // fails the rule for finals, the third names no stored list.
  req.items = {BatchItem{list.id, {}}, BatchItem{list.id, {m::AspectPreset::Vertical9x16}},
               BatchItem{"no-existe", {m::AspectPreset::Square1x1}}};
  auto started = start_batch(shared(), req);
  // The batch itself succeeds even when nothing in it can be exported; it still gets its id and
  // folder.
  ASSERT_TRUE(started) << started.error().log_text();
  EXPECT_TRUE(started->jobs.empty());
  ASSERT_EQ(started->rejected.size(), 2u);
  EXPECT_EQ(started->rejected[0].title, "Lote final");
  EXPECT_EQ(started->rejected[0].reason, "La pieza aún no puede exportarse como versión final. Falta la aprobación humana "
                                         "vigente para el contenido actual. · " + std::string(kNoEngine));
  EXPECT_EQ(started->rejected[1], (BatchRejection{"no-existe", "", "No se ha encontrado: edl"}));
  const fs::path folder(started->output_dir);
  // The folder name drops the outer spaces, turns the slash into a hyphen and ends with the last
  // six characters of the batch id, which helps to keep two batches of one name apart. The first
  // ten characters are left out of the check.
  const std::string name = folder.filename().string();
  EXPECT_EQ(name.substr(10), " Semana 1-2 [" + started->batch_id.substr(started->batch_id.size() - 6) + "]");
  auto dir = batch_dir(ctx(), started->batch_id);
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ(**dir, started->output_dir);
  // An unknown batch is an empty answer, not an error, and asking for its manifest also succeeds.
  EXPECT_FALSE(*batch_dir(ctx(), "otro"));
  EXPECT_TRUE(write_batch_manifest(ctx(), "otro"));

  // Two records of the batch by hand: the later one complete, the earlier one without validation.
  auto record = [&](std::string id, std::string created, bool completed) {
    m::ExportJob j;
    j.id = std::move(id);
    j.piece_id = list.piece_id;
    j.edl_id = list.id;
    j.edl_revision = 4;
    j.batch_id = started->batch_id;
    j.settings = settings(false);
    j.created_at = std::move(created);
    j.completed = completed;
    // Only the finished record gets a file and a checksum, so the manifest has to cope with their
    // absence in the other.
    if (completed) {
      j.output_file = (folder / "02 - Lote final [9x16].mp4").string();
      j.validation = m::ExportValidation{};
      j.validation->sha256 = "ab";
    }
    EXPECT_TRUE(ctx().store->put(j));
  };
  // Stored in reverse: the manifest must not simply follow the order of insertion and puts the
  // earlier created_at first.
  record("r2", "2026-01-02T00:00:00Z", true);
  record("r1", "2026-01-01T00:00:00Z", false);
  ASSERT_TRUE(write_batch_manifest(ctx(), started->batch_id));
  auto lote = contracts::json::parse_value(media_test::read_file(folder / "lote.json"));
  ASSERT_TRUE(lote);
  EXPECT_EQ((*lote)["completadas"], 1);
  // Inside the JSON the name keeps its slash; only the folder name needed the change.
  EXPECT_EQ((*lote)["lote"]["nombre"], "Semana 1/2");
  EXPECT_EQ((*lote)["lote"]["exportacion_final"], true);
  ASSERT_EQ((*lote)["piezas"].size(), 2u);
  // r1 has neither file nor validation, and both become null. Nothing here has set a review
  // status, and it reads NO_EVALUADO.
  EXPECT_EQ(contracts::json::write_value((*lote)["piezas"][0]),
            R"({"archivo":null,"completado":false,"edl":")" + list.id +
                R"(","estado_revision":"NO_EVALUADO","export_id":"r1","pieza":")" + list.piece_id +
                R"(","revision_edl":4,"sha256":null})");
  // output_file holds the full path, the manifest only the file name, so the entry stays right if
  // the folder is moved.
  EXPECT_EQ((*lote)["piezas"][1]["archivo"], "02 - Lote final [9x16].mp4");
  EXPECT_EQ((*lote)["piezas"][1]["sha256"], "ab");
}


// A review gate that clears every piece for a final, so that a final export runs to its end.
class ApprovingGate final : public contracts::traits::ReviewGate {
 public:
  contracts::Result<contracts::traits::ExportClearance> export_clearance(std::string_view piece_id) override {
    contracts::traits::ExportClearance c;
    c.piece_id = std::string(piece_id);
    c.review_status = contracts::ReviewStatus::Verificado;
    c.human_approved = true;
    return c;
  }
  contracts::Result<contracts::traits::CompanionReferences> companion_references(std::string_view) override {
    return contracts::traits::CompanionReferences{};
  }
};

// A final is valid only once its privacy re-scan found nothing critical pending: the export leaves
// the piece alone and its record PENDING; the re-scan of the synthetic screen finds the record
// number on its dark banner, marks the final BLOCKED and the piece does not become EXPORTED; a
// final of the camera alone comes out CLEAR and only then is the piece EXPORTED.
TEST_F(ExportJobs, AFinalIsValidOnlyOnceItsRescanFoundNothingCritical) {
  if (!core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract is not installed";
  ctx().services.set_review_gate(std::make_shared<ApprovingGate>());
  auto service = std::make_shared<privacy::service::PrivacyService>(
      std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'c')));
  ctx().jobs->register_kind(std::string(privacy::kExportScanKind), contracts::jobs::JobClass::Heavy,
                            privacy::export_scan::export_scan_job(service));

  auto screen_session = media::fixtures::create_session(ctx(), "Pantalla", 2, 160, 90, true, false, *project_id_);
  ASSERT_TRUE(screen_session) << screen_session.error().log_text();
  auto list = stored_list("Final con pantalla");
  std::string screen, mic;
  for (const auto& t : screen_session->tracks) {
    if (t.kind == media_test::TrackKind::Screen) screen = t.id;
    if (t.kind == media_test::TrackKind::Microphone) mic = t.id;
  }
  ASSERT_FALSE(screen.empty());
  auto media_of = [&](const std::string& track_id) {
    m::Media md;
    md.session_id = screen_session->id;
    md.track_id = track_id;
    md.source = {0, 2 * kSec};
    return md;
  };
  // The list is turned over to the new session: the list itself, its video and its audio must all
  // name it. It is then put again under the same id, which is the one the request carries.
  list.session_id = screen_session->id;
  list.tracks[0] = track(m::EdlTrackKind::Video, {item(0, 2 * kSec, media_of(screen))});
  list.tracks[1] = track(m::EdlTrackKind::Audio, {item(0, 2 * kSec, media_of(mic))});
  ASSERT_TRUE(ctx().store->put(list));
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx().store, list.piece_id);
  ASSERT_TRUE(piece);
  piece->session_id = screen_session->id;
  // Set to Approved so that both outcomes are visible: a blocked final leaves it there, a clear
  // one would move it to Exported.
  piece->status = contracts::WorkflowStatus::Approved;
  ASSERT_TRUE(core::store::put_piece(*ctx().store, *piece));

  // Runs one final to the end of its re-scan and returns its record. EXPECT reports a failure but
  // does not leave the lambda, so an empty ExportJob is returned where there is nothing to read.
  auto final_of = [&](const m::EditDecisionList& l) {
    auto r = request(l, true);
    r.settings.width = 1920;
    r.settings.height = 1080;
    r.settings.crf = 20;
    auto job = submit_export(shared(), r);
    EXPECT_TRUE(job) << job.error().log_text();
    if (!job) return m::ExportJob{};
    const auto done = finished(job->id);
    EXPECT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");
    if (done.result) EXPECT_TRUE((*done.result).contains("privacy_check")) << done.result->dump();
    // The record is read only after the queue is idle, since the re-scan changes it after the
    // export job has ended.
    EXPECT_TRUE(ctx().jobs->wait_idle(std::chrono::seconds(300)));
    auto records = records_of(l.piece_id);
    EXPECT_FALSE(records.empty());
    return records.empty() ? m::ExportJob{} : records.back();
  };

  const auto blocked = final_of(list);
  // Completed and blocked at once: the file was written in full, and the privacy state alone keeps
  // the final from being valid.
  EXPECT_TRUE(blocked.completed);
  ASSERT_TRUE(blocked.privacy_check);
  EXPECT_EQ(blocked.privacy_check->state, m::ExportPrivacyState::Blocked);
  EXPECT_GE(blocked.privacy_check->critical_pending, 1u);
  EXPECT_TRUE(blocked.privacy_check->scan_job_id);
  EXPECT_TRUE(blocked.privacy_check->checked_at);
  auto after = core::store::get_piece<contracts::ContentPiece>(*ctx().store, list.piece_id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, contracts::WorkflowStatus::Approved);
  // The findings are looked up under "export" with the piece id, which ties the block to what was
  // seen in the exported frames.
  auto findings = service->list(ctx(), std::string("export"), list.piece_id, true);
  ASSERT_TRUE(findings);
  EXPECT_TRUE(std::any_of(findings->begin(), findings->end(), [](const contracts::privacy::PrivacyFinding& f) {
    return f.category == contracts::privacy::PiiCategory::MedicalRecordNumber;
  }));

  const auto camera_only = stored_list("Final de la cámara");
  auto piece2 = core::store::get_piece<contracts::ContentPiece>(*ctx().store, camera_only.piece_id);
  ASSERT_TRUE(piece2);
  piece2->status = contracts::WorkflowStatus::Approved;
  ASSERT_TRUE(core::store::put_piece(*ctx().store, *piece2));
  const auto clear = final_of(camera_only);
  ASSERT_TRUE(clear.privacy_check);
  EXPECT_EQ(clear.privacy_check->state, m::ExportPrivacyState::Clear);
  EXPECT_EQ(core::store::get_piece<contracts::ContentPiece>(*ctx().store, camera_only.piece_id)->status,
            contracts::WorkflowStatus::Exported);
  ctx().services.set_review_gate(nullptr);
}

}  // namespace export_test
