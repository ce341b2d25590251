// The desktop program: the installation self-check, or the window with the front end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "contracts/json/dialect.hpp"
#include "core/events/bus.hpp"
#include "core/log/log.hpp"
#include "core/rt/worker_pool.hpp"
#include "core/secrets/secrets.hpp"
#include "desktop/selfcheck.hpp"
#include "desktop/shell.hpp"
#include "desktop/version.hpp"

namespace {

constexpr const char* kUsage =
    "Uso: lumivale [opción]\n"
    "Abre Lumivale, la estación de trabajo para divulgación científica sanitaria.\n"
    "\n"
    "  --comprobar-instalacion [informe]  comprueba la instalación y, con una ruta, guarda el informe\n"
    "  --version                          muestra la versión\n"
    "  --help, --ayuda                    muestra esta ayuda\n"
    "\n"
    "La carpeta de datos es LUMIVALE_DATA_DIR, o la de datos del usuario si no se indica.\n";

}  // namespace

int main(int argc, char** argv) {
  // Scans all the arguments before the loop below, so the self-check wins even when --version
  // comes first. It runs without creating a window, and its result becomes the exit code.
  if (auto request = desktop::selfcheck::requested(argc, argv)) return desktop::selfcheck::run(*request);
  // Arguments that match nothing here are ignored and the program starts normally.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--version") {
      std::printf("Lumivale %s\n", desktop::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h" || arg == "--ayuda") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  core::log::init_from_env();
  // A write to a pipe or socket whose reader is gone (a capture FFmpeg that already quit, a
  // closed connection) answers EPIPE instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto shell = desktop::Shell::create(error);
  if (!shell) {
    std::fprintf(stderr, "Lumivale no ha podido arrancar: %s\n", error.c_str());
    std::fprintf(stderr, "Ábrelo desde el escritorio de tu sesión gráfica (X11 o Wayland).\n");
    return 1;
  }
  shell->open_main_window();

  // Setup: the back end is built before the page's first command is served.
  auto data_dir = app::data_dir_from_env();
  if (!data_dir) {
    std::fprintf(stderr, "Lumivale no ha podido arrancar: %s\n", data_dir.error().detail.value_or("").c_str());
    return 101;
  }
  auto started = app::start(
      {*data_dir, std::make_shared<core::secrets::KeychainSecretStore>(), false, false, app::data_dir_is_own()}, {});
  if (!started) {
    const auto& e = started.error();
    std::fprintf(stderr, "Lumivale no ha podido arrancar: %s (%s)\n", e.message.c_str(), e.detail.value_or("").c_str());
    // A conflict exits with 1, like a missing graphical session; other back-end failures exit with
    // 101.
    return e.code == contracts::ErrorCode::Conflict ? 1 : 101;
  }
  const app::App backend = started->app;
  // Static storage lets the hook below use the pool without capturing it.
  static core::rt::WorkerPool workers;
  // The raw pointer stays valid for the forwarder because shell is never destroyed once the hooks
  // are set: main leaves through _Exit.
  desktop::Shell* shell_ptr = shell.get();
  desktop::ShellHooks hooks;
  // Each command is handed to the pool, so the caller does not wait for the dispatch. The task
  // owns its copies of the back end, the command and the reply, since the hook has returned by the
  // time it runs.
  hooks.rpc = [backend](std::string cmd, std::string args, desktop::Reply reply) {
    workers.submit([backend, cmd = std::move(cmd), args = std::move(args), reply = std::move(reply)]() {
      auto answer = app::dispatch_text(backend, cmd, args);
      if (answer) {
        reply(true, std::move(*answer));
      } else {
        // Errors travel through the same reply as JSON text, with false as the first argument.
        reply(false, contracts::json::to_text(answer.error()));
      }
    });
  };
  // Answers directly instead of through the pool: out receives the canonical path on true and the
  // error as JSON on false.
  hooks.authorize = [backend](const std::string& path, std::string& out) {
    auto canonical = backend.ctx->authorize_root(path);
    if (!canonical) {
      out = contracts::json::to_text(canonical.error());
      return false;
    }
    // A Linux path may hold bytes that are not UTF-8, so it is converted before it is handed over
    // as text.
    out = contracts::json::make_valid_utf8(canonical->string());
    return true;
  };
  shell->set_hooks(std::move(hooks));
  static std::jthread forwarder = core::events::start_forwarder(
      backend.ctx->events, [shell_ptr](const std::string& json) { shell_ptr->emit_event(json); });
  shell->run();
  std::fflush(stdout);
  // Skips static destructors, including the forwarder's, which would wait for its thread to end.
  // _Exit need not flush stdio either, hence the fflush before it.
  std::_Exit(0);
}
