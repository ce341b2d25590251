// The five speech-model commands through the router on a real context: listing with sparse model
// files of exact size in the own and the shared read-only folder, the download request's checks,
// deletion, digest check and the default model, with their audit records and change notices.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/models/commands.hpp"
#include "analysis/register.hpp"
#include "contracts/ai.hpp"
#include "core/audit/audit.hpp"
#include "core/context/context.hpp"
#include "core/egress/model_hub.hpp"
#include "core/secrets/secrets.hpp"
#include "core/settings/settings.hpp"
#include "core/tests/temp_dir.hpp"

namespace model_commands_test {

namespace models = analysis::models;
using contracts::ErrorCode;
using contracts::jobs::JobState;

namespace {

// The 64-bit literal is needed: 64 * GiB is 2^36, which a 32-bit type could not hold.
constexpr std::uint64_t GiB = 1ULL << 30;

// The first star unwraps the result and the second follows the pointer. The error case is not
// looked at, so the id has to be in the catalogue.
const models::ModelSpec& entry(std::string_view id) { return **models::spec(id); }

// Fixture that gives each test its own context, data folder and router. Tests put files in place
// with install() and share(), act through call() or the models functions, then read the effects
// back with audits() and model_notices().
class ModelCommands : public ::testing::Test {
 protected:
  // The variable is cleared before anything else, because a shared folder set in the developer's
  // shell would add installed models and change the expected listings.
  void SetUp() override {
    ::unsetenv("LUMIVALE_WHISPER_MODELS_DIR");
    // Secrets stay in memory and the data goes under the temporary folder, so a run leaves the
    // user's own installation alone.
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    // A failure here ends SetUp and the test body is skipped, but TearDown still runs. That is why
    // TearDown checks ctx_ before using it.
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    analysis::register_area(ctx_, router_, [](std::string_view) { return false; });
    // Subscribed before the test body starts, so that the notices of its first command can be
    // received.
    rx_ = std::make_unique<core::events::EventReceiver>(ctx_->events.subscribe());
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_WHISPER_MODELS_DIR");
    // Removing a file needs write permission on its folder, so the shared folder gets it back
    // before dir_ goes away. shared_ is empty when the test did not call share().
    if (!shared_.empty()) std::filesystem::permissions(shared_, std::filesystem::perms::owner_all);
    // A job cancelled at the end of a test may still be winding down, so the context is released
    // after the queue is idle or 20 seconds have passed.
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    ctx_.reset();
  }

  // Takes the arguments as JSON text, so argument parsing and its errors are exercised together
  // with the command itself.
  contracts::Result<nlohmann::json> call(std::string_view name, std::string_view args) {
    return router_.dispatch(ctx_, name, args);
  }
  // A sparse file of the given size.
  static void make(const std::filesystem::path& path, std::uint64_t size) {
    // resize_file needs an existing file, so the folder and an empty file come first. The added
    // length reads as zeros, and a file system with sparse files stores no blocks for it, which
    // makes full model sizes affordable here.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
  }
  std::filesystem::path own(std::string_view id) const {
    return models::models_folder(*ctx_->paths) / entry(id).file_name;
  }
  // The exact size is enough for the listing to count the model as installed. The content is
  // zeros, so a digest check on this file gives false.
  void install(std::string_view id) { make(own(id), entry(id).size_bytes); }
  // The shared folder holding the given models, then made read-only.
  void share(std::initializer_list<std::string_view> ids) {
    // The files are made while the folder is still writable. Taking the permission away first
    // would make their creation fail.
    shared_ = dir_.path() / "compartidos";
    for (auto id : ids) make(shared_ / entry(id).file_name, entry(id).size_bytes);
    // Read and execute for the owner let the folder be listed and its files opened, while creating
    // or removing entries is refused.
    std::filesystem::permissions(shared_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ::setenv("LUMIVALE_WHISPER_MODELS_DIR", shared_.c_str(), 1);
  }
  // The result refers into the given rows, so they have to stay alive while it is used. Callers
  // keep the JSON in a named variable for this reason.
  const nlohmann::json& row(const nlohmann::json& rows, std::string_view id) {
    for (const auto& r : rows) {
      if (r["id"] == id) return r;
    }
    // Static, so that the reference returned for a missing id stays valid after the function ends.
    static const nlohmann::json none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }
  // Reads up to 100 model records without removing them, so counts add up over a test. A failed
  // read is reported as a test failure and gives an empty list.
  std::vector<contracts::events::AuditEvent> audits() {
    auto list = core::audit::list(*ctx_->db, contracts::events::AuditKind::ModelChanged, 100);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<contracts::events::AuditEvent>{};
  }
  // The ids of the "model" change notices since the last call.
  std::vector<std::string> model_notices() {
    std::vector<std::string> ids;
    // Each receive takes an event off the queue, and an answer that is not an event ends the loop.
    // A second call therefore sees only what was sent in between.
    for (auto got = rx_->try_recv(); std::holds_alternative<contracts::events::AppEvent>(got); got = rx_->try_recv()) {
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* changed = std::get_if<contracts::events::EntityChanged>(&ev.payload)) {
        // Events about other entities are taken off the queue as well and dropped.
        if (changed->entity == "model") ids.push_back(changed->id);
      }
    }
    return ids;
  }

