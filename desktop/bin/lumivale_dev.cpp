// The development host: the same back end as the desktop program, with the command router handed
// to the loopback server, so the front end runs in a plain browser (and end-to-end tests drive it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dev_host.hpp"
#include "app/run.hpp"
#include "core/log/log.hpp"
#include "desktop/assets.hpp"
#include "desktop/version.hpp"

namespace {

// A start-up failure as one line on standard error: the message, then the detail in parentheses
// when there is one.
void print_failure(const contracts::AppError& e) {
  std::string line = e.message;
  if (e.detail && !e.detail->empty()) line += " (" + *e.detail + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      std::printf("Lumivale %s (anfitrión de desarrollo)\n", desktop::kVersion);
      return 0;
    }
  }
  core::log::init_from_env();
  // A write to a pipe or socket whose reader is gone (a capture FFmpeg that already quit, a
  // closed connection) answers EPIPE instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto data_dir = app::data_dir_from_env();
  if (!data_dir) {
    print_failure(data_dir.error());
    return 101;
  }
  app::ServeOptions serve;
  serve.serve_rpc = true;
  serve.static_files = [](std::string_view path) -> std::optional<core::server::StaticAnswer> {
    auto asset = desktop::serve_asset(path);
    if (!asset) return std::nullopt;
    return core::server::StaticAnswer{asset->mime, std::move(asset->body), asset->csp};
  };
  auto started = app::start(app::dev_host_options(*data_dir, app::data_dir_is_own()), std::move(serve));
  if (!started) {
    print_failure(started.error());
    return started.error().code == contracts::ErrorCode::Conflict ? 1 : 101;
  }
  const auto& server = *started->app.ctx->server;
  std::printf("Lumivale (desarrollo) en http://%s/?token=%s\n", started->addr.text().c_str(), server.token().c_str());
  std::printf("Datos en %s\n", data_dir->c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  std::fflush(stdout);
  std::_Exit(0);
}
