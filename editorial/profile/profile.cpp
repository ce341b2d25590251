/*
 * Reads, checks and writes the single editorial profile of the local identity, and merges fetched
 * ORCID data into it. Both write paths, the plain save and the ORCID merge, take the profile lock
 * and end in the same locked save, which rereads the stored row, normalises the incoming copy and
 * puts it. The identity record is touched last, because its display name must follow the trimmed
 * name that validation leaves. Validation refuses bad colours, margins and affiliation years, but
 * pulls numeric voice and subtitle settings into range.
 */
#include "editorial/profile/profile.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_brand.hpp"
#include "editorial/import/pdf.hpp"
#include "editorial/profile/profile_lock.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::profile {

using contracts::AppError;
using contracts::BrandProfile;
using contracts::fail;
using core::store::trim_unicode;

namespace {

// Pairs a pointer into the profile under validation with its own error text, so it must not
// outlive that profile.
struct ColourCheck {
  std::string* value;
  std::string_view message;
};

template <class T>
void clamp_field(T& v, T lo, T hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
}

}  // namespace

contracts::VisualIdentity default_visual() { return contracts::default_visual_identity(); }

// The first spelling of a repeated entry wins and order is kept; the folded form is only the
// comparison key. For example, " a ", "" and "a" leave one "a".
void clean_list(std::vector<std::string>& list) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& entry : list) {
    std::string trimmed = trim_unicode(entry);
    if (trimmed.empty()) continue;
    if (!seen.insert(text::tokenize::fold(trimmed)).second) continue;
    kept.push_back(std::move(trimmed));
  }
  list = std::move(kept);
}

// Needs 19 characters after trimming: 16 digits and hyphens at indexes 4, 9 and 14. The sum cannot
// overflow an int, as fifteen nines give 589,806.
bool valid_orcid(std::string_view text) {
  const std::string s = trim_unicode(text);
  if (s.size() != 19) return false;
  int sum = 0;
  int digits = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 4 || i == 9 || i == 14) {
      if (c != '-') return false;
      continue;
    }
    ++digits;
    if (digits < 16) {
      if (c < '0' || c > '9') return false;
      sum = (sum + (c - '0')) * 2;
      continue;
    }
    // The remainder maps to a check value from 0 to 10, with 10 written as X. For
    // 0000-0002-1825-0097 the sum is 1314, 1314 % 11 is 5, and (12 - 5) % 11 gives the final 7.
    const int check = (12 - sum % 11) % 11;
    if (check == 10) return c == 'X' || c == 'x';
    return c == static_cast<char>('0' + check);
  }
  return false;
}

// Works in place: a colour or margin failure leaves the profile untouched, while a failure on
// affiliation years returns after the earlier fields are already normalised.
contracts::Status validate(BrandProfile& p) {
  auto& v = p.visual;
  const ColourCheck colours[] = {
      {&v.primary_color, "El color principal debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.secondary_color, "El color secundario debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.text_color, "El color de texto debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.background_color, "El color de fondo debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.subtitle_style.color, "El color de subtítulos debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.subtitle_style.outline_color, "El contorno de subtítulos debe ser un color hexadecimal del tipo #RRGGBB."},
      {&v.lower_third_style.text_color, "El texto del rótulo debe ser un color hexadecimal del tipo #RRGGBB."},
      // Feminine noun: "La barra", not the template's "El".
      {&v.lower_third_style.bar_color, "La barra del rótulo debe ser un color hexadecimal del tipo #RRGGBB."},
  };
  for (const auto& c : colours) {
    if (!contracts::is_hex_color(*c.value)) return fail(AppError::invalid(std::string(c.message)));
  }
  // Checked apart from the table because this colour is optional, and absence is valid.
  if (v.subtitle_style.background_color && !contracts::is_hex_color(*v.subtitle_style.background_color)) {
    return fail(AppError::invalid("El fondo de subtítulos debe ser un color hexadecimal del tipo #RRGGBB."));
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(v.safe_margin_pct >= 0.0f && v.safe_margin_pct <= 20.0f)) {
    return fail(AppError::invalid("El margen seguro debe estar entre 0 y 20 %."));
  }
  auto& voice = p.voice;
  // The explicit type is needed: the bounds are int literals, and deduction would clash with the
  // narrower field. Out-of-range values are adjusted silently, so a pace of 300 becomes 260.
  clamp_field<std::uint8_t>(voice.formality, 1, 5);
  clamp_field<std::uint8_t>(voice.technical_level, 1, 5);
  clamp_field<std::uint16_t>(voice.pace_wpm, 80, 260);
  clamp_field<std::uint32_t>(voice.preferred_length_words, 20, 5000);
  clamp_field<std::uint8_t>(v.subtitle_style.max_lines, 1, 4);
  clamp_field<std::uint16_t>(v.subtitle_style.max_chars_per_line, 12, 60);
  clamp_field<float>(v.subtitle_style.size_rel, 0.02f, 0.12f);
  clean_list(voice.own_expressions);
  clean_list(voice.forbidden_expressions);
  clean_list(voice.allowed_hooks);
  clean_list(voice.approved_examples);
  p.full_name = trim_unicode(p.full_name);
  std::vector<contracts::Affiliation> kept;
  for (auto& a : p.affiliations) {
    a.organization = trim_unicode(a.organization);
    if (a.organization.empty()) continue;
    kept.push_back(std::move(a));
  }
  p.affiliations = std::move(kept);
  // Runs after blank organizations are dropped, so their years cannot cause an error. Equal years
  // or a missing year pass; 2020 to 2019 fails.
  for (const auto& a : p.affiliations) {
    if (a.start_year && a.end_year && *a.end_year < *a.start_year) {
      return fail(AppError::invalid(fmt::format("En «{}», el año de fin es anterior al de inicio.", a.organization)));
    }
  }
  return {};
}

contracts::Result<BrandProfile> get(AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  auto stored = ctx.store->find<BrandProfile>(identity->id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) return std::move(**stored);
  // The default is only returned, not stored here; a later save writes it.
  return contracts::fresh_brand_profile(identity->id, identity->display_name, contracts::ids::now_ts());
}

contracts::Result<BrandProfile> save_locked(AppContext& ctx, BrandProfile p) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  auto stored = ctx.store->find<BrandProfile>(identity->id);
  if (!stored) return fail(std::move(stored.error()));
  profile_read_hook();
  // Overwrites whatever identity the caller sent, so a save always lands on the local identity's
  // row.
  p.identity_id = identity->id;
  if (*stored) {
    p.focus_areas = (*stored)->focus_areas;
    p.onboarding_completed_at = (*stored)->onboarding_completed_at;
  }
  if (auto st = validate(p); !st) return fail(std::move(st.error()));
  const std::string now = contracts::ids::now_ts();
  // The consent time is decided here, not by the caller: withdrawing consent clears it, continued
  // consent keeps the stored time, and new consent gets the current one.
  if (!p.name_image_consent) {
    p.name_image_consent_at.reset();
  } else if (*stored && (*stored)->name_image_consent) {
    p.name_image_consent_at = (*stored)->name_image_consent_at.value_or(now);
  } else {
    p.name_image_consent_at = now;
  }
  p.updated_at = now;
  if (auto st = ctx.store->put(p); !st) return fail(std::move(st.error()));
  // Compared after validation, so surrounding spaces alone do not trigger an update. The existing
  // iD is passed back so that a name change keeps it.
  if (p.full_name != identity->display_name) {
    auto updated = core::projects::update_identity(*ctx.db, p.full_name, identity->orcid_id);
    if (!updated) return fail(std::move(updated.error()));
  }
  return p;
}