  // Declared first and so destroyed last, after the members that may still hold files under it.
  test_support::TempDir dir_;
  std::filesystem::path shared_;
  std::shared_ptr<core::context::AppContext> ctx_;
  core::router::CommandRouter router_;
  // Held by pointer because a receiver can be made only once the context exists.
  std::unique_ptr<core::events::EventReceiver> rx_;
};

// Rows are compared with the catalogue by position, so the order of the listing is checked along
// with its content.
TEST_F(ModelCommands, ListingOfANewInstallation) {
  auto rows = call("analysis.models", "null");
  ASSERT_TRUE(rows) << rows.error().log_text();
  // Adding or removing a catalogue entry means changing this number. The assertion also stops the
  // test before the loop would index the two lists at different lengths.
  ASSERT_EQ(rows->size(), 7u);
  // No machine is passed to the command, so which model is recommended is left open. The test
  // fixes that there is exactly one and that it is not a VAD model.
  int recommended = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& r = (*rows)[i];
    const auto& e = models::catalogue()[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(r["id"], e.id);
    EXPECT_EQ(r["purpose"], e.is_vad ? "VAD" : "ASR");
    EXPECT_EQ(r["url"], "https://huggingface.co/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) +
                            "/" + std::string(e.file_name));
    EXPECT_EQ(r["origin_host"], core::egress::kModelHubHost);
    EXPECT_EQ(r["size_bytes"], e.size_bytes);
    EXPECT_EQ(r["installed"], false);
    // The key is present with a null value; it is not left out when nothing is installed.
    EXPECT_TRUE(r["installed_path"].is_null());
    EXPECT_EQ(r["read_only"], false);
    EXPECT_EQ(r["is_default"], false);
    if (r["recommended"] == true) {
      ++recommended;
      EXPECT_FALSE(e.is_vad);
    }
  }
  EXPECT_EQ(recommended, 1);
  // The text form keeps the record's key order.
  auto listed = models::list(*ctx_, models::public_hub());
  ASSERT_TRUE(listed);
  // The text is made straight from the record, because nlohmann::json keeps object keys sorted and
  // the rows returned by the router could not show the original order.
  const auto text = contracts::json::to_text(listed->front());
  EXPECT_TRUE(text.starts_with(R"({"id":"whisper-tiny","label":"Whisper tiny","purpose":"ASR","file_name":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("read_only":false,"is_default":false,"recommended":false})")) << text;
}

TEST_F(ModelCommands, ListingReadsFilesOfExactSizeInBothFolders) {
  // Installation is decided by exact size, so one missing byte is enough for this copy to be
  // passed over.
  make(own("whisper-base"), entry("whisper-base").size_bytes - 1);  // one byte short
  install("whisper-tiny");
  share({"whisper-tiny", "whisper-small", "whisper-base"});
  // Only in the shared folder: read-only. In both: the own copy. One byte short in the own folder:
  // the shared copy.
  auto rows = models::list(*ctx_, models::public_hub(), models::Machine{8 * GiB, 4});
  ASSERT_TRUE(rows) << rows.error().log_text();
  // Kept in a variable because the references returned by row() point into it.
  nlohmann::json listed = contracts::json::to_value(*rows);
  const auto& small = row(listed, "whisper-small");
  EXPECT_EQ(small["installed"], true);
  EXPECT_EQ(small["read_only"], true);
  EXPECT_EQ(small["installed_path"], (shared_ / "ggml-small.bin").string());
  const auto& tiny = row(listed, "whisper-tiny");
  EXPECT_EQ(tiny["read_only"], false);
  EXPECT_EQ(tiny["installed_path"], own("whisper-tiny").string());
  const auto& base = row(listed, "whisper-base");
  EXPECT_EQ(base["read_only"], true);
  EXPECT_EQ(base["installed_path"], (shared_ / "ggml-base.bin").string());

  // 8 GiB: base recommended and, being installed, the default.
  EXPECT_EQ(base["recommended"], true);
  EXPECT_EQ(base["is_default"], true);
  // One machine with the row that must be recommended and the row that must be the default. They
  // differ whenever the recommended model is not installed.
  struct Case {
    std::uint64_t ram;
    unsigned cpus;
    const char* recommended;
    const char* is_default;
  };
  // Tiny, base and small are installed, so the recommended models in this table are absent and the
  // default falls to an installed one. Memory and processors both count: 64 GiB with 8 processors
  // and 12 GiB with 16 give the same answer as 16 GiB with 8, while 30 GiB with 12 already reaches
  // the large model.
  const Case cases[] = {
      {16 * GiB, 8, "whisper-small-q5", "whisper-base"},
      {32 * GiB, 12, "whisper-large-v3-turbo-q5", "whisper-small"},
      {64 * GiB, 8, "whisper-small-q5", "whisper-base"},
      {12 * GiB, 16, "whisper-small-q5", "whisper-base"},
      {30 * GiB, 12, "whisper-large-v3-turbo-q5", "whisper-small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recommended);
    auto got = models::list(*ctx_, models::public_hub(), models::Machine{c.ram, c.cpus});
    ASSERT_TRUE(got);
    for (const auto& r : *got) {
      // Comparing the flag with the expected id on each row also catches a second row being
      // marked.
      EXPECT_EQ(r.recommended, r.id == c.recommended) << r.id;
      EXPECT_EQ(r.is_default, r.id == c.is_default) << r.id;
    }
  }

  // An unreadable default setting is the listing's error.
  ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, models::kDefaultModelSetting, "3"));
  // The setting holds JSON text, so 3 is well formed but is a number where an id string belongs.
  // The command fails and does not fall back to the automatic choice.
  auto bad = call("analysis.models", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
}

// The cases pin the order of the checks. An unknown id without consent gives NotFound, so the
// lookup comes before consent; the installed tiny model without consent gives ConsentRequired, so
// consent comes before the check for an installed copy.
TEST_F(ModelCommands, DownloadRequestChecksInOrder) {
  struct Case {
    const char* args;
    ErrorCode code;
    const char* message;
  };
  // Needed for the Conflict case below: with consent given, the installed copy is the only thing
  // left to refuse.
  install("whisper-tiny");
  const Case cases[] = {
      {R"({"id":"whisper-enorme"})", ErrorCode::NotFound, "No se ha encontrado: modelo"},
      {R"({"id":"whisper-base"})", ErrorCode::ConsentRequired,
       "La descarga de modelos necesita tu confirmación expresa."},
      {R"({"id":"whisper-tiny","consent":false})", ErrorCode::ConsentRequired,
       "La descarga de modelos necesita tu confirmación expresa."},
      {R"({"id":"whisper-tiny","consent":true})", ErrorCode::Conflict, "Ese modelo ya está instalado."},
      {R"({"consent":true})", ErrorCode::InvalidInput, "Los argumentos del comando no son válidos."},
      {R"({"id":"whisper-base","consent":"sí"})", ErrorCode::InvalidInput, "Los argumentos del comando no son válidos."},
  };
  // Messages are compared word for word because they are the text the user reads. A consent of the
  // wrong type is an argument error and is not converted to true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = call("analysis.model_download", c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
  auto consent = call("analysis.model_download", R"({"id":"whisper-base"})");
  EXPECT_EQ(consent.error().recovery,
            "Revisa el origen, el tamaño, la licencia y el hash del modelo y confirma la descarga.");
  // Arguments that are not an object are refused while parsing, and the name of the expected
  // structure goes into the detail.
  auto list = call("analysis.model_download", "3");
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().detail.value_or("").find("struct ModelDownloadArgs"), std::string::npos);

