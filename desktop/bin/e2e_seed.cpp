// Prepares a data directory for the browser test against the development host: a job that
// failed and a job that was running when the program stopped (the next start shows it
// interrupted). Both run through the real scheduler; the program then ends without a clean
// shutdown, as a crash would.
//
//   e2e_seed <data dir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKind = "prueba.muestra";

bool wait_for(core::context::AppContext& ctx, const std::string& id, contracts::jobs::JobState state) {
  for (int i = 0; i < 600; ++i) {
    auto job = ctx.jobs->get(id);
    if (job && job->state == state && (state != contracts::jobs::JobState::Running || job->step)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: e2e_seed <carpeta de datos>\n");
    return 2;
  }
  auto ctx = core::context::AppContext::init({argv[1], std::make_shared<core::secrets::MemorySecretStore>()});
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().display().c_str());
    return 1;
  }
  (*ctx)->jobs->register_kind(
      std::string(kKind), contracts::jobs::JobClass::Light,
      [](const core::jobs::Context&, core::jobs::JobHandle& handle,
         const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
        if (payload.value("falla", false)) return contracts::fail(contracts::AppError::invalid("Fallo de prueba."));
        handle.report(0.4f, "Procesando la muestra");
        while (!handle.is_cancelled()) std::this_thread::sleep_for(20ms);
        return contracts::fail(contracts::AppError::cancelled());
      });
  auto failed = (*ctx)->jobs->submit(*ctx, kKind, "Muestra que falla", std::nullopt, "a", {{"falla", true}});
  auto running = (*ctx)->jobs->submit(*ctx, kKind, "Muestra interrumpida", std::nullopt, "b", {{"falla", false}});
  if (!failed || !running || !wait_for(**ctx, failed->id, contracts::jobs::JobState::Failed) ||
      !wait_for(**ctx, running->id, contracts::jobs::JobState::Running)) {
    std::fprintf(stderr, "no se han podido preparar los trabajos de prueba\n");
    return 1;
  }
  std::printf("%s %s\n", failed->id.c_str(), running->id.c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
