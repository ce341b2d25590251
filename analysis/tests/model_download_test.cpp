// The model download job against a local HTTP server through a firewall that allows loopback:
// the checked file put in place with its audit record and change notice, and nothing kept behind
// after a wrong digest, a wrong size, a 404 or a cancellation.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/models/download.hpp"
#include "contracts/ai.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/temp_dir.hpp"

namespace model_download_test {

namespace models = analysis::models;
using contracts::ErrorCode;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;

namespace {

// Turns a digest into capitals to show that the job compares without regard to case.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which then fails the comparison with the expected content.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A body of 1 MiB of varied bytes.
std::string make_body() {
  std::string body(1 << 20, '\0');
  // A fixed start gives the same body and digest on every run. It must not be zero, because the
  // shifts and xors below would then produce zeros for ever.
  std::uint32_t x = 2463534242u;
  for (auto& c : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return body;
}

// Fixture that runs the real download job against an HTTP server in a thread of the test process.
// Entries made with add() tie an id to a server path, a digest and a size, and a test chooses a
// success or a failure by the id it submits.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Filled before the server starts, since the handlers read it from the server's thread and
    // nothing changes it afterwards.
    body_ = make_body();
    server_.Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      // Sent with a Content-Length header, unlike the chunked path below.
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      // No length is announced here. The provider is called repeatedly with the number of bytes
      // sent so far.
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body_.size()) {
          sink.done();
          return true;
        }
        // The 1,048,576 bytes go out as 16 pieces of 65,536; the call at offset 1,048,576 then
        // ends the body.
        const auto n = std::min<std::size_t>(64 * 1024, body_.size() - offset);
        return sink.write(body_.data() + offset, n);
      });
    });
    // Sends small pieces every 10 ms until the client goes away or the test ends.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        // Returning false breaks off the response, so the server thread is free to stop.
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The offset is ignored, so this body has no end of its own. At 4096 bytes every 10 ms it
        // needs at least 256 pieces, about 2.5 seconds, to reach the expected size, which leaves
        // the cancellation test time to act.
        return sink.write(body_.data(), 4096);
      });
    });
    // Takes a free port, so parallel runs do not collide. Binding apart from listening makes the
    // number known before the thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about a second for the server to accept requests, so that the first download
    // does not arrive too early.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, true});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;

    // Each test entry names the server path it is fetched from in its repository field.
    const std::string digest = contracts::ai::sha256_hex(body_);
    // The digest is in capitals here and in lower case for the other entries.
    add("ok", "/ok", "prueba-ok.bin", upper(digest), body_.size());
    add("nolength", "/chunked", "prueba-sin-longitud.bin", digest, body_.size());
    add("digest", "/ok", "prueba-hash.bin", std::string(64, 'a'), body_.size());
    // One byte more than the server sends, with the right digest, so the size is the only thing
    // wrong.
    add("size", "/ok", "prueba-talla.bin", digest, body_.size() + 1);
    // No handler exists for this path, so the server answers 404.
    add("missing", "/no-existe", "prueba-404.bin", digest, body_.size());
    add("slow", "/slow", "prueba-lenta.bin", digest, body_.size());
    models::register_jobs(
        *ctx_->jobs,
        [this](std::string_view id) -> contracts::Result<const models::ModelSpec*> {
          // The pointer refers to the entry inside the map, whose elements stay at the same
          // address when others are added.
          if (auto it = entries_.find(std::string(id)); it != entries_.end()) return &it->second;
          // Other ids go to the catalogue, which supplies the NotFound error for an unknown model.
          return models::spec(id);
        },
        [this](const models::ModelSpec& e) { return "http://127.0.0.1:" + std::to_string(port_) + std::string(e.repo); });
  }
  // The order matters: the flag ends a slow response, the jobs finish while the server still
  // answers, and then the server is stopped and its thread joined. A thread left joinable would
  // end the program when destroyed.
  void TearDown() override {
    stopping_ = true;
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    server_.stop();
    if (thread_.joinable()) thread_.join();
    ctx_.reset();
  }

  void add(std::string id, std::string path, std::string file, std::string sha, std::uint64_t size) {
    // The texts are kept in the fixture, because the entry is filled from them and is used long
    // after this call has returned.
    texts_.push_back(std::make_unique<std::string>(id));
    const auto& id_text = *texts_.back();
    texts_.push_back(std::make_unique<std::string>(path));
    const auto& path_text = *texts_.back();
    texts_.push_back(std::make_unique<std::string>(file));
    const auto& file_text = *texts_.back();
    texts_.push_back(std::make_unique<std::string>(sha));
    const auto& sha_text = *texts_.back();
    models::ModelSpec e;
    e.id = id_text;
    e.label = id_text;
    e.repo = path_text;
    // The server address is built from the repository field alone, so this value shows up only in
    // the audit record.
    e.revision = "0123456789012345678901234567890123456789";
    e.file_name = file_text;
    e.sha256 = sha_text;
    e.size_bytes = size;
    entries_.emplace(id, e);
  }

  std::filesystem::path folder() const { return models::models_folder(*ctx_->paths); }

  // Goes straight to the job queue, so the command's checks for consent and an installed copy do
  // not run.
  JobStatus submit(const nlohmann::json& payload) {
    auto job = ctx_->jobs->submit(ctx_, models::kDownloadKind, "Descargar", std::nullopt, std::nullopt, payload);
    EXPECT_TRUE(job) << job.error().log_text();
    return job ? *job : JobStatus{};
  }
  // Asks every 5 ms until the job is neither queued nor running. After 30 seconds it reports a
  // failure and returns an empty status.
  JobStatus finish(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto got = ctx_->jobs->get(id);
      if (got && got->state != JobState::Queued && got->state != JobState::Running) return *got;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "job " << id << " did not end";
    return {};
  }
  std::vector<contracts::events::AuditEvent> audits() {
    auto list = core::audit::list(*ctx_->db, contracts::events::AuditKind::ModelChanged, 100);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<contracts::events::AuditEvent>{};
  }
  // Counts partial files too. A folder that was not created counts as zero.
  std::size_t files_in_folder() const {
    std::error_code ec;
    if (!std::filesystem::exists(folder(), ec)) return 0;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder()); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  }

  test_support::TempDir dir_;
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test's thread sets it while a server thread reads it.
  std::atomic<bool> stopping_{false};
  // Each text has its own allocation, so growth of the vector does not move the earlier ones.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::map<std::string, models::ModelSpec> entries_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