  // A body that holds the job until it is cancelled, so the repeat meets it still running.
  ctx_->jobs->register_kind(std::string(models::kDownloadKind), contracts::jobs::JobClass::Network,
                            [](const core::jobs::Context&, core::jobs::JobHandle& handle,
                               const nlohmann::json&) -> contracts::Result<nlohmann::json> {
                              while (!handle.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              // The job ends because this body looks at the handle itself, about
                              // every 5 ms, and returns the cancelled error.
                              return contracts::fail(contracts::AppError::cancelled());
                            });
  make(own("whisper-base"), entry("whisper-base").size_bytes - 1);  // a partial file is no installation
  // The unknown key "otra" is ignored, and the command answers with the job's status without
  // waiting for the job to end.
  auto first = call("analysis.model_download", R"({"id":"whisper-base","consent":true,"otra":1})");
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ((*first)["kind"], "analysis.model_download");
  EXPECT_EQ((*first)["title"], "Descargar Whisper base");
  EXPECT_EQ((*first)["subject"], "model:whisper-base");
  EXPECT_EQ((*first)["class"], "NETWORK");
  EXPECT_TRUE((*first)["project_id"].is_null());
  // A repeat for the same model while its job is active returns that job, so one file is not
  // fetched twice at once.
  auto again = call("analysis.model_download", R"({"id":"whisper-base","consent":true})");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["id"], (*first)["id"]);
  // Without this the body would loop on and TearDown would use up its 20 seconds waiting.
  ASSERT_TRUE(ctx_->jobs->cancel((*first)["id"].get<std::string>()));
}

// Deletion has three outcomes: true when a file was removed, false when there was none, and an
// error for a shared copy or an unknown id. Only the first leaves a record and a notice.
TEST_F(ModelCommands, DeleteRemovesOnlyTheOwnFile) {
  make(own("whisper-base"), entry("whisper-base").size_bytes - 1);  // even a damaged file goes
  auto removed = call("analysis.model_delete", R"({"id":"whisper-base"})");
  ASSERT_TRUE(removed) << removed.error().log_text();
  EXPECT_EQ(*removed, true);
  EXPECT_FALSE(std::filesystem::exists(own("whisper-base")));
  auto list = audits();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].subject, "model:whisper-base");
  // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(list[0].detail, (nlohmann::json{{"action", "deleted"}}));
  // This also empties the queue, so the check after the next call covers that call alone.
  EXPECT_EQ(model_notices(), std::vector<std::string>{"whisper-base"});

  // Nothing anywhere: false, no record, no notice.
  auto nothing = call("analysis.model_delete", R"({"id":"whisper-base"})");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, false);
  // Still the record of the first deletion, since audits() does not consume what it reads.
  EXPECT_EQ(audits().size(), 1u);
  EXPECT_TRUE(model_notices().empty());

  // Only in the shared read-only folder: refused, the file stays.
  share({"whisper-small"});
  auto shared = call("analysis.model_delete", R"({"id":"whisper-small"})");
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().code, ErrorCode::Conflict);
  EXPECT_EQ(shared.error().message,
            "Este modelo está en una carpeta compartida de solo lectura y no se elimina desde Lumivale.");
  EXPECT_TRUE(std::filesystem::exists(shared_ / "ggml-small.bin"));

  // The start of a valid id is not accepted; ids have to match whole.
  auto unknown = call("analysis.model_delete", R"({"id":"whisper"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  // Neither the refused shared model nor the unknown id added a record.
  EXPECT_EQ(audits().size(), 1u);
}

