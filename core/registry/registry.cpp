/*
 * Keeps two append-only lists, evidence providers and capability sources, each under its own
 * readers-writer lock. Appending takes the lock exclusively and reading shares it. Readers leave
 * with shared handles, so what they hold stays alive after the lock is gone.
 */
#include "core/registry/registry.hpp"

#include <algorithm>

namespace core::registry {

void ServiceRegistry::add_evidence_provider(std::shared_ptr<traits::EvidenceProvider> provider) {
  std::unique_lock lock(providers_mu_);
  providers_.push_back(std::move(provider));
}

std::vector<std::shared_ptr<traits::EvidenceProvider>> ServiceRegistry::evidence_providers() const {
  std::shared_lock lock(providers_mu_);
  return providers_;
}

std::shared_ptr<traits::EvidenceProvider> ServiceRegistry::evidence_provider(std::string_view name) const {
  std::shared_lock lock(providers_mu_);
  return first_named(providers_, name);
}

void ServiceRegistry::add_capability_source(traits::CapabilitySource source) {
  auto handle = std::make_shared<const traits::CapabilitySource>(std::move(source));
  std::unique_lock lock(sources_mu_);
  sources_.push_back(std::move(handle));
}

std::vector<contracts::capability::Capability> ServiceRegistry::capabilities() const {
  // Only the handles are copied under the lock; the sources run after it is released, so one that
  // adds another source cannot deadlock here.
  std::vector<std::shared_ptr<const traits::CapabilitySource>> sources;
  {
    std::shared_lock lock(sources_mu_);
    sources = sources_;
  }
  std::vector<contracts::capability::Capability> rows;
  for (const auto& source : sources) {
    if (!source || !*source) continue;
    auto part = (*source)();
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  // Stable, so rows with equal ids keep the order in which their sources were added.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return rows;
}

}  // namespace core::registry
