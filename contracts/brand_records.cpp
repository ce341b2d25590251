/*
 * Builds the values a new brand profile starts with and checks the form of colour texts. The
 * profile builder takes its voice and look from the smaller default builders, so a change in one
 * of them reaches each profile made afterwards.
 */
#include "contracts/brand_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <utility>

namespace contracts {

// The values come from the member initialisers of BrandVoice, so editing those changes new
// profiles too.
BrandVoice default_brand_voice() { return BrandVoice{}; }

SubtitleStyle default_subtitle_style() {
  SubtitleStyle s;
  s.font = std::string(kDefaultFont);
  s.size_rel = 0.045f;
  s.color = "#FFFFFF";
  s.outline_color = "#000000";
  s.background_color = std::nullopt;
  s.max_chars_per_line = 32;
  s.max_lines = 2;
  s.position = VerticalPosition::Bottom;
  s.uppercase = false;
  return s;
}

LowerThirdStyle default_lower_third_style() {
  // Filled by position: font, text colour, bar colour, logo. Both colours are plain strings, so
  // swapping them still compiles.
  return LowerThirdStyle{std::string(kDefaultFont), "#F4F4F2", "#F4C542", true};
}

VisualIdentity default_visual_identity() {
  VisualIdentity v;
  v.logo_asset_id = std::nullopt;
  v.primary_color = "#F4C542";
  v.secondary_color = "#24272B";
  v.text_color = "#F4F4F2";
  v.background_color = "#101114";
  v.heading_font = std::string(kDefaultFont);
  v.body_font = std::string(kDefaultFont);
  v.safe_margin_pct = 6;
  // Needed because a plain SubtitleStyle has an empty font and empty colours.
  v.subtitle_style = default_subtitle_style();
  v.lower_third_style = default_lower_third_style();
  v.asset_licenses = {AssetLicense{std::string(kDefaultFontLicenseResource), std::string(kOpenFontLicense),
                                   std::string(kDefaultFontSourceUrl)}};
  return v;
}

bool is_hex_color(std::string_view text) noexcept {
  // The length test comes first, so reading text[0] and cutting at 1 stay in range even for an
  // empty text; "#FFF" has 4 bytes and stops here.
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

BrandProfile fresh_brand_profile(std::string identity_id, std::string display_name, std::string now) {
  BrandProfile p;
  p.identity_id = std::move(identity_id);
  p.full_name = std::move(display_name);
  p.voice = default_brand_voice();
  p.visual = default_visual_identity();
  // No consent time is set either, so the flag and its empty time agree.
  p.name_image_consent = false;
  p.updated_at = std::move(now);
  return p;
}

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::BrandVoice)
LUMI_JSON_INSTANTIATE(contracts::Affiliation)
LUMI_JSON_INSTANTIATE(contracts::MeshTerm)
LUMI_JSON_INSTANTIATE(contracts::FocusArea)
LUMI_JSON_INSTANTIATE(contracts::SubtitleStyle)
LUMI_JSON_INSTANTIATE(contracts::LowerThirdStyle)
LUMI_JSON_INSTANTIATE(contracts::AssetLicense)
LUMI_JSON_INSTANTIATE(contracts::VisualIdentity)
LUMI_JSON_INSTANTIATE(contracts::BrandProfile)
