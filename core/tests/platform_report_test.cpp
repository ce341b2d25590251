// The platform report: the profile rules, the keychain row of each secret store, and the order
// and contents of the rows the report adds.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/platform.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/commands_fixture.hpp"

namespace platform_report_test {

namespace {

using namespace std::chrono_literals;
namespace cap = contracts::capability;
using cap::Availability;
using cap::HardwareProfile;
constexpr std::int64_t GiB = 1073741824;

TEST(PlatformClassify, FirstMatchingRuleDecides) {
  struct Case {
    std::uint32_t cpus;
    std::int64_t memory;
    bool encoder;
    HardwareProfile profile;
    std::string note;
  };
  const Case cases[] = {
      {16, 8 * GiB, true, HardwareProfile::Basico,
       "8 GB de RAM: grabación y edición manual disponibles; la transcripción local usa el modelo pequeño y "
       "los trabajos pesados van de uno en uno."},
      {12, 30 * GiB, false, HardwareProfile::Profesional,
       "12 núcleos y 30 GB de RAM: permite más paralelismo, modelos mayores y efectos experimentales."},
      {11, 64 * GiB, false, HardwareProfile::Acelerado,
       "11 núcleos y 64 GB de RAM: transcripción y render más rápidos."},
      {11, 64 * GiB, true, HardwareProfile::Acelerado,
       "11 núcleos y 64 GB de RAM con codificador por hardware: transcripción y render más rápidos."},
      {4, 12 * GiB, false, HardwareProfile::Basico,
       "4 núcleos y 12 GB de RAM: todo el recorrido principal funciona en CPU; los trabajos pesados van de "
       "uno en uno."},
      {8, 16 * GiB, false, HardwareProfile::Acelerado, "8 núcleos y 16 GB de RAM: transcripción y render más rápidos."},
      // Just under 12 GiB is the memory rule; the shown figure rounds, exact halves to the even side.
      {8, 12 * GiB - 1, false, HardwareProfile::Basico,
       "12 GB de RAM: grabación y edición manual disponibles; la transcripción local usa el modelo pequeño y "
       "los trabajos pesados van de uno en uno."},
      {8, 12 * GiB + GiB / 2, false, HardwareProfile::Acelerado,
       "8 núcleos y 12 GB de RAM: transcripción y render más rápidos."},
      {8, 13 * GiB + GiB / 2, false, HardwareProfile::Acelerado,
       "8 núcleos y 14 GB de RAM: transcripción y render más rápidos."},
  };
  for (const auto& c : cases) {
    auto [profile, note] = core::platform::classify(c.cpus, c.memory, c.encoder);
    EXPECT_EQ(profile, c.profile) << c.cpus << " " << c.memory;
    EXPECT_EQ(note, c.note);
  }
}

// A store that says it is the system keychain, with a read that works, fails or never answers.
class KeychainLike final : public contracts::traits::SecretStore {
 public:
  enum class Mode { Works, Fails, Hangs };
  explicit KeychainLike(Mode mode) : mode_(mode) {}
  contracts::Status set(std::string_view, std::string_view) override { return {}; }
  contracts::Result<std::optional<std::string>> get(std::string_view key) override {
    EXPECT_EQ(key, core::platform::kProbeSecret);
    if (mode_ == Mode::Fails) return contracts::fail(contracts::AppError::internal("sin servicio"));
    if (mode_ == Mode::Hangs) {
      while (!released_) std::this_thread::sleep_for(5ms);
    }
    return std::optional<std::string>();
  }
  contracts::Status remove(std::string_view) override { return {}; }
  std::string backend() const override { return "os-keychain"; }
  void release() { released_ = true; }

 private:
  Mode mode_;
  std::atomic<bool> released_{false};
};

TEST(PlatformKeychain, RowFollowsBackendAndRead) {
  auto memory = core::platform::keychain_capability(std::make_shared<core::secrets::MemorySecretStore>());
  EXPECT_EQ(memory.id, "keychain");
  EXPECT_EQ(memory.label, "Llavero del sistema");
  EXPECT_EQ(memory.availability, Availability::Degraded);
  EXPECT_EQ(memory.implementation, "memory");
  EXPECT_EQ(memory.note, "Modo de desarrollo: las claves se guardan solo en memoria y se pierden al cerrar.");

  auto works = core::platform::keychain_capability(std::make_shared<KeychainLike>(KeychainLike::Mode::Works));
  EXPECT_EQ(works.availability, Availability::Available);
  EXPECT_EQ(works.implementation, "os-keychain");

  auto fails = core::platform::keychain_capability(std::make_shared<KeychainLike>(KeychainLike::Mode::Fails));
  EXPECT_EQ(fails.availability, Availability::MissingRequirement);
  EXPECT_NE(fails.note.find("No se puede acceder al llavero del sistema"), std::string::npos);

  // A secret service that never answers gives up after the time-out instead of holding the report.
  auto hangs = std::make_shared<KeychainLike>(KeychainLike::Mode::Hangs);
  auto row = core::platform::keychain_capability(hangs, 50ms);
  EXPECT_EQ(row.availability, Availability::MissingRequirement);
  hangs->release();
}

class PlatformReportTest : public commands_test::CommandsTest {};

TEST_F(PlatformReportTest, AddsFfmpegAndKeychainRowsSortedWithTheAreas) {
  ctx_->services.add_capability_source([] {
    return std::vector<cap::Capability>{{"capture.recovery", "Recuperación", Availability::Available, "", {}},
                                        {"encode.hw", "Codificador", Availability::Unsupported, "", {}}};
  });
  // Another area reporting the same capability does not list it twice.
  ctx_->services.add_capability_source([] {
    return std::vector<cap::Capability>{{"encode.hw", "Codificación por hardware", Availability::Unsupported, "", {}}};
  });
  auto r = core::platform::report(*ctx_);
  std::vector<std::string> ids;
  for (const auto& row : r.capabilities) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"capture.recovery", "encode.hw", "keychain", "tools.ffmpeg"}));
  EXPECT_EQ(r.host, cap::HostKind::BrowserDev);
  EXPECT_EQ(r.os, "linux");
  EXPECT_FALSE(r.arch.empty());
  EXPECT_GE(r.cpu_cores, 1u);
  EXPECT_GT(r.ram_bytes, 0);
  EXPECT_EQ(r.app_version, "1.0.0");
  // The FFmpeg row carries the same version line as the report, and the program's path.
  const auto& ffmpeg = r.capabilities[3];
  ASSERT_TRUE(r.ffmpeg_version.has_value());
  EXPECT_EQ(ffmpeg.availability, Availability::Available);
  EXPECT_EQ(ffmpeg.note, *r.ffmpeg_version);
  EXPECT_TRUE(ffmpeg.implementation.has_value());
  // An UNSUPPORTED encoder row is no encoder: the note never mentions one.
  EXPECT_EQ(r.profile_note.find("codificador"), std::string::npos);
}

}  // namespace

}  // namespace platform_report_test
