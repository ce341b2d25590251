// Prepares a data directory for the browser test against the development host: a brand profile
// whose welcome is already seen (so "/" opens the home page), a job that failed and a job that
// was running when the program stopped (the next start shows it interrupted). Both jobs run
// through the real scheduler; the program then ends without a clean shutdown, as a crash would.
// With --perfil only the brand profile is stored: a new user who has been through the welcome.
//
//   e2e_seed [--perfil] <data dir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/projects/identity.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_brand.hpp"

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

// The local identity's brand profile, with the welcome marked as seen.
bool store_profile(core::context::AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return false;
  auto stored = ctx.store->find<contracts::BrandProfile>(identity->id);
  if (!stored) return false;
  const std::string now = contracts::ids::now_ts();
  contracts::BrandProfile p =
      *stored ? **stored : contracts::fresh_brand_profile(identity->id, identity->display_name, now);
  if (!p.onboarding_completed_at) p.onboarding_completed_at = now;
  p.updated_at = now;
  return ctx.store->put(p).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const bool profile_only = argc == 3 && std::string_view(argv[1]) == "--perfil";
  if (argc != 2 && !profile_only) {
    std::fprintf(stderr, "uso: e2e_seed [--perfil] <carpeta de datos>\n");
    return 2;
  }
  auto ctx = core::context::AppContext::init({argv[argc - 1], std::make_shared<core::secrets::MemorySecretStore>()});
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().display().c_str());
    return 1;
  }
  if (!store_profile(**ctx)) {
    std::fprintf(stderr, "no se ha podido guardar el perfil de marca de prueba\n");
    return 1;
  }
  if (profile_only) {
    std::fflush(stdout);
    std::_Exit(0);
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
