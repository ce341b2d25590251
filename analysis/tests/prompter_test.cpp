// Voice following: the speech program in serve mode (a stand-in script found through its override,
// and once the real program with a generated model), the closed segments of a track folder, the
// window WAV cut by FFmpeg, the hub's start and stop, and followers running against capture segments
// made by FFmpeg.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/models/catalogue.hpp"
#include "analysis/prompter/prompter.hpp"
#include "analysis/prompter/server.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/tests/model_generator.hpp"
#include "core/log/log.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_script.hpp"
#include "core/tests/log_capture.hpp"
#include "contracts/testing/dirs.hpp"

namespace prompter_test {

namespace {

namespace fs = std::filesystem;
namespace pr = analysis::prompter;
using contracts::ErrorCode;
using contracts::ScriptBlockKind;
using contracts::capture::RecordingState;
using contracts::capture::TrackKind;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls `done` until it holds or 30 s pass.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, for a condition that came true during the final 20 ms
  // sleep.
  return done();
}

// A stand-in lumivale-asr in serve mode. Its behaviour is the word in the file "mode" beside it:
//   ready     "ready", then one "result" per request with the text of the file "text";
//   stale     before each answer: the late result of the previous request, a progress line, a line
//             that is not JSON and a "vad" line;
//   olderror  from the second request on, an "error" carrying the previous request's id;
//   fail      an "error" for every request;
//   quit      leaves at the first request;
//   linger    answers, and stays after its input closes;
//   error / progress / garbage / none: the first line is an error, a progress line, not JSON, or
//             nothing at all (the program leaves).
// It writes its arguments to "args", each request line to "requests" and a copy of each window
// to "window-<n>.wav"; 300 kB go to standard error before anything else.
class FakeAsr {
 public:
  // The folder is written into the script as D, so the program finds its files whatever directory
  // it is started from. The script reads "mode" once, at its start, and "text" again at each
  // request. The request counter starts from zero in each run, while "requests" is appended to, so
  // a second run adds lines to the same file but reuses the window numbers.
  explicit FakeAsr(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const auto d = dir_.string();
    // This is a printf format inside single quotes in the shell script: the first %s takes the
    // request's id and the second the recognised text. Both go in unescaped, so a text with a
    // double quote or a backslash would no longer be valid JSON.
    const std::string result =
        R"({"type":"result","id":"%s","language":"es","duration_ms":2000,"elapsed_ms":5,"segments":[{"t0_ms":0,"t1_ms":1000,"text":"%s","no_speech_prob":0,"words":[]}]})";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. Arguments are saved before the "ready" line, so they can be read once
    // a start succeeds. The 300 kB on standard error exceed the default 64 KiB of a Linux pipe: a
    // caller that left that pipe unread would block the script before its first answer. Each
    // request is logged before its window is copied and answered, so a new line in "requests" does
    // not yet prove that the copy exists. The sed patterns need "id" as the first key.
    std::ofstream(script()) << "#!/bin/sh\n"
                            << "D='" << d << "'\n"
                            << "printf '%s\\n' \"$@\" > \"$D/args\"\n"
                            << "mode=$(cat \"$D/mode\")\n"
                            << "head -c 300000 /dev/zero >&2\n"
                            << "case \"$mode\" in\n"
                            << "  error) echo '{\"type\":\"error\",\"id\":\"\",\"message\":\"modelo roto\"}'; exit 1;;\n"
                            << "  progress) echo '{\"type\":\"progress\",\"id\":\"\",\"percent\":5}'; sleep 20;;\n"
                            << "  garbage) echo 'esto no es json'; sleep 20;;\n"
                            << "  none) exit 3;;\n"
                            << "esac\n"
                            << "echo '{\"type\":\"ready\",\"protocol\":1,\"model_type\":\"tiny\",\"multilingual\":true}'\n"
                            << "result() { printf '" << result << "\\n' \"$1\" \"$2\"; }\n"
                            << "n=0\n"
                            << "while IFS= read -r line; do\n"
                            << "  n=$((n+1))\n"
                            << "  printf '%s\\n' \"$line\" >> \"$D/requests\"\n"
                            << "  id=$(printf '%s' \"$line\" | sed 's/^{\"id\":\"\\([^\"]*\\)\".*/\\1/')\n"
                            << "  wav=$(printf '%s' \"$line\" | sed 's/.*\"wav\":\"\\([^\"]*\\)\".*/\\1/')\n"
                            << "  [ -f \"$wav\" ] && cp \"$wav\" \"$D/window-$n.wav\"\n"
                            << "  text=$(cat \"$D/text\" 2>/dev/null)\n"
                            << "  case \"$mode\" in\n"
                            << "    fail) echo \"{\\\"type\\\":\\\"error\\\",\\\"id\\\":\\\"$id\\\",\\\"message\\\":\\\"ventana rota\\\"}\";;\n"
                            << "    olderror) if [ $n -ge 2 ]; then echo \"{\\\"type\\\":\\\"error\\\",\\\"id\\\":\\\"w$((n-1))\\\",\\\"message\\\":\\\"viejo\\\"}\"; else result \"$id\" \"$text\"; fi;;\n"
                            << "    stale) result \"w$((n-1))\" tarde\n"
                            << "           echo \"{\\\"type\\\":\\\"progress\\\",\\\"id\\\":\\\"$id\\\",\\\"percent\\\":50}\"\n"
                            << "           echo 'a medias'\n"
                            << "           echo \"{\\\"type\\\":\\\"vad\\\",\\\"id\\\":\\\"$id\\\",\\\"duration_ms\\\":10,\\\"regions\\\":[]}\"\n"
                            << "           result \"$id\" \"actual $id\";;\n"
                            << "    quit) exit 0;;\n"
                            << "    *) result \"$id\" \"$text\";;\n"
                            << "  esac\n"
                            << "done\n"
                            << "if [ \"$mode\" = linger ]; then while :; do sleep 1; done; fi\n";
    ::chmod(script().c_str(), 0755);
    mode("ready");
    text("");
  }
  fs::path script() const { return dir_ / "lumivale-asr"; }
  // Takes effect at the program's next start, so a test sets it before starting a server or a
  // follower.
  void mode(const std::string& m) const { std::ofstream(dir_ / "mode") << m; }
  void text(const std::string& t) const { std::ofstream(dir_ / "text") << t; }
  std::vector<std::string> args() const { return lines_of(dir_ / "args"); }
  std::vector<std::string> requests() const { return lines_of(dir_ / "requests"); }
  // Requests count from 1. The copy outlives the follower's own work folder, so a test can still
  // probe a window after the follower has ended.
  fs::path window(int n) const { return dir_ / ("window-" + std::to_string(n) + ".wav"); }

