// The diagnostics report on a real database: its exact text, the scrub of folders and personal
// data, and the saved file.
#include <fstream>
#include <sstream>

#include "core/audit/audit.hpp"
#include "privacy/diagnostics.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace diagnostics_test {

namespace {

namespace fs = std::filesystem;
namespace diag = privacy::diagnostics;
namespace cap = contracts::capability;
using privacy_test::PrivacyCommandsTest;

// The platform that the expected texts are built on. ffmpeg_version stays unset, which the report
// prints as "no encontrado", and 16 * 1073741824 bytes print as "16.0 GiB". Changing a value here
// means changing the exact-text test too.
cap::PlatformReport fixture_platform() {
  cap::PlatformReport p;
  p.host = cap::HostKind::BrowserDev;
  p.os = "linux";
  p.os_version = "6.1";
  p.arch = "x86_64";
  p.display_server = "wayland";
  p.cpu_cores = 8;
  p.ram_bytes = 16LL * 1073741824;
  p.profile = cap::HardwareProfile::Acelerado;
  p.app_version = "1.0.0";
  p.capabilities = {{"keychain", "Llavero", cap::Availability::Available, "", std::nullopt},
                    {"tools.ffmpeg", "FFmpeg", cap::Availability::MissingRequirement, "", std::nullopt}};
  return p;
}

class DiagnosticsTest : public PrivacyCommandsTest {
 protected:
  // Passes a fixed timestamp, so the text depends only on the database and the platform. A failed
  // report is recorded by EXPECT_TRUE and becomes an empty string, so callers can search the
  // result without checking it first.
  std::string raw(const cap::PlatformReport& p = fixture_platform()) {
    auto text = diag::raw_report(*ctx_, p, "2025-03-07T09:05:02.5Z");
    EXPECT_TRUE(text) << (text ? "" : text.error().display());
    return text ? *text : std::string();
  }
  // The lines from `heading` up to the next empty line.
  static std::string section(const std::string& text, const std::string& heading) {
    // The newline is part of the search, so a heading matches only when it ends its line.
    auto at = text.find(heading + "\n");
    if (at == std::string::npos) return "<no section>";
    auto end = text.find("\n\n", at);
    // The length keeps the last line's newline. With "abc" as heading and "abc\nxy\n\n" as text,
    // the blank line is found at 6, the copy starts at 4 and takes 6 - 0 - 3 = 3 characters,
    // "xy\n". A heading followed directly by a blank line gives an empty string, which differs
    // from "<no section>".
    return text.substr(at + heading.size() + 1, end == std::string::npos ? std::string::npos : end - at - heading.size());
  }
  // Builds the expected lines from the live row counts, so rows that the fixture itself creates do
  // not break the exact-text test. The order of the tables is part of the expectation.
  std::string counts_block() {
    std::string out;
    for (const char* t : {"projects", "content_pieces", "recording_sessions", "scripts", "sources", "claims",
                          "privacy_findings", "ai_providers"}) {
      out += diag::pad(t, 28) + " " + std::to_string(count(t)) + "\n";
    }
    return out;
  }
  // error_sql is pasted in as an SQL expression, so callers pass NULL or a literal with its own
  // single quotes. The same time is stored as creation and finish.
  void job(const std::string& kind, const std::string& state, const std::string& error_sql, const std::string& at) {
    // Static, so ids stay unique over all calls in the process, whichever test makes them.
    static int n = 0;
    sql("INSERT INTO jobs(id, kind, class, title, state, error, created_at, finished_at) VALUES ('j" +
        std::to_string(++n) + "', '" + kind + "', 'LIGHT', 't', '" + state + "', " + error_sql + ", '" + at + "', '" +
        at + "')");
  }
};

TEST_F(DiagnosticsTest, ExactTextOfAnEmptyDatabase) {
  // With no rows, the two job sections print a placeholder while the audit section stays empty
  // under its heading. Names are padded to 28 characters plus one space, so "keychain" (8) is
  // followed by 21 spaces.
  const std::string expected =
      "Lumivale · informe de diagnóstico\n"
      "Generado: 2025-03-07T09:05:02.5Z\n"
      "\n"
      "== Plataforma ==\n"
      "Versión: 1.0.0\n"
      "Sistema: linux 6.1 (x86_64)\n"
      "Servidor gráfico: wayland\n"
      "CPU: 8 núcleos · RAM: 16.0 GiB · Perfil: Acelerado\n"
      "FFmpeg: no encontrado\n"
      "Anfitrión: navegador (modo de desarrollo)\n"
      "\n"
      "== Capacidades ==\n"
      "keychain                     Disponible\n"
      "tools.ffmpeg                 Falta un requisito\n"
      "\n"
      "== Trabajos (por tipo y estado) ==\n"
      "(sin trabajos)\n"
      "\n"
      "== Errores de trabajos (códigos) ==\n"
      "(ninguno)\n"
      "\n"
      "== Red (últimas decisiones del cortafuegos, agregadas) ==\n"
      "Modo sin conexión: desactivado\n"
      "\n"
      "== Auditoría (recuento por tipo) ==\n"
      "\n"
      "== Datos ==\n" +
      counts_block() +
      "Integridad de la base de datos: correcta\n"
      "Almacén de secretos: memory\n"
      "\n"
      "Este informe no incluye títulos, textos, medios, claves ni nombres de archivo de tus proyectos.\n";
  EXPECT_EQ(raw(), expected);
}

TEST_F(DiagnosticsTest, PlatformFigures) {
  struct Case {
    std::int64_t ram;
    std::optional<std::string> ffmpeg;
    const char* cpu_line;
    const char* ffmpeg_line;
  };
  // 1073741824 / 20 * 19 is integer arithmetic: 53687091 * 19 = 1020054729, a hair under 0.95 GiB,
  // so one decimal gives 0.9 and not 1.0. The first row is 8 GiB plus half a GiB, hence 8.5. The
  // version "n" shows that the FFmpeg text is printed as it comes.
  const Case cases[] = {
      {8LL * 1073741824 + 536870912, "6.0", "CPU: 8 núcleos · RAM: 8.5 GiB · Perfil: Acelerado\n", "FFmpeg: 6.0\n"},
      {0, std::nullopt, "CPU: 8 núcleos · RAM: 0.0 GiB · Perfil: Acelerado\n", "FFmpeg: no encontrado\n"},
      {1073741824 / 20 * 19, "n", "CPU: 8 núcleos · RAM: 0.9 GiB · Perfil: Acelerado\n", "FFmpeg: n\n"},
  };
  for (const auto& c : cases) {
    auto p = fixture_platform();
    p.ram_bytes = c.ram;
    p.ffmpeg_version = c.ffmpeg;
    auto text = raw(p);
    EXPECT_NE(text.find(c.cpu_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.ffmpeg_line), std::string::npos) << text;
  }
}

TEST_F(DiagnosticsTest, JobsAndTheirErrorCodes) {
  // Two jobs of equal kind and state must merge into one line with the number 2. Being DONE, they
  // must not appear among the errors.
  job("render.export", "DONE", "NULL", "2025-01-01T00:00:00Z");
  job("render.export", "DONE", "NULL", "2025-01-01T00:00:01Z");
  const std::string long_kind = "analysis.transcript_long_kind_name";  // over 28 characters
  // The message holds a path on purpose: only the code may reach the report, which the last check
  // of this test confirms.
  job(long_kind, "FAILED", "'{\"code\":\"DISK_FULL\",\"message\":\"ruta /secreta\"}'", "2025-02-01T00:00:05Z");
  // From here on no job has a usable code: the key is missing, the text is not JSON, the JSON is a
  // bare string, the column is NULL, or the code is a number. Each must print DESCONOCIDO and none
  // may make the report fail.
  job("a", "FAILED", "'{\"message\":\"x\"}'", "2025-02-01T00:00:04Z");
  job("b", "FAILED", "'not json'", "2025-02-01T00:00:03Z");
  job("c", "FAILED", "'\"DISK_FULL\"'", "2025-02-01T00:00:02Z");
  job("d", "FAILED", "NULL", "2025-02-01T00:00:01Z");
  job("e", "FAILED", "'{\"code\":7}'", "2025-02-01T00:00:00Z");
  const std::string text = raw();
  // Counts are ordered by kind, so the long name falls between "a" and "b". At 34 characters it
  // exceeds the column and is kept whole, followed by a single space.
  EXPECT_EQ(section(text, "== Trabajos (por tipo y estado) =="),
            diag::pad("a", 28) + " FAILED       1\n" + diag::pad("analysis.transcript_long_kind_name", 28) +
                " FAILED       1\n" + diag::pad("b", 28) + " FAILED       1\n" + diag::pad("c", 28) +
                " FAILED       1\n" + diag::pad("d", 28) + " FAILED       1\n" + diag::pad("e", 28) +
                " FAILED       1\n" + diag::pad("render.export", 28) + " DONE         2\n");
  // Errors are ordered by time, newest first, so the long kind (second 05) leads and "e" (second
  // 00) closes.
  EXPECT_EQ(section(text, "== Errores de trabajos (códigos) =="),
            long_kind + " DISK_FULL\n" + diag::pad("a", 28) + " DESCONOCIDO\n" + diag::pad("b", 28) +
                " DESCONOCIDO\n" + diag::pad("c", 28) + " DESCONOCIDO\n" + diag::pad("d", 28) + " DESCONOCIDO\n" +
                diag::pad("e", 28) + " DESCONOCIDO\n");
  EXPECT_EQ(text.find("/secreta"), std::string::npos);
}

TEST_F(DiagnosticsTest, OnlyTheFiftyLatestFailedJobs) {
  for (int i = 0; i < 60; ++i) {
    char at[32];
    // Two-digit minutes make text order equal to time order, from 00 for k0 to 59 for k59. The 20
    // characters and the terminator fit in the buffer.
    std::snprintf(at, sizeof at, "2025-02-01T00:%02d:00Z", i);
    job("k" + std::to_string(i), "FAILED", "'{\"code\":\"IO\"}'", at);
  }
  const std::string errors = section(raw(), "== Errores de trabajos (códigos) ==");
  std::string expected;
  // The 50 newest of 60 are k59 down to k10; k0 to k9 are the oldest and must be left out.
  for (int i = 59; i >= 10; --i) expected += diag::pad("k" + std::to_string(i), 28) + " IO\n";
  EXPECT_EQ(errors, expected);
}

TEST_F(DiagnosticsTest, NetworkAuditAndIntegrity) {
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  // These three rows differ only in their id, so the report must fold them into one line ending in
  // 3.
  for (int i = 0; i < 3; ++i) {
    sql("INSERT INTO egress_log(id, at, category, host, method, path, verdict, origin) VALUES ('e" + std::to_string(i) +
        "', 'x', 'AI_TEXT', 'api.anthropic.com', 'POST', '/', 'BLOCKED_OFFLINE_MODE', 'ai')");
  }
  sql("INSERT INTO egress_log(id, at, category, host, method, path, verdict, origin) VALUES "
      "('e9', 'x', 'BIBLIOGRAPHY', 'eutils.ncbi.nlm.nih.gov', 'GET', '/', 'ALLOWED', 'evidence')");
  // USER_APPROVED is recorded first and more often, yet CONSENT_GRANTED is expected first, so
  // neither insertion order nor frequency decides the order of the section.
  ASSERT_TRUE(core::audit::record(*ctx_->db, contracts::events::AuditKind::UserApproved, std::nullopt, "s", {}));
  ASSERT_TRUE(core::audit::record(*ctx_->db, contracts::events::AuditKind::UserApproved, std::nullopt, "s", {}));
  ASSERT_TRUE(core::audit::record(*ctx_->db, contracts::events::AuditKind::ConsentGranted, std::nullopt, "s", {}));
  // A foreign-key violation that integrity_check alone does not see.
  sql("PRAGMA foreign_keys = OFF; CREATE TABLE diag_parent(id INTEGER PRIMARY KEY); "
      "CREATE TABLE diag_child(pid INTEGER REFERENCES diag_parent(id)); INSERT INTO diag_child VALUES (7); "
      "PRAGMA foreign_keys = ON;");

  const std::string text = raw();
  EXPECT_EQ(section(text, "== Red (últimas decisiones del cortafuegos, agregadas) =="),
            "Modo sin conexión: activado\n" + diag::pad("AI_TEXT", 14) + " " + diag::pad("api.anthropic.com", 34) +
                " " + diag::pad("BLOCKED_OFFLINE_MODE", 22) + " 3\n" + diag::pad("BIBLIOGRAPHY", 14) + " " +
                diag::pad("eutils.ncbi.nlm.nih.gov", 34) + " " + diag::pad("ALLOWED", 22) + " 1\n");
  EXPECT_EQ(section(text, "== Auditoría (recuento por tipo) =="),
            diag::pad("CONSENT_GRANTED", 28) + " 1\n" + diag::pad("USER_APPROVED", 28) + " 2\n");
  EXPECT_NE(text.find("Integridad de la base de datos: CON ERRORES\n"), std::string::npos);
  EXPECT_FALSE(diag::database_sound(*ctx_->db));
}

TEST_F(DiagnosticsTest, UncountableTablesShowMinusOneAndQueryFailuresFail) {
  // A table that cannot be counted costs only its own figure: the report still succeeds and shows
  // -1.
  sql("DROP TABLE ai_providers");
  EXPECT_NE(raw().find(diag::pad("ai_providers", 28) + " -1\n"), std::string::npos);
  // The network section has no such fallback. Without its table the whole report is an error,
  // whose message is the general database text and does not name the table.
  sql("DROP TABLE egress_log");
  auto text = diag::raw_report(*ctx_, fixture_platform(), "x");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, contracts::ErrorCode::Database);
  EXPECT_EQ(text.error().message, "Error en la base de datos local.");
}

