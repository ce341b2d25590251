// The speech-model catalogue: its table, download addresses judged by a real firewall, installed
// files of exact size in both folders, memory reading and the choice of the default model.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/models/catalogue.hpp"
#include "core/context/context.hpp"
#include "core/egress/firewall.hpp"
#include "core/egress/model_hub.hpp"
#include "core/paths/paths.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/tests/temp_dir.hpp"

namespace model_catalogue_test {

namespace models = analysis::models;
using contracts::ErrorCode;
using models::ModelSpec;

namespace {

// Accepts lower-case digits only, so a hash pasted in capitals fails the table test.
bool is_hex(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// spec() returns a result holding a pointer, hence the two stars. Nothing is checked here, so pass
// only ids known to be in the catalogue.
const ModelSpec& entry(std::string_view id) { return **models::spec(id); }

TEST(ModelCatalogue, TableShape) {
  // The order is part of the test: the speech models stand by rising tier, so the one at index 0
  // has tier 1, and the voice detector comes last at index 6.
  const std::vector<std::string> ids = {"whisper-tiny",      "whisper-base",  "whisper-small-q5",
                                        "whisper-small",     "whisper-medium-q5",
                                        "whisper-large-v3-turbo-q5", "silero-vad-v5"};
  const auto all = models::catalogue();
  // Must stop the test on a mismatch, since the loop indexes the catalogue by the positions of
  // ids.
  ASSERT_EQ(all.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& e = all[i];
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(e.id, ids[i]);
    EXPECT_TRUE(is_hex(e.revision, 40)) << e.revision;
    EXPECT_TRUE(is_hex(e.sha256, 64)) << e.sha256;
    EXPECT_FALSE(e.label.empty() || e.license.empty() || e.note.empty() || e.file_name.empty());
    EXPECT_GT(e.size_bytes, 0u);
    EXPECT_EQ(e.is_vad, i == 6);
    EXPECT_EQ(e.repo, e.is_vad ? core::egress::kVadModelsRepo : core::egress::kWhisperModelsRepo);
    if (!e.is_vad) {
      EXPECT_EQ(e.tier, i + 1);
      EXPECT_EQ(e.revision, all[0].revision);  // one revision for every Whisper file
    }
  }
  EXPECT_EQ(entry("silero-vad-v5").file_name, "ggml-silero-v5.1.2.bin");
  EXPECT_EQ(entry("whisper-tiny").size_bytes, 77691713u);
}

TEST(ModelCatalogue, LookupIsExact) {
  EXPECT_TRUE(models::spec("whisper-tiny"));
  // Near misses in case, a trailing space, an empty id and a mere prefix: none may be taken for a
  // model.
  for (const char* id : {"Whisper-Tiny", "whisper-tiny ", "", "whisper"}) {
    auto got = models::spec(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().code, ErrorCode::NotFound);
    EXPECT_EQ(got.error().message, "No se ha encontrado: modelo");
    EXPECT_FALSE(got.error().retryable);
  }
}

// Each test gets a fresh context in a temporary folder with its secrets in memory. The
// shared-folder variable is cleared before and after, so neither the machine's own setting nor an
// earlier test decides which models seem installed.
class ModelFiles : public ::testing::Test {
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
  // A sparse file of the given size.
  static void make(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    // resize_file needs an existing file, so an empty one is created first. Growing it writes no
    // data, which lets a model of many megabytes be imitated cheaply.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
  }
  // Only the name and size are right and the content is all zeros, so the tests that use this show
  // that finding an installed model does not check its hash.
  void install(std::string_view id) { make(models::models_folder(*ctx_->paths) / entry(id).file_name, entry(id).size_bytes); }

  test_support::TempDir dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(ModelFiles, EveryDownloadAddressIsAllowedByTheFirewall) {
  for (const auto& e : models::catalogue()) {
    const auto url = models::download_url(e);
    SCOPED_TRACE(url);
    EXPECT_EQ(url, "https://" + std::string(core::egress::kModelHubHost) + "/" + std::string(e.repo) + "/resolve/" +
                       std::string(e.revision) + "/" + std::string(e.file_name));
    const auto request =
        core::egress::EgressRequest::get(core::egress::EgressCategory::ModelDownload, "analysis.models", url);
    // The address goes through the context's own firewall, so a catalogue entry whose host or
    // repository the rules do not cover fails here and not at a user's first download.
    const auto decision = ctx_->egress->decide(request);
    EXPECT_EQ(decision.verdict, contracts::privacy::EgressVerdict::Allowed);
    ASSERT_TRUE(decision.rule);
    EXPECT_EQ(decision.rule->category, core::egress::EgressCategory::ModelDownload);
  }
}

TEST_F(ModelFiles, InstalledFileNeedsTheExactSizeAndTheSharedFolderIsReadOnly) {
  const auto& base = entry("whisper-base");
  const auto own = models::models_folder(*ctx_->paths) / base.file_name;
  EXPECT_FALSE(models::installed_path(*ctx_->paths, base));

  make(own, base.size_bytes - 1);  // one byte short: absent, and left where it is
  EXPECT_FALSE(models::installed_path(*ctx_->paths, base));
  EXPECT_TRUE(std::filesystem::exists(own));

  const auto shared = dir_.path() / "compartidos";
  make(shared / base.file_name, base.size_bytes);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", shared.c_str(), 1);
  auto found = models::installed_path(*ctx_->paths, base);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, shared / base.file_name);
  // The second member says whether the file comes from the shared folder: true here, false for the
  // copy in the application's own folder.
  EXPECT_TRUE(found->second);

  // Both folders now hold a file of the right size, so the order of the search decides.
  make(own, base.size_bytes);  // a good copy in the own folder wins
  found = models::installed_path(*ctx_->paths, base);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, own);
  EXPECT_FALSE(found->second);

  // The variable naming a file, not a folder, counts for nothing.
  std::filesystem::remove(own);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", (shared / base.file_name).c_str(), 1);
  EXPECT_FALSE(models::installed_path(*ctx_->paths, base));

  // A folder with the model's name is not a file.
  std::filesystem::create_directories(own);
  // A directory now stands where the model file was; it is refused for its kind, whatever size is
  // asked.
  EXPECT_FALSE(models::size_matches(own, 0));
}

TEST_F(ModelFiles, DefaultFromTheSettingAndTheInstalledFiles) {
  auto none = models::default_asr_model(*ctx_);
  ASSERT_TRUE(none) << none.error().log_text();
  // Having no model is a successful result that holds a null pointer. Callers must test the
  // pointer as well as the result.
  EXPECT_EQ(*none, nullptr);

  install("whisper-medium-q5");
  install("silero-vad-v5");
  // The detector is installed and chosen in the setting, yet it cannot transcribe, so the setting
  // is passed over.
  ASSERT_TRUE(core::settings::set(*ctx_->db, models::kDefaultModelSetting, std::string("silero-vad-v5")));
  auto got = models::default_asr_model(*ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->id, "whisper-medium-q5");  // the only transcription model

  install("whisper-tiny");
  ASSERT_TRUE(core::settings::set(*ctx_->db, models::kDefaultModelSetting, std::string("whisper-tiny")));
  // A valid setting wins whatever the machine's memory, which keeps this check steady on any
  // computer.
  EXPECT_EQ((*models::default_asr_model(*ctx_))->id, "whisper-tiny");

  // Writes the stored text directly, past the typed setter. A bare 3 does not read back as a
  // string, and that is reported as an error, unlike an unknown model name, which is ignored.
  ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, models::kDefaultModelSetting, "3"));
  auto bad = models::default_asr_model(*ctx_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
}

TEST_F(ModelFiles, FreeSpaceOfAnExistingFolderOnly) {
  EXPECT_TRUE(models::fs_free(dir_.path()));
  EXPECT_FALSE(models::fs_free(dir_.path() / "no-existe"));
}

TEST(ModelMemory, MemTotalLine) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  // The number is taken as kilobytes whether or not the unit follows, so 8 gives 8 × 1024 = 8192.
  // A leading plus is accepted; a minus, trailing letters or a missing number give kUnknownRam.
  // The label must match in case.
  const Case cases[] = {
      {"MemTotal:       16303348 kB\nMemFree: 1 kB\n", 16303348ULL * 1024},
      {"MemFree: 1 kB\r\nMemTotal: 8 kB\r\n", 8192},
      {"MemTotal: +8 kB", 8192},
      {"MemTotal:\t\t 8", 8192},
      {"MemTotal: ocho kB\n", models::kUnknownRam},
      {"MemTotal: 8x kB\n", models::kUnknownRam},
      {"MemTotal: -8 kB\n", models::kUnknownRam},
      {"MemTotal:\nMemTotal: 8 kB\n", models::kUnknownRam},  // the first matching line decides
      {"MemTota\nMemTotal: 8 kB\n", 8192},
      {"MemTotal:  \n", models::kUnknownRam},  // long enough, no second word
      {"Memtotal: 8 kB\n", models::kUnknownRam},
      {"", models::kUnknownRam},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(models::total_ram_from(c.text), c.bytes);
  }
  // Reads the machine the test runs on, so only a lower bound can be expected.
  EXPECT_GT(models::total_ram(), 0u);
}

