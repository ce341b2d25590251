// Talk import on real FFmpeg-made media: video with sound, sound alone, a cover picture, no
// sound, not media, a folder, a path outside the authorised folders, and no trace left when the
// import fails after making its folder; hostile sources: links, a name swapped for a link while
// the import runs, FIFOs and devices.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/import/import.hpp"
#include "analysis/jobs.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "core/proc/files.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_capture.hpp"

namespace import_test {

namespace {

namespace fs = std::filesystem;
using analysis::import::import_talk;
using contracts::ErrorCode;
using contracts::capture::TrackKind;

// Gives each test one authorised folder, src_. Anything else under dir_ exists on disk but lies
// outside the authorised area, which is how the refusal tests get their forbidden files.
class ImportTalk : public analysis_test::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    src_ = dir_.path() / "fuentes";
    fs::create_directories(src_);
    ASSERT_TRUE(ctx().authorize_root(src_));
  }
  // Runs ffmpeg with the output path last, as its command line needs, and "-y" so an existing file
  // is replaced. A failed run is reported with EXPECT because ASSERT cannot be used in a function
  // that returns a value; the path comes back either way.
  fs::path make(const std::string& name, std::vector<std::string> inputs_and_options) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), inputs_and_options.begin(), inputs_and_options.end());
    argv.push_back((src_ / name).string());
    EXPECT_TRUE(asr_test::run_tool(argv)) << name;
    return src_ / name;
  }
  fs::path video_with_sound(const std::string& name) {
    return make(name, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=2", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
  }
  // Returns the "originales" folder of the first project listed, which is enough while a test has
  // a single project. With no project it returns an empty path.
  fs::path originals() {
    for (const auto& e : fs::directory_iterator(ctx().paths->projects_dir)) return e.path() / "originales";
    return {};
  }
  fs::path src_;
};

TEST_F(ImportTalk, VideoWithSound) {
  const auto file = video_with_sound("Mi charla.mp4");
  // Only the path is given, so the title comes from the file name without its extension.
  auto s = import_talk(ctx(), {file.string()});
  ASSERT_TRUE(s) << s.error().log_text();
  EXPECT_EQ(s->title, "Mi charla");
  EXPECT_EQ(s->state, contracts::capture::RecordingState::ReadyToEdit);
  EXPECT_EQ(s->platform, "import");
  EXPECT_EQ(s->app_version, "1.0.0");
  // Both stamps are equal although the media lasts two seconds; its length is carried by
  // duration_ns alone.
  EXPECT_EQ(s->started_at, s->ended_at);
  // The folder name ends in the last eight characters of the session id, which keeps two imports
  // with the same title apart.
  EXPECT_EQ(fs::path(s->root_dir).filename(), "Charla Mi charla [" + s->id.substr(s->id.size() - 8) + "]");
  EXPECT_EQ(fs::path(s->root_dir).parent_path().filename(), "originales");
  ASSERT_EQ(s->tracks.size(), 1u);
  const auto& t = s->tracks[0];
  // Picture and sound share one Camera track, so the sample rate and channels are checked on the
  // same track as the width and frame rate.
  EXPECT_EQ(t.kind, TrackKind::Camera);
  EXPECT_EQ(t.backend, contracts::capture::CaptureBackend::Imported);
  EXPECT_EQ(t.device_label, "Archivo importado: Mi charla.mp4");
  EXPECT_EQ(t.codec, "mpeg4");
  EXPECT_EQ(t.width, 320u);
  EXPECT_EQ(t.height, 240u);
  EXPECT_EQ(t.fps, 25.0f);
  EXPECT_EQ(t.sample_rate, 44100u);
  EXPECT_EQ(t.channels, 1);
  EXPECT_EQ(t.clock_source, "file");
  ASSERT_EQ(t.segments.size(), 1u);
  const auto& seg = t.segments[0];
  EXPECT_EQ(seg.file, "Mi charla.mp4");
  EXPECT_EQ(static_cast<std::uintmax_t>(seg.size_bytes), fs::file_size(file));
  EXPECT_EQ(seg.sha256.size(), 64u);
  // A tolerance of 0.1 s leaves room for encoders that round the length to whole frames.
  EXPECT_NEAR(static_cast<double>(seg.end_ns), 2e9, 1e8);
  EXPECT_EQ(s->duration_ns, seg.end_ns);
  EXPECT_TRUE(fs::is_regular_file(fs::path(s->root_dir) / "media" / "Mi charla.mp4"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(s->root_dir) / "session.json"));
  // Reads the session back and compares it whole, so a field lost on the way into the store fails
  // here.
  auto stored = ctx().store->get<contracts::capture::RecordingSession>(s->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *s);

  // The same file again: its own folder.
  auto again = import_talk(ctx(), {file.string(), std::nullopt, std::string("   ")});
  // The third argument is a title of blanks, which counts as no title: the file name is used
  // again.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "Mi charla");
  EXPECT_NE(again->root_dir, s->root_dir);
}

