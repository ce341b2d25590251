// Speech models on the running development host against a fake model hub on 127.0.0.1: the host
// admits loopback destinations and takes the hub's base from LUMIVALE_MODEL_HUB_BASE, so the
// listing points at the fake hub, a download without the user's consent never reaches it, and a
// download whose bytes do not match the catalogue's digest leaves nothing in the models folder.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/tests/devhost_chat_fixture.hpp"

namespace devhost_models_test {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The Silero entry: the smallest file of the catalogue.
constexpr const char* kVadId = "silero-vad-v5";
constexpr std::size_t kVadSize = 885098;

class DevHostModels : public devhost_test::DevHostFake {
 protected:
  std::vector<std::string> extra_env() const override {
    return {"LUMIVALE_EGRESS_ALLOW_LOOPBACK=1", "LUMIVALE_MODEL_HUB_BASE=" + fake_base() + "/"};
  }

  // Every path answers with bytes of the catalogue's size that are not the model.
  void routes(httplib::Server& server) override {
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::lock_guard lock(mu_);
      last_path_ = req.path;
      res.set_content(std::string(kVadSize, 'x'), "application/octet-stream");
    });
  }
  std::string last_path() {
    std::lock_guard lock(mu_);
    return last_path_;
  }

  // The names in {data}/modelos/whisper (none when the folder is missing).
  std::vector<std::string> model_files() const {
    std::vector<std::string> names;
    const auto folder = dir_ / "modelos" / "whisper";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    return names;
  }


  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::string last_path_;
};

TEST_F(DevHostModels, ListingPointsAtTheFakeHub) {
  json models = data("analysis.models");
  ASSERT_TRUE(models.is_array());
  ASSERT_GE(models.size(), 2u);
  bool vad_seen = false;
  for (const auto& row : models) {
    // The trailing slash of the base is dropped; the catalogue's digests and sizes stay.
    EXPECT_EQ(row["url"].get<std::string>().rfind(fake_base() + "/", 0), 0u) << row.dump();
    EXPECT_EQ(row["url"].get<std::string>().find("//", fake_base().size()), std::string::npos) << row.dump();
    EXPECT_EQ(row["origin_host"], "127.0.0.1");
    EXPECT_EQ(row["installed"], false);
    EXPECT_EQ(row["installed_path"], nullptr);
    EXPECT_EQ(row["sha256"].get<std::string>().size(), 64u);
    if (row["id"] == kVadId) {
      vad_seen = true;
      EXPECT_EQ(row["purpose"], "VAD");
      EXPECT_EQ(row["size_bytes"], kVadSize);
    }
  }
  EXPECT_TRUE(vad_seen);
  EXPECT_EQ(models[0]["id"], "whisper-tiny");
  EXPECT_EQ(requests_.load(), 0) << "listing must not contact the hub";
}

TEST_F(DevHostModels, DownloadNeedsConsentAndAMatchingDigest) {
  // Without the user's consent (absent, then false) the command refuses and the hub is never asked.
  for (const json& args : {json{{"id", kVadId}}, json{{"id", kVadId}, {"consent", false}}}) {
    json refused = rpc("analysis.model_download", args);
    EXPECT_EQ(refused["ok"], false) << args.dump();
    EXPECT_EQ(refused["error"]["code"], "CONSENT_REQUIRED") << refused.dump();
  }
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_TRUE(data("jobs.list").empty());
  EXPECT_TRUE(model_files().empty());

  // With consent the job fetches the file from the fake hub; its bytes have the catalogue's size
  // but not its digest, so the job fails and neither the file nor the partial copy is kept.
  json job = data("analysis.model_download", {{"id", kVadId}, {"consent", true}});
  ASSERT_TRUE(job.contains("id")) << job.dump();
  EXPECT_EQ(job["kind"], "analysis.model_download");
  json done = finished_job(job["id"].get<std::string>());
  EXPECT_EQ(done["state"], "FAILED") << done.dump();
  EXPECT_EQ(done["error"]["code"], "INTEGRITY") << done.dump();
  EXPECT_EQ(requests_.load(), 1);
  EXPECT_EQ(last_path(), "/ggml-org/whisper-vad/resolve/9ffd54a1e1ee413ddf265af9913beaf518d1639b/ggml-silero-v5.1.2.bin");
  EXPECT_TRUE(model_files().empty()) << model_files().front();

  // The listing still shows the model as not installed, and nothing was recorded as installed.
  for (const auto& row : data("analysis.models")) {
    if (row["id"] == kVadId) {
      EXPECT_EQ(row["installed"], false);
    }
  }
  EXPECT_TRUE(query_texts("SELECT subject FROM audit_events WHERE subject = 'model:silero-vad-v5'").empty());
}

}  // namespace

}  // namespace devhost_models_test