TEST(ModelDefault, ChoiceByMachineAndInstalledModels) {
  constexpr std::uint64_t GiB = 1ULL << 30;
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::uint64_t ram;
    unsigned cpus;
    std::set<std::string> installed;
    const char* expected;  // nullptr: no model
  };
  const std::set<std::string> every = {"whisper-tiny",      "whisper-base",
                                       "whisper-small-q5",  "whisper-small",
                                       "whisper-medium-q5", "whisper-large-v3-turbo-q5",
                                       "silero-vad-v5"};
  // Memory and processors set a target tier, and the choice is the highest installed tier not
  // above it, or else the lowest one above. With 8 GiB the target is whisper-base: tiny and small
  // installed give tiny, small and medium give small. The top tier needs both 30 GiB and enough
  // processors: 12 are enough, 8 are not, and an unknown count of 0 is treated as few.
  const Case cases[] = {
      {"16 GiB: tier 3 target, only tiny below it", {}, 16 * GiB, 8, {"whisper-tiny", "whisper-medium-q5"}, "whisper-tiny"},
      {"16 GiB: all above the target, the lowest", {}, 16 * GiB, 8, {"whisper-medium-q5"}, "whisper-medium-q5"},
      {"64 GiB, 8 processors", {}, 64 * GiB, 8, every, "whisper-small-q5"},
      {"64 GiB, 16 processors", {}, 64 * GiB, 16, every, "whisper-large-v3-turbo-q5"},
      {"30 GiB exactly, 12 processors", {}, 30 * GiB, 12, every, "whisper-large-v3-turbo-q5"},
      {"just under 12 GiB", {}, 12 * GiB - 1, 16, every, "whisper-base"},
      {"8 GiB: tiny and small", {}, 8 * GiB, 4, {"whisper-tiny", "whisper-small"}, "whisper-tiny"},
      {"8 GiB: small and medium", {}, 8 * GiB, 4, {"whisper-small", "whisper-medium-q5"}, "whisper-small"},
      {"setting above the target is honoured", "whisper-medium-q5", 8 * GiB, 4, every, "whisper-medium-q5"},
      {"setting of the VAD model ignored", "silero-vad-v5", 8 * GiB, 4, every, "whisper-base"},
      {"unknown setting ignored", "whisper-huge", 8 * GiB, 4, every, "whisper-base"},
      {"setting of a missing file ignored", "whisper-small", 8 * GiB, 4, {"whisper-tiny"}, "whisper-tiny"},
      {"only the VAD model", {}, 64 * GiB, 16, {"silero-vad-v5"}, nullptr},
      {"nothing installed", {}, 16 * GiB, 8, {}, nullptr},
      {"failed processor count", {}, 64 * GiB, 0, every, "whisper-small-q5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The installed check is passed in as a function, so these cases touch neither the disk nor
    // the real hardware.
    const auto* got = models::choose_default(c.setting, models::Machine{c.ram, c.cpus}, [&](const ModelSpec& e) {
      return c.installed.count(std::string(e.id)) > 0;
    });
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->id, c.expected);
    }
  }
  // Even far beyond the largest case above, the recommendation must stay a speech model and not
  // run on to the detector at the end of the table.
  EXPECT_FALSE(models::recommended(64 * GiB, 64).is_vad);
}

}  // namespace

}  // namespace model_catalogue_test