TEST_F(ImportTalk, SoundAloneAndACoverPicture) {
  // The name has no extension, so "-f wav" tells ffmpeg what to write, and the import has to
  // recognise the format from the content.
  const auto wav = make("sin extension", {"-f", "lavfi", "-i", "sine=duration=1", "-f", "wav"});
  auto s = import_talk(ctx(), {wav.string(), std::nullopt, std::string(" Título ")});
  ASSERT_TRUE(s) << s.error().log_text();
  EXPECT_EQ(s->title, "Título");
  EXPECT_EQ(s->tracks[0].kind, TrackKind::Microphone);
  EXPECT_EQ(s->tracks[0].codec, "pcm_s16le");
  EXPECT_FALSE(s->tracks[0].width);
  EXPECT_FALSE(s->tracks[0].fps);

  const auto cover = make("portada.png", {"-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1"});
  // The PNG is stored as a video stream marked attached_pic. Such a cover must not turn a sound
  // file into a Camera track, nor give the track its codec.
  const auto mp3 = make("con portada.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-i", cover.string(), "-map",
                                            "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic"});
  auto withcover = import_talk(ctx(), {mp3.string()});
  ASSERT_TRUE(withcover) << withcover.error().log_text();
  EXPECT_EQ(withcover->tracks[0].kind, TrackKind::Microphone);
  EXPECT_EQ(withcover->tracks[0].codec, "mp3");
}

TEST_F(ImportTalk, Refusals) {
  const auto silent = make("muda.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-c:v", "mpeg4"});
  std::ofstream(src_ / "notas.txt") << "no es un vídeo";
  fs::create_directories(src_ / "carpeta.mp4");
  // This file exists, so its refusal is about the place and not about a missing path. Its content
  // is no media either, yet the code expected is PermissionDenied: the place is judged first.
  const auto outside = dir_.path() / "fuera.wav";
  std::ofstream(outside) << "x";

  struct Case {
    const char* name;
    fs::path path;
    ErrorCode code;
    const char* message;
  };
  // A folder and a missing path get the same answer, even when the folder's name ends in ".mp4". A
  // null message means that only the code is compared.
  const Case cases[] = {
      {"no sound", silent, ErrorCode::InvalidInput, "El archivo no tiene pista de audio: no hay charla que transcribir."},
      {"not media", src_ / "notas.txt", ErrorCode::InvalidInput, "El archivo no es un audio o vídeo que se pueda importar."},
      {"a folder", src_ / "carpeta.mp4", ErrorCode::NotFound, "No se ha encontrado: el archivo a importar"},
      {"missing", src_ / "nada.mp4", ErrorCode::NotFound, "No se ha encontrado: el archivo a importar"},
      {"outside", outside, ErrorCode::PermissionDenied, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = import_talk(ctx(), {c.path.string()});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    if (c.message) {
      EXPECT_EQ(got.error().message, c.message);
    }
  }
  auto unknown = import_talk(ctx(), {(src_ / "notas.txt").string()});
  EXPECT_EQ(unknown.error().recovery,
            "Elige un archivo de audio o vídeo (MP4, MOV, MKV, WebM, MP3, M4A, WAV…). Las listas de reproducción y "
            "los enlaces no se admiten.");
  // The file is valid and authorised, so the unknown project id in the second argument is the one
  // thing left to refuse.
  const auto wav = make("a.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  auto project = import_talk(ctx(), {wav.string(), std::string("no-existe")});
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().message, "No se ha encontrado: proyecto");
}

