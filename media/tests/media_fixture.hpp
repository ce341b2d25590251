// What the media tests share: a real application context on a scratch data folder, session
// records written by hand, a progress sink that records reports, and FFmpeg/ffprobe reached
// through logging wrappers (LUMIVALE_FFMPEG, LUMIVALE_FFPROBE) that can also be told to fail.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/capture_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/proc/tools.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_capture.hpp"
#include "core/tests/temp_dir.hpp"
#include "media/fixtures/fixtures.hpp"

namespace media_test {

namespace fs = std::filesystem;
using contracts::capture::RecordingSession;
using contracts::capture::Segment;
using contracts::capture::Track;
using contracts::capture::TrackKind;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The wrappers: each call appends "<tool>\n", one argument per line and "--\n" to the file named
// by MEDIA_FAKE_LOG (when set), sources the shell text in MEDIA_FAKE_HOOK (when set; it may
// print and exit), then runs the real program. The tool lookups are kept for the process, so
// every test that runs a tool calls this first.
class FakeTools {
 public:
  static FakeTools& get() {
    static FakeTools tools;
    return tools;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  FakeTools() {
    const char* path = std::getenv("PATH");
    const std::optional<std::string> path_var = path ? std::optional<std::string>(path) : std::nullopt;
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      const auto real = core::proc::find_tool_in(tool, std::nullopt, path_var);
      const fs::path script = dir_.path() / tool;
      write_file(script, std::string("#!/bin/sh\n") +
                             "if [ -n \"$MEDIA_FAKE_LOG\" ]; then { echo " + tool +
                             "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> \"$MEDIA_FAKE_LOG\"; fi\n"
                             "if [ -n \"$MEDIA_FAKE_HOOK\" ]; then . \"$MEDIA_FAKE_HOOK\"; fi\n"
                             "exec '" + (real ? real->string() : std::string("/nonexistent")) + "' \"$@\"\n");
      fs::permissions(script, fs::perms::owner_all);
      ::setenv(core::proc::tool_override_var(tool).c_str(), script.c_str(), 1);
    }
  }
  test_support::TempDir dir_{"media-tools"};
};

// One logged call: the tool's name and its arguments.
struct Call {
  std::string tool;
  std::vector<std::string> args;
};

// Logs the tool calls made while it lives; `hook` is shell text run by each call before the real tool.
class ToolLog {
 public:
  explicit ToolLog(std::string hook = {}) {
    FakeTools::get();
    write_file(file_, "");
    ::setenv("MEDIA_FAKE_LOG", file_.c_str(), 1);
    if (!hook.empty()) {
      write_file(hook_, hook + "\n");
      ::setenv("MEDIA_FAKE_HOOK", hook_.c_str(), 1);
    }
  }
  ~ToolLog() {
    ::unsetenv("MEDIA_FAKE_LOG");
    ::unsetenv("MEDIA_FAKE_HOOK");
  }
  ToolLog(const ToolLog&) = delete;
  ToolLog& operator=(const ToolLog&) = delete;

  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::istringstream in(read_file(file_));
    std::string line;
    std::optional<Call> cur;
    while (std::getline(in, line)) {
      if (!cur) {
        cur = Call{line, {}};
      } else if (line == "--") {
        out.push_back(std::move(*cur));
        cur.reset();
      } else {
        cur->args.push_back(line);
      }
    }
    return out;
  }
  std::vector<Call> calls_of(std::string_view tool) const {
    std::vector<Call> out;
    for (auto& c : calls()) {
      if (c.tool == tool) out.push_back(std::move(c));
    }
    return out;
  }

 private:
  test_support::TempDir dir_{"media-log"};
  fs::path file_ = dir_.path() / "calls";
  fs::path hook_ = dir_.path() / "hook.sh";
};

// Records every report; cancel() makes report answer false and is_cancelled true.
class RecordingSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float> progress, std::string_view step) override {
    std::lock_guard lock(mu_);
    reports.emplace_back(progress, std::string(step));
    if (cancel_after && reports.size() >= *cancel_after) stop_.request_stop();
    return !stop_.stop_requested();
  }
  bool is_cancelled() const override { return stop_.stop_requested(); }
  std::stop_token stop_token() const override { return stop_.get_token(); }
  void cancel() { stop_.request_stop(); }

  std::vector<std::pair<std::optional<float>, std::string>> reports;
  std::optional<std::size_t> cancel_after;

 private:
  mutable std::mutex mu_;
  std::stop_source stop_;
};

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTools::get();
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override {
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    ctx_.reset();
  }
  core::context::AppContext& ctx() { return *ctx_; }
  fs::path root() const { return dir_.path(); }

  // Makes LUMIVALE_ESPEAK_NG an espeak-ng that fails, so that a synthetic session speaks with its
  // tone whatever is installed; the caller unsets the variable.
  void use_failing_espeak() {
    write_file(root() / "espeak-ng", "#!/bin/sh\nexit 1\n");
    fs::permissions(root() / "espeak-ng", fs::perms::owner_all);
    ::setenv("LUMIVALE_ESPEAK_NG", (root() / "espeak-ng").c_str(), 1);
  }
  // A synthetic session of `seconds` with a 160x90 camera in the default project, voiced by the tone;
  // a tutorial one has the screen of labels and its clicks.
  contracts::Result<RecordingSession> tone_session(std::string_view title, std::uint32_t seconds, bool with_screen,
                                                   bool tutorial = false) {
    auto project = core::projects::ensure_default(*ctx().db, *ctx().paths);
    if (!project) return contracts::fail(std::move(project.error()));
    use_failing_espeak();
    auto s = media::fixtures::create_session(ctx(), title, seconds, 160, 90, with_screen || tutorial, tutorial,
                                             project->id);
    ::unsetenv("LUMIVALE_ESPEAK_NG");
    return s;
  }

  test_support::TempDir dir_{"media"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

inline Segment segment(std::uint32_t index, std::string file, std::int64_t start_ns, std::int64_t end_ns,
                       std::string sha256 = {}) {
  Segment s;
  s.index = index;
  s.file = std::move(file);
  s.start_ns = start_ns;
  s.end_ns = end_ns;
  s.sha256 = std::move(sha256);
  return s;
}

inline Track track(std::string id, TrackKind kind, std::string dir, std::vector<Segment> segments,
                   std::optional<std::uint32_t> rate = std::nullopt) {
  Track t;
  t.id = std::move(id);
  t.kind = kind;
  t.dir = std::move(dir);
  t.segments = std::move(segments);
  t.sample_rate = rate;
  return t;
}

inline RecordingSession session(std::string id, fs::path root_dir, std::vector<Track> tracks) {
  RecordingSession s;
  s.id = std::move(id);
  s.title = "Charla";
  s.root_dir = root_dir.string();
  s.started_at = "2026-01-01T00:00:00Z";
  for (auto& t : tracks) t.session_id = s.id;
  s.tracks = std::move(tracks);
  return s;
}

constexpr std::int64_t kSec = 1'000'000'000;

}  // namespace media_test