// A model without an installed file is an error, while a file with another digest is a normal
// answer of false.
TEST_F(ModelCommands, VerifyHashesTheInstalledFile) {
  auto missing = call("analysis.model_verify", R"({"id":"whisper-tiny"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: modelo instalado");

  // A sparse file of the right size is installed but is not the model.
  share({"whisper-tiny"});
  // The copy is found in the shared folder, so reading it needs no write permission there.
  auto zeros = call("analysis.model_verify", R"({"id":"whisper-tiny"})");
  ASSERT_TRUE(zeros) << zeros.error().log_text();
  EXPECT_EQ(*zeros, false);

  // An entry whose digest is the file's, written in capitals, verifies.
  const std::string content = "un modelo de prueba";
  // Kept in a variable of its own because it is shortened further down for the length check.
  std::string digest = contracts::ai::sha256_hex(content);
  // toupper takes an int and is undefined for negative values, hence the cast to unsigned char.
  // Digits pass through unchanged.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Starts from a real entry so that the fields not set here hold usable values. The size has to
  // be the 19 bytes of the content, or the file would not count as installed and would not be
  // hashed.
  models::ModelSpec test = entry("whisper-tiny");
  test.id = "prueba";
  test.file_name = "prueba.bin";
  test.sha256 = digest;
  test.size_bytes = content.size();
  // Nothing has been installed in the own folder yet, and opening an output file does not create
  // its folder.
  std::filesystem::create_directories(models::models_folder(*ctx_->paths));
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is verified.
  std::ofstream(models::models_folder(*ctx_->paths) / "prueba.bin") << content;
  // Captures by reference, so the shortened digest set below reaches the next call through the
  // same lookup.
  const models::Lookup lookup = [&](std::string_view id) -> contracts::Result<const models::ModelSpec*> {
    if (id == "prueba") return &test;
    return models::spec(id);
  };
  auto good = models::verify_model(*ctx_, {"prueba"}, lookup);
  ASSERT_TRUE(good) << good.error().log_text();
  EXPECT_TRUE(*good);
  digest.pop_back();  // a digest of another length never matches
  // Assigned again after the change so that the entry holds the 63 remaining characters.
  test.sha256 = digest;
  EXPECT_FALSE(*models::verify_model(*ctx_, {"prueba"}, lookup));
  // Verifying writes nothing.
  EXPECT_TRUE(audits().empty());
  EXPECT_TRUE(model_notices().empty());
}

