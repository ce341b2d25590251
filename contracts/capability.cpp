/*
 * Supplies debug names for the capability enums and puts capability rows in id order. The names
 * are separate from the upper-case JSON texts.
 */
#include "contracts/capability.hpp"
#include "contracts/json/instantiate.hpp"

#include <algorithm>
#include <array>

namespace contracts::capability {
namespace {

// Indexed by the enumerator's value, so entries follow the declaration order: MissingRequirement
// is 3 and finds the fourth text. A new enumerator needs its entry at the same position.
constexpr std::array<std::string_view, 6> kAvailability{"Available",          "Degraded",    "Untested",
                                                        "MissingRequirement", "Unsupported", "Experimental"};
constexpr std::array<std::string_view, 2> kHost{"Desktop", "BrowserDev"};
constexpr std::array<std::string_view, 3> kProfile{"Basico", "Acelerado", "Profesional"};

}  // namespace

std::string_view debug_name(Availability value) noexcept { return kAvailability[static_cast<std::size_t>(value)]; }
std::string_view debug_name(HostKind value) noexcept { return kHost[static_cast<std::size_t>(value)]; }
std::string_view debug_name(HardwareProfile value) noexcept { return kProfile[static_cast<std::size_t>(value)]; }

void sort_by_id(std::vector<Capability>& rows) {
  // Bytes are compared, so "Zoom" would come before "encode.hw", and "encode.hw" before
  // "keychain".
  std::stable_sort(rows.begin(), rows.end(), [](const Capability& a, const Capability& b) { return a.id < b.id; });
}

}  // namespace contracts::capability

LUMI_JSON_INSTANTIATE(contracts::capability::Capability)
LUMI_JSON_INSTANTIATE(contracts::capability::PlatformReport)
