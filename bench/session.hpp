// A development context on "{dir}/datos" with one generated recording session (tone, camera and,
// when asked, a screen) in the default project, for the media benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/secrets/secrets.hpp"
#include "media/fixtures/fixtures.hpp"

namespace bench {

struct GeneratedSession {
  std::shared_ptr<core::context::AppContext> ctx;
  contracts::capture::RecordingSession session;
};

// None when the context, the project or the session cannot be made.
inline std::optional<GeneratedSession> generated_session(const std::filesystem::path& dir, std::uint32_t seconds,
                                                         std::uint32_t width, std::uint32_t height, bool screen,
                                                         bool tutorial) {
  auto ctx = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), true, false});
  if (!ctx) return std::nullopt;
  auto project = core::projects::ensure_default(*(*ctx)->db, *(*ctx)->paths);
  if (!project) return std::nullopt;
  auto session = media::fixtures::create_session(**ctx, "Banco", seconds, width, height, screen, tutorial, project->id);
  if (!session) return std::nullopt;
  return GeneratedSession{std::move(*ctx), std::move(*session)};
}

}  // namespace bench
