// The privacy findings service: turns the local scanner's analysis of a text into findings that
// persist across scans (matched by fingerprint, keeping the user's decisions), lists them, and
// records the user's decisions with the decision memory. One instance is shared by the whole
// program; it holds the shared scanner and the locks that keep concurrent scans and decisions
// apart.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/privacy_records.hpp"
#include "contracts/traits.hpp"
#include "privacy/scanner.hpp"

namespace core::context {
struct AppContext;
}

namespace privacy::service {

using contracts::Result;
using contracts::Status;
using contracts::privacy::FindingResolution;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacyFinding;
using contracts::privacy::PrivacyScanResult;
using contracts::privacy::PrivacySeverity;

// Longest text "privacy.scan_text" accepts, in bytes of UTF-8.
inline constexpr std::size_t kMaxScanBytes = 4194304;
// Findings looked at by a listing without a subject id.
inline constexpr std::int64_t kListWithoutSubject = 2000;
// Characters (Unicode scalar values) of a resolution note that are kept.
inline constexpr std::size_t kMaxNoteChars = 500;

inline constexpr std::string_view kTextTooLong = "El texto es demasiado largo para analizarlo de una vez (máx. 4 MB).";
inline constexpr std::string_view kNoRiskForAiRequest =
    "No se puede asumir el riesgo de enviar un dato personal a un proveedor externo: redáctalo o confirma que no "
    "es un dato personal.";
inline constexpr std::string_view kRiskNeedsReason = "Para asumir el riesgo hay que indicar el motivo.";
inline constexpr std::string_view kAiRequestSubject = "ai_request";

// Which stored findings of a subject a scan covers (only those can be matched or deleted).
using ScopePredicate = std::function<bool(const PrivacyFinding&)>;

// True for findings located in a text: the scope of a text scan.
bool is_text_finding(const PrivacyFinding& f);

// The JSON text of a vocabulary value ("ACCEPTED_RISK", "CRITICAL", "PERSON_NAME").
std::string enum_text(PiiCategory v);
std::string enum_text(PrivacySeverity v);
std::string enum_text(FindingResolution v);

// A note as it is kept: Unicode white space trimmed at both ends, then its first 500 characters;
// nothing left means no note.
std::optional<std::string> normalize_note(const std::optional<std::string>& note);

// Holds the lock of one subject ("<type>:<id>") while it lives. Reconciliations of one subject,
// and the writes of a decision on one of its findings, happen only under it.
class SubjectGuard {
 public:
  SubjectGuard(SubjectGuard&&) noexcept = default;
  SubjectGuard& operator=(SubjectGuard&&) noexcept = delete;
  SubjectGuard(const SubjectGuard&) = delete;
  ~SubjectGuard();
  const std::string& scope() const noexcept { return scope_; }

 private:
  friend class PrivacyService;
  struct Locks;
  SubjectGuard(std::shared_ptr<Locks> locks, std::string scope, std::shared_ptr<std::mutex> mutex);
  std::shared_ptr<Locks> locks_;
  std::string scope_;
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

class PrivacyService {
 public:
  explicit PrivacyService(std::shared_ptr<scanner::LocalScanner> scanner);

  const std::shared_ptr<scanner::LocalScanner>& scanner() const noexcept { return scanner_; }

  // Waits for and takes the lock of a subject. Never hold two at once.
  SubjectGuard lock_subject(std::string_view subject_type, std::string_view subject_id) const;
  // Subjects whose lock is currently held or awaited (locks of unused subjects are dropped).
  std::size_t subject_locks_in_use() const;

  // Analyses a text; with `persist` the subject's text findings are reconciled with the stored
  // ones (under the subject's lock) and a PRIVACY_BLOCKED audit entry is written when critical
  // findings remain pending.
  Result<PrivacyScanResult> scan_text(core::context::AppContext& ctx, std::string_view subject_type,
                                      std::string_view subject_id, std::string_view text, bool persist) const;

  // The SHA-256 (hex) of the last text whose findings were stored for the subject, if any.
  Result<std::optional<std::string>> scanned_digest(core::context::AppContext& ctx, std::string_view subject_type,
                                                    std::string_view subject_id) const;

