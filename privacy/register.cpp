/*
 * Starts the privacy area: one LocalScanner is built from the stored salt and the remembered
 * decisions, leftovers of the last run are repaired, and the scanner and its services are handed
 * to the rest of the application. register_area drives the other functions in a fixed order and
 * returns the first database error it meets. The repairs come before the listener, the commands
 * and the job kinds, so these start on repaired data.
 */
#include "privacy/register.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "contracts/ids.hpp"
#include "core/commands/store_reads.hpp"
#include "core/log/log.hpp"
#include "core/proc/tools.hpp"
#include "core/settings/settings.hpp"
#include "privacy/commands.hpp"
#include "privacy/edl_listener.hpp"
#include "privacy/export_scan.hpp"
#include "privacy/finding_store.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/screen_reader.hpp"
#include "privacy/service.hpp"

namespace privacy {

namespace {

namespace cap = contracts::capability;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Statement;

// Counted in bytes. What new_salt returns must not be shorter, or ensure_salt would replace its
// own salt at each start and stored fingerprints would stop matching.
constexpr std::size_t kMinSaltLength = 32;

std::string new_salt() {
  std::string salt = contracts::ids::new_id() + contracts::ids::new_id();
  salt.erase(std::remove(salt.begin(), salt.end(), '-'), salt.end());
  return salt;
}

// `value` fills placeholder 1, so pass it exactly when the SQL holds one `?`. The count of changed
// rows is dropped; only failure is reported.
Status execute(core::store::Pool& pool, const std::string& sql, const std::optional<std::string>& value = {}) {
  auto n = core::store::detail::execute(pool, sql, [&](Statement& st) -> Status {
    if (value) return st.bind(1, *value);
    return {};
  });
  if (!n) return fail(std::move(n).error());
  return {};
}

// Reads the whole list before returning, so the select is finished and its lease out of scope when
// the caller begins to delete. A NULL id comes back as an empty string.
Result<std::vector<std::string>> ids_of(core::store::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, sql);
  if (!stmt) return fail(std::move(stmt).error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    ids.push_back(stmt->column_text(0).value_or(""));
  }
  return ids;
}

// Findings of AI requests: the requests lived in memory only and are gone with the last run.
Status remove_ai_request_findings(core::context::AppContext& ctx) {
  auto ids = ids_of(*ctx.db, "SELECT id FROM privacy_findings WHERE subject_type = 'ai_request'");
  if (!ids) return fail(std::move(ids).error());
  // Stops at the first failure with the earlier findings already removed; the next start selects
  // whatever is left and resumes there.
  for (const auto& id : *ids) {
    if (auto gone = ctx.store->remove<contracts::privacy::PrivacyFinding>(id); !gone) {
      return fail(std::move(gone).error());
    }
  }
  return {};
}

std::vector<cap::Capability> capabilities(const cap::Capability& ocr) {
  return {
      {"privacy.detector", "Detector local de datos personales", cap::Availability::Available,
       "Reglas y heurísticas en español e inglés (DNI/NIE, teléfonos, correos, direcciones, nombres por contexto, "
       "fechas, historia clínica, tarjeta sanitaria, combinaciones). No garantiza el anonimato.",
       "Expresiones regulares y heurísticas locales"},
      {"privacy.ner", "Reconocimiento de nombres con modelo local", cap::Availability::Unsupported,
       "Esta versión no incluye un modelo local de reconocimiento de entidades: los nombres se detectan por contexto "
       "y léxico, y pueden pasarse por alto.",
       std::nullopt},
      ocr,
  };
}


}  // namespace

Result<std::string> ensure_salt(core::store::Pool& pool) {
  auto text = core::settings::detail::get_text(pool, kSaltKey);
  if (!text) return fail(std::move(text).error());
  if (text->has_value()) {
    std::string salt;
    try {
      // Parsing comes first, so a stored 12345 is a JSON number and an error, not a five-character
      // bare salt; only text that fails to parse reaches the catch.
      auto value = nlohmann::json::parse(**text);
      if (!value.is_string()) {
        core::log::get("privacy")->error(
            "el ajuste {} no guarda un texto sino un valor JSON de tipo {}: se detiene el arranque para no dejar "
            "huérfanas las huellas guardadas; corrige o borra el ajuste",
            kSaltKey, value.type_name());
        return fail(AppError::from_json(std::string(kSaltKey) + ": se esperaba un texto y hay un valor de tipo " +
                                        value.type_name()));
      }
      salt = value.get<std::string>();
    } catch (const nlohmann::json::exception&) {
      salt = **text;  // a bare text, as older stores may hold
    }
    // A shorter salt falls through to a new one, and fingerprints made with the old salt no longer
    // match.
    if (salt.size() >= kMinSaltLength) return salt;
  }
  std::string salt = new_salt();
  // Stored before it is used: if saving fails, start-up fails too, rather than making fingerprints
  // with a salt the next start would not know.
  if (auto st = core::settings::set(pool, kSaltKey, salt); !st) return fail(std::move(st).error());
  return salt;
}