// Overwrites the bytes after the first `marker` at `offset` (the file must hold it).
void patch(const fs::path& file, const std::string& marker, std::size_t offset, const std::string& bytes) {
  std::string data;
  {
    std::ifstream in(file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = data.find(marker);
  // ASSERT leaves only this helper, not the test that called it; it also keeps npos from being
  // used as a position below.
  ASSERT_NE(at, std::string::npos) << marker;
  // Replaces as many bytes as it writes, so the file keeps its length and the sizes recorded in
  // the container still hold.
  data.replace(at + offset, bytes.size(), bytes);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

TEST_F(ImportTalk, AbsurdDurationsFromCraftedHeaders) {
  // Three seconds of sound whose container claims 2^32 - 1 seconds (136 years).
  const auto m4a = make("cabecera.m4a", {"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac"});
  // From the start of "mvhd", 16 bytes skip the name, the version and flags, and two 4-byte dates,
  // landing on the time scale with the duration right after it. The explicit length 8 is needed
  // because the string begins with zero bytes, which would otherwise end it at once.
  patch(m4a, "mvhd", 16, std::string("\0\0\0\x01\xFF\xFF\xFF\xFF", 8));  // time scale 1, duration 2^32 - 1
  const auto mka = make("cabecera.mka", {"-f", "lavfi", "-i", "sine=duration=3", "-ar", "8000", "-c:a", "pcm_s16le"});
  // The marker is the Matroska Duration id followed by its size byte, so offset 3 is the first
  // byte of the value. The double is 1.953125 × 2^41 = 4,294,967,296,000 ms.
  patch(mka, "\x44\x89\x88", 3, std::string("\x42\x8F\x40\0\0\0\0\0", 8));  // 2^32 s in ms, as a double
  const auto untagged = src_ / "sin etiqueta.mka";
  // Copied after the patch above, so this file has the absurd container duration as well as the
  // broken tag, and nothing is left to fall back on.
  fs::copy_file(mka, untagged);
  patch(untagged, "00:00:03.0", 0, "99:99:99.9");  // the stream's DURATION tag unreadable too

  struct Case {
    const char* name;
    fs::path path;
    double seconds;  // 0: refused
  };
  // An absurd container duration is passed over when the stream gives a believable one, and the
  // import goes on with 3 s. Only when neither can be used is the file refused.
  const Case cases[] = {
      {"MP4 container of 136 years, stream of 3 s", m4a, 3.0},
      {"Matroska duration of 136 years, DURATION tag of 3 s", mka, 3.0},
      {"Matroska duration of 136 years and no readable stream duration", untagged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = import_talk(ctx(), {c.path.string()});
    if (c.seconds == 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
      EXPECT_EQ(got.error().message, "No se ha podido determinar la duración del archivo.");
      continue;
    }
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_NEAR(static_cast<double>(got->duration_ns), c.seconds * 1e9, 1e8);
    EXPECT_EQ(got->tracks.at(0).segments.at(0).end_ns, got->duration_ns);
  }
}

// Reads the file byte for byte; one that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ImportTalk, HostileSourcesAreOpenedAsNothingButAFile) {
  const auto wav = make("a.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  const auto secret = dir_.path() / "privado" / "clave.txt";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "secreto de otra persona";
  fs::create_directories(src_ / "real");
  fs::copy_file(wav, src_ / "real" / "b.wav");
  // Here the file itself is real and a parent folder is the link, which a check of the last path
  // part alone would not notice.
  fs::create_directory_symlink(src_ / "real", src_ / "enlace");
  fs::create_symlink(wav, src_ / "a-enlace.wav");
  fs::create_symlink(secret, src_ / "clave.wav");
  fs::create_directories(src_ / "carpeta.wav");
  // Opening a FIFO for reading normally waits for a writer, and this one never gets any.
  ASSERT_EQ(::mkfifo((src_ / "tubo.wav").c_str(), 0600), 0);

  struct Case {
    const char* name;
    fs::path path;
    std::optional<ErrorCode> code;  // none: opened
  };
  // open_source refuses links wherever they stand in the path and whatever they point to:
  // "a-enlace.wav" leads to an authorised file and is still denied. Things that are neither links
  // nor regular files count as not found.
  const Case cases[] = {
      {"a file", wav, std::nullopt},
      {"a link as the last part", src_ / "a-enlace.wav", ErrorCode::PermissionDenied},
      {"a link to a private file", src_ / "clave.wav", ErrorCode::PermissionDenied},
      {"a linked folder on the way", src_ / "enlace" / "b.wav", ErrorCode::PermissionDenied},
      {"a folder", src_ / "carpeta.wav", ErrorCode::NotFound},
      {"a FIFO nobody writes", src_ / "tubo.wav", ErrorCode::NotFound},
      {"a device", "/dev/null", ErrorCode::NotFound},
      {"missing", src_ / "nada.wav", ErrorCode::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto got = analysis::import::open_source(c.path);
    // Catches a call that waits on the FIFO or the device before giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (!c.code) {
      ASSERT_TRUE(got) << got.error().log_text();
      // own_path() must lead to the same bytes as the file that was opened.
      EXPECT_EQ(slurp(got->own_path()), slurp(wav));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, *c.code) << got.error().log_text();
  }

  // Through the command: the checked path of a link is its target, so only a target inside the
  // authorised folders is imported, and a FIFO never holds the call.
  auto linked = import_talk(ctx(), {(src_ / "a-enlace.wav").string()});
  ASSERT_TRUE(linked) << linked.error().log_text();
  EXPECT_EQ(linked->tracks[0].segments[0].file, "a.wav");
  auto private_file = import_talk(ctx(), {(src_ / "clave.wav").string()});
  ASSERT_FALSE(private_file);
  EXPECT_EQ(private_file.error().code, ErrorCode::PermissionDenied);
  auto fifo = import_talk(ctx(), {(src_ / "tubo.wav").string()});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "No se ha encontrado: el archivo a importar");
}

TEST_F(ImportTalk, ANameSwappedForALinkWhileTheImportRunsChangesNothing) {
  // The moment anything opens the checked file, its name becomes a link to a file outside the
  // authorised folders: an import that reads the name again after that copies the private file.
  const auto wav = make("charla.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  // Read before the watch is set: opening the file later would itself raise IN_OPEN and trigger
  // the swap too early.
  const std::string original = slurp(wav);
  const auto secret = dir_.path() / "privado" / "clave.txt";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "secreto de otra persona";

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch has to be in place before the import starts, or its first open could be missed and
  // nothing would be swapped.
  ASSERT_GE(::inotify_add_watch(watch, wav.c_str(), IN_OPEN), 0);
  std::atomic<bool> swapped{false};
  std::thread swapper([&] {
    pollfd p{watch, POLLIN, 0};
    // Gives up after 20 s, so the join below returns even if nothing opens the file; swapped then
    // stays false and the test fails there.
    if (::poll(&p, 1, 20'000) != 1) return;
    std::error_code ec;
    // Removing the name does not touch data that is already open: a descriptor held by the import
    // still reads the original sound, while a new open by name reaches the link.
    fs::remove(wav, ec);
    fs::create_symlink(secret, wav, ec);
    // Checking the last result covers both steps, since the link cannot be created while the old
    // name is still there.
    swapped = !ec;
  });
  auto s = import_talk(ctx(), {wav.string()});
  // The thread polls the watch, so it must finish before the descriptor is closed and before
  // swapped is judged.
  swapper.join();
  ::close(watch);
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(fs::is_symlink(wav));
  ASSERT_TRUE(s) << s.error().log_text();
  const fs::path copy = fs::path(s->root_dir) / "media" / "charla.wav";
  EXPECT_EQ(slurp(copy), original);
  EXPECT_EQ(slurp(copy).find("secreto"), std::string::npos);
  EXPECT_EQ(s->tracks[0].segments[0].size_bytes, static_cast<std::int64_t>(original.size()));
  // The digest is computed again from the copy, so the recorded hash is shown to describe the
  // bytes kept and not those behind the swapped name.
  auto digest = core::proc::sha256_file(copy);
  ASSERT_TRUE(digest);
  EXPECT_EQ(s->tracks[0].segments[0].sha256, *digest);
  // The codec also has to come from the original: the link's target is plain text and has none.
  EXPECT_EQ(s->tracks[0].codec, "pcm_s16le");
}

TEST_F(ImportTalk, AFailureAfterTheFolderWasMadeLeavesNothing) {
  const auto wav = make("a.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  // Without its table the session cannot be stored, which makes the import fail late, once its
  // folder already exists.
  ASSERT_TRUE((*ctx().db->acquire())->exec_script("DROP TABLE recording_sessions"));
  auto got = import_talk(ctx(), {wav.string()});
  ASSERT_FALSE(got);
  ASSERT_FALSE(originals().empty());
  // is_empty throws on a missing path, so this asks for two things: "originales" was created, and
  // the session's own folder inside it was removed again.
  EXPECT_TRUE(fs::is_empty(originals()));
}

TEST_F(ImportTalk, ThroughTheCommand) {
  const auto wav = make("b.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  core::router::CommandRouter router;
  analysis::jobs::add_import_talk(router);
  auto got = router.dispatch(ctx_, "analysis.import_talk", nlohmann::json{{"path", wav.string()}}.dump());
  ASSERT_TRUE(got) << got.error().log_text();
  EXPECT_EQ((*got)["title"], "b");
  // The path is required; without it the command is refused as badly formed arguments, before any
  // file is looked for.
  auto bad = router.dispatch(ctx_, "analysis.import_talk", R"({"title":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Los argumentos del comando no son válidos.");
}

}  // namespace

}  // namespace import_test
