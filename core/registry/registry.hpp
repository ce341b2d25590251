// Where the areas' services meet: late-bound slots, filled during start-up and read at run time.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/traits.hpp"

namespace core::registry {

namespace traits = contracts::traits;

// One service slot: a shared handle behind its own readers-writer lock.
template <class T>
class Slot {
 public:
  // Stores the service, releasing the one that was there (outside the lock).
  void set(std::shared_ptr<T> service) {
    std::shared_ptr<T> old;
    {
      std::unique_lock lock(mu_);
      old = std::exchange(value_, std::move(service));
    }
  }
  // A copy of the handle, or nullptr while the slot is empty.
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    return value_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> value_;
};

// The first element whose name() equals `name` byte for byte, or nullptr.
template <class P>
std::shared_ptr<P> first_named(const std::vector<std::shared_ptr<P>>& list, std::string_view name) {
  for (const auto& p : list) {
    if (p && p->name() == name) return p;
  }
  return nullptr;
}

// Every slot empty at creation; nothing is ever removed, a setter replaces. All operations may be
// called from any thread and none fails. Each slot and list has its own lock and no operation holds
// two, so services may read the registry themselves.
class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  void set_privacy(std::shared_ptr<traits::PrivacyScanner> s) { privacy_.set(std::move(s)); }
  void set_ai(std::shared_ptr<traits::AiGateway> s) { ai_.set(std::move(s)); }
  void set_transcription(std::shared_ptr<traits::TranscriptionEngine> s) { transcription_.set(std::move(s)); }
  void set_video(std::shared_ptr<traits::VideoProcessor> s) { video_.set(std::move(s)); }
  void set_renderer(std::shared_ptr<traits::ExportRenderer> s) { renderer_.set(std::move(s)); }
  void set_review_gate(std::shared_ptr<traits::ReviewGate> s) { review_gate_.set(std::move(s)); }
  void set_screen_text(std::shared_ptr<traits::ScreenTextReader> s) { screen_text_.set(std::move(s)); }
  void set_deck_links(std::shared_ptr<traits::DeckLinks> s) { deck_links_.set(std::move(s)); }
  void set_text_findings(std::shared_ptr<traits::TextFindings> s) { text_findings_.set(std::move(s)); }

  std::shared_ptr<traits::PrivacyScanner> privacy() const { return privacy_.get(); }
  std::shared_ptr<traits::AiGateway> ai() const { return ai_.get(); }
  std::shared_ptr<traits::TranscriptionEngine> transcription() const { return transcription_.get(); }
  std::shared_ptr<traits::VideoProcessor> video() const { return video_.get(); }
  std::shared_ptr<traits::ExportRenderer> renderer() const { return renderer_.get(); }
  std::shared_ptr<traits::ReviewGate> review_gate() const { return review_gate_.get(); }
  std::shared_ptr<traits::ScreenTextReader> screen_text() const { return screen_text_.get(); }
  std::shared_ptr<traits::DeckLinks> deck_links() const { return deck_links_.get(); }
  std::shared_ptr<traits::TextFindings> text_findings() const { return text_findings_.get(); }

  // Appends at the end of the provider list.
  void add_evidence_provider(std::shared_ptr<traits::EvidenceProvider> provider);
  // A copy of every provider handle, in the order added.
  std::vector<std::shared_ptr<traits::EvidenceProvider>> evidence_providers() const;
  // The first provider whose name() equals `name` byte for byte, or nullptr. name() is called
  // under the list's read lock: it must return a fixed text and not use the registry.
  std::shared_ptr<traits::EvidenceProvider> evidence_provider(std::string_view name) const;

  // Appends a source of capability rows.
  void add_capability_source(traits::CapabilitySource source);
  // The rows of every source, called in the order added outside every lock, stably sorted by id
  // (byte order).
  std::vector<contracts::capability::Capability> capabilities() const;

 private:
  Slot<traits::PrivacyScanner> privacy_;
  Slot<traits::AiGateway> ai_;
  Slot<traits::TranscriptionEngine> transcription_;
  Slot<traits::VideoProcessor> video_;
  Slot<traits::ExportRenderer> renderer_;
  Slot<traits::ReviewGate> review_gate_;
  Slot<traits::ScreenTextReader> screen_text_;
  Slot<traits::DeckLinks> deck_links_;
  Slot<traits::TextFindings> text_findings_;

  mutable std::shared_mutex providers_mu_;
  std::vector<std::shared_ptr<traits::EvidenceProvider>> providers_;
  mutable std::shared_mutex sources_mu_;
  std::vector<std::shared_ptr<const traits::CapabilitySource>> sources_;
};

}  // namespace core::registry
