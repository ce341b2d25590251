// The export commands on a real context and database file: the references text through the
// command router, and the dossier export with a fake piece review, read back from disk (sizes and
// hashes, pdftotext, libzip).
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/platform/platform.hpp"
#include "core/projects/projects.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/temp_dir.hpp"
#include "evidence/db.hpp"
#include "evidence/export/commands.hpp"
#include "evidence/register.hpp"

namespace export_commands_test {

namespace {

namespace ev = contracts::evidence;
namespace fs = std::filesystem;
using contracts::ErrorCode;
using evidence::DossierFormat;

// Runs the reference export through the command router and the dossier export by direct call, on a
// real context and database in a temporary folder. The base fixture opens the context. The derived
// one stores a project, a piece, sources, a span and a review event, and supplies the piece review
// through callbacks that record their calls. Exported files are read back with independent tools,
// so the checks rest on the bytes on disk. The stored rows and the in-memory report must agree on
// their ids, because the export combines both.
ev::SourceRecord source(std::string id, std::string family, std::string title) {
  ev::SourceRecord s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.authors = {ev::Author{std::move(family), std::string("Ana"), std::nullopt}};
  s.journal = "Rev Esp";
  s.year = 2021;
  s.last_checked_at = "2025-03-01T00:00:00Z";
  s.retrieved_at = s.last_checked_at;
  return s;
}

// Binary mode keeps the bytes as they are on disk, which the size and hash comparisons rely on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An independent hash to hold against the reported one. Each byte gives two digits, high half
// first: 0xAF becomes 'af'.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Returns what the command wrote to its standard output, or an empty string if it could not be
// started. The exit status is ignored, so callers add '2>&1' to get the tool's error text into the
// test message.
std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::context::InitOptions options;
    options.data_dir = dir_.path() / "datos";
    // Secrets are kept in memory, so the test does not touch a real secret store.
    options.secrets = std::make_shared<core::secrets::MemorySecretStore>();
    auto ctx = core::context::AppContext::init(options);
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use ctx_ without
    // checking it.
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
  }

  void put_source(const ev::SourceRecord& s) { ASSERT_TRUE(ctx_->store->put(s)); }

  // Registers the whole evidence area on a fresh router for each call, so the argument text goes
  // through the same parsing and dispatch as a real command.
  contracts::Result<nlohmann::json> run_command(std::string_view name, std::string_view args) {
    core::router::CommandRouter router;
    evidence::register_area(ctx_, router);
    return router.dispatch(ctx_, name, args);
  }

  // Declared before ctx_ and therefore destroyed after it: the context lets go of its database
  // before the folder object ends.
  test_support::TempDir dir_{"lumivale-export"};
  std::shared_ptr<core::context::AppContext> ctx_;
};

