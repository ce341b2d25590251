/*
 * Lists the area's capabilities and carries out its commands: saving or removing a provider key,
 * changing provider addresses, and storing a demonstration script with its piece. The two
 * development commands ask `dev_gate` first and return its error before they read or write
 * anything. Keys go to the secret store, addresses to the settings as one value, and the
 * demonstration records through the repeating writes of `evidence::db`. Failures of those stores
 * are passed on unchanged.
 */
#include "evidence/commands.hpp"

#include "contracts/ids.hpp"
#include "contracts/script_records.hpp"
#include "core/projects/default_project.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/db.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/text.hpp"

namespace evidence {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::capability::Availability;
using contracts::capability::Capability;

// The rows are constants and nothing is probed, so an Available here does not tell whether a
// provider answers at this moment.
std::vector<Capability> capabilities() {
  return {
      Capability{"evidence.providers", "Proveedores bibliográficos", Availability::Available,
                 "PubMed, Crossref y ORCID sin clave. OpenAlex resuelve identificadores, pero sus búsquedas usan un "
                 "presupuesto diario compartido: sin clave propia pueden responder «cuota agotada».",
                 "E-utilities · Crossref REST · OpenAlex · ORCID API pública v3.0"},
      Capability{"evidence.fulltext", "Comprobación contra texto completo", Availability::Degraded,
                 "Solo con texto completo que aportes tú legalmente. Lumivale no descarga PDF editoriales: con "
                 "resumen, el nivel máximo automático es «título y resumen».",
                 std::nullopt},
      Capability{"evidence.guardian", "Radededeve Duvorod Udevevid", Availability::Available,
                 "Vigilancia local y opcional de DOI, PMID y consultas. Advierte; nunca modifica piezas. Sin conexión "
                 "conserva la fecha del último control.",
                 std::nullopt},
  };
}

contracts::Status dev_gate(const core::context::AppContext& ctx, const core::proc::EnvPresence& env) {
  // Both conditions are needed: a development run without the variable is refused just as an
  // ordinary run is.
  if (!ctx.env_overrides || !env(core::proc::kAllowLoopbackEnv)) {
    return contracts::fail(AppError::make(ErrorCode::Unsupported, std::string(kDevOnly)));
  }
  return {};
}

contracts::Result<bool> provider_key_set(const core::context::AppContext& ctx, const ProviderKeyArgs& args) {
  std::string_view entry;
  // The name must match exactly, so "PubMed" is refused with InvalidInput. This is settled before
  // the secret store is touched, and an unknown name can neither store nor remove a key.
  if (args.provider == "pubmed") {
    entry = providers::kPubmedKeyEntry;
  } else if (args.provider == "openalex") {
    entry = providers::kOpenAlexKeyEntry;
  } else {
    return contracts::fail(AppError::make(ErrorCode::InvalidInput, std::string(kUnknownProvider)));
  }
  // A view into `args.key`, valid for this call. " abc " is stored as "abc", while "   " trims to
  // nothing and takes the removal path, so spaces alone are never saved as a key.
  const std::string_view key = text::trim(args.key);
  if (!key.empty()) {
    if (auto st = ctx.secrets->set(entry, key); !st) return contracts::fail(std::move(st).error());
    return true;
  }
  if (auto st = ctx.secrets->remove(entry); !st) return contracts::fail(std::move(st).error());
  return false;
}

contracts::Result<bool> dev_endpoints(const core::context::AppContext& ctx, const DevEndpointsArgs& args,
                                      const core::proc::EnvPresence& env) {
  if (auto gate = dev_gate(ctx, env); !gate) return contracts::fail(std::move(gate).error());
  // Starts from the addresses in force, because the whole record is written back below; starting
  // from an empty one would wipe the addresses the caller left out.
  auto merged = providers::endpoints(ctx);
  const auto defaults = providers::Endpoints::defaults();
  // An argument has three meanings: absent keeps the address, an empty text restores the built-in
  // one, and other text replaces it. Sending only crossref = "" resets that address and leaves the
  // other three as they were.
  auto apply = [](std::string& field, const std::optional<std::string>& arg, const std::string& builtin) {
    if (!arg) return;
    field = arg->empty() ? builtin : *arg;
  };
  apply(merged.pubmed, args.pubmed, defaults.pubmed);
  apply(merged.crossref, args.crossref, defaults.crossref);
  apply(merged.openalex, args.openalex, defaults.openalex);
  apply(merged.orcid, args.orcid, defaults.orcid);
  if (auto st = core::settings::set(*ctx.db, providers::kEndpointsSetting, merged); !st) {
    return contracts::fail(std::move(st).error());
  }
  return true;
}

// Every call makes new ids, so running it twice leaves two scripts and two pieces, not an updated
// pair.
contracts::Result<SeedAnswer> dev_seed_demo(const core::context::AppContext& ctx, const core::proc::EnvPresence& env) {
  if (auto gate = dev_gate(ctx, env); !gate) return contracts::fail(std::move(gate).error());
  auto project = core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return contracts::fail(std::move(project).error());
  // One reading of the clock stamps both records.
  const std::string now = contracts::ids::now_ts();

  contracts::Script script;
  script.id = contracts::ids::new_id();
  contracts::Scene scene;
  scene.id = contracts::ids::new_id();
  contracts::ScriptBlock hook;
  hook.id = contracts::ids::new_id();
  hook.kind = contracts::ScriptBlockKind::Hook;
  hook.text = "Hola, hoy hablamos de salud móvil tras un ictus.";
  contracts::ScriptBlock explanation;
  explanation.id = contracts::ids::new_id();
  explanation.kind = contracts::ScriptBlockKind::Explanation;
  explanation.text =
      "A los 12 meses, la presión arterial sistólica bajó 2,8 mm Hg más en el grupo de intervención. El ensayo "
      "incluyó a 1.299 pacientes con ictus.";
  scene.title = "Escena 1";
  // The blocks are moved into the scene, and the scene into the script further down; `hook`,
  // `explanation` and `scene` must not be read after their move.
  scene.blocks = {std::move(hook), std::move(explanation)};
  scene.estimated_seconds = 20.0F;
  script.project_id = project->id;
  script.title = "Salud móvil tras el ictus (guion ficticio de prueba)";
  script.kind = contracts::PieceKind::ShortVideoVertical;
  script.audience = contracts::Audience::GeneralPublic;
  script.status = contracts::ScriptStatus::Draft;
  script.scenes = {std::move(scene)};
  script.version = 1;
  script.estimated_seconds = 20.0F;
  script.word_count = 34;  // stored as such, not recounted from the blocks
  script.created_at = now;
  script.updated_at = now;
  // The script is stored before the piece that carries its id, so a stored piece does not point to
  // a script still unwritten. If the piece then fails, the script stays in the store.
  if (auto st = db::put(ctx, script); !st) return contracts::fail(std::move(st).error());

  contracts::ContentPiece piece;
  piece.id = contracts::ids::new_id();
  piece.project_id = project->id;
  piece.kind = contracts::PieceKind::PostLinkedin;
  piece.title = "Post: salud móvil tras el ictus (ficticio)";
  piece.status = contracts::WorkflowStatus::Review;
  piece.review_status = contracts::ReviewStatus::NoEvaluado;
  piece.script_id = script.id;
  piece.created_at = now;
  piece.updated_at = now;
  // `put_piece` would replace updated_at with the time of the write; this variant keeps `now`, so
  // the piece's times equal the script's.
  if (auto st = db::put_piece_as_stamped(ctx, piece); !st) return contracts::fail(std::move(st).error());
  return SeedAnswer{script.id, piece.id};
}

}  // namespace evidence