 private:
  fs::path dir_;
};

// Seven seconds of tone cut by FFmpeg's segment muxer into four capture segments of 2, 2, 2 and 1 s.
std::vector<fs::path> capture_segments(const fs::path& dir) {
  fs::create_directories(dir);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
  // vector.
  EXPECT_TRUE(asr_test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=300:r=48000:d=7",
                                  "-c:a", "pcm_s16le", "-f", "segment", "-segment_time", "2",
                                  (dir / "seg_%05d.mka").string()}));
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  // Directory iteration has no defined order. The zero-padded numbers make the order by name the
  // order in time, from seg_00000.mka to seg_00003.mka. Whatever lies in the folder is returned,
  // so it must hold nothing else.
  std::sort(out.begin(), out.end());
  return out;
}

class PrompterTest : public analysis_test::ContextTest {
 protected:
  // The base fixture goes first, since the lines after it use its temporary folder and its
  // context. PATH is saved because some tests change or remove it, and the receiver subscribes
  // before a follower can publish its first event.
  void SetUp() override {
    ContextTest::SetUp();
    if (const char* p = ::getenv("PATH")) path_ = p;
    fake_ = std::make_unique<FakeAsr>(dir_.path() / "asr");
    ::setenv("LUMIVALE_LUMIVALE_ASR", fake_->script().c_str(), 1);
    rx_ = std::make_unique<core::events::EventReceiver>(ctx_->events.subscribe());
  }
  void TearDown() override {
    hub_.reset();
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
    ::setenv("PATH", path_.c_str(), 1);
    rx_.reset();
    ContextTest::TearDown();
  }

  // A sparse model file of the catalogue's exact size in the writable model folder.
  void install(std::string_view id) {
    // The result is dereferenced unchecked, so `id` must be in the catalogue.
    const auto& entry = **analysis::models::spec(id);
    const auto path = analysis::models::models_folder(*ctx_->paths) / entry.file_name;
    fs::create_directories(path.parent_path());
    // resize_file needs an existing file, hence the empty one made here. Growing it by size alone
    // writes no data, so a large model costs next to no disk space where the file system supports
    // holes.
    std::ofstream(path).close();
    fs::resize_file(path, entry.size_bytes);
  }

  // Puts the blocks, in the order given, into a single scene with the ids b1, b2 and so on.
  void put_script(const std::string& id, std::vector<std::pair<ScriptBlockKind, std::string>> blocks) {
    contracts::Script s;
    s.id = id;
    s.title = "Guion";
    contracts::Scene scene;
    scene.id = "esc-1";
    int n = 0;
    for (auto& [kind, text] : blocks) {
      contracts::ScriptBlock b;
      b.id = "b" + std::to_string(++n);
      b.kind = kind;
      b.text = std::move(text);
      scene.blocks.push_back(std::move(b));
    }
    s.scenes.push_back(std::move(scene));
    ASSERT_TRUE(ctx_->store->put(s));
  }

  // A session whose tracks are of `kinds` (the microphone's folder is "mic").
  void put_session(const std::string& id, RecordingState state, std::uint32_t segment_ms,
                   std::vector<TrackKind> kinds = {TrackKind::Camera, TrackKind::Microphone}) {
    // Stores the record without creating a folder on disk, so a test that needs segments makes the
    // microphone's folder itself. Tracks are numbered t0, t1 and so on in the order of `kinds`,
    // and those other than the microphone share the folder name "otra".
    contracts::capture::RecordingSession s;
    s.id = id;
    s.title = "Sesión";
    s.state = state;
    s.root_dir = (dir_.path() / "sesiones" / id).string();
    s.segment_ms = segment_ms;
    for (const auto kind : kinds) {
      s.tracks.push_back(analysis_test::track("t" + std::to_string(s.tracks.size()), kind, {}, 48000,
                                              kind == TrackKind::Microphone ? "mic" : "otra"));
    }
    ASSERT_TRUE(ctx_->store->put(s));
  }
  void set_state(const std::string& id, RecordingState state) {
    // Reads the stored record and writes it back with the new state, leaving tracks and folders as
    // they were. This is how a test tells a running follower that the recording has ended.
    auto s = ctx_->store->get<contracts::capture::RecordingSession>(id);
    ASSERT_TRUE(s);
    s->state = state;
    ASSERT_TRUE(ctx_->store->put(*s));
  }
  fs::path mic_dir(const std::string& session) { return dir_.path() / "sesiones" / session / "mic"; }