// Covers the refusals first, then a choice made from the shared folder, and last what happens when
// the chosen file disappears.
TEST_F(ModelCommands, SetDefaultNeedsAnInstalledTranscriptionModel) {
  // Installed on purpose, so that the refusal is about the kind of model and not about a missing
  // file.
  install("silero-vad-v5");
  struct Case {
    const char* args;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {R"({"id":"silero-vad-v5"})", ErrorCode::InvalidInput, "Solo un modelo de transcripción puede ser el predeterminado."},
      {R"({"id":"whisper-small"})", ErrorCode::Conflict, "Instala el modelo antes de elegirlo como predeterminado."},
      {R"({"id":"Whisper-Small"})", ErrorCode::NotFound, "No se ha encontrado: modelo"},
  };
  // The last case differs from a catalogue id only in its capitals, which shows that ids are
  // compared exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = call("analysis.model_set_default", c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
  EXPECT_TRUE(audits().empty());

  // Stays in the own folder as the transcription model left over for the end of the test.
  install("whisper-tiny");
  // A read-only copy may be chosen as the default, since choosing it writes to the settings and
  // not to the folder.
  share({"whisper-medium-q5"});
  for (int i = 0; i < 2; ++i) {  // choosing it again repeats the record and the notice
    auto set = call("analysis.model_set_default", R"({"id":"whisper-medium-q5"})");
    ASSERT_TRUE(set) << set.error().log_text();
    EXPECT_TRUE(set->is_null());
  }
  auto stored = core::settings::detail::get_text(*ctx_->db, models::kDefaultModelSetting);
  // The outer result tells whether the read worked, the inner optional whether the setting exists.
  ASSERT_TRUE(stored && stored->has_value());
  // Stored as a JSON string, quotes included.
  EXPECT_EQ(**stored, "\"whisper-medium-q5\"");
  auto list = audits();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& a : list) {
    EXPECT_EQ(a.subject, "model:whisper-medium-q5");
    EXPECT_EQ(a.detail, (nlohmann::json{{"action", "default"}}));
  }
  // The queue has not been read since the start of the test, so exactly two notices also means
  // that the refused choices sent none.
  EXPECT_EQ(model_notices(), (std::vector<std::string>{"whisper-medium-q5", "whisper-medium-q5"}));

  auto rows = call("analysis.models", "null");
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) EXPECT_EQ(r["is_default"], r["id"] == "whisper-medium-q5") << r["id"];

  // Once the default file is gone the automatic choice among what is left counts again.
  std::filesystem::permissions(shared_, std::filesystem::perms::owner_all);
  // Possible only after the line above has made the folder writable again.
  std::filesystem::remove(shared_ / entry("whisper-medium-q5").file_name);
  rows = call("analysis.models", "null");
  ASSERT_TRUE(rows);
  // The setting still names the removed model. Tiny takes over because the other installed file is
  // a VAD model, which cannot be the default.
  for (const auto& r : *rows) EXPECT_EQ(r["is_default"], r["id"] == "whisper-tiny") << r["id"];
}