Result<std::vector<scanner::MemoryRow>> read_memory(core::store::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, "SELECT fingerprint, scope, resolution FROM privacy_memory");
  if (!stmt) return fail(std::move(stmt).error());
  std::vector<scanner::MemoryRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    // Columns fill MemoryRow by position, so the select list and this initialiser must change
    // together. Rows are not filtered here; LocalScanner::load_memory decides which ones count.
    rows.push_back({stmt->column_text(0).value_or(""), stmt->column_text(1).value_or(""),
                    stmt->column_text(2).value_or("")});
  }
  return rows;
}

cap::Capability ocr_capability(const std::optional<std::vector<std::string>>& languages,
                               const std::optional<std::filesystem::path>& program) {
  cap::Capability row{"ocr.local", "OCR local de fotogramas", cap::Availability::MissingRequirement,
                      "No se ha encontrado Tesseract. Instálalo (con el idioma «spa») para analizar texto en "
                      "pantalla; mientras tanto, revisa los fotogramas a mano.",
                      std::nullopt};
  // The row starts as missing and is corrected when a listing exists: a list without "spa", even
  // an empty one, gives Degraded. The program path is set independently, so a Tesseract that was
  // found but gave no listing is MissingRequirement with its path filled in.
  if (languages) {
    if (std::find(languages->begin(), languages->end(), "spa") != languages->end()) {
      row.availability = cap::Availability::Available;
      row.note =
          "OCR local con Tesseract (español e inglés) sobre fotogramas muestreados. Es preventivo: no detecta todo y "
          "exige revisión humana.";
    } else {
      row.availability = cap::Availability::Degraded;
      row.note = "Tesseract está instalado sin el idioma español («spa»): el reconocimiento de tildes y eñes será peor.";
    }
  }
  if (program) row.implementation = program->string();
  return row;
}

Status register_area(const std::shared_ptr<core::context::AppContext>& shared, core::router::CommandRouter& router) {
  auto& ctx = *shared;
  // Salt, scanner and the user's remembered decisions.
  auto salt = ensure_salt(*ctx.db);
  if (!salt) return fail(std::move(salt).error());
  auto local = std::make_shared<scanner::LocalScanner>(std::move(*salt));
  auto memory = read_memory(*ctx.db);
  if (!memory) return fail(std::move(memory).error());
  // Loaded before set_privacy publishes the scanner, so the first scan already honours earlier
  // decisions.
  local->load_memory(std::move(*memory));

  // What the last run left behind.
  if (auto st = remove_ai_request_findings(ctx); !st) return st;
  // Runs after the AI-request findings are removed, so any side rows they leave are orphans by now
  // and go too; the other order would keep them until the next start.
  if (auto st = execute(*ctx.db,
                        "DELETE FROM privacy_finding_meta WHERE finding_id NOT IN (SELECT id FROM privacy_findings)");
      !st) {
    return st;
  }
  if (auto st = execute(*ctx.db,
                        "DELETE FROM privacy_frame_tracks WHERE finding_id NOT IN (SELECT id FROM privacy_findings)");
      !st) {
    return st;
  }

  auto findings = std::make_shared<const service::PrivacyService>(local);
  ctx.services.set_privacy(local);

  // A rescan still RUNNING here belongs to an earlier run, because this run's commands and job
  // kinds are registered only at the end. Registering them sooner could mark a live rescan as
  // FAILED.
  if (auto st = execute(*ctx.db, "UPDATE privacy_export_scans SET state = 'FAILED', finished_at = ? WHERE state = 'RUNNING'",
                        contracts::ids::now_ts());
      !st) {
    return st;
  }
  // Full-size frames of a rescan cut short by a crash.
  export_scan::remove_leftover_frame_folders(ctx.paths->cache_dir);

  export_scan::spawn_edl_listener(shared, findings);
  ctx.services.set_text_findings(std::make_shared<service::RegistryTextFindings>(shared, findings));
  ctx.services.set_screen_text(std::make_shared<screen_reader::LocalScreenReader>());

  // Fixed for the run: installing Tesseract or its Spanish data counts from the next start.
  const auto languages = ocr::probe_languages();
  const auto ocr_row = ocr_capability(languages, core::proc::find_tool("tesseract"));
  // The row is captured by value because the source can be called after this function returns;
  // each call builds the list anew without probing Tesseract again.
  ctx.services.add_capability_source([ocr_row] { return capabilities(ocr_row); });

  // The findings' storage is declared here (finding_store.hpp), so their "store." reads are too.
  core::commands::add_store_reads<contracts::privacy::PrivacyFinding>(router, "store.privacy_finding",
                                                                      "store.privacy_findings");
  // This is the last use of `findings`, so it can be moved; a step added below would find the
  // pointer empty.
  commands::register_commands(router, *ctx.jobs, std::move(findings));
  return {};
}

}  // namespace privacy
