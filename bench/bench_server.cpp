// Loopback server figures:
//  1. "/rpc" round trip of a trivial command against a bare libmicrohttpd server answering the same
//     body (median of many calls on one keep-alive connection; target: within 2x).
//  2. "/media" throughput of a 1 GiB sparse file against `cat` of the same file into a pipe
//     (best of three; target: within 1.5x).
// Usage: bench_server [rpc_calls] [media_mib]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/server/local_server.hpp"
#include "bench/timing.hpp"

// Handed to posix_spawnp so that `cat` runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Must stay equal to what the real server sends for the "pong" result, or the two round trips
// would carry different bodies.
constexpr const char* kEnvelope = "{\"data\":\"pong\",\"ok\":true}";

// libmicrohttpd calls this several times per request: once when the headers are in, again for each
// piece of the body, and a last time with an upload size of zero. Only that last call may answer.
MHD_Result bare_handler(void*, MHD_Connection* c, const char*, const char*, const char*, const char*,
                        size_t* upload_size, void** con_cls) {
  // `*con_cls` starts null for each request. Any non-null value marks the first call as done; this
  // one is never dereferenced.
  if (!*con_cls) {
    *con_cls = reinterpret_cast<void*>(1);
    return MHD_YES;
  }
  // Setting the size to zero tells the library that the piece was consumed. Otherwise it would
  // offer the same bytes again.
  if (*upload_size) {
    *upload_size = 0;
    return MHD_YES;
  }
  // The persistent mode neither copies nor frees the buffer, which works because the literal lives
  // as long as the program.
  MHD_Response* r = MHD_create_response_from_buffer(std::strlen(kEnvelope), const_cast<char*>(kEnvelope),
                                                    MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, "Content-Type", "application/json");
  MHD_Result ret = MHD_queue_response(c, 200, r);
  // Drops only this function's reference; the queued reply keeps its own until it is sent.
  MHD_destroy_response(r);
  return ret;
}

// libcurl treats any return value other than the size offered as a write error and aborts the
// transfer. `count` must point to a 64-bit counter.
size_t discard(char*, size_t size, size_t n, void* count) {
  *static_cast<std::uint64_t*>(count) += size * n;
  return size * n;
}

