// The ideas feed: the background refresh that turns the user's own publications, the coming
// health days and the searches of every active editorial line (PubMed, OpenAlex, Crossref) into
// new ideas; the state of each feed in the table idea_feeds with its backoff after failures; the
// candidate handling (which stored source stands for a found record, whether an idea covers it
// already, the idea made from it); the commands around the job and the scheduler that submits it
// every 12 hours while automatic refresh is on and the system is online.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/store/db.hpp"
#include "core/rt/periodic.hpp"

namespace library::feeds {

using contracts::EditorialLine;
using contracts::Idea;
using contracts::IdeaOrigin;
using contracts::Result;
using contracts::Status;
using contracts::evidence::SourceNotice;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

inline constexpr std::string_view kRefreshKind = "library.ideas_refresh";
inline constexpr std::string_view kRefreshTitle = "Actualizar ideas";
inline constexpr std::string_view kRefreshSubject = "ideas";
inline constexpr std::string_view kAutoRefreshKey = "library.ideas.auto_refresh";
inline constexpr std::string_view kLastRefreshKey = "library.ideas.last_refresh_at";

inline constexpr std::string_view kOfflineNote =
    "Sin conexión no se consultan fuentes: que no aparezcan novedades no significa que no haya nueva evidencia. "
    "Fíjate en la fecha del último control.";
inline constexpr std::string_view kNoLinesNote =
    "No hay líneas editoriales: crea una en Perfil para recibir ideas de PubMed, OpenAlex y Crossref.";
inline constexpr std::string_view kNoProvider = "Proveedor no disponible en esta instalación.";
inline constexpr std::string_view kOwnRationale =
    "Es una publicación tuya importada de ORCID: puedes contarla con tu propia voz.";
inline constexpr std::string_view kPublishedTag = "versión publicada disponible";

inline constexpr std::int64_t kKnownIdeas = 5000;
inline constexpr std::int64_t kActiveLines = 1000;
inline constexpr std::int64_t kOwnSources = 10000;
inline constexpr std::uint32_t kSearchMax = 10;
inline constexpr int kHealthDayHorizon = 45;

// ---- records ---------------------------------------------------------------------------------------

// The job's payload and the argument of "library.ideas_refresh". `force` absent or null is false;
// the positional form needs `line_id` and `today` and may leave `force` off.
struct IdeasRefreshArgs {
  std::optional<std::string> line_id;
  std::optional<std::string> today;
  std::optional<bool> force;
  bool forced() const { return force.value_or(false); }
  friend bool operator==(const IdeasRefreshArgs&, const IdeasRefreshArgs&) = default;
};
LUMI_JSON_RECORD_X(IdeasRefreshArgs, positional_tail(1), line_id, today, force)

struct IdeasRefreshResult {
  std::uint32_t created = 0;
  std::uint32_t duplicates_skipped = 0;
  std::uint32_t feeds_ok = 0;
  std::uint32_t feeds_failed = 0;
  std::uint32_t feeds_skipped = 0;
  bool offline = false;
  std::vector<std::string> messages;
  friend bool operator==(const IdeasRefreshResult&, const IdeasRefreshResult&) = default;
};
LUMI_JSON_RECORD(IdeasRefreshResult, created, duplicates_skipped, feeds_ok, feeds_failed, feeds_skipped, offline,
                 messages)

// One row of idea_feeds.
struct FeedStatus {
  std::string key;
  std::optional<std::string> line_id;
  std::string kind;
  std::string target;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> last_success_at;
  std::uint32_t failures = 0;
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> last_error;
  std::uint32_t last_count = 0;
  friend bool operator==(const FeedStatus&, const FeedStatus&) = default;
};
LUMI_JSON_RECORD(FeedStatus, key, line_id, kind, target, last_checked_at, last_success_at, failures,
                 next_attempt_at, last_error, last_count)

struct FeedsStatus {
  bool offline_mode = false;
  bool auto_refresh = true;
  std::optional<std::string> last_refresh_at;
  std::vector<std::string> providers;
  std::vector<FeedStatus> feeds;
  std::string note;
  friend bool operator==(const FeedsStatus&, const FeedsStatus&) = default;
};
LUMI_JSON_RECORD(FeedsStatus, offline_mode, auto_refresh, last_refresh_at, providers, feeds, note)

// ---- the feed table --------------------------------------------------------------------------------

// One row read by column name; a missing column or a value of the wrong type is a DATABASE error.
Result<FeedStatus> row_to_feed(const core::store::Statement& row);
// Every row of the query, which may take the key as its one parameter.
Result<std::vector<FeedStatus>> feed_rows(const AppContext& ctx, std::string_view sql,
                                          const std::optional<std::string>& key = std::nullopt);
Result<std::optional<FeedStatus>> feed_get(const AppContext& ctx, std::string_view key);
// The feed's success: checked and succeeded now, failures, wait and error cleared, the count kept.
// The line, kind and target of an existing row stay as they are.
Status feed_ok(const AppContext& ctx, std::string_view key, const std::optional<std::string>& line_id,
               std::string_view kind, std::string_view target, std::uint32_t count);
// The feed's failure with the error's text. A counted failure adds one to the failures and waits
// min(5 × 2^min(f − 1, 12), 1440) minutes from now; an uncounted one keeps the failures and clears
// the wait. The last success and count of an existing row stay.
Status feed_failed(const AppContext& ctx, std::string_view key, const std::optional<std::string>& line_id,
                   std::string_view kind, std::string_view target, std::string_view error, bool counts);
// The minutes a feed waits after its f-th consecutive counted failure (f ≥ 1).
std::int64_t backoff_minutes(std::uint32_t failures) noexcept;

// ---- candidates ------------------------------------------------------------------------------------

struct KnownIdea {
  Idea idea;
  std::vector<SourceRecord> sources;
};

struct Duplicate {
  enum class Kind { Same, PublishedVersion };
  Kind kind = Kind::Same;
  std::string idea_id;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};

// The known ideas of a run, in their order, with what a duplicate search needs made once: the
// first idea that links each source id, that has a source of each DOI and PMID, the tags, and the
// word sets (textutil::tokens) of every idea's and source's title, each word with its hash, in
// flat arrays. Searching never tokenises a known title again.
class KnownIdeas {
 public:
  KnownIdeas() = default;
  explicit KnownIdeas(std::vector<KnownIdea> ideas);

