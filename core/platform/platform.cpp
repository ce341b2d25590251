/*
 * Builds the report on the machine the program runs on: system, processor, memory, display server,
 * tools and a hardware profile. report() collects capability rows from the services, adds those
 * for FFmpeg and the keychain, then sorts and merges them before it looks for a hardware encoder.
 * That result, the processor count and the memory go to classify(), which picks the profile and
 * its note. Facts that cannot be read become zero, an empty text or a fallback value, so the
 * report is still filled in.
 */
#include "core/platform/platform.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/tools.hpp"
#include "core/rt/worker_pool.hpp"

namespace core::platform {

namespace {

inline constexpr std::int64_t kGiB = 1073741824;

// The memory in GiB as a whole number, an exact half going to the even neighbour.
long long whole_gib(std::int64_t bytes) {
  return std::llrint(static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::int64_t memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot supply, which becomes 0 here. The cast comes before the
  // product so that it is computed in 64 bits: 4194304 pages of 4096 bytes are 17179869184, or 16
  // GiB.
  return pages > 0 && page_size > 0 ? static_cast<std::int64_t>(pages) * page_size : 0;
}

// The distribution's long name ("Debian GNU/Linux 12 (bookworm)"), or the kernel's when the
// system does not describe itself, or the empty text.
std::string os_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 tests only the start of the line; the 12 below is the length of
      // "PRETTY_NAME=".
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // An empty name does not end the search: the remaining lines, the second file and then uname
      // still get their turn.
      if (!value.empty()) return contracts::json::make_valid_utf8(value);
    }
  }
  struct utsname u {};
  if (::uname(&u) == 0) return contracts::json::make_valid_utf8(fmt::format("{} {}", u.sysname, u.release));
  return {};
}

std::string arch() {
  struct utsname u {};
  // The running kernel's answer comes first; the architecture the program was built for is used
  // only when uname gives nothing.
  if (::uname(&u) == 0 && u.machine[0] != '\0') return u.machine;
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

cap::Capability ffmpeg_row(const std::optional<std::string>& version) {
  cap::Capability row;
  row.id = "tools.ffmpeg";
  row.label = "FFmpeg";
  // The version decides availability; the path is looked up only when there is one, and a missing
  // path leaves the row available.
  if (!version) {
    row.availability = cap::Availability::MissingRequirement;
    row.note = "No se ha encontrado FFmpeg: sin él no hay captura ni exportación.";
  } else {
    row.availability = cap::Availability::Available;
    row.note = *version;
    if (auto path = core::proc::ffmpeg()) row.implementation = contracts::json::make_valid_utf8(path->string());
  }
  return row;
}

}  // namespace

// The order of the tests matters: little memory gives Basico even with a hardware encoder, and an
// encoder lifts a machine with few cores to Acelerado. With 16 GiB and no encoder, 7 cores give
// Basico and 8 give Acelerado. Limits use the exact figure and notes the rounded one, so 11.8 GiB
// is below 12 yet shown as 12.
std::pair<cap::HardwareProfile, std::string> classify(std::uint32_t cpus, std::int64_t memory, bool hardware_encoder) {
  const double gib = static_cast<double>(memory) / static_cast<double>(kGiB);
  const long long shown = whole_gib(memory);
  if (gib < 12.0) {
    return {cap::HardwareProfile::Basico,
            fmt::format("{} GB de RAM: grabación y edición manual disponibles; la transcripción local usa el "
                        "modelo pequeño y los trabajos pesados van de uno en uno.",
                        shown)};
  }
  if (cpus >= 12 && gib >= 30.0) {
    return {cap::HardwareProfile::Profesional,
            fmt::format("{} núcleos y {} GB de RAM: permite más paralelismo, modelos mayores y efectos "
                        "experimentales.",
                        cpus, shown)};
  }
  // The last placeholder takes the encoder phrase or nothing. fmt::runtime turns off the
  // compile-time check of the format, so a change to the placeholders must be matched by hand in
  // both calls.
  constexpr std::string_view kAccelerated = "{} núcleos y {} GB de RAM{}: transcripción y render más rápidos.";
  if (hardware_encoder) {
    return {cap::HardwareProfile::Acelerado,
            fmt::format(fmt::runtime(kAccelerated), cpus, shown, " con codificador por hardware")};
  }
  if (cpus <= 7) {
    return {cap::HardwareProfile::Basico,
            fmt::format("{} núcleos y {} GB de RAM: todo el recorrido principal funciona en CPU; los trabajos "
                        "pesados van de uno en uno.",
                        cpus, shown)};
  }
  return {cap::HardwareProfile::Acelerado, fmt::format(fmt::runtime(kAccelerated), cpus, shown, "")};
}