  // The default script: forty distinct words, spoken as "alfa beta gamma delta ...".
  void put_default_script() {
    // The hook gives 5 words and the explanation 36, which makes the total of 41 that the tests
    // expect; the note between them adds none. The spaces around the hook's text must not count as
    // words either.
    put_script("guion-1", {{ScriptBlockKind::Hook, "  alfa beta gamma delta épsilon  "},
                           {ScriptBlockKind::Note, "nota que no se lee"},
                           {ScriptBlockKind::Explanation, "zeta eta theta iota kappa lambda mi ni xi ómicron pi "
                                                           "rho sigma tau ípsilon fi ji psi omega uno dos tres cuatro "
                                                           "cinco seis siete ocho nueve diez once doce trece catorce "
                                                           "quince dieciséis diecisiete"}});
  }

  contracts::Result<pr::PrompterStartResult> start(const std::string& session, const std::string& script = "guion-1",
                                                   std::optional<std::uint32_t> from = std::nullopt) {
    // The hub is made at the first start and kept for later ones, so a second start for a session
    // meets the follower of the first. Until then `hub_` is null: a test calls this before it asks
    // the hub for anything.
    if (!hub_) hub_ = std::make_unique<pr::PrompterHub>();
    return hub_->start(ctx_, {session, script, from});
  }

  std::vector<contracts::events::PrompterProgress> progress_events() {
    // Takes what is waiting without blocking and stops at the first answer that is not an event.
    // Progress is added to `seen_` and other events are dropped, so each call returns the whole
    // history in order: polling this inside `eventually` loses nothing for later checks.
    for (auto got = rx_->try_recv(); std::holds_alternative<contracts::events::AppEvent>(got); got = rx_->try_recv()) {
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* p = std::get_if<contracts::events::PrompterProgress>(&ev.payload)) seen_.push_back(*p);
    }
    return seen_;
  }
  // Each follower works in a folder of its own below this one, named by session and then by
  // generation, such as ses-1/1.
  fs::path work_root() { return ctx_->paths->cache_dir / "prompter"; }

  std::unique_ptr<FakeAsr> fake_;
  std::unique_ptr<core::events::EventReceiver> rx_;
  std::unique_ptr<pr::PrompterHub> hub_;
  std::vector<contracts::events::PrompterProgress> seen_;
  std::string path_;
};

// ---- the speech server -------------------------------------------------------------------------

TEST_F(PrompterTest, StartWaitsForTheFirstLine) {
  struct Case {
    std::string mode;
    std::optional<ErrorCode> code;
    std::string message;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"ready", std::nullopt, "", std::nullopt},
      {"error", ErrorCode::ExternalTool, "El modelo de reconocimiento no se ha podido cargar.", "modelo roto"},
      {"progress", ErrorCode::ExternalTool, "Respuesta inesperada del reconocimiento local.", std::nullopt},
      {"garbage", ErrorCode::ExternalTool, "Respuesta inesperada del reconocimiento local.", std::nullopt},
      {"none", ErrorCode::Timeout, "El reconocimiento local no ha arrancado a tiempo.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fake_->mode(c.mode);
    auto server = pr::AsrServer::start(fake_->script(), "/modelos/tiny.bin");
    if (!c.code) {
      ASSERT_TRUE(server) << server.error().log_text();
      EXPECT_EQ(fake_->args(), (std::vector<std::string>{"serve", "--model", "/modelos/tiny.bin", "--threads", "1"}));
      std::move(*server).shutdown();
      continue;
    }
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().code, *c.code);
    EXPECT_EQ(server.error().message, c.message);
    // Two optionals are compared, so the cases without a detail require it to be absent; an empty
    // text would fail.
    EXPECT_EQ(server.error().detail, c.detail);
    EXPECT_FALSE(server.error().retryable);
  }
}

// Neither the program nor a launcher can be found here, so the failure comes from the start itself
// and has its own message, different from that of a program that starts and then leaves.
TEST_F(PrompterTest, StartOfAProgramThatCannotRun) {
  ::unsetenv("PATH");  // without "nice" the program itself is started
  auto server = pr::AsrServer::start(dir_.path() / "no-existe", "m.bin");
  ::setenv("PATH", path_.c_str(), 1);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(server.error().message, "No se ha podido iniciar el reconocimiento local.");
  EXPECT_TRUE(server.error().detail.has_value());
}

