// The application context a benchmark works in: a fresh data folder "{dir}/datos" with secrets
// kept in memory; and, for the media benchmarks, the same with one generated recording session.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"

namespace bench {

// The context, or its error once said on stderr.
inline contracts::Result<std::shared_ptr<core::context::AppContext>> open_context(const std::filesystem::path& dir) {
  auto ctx = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>()});
  if (!ctx) std::fprintf(stderr, "no se pudo abrir el contexto: %s\n", ctx.error().display().c_str());
  return ctx;
}

}  // namespace bench
