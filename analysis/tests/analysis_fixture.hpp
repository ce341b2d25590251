// What the analysis pipeline tests share: a real application context on a scratch data folder, a
// progress sink that records reports and can be cancelled, and FFmpeg-made media.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/tests/asr_child.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/temp_dir.hpp"

namespace analysis_test {

// Records every report; cancel() makes report answer false, is_cancelled true and fires the token.
class RecordingSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float> progress, std::string_view step) override {
    std::lock_guard lock(mu_);
    reports.emplace_back(progress, std::string(step));
    return !stop_.stop_requested();
  }
  bool is_cancelled() const override { return stop_.stop_requested(); }
  std::stop_token stop_token() const override { return stop_.get_token(); }
  void cancel() { stop_.request_stop(); }
  std::vector<std::pair<std::optional<float>, std::string>> snapshot() const {
    std::lock_guard lock(mu_);
    return reports;
  }

  std::vector<std::pair<std::optional<float>, std::string>> reports;

 private:
  mutable std::mutex mu_;
  std::stop_source stop_;
};

// A sink that never answers a report with false and whose token never fires: only is_cancelled
// tells that the job was cancelled (what polling has to catch).
class PolledSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float>, std::string_view) override { return true; }
  bool is_cancelled() const override { return cancelled.load(); }
  std::atomic<bool> cancelled{false};
};

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("LUMIVALE_WHISPER_MODELS_DIR");
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_WHISPER_MODELS_DIR");
    ctx_.reset();
  }
  core::context::AppContext& ctx() { return *ctx_; }

  test_support::TempDir dir_{"analysis"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

// A mono tone of `seconds` at `hz` into `path` (format from the extension), made by FFmpeg.
inline bool make_tone(const std::filesystem::path& path, double seconds, int hz = 440, int rate = 48000) {
  std::filesystem::create_directories(path.parent_path());
  return asr_test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
                                 ":duration=" + std::to_string(seconds),
                             path.string()});
}

inline contracts::capture::Segment segment(std::uint32_t index, std::string file, std::int64_t start_ns,
                                           std::int64_t end_ns) {
  contracts::capture::Segment s;
  s.index = index;
  s.file = std::move(file);
  s.start_ns = start_ns;
  s.end_ns = end_ns;
  return s;
}

inline contracts::capture::Track track(std::string id, contracts::capture::TrackKind kind,
                                       std::vector<contracts::capture::Segment> segments,
                                       std::optional<std::uint32_t> rate = std::nullopt, std::string dir = "audio") {
  contracts::capture::Track t;
  t.id = std::move(id);
  t.kind = kind;
  t.dir = std::move(dir);
  t.segments = std::move(segments);
  t.sample_rate = rate;
  return t;
}

}  // namespace analysis_test
