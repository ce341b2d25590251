// Throughput of the patient-data detector on generated clinical-style Spanish prose, next to the
// raw speed of one pass of one JIT-compiled pattern over the same text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "privacy/detector.hpp"
#include "bench/timing.hpp"

namespace {

// Joins random sentences until the text reaches the requested size. The first six hold no patient
// or contact details, the last four do. Eight draws in ten take from the first six and the rest
// from all ten, so about 8% of the sentences (0.2 x 4/10) carry something to detect.
std::string make_prose(std::size_t bytes) {
  const std::vector<std::string> sentences = {
      "La paciente refiere dolor torácico de características opresivas desde hace tres días. ",
      "Se realiza electrocardiograma sin alteraciones de la repolarización y analítica completa. ",
      "El ensayo incluyó 300 pacientes con insuficiencia cardíaca (Smith et al., 2019). ",
      "Se recomienda control de la tensión arterial y revisión en consultas externas. ",
      "Los resultados muestran una reducción del 25 % de los reingresos a los 12 meses. ",
      "La evidencia disponible procede de estudios observacionales de calidad moderada. ",
      "Varón de 67 años, vecino de Villanueva del Río, ingresó el 3 de marzo de 2021. ",
      "Contacto del servicio: Tel. 612 345 678 o consultas@hospital-ejemplo.es. ",
      "Paciente Juan García López, DNI 12345678Z, NHC: 1234567, cama 12B. ",
      "Fecha de nacimiento: 03/04/1950; tarjeta sanitaria BBBB 123456 789012. ",
  };
  // A fixed seed gives the same text on each run with the same standard library, so results can be
  // compared.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> plain(0, 5);
  std::uniform_int_distribution<int> any(0, static_cast<int>(sentences.size()) - 1);
  std::uniform_int_distribution<int> pick(0, 9);
  std::string text;
  // The loop can overshoot by one sentence and a line break; the extra 128 bytes leave room for
  // that without a reallocation.
  text.reserve(bytes + 128);
  while (text.size() < bytes) {
    text += pick(rng) < 8 ? sentences[static_cast<std::size_t>(plain(rng))] : sentences[static_cast<std::size_t>(any(rng))];
    if (pick(rng) == 0) text += "\n";
  }
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times one search for e-mail addresses through the whole text. Compiling the pattern happens
// before the clock starts, so only matching is measured.
double raw_pass(const std::string& text) {
  const char* pattern = R"((?i)\b[a-z0-9][a-z0-9._%+-]*@[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}\b)";
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  std::size_t from = 0;
  std::size_t matches = 0;
  while (from < text.size()) {
    // The text is built from whole UTF-8 literals, so the validity check can be skipped; otherwise
    // PCRE2 would check the text again on each call and distort the time.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, PCRE2_NO_UTF_CHECK, md,
                         nullptr);
    // Negative means no further match, or an error. That last call has searched the rest of the
    // text, so the pass covers all of it.
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Continues at the end of the match. The other branch steps one byte past an empty match,
    // which would otherwise be found again without end.
    from = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    ++matches;
  }
  double s = seconds_since(t0);
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  std::fprintf(stderr, "(one pattern: %zu matches)\n", matches);
  return s;
}

}  // namespace

int main() {
  const std::size_t bytes = 4 * 1024 * 1024;
  std::string text = make_prose(bytes);
  double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  // Compiles the patterns ahead, so the first timed round does not pay for it.
  privacy::detector::compile_all();
  (void)privacy::detector::detect(text.substr(0, 4096));  // warm-up: thread-local scratch

  // Starts above any real time, so the first round replaces it; the fastest of three rounds
  // counts.
  double best = 1e9;
  std::size_t found = 0;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto ds = privacy::detector::detect(text);
    best = std::min(best, seconds_since(t0));
    found = ds.size();
  }
  double raw = raw_pass(text);
  std::fputs(fmt::format("detect: {:.2f} MiB in {:.3f} s = {:.1f} MB/s ({} detections)\n", mb, best, mb / best, found)
                 .c_str(),
             stdout);
  std::fputs(fmt::format("one JIT pattern pass: {:.3f} s = {:.1f} MB/s; detect costs {:.1f} passes\n", raw,
                         mb / raw, best / raw)
                 .c_str(),
             stdout);
  // Here higher is better, hence the at-least form. Sizes are counted in units of 1,048,576 bytes,
  // so a floor of 20 means the 4 MiB text must be done in about 0.2 s. The raw pass is printed for
  // comparison and does not affect the exit code.
  return bench::report_at_least("patient-data detector throughput", mb / best, 20.0, "MB/s") ? 0 : 1;
}
