// The rules every imported SVG passes, whichever area keeps it (the profile's logo, the brand
// studio's logos): style text that fetches nothing, a bounded expansion of <use> references, and
// finite sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace editorial::profile::svg {

// Without white space and control characters, lower-cased (full Unicode case folding when the
// text is not ASCII).
std::string compact(std::string_view text);

// Style text (a style sheet, a style attribute, any presentation value), already compacted, that
// runs nothing and fetches nothing: no backslash (a CSS escape can spell anything), no
// "javascript:", "vbscript:", "data:", "expression(", "@import", no image function that loads by
// itself ("image-set(", "-webkit-image-set(", "image(", "cross-fade(", "element(", "src("), and
// every url( followed (past quotes) by "#".
bool compacted_css_is_safe(std::string_view compacted);
// The same on text not yet compacted.
bool css_is_safe(std::string_view text);

// How many elements the document draws once every <use> is replaced by a copy of what it names,
// as nested repeats multiply; above this the file is refused (the largest plain document either
// area accepts has as many elements).
inline constexpr std::uint64_t kMaxExpandedElements = 50'000;
// "references" when a <use> names itself or an element around it (directly or through others),
// "expansion" when the expanded count passes the limit; nothing when the document is fine.
enum class UseFault { References, Expansion };
std::optional<UseFault> use_fault(const pugi::xml_node& root, std::uint64_t limit = kMaxExpandedElements);

// The largest magnitude of a viewBox number, width or height accepted: sizes beyond it (or not
// finite, "1e400", "inf") are refused rather than stored as infinities.
inline constexpr double kMaxCoordinate = 1e9;
bool size_is_sane(double v);

}  // namespace editorial::profile::svg