std::string display_server() {
  // Wayland is tested first because a Wayland session often sets DISPLAY as well, for X11
  // programs. A variable that is set but empty counts as unset.
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) return "wayland";
  if (const char* x = std::getenv("DISPLAY"); x && *x) return "x11";
  return std::string(cap::kDisplayServerNotApplicable);
}

cap::Capability keychain_capability(const std::shared_ptr<contracts::traits::SecretStore>& secrets,
                                    std::chrono::milliseconds timeout) {
  cap::Capability row;
  row.id = "keychain";
  row.label = "Llavero del sistema";
  const std::string backend = secrets ? secrets->backend() : std::string();
  row.implementation = backend;

  // The read runs on its own thread: a secret service that does not answer must not hold the
  // report, so after the time-out the thread is left to finish on its own.
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  // Shared ownership, since the detached thread may outlive this call: it holds its own pointers
  // to the probe and the store, and locals captured by reference would be gone after a time-out.
  auto probe = std::make_shared<Probe>();
  if (secrets) {
    std::thread([probe, secrets] {
      auto value = secrets->get(kProbeSecret);
      std::lock_guard lock(probe->mu);
      probe->done = true;
      probe->ok = value.has_value();
      probe->cv.notify_all();
    }).detach();
  }
  bool read_ok = false;
  {
    std::unique_lock lock(probe->mu);
    // The predicate covers an answer that arrives before the wait starts, as well as spurious
    // wake-ups. After a time-out done is still false, so the read counts as failed.
    if (secrets) probe->cv.wait_for(lock, timeout, [&] { return probe->done; });
    read_ok = probe->done && probe->ok;
  }

  // The backend is judged before the read: any other store, or none at all, is Degraded even when
  // the probe succeeded.
  if (backend != "os-keychain") {
    row.availability = cap::Availability::Degraded;
    row.note = "Modo de desarrollo: las claves se guardan solo en memoria y se pierden al cerrar.";
  } else if (read_ok) {
    row.availability = cap::Availability::Available;
    row.note = "Las claves de proveedores se guardan en el llavero del sistema operativo.";
  } else {
    row.availability = cap::Availability::MissingRequirement;
    row.note =
        "No se puede acceder al llavero del sistema (¿sesión sin servicio de secretos o llavero bloqueado?). "
        "Sin llavero no se guardan claves y Lumivale Cloud queda sin conectar.";
  }
  return row;
}

cap::PlatformReport report(const core::context::AppContext& ctx) {
  cap::PlatformReport r;
  const auto cpus = static_cast<std::uint32_t>(core::rt::logical_processors());
  const std::int64_t memory = memory_bytes();
  auto version = core::proc::ffmpeg_version();

  auto rows = ctx.services.capabilities();
  rows.push_back(ffmpeg_row(version));
  rows.push_back(keychain_capability(ctx.secrets));
  // Sorting brings equal ids next to each other, which the merge below needs because it compares a
  // row only with the last one kept.
  cap::sort_by_id(rows);
  // A capability two areas report (the capture and the media areas both speak of the hardware
  // encoder) is listed once: the row that says it works, else the first.
  std::vector<cap::Capability> unique;
  for (auto& row : rows) {
    if (!unique.empty() && unique.back().id == row.id) {
      // A later row replaces the kept one only if it turns an unavailable capability into an
      // available one; between two available rows the first stays.
      if (row.availability == cap::Availability::Available && unique.back().availability != cap::Availability::Available) {
        unique.back() = std::move(row);
      }
      continue;
    }
    unique.push_back(std::move(row));
  }
  rows = std::move(unique);

  bool hardware_encoder = false;
  for (const auto& row : rows) {
    // Read after the merge, so one area reporting a working encoder is enough.
    if (row.id == "encode.hw" && row.availability == cap::Availability::Available) hardware_encoder = true;
  }
  auto [profile, note] = classify(cpus, memory, hardware_encoder);

  r.host = ctx.env_overrides ? cap::HostKind::BrowserDev : cap::HostKind::Desktop;
  r.os = std::string(cap::kOsName);
  r.os_version = os_version();
  r.arch = arch();
  r.display_server = display_server();
  r.cpu_cores = cpus;
  r.ram_bytes = memory;
  r.profile = profile;
  r.profile_note = std::move(note);
  // Moved only now, because ffmpeg_row needed the version earlier.
  r.ffmpeg_version = std::move(version);
  r.capabilities = std::move(rows);
  r.app_version = std::string(kAppVersion);
  return r;
}

}  // namespace core::platform