TEST(DiagnosticsText, PaddingCountsCharacters) {
  // "señal" is 5 characters but 6 bytes in UTF-8. Padding by bytes would add one space instead of
  // two and shift the columns. Text longer than the width is never cut.
  EXPECT_EQ(diag::pad("señal", 7), "señal  ");
  EXPECT_EQ(diag::pad("abcdef", 3), "abcdef");
  EXPECT_EQ(diag::pad("", 2), "  ");
  // The name keeps the 14 digits up to the seconds; the fraction is dropped, so both forms give
  // the same file name.
  EXPECT_EQ(diag::diagnostics_file_name("2025-03-07T09:05:02.123456Z"), "lumivale-diagnostico-20250307090502.txt");
  EXPECT_EQ(diag::diagnostics_file_name("2025-03-07T09:05:02Z"), "lumivale-diagnostico-20250307090502.txt");
}

TEST(DiagnosticsScrub, Table) {
  privacy::scanner::LocalScanner scanner(std::string(64, 's'));
  const std::string data = "/home/ana/.local/share/lumivale";
  struct Case {
    const char* name;
    privacy::diagnostics::HomeEnv env;
    std::string text;
    std::string expected;
    std::uint32_t count;
  };
  // In the first row the data folder lies inside home, so it has to be replaced before home is;
  // otherwise it would turn into "~/.local/share/lumivale". Two folders and one home make 3. A
  // home under four bytes is ignored, and USERPROFILE counts only when HOME is absent. The date is
  // neither redacted nor counted, unlike the DNI.
  const Case cases[] = {
      {"data folder inside home", {"/home/ana", std::nullopt}, "a " + data + "/x b /home/ana/y " + data,
       "a <carpeta de datos>/x b ~/y <carpeta de datos>", 3},
      {"USERPROFILE without HOME", {std::nullopt, "C:\\Users\\ana"}, "en C:\\Users\\ana\\x", "en ~\\x", 1},
      {"HOME wins over USERPROFILE", {"/home/ana", "/home/otra"}, "/home/otra", "/home/otra", 0},
      {"neither", {std::nullopt, std::nullopt}, "/home/ana", "/home/ana", 0},
      {"three-byte home", {"/ab", std::nullopt}, "/ab/c /ab", "/ab/c /ab", 0},
      {"four-byte home", {"/abc", std::nullopt}, "/abc/c", "~/c", 1},
      {"low and critical detections", {std::nullopt, std::nullopt}, "12/05/2023 y DNI 12345678Z",
       "12/05/2023 y DNI [DNI/NIE]", 1},
  };
  for (const auto& c : cases) {
    auto [text, count] = diag::scrub(scanner, data, c.env, c.text);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
  // A dismissed datum is counted but left in place.
  auto items = scanner.analyze("x", "y", "DNI 12345678Z");
  ASSERT_EQ(items.size(), 1u);
  // This must stay after the table: the last row there expects the same DNI to be redacted by this
  // same scanner.
  scanner.remember_dismissed(items[0].fingerprint);
  auto [text, count] = diag::scrub(scanner, data, {}, "DNI 12345678Z");
  EXPECT_EQ(text, "DNI 12345678Z");
  EXPECT_EQ(count, 1u);
}

TEST(DiagnosticsScrub, HeaderKeepsItsTimestamp) {
  privacy::scanner::LocalScanner scanner(std::string(64, 's'));
  // A fraction of a second that reads as a mobile number stays; the same digits below are redacted.
  const std::string header = "Lumivale · informe de diagnóstico\nGenerado: 2026-12-17T09:05:02.612345678Z\n\n";
  // The count of 2 is the mobile number in the body plus the data folder; the equal digits in the
  // header do not add to it.
  auto [text, count] = diag::scrub_report(scanner, "/datos", {}, header + "Móvil 612345678 en /datos\n");
  EXPECT_EQ(text.rfind(header, 0), 0u) << text;
  // The search starts after the header, because the header legitimately still contains these
  // digits.
  EXPECT_EQ(text.find("612345678", header.size()), std::string::npos) << text;
  EXPECT_NE(text.find("<carpeta de datos>"), std::string::npos) << text;
  EXPECT_EQ(count, 2u);
}

TEST_F(DiagnosticsTest, CommandsReportAndSave) {
  auto report = ok("privacy.diagnostics");
  const std::string text = report["text"];
  const std::string generated = report["generated_at"];
  // rfind with position 0 tests for a prefix: the text must open with the title and the same time
  // that the command returns in its own field.
  EXPECT_EQ(text.rfind("Lumivale · informe de diagnóstico\nGenerado: " + generated + "\n\n", 0), 0u) << text;
  EXPECT_TRUE(report["redactions"].is_number_unsigned());
  EXPECT_EQ(text.find(dir_.string()), std::string::npos);

  auto saved = ok("privacy.diagnostics_save");
  const fs::path path = saved.get<std::string>();
  // The command returns a resolved path, so the exports folder is made canonical before the two
  // are compared.
  EXPECT_EQ(path.parent_path(), fs::canonical(ctx_->paths->exports_dir));
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string body = content.str();
  // The name carries the digits of the very report written into the file.
  const std::string stamp = body.substr(body.find("Generado: ") + 10, 19);
  EXPECT_EQ(path.filename(), diag::diagnostics_file_name(stamp));
  EXPECT_NE(body.find("Este informe no incluye"), std::string::npos);
  EXPECT_EQ(body.back(), '\n');
}

}  // namespace

}  // namespace diagnostics_test
