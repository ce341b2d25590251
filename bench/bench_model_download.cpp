// A 200 MB speech-model download from a local HTTP server through the download job (firewall,
// streamed SHA-256, partial file, size check, rename, audit record), against `curl` fetching the
// same address into a file followed by `sha256sum` of that file. Runs are interleaved; the medians
// are compared.
//
//   bench_model_download [mib] [runs]   # defaults: 200 MB (190.7 MiB), 5 runs of each
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "analysis/models/download.hpp"
#include "bench/timing.hpp"
#include "contracts/ai.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"

namespace fs = std::filesystem;
namespace models = analysis::models;
using contracts::jobs::JobState;

namespace {

// Varied bytes, so nothing on the way can shortcut a run of equal ones.
std::string make_body(std::size_t size) {
  // The buffer is sized once and overwritten in place by a 32-bit xorshift generator, of which
  // only the low byte of each state is kept. The seed is fixed, so the same size gives the same
  // bytes and the same digest on every run.
  std::string body(size, '\0');
  // The state must start nonzero: shifts and XORs of zero stay zero, and the whole body would be
  // zeros.
  std::uint32_t x = 2463534242u;
  for (auto& c : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument counts MiB and may be fractional, while the default is in decimal megabytes:
  // passing 200 gives 209,715,200 bytes, not 200,000,000.
  const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::atof(argv[1]) * 1048576.0) : 200000000u;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  const fs::path root = fs::temp_directory_path() / ("lumivale-bench-download-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);

  const std::string body = make_body(size);
  // Hashed from the very bytes the server sends, so the expected digest in the catalogue entry
  // below matches the download.
  const std::string digest = contracts::ai::sha256_hex(body);

  httplib::Server server;
  server.Get("/modelo.bin", [&](const httplib::Request&, httplib::Response& res) {
    // httplib calls the provider again with the next offset until the full size is sent. Each call
    // writes at most 1 MiB straight from `body`, so the default size takes 191 calls and `body`
    // must outlive the server.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                             });
  });
  // Binding comes before the listener thread starts, so the port the system picked is known here
  // and can go into the address.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "no local port\n");
    return 1;
  }
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/modelo.bin";

  auto ctx_made = core::context::AppContext::init(
      {root / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, true});
  if (!ctx_made) {
    std::fprintf(stderr, "%s\n", ctx_made.error().log_text().c_str());
    return 1;
  }
  auto ctx = *ctx_made;

  // Both callbacks registered below hold this entry by reference and answer with it whatever they
  // are asked, so it must stay alive and unchanged while a job can run.
  models::ModelSpec entry;
  entry.id = "bench";
  entry.label = "bench";
  entry.repo = "bench";
  entry.revision = "0123456789012345678901234567890123456789";
  entry.file_name = "bench-modelo.bin";
  entry.sha256 = digest;
  entry.size_bytes = size;
  models::register_jobs(
      *ctx->jobs, [&](std::string_view) -> contracts::Result<const models::ModelSpec*> { return &entry; },
      [&](const models::ModelSpec&) { return url; });
  // Where the loop below expects the finished model, so that it can be deleted before the next
  // run.
  const fs::path installed = models::models_folder(*ctx->paths) / entry.file_name;

  bool failed = false;
  // Times a job from submission until it is seen to have succeeded. Polling once a millisecond
  // adds a small delay to this side only.
  auto lumivale = [&] {
    auto job = ctx->jobs->submit(ctx, models::kDownloadKind, "Descargar", std::nullopt, std::nullopt,
                                 nlohmann::json{{"id", "bench"}});
    if (!job) {
      failed = true;
      return;
    }
    for (;;) {
      auto got = ctx->jobs->get(job->id);
      if (!got) {
        failed = true;
        return;
      }
      if (got->state == JobState::Succeeded) break;
      // Any state other than waiting, running or succeeded ends the wait as a failure; without
      // this the loop would never finish for such a job.
      if (got->state != JobState::Queued && got->state != JobState::Running) {
        std::fprintf(stderr, "%s\n", got->error ? got->error->log_text().c_str() : "job failed");
        failed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const fs::path curl_file = root / "curl-modelo.bin";
  // With `&&` the hash runs only after curl succeeds, and either one failing gives a nonzero
  // status that marks the run as failed.
  const std::string command = "curl -sS -o '" + curl_file.string() + "' '" + url + "' && sha256sum '" +
                              curl_file.string() + "' > /dev/null";
  auto baseline = [&] {
    if (std::system(command.c_str()) != 0) failed = true;
  };

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs && !failed; ++i) {
    // Both results of the previous round are deleted outside the timed calls. The error code
    // overload keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove(installed, ec);
    fs::remove(curl_file, ec);
    ours.push_back(bench::median_of(1, lumivale));
    theirs.push_back(bench::median_of(1, baseline));
  }
  // Stopping the server makes the blocking listen call return, so the join can finish. The context
  // is released before its data folder is deleted.
  server.stop();
  listener.join();
  ctx->jobs->wait_idle(std::chrono::seconds(20));
  ctx.reset();
  fs::remove_all(root);
  if (failed) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // With the default 5 runs this takes index 2, the middle; an even count takes the upper of the
  // two middle values.
  const double a = ours[ours.size() / 2];
  const double b = theirs[theirs.size() / 2];
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("download of %.1f MB (median of %d, interleaved)\n", mb, runs);
  std::printf("  download job:      %.3f s (%.0f MB/s)\n", a, mb / a);
  std::printf("  curl + sha256sum:  %.3f s (%.0f MB/s)\n", b, mb / b);
  std::printf("  ratio %.2fx (target: within 1.2x)\n", a / b);
  return bench::report("model download vs curl + sha256sum", a / b, 1.2) ? 0 : 1;
}