// Takes a copy so that the caller's order survives the sort. The list must not be empty. With an
// even count it returns the upper of the two middle values: of 4 values, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median microseconds per POST of `body` to `url` on one reused connection.
double rpc_median_us(const std::string& url, const std::string& host, int calls) {
  // One handle for all calls, since libcurl keeps the connection open between transfers on the
  // same handle.
  CURL* curl = curl_easy_init();
  std::uint64_t got = 0;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Host: " + host).c_str());
  // A name with nothing after the colon makes libcurl leave the header out, so no call waits for a
  // 100 Continue reply.
  headers = curl_slist_append(headers, "Expect:");
  const std::string body = R"({"cmd":"ping","args":null})";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the text, so `body` must live until the last call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  std::vector<double> times;
  times.reserve(static_cast<size_t>(calls));
  // The first 200 calls are warm-up and include opening the connection. With 5000 calls, 5200 are
  // made and indexes 200 to 5199 are kept.
  for (int i = 0; i < calls + 200; ++i) {
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(curl);
    auto t1 = Clock::now();
    if (rc != CURLE_OK) {
      std::fprintf(stderr, "rpc: %s\n", curl_easy_strerror(rc));
      std::exit(1);
    }
    if (i >= 200) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  long status = 0;
  // An HTTP error status still counts as a successful transfer for libcurl, so the status needs
  // its own check. It is read once, from the last call.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    std::fprintf(stderr, "rpc: estado %ld\n", status);
    std::exit(1);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return median(times);
}

// Seconds to receive the whole body of `url`.
double fetch_seconds(const std::string& url, const std::string& host, std::uint64_t expect) {
  // A new handle each time, so every fetch also pays for its connection, as every `cat` pays for
  // its process.
  CURL* curl = curl_easy_init();
  std::uint64_t got = 0;
  curl_slist* headers = curl_slist_append(nullptr, ("Host: " + host).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  // The same 512 KiB as the read buffer in `cat_seconds`, so neither side gains from larger reads.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
  auto t0 = Clock::now();
  CURLcode rc = curl_easy_perform(curl);
  auto t1 = Clock::now();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The byte count also catches an error page, which libcurl would report as a success.
  if (rc != CURLE_OK || got != expect) {
    std::fprintf(stderr, "media: %s, %llu bytes\n", curl_easy_strerror(rc), static_cast<unsigned long long>(got));
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

// Seconds for `cat path` to write the file into a pipe that this process drains.
double cat_seconds(const fs::path& path, std::uint64_t expect) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output becomes the pipe's write end, and the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string p = path.string();
  char* argv[] = {const_cast<char*>("cat"), p.data(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ) != 0) std::exit(1);
  ::close(fds[1]);
  std::vector<char> buf(512 * 1024);
  std::uint64_t got = 0;
  // End of file arrives only when nobody holds the write end, which is why this process closed its
  // copy right after the spawn. Without that, the last read would block forever.
  for (;;) {
    ssize_t n = ::read(fds[0], buf.data(), buf.size());
    // Zero is end of file and a negative value an error. Both stop the loop, and the byte count
    // below tells a short read apart.
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Taken after the child has been reaped, so its start and exit are part of the time.
  auto t1 = Clock::now();
  ::close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  if (got != expect) std::exit(1);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The number of calls must be above zero, since the median reads a middle element.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  // Comes before any handle and before either server starts its threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  fs::path dir = fs::temp_directory_path() / ("lumivale-bench-server-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Resolving needs an existing folder, hence the order. It leaves `data_dir` in the same resolved
  // form that `allowed_path` returns.
  dir = fs::canonical(dir);

  core::server::LocalServer server(false);
  core::server::Routes routes;
  routes.data_dir = dir;
  routes.allowed_path = [dir](const fs::path& p) -> contracts::Result<fs::path> {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return contracts::fail(contracts::AppError::from_io(ec));
    return c;
  };
  // The result is JSON text, so the inner quotes belong to it.
  routes.rpc = [](std::string_view, std::string_view) -> contracts::Result<std::string> { return "\"pong\""; };
  auto bound = server.start(std::move(routes));
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().display().c_str());
    return 1;
  }
  const std::string host = bound->text();

  // Port 0 lets the system pick a free port, which is then asked for. The daemon serves each
  // connection on its own thread.
  MHD_Daemon* bare = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL,
                                      0, nullptr, nullptr, &bare_handler, nullptr, MHD_OPTION_END);
  const unsigned bare_port = MHD_get_daemon_info(bare, MHD_DAEMON_INFO_BIND_PORT)->port;

  double lumivale_us = rpc_median_us("http://" + host + "/rpc/" + server.token(), host, calls);
  double bare_us = rpc_median_us("http://127.0.0.1:" + std::to_string(bare_port) + "/rpc",
                                 "127.0.0.1:" + std::to_string(bare_port), calls);
  std::printf("rpc: servidor %.1f us, servidor desnudo %.1f us (mediana de %d), cociente %.2f\n", lumivale_us,
              bare_us, calls, lumivale_us / bare_us);
  const bool rpc_met = bench::report("/rpc round trip vs bare libmicrohttpd", lumivale_us / bare_us, 2.0);

  const fs::path file = dir / "grande.bin";
  const std::uint64_t size = mib * 1024 * 1024;
  {
    // Extending an empty file with ftruncate leaves it sparse: it reads as zeros with no data
    // blocks on disk, so disk speed stays out of the figures.
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
    ::close(fd);
  }
  // A length of zero makes libcurl measure the string itself. Escaping lets the path travel as one
  // query value.
  char* esc = curl_easy_escape(nullptr, file.c_str(), 0);
  const std::string url = "http://" + host + "/media/" + server.token() + "?path=" + esc;
  curl_free(esc);
  std::vector<double> http, cat;
  // The two sides alternate, so a change in machine load tends to touch both.
  for (int i = 0; i < 3; ++i) {
    http.push_back(fetch_seconds(url, host, size));
    cat.push_back(cat_seconds(file, size));
  }
  // Interference can only add time, so the smallest reading is the closest to the real cost.
  double h = *std::min_element(http.begin(), http.end());
  double c = *std::min_element(cat.begin(), cat.end());
  const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("media: %.0f MiB/s por /media, %.0f MiB/s con cat (mejor de 3, %llu MiB), cociente de tiempos %.2f\n",
              mb / h, mb / c, static_cast<unsigned long long>(mib), h / c);
  // A ratio of times, not of speeds: 0.6 s against 0.4 s gives 1.5.
  const bool media_met = bench::report("/media throughput vs cat", h / c, 1.5);

  MHD_stop_daemon(bare);
  fs::remove_all(dir);
  curl_global_cleanup();
  return rpc_met && media_met ? 0 : 1;
}