// Runs once with an announced length and once without, and expects the same outcome.
TEST_F(ModelDownload, InstalledWithItsDigestAuditRecordAndChangeNotice) {
  for (const char* id : {"ok", "nolength"}) {
    SCOPED_TRACE(id);
    // Subscribed before the job is submitted, since the notice may be sent before finish()
    // returns.
    auto rx = ctx_->events.subscribe();
    const auto& e = entries_.at(id);
    auto done = finish(submit({{"id", id}}).id);
    ASSERT_EQ(done.state, JobState::Succeeded) << (done.error ? done.error->log_text() : "");
    // The digest of what arrived, in lower case, although the catalogue wrote it in capitals.
    EXPECT_EQ(done.result, (nlohmann::json{{"id", id}, {"sha256", contracts::ai::sha256_hex(body_)}}));
    EXPECT_EQ(slurp(folder() / e.file_name), body_);
    // The working name must be gone once the model stands under its final one.
    EXPECT_FALSE(std::filesystem::exists(models::partial_path(folder() / e.file_name)));

    std::optional<contracts::events::AuditEvent> record;
    for (auto& a : audits()) {
      // Picks the record by subject because the second pass also finds the one from the first.
      if (a.subject == "model:" + std::string(id)) record = a;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->project_id, std::nullopt);
    EXPECT_EQ(record->detail, (nlohmann::json{{"action", "installed"},
                                                   {"rev", std::string(e.revision)},
                                                   {"sha256", contracts::ai::sha256_hex(body_)},
                                                   {"size_bytes", body_.size()}}));
    bool noticed = false;
    for (auto got = rx.try_recv(); std::holds_alternative<contracts::events::AppEvent>(got); got = rx.try_recv()) {
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* changed = std::get_if<contracts::events::EntityChanged>(&ev.payload)) {
        if (changed->entity == "model" && changed->id == id) noticed = true;
      }
    }
    EXPECT_TRUE(noticed);
  }
  // The request went through the firewall and its log.
  auto log = ctx_->egress->recent_log(10);
  ASSERT_TRUE(log);
  // One entry for each of the two downloads.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ(log->front().origin, "analysis.models");
}