// Three conditions must hold together: overrides allowed, the loopback switch present and a usable
// address. Each later case breaks one of them and must give the public hub.
TEST(ModelHub, FakeHubBaseOnlyInADevelopmentRunWithTheLoopbackSwitch) {
  // Answers for the switch alone, and only for its presence; no value is passed.
  const core::proc::EnvPresence on = [](std::string_view name) { return name == "LUMIVALE_EGRESS_ALLOW_LOOPBACK"; };
  const core::proc::EnvPresence off = [](std::string_view) { return false; };
  struct Case {
    const char* name;
    bool env_overrides;
    const core::proc::EnvPresence* env;
    const char* base;  // nullptr: the variable is not set
    const char* want_base;
    const char* want_host;
  };
  const Case cases[] = {
      {"development run with the switch", true, &on, "http://127.0.0.1:8080/", "http://127.0.0.1:8080", "127.0.0.1"},
      {"desktop program", false, &on, "http://127.0.0.1:8080", "https://huggingface.co", "huggingface.co"},
      {"no loopback switch", true, &off, "http://127.0.0.1:8080", "https://huggingface.co", "huggingface.co"},
      {"variable not set", true, &on, nullptr, "https://huggingface.co", "huggingface.co"},
      {"variable empty", true, &on, "", "https://huggingface.co", "huggingface.co"},
      {"not an address", true, &on, "hub local", "https://huggingface.co", "huggingface.co"},
  };
  // The first case also shows that the closing slash is dropped, so that paths can be appended
  // with their own, and that the host comes without the port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment outlives a pass of the loop, so the variable is set or cleared each time and
    // no case inherits the previous address.
    if (c.base != nullptr) {
      ::setenv("LUMIVALE_MODEL_HUB_BASE", c.base, 1);
    } else {
      ::unsetenv("LUMIVALE_MODEL_HUB_BASE");
    }
    const auto hub = models::hub_for(c.env_overrides, *c.env);
    EXPECT_EQ(hub.base, c.want_base);
    EXPECT_EQ(hub.host, c.want_host);
  }
  ::unsetenv("LUMIVALE_MODEL_HUB_BASE");
  // The addresses follow the base; the digests stay the catalogue's.
  const auto& tiny = entry("whisper-tiny");
  EXPECT_EQ(models::download_url(tiny, "http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/ggerganov/whisper.cpp/resolve/" + std::string(tiny.revision) + "/ggml-tiny.bin");
}

// Parses the argument structures directly, without a context or router.
TEST(ModelArgs, ConsentDefaultsToFalseAndIdIsRequired) {
  auto args = contracts::json::from_text<models::ModelDownloadArgs>(R"({"id":"whisper-tiny"})");
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->consent);
  // A repeated key is refused; neither value wins.
  EXPECT_FALSE(contracts::json::from_text<models::ModelIdArg>(R"({"id":"a","id":"b"})"));
  auto wrong = contracts::json::from_text<models::ModelIdArg>("\"whisper-tiny\"");
  ASSERT_FALSE(wrong);
  // At this level the structure's name is in the message itself. Through the router the same kind
  // of error shows a general message and the name moves to the detail.
  EXPECT_NE(wrong.error().message.find("struct ModelIdArg"), std::string::npos) << wrong.error().message;
}

}  // namespace

}  // namespace model_commands_test