TEST_F(PrompterTest, RequestLinesCountUpAndCarryTheWindowAndPrompt) {
  fake_->text("hola mundo");
  auto server = pr::AsrServer::start(fake_->script(), "m.bin");
  ASSERT_TRUE(server) << server.error().log_text();
  for (int i = 0; i < 2; ++i) {
    auto got = server->transcribe("/tmp/ventana.wav", i == 0 ? "Vocabulario: TSH." : "");
    ASSERT_TRUE(got) << got.error().log_text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].text, "hola mundo");
  }
  std::move(*server).shutdown();
  EXPECT_EQ(fake_->requests(),
            (std::vector<std::string>{
                R"({"id":"w1","wav":"/tmp/ventana.wav","language":"es","prompt":"Vocabulario: TSH.","short_window":true})",
                R"({"id":"w2","wav":"/tmp/ventana.wav","language":"es","prompt":"","short_window":true})"}));
}

// Each answer arrives as the fifth line after its request, behind a result with the text "tarde"
// and the previous id; for the first request that id is w0, which was never sent. Taking the first
// result without comparing ids would return "tarde". A line that is not JSON is skipped here,
// whereas as the first line of a program it makes the start fail.
TEST_F(PrompterTest, LateAnswersAndOtherLinesAreSkipped) {
  fake_->mode("stale");
  auto server = pr::AsrServer::start(fake_->script(), "m.bin");
  ASSERT_TRUE(server) << server.error().log_text();
  for (int i = 1; i <= 4; ++i) {
    auto got = server->transcribe("/tmp/v.wav", "");
    ASSERT_TRUE(got) << got.error().log_text();
    ASSERT_EQ(got->size(), 1u);
    // w4's answer follows a result for w3.
    EXPECT_EQ((*got)[0].text, "actual w" + std::to_string(i));
  }
  // The skipped lines add nothing to the count: four calls, four requests.
  EXPECT_EQ(server->requests_sent(), 4u);
  std::move(*server).shutdown();
}