  void add(Idea idea, std::vector<SourceRecord> sources);
  std::size_t size() const { return items_.size(); }
  const KnownIdea& operator[](std::size_t i) const { return items_[i]; }
  std::optional<std::size_t> index_of(std::string_view idea_id) const;
  // Replaces the idea at `i` by its stored form, which gained `source`, and adds the source.
  void enrich(std::size_t i, Idea idea, SourceRecord source);
  // Whether an idea carries the tag (compared byte for byte).
  bool has_tag(std::string_view tag) const;

  std::optional<Duplicate> find(const SourceRecord& source) const;

 private:
  struct Title {
    std::size_t owner;
    std::size_t begin;
    std::size_t size;
  };
  void index(std::size_t i, const Idea& idea);
  void index_source(std::size_t i, const SourceRecord& source);
  void index_title(std::size_t i, std::string_view title);

  std::vector<KnownIdea> items_;
  std::unordered_map<std::string, std::size_t> by_id_, by_source_, by_doi_, by_pmid_;
  std::unordered_set<std::string> tags_;
  std::vector<Title> titles_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::string> words_;
};

// The first known idea that covers the source: one that links it, one with a source of the same
// DOI or PMID, or one whose title or a source's title has a word-set similarity of at least 0.9
// (a non-preprint met by an idea made only of preprints is its published version). Pure.
std::optional<Duplicate> find_duplicate(const KnownIdeas& known, const SourceRecord& source);

// The idea a feed makes of a source: its title, a summary of author, journal, year and what was
// read, the origin, the source's address and retrieval time, the line's audience, priority 3,
// relevance 50 and the source's notices as tags; a new id and one current time.
Idea idea_from_source(std::string_view identity_id, const SourceRecord& source, const EditorialLine* line,
                      IdeaOrigin origin, std::string_view rationale);
std::vector<std::string> notice_tags(const std::vector<SourceNotice>& notices);

// The state of one refresh run: the identity of its new ideas, the known ideas with their sources
// (extended with every idea the run makes) and the running result.
class Run {
 public:
  Run(AppContext& ctx, std::string identity_id, KnownIdeas known);