  // Brings the subject's stored findings up to date with `text`: a persisted scan unless the
  // subject's last stored scan was of this very text. Answers whether it scanned.
  Result<bool> ensure_scanned(core::context::AppContext& ctx, std::string_view subject_type,
                              std::string_view subject_id, std::string_view text) const;
  // As ensure_scanned(), for a text whose spans show on an edit list's timeline: a finding inside
  // a span is located there (TRANSCRIPT, with the item), any other at its characters. The text
  // and the spans together decide whether it is scanned again.
  Result<bool> ensure_scanned_timed(core::context::AppContext& ctx, std::string_view subject_type,
                                    std::string_view subject_id, std::string_view text,
                                    const std::vector<contracts::traits::TimedSpan>& spans) const;

  // Matches a new scan's items with the subject's stored findings in scope, by fingerprint;
  // stores what changed, upserts every fingerprint, deletes what vanished. The caller holds the
  // subject's lock (`held`). Answers the new scan's findings as stored, in item order.
  Result<std::vector<PrivacyFinding>> reconcile(const SubjectGuard& held, core::context::AppContext& ctx,
                                                std::string_view subject_type, std::string_view subject_id,
                                                std::vector<scanner::Analyzed> items,
                                                const ScopePredicate& in_scope) const;

  // Stored findings, optionally of one subject type and/or id, optionally only PENDING ones; most
  // severe first, then oldest first. Without a subject id only the 2000 most recently updated
  // findings are looked at.
  Result<std::vector<PrivacyFinding>> list(core::context::AppContext& ctx, const std::optional<std::string>& subject_type,
                                           const std::optional<std::string>& subject_id, bool only_pending) const;

  // The subject's findings, most recently updated first (ties by id descending).
  Result<std::vector<PrivacyFinding>> stored_for_subject(core::context::AppContext& ctx, std::string_view subject_type,
                                                         std::string_view subject_id) const;
  // Finding id -> fingerprint, for the subject.
  Result<std::map<std::string, std::string>> meta_for_subject(core::context::AppContext& ctx,
                                                              std::string_view subject_type,
                                                              std::string_view subject_id) const;
  // Upserts the finding's fingerprint row; an existing row keeps its other columns.
  Status save_meta(core::context::AppContext& ctx, const PrivacyFinding& finding, std::string_view fingerprint) const;
  // Deletes the finding, its fingerprint row and its frame tracks. An unknown id is no error.
  Status remove(core::context::AppContext& ctx, std::string_view finding_id) const;

  // The user's decision on one finding, kept in the decision memory (table and scanner) by the
  // finding's fingerprint; a dismissal also dismisses the other pending findings of the
  // fingerprint, in every subject. Decisions run one at a time.
  Result<PrivacyFinding> resolve(core::context::AppContext& ctx, std::string_view finding_id,
                                 FindingResolution resolution, const std::optional<std::string>& note) const;

 private:
  std::shared_ptr<scanner::LocalScanner> scanner_;
  std::shared_ptr<SubjectGuard::Locks> locks_;
  mutable std::mutex resolve_mutex_;
};

// The findings service behind the registry's slot for other areas: the piece review, the sign-off
// and the export gate have what they review scanned through it.
class RegistryTextFindings final : public contracts::traits::TextFindings {
 public:
  RegistryTextFindings(std::weak_ptr<core::context::AppContext> ctx, std::shared_ptr<const PrivacyService> service)
      : ctx_(std::move(ctx)), service_(std::move(service)) {}

  Result<bool> ensure_scanned(std::string_view subject_type, std::string_view subject_id,
                              std::string_view text) override;
  Result<bool> ensure_scanned_timed(std::string_view subject_type, std::string_view subject_id, std::string_view text,
                                    const std::vector<contracts::traits::TimedSpan>& spans) override;

 private:
  std::weak_ptr<core::context::AppContext> ctx_;
  std::shared_ptr<const PrivacyService> service_;
};

}  // namespace privacy::service
