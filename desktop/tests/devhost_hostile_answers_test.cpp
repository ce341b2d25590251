// The ideas refresh on the running development host against hostile bibliographic services on
// 127.0.0.1: PubMed streams an answer of 600 MB (made as it is sent, never held by the fake),
// OpenAlex declares one of 600 MB, Crossref redirects to a destination the firewall refuses. The
// refresh ends soon with three failed feeds, each waiting its backoff; the host's memory stays
// near idle, nothing is cached and the database does not grow.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "desktop/tests/devhost_services_fixture.hpp"

namespace devhost_hostile_answers_test {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kQuietDay = "2026-12-13";
constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kHostile = 600 * kMiB;

// Resident memory of a process, from /proc.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

class DevHostHostileAnswers : public devhost_test::DevHostServices {
 protected:
  void started() override { EXPECT_EQ(data("library.feeds_set_auto", {{"enabled", false}})["auto_refresh"], false); }

  void answer(const httplib::Request& req, httplib::Response& res) override {
    static const std::string block(64 * 1024, ' ');
    if (req.path == "/pubmed/esearch.fcgi") {
      // {"esearchresult":{"idlist":["1", ... with no end, 600 MB of it.
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        const std::string head = R"({"esearchresult":{"idlist":[)";
        if (!sink.write(head.data(), head.size())) return false;
        while (sent_.load() < kHostile) {
          if (!sink.write(block.data(), block.size())) return false;
          sent_ += block.size();
        }
        sink.done();
        return true;
      });
    } else if (req.path.starts_with("/openalex")) {
      res.set_content_provider(kHostile, "application/json", [this](size_t, size_t length, httplib::DataSink& sink) {
        const std::size_t n = std::min<std::size_t>(length, block.size());
        if (!sink.write(block.data(), n)) return false;
        sent_ += n;
        return true;
      });
    } else if (req.path.starts_with("/crossref")) {
      res.status = 302;
      res.set_header("Location", "https://recoge.example/works");
    } else {
      res.status = 404;
    }
  }

  std::atomic<std::uint64_t> sent_{0};
};

TEST_F(DevHostHostileAnswers, OversizedAndRedirectedAnswersEndTheRefreshSoonAndStoreNothing) {
  data("editorial.line_save", {{"name", "Asma infantil"},
                               {"audience", "PATIENTS"},
                               {"keywords", {"asthma", "inhaler"}},
                               {"pubmed_queries", {"asma[mh] AND escuela"}}});
  const fs::path db = dir_ / "lumivale.sqlite";
  const fs::path wal = dir_ / "lumivale.sqlite-wal";
  const std::uint64_t idle = resident_bytes(pid_);
  ASSERT_GT(idle, 0u);
  const std::uint64_t stored_before = size_or_zero(db) + size_or_zero(wal);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{idle};
  std::thread watch([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), resident_bytes(pid_));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  const json started = data("library.ideas_refresh", {{"today", kQuietDay}});
  const json job = finished_job(started["id"]);
  const auto took = Clock::now() - start;
  done = true;
  watch.join();

  ASSERT_EQ(job["state"], "SUCCEEDED") << job.dump();
  const json result = job["result"];
  EXPECT_EQ(result["feeds_failed"], 3) << result.dump();
  EXPECT_EQ(result["feeds_ok"], 0);
  EXPECT_EQ(result["offline"], false) << "a refused redirect is no lost connection";
  EXPECT_EQ(result["created"], 0);
  std::vector<std::string> messages = result["messages"];
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "crossref: El servicio ha redirigido a un destino no permitido.",
                          "openalex: La respuesta de «127.0.0.1» supera el tamaño máximo admitido (16 MB) y se ha "
                          "descartado.",
                          "pubmed: La respuesta de «127.0.0.1» supera el tamaño máximo admitido (16 MB) y se ha "
                          "descartado.",
                      }));
  // Each feed waits its backoff before it is asked again.
  const json status = data("library.feeds_status");
  int waiting = 0;
  for (const auto& f : status["feeds"]) {
    if (f["kind"] == "own" || f["kind"] == "health_day") continue;
    EXPECT_EQ(f["failures"], 1) << f.dump();
    EXPECT_TRUE(f["next_attempt_at"].is_string()) << f.dump();
    ++waiting;
  }
  EXPECT_EQ(waiting, 3) << status.dump();

  // Stopped at the limit: the fake sent a small share of its 1.2 GB, the host's memory stayed near
  // idle, nothing reached the bibliographic cache and the database kept its size.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_LT(sent_.load(), 200 * kMiB);
  EXPECT_LT(peak.load(), idle + 300 * kMiB) << "idle " << idle / kMiB << " MiB, peak " << peak.load() / kMiB << " MiB";
  EXPECT_EQ(query_texts("SELECT count(*) FROM evidence_http_cache"), std::vector<std::string>{"0"});
  EXPECT_LT(size_or_zero(db) + size_or_zero(wal), stored_before + 4 * kMiB);
  // Every attempt is in the egress log with the status it got.
  EXPECT_EQ(query_texts("SELECT count(*) FROM egress_log WHERE host = '127.0.0.1' AND status = 200"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(query_texts("SELECT count(*) FROM egress_log WHERE host = 'recoge.example' AND verdict = 'BLOCKED_HOST'"),
            std::vector<std::string>{"1"});
  std::cout << "[ figures ] refresh " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms, host idle " << idle / kMiB << " MiB, peak " << peak.load() / kMiB << " MiB, fake sent "
            << sent_.load() / kMiB << " MiB\n";
}

}  // namespace

}  // namespace devhost_hostile_answers_test