  // Handles one candidate of a feed: drops it when the line excludes it, finds or stores the source
  // that stands for it, and makes a new idea unless a known idea covers it (a published version
  // enriches the preprint's idea instead). True when an idea was made.
  Result<bool> consider(const SourceRecord& candidate, const EditorialLine* line, IdeaOrigin origin,
                        std::string_view rationale);

  const KnownIdeas& known() const { return known_; }
  void add_known(Idea idea, std::vector<SourceRecord> sources) { known_.add(std::move(idea), std::move(sources)); }
  IdeasRefreshResult& result() { return result_; }
  const std::string& identity_id() const { return identity_id_; }

 private:
  Result<bool> create_from(const SourceRecord& source, const EditorialLine* line, IdeaOrigin origin,
                           std::string_view rationale);
  Status mark_published(const std::string& idea_id, const SourceRecord& source);

  AppContext& ctx_;
  std::string identity_id_;
  KnownIdeas known_;
  IdeasRefreshResult result_;
};

// The stored source to use for a candidate, or none when the candidate has neither DOI nor PMID
// and is not stored yet: the source of the same DOI, else of the same PMID (re-checked and, when
// new, stored under the source library's write lock), else the candidate itself when it is stored
// already. A found source is used as stored.
Result<std::optional<SourceRecord>> stored_source(const AppContext& ctx, const SourceRecord& candidate);

// ---- the refresh ------------------------------------------------------------------------------------

struct ProviderFeed {
  EditorialLine line;
  std::string kind;  // the provider's registry name
  std::string target;
  std::string rationale;
  IdeaOrigin origin = IdeaOrigin::PubmedQuery;
  std::string key() const { return kind + ":" + line.id + ":" + target; }
};

// The provider feeds of the active lines, grouped by line in their order: each PubMed query, then
// OpenAlex and Crossref over the line's first four keywords.
std::vector<ProviderFeed> provider_feeds(const std::vector<EditorialLine>& lines);

Result<IdeasRefreshResult> refresh(AppContext& ctx, const IdeasRefreshArgs& args,
                                   contracts::traits::ProgressSink& progress);
// The body of the job kind: the payload decoded, the refresh run with the job as its progress.
core::jobs::JobBody refresh_job();

// ---- commands and the scheduler ---------------------------------------------------------------------

Result<bool> auto_enabled(const AppContext& ctx);
Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<AppContext>& ctx, const IdeasRefreshArgs& args);
Result<FeedsStatus> status(const AppContext& ctx);
Result<FeedsStatus> set_auto(const AppContext& ctx, bool enabled);

struct SchedulerOptions {
  std::chrono::milliseconds first_wait{std::chrono::seconds(25)};
  std::chrono::milliseconds pause{std::chrono::seconds(1200)};
  std::chrono::seconds min_age{43200};
  // The current UTC time; none: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  core::rt::PeriodicTask::Options loop;
};

// Whether a refresh is due by the stored settings: automatic refresh on (an unreadable value is
// off), offline mode off, and the last refresh absent, not a timestamp, or at least `min_age`
// whole seconds before `now` (a stored value that is not a string is never due).
bool refresh_due(const AppContext& ctx, std::chrono::system_clock::time_point now, std::chrono::seconds min_age);

// Starts the feed scheduler: after the first wait and then a pause after each pass, a pass takes
// the context (ending when it is gone) and submits a refresh of every line when one is due; a
// failed submission is logged. Holds the context only weakly while it waits.
std::shared_ptr<core::rt::PeriodicTask> spawn_scheduler(const std::shared_ptr<AppContext>& ctx,
                                                        SchedulerOptions options = {});

}  // namespace library::feeds