TEST_F(ModelDownload, FailuresKeepNothing) {
  struct Case {
    nlohmann::json payload;
    ErrorCode code;
    std::string message;
    std::optional<std::string> detail;
  };
  const std::string digest = contracts::ai::sha256_hex(body_);
  // The first three fail before a request is made, the next two after the file has arrived, and
  // the last on the server's answer.
  const Case cases[] = {
      {{{"id", 3}}, ErrorCode::InvalidInput, "Falta el modelo.", std::nullopt},
      {nlohmann::json::array({"ok"}), ErrorCode::InvalidInput, "Falta el modelo.", std::nullopt},
      {{{"id", "whisper-enorme"}}, ErrorCode::NotFound, "No se ha encontrado: modelo", std::nullopt},
      {{{"id", "digest"}},
       ErrorCode::Integrity,
       "El archivo descargado no coincide con el hash esperado y se ha descartado.",
       "esperado " + std::string(64, 'a') + ", obtenido " + digest},
      {{{"id", "size"}},
       ErrorCode::Integrity,
       "El tamaño del modelo descargado no coincide con el esperado y se ha descartado.",
       std::nullopt},
      {{{"id", "missing"}}, ErrorCode::ProviderError, "No se ha podido descargar el archivo.", "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto done = finish(submit(c.payload).id);
    ASSERT_EQ(done.state, JobState::Failed);
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->code, c.code);
    EXPECT_EQ(done.error->message, c.message);
    EXPECT_EQ(done.error->detail, c.detail);
    // None of these invites an automatic repeat, not even the 404.
    EXPECT_FALSE(done.error->retryable);
    // Zero files covers the partial file as well as the final one.
    EXPECT_EQ(files_in_folder(), 0u);
  }
  EXPECT_TRUE(audits().empty());
  // The 404 was written to the egress log before the job failed.
  auto log = ctx_->egress->recent_log(10);
  ASSERT_TRUE(log);
  bool logged_404 = false;
  // Searches the whole log, because the earlier cases made requests of their own.
  for (const auto& row : *log) logged_404 = logged_404 || row.status == 404;
  EXPECT_TRUE(logged_404);
}

TEST_F(ModelDownload, CancelWhileStreamingLeavesTheInstalledCopyAlone) {
  // A copy installed earlier under the same name stays untouched.
  const auto dest = folder() / entries_.at("slow").file_name;
  std::filesystem::create_directories(folder());
  // These 14 bytes differ from the body in size and content, so a replaced file would be noticed.
  std::ofstream(dest) << "copia anterior";
  const auto job = submit({{"id", "slow"}});
  const auto partial = models::partial_path(dest);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The partial file is the sign that data is arriving. Cancelling earlier could stop the job
  // while still queued and would leave the cleanup untested.
  while (!std::filesystem::exists(partial) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(std::filesystem::exists(partial));
  ASSERT_TRUE(ctx_->jobs->cancel(job.id));
  auto done = finish(job.id);
  EXPECT_EQ(done.state, JobState::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(slurp(dest), "copia anterior");
  EXPECT_TRUE(audits().empty());
}

TEST_F(ModelDownload, AFailedAuditWriteFailsTheJobButTheModelStaysInstalled) {
  {
    // The inner block gives the connection back before the job starts and needs the database.
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    // Without the table the audit write must fail, while the download itself is untouched.
    ASSERT_TRUE((*lease)->exec_script("DROP TABLE audit_events"));
  }
  const auto& e = entries_.at("ok");
  auto done = finish(submit({{"id", "ok"}}).id);
  // The job reports the database error although the file is in place, so the file is moved to its
  // final name before the record is written and is not taken back.
  ASSERT_EQ(done.state, JobState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->code, ErrorCode::Database);
  EXPECT_EQ(slurp(folder() / e.file_name), body_);
  EXPECT_TRUE(models::installed_path(*ctx_->paths, e));
}

TEST(ModelDownloadNames, PartialFileReplacesOnlyTheLastExtension) {
  EXPECT_EQ(models::partial_path("/m/ggml-tiny.bin"), std::filesystem::path("/m/ggml-tiny.descargando"));
  EXPECT_EQ(models::partial_path("/m/ggml-silero-v5.1.2.bin"),
            std::filesystem::path("/m/ggml-silero-v5.1.2.descargando"));
}

}  // namespace

}  // namespace model_download_test
