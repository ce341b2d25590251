// A development host for talks transcribed in the cloud: its egress firewall admits loopback, a
// fake transcription relay answers on 127.0.0.1, and a folder of talks made by FFmpeg is authorised
// and removed at the end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/tests/fake_relay.hpp"
#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_test {

class DevHostWithTalks : public DevHost {
 protected:
  std::vector<std::string> extra_env() const override { return {"LUMIVALE_EGRESS_ALLOW_LOOPBACK=1"}; }

  void TearDown() override {
    DevHost::TearDown();
    fs::remove_all(talks_);
  }

  // The fake relay saved as the "lumivale" provider; the saved row as answered.
  nlohmann::json save_relay_provider() {
    return data("ai.provider_save", {{"id", "lumivale"},
                                     {"kind", "OPENAI_COMPATIBLE"},
                                     {"label", "Lumivale Cloud"},
                                     {"base_url", relay_.base()},
                                     {"model", "balanced"},
                                     {"enabled", true},
                                     {"tasks", {"SCRIPT_DRAFT"}}});
  }

  // A 16 kHz mono WAV made by FFmpeg's lavfi source `source` in the talks folder, which is then
  // authorised for import. Empty when FFmpeg failed (the test has failed then too).
  fs::path make_talk(const std::string& file_name, const std::string& source) {
    fs::create_directories(talks_);
    const fs::path talk = talks_ / file_name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i '" + source + "' -c:a pcm_s16le '" + talk.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << cmd;
      return {};
    }
    data("paths.authorize_dir", {{"dir", talks_.string()}});
    return talk;
  }

  analysis_test::FakeRelay relay_;
  fs::path talks_ = fs::temp_directory_path() / ("lumivale-devhost-charlas-" + std::to_string(::getpid()));
};

}  // namespace devhost_test