TEST_F(PrompterTest, AnErrorWithAnEarlierIdStillFailsTheRequest) {
  fake_->mode("olderror");
  auto server = pr::AsrServer::start(fake_->script(), "m.bin");
  ASSERT_TRUE(server) << server.error().log_text();
  ASSERT_TRUE(server->transcribe("/tmp/v.wav", ""));
  auto second = server->transcribe("/tmp/v.wav", "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(second.error().message, "Fallo del reconocimiento local.");
  EXPECT_EQ(second.error().detail, "viejo");
  std::move(*server).shutdown();
}

TEST_F(PrompterTest, AProgramThatLeavesClosesTheChannel) {
  fake_->mode("quit");
  auto server = pr::AsrServer::start(fake_->script(), "m.bin");
  ASSERT_TRUE(server) << server.error().log_text();
  // The program reads the request and exits without a line, so the end of its output is the sign
  // that no answer will come.
  auto got = server->transcribe("/tmp/v.wav", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::ExternalTool);
  EXPECT_EQ(got.error().message, "El reconocimiento local se ha cerrado.");
  // A later request to the program that has gone fails too, without a signal to this process.
  EXPECT_FALSE(server->transcribe("/tmp/v.wav", ""));
  std::move(*server).shutdown();
}

TEST_F(PrompterTest, ShutdownKillsAProgramThatStaysAfterItsInputCloses) {
  fake_->mode("linger");
  auto server = pr::AsrServer::start(fake_->script(), "m.bin");
  ASSERT_TRUE(server) << server.error().log_text();
  ASSERT_TRUE(server->transcribe("/tmp/v.wav", ""));
  // Read before the shutdown, which is called on an rvalue and uses up the server.
  const pid_t pid = server->pid();
  std::move(*server).shutdown();
  // Signal 0 sends nothing and just asks whether the process exists. A killed process that nobody
  // has waited for still exists as a zombie and would make this call succeed, so a failure shows
  // that it was both ended and collected.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped
}

// ---- closed segments and the window ------------------------------------------------------------

TEST_F(PrompterTest, ClosedSegmentsOfAFolder) {
  const auto folder = dir_.path() / "pista";
  fs::create_directories(folder);
  // Two of these names count as segments: "b.mka", and "a.MKA" because the case of the extension
  // does not matter. "c.txt" and "e.wav.part" end in other extensions, and ".mka" is, for
  // std::filesystem, a name without an extension.
  for (const char* name : {"b.mka", "a.MKA", "c.txt", ".mka", "e.wav.part"}) std::ofstream(folder / name) << "x";
  std::ofstream(folder / "d.mka").close();  // empty
  // A folder with a fitting name is no segment.
  fs::create_directories(folder / "sub.mka");
  struct Case {
    // An active folder leaves out its newest segment, the last by name. The empty "d.mka" sorts
    // after "b.mka" but is dropped before that choice, so "b.mka" is the one left out and "a.MKA"
    // remains. A folder that does not exist gives an empty list, not an error.
    fs::path folder;
    bool active;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {folder, false, {"a.MKA", "b.mka"}},
      {folder, true, {"a.MKA"}},
      {dir_.path() / "no-existe", false, {}},
      {dir_.path() / "no-existe", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + (c.active ? " activa" : " terminada"));
    std::vector<std::string> names;
    for (const auto& p : pr::closed_segments(c.folder, pr::kSegmentExtensions, c.active)) {
      EXPECT_EQ(p.parent_path(), c.folder);
      names.push_back(p.filename().string());
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(PrompterTest, WindowOfTwoSegmentsIs16kHzMono) {
  auto segments = capture_segments(dir_.path() / "mic");
  ASSERT_EQ(segments.size(), 4u);
  // An apostrophe in a segment's name goes through the concat list.
  fs::rename(segments[1], dir_.path() / "mic" / "it's.mka");
  segments[1] = dir_.path() / "mic" / "it's.mka";
  // Neither of the two parent folders exists yet: making the window must create them.
  const auto window = dir_.path() / "trabajo" / "nuevo" / "ventana.wav";
  ASSERT_TRUE(pr::window_wav({segments[0], segments[1]}, window));
  EXPECT_FALSE(fs::exists(window.parent_path() / "ventana.txt"));
  auto probe = core::proc::ffprobe_json(window);
  ASSERT_TRUE(probe) << probe.error().log_text();
  const auto& stream = (*probe)["streams"][0];
  EXPECT_EQ(stream["codec_name"], "pcm_s16le");
  // ffprobe prints the sample rate as a string and the channels as a number, hence the two kinds
  // of comparison.
  EXPECT_EQ(stream["sample_rate"], "16000");
  EXPECT_EQ(stream["channels"], 1);
  // Two segments of 2 s each; the small tolerance covers rounding at the cuts and in the
  // resampling.
  EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 4.0, 0.05);
}

TEST_F(PrompterTest, FailedWindowsLeaveNoList) {
  const auto window = dir_.path() / "trabajo" / "ventana.wav";
  // The path is well formed, so the failure comes from FFmpeg when it opens the missing file,
  // after the list was needed. The list must be gone on this way out too.
  auto missing = pr::window_wav({dir_.path() / "no-existe.mka"}, window);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::ExternalTool);
  EXPECT_FALSE(fs::exists(dir_.path() / "trabajo" / "ventana.txt"));

  // A line break in a path would add lines of its own to the list: the window fails first.
  auto odd = pr::window_wav({dir_.path() / "a\nfile '/etc/passwd'.mka"}, window);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, ErrorCode::InvalidInput);
  EXPECT_FALSE(fs::exists(dir_.path() / "trabajo" / "ventana.txt"));
}

// ---- starting and stopping ---------------------------------------------------------------------

TEST_F(PrompterTest, FixedAnswersNameTheFirstMissingCondition) {
  // A note is not read aloud and a hook of spaces has no words, so the total is 0.
  put_script("notas", {{ScriptBlockKind::Note, "solo notas"}, {ScriptBlockKind::Hook, "   "}});
  // Four marks separated by spaces count as four words, yet none can be matched with speech, so
  // the script has nothing to follow although its total is 4.
  put_script("signos", {{ScriptBlockKind::Hook, "¡ — ... !"}});
  put_default_script();
  put_session("sin-mic", RecordingState::Recording, 2000, {TrackKind::Camera, TrackKind::Screen});
  put_session("ses-1", RecordingState::Recording, 2000);
  struct Case {
    std::string name, session, script;
    std::function<void()> arrange;
    std::string reason;
    std::uint32_t total;
  };
  // The order matters, because what one case arranges stays for the next. The microphone case
  // installs a model, which lets the case after it lack just the program; the last one brings the
  // program back and removes the models. The first two name a session that was never stored and
  // still get the answer about the text, so the script is judged before the session is looked up.
  const std::vector<Case> cases = {
      {"solo notas, sin sesión", "nadie", "notas", [] {}, std::string(pr::kNoScriptText), 0},
      {"solo signos", "nadie", "signos", [] {}, std::string(pr::kNoScriptText), 4},
      {"sin micrófono", "sin-mic", "guion-1", [&] { install("whisper-tiny"); }, std::string(pr::kNoMicrophone), 41},
      {"sin programa", "ses-1", "guion-1",
       [&] {
         ::setenv("LUMIVALE_LUMIVALE_ASR", (dir_.path() / "nada").c_str(), 1);
         ::setenv("PATH", (dir_.path() / "vacio").c_str(), 1);
       },
       std::string(pr::kNoProgram), 41},
      {"sin modelo", "ses-1", "guion-1",
       [&] {
         ::setenv("PATH", path_.c_str(), 1);
         ::setenv("LUMIVALE_LUMIVALE_ASR", fake_->script().c_str(), 1);
         fs::remove_all(analysis::models::models_folder(*ctx_->paths));
       },
       std::string(pr::kNoModel), 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto got = start(c.session, c.script);
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ(*got, pr::PrompterHub::fixed(c.reason, c.total));
    // A fixed answer registers no follower, which is why the wait after the loop has nothing to
    // wait for and no progress is published.
    EXPECT_FALSE(hub_->generation_of(c.session));
  }
  EXPECT_TRUE(hub_->wait_idle(1s));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(PrompterTest, MissingRecordsAndUnsafeSessionIds) {
  put_default_script();
  install("whisper-base");
  // Neither the script nor the session exists at this point, and the script is the one named.
  auto no_script = start("ses-1", "otro");
  ASSERT_FALSE(no_script);
  EXPECT_EQ(no_script.error().message, "No se ha encontrado: script");
  auto no_session = start("ses-1");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().code, ErrorCode::NotFound);
  EXPECT_EQ(no_session.error().message, "No se ha encontrado: session");
  for (const std::string id : {"..", "."}) {
    SCOPED_TRACE(id);
    // The session is stored under this id, so the lookup succeeds and the refusal is about the id
    // itself. It becomes a folder name below the work root, where ".." would lead out of that
    // folder and "." would be the folder itself.
    put_session(id, RecordingState::Recording, 2000);
    auto got = start(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(got.error().message, "La sesión no tiene un identificador válido.");
    EXPECT_FALSE(hub_->generation_of(id));
  }
  // The length is given because a plain literal would end at the null character and test "a"
  // instead. Three dots, in contrast, are an ordinary file name and pass.
  for (const std::string& id : std::vector<std::string>{"", "a/b", std::string("a\0b", 3)}) EXPECT_FALSE(pr::safe_component(id));
  EXPECT_TRUE(pr::safe_component("0190a3b2-7c1d-7e00-8000-000000000001"));
  EXPECT_TRUE(pr::safe_component("..."));
}

TEST_F(PrompterTest, VoiceStartUsesTheSmallestInstalledModelAndStops) {
  put_default_script();
  install("whisper-small");
  install("whisper-base");
  struct Case {
    // The expected latency is not the segment's length plus a constant: 3200 is 1200 more than
    // 2000, while 1700 is 1300 more than 400. The short case therefore checks something that the
    // usual length would not show.
    std::uint32_t segment_ms;
    std::uint32_t latency;
  };
  for (const auto c : {Case{2000, 3200}, Case{400, 1700}}) {
    SCOPED_TRACE(c.segment_ms);
    put_session("ses-1", RecordingState::Recording, c.segment_ms);
    // Starts at word 3, yet the total still covers the whole script. The second pass of the loop
    // starts the same session again and replaces the first follower, so one stop afterwards is
    // enough and the next finds nothing.
    auto got = start("ses-1", "guion-1", 3);
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ(got->mode, "voice");
    EXPECT_EQ(got->reason, std::nullopt);
    EXPECT_EQ(got->model, "Whisper base");
    EXPECT_EQ(got->total_words, 41u);
    EXPECT_EQ(got->latency_ms, c.latency);
    EXPECT_TRUE(hub_->generation_of("ses-1"));
  }
  EXPECT_TRUE(hub_->stop("ses-1"));
  EXPECT_FALSE(hub_->stop("ses-1"));
  EXPECT_FALSE(hub_->stop("otra"));
  EXPECT_TRUE(hub_->wait_idle(30s));
  // A stopped follower says nothing.
  for (const auto& e : progress_events()) EXPECT_NE(e.mode, "fixed");
}

TEST_F(PrompterTest, CommandsAnswerWithEveryKeyOfTheResult) {
  put_script("notas", {{ScriptBlockKind::Note, "solo notas"}});
  core::router::CommandRouter router;
  pr::add_prompter(router, std::make_shared<pr::PrompterHub>());
  // The unknown key "extra" is ignored, while a missing "script_id" further down is refused.
  // Fields without a value must be present as null, because the comparison with the expected
  // object is exact.
  auto fixed = router.dispatch(ctx_, "analysis.prompter_start", R"({"session_id":"s","script_id":"notas","extra":1})");
  ASSERT_TRUE(fixed) << fixed.error().log_text();
  EXPECT_EQ(*fixed, json::parse(R"({"mode":"fixed","reason":"El guion no tiene texto que seguir.","model":null,
                                    "total_words":0,"latency_ms":0})"));
  // Stopping a session that has no follower is a plain false, not an error.
  auto stopped = router.dispatch(ctx_, "analysis.prompter_stop", R"({"session_id":"s"})");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, json(false));
  auto bad = router.dispatch(ctx_, "analysis.prompter_start", R"({"session_id":"s"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Los argumentos del comando no son válidos.");
}

TEST_F(PrompterTest, LookAheadRunsAheadOfTheCursorOnlyWhenFollowing) {
  analysis::align::ScriptAligner aligner("a b c d e f g h i j k l");
  // For a followed step the look-ahead counts from the aligner's own cursor, still 0 here, and not
  // from the 2 in this update: the result is 0 + 4 = 4, not 6. For the other steps the update's
  // word is returned as it is, so 7 stays 7.
  analysis::align::AlignUpdate follow{2, 0.9F, analysis::align::AlignStep::Follow};
  // 2000 ms: 1.5 s × 2.5 words/s = 3.75, so four words ahead of the cursor at 0.
  EXPECT_EQ(pr::shown_word(aligner, follow, 2000), 4u);
  EXPECT_EQ(pr::shown_word(aligner, follow, 0), 0u);
  // The limit is 12, the number of words and so one past the last index, 11.
  EXPECT_EQ(pr::shown_word(aligner, follow, 60000), 12u);  // 6 s × 2.5 = 15, past the last word
  for (const auto step : {analysis::align::AlignStep::JumpBack, analysis::align::AlignStep::NoMatch,
                          analysis::align::AlignStep::NoInput}) {
    EXPECT_EQ(pr::shown_word(aligner, {7, 0.0F, step}, 2000), 7u);
  }
}

// ---- followers ---------------------------------------------------------------------------------

TEST_F(PrompterTest, FollowerRecognisesNewSegmentsAndEndsWithTheRecording) {
  put_default_script();
  install("whisper-tiny");
  put_session("ses-1", RecordingState::Recording, 2000);
  fake_->text("alfa beta gamma delta");
  // Made in a folder apart, so that the test can hand segments to the microphone's folder one by
  // one, as a recording would.
  const auto source = capture_segments(dir_.path() / "fuente");
  fs::create_directories(mic_dir("ses-1"));
  for (int i = 0; i < 3; ++i) fs::copy_file(source[i], mic_dir("ses-1") / source[i].filename());

  auto got = start("ses-1");
  ASSERT_TRUE(got) << got.error().log_text();
  ASSERT_EQ(got->mode, "voice");
  // Two segments are closed (the third is being written): one window over both.
  ASSERT_TRUE(eventually([&] { return !progress_events().empty(); }));
  const auto first = progress_events().front();
  EXPECT_EQ(first.session_id, "ses-1");
  EXPECT_EQ(first.script_id, "guion-1");
  EXPECT_EQ(first.mode, "voice");
  EXPECT_GT(first.confidence, 0.5F);
  // Four words heard from the start: the cursor moves to the fifth, and the look-ahead of a 2-s
  // segment at 2.5 words per second shows four words further on.
  EXPECT_EQ(first.word_index, 8u);
  const auto requests = fake_->requests();
  // The closed segments have not changed since the first window, so no second one is requested
  // over the same two.
  ASSERT_EQ(requests.size(), 1u);
  const auto request = json::parse(requests[0]);
  EXPECT_EQ(fs::path(request["wav"].get<std::string>()), work_root() / "ses-1" / "1" / "ventana.wav");
  auto probe = core::proc::ffprobe_json(fake_->window(1));
  ASSERT_TRUE(probe) << probe.error().log_text();
  EXPECT_EQ((*probe)["streams"][0]["sample_rate"], "16000");
  EXPECT_EQ((*probe)["streams"][0]["channels"], 1);
  EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 4.0, 0.05);

  // The recording ends with one more segment: a last window over the newest three (the newest
  // no longer left out), then the end. A tick between the two steps may add a window over 0-2.
  fs::copy_file(source[3], mic_dir("ses-1") / source[3].filename());
  // Set after the copy: a follower that saw the end of the recording first could make its last
  // window without the final segment.
  set_state("ses-1", RecordingState::Finalizing);
  ASSERT_TRUE(hub_->wait_idle(30s));
  const auto count = static_cast<int>(fake_->requests().size());
  EXPECT_TRUE(count == 2 || count == 3) << count;
  // Segments 1, 2 and 3 last 2 + 2 + 1 = 5 s. A window over all four would last 7 s, and one
  // without the newest 6 s.
  auto last = core::proc::ffprobe_json(fake_->window(count));
  ASSERT_TRUE(last);
  EXPECT_NEAR(std::stod((*last)["format"]["duration"].get<std::string>()), 5.0, 0.05);
  // Nobody called stop: the follower took itself off the hub and removed its folder, and the
  // session's folder with it.
  EXPECT_FALSE(hub_->generation_of("ses-1"));
  EXPECT_FALSE(fs::exists(work_root() / "ses-1"));
  for (const auto& e : progress_events()) EXPECT_EQ(e.mode, "voice");
}

TEST_F(PrompterTest, ThreeFailedWindowsInARowFallBackToFixedSpeed) {
  // Made before the follower starts, so that the warning written on the follower's side is
  // captured.
  test_support::LogCapture log("analysis::prompter");
  put_default_script();
  install("whisper-tiny");
  put_session("ses-1", RecordingState::Recording, 2000);
  fake_->mode("fail");
  const auto source = capture_segments(dir_.path() / "fuente");
  fs::create_directories(mic_dir("ses-1"));
  // A single segment counts as still being written, so nothing is requested until the next one
  // arrives.
  fs::copy_file(source[0], mic_dir("ses-1") / source[0].filename());
  ASSERT_TRUE(start("ses-1"));
  // Each new segment closes the one before it: one more failed window each time.
  for (std::size_t i = 1; i <= 3; ++i) {
    fs::copy_file(source[i], mic_dir("ses-1") / source[i].filename());
    ASSERT_TRUE(eventually([&] { return fake_->requests().size() >= i; })) << i;
    // After the third failure the follower ends in its own time, so its registration can be
    // checked just for the first two.
    if (i < 3) {
      EXPECT_TRUE(hub_->generation_of("ses-1"));
    }
  }
  ASSERT_TRUE(hub_->wait_idle(30s));
  EXPECT_EQ(fake_->requests().size(), 3u);
  EXPECT_FALSE(hub_->generation_of("ses-1"));
  EXPECT_FALSE(fs::exists(work_root() / "ses-1"));
  const auto events = progress_events();
  // The failed windows publish nothing; the one event is the change to fixed speed, with the
  // cursor still at word 0 and no confidence.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (contracts::events::PrompterProgress{"ses-1", "guion-1", 0, 0.0F, "fixed"}));
  EXPECT_NE(log.text().find("warning seguimiento por voz degradado a velocidad fija session=ses-1 code=EXTERNAL_TOOL"),
            std::string::npos)
      << log.text();
}

TEST_F(PrompterTest, AReplacedFollowerNeverRemovesItsSuccessor) {
  put_default_script();
  install("whisper-tiny");
  put_session("ses-1", RecordingState::Recording, 2000);
  fake_->text("alfa beta");
  const auto source = capture_segments(dir_.path() / "fuente");
  fs::create_directories(mic_dir("ses-1"));
  for (int i = 0; i < 2; ++i) fs::copy_file(source[i], mic_dir("ses-1") / source[i].filename());

  ASSERT_TRUE(start("ses-1"));
  // The first follower must be at work with a folder of its own before it is replaced, or there
  // would be nothing to tell apart.
  ASSERT_TRUE(eventually([&] { return fs::exists(work_root() / "ses-1" / "1" / "ventana.wav"); }));
  ASSERT_TRUE(start("ses-1"));
  EXPECT_EQ(hub_->generation_of("ses-1"), 2u);
  // The first follower ends on its own stop and takes only its own folder with it.
  ASSERT_TRUE(eventually([&] { return !fs::exists(work_root() / "ses-1" / "1"); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(work_root() / "ses-1" / "2" / "ventana.wav"); }));
  // Checked after the first follower has gone. Had it cleared the entry by session alone, without
  // comparing generations, the second would be missing here and the stop below would return false.
  EXPECT_EQ(hub_->generation_of("ses-1"), 2u);
  EXPECT_TRUE(fs::exists(work_root() / "ses-1" / "2" / "ventana.wav"));

  EXPECT_TRUE(hub_->stop("ses-1"));
  ASSERT_TRUE(hub_->wait_idle(30s));
  // With the last follower gone, the session's folder goes too. The replaced one must also have
  // ended quietly, without announcing fixed speed.
  EXPECT_FALSE(fs::exists(work_root() / "ses-1"));
  for (const auto& e : progress_events()) EXPECT_EQ(e.mode, "voice");
}

TEST_F(PrompterTest, ClosingTheHubStopsItsFollowers) {
  put_default_script();
  install("whisper-tiny");
  put_session("ses-1", RecordingState::Recording, 2000);
  ASSERT_TRUE(start("ses-1"));
  // The arguments file shows that the program has been launched, so the hub is closed while a
  // follower really has one running. The microphone's folder does not exist, which does not keep
  // the program from starting.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_.path() / "asr" / "args"); }));
  hub_.reset();  // returns once the follower has ended
  EXPECT_FALSE(fs::exists(work_root() / "ses-1"));
}

// ---- the real speech program ---------------------------------------------------------------------

TEST_F(PrompterTest, RealProgramAnswersAWindowAndTheFollowerPublishes) {
  const auto& tiny = **analysis::models::spec("whisper-tiny");
  const auto shared = dir_.path() / "compartidos";
  fs::create_directories(shared);
  // The generated model has the catalogue's name and size but lies in the shared folder set below,
  // not in the writable one that `install` fills, so the start further down must find it there.
  asr_test::write_speech_model(shared / tiny.file_name, asr_test::SpeechModel::HolaMundo, tiny.size_bytes);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", shared.c_str(), 1);
  ::setenv("LUMIVALE_LUMIVALE_ASR", test_paths::program("lumivale-asr").c_str(), 1);

  const auto source = capture_segments(dir_.path() / "fuente");
  const auto window = dir_.path() / "trabajo" / "ventana.wav";
  ASSERT_TRUE(pr::window_wav({source[0]}, window));
  auto server = pr::AsrServer::start(test_paths::program("lumivale-asr").c_str(), shared / tiny.file_name);
  ASSERT_TRUE(server) << server.error().log_text();
  auto got = server->transcribe(window, "Vocabulario: hola.");
  ASSERT_TRUE(got) << got.error().log_text();
  // The audio is a plain tone, so the words come from the generated model. They are joined first
  // because the text may be spread over several segments.
  std::string text;
  for (const auto& s : *got) text += s.text;
  EXPECT_NE(text.find("hola"), std::string::npos) << text;
  std::move(*server).shutdown();

  put_script("saludo", {{ScriptBlockKind::Hook, "Hola, mundo. Esto es una prueba."}});
  put_session("ses-1", RecordingState::Recording, 2000);
  fs::create_directories(mic_dir("ses-1"));
  // Two segments, of which the first is closed: enough for one window while the recording goes on.
  for (int i = 0; i < 2; ++i) fs::copy_file(source[i], mic_dir("ses-1") / source[i].filename());
  auto started = start("ses-1", "saludo");
  ASSERT_TRUE(started) << started.error().log_text();
  EXPECT_EQ(started->model, "Whisper tiny");
  EXPECT_EQ(started->total_words, 6u);
  ASSERT_TRUE(eventually([&] { return !progress_events().empty(); }));
  EXPECT_EQ(progress_events().front().mode, "voice");
  // Another state that ends the recording, besides the Finalizing used earlier; the follower must
  // leave without announcing fixed speed.
  set_state("ses-1", RecordingState::ReadyToEdit);
  ASSERT_TRUE(hub_->wait_idle(30s));
  for (const auto& e : progress_events()) EXPECT_EQ(e.mode, "voice");
  EXPECT_FALSE(fs::exists(work_root() / "ses-1"));
}

}  // namespace

}  // namespace prompter_test