TEST_F(ExportCommands, ReferencesExportThroughTheRouter) {
  put_source(source("s-b", "Bravo", "Beta trial"));
  put_source(source("s-a", "Abad", "Alpha trial"));

  // The ids test several rules at once: a repeated id is exported twice, ' s-a' is not trimmed and
  // so counts as missing, and the unknown 'extra' field is ignored.
  auto v = run_command("evidence.references_export",
                       R"({"source_ids":["s-b","nope","s-a"," s-a","s-b"],"format":"VANCOUVER","extra":1})");
  ASSERT_TRUE(v) << v.error().log_text();
  // The output is ordered by author and not by request: Abad is first although 's-b' was asked for
  // first.
  EXPECT_EQ((*v)["text"],
            "1. Abad A. Alpha trial. Rev Esp. 2021.\n2. Bravo A. Beta trial. Rev Esp. 2021.\n"
            "3. Bravo A. Beta trial. Rev Esp. 2021.");
  EXPECT_EQ((*v)["count"], 3);
  // Missing ids are reported in request order, spaces included, and do not make the command fail.
  EXPECT_EQ((*v)["missing"], (nlohmann::json{"nope", " s-a"}));

  auto bib = run_command("evidence.references_export", R"({"source_ids":["s-b","s-b"],"format":"BIBTEX"})");
  ASSERT_TRUE(bib);
  const std::string text = (*bib)["text"];
  EXPECT_NE(text.find("@article{bravo2021beta,\n"), std::string::npos);
  // The second copy of the same source would get the same citation key, so a 'b' is appended to
  // keep the keys distinct.
  EXPECT_NE(text.find("@article{bravo2021betab,\n"), std::string::npos);

  auto ris = run_command("evidence.references_export", R"({"source_ids":["s-a"],"format":"RIS"})");
  ASSERT_TRUE(ris);
  // The 27 characters are 10 for the type line, 2 for CR LF and 15 for the author line, so this
  // also pins the line ending.
  EXPECT_EQ(std::string((*ris)["text"]).substr(0, 27), "TY  - JOUR\r\nAU  - Abad, Ana");

  auto empty = run_command("evidence.references_export", R"({"source_ids":[],"format":"RIS"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (nlohmann::json{{"count", 0}, {"missing", nlohmann::json::array()}, {"text", ""}}));

  // Three ways to break the arguments: a format in lower case, a missing format, and a string
  // where a list is expected. They share one code and message.
  for (const char* bad : {R"({"source_ids":["s-a"],"format":"ris"})", R"({"source_ids":["s-a"]})",
                          R"({"source_ids":"s-a","format":"RIS"})"}) {
    auto r = run_command("evidence.references_export", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.");
  }
}

TEST_F(ExportCommands, ReferencesExportFailsOnAnUnreadableRow) {
  put_source(source("s-a", "Abad", "Alpha"));
  {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    // Replaces the stored JSON with one whose id is a number, so the row exists but can't be read
    // as a source. The inner block returns the connection to the pool before the command runs.
    ASSERT_TRUE((*lease)->exec_script("UPDATE sources SET data = '{\"id\":1}' WHERE id = 's-a'"));
  }
  auto r = run_command("evidence.references_export", R"({"source_ids":["s-a"],"format":"RIS"})");
  ASSERT_FALSE(r);
  // A damaged row fails the whole export. It is not listed as missing, which would hide that the
  // data exists.
  EXPECT_EQ(r.error().code, ErrorCode::Integrity);
}

// A piece with two claims, two stored sources (one cited twice), one source id that is no longer
// stored, a quoted span, and a review event the report may count as approval.
class DossierExport : public ExportCommands {
 protected:
  void SetUp() override {
    // The base must run first because everything below needs ctx_.
    ExportCommands::SetUp();
    auto project = core::projects::create(*ctx_->db, *ctx_->paths, "Cardio", "", std::nullopt, std::nullopt);
    ASSERT_TRUE(project) << project.error().log_text();
    project_ = *project;
    // The last eight characters, '89abcdef', reappear in the folder name that folder() expects.
    piece_.id = "0190a1b2-c3d4-7e5f-8a6b-012389abcdef";
    piece_.project_id = project_.id;
    piece_.title = "Sal y presión";
    piece_.created_at = piece_.updated_at = "2025-03-01T00:00:00Z";
    ASSERT_TRUE(evidence::db::put_piece(*ctx_, piece_));
    put_source(source("s-z", "Zeta", "Zeta trial"));
    put_source(source("s-a", "Abad", "Alpha trial"));
    ASSERT_TRUE(ctx_->store->put(
        ev::EvidenceSpan{"span-1", "s-a", ev::SpanLocation::Abstract, "reduce la presión", {}, {}, true, "x"}));
    ev::ReviewEvent event;
    event.id = "event-1";
    event.piece_id = piece_.id;
    event.reviewer_name = "Dra. Ruiz";
    event.signature = "0123456789abcdef0123";
    event.content_hash = "feedfacecafebeef";
    event.signed_at = "2025-03-02T09:00:00Z";
    ASSERT_TRUE(ctx_->store->put(event));

    report_.piece_id = piece_.id;
    report_.generated_at = "2025-03-04T05:06:07Z";
    // The approval has two halves: this flag in the report and the id below, which must lead to a
    // stored event.
    report_.human_approved = true;
    report_.last_review_event_id = "event-1";
    ev::Claim c;
    c.text = "La sal sube la presión.";
    // The first link can be resolved in full. The second names a source and a span that are not
    // stored, to exercise the placeholder.
    c.links = {ev::ClaimLink{"s-a", std::string("span-1"), ev::EvidenceRelation::Supports, 1},
               ev::ClaimLink{"gone", std::string("span-missing"), ev::EvidenceRelation::Context, 1}};
    // The same claim twice, which gives a claim count of 2 while the cited source is still
    // numbered once.
    report_.claims = {c, c};
    source_ids_ = {"s-z", "gone", "s-a"};
  }

  // Stands in for the real piece review. The callbacks keep a pointer to the fixture and read its
  // members when called, so a test can change report_ or build_error_ beforehand and inspect
  // calls_ afterwards.
  evidence::DossierReview review() {
    evidence::DossierReview r;
    r.build = [this](std::string_view id) -> contracts::Result<evidence::PieceReview> {
      calls_.push_back("build:" + std::string(id));
      if (build_error_) return contracts::fail(*build_error_);
      return evidence::PieceReview{report_, source_ids_};
    };
    r.companion = [this](std::string_view id) -> contracts::Result<contracts::traits::CompanionReferences> {
      calls_.push_back("companion:" + std::string(id));
      return contracts::traits::CompanionReferences{{}, coi_, {}};
    };
    return r;
  }

  contracts::Result<evidence::DossierExportResult> export_(std::vector<DossierFormat> formats) {
    return evidence::dossier_export(*ctx_, review(), evidence::DossierExportArgs{piece_.id, std::move(formats)});
  }

  fs::path folder() const {
    return fs::path(project_.root_dir) / "documentos" / "Dossier Sal y presión [89abcdef]";
  }

  contracts::Project project_;
  contracts::ContentPiece piece_;
  ev::ReviewReport report_;
  std::vector<std::string> source_ids_;
  std::vector<std::string> coi_{"Sin conflictos."};
  std::optional<contracts::AppError> build_error_;
  std::vector<std::string> calls_;
};

TEST_F(DossierExport, WritesEachFormatOnceInRequestOrderAndReportsSizesAndHashes) {
  // Six requested formats with repeats reduce to four files, kept in order of first appearance:
  // docx, pdf, ris, bibtex.
  auto r = export_({DossierFormat::Docx, DossierFormat::Pdf, DossierFormat::Docx, DossierFormat::Ris,
                    DossierFormat::Bibtex, DossierFormat::Pdf});
  ASSERT_TRUE(r) << r.error().log_text();
  // The review and the companion references are fetched once for the whole export, not once per
  // format.
  EXPECT_EQ(calls_, (std::vector<std::string>{"build:" + piece_.id, "companion:" + piece_.id}));
  // The result gives the resolved path, so the expected folder is made canonical too; a temporary
  // directory may lie behind a symbolic link.
  EXPECT_EQ(r->dir, fs::canonical(folder()).string());
  // Three source ids were given, but 'gone' is not stored and does not count.
  EXPECT_EQ(r->references, 2u);
  EXPECT_EQ(r->claims, 2u);
  ASSERT_EQ(r->files.size(), 4u);
  const std::vector<std::pair<DossierFormat, std::string>> expected{{DossierFormat::Docx, "dossier.docx"},
                                                                    {DossierFormat::Pdf, "dossier.pdf"},
                                                                    {DossierFormat::Ris, "referencias.ris"},
                                                                    {DossierFormat::Bibtex, "referencias.bib"}};
  // Size and hash are recomputed from the file on disk, so they must describe the final bytes.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& f = r->files[i];
    EXPECT_EQ(f.format, expected[i].first);
    EXPECT_EQ(f.path, (fs::path(r->dir) / expected[i].second).string());
    const std::string bytes = read_file(f.path);
    EXPECT_EQ(f.size_bytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(f.sha256, sha256_hex(bytes));
  }

  // The references: the missing source is neither numbered nor exported.
  const std::string ris = read_file(r->files[2].path);
  EXPECT_NE(ris.find("AU  - Abad, Ana\r\n"), std::string::npos);
  // Author order again, although 's-z' comes first in source_ids_.
  EXPECT_LT(ris.find("Abad"), ris.find("Zeta"));
  EXPECT_EQ(ris.find("gone"), std::string::npos);

  // The PDF read back by poppler.
  const std::string text = run("pdftotext -enc UTF-8 '" + r->files[1].path + "' - 2>&1");
  EXPECT_NE(text.find("Dossier de evidencia — Sal y presión"), std::string::npos) << text;
  EXPECT_NE(text.find("Generado el 2025-03-04 con Lumivale " + std::string(core::platform::kAppVersion)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Revisión humana: aprobada por Dra. Ruiz el 2025-03-02"), std::string::npos) << text;
  EXPECT_NE(text.find("Evidencia [1]: respalda."), std::string::npos);
  EXPECT_NE(text.find("«reduce la presión» (resumen, extracto literal comprobado)"), std::string::npos);
  EXPECT_NE(text.find("Evidencia [fuente no disponible]: contexto."), std::string::npos);
  EXPECT_NE(text.find("Referencias (2)"), std::string::npos);
  EXPECT_NE(text.find("• Sin conflictos."), std::string::npos);
  const std::string info = run("pdfinfo '" + r->files[1].path + "' 2>&1");
  // The title must also be in the document properties, which pdfinfo reads, and not just on the
  // page.
  EXPECT_NE(info.find(" Dossier de evidencia — Sal y presión\n"), std::string::npos) << info;

  // The DOCX read back by libzip.
  int error = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive and refuse to open it
  // if they fail.
  zip_t* za = zip_open(r->files[0].path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(za, nullptr) << error;
  // The position matters as well as the count: the main document is read below by its index, 2.
  ASSERT_EQ(zip_get_num_entries(za, 0), 3);
  EXPECT_STREQ(zip_get_name(za, 2, 0), "word/document.xml");
  zip_stat_t st;
  zip_stat_index(za, 2, 0, &st);
  // The buffer takes the uncompressed size from the entry's record, so a single read can hold the
  // whole document.
  std::string xml(st.size, '\0');
  zip_file_t* zf = zip_fopen_index(za, 2, 0);
  zip_fread(zf, xml.data(), st.size);
  zip_fclose(zf);
  zip_close(za);
  EXPECT_NE(xml.find("Afirmaciones (2)"), std::string::npos);
  EXPECT_NE(xml.find("[2] Zeta A. Zeta trial. Rev Esp. 2021."), std::string::npos);

  // Unchanged data: the same DOCX bytes again.
  auto again = export_({DossierFormat::Docx});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->files.size(), 1u);
  // Equal hashes mean that nothing in the DOCX depends on the moment of the export. The date it
  // prints comes from the report, which is fixed here.
  EXPECT_EQ(again->files[0].sha256, r->files[0].sha256);
  EXPECT_TRUE(fs::exists(r->files[1].path)) << "the earlier PDF stays";
}

TEST_F(DossierExport, ApprovalNeedsTheStoredEvent) {
  // The report still says approved and still names this event, but the row is gone.
  ASSERT_TRUE(ctx_->store->remove<ev::ReviewEvent>("event-1"));
  auto r = export_({DossierFormat::Docx});
  ASSERT_TRUE(r) << r.error().log_text();
  int error = 0;
  zip_t* za = zip_open(r->files[0].path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  zip_stat_t st;
  zip_stat_index(za, 2, 0, &st);
  std::string xml(st.size, '\0');
  zip_file_t* zf = zip_fopen_index(za, 2, 0);
  zip_fread(zf, xml.data(), st.size);
  zip_fclose(zf);
  zip_close(za);
  // The export succeeds and falls back to the line for no current approval, so the flag alone
  // can't produce a signed dossier.
  EXPECT_NE(xml.find("Revisión humana: SIN APROBACIÓN VIGENTE para el contenido actual."), std::string::npos);
  EXPECT_NE(xml.find("• Sin conflictos."), std::string::npos);
}

TEST_F(DossierExport, FailuresAndFolderNames) {
  auto none = export_({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(none.error().message, "Elige al menos un formato.");
  // An empty format list is refused before the review is built.
  EXPECT_TRUE(calls_.empty());

  auto missing = evidence::dossier_export(*ctx_, review(), {"no-such-piece", {DossierFormat::Pdf}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);

  build_error_ = contracts::AppError::internal("review");
  auto failed = export_({DossierFormat::Pdf});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "review");
  // The review is built before the folder is created, so a failed review leaves nothing on disk.
  EXPECT_FALSE(fs::exists(folder()));
  // Cleared so that the last export below gets past the review and fails on the folder instead.
  build_error_.reset();

  // An empty title gets a fixed replacement, and an id shorter than eight characters is used
  // whole.
  EXPECT_EQ(evidence::dossier_folder_name("", "abc"), "Dossier sin-titulo [abc]");
  // The slash would split the name into two folders, so it becomes a dash. Only the last eight
  // characters of the id are kept.
  EXPECT_EQ(evidence::dossier_folder_name("a/b", "0123456789"), "Dossier a-b [23456789]");
  std::string long_title;
  // 'ñ' takes two bytes in UTF-8, so the title has 240 bytes, and the two emoji add 8. With
  // 'Dossier ' (8) and the id suffix (11) the name would reach 267 bytes, over the 255 that common
  // file systems allow.
  for (int i = 0; i < 120; ++i) long_title += "ñ";
  const std::string name =
      evidence::dossier_folder_name(long_title + "😀😀", "0190a1b2-c3d4-7e5f-8a6b-012389abcdef");
  EXPECT_LE(name.size(), 255u);
  // The title is what gets shortened: the id suffix must survive whole, since it tells apart
  // pieces whose titles are equal or cut to the same text.
  EXPECT_EQ(name.substr(name.size() - 11), " [89abcdef]");
  EXPECT_EQ(name.substr(0, 8), "Dossier ");

  // A project folder outside every authorised root is refused before anything is written.
  {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    // Moves the stored project folder outside the authorised roots. The export must use the path
    // from the database and not the one created in SetUp.
    ASSERT_TRUE((*lease)->exec_script("UPDATE projects SET root_dir = '/elsewhere/cardio'"));
  }
  auto outside = export_({DossierFormat::Pdf});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, ErrorCode::PermissionDenied);
}

}  // namespace

}  // namespace export_commands_test
