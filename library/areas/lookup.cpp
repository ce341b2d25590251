/*
 * Turns the label typed for an area into a catalogue specialty or a free topic, and gathers the
 * MeSH descriptors that the NLM thesaurus gives for it. The terms are chosen first, then queried
 * one after another, and remember takes each answer before it joins the result. Connection and
 * quota trouble travels inside the result as an outcome with a message, so the area can still be
 * saved.
 */
#include <fmt/format.h>

#include <set>

#include "contracts/ids.hpp"
#include "evidence/providers/mesh.hpp"
#include "library/areas/areas.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas {

using contracts::ErrorCode;
using contracts::fail;

Result<AreaLookup> lookup(AppContext& ctx, const AreaLookupArgs& args) {
  AreaLookup out;
  out.label = ai::collapse_ws(args.label);
  if (out.label.empty()) return fail(AppError::invalid("Escribe el área sobre la que quieres divulgar."));
  out.specialty = specialties::exact(out.label);
  out.kind = out.specialty ? contracts::FocusAreaKind::Specialty : contracts::FocusAreaKind::Topic;
  // The flag marks catalogue terms; it picks the result limit below and is kept in the group. A
  // non-blank search term replaces the catalogue's, even for a specialty.
  std::vector<std::pair<std::string, bool>> terms;
  if (args.search_term && !textutil::is_blank(*args.search_term)) {
    terms.emplace_back(std::string(textutil::trim_ws(*args.search_term)), false);
  } else if (out.specialty) {
    for (const auto& t : out.specialty->search_terms) terms.emplace_back(t, true);
  } else {
    terms.emplace_back(out.label, false);
  }
  out.retrieved_at = contracts::ids::now_ts();
  if (ctx.egress->offline_mode()) {
    out.outcome = NetOutcome::Offline;
    out.message =
        "El modo sin conexión está activado en Ajustes: no se ha consultado la NLM. Puedes guardar el área con "
        "palabras clave y resolver el MeSH más tarde.";
    return out;
  }
  for (const auto& [term, from_catalog] : terms) {
    auto found = evidence::providers::mesh::lookup(ctx, term, from_catalog ? kCatalogueRetmax : kOwnTermRetmax);
    if (!found) {
      const auto& e = found.error();
      switch (e.code) {
        case ErrorCode::InvalidInput:
          return fail(std::move(found.error()));
        case ErrorCode::Timeout:
        case ErrorCode::Network:
        case ErrorCode::Offline:
        case ErrorCode::EgressBlocked:
          out.outcome = NetOutcome::Offline;
          out.message =
              "No se ha podido consultar el tesauro MeSH de la NLM: no hay conexión. Puedes guardar el área con "
              "palabras clave; quedará marcada como «MeSH pendiente».";
          break;
        case ErrorCode::RateLimited:
          out.outcome = NetOutcome::RateLimited;
          out.message =
              "La NLM ha limitado las peticiones por ahora. Vuelve a intentarlo en unos minutos o guarda el área con "
              "«MeSH pendiente».";
          break;
        default:
          out.outcome = NetOutcome::Error;
          out.message = fmt::format(
              "La NLM no ha respondido como se esperaba: {} Puedes volver a intentarlo o guardar el área con «MeSH "
              "pendiente».",
              e.message);
      }
      // Ends the loop, not just the switch: if the third of four terms fails, two groups go out
      // and the fourth is never asked.
      break;
    }
    // Has to come before the push below, which moves the descriptors away.
    if (auto st = remember(ctx, found->descriptors); !st) return fail(std::move(st.error()));
    out.groups.push_back({found->term, from_catalog, found->count, std::move(found->descriptors),
                          std::move(found->phrases_not_found), std::move(found->query_translation)});
  }
  // A descriptor found by several terms stays in the first group: [A, B] and [B, C] become [A, B]
  // and [C]. The group's count is left as the provider gave it.
  std::set<std::string> seen;
  for (auto& g : out.groups) {
    std::erase_if(g.descriptors, [&](const MeshDescriptor& d) { return !seen.insert(d.ui).second; });
  }
  return out;
}

}  // namespace library::areas
