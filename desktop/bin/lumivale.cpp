// The desktop program: the installation self-check, or the window with the front end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/log/log.hpp"
#include "desktop/selfcheck.hpp"
#include "desktop/shell.hpp"
#include "desktop/version.hpp"

int main(int argc, char** argv) {
  if (auto request = desktop::selfcheck::requested(argc, argv)) return desktop::selfcheck::run(*request);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("Lumivale %s\n", desktop::kVersion);
      return 0;
    }
  }
  core::log::init_from_env();

  std::string error;
  auto shell = desktop::Shell::create(error);
  if (!shell) {
    std::fprintf(stderr, "Internal: Lumivale no ha podido arrancar.\n");
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  desktop::ShellHooks hooks;
  hooks.rpc = [](std::string cmd, std::string, desktop::Reply reply) {
    reply(false, R"({"code":"NOT_FOUND","message":"Comando desconocido.","detail":")" + cmd + R"(","retryable":false})");
  };
  shell->set_hooks(std::move(hooks));
  shell->open_main_window();
  shell->run();
  std::fflush(stdout);
  std::_Exit(0);
}