contracts::Result<BrandProfile> save(AppContext& ctx, BrandProfile p) {
  // The guard must stay a named local so the lock covers the whole read and write.
  const auto guard = profile_lock();
  return save_locked(ctx, std::move(p));
}

contracts::Result<ApplyOrcidResult> apply_orcid(AppContext& ctx, const ApplyOrcidArgs& args) {
  const auto& import = args.import;
  if (!valid_orcid(import.orcid_id)) {
    return fail(AppError::invalid(
        "El identificador ORCID no es válido (formato 0000-0000-0000-0000 con dígito de control)."));
  }
  // Held from this read to the end, so a concurrent save cannot slip between them and be
  // overwritten.
  const auto guard = profile_lock();
  auto profile = get(ctx);
  if (!profile) return fail(std::move(profile.error()));
  if (args.apply_name && import.full_name) {
    std::string name = trim_unicode(*import.full_name);
    // A blank imported name leaves the current one in place.
    if (!name.empty()) profile->full_name = std::move(name);
  }
  std::uint32_t added = 0;
  if (args.apply_affiliations) {
    for (const auto& from : import.affiliations) {
      contracts::Affiliation a = from;
      a.origin = contracts::DataOrigin::Orcid;
      // Skipped before counting, since validation would drop it and the added count would be too
      // high.
      if (trim_unicode(a.organization).empty()) continue;
      // Entries added in this loop are compared too, so a duplicate inside the import is added
      // once.
      const bool known = std::any_of(profile->affiliations.begin(), profile->affiliations.end(),
                                     [&](const contracts::Affiliation& b) { return same_affiliation(a, b); });
      if (known) continue;
      profile->affiliations.push_back(std::move(a));
      ++added;
    }
  }
  // An imported affiliation with reversed years fails here, before the profile is put or the iD
  // recorded.
  auto saved = save_locked(ctx, std::move(*profile));
  if (!saved) return fail(std::move(saved.error()));
  // A separate update is needed because the locked save passes on the old iD. It trims again, as
  // the check accepts surrounding white space.
  auto identity = core::projects::update_identity(*ctx.db, saved->full_name, trim_unicode(import.orcid_id));
  if (!identity) return fail(std::move(identity.error()));
  // Works are only counted for the caller; none are added to the profile.
  return ApplyOrcidResult{std::move(*saved), added, static_cast<std::uint32_t>(import.works.size())};
}

std::vector<contracts::capability::Capability> capabilities() {
  using contracts::capability::Availability;
  std::vector<contracts::capability::Capability> rows;
  // The PDF row comes from the import module, while the other two are fixed as available.
  rows.push_back(import::pdf_capability());
  rows.push_back({"editorial.import.docx", "Importar texto de DOCX", Availability::Available,
                  "Lectura local del documento (texto y títulos). No se ejecutan macros ni se cargan recursos "
                  "externos.",
                  std::string("libzip y lector XML propio")});
  rows.push_back({"editorial.text_tools", "Herramientas de texto locales", Availability::Available,
                  "Legibilidad en español, «Suena a IA», ganchos por reglas, adaptaciones por plataforma y preguntas "
                  "difíciles funcionan también sin conexión.",
                  std::string("reglas deterministas")});
  return rows;
}

}  // namespace editorial::profile
