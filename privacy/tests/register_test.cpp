// The privacy start-up on a real data directory: salt, decision memory and the registry slot.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "privacy/register.hpp"

namespace {

namespace fs = std::filesystem;
using contracts::privacy::FindingResolution;
using contracts::privacy::PiiCategory;

class PrivacyStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("lumivale-privacy-start-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(dir_);
    open();
  }
  void TearDown() override {
    ctx_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void open() {
    ctx_.reset();
    auto ctx = core::context::AppContext::init({dir_, std::make_shared<core::secrets::MemorySecretStore>()});
    ASSERT_TRUE(ctx) << ctx.error().display();
    ctx_ = *ctx;
  }
  void start() {
    core::router::CommandRouter router;
    auto st = privacy::register_area(*ctx_, router);
    ASSERT_TRUE(st) << st.error().display();
  }
  void sql(const std::string& text) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec_script(text));
  }
  std::string stored_salt() {
    auto v = core::settings::get<std::string>(*ctx_->db, privacy::kSaltKey);
    EXPECT_TRUE(v && v->has_value());
    return v && v->has_value() ? **v : std::string();
  }

  fs::path dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(PrivacyStartTest, MakesOneSaltAndKeepsItAcrossStarts) {
  start();
  std::string salt = stored_salt();
  ASSERT_EQ(salt.size(), 64u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  open();
  start();
  EXPECT_EQ(stored_salt(), salt);
}

TEST_F(PrivacyStartTest, ReplacesAShortSaltAndKeepsALongBareOne) {
  ASSERT_TRUE(core::settings::set(*ctx_->db, privacy::kSaltKey, std::string("corta")));
  start();
  EXPECT_EQ(stored_salt().size(), 64u);

  // A bare (non-JSON) text of sufficient length is used as it stands.
  std::string bare(40, 'x');
  sql("UPDATE settings SET value = '" + bare + "' WHERE key = 'privacy.fingerprint_salt'");
  auto salt = privacy::ensure_salt(*ctx_->db);
  ASSERT_TRUE(salt);
  EXPECT_EQ(*salt, bare);
}

TEST_F(PrivacyStartTest, FillsTheSlotWithAScannerThatKnowsRememberedDecisions) {
  start();
  auto scanner = ctx_->services.privacy();
  ASSERT_TRUE(scanner);
  const std::string text = "Paciente con DNI 12345678Z y correo ana.gil@hospital.es.";
  auto first = scanner->scan_text("script", "s1", text);
  ASSERT_GE(first.findings.size(), 2u);
  for (const auto& f : first.findings) EXPECT_EQ(f.resolution, FindingResolution::Pending);

  // A global dismissal and an acceptance for this script, stored as the privacy service would.
  privacy::scanner::LocalScanner same(stored_salt());
  std::string dni = same.fingerprint(PiiCategory::NifNie, "12345678Z");
  std::string mail = same.fingerprint(PiiCategory::Email, "ana.gil@hospital.es");
  sql("INSERT INTO privacy_memory(fingerprint, scope, resolution, note, created_at) VALUES ('" + dni +
      "', 'GLOBAL', 'DISMISSED_FALSE_POSITIVE', NULL, '2026-01-01T00:00:00Z'), ('" + mail +
      "', 'script:s1', 'ACCEPTED_RISK', 'dato ficticio', '2026-01-01T00:00:00Z')");
  open();
  start();
  auto again = ctx_->services.privacy()->scan_text("script", "s1", text);
  ASSERT_EQ(again.findings.size(), first.findings.size());
  for (const auto& f : again.findings) {
    if (f.category == PiiCategory::NifNie) {
      EXPECT_EQ(f.resolution, FindingResolution::DismissedFalsePositive);
    } else if (f.category == PiiCategory::Email) {
      EXPECT_EQ(f.resolution, FindingResolution::AcceptedRisk);
    }
  }
  // The acceptance belongs to that script only.
  for (const auto& f : ctx_->services.privacy()->scan_text("script", "s2", text).findings) {
    if (f.category == PiiCategory::Email) {
      EXPECT_EQ(f.resolution, FindingResolution::Pending);
    }
  }
}

TEST_F(PrivacyStartTest, ADatabaseFailureStopsTheStart) {
  sql("DROP TABLE privacy_memory");
  core::router::CommandRouter router;
  auto st = privacy::register_area(*ctx_, router);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
  EXPECT_FALSE(ctx_->services.privacy());
}

}  // namespace
