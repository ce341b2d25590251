// The local scanner: turns detections into privacy findings with masked excerpts and salted
// fingerprints, redacts texts and applies the user's remembered decisions. It never touches the
// database or the network; one instance is shared by every caller of the application.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "privacy/detector.hpp"

namespace privacy::scanner {

using contracts::privacy::FindingLocation;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacyFinding;
using contracts::privacy::PrivacyScanResult;
using detector::ByteRange;
using detector::Detection;

// One detection turned into a finding.
struct Analyzed {
  PrivacyFinding finding;
  std::string fingerprint;      // 64 lower-case hexadecimal digits
  std::vector<ByteRange> spans;  // what redaction replaces, in bytes of the scanned text

  friend bool operator==(const Analyzed&, const Analyzed&) = default;
};

// One row of the decision memory: fingerprint, scope, resolution (wire name).
struct MemoryRow {
  std::string fingerprint;
  std::string scope;
  std::string resolution;
};

inline constexpr std::string_view kGlobalScope = "GLOBAL";

// The masked form of a text: the first six words, each reduced to bullets around a few of its
// characters ("Martínez" -> "Ma••••ez").
std::string mask(std::string_view text);
// The redaction marker of a category ("[DNI/NIE]").
std::string_view marker(PiiCategory category) noexcept;
// "<subject_type>:<subject_id>".
std::string scope_of(std::string_view subject_type, std::string_view subject_id);

class LocalScanner final : public contracts::traits::PrivacyScanner {
 public:
  explicit LocalScanner(std::string salt);

  std::string fingerprint(PiiCategory category, std::string_view matched) const;

  void load_memory(std::vector<MemoryRow> rows);
  void remember_accepted(std::string_view scope, std::string_view fingerprint);
  void remember_dismissed(std::string_view fingerprint);
  void forget(std::string_view scope, std::string_view fingerprint);

  // One item per detection of `text`, in the detector's order, with text locations in code points.
  std::vector<Analyzed> analyze(std::string_view subject_type, std::string_view subject_id,
                                std::string_view text) const;
  Analyzed to_analyzed(std::string_view subject_type, std::string_view subject_id, std::string_view text,
                       const Detection& d, FindingLocation location) const;
  std::string redact(std::string_view text, const std::vector<Analyzed>& items) const;
  PrivacyScanResult result(std::string_view text, const std::vector<Analyzed>& items) const;

  PrivacyScanResult scan_text(std::string_view subject_type, std::string_view subject_id,
                              std::string_view text) override;

 private:
  std::string salt_;
  mutable std::shared_mutex dismissed_mutex_;
  std::unordered_set<std::string> dismissed_;
  mutable std::shared_mutex accepted_mutex_;
  std::unordered_set<std::string> accepted_;  // scope + '\0' + fingerprint
};

}  // namespace privacy::scanner
