// The AI gateway's preview of a request of about 2,000,000 bytes (fenced rendering, digest, patient
// data scan, token and cost figures, covering consent) against the local scanner's scan of the same
// texts, measured in the same run and in turns (median of 7 each); target: within 1.5x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/config.hpp"
#include "ai/gateway.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/store/db.hpp"
#include "privacy/register.hpp"
#include "bench/context.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"

namespace {

namespace fs = std::filesystem;

// Outreach prose with the odd address, date and figure the scanner has to look at.
std::string prose(std::size_t bytes, int seed) {
  std::string out;
  int i = seed;
  while (out.size() < bytes) {
    out += fmt::format(
        "La hipertensión arterial afecta a uno de cada tres adultos; en el estudio {} se siguió a {} personas "
        "durante {} años. Consulta con tu centro de salud antes del {}/03/2024 o escribe a consulta{}@example.org. ",
        i, 1000 + i * 7, 2 + i % 9, 1 + i % 28, i);
    ++i;
  }
  // The loop overshoots by up to a sentence; the cut makes the text exactly the size asked for.
  out.resize(bytes);
  return out;
}

// Sets up what the gateway needs (the privacy area, one enabled provider and its key), times its
// preparation against the bare scan, and returns 0 only when bench::report accepts the ratio.
int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  core::router::CommandRouter router;
  // Registering the area fills the privacy service that is fetched further down as the scanner.
  if (!privacy::register_area(*ctx, router)) {
    std::fprintf(stderr, "no se pudo registrar la privacidad\n");
    return 1;
  }
  {
    // The lease ends with this block, before the gateway is created and timed.
    auto lease = (*ctx)->db->acquire();
    if (!lease || !(**lease).exec_script(
                      "INSERT INTO ai_providers (id, kind, label, base_url, model, enabled, tasks, task_models, "
                      "input_price_per_mtok, output_price_per_mtok, created_at, updated_at) VALUES ('p1','ANTHROPIC',"
                      "'Prueba','https://api.example.com','modelo',1,'[\"SUMMARY\"]','{}',3.0,15.0,"
                      "'2026-01-01T00:00:00Z','2026-01-01T00:00:00Z')")) {
      std::fprintf(stderr, "no se pudo crear el proveedor\n");
      return 1;
    }
  }
  (void)(*ctx)->secrets->set(ai::config::key_entry("p1"), "clave");
  auto gateway = ai::gateway::Gateway::create(*ctx);

  contracts::ai::AiTextRequest request;
  request.task = contracts::ai::AiTask::Summary;
  request.system = "Eres un asistente de divulgación sanitaria.";
  // 800,000 bytes here and four sources of 300,000 make the 2,000,000. The sources' seeds are 1000
  // apart, so each starts at a different sentence.
  request.user_text = prose(800'000, 0);
  for (int b = 0; b < 4; ++b) request.untrusted.push_back({fmt::format("Fuente {}", b + 1), prose(300'000, 1000 * (b + 1))});
  request.instruction = "Resume las fuentes en cinco puntos.";
  request.max_output_tokens = 2048;

  const auto scanner = (*ctx)->services.privacy();
  if (!scanner) {
    std::fprintf(stderr, "sin detector de datos de pacientes\n");
    return 1;
  }
  const int runs = 7;
  std::size_t bytes = 0;
  std::size_t checked = 0;
  // The first function's times go to turns.a and the second's to turns.b. A preparation that fails
  // prints its error and returns early, leaving bytes as it was.
  const auto turns = bench::in_turns(runs, [&] {
    auto p = gateway->prepare(request);
    if (!p) {
      std::fprintf(stderr, "%s\n", p.error().display().c_str());
      return;
    }
    bytes = p->preview.payload_text.size();
    checked += p->preview.critical_findings_pending;
    (void)gateway->cancel(p->token);
  }, [&] {
    // One scan call for the user text, one for each of the four sources and one for the
    // instruction: six in a turn.
    checked += scanner->scan_text("ai_request", "bench", request.user_text).critical_pending;
    for (const auto& block : request.untrusted) checked += scanner->scan_text("ai_request", "bench", block.text).critical_pending;
    checked += scanner->scan_text("ai_request", "bench", *request.instruction).critical_pending;
  });
  const double preview = bench::median(turns.a);
  const double scan = bench::median(turns.b);
  // Still zero when no preparation succeeded, and then there is no ratio worth reporting.
  if (bytes == 0) return 1;
  // The medians are in seconds, hence the factor 1e3. For example, 0.030 against 0.025 prints 30.0
  // ms, 25.0 ms and ratio 1.20, which is within the target of 1.5.
  std::printf("%s", fmt::format("preview of a {}-byte request: {:.1f} ms; scan of the same texts: {:.1f} ms; ratio {:.2f}\n",
                                bytes, preview * 1e3, scan * 1e3, preview / scan)
                        .c_str());
  (void)checked;
  return bench::report("AI preview of a 2 MB request vs the scan alone", preview / scan, 1.5) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("ai", run); }
