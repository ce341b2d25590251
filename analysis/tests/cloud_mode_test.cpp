// Transcription mode on a real settings table, the cloud capability row and the relay address check.
#include <memory>
#include <optional>
#include <string>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/cloud/mode.hpp"
#include "analysis/models/catalogue.hpp"
#include "core/context/context.hpp"
#include "core/egress/firewall.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "core/tests/temp_dir.hpp"

namespace cloud_mode_test {

namespace cloud = analysis::cloud;
using cloud::TranscriptionMode;
using contracts::capability::Availability;
using contracts::ErrorCode;

namespace {

// Gives each test a fresh settings database in its own folder, so a mode or provider row stored by
// one test is not seen by another.
class CloudMode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }
  // Stores the text as it is, without encoding it, so a test can put in malformed JSON that
  // set_mode would not write. A failed ASSERT in this helper returns from the helper, not from the
  // calling test.
  void store_text(const std::string& json_text) {
    ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, cloud::kModeSetting, json_text));
  }

  // The relay's provider row with the given base address.
  void relay_row(const std::string& base_url) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    // The statement is declared after the lease and so is destroyed first, while the connection is
    // still held. The conflict clause lets a loop call this repeatedly: the first call inserts the
    // row, later ones change its address.
    auto stmt = core::store::Statement::prepare(
        **lease,
        "INSERT INTO ai_providers(id, kind, label, base_url, model, created_at, updated_at) "
        "VALUES ('lumivale', 'LUMIVALE_RELAY', 'Lumivale', ?, 'auto', '2026-01-01T00:00:00Z', "
        "'2026-01-01T00:00:00Z') ON CONFLICT(id) DO UPDATE SET base_url = excluded.base_url");
    ASSERT_TRUE(stmt);
    // The address is bound as a parameter, so quotes or odd characters in it cannot alter the SQL.
    ASSERT_TRUE(stmt->bind_all(base_url));
    ASSERT_TRUE(stmt->run());
  }

  // Declared before the context so that it is destroyed after it; the database lies in this
  // folder.
  test_support::TempDir dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
};

// Sending audio needs an explicit, exactly written choice. A missing, mistyped, wrongly cased or
// unreadable value reads as Local, and without an error, so a damaged setting cannot switch
// uploading on.
TEST_F(CloudMode, OnlyAStoredCloudChoiceSendsAudio) {
  struct Case {
    std::optional<std::string> stored;
    TranscriptionMode expected;
  };
  const Case cases[] = {
      {std::nullopt, TranscriptionMode::Local},
      {"null", TranscriptionMode::Local},
      {"3", TranscriptionMode::Local},
      {"\"CLOUD\"", TranscriptionMode::Local},
      // The one-key object form of the enumeration is the dialect's other way of writing "cloud".
      {"{\"cloud\":null}", TranscriptionMode::Cloud},
      {"{\"local\":null}", TranscriptionMode::Local},
      {"not json", TranscriptionMode::Local},
      {"\"local\"", TranscriptionMode::Local},
      {"\"cloud\"", TranscriptionMode::Cloud},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(missing)"));
    if (c.stored) {
      store_text(*c.stored);
    } else {
      // The cases share one database, so the missing case removes the key instead of relying on
      // its place in the list. Being first, it also shows that removing an absent key succeeds.
      ASSERT_TRUE(core::settings::remove(*ctx_->db, cloud::kModeSetting));
    }
    auto got = cloud::mode(*ctx_);
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(CloudMode, SetModeStoresTheJsonStringAndReadsBack) {
  ASSERT_TRUE(cloud::set_mode(*ctx_, TranscriptionMode::Cloud));
  EXPECT_EQ(*cloud::mode(*ctx_), TranscriptionMode::Cloud);
  auto text = core::settings::detail::get_text(*ctx_->db, cloud::kModeSetting);
  ASSERT_TRUE(text && text->has_value());
  // The outer dereference opens the result, the inner one the optional text. The quotes belong to
  // the stored value, which is a JSON string and not a bare word.
  EXPECT_EQ(**text, "\"cloud\"");
  ASSERT_TRUE(cloud::set_mode(*ctx_, TranscriptionMode::Local));
  // Going back to Local has to replace the stored choice; otherwise audio would still be sent
  // after the user switched it off.
  EXPECT_EQ(*cloud::mode(*ctx_), TranscriptionMode::Local);
}

TEST_F(CloudMode, CapabilityFollowsTheOfflineSwitchWhateverTheMode) {
  // Cloud mode is set first so that the offline result below cannot be put down to the local mode.
  ASSERT_TRUE(cloud::set_mode(*ctx_, TranscriptionMode::Cloud));
  auto online = cloud::cloud_capability(*ctx_);
  EXPECT_EQ(online.id, "asr.cloud");
  EXPECT_EQ(online.label, "Transcripción en la nube");
  EXPECT_EQ(online.implementation, "Lumivale Cloud (relé) · Ogg/Opus 16 kHz");
  // Being online is not proof that the relay answers, so the row says Untested and not available.
  EXPECT_EQ(online.availability, Availability::Untested);
  EXPECT_NE(online.note.find("solo audio, nunca vídeo"), std::string::npos);

  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  auto offline = cloud::cloud_capability(*ctx_);
  EXPECT_EQ(offline.availability, Availability::MissingRequirement);
  EXPECT_EQ(offline.note,
            "El modo sin conexión está activado: no se envía audio. Desactívalo o transcribe en este equipo.");
  // The offline switch changes the availability and the note; the implementation text stays the
  // same in both states.
  EXPECT_EQ(offline.implementation, online.implementation);
}

TEST(CloudParseBase, AcceptedAddresses) {
  struct Case {
    const char* text;
    const char* base;
    const char* host;
  };
  const Case cases[] = {
      {"https://relay.example.org/v1/", "https://relay.example.org/v1", "relay.example.org"},
      {"  https://Relay.Example.ORG:8443/a//  ", "https://Relay.Example.ORG:8443/a", "relay.example.org"},
      {"http://localhost:8080", "http://localhost:8080", "localhost"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x", "127.0.0.1"},
      {"http://[::1]:8080/", "http://[::1]:8080", "[::1]"},
      {"https://[2001:DB8::1]:443", "https://[2001:DB8::1]:443", "[2001:db8::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cloud::parse_base(c.text);
    ASSERT_TRUE(got) << got.error().log_text();
    EXPECT_EQ(got->base, c.base);
    EXPECT_EQ(got->host, c.host);
  }
}

TEST(CloudParseBase, RefusedAddresses) {
  // The hex escapes stop before "mple" because m is not a hex digit. A letter from a to f in that
  // place would be read as part of the escape and change the test address.
  const char* cases[] = {
      "relay.example.org",                 // no scheme separator
      "https://",                          // nothing after it
      "https:///path",                     // empty authority
      "https://user:pw@relay.example.org", // credentials
      "https://relay.example.org/a?b=1",   // query
      "https://relay.example.org/#x",      // fragment
      "https://relay example.org",         // inner space
      "https://relay.example.org\t/x",     // other white space
      "https://relay.exa\x01mple.org",     // control character
      "https://relay.ex\xC3\xA1mple.org",  // non-ASCII host
      "HTTPS://relay.example.org",         // scheme in capitals
      "http://relay.example.org",          // plain http to a remote host
      "http://localhost.example.org",      // not a local host
      "ftp://localhost",                   // other scheme
      "https://:443",                      // empty host
      "https://[]:443",                    // empty bracketed host
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto got = cloud::parse_base(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(got.error().message, "La dirección del servicio Lumivale Cloud no es válida.");
    EXPECT_EQ(got.error().recovery, "Debe ser una dirección https:// sin usuario ni contraseña.");
    // Every refusal gives the same error with an empty detail, so the refused text, which can hold
    // a password as in the credentials case, is not repeated in messages or logs.
    EXPECT_FALSE(got.error().detail);
    EXPECT_FALSE(got.error().retryable);
  }
}

TEST_F(CloudMode, BuiltInRelayBaseIsTheFirewallsAudioHost) {
  auto parsed = cloud::parse_base(cloud::default_relay_base());
  ASSERT_TRUE(parsed) << parsed.error().log_text();
  // The default address and the firewall's host constant have to agree. If one were changed alone,
  // the built-in relay would no longer match the host the firewall lists for audio.
  EXPECT_EQ(parsed->host, core::egress::kRelayAudioHost);
  bool listed = false;
  for (const auto& [host, category] : ctx_->egress->allowed_hosts()) {
    // The category counts as well as the name: the same host listed for another purpose would not
    // satisfy this.
    if (host == parsed->host && category == core::egress::EgressCategory::AudioTranscription) listed = true;
  }
  EXPECT_TRUE(listed) << "the firewall does not list " << parsed->host << " as an audio host";
}

TEST_F(CloudMode, ModeInfoRelayHostAndLocalReadiness) {
  // The local row is built by hand because mode_info receives it from its caller and must hand it
  // back unchanged.
  contracts::capability::Capability local;
  local.id = "asr.local";
  local.label = "Transcripción en este equipo";
  local.availability = Availability::MissingRequirement;
  const cloud::ToolFinder no_program = [](std::string_view) { return std::optional<std::filesystem::path>{}; };
  // Returns a path at which no file is created, so readiness rests on the finder's answer. It also
  // checks which program name is asked for.
  const cloud::ToolFinder program = [&](std::string_view name) {
    EXPECT_EQ(name, "lumivale-asr");
    return std::optional<std::filesystem::path>(dir_.path() / "lumivale-asr");
  };

  // A fresh installation: local, the built-in relay, nothing ready.
  auto fresh = cloud::mode_info(*ctx_, local, no_program);
  ASSERT_TRUE(fresh) << fresh.error().log_text();
  EXPECT_EQ(fresh->mode, TranscriptionMode::Local);
  EXPECT_EQ(fresh->local, local);
  EXPECT_EQ(fresh->cloud, cloud::cloud_capability(*ctx_));
  EXPECT_FALSE(fresh->local_ready);
  EXPECT_EQ(fresh->cloud_host, core::egress::kRelayAudioHost);
  const auto text = contracts::json::to_text(*fresh);
  // Comparing the start and end of the text pins the key order and the lower-case mode name that
  // readers of this JSON receive.
  EXPECT_TRUE(text.starts_with(R"({"mode":"local","cloud":{"id":"asr.cloud")")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"local_ready":false,"cloud_host":"api.lumivale.app"})")) << text;

  // A model file alone is not enough without the program, nor the program without a model.
  const auto& tiny = **analysis::models::spec("whisper-tiny");
  const auto file = analysis::models::models_folder(*ctx_->paths) / tiny.file_name;
  EXPECT_FALSE(cloud::mode_info(*ctx_, local, program)->local_ready);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file).close();
  // The file must exist before it can be resized, hence the close above. Extending it to the
  // catalogue's size is enough to count as installed here, so no real model is needed.
  std::filesystem::resize_file(file, tiny.size_bytes);
  EXPECT_FALSE(cloud::mode_info(*ctx_, local, no_program)->local_ready);
  EXPECT_TRUE(cloud::mode_info(*ctx_, local, program)->local_ready);
  // An unreadable default setting hides readiness but does not fail the summary.
  ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, analysis::models::kDefaultModelSetting, "3"));
  auto unreadable = cloud::mode_info(*ctx_, local, program);
  ASSERT_TRUE(unreadable);
  // The model file and the program are both still present, so this false comes from the setting
  // alone.
  EXPECT_FALSE(unreadable->local_ready);

  struct Case {
    const char* base_url;
    const char* host;
  };
  const Case cases[] = {
      {"https://Relay.Example.org:8443/v1/", "relay.example.org"},
      {"http://127.0.0.1:9000", "127.0.0.1"},
      {"   ", "api.lumivale.app"},                      // blank: the built-in relay
      {"http://relay.example.org", "api.lumivale.app"},  // refused: the built-in relay's host
      {"https://user@relay.example.org", "api.lumivale.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // Every pass rewrites the same row, so the order of the cases does not matter.
    relay_row(c.base_url);
    auto info = cloud::mode_info(*ctx_, local, no_program);
    ASSERT_TRUE(info);
    // The first case loses its capitals, port and path. Refused addresses show the built-in host
    // instead of making the summary fail.
    EXPECT_EQ(info->cloud_host, c.host);
  }

  ASSERT_TRUE(cloud::set_mode(*ctx_, TranscriptionMode::Cloud));
  // The chosen mode is reported as stored even though nothing local is ready; readiness does not
  // influence it.
  EXPECT_EQ(cloud::mode_info(*ctx_, local, no_program)->mode, TranscriptionMode::Cloud);
}

TEST(CloudModeArgs, OneRequiredModeOfTheTwoExactTexts) {
  using Args = cloud::TranscriptionModeSetArgs;
  // The unknown key "extra" is ignored, so a caller may send more fields than this version knows.
  auto local = contracts::json::from_text<Args>(R"({"mode":"local","extra":1})");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->mode, TranscriptionMode::Local);
  EXPECT_EQ(contracts::json::from_text<Args>(R"({"mode":"cloud"})")->mode, TranscriptionMode::Cloud);
  // In order: a missing mode, wrong capitals, null, and the key given twice. The last is refused
  // although both values are valid on their own, so neither the first nor the last silently wins.
  for (const char* bad : {R"({})", R"({"mode":"Cloud"})", R"({"mode":null})", R"({"mode":"local","mode":"cloud"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(contracts::json::from_text<Args>(bad));
  }
}

}  // namespace

}  // namespace cloud_mode_test
