/*
 * Keeps stored claims in step with the sentences of a script or a recording. A run locks its
 * scope, indexes the scope's stored claims by key and walks the sentences: a stored claim with the
 * same key is carried over, a withdrawn sentence skipped, a new one given a fresh claim. Claims
 * handled are evaluated, saved and noted in a `used` set, and after the walk the ones outside it
 * are removed or flagged for re-review. A piece run runs its script first and copies links from
 * similar script claims into new spoken ones.
 */
#include "evidence/claims/extract.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "contracts/edl_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/media_records.hpp"
#include "contracts/script_records.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/db.hpp"
#include "evidence/guardian/store.hpp"
#include "evidence/rules/evaluate.hpp"
#include "evidence/text.hpp"

namespace evidence::claims {

namespace {

namespace ce = contracts::evidence;
using contracts::ConflictDisclosure;
using contracts::privacy::TimeRange;

// ---- one lock per scope, dropped when unused -----------------------------------------------------

core::rt::KeyedMutex& scopes() {
  // Created on first use and shared by ScopeLock and scope_users, so both see the same holders and
  // waiters.
  static core::rt::KeyedMutex table;
  return table;
}

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_hook;

// The hook is copied under its mutex and called after the mutex is released, so a hook that blocks
// until a second run arrives does not stop that run from reading the hook too.
void candidates_listed(const std::string& scope) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard guard(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(scope);
}

// ---- shared steps --------------------------------------------------------------------------------

// Stored claims waiting to be matched by key, each at most once per run; indexed by key, so a
// long script does not compare every sentence with every claim.
class Candidates {
 public:
  // Indexes are pushed in listing order, so claims that share a key are handed out in the order
  // the store listed them.
  explicit Candidates(std::vector<Claim> claims) : claims_(std::move(claims)) {
    for (std::size_t i = 0; i < claims_.size(); ++i) by_key_[claim_key(claims_[i])].order.push_back(i);
  }

  // A copy of the first unused candidate with that key. A run only ever adds to `used`, so the
  // candidates found used stay behind the key's cursor: a script that repeats one sentence walks
  // that key's list once in the whole run, not once per copy.
  std::optional<Claim> take(const std::string& k, const std::set<std::string>& used) {
    // With two stored claims A and B under one key, the first call returns A; once A's id is in
    // `used` the cursor moves to 1 and B is returned; after B it reaches 2 and the caller has to
    // make a new claim. The caller must add the id to `used` before the next call, or the same
    // claim is handed out twice.
    const auto it = by_key_.find(k);
    if (it == by_key_.end()) return std::nullopt;
    auto& [order, next] = it->second;
    while (next < order.size() && used.contains(claims_[order[next]].id)) ++next;
    if (next == order.size()) return std::nullopt;
    return claims_[order[next]];
  }
  const std::vector<Claim>& all() const { return claims_; }

 private:
  struct SameKey {
    std::vector<std::size_t> order;  // indexes into claims_, in listing order
    std::size_t next = 0;            // every candidate before it is used
  };
  std::vector<Claim> claims_;
  std::unordered_map<std::string, SameKey> by_key_;
};

// Saves the claim unless the store holds exactly this claim already.
contracts::Status save_if_changed(const AppContext& ctx, const Claim& claim) {
  // A claim with a new id is not found and so is written; an unchanged one costs a read and no
  // write.
  auto stored = ctx.store->find<Claim>(claim.id);
  if (!stored) return contracts::fail(std::move(stored).error());
  if (*stored && stored_text(**stored) == stored_text(claim)) return {};
  return evidence::db::put(ctx, claim);
}

// The candidates no sentence matched: one nothing was done with is removed; any other is kept,
// flagged for re-review, given `mark` and appended to the result.
contracts::Status settle_unmatched(const AppContext& ctx, const Candidates& candidates, const std::set<std::string>& used,
                                   const std::function<void(Claim&)>& mark, std::vector<Claim>& result) {
  // Must run after the last sentence has been matched, because a claim missing from `used` is
  // taken as one whose sentence is gone. The first failure ends the loop and leaves the earlier
  // removals and writes in place.
  for (const auto& candidate : candidates.all()) {
    if (used.contains(candidate.id)) continue;
    if (!worth_keeping(candidate)) {
      if (auto gone = claims::remove(ctx, candidate.id); !gone) return contracts::fail(std::move(gone).error());
      continue;
    }
    Claim kept = candidate;
    kept.needs_rereview = true;
    mark(kept);
    // The new timestamp makes the claim differ from its stored copy on each run, so it is put
    // directly, without the comparison of save_if_changed.
    kept.updated_at = contracts::ids::now_ts();
    if (auto st = evidence::db::put(ctx, kept); !st) return st;
    result.push_back(std::move(kept));
  }
  return {};
}

bool is_video(contracts::PieceKind kind) {
  using K = contracts::PieceKind;
  return kind == K::ShortVideoVertical || kind == K::LongVideoHorizontal || kind == K::ScreenTutorial;
}

// Touching ends do not count as overlap: a range ending at 10 and a segment starting at 10 share
// nothing, while a range ending at 11 keeps that whole segment.
bool overlaps(const TimeRange& r, const contracts::media::TranscriptSegment& s) {
  return r.start_ns < s.end_ns && s.start_ns < r.end_ns;
}

// Collects the stretches of the recording that can be heard in the edit: media items that are
// enabled and not muted, in source time, which is what transcript segments are compared with.
// Ranges may repeat or overlap, as the caller only asks whether one of them meets a segment.
std::vector<TimeRange> source_ranges(const contracts::media::EditDecisionList& edl) {
  std::vector<TimeRange> out;
  for (const auto& track : edl.tracks) {
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      const auto* media = std::get_if<contracts::media::Media>(&item.kind);
      if (media && !media->muted) out.push_back(media->source);
    }
  }
  return out;
}

}  // namespace

ScopeLock::ScopeLock(std::string_view scope) : guard_(scopes().lock(scope)) {}

// Decides between removal and re-review in settle_unmatched. Links added by auto_link count as
// well, so a script claim whose block cited a stored source is kept when its sentence goes.
bool worth_keeping(const Claim& c) {
  return !c.links.empty() || c.reviewed_fingerprint.has_value() ||
         std::any_of(c.findings.begin(), c.findings.end(), [](const ce::ReviewFinding& f) { return f.resolved; });
}

// Changes the claim in memory only; the caller saves it afterwards.
contracts::Status auto_link(const AppContext& ctx, Claim& claim, const std::vector<std::string>& source_ids) {
  std::optional<std::set<std::string>> refused;  // read once, when a link is first missing
  for (const auto& id : source_ids) {
    // Looks at the links as they stand now, including those added earlier in this loop, so an id
    // repeated in `source_ids` is linked once.
    const bool linked = std::any_of(claim.links.begin(), claim.links.end(),
                                    [&](const ce::ClaimLink& l) { return l.source_id == id; });
    if (linked) continue;
    if (!refused) {
      auto got = unlinked_sources(ctx, claim.id);
      if (!got) return contracts::fail(std::move(got).error());
      refused = std::move(*got);
    }
    if (refused->contains(id)) continue;
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return contracts::fail(std::move(source).error());
    // A cited source that is not stored is passed over without an error; a later run links it if
    // it is stored by then.
    if (!*source) continue;
    // The link records the source's version at the moment of linking.
    claim.links.push_back(ce::ClaimLink{id, std::nullopt, ce::EvidenceRelation::Supports, (*source)->version});
    if (auto st = guardian::ensure_watch_for_source(ctx, **source); !st) return st;
  }
  return {};
}

// The result of apply is not used to decide on saving: it reports only what the evaluation
// changed, while the caller may already have set a block id, links or a time range, or the claim
// may be new. Comparing with the stored copy catches all of these.
contracts::Status evaluate_and_save_if_changed(const AppContext& ctx, Claim& claim,
                                               const std::vector<contracts::ConflictDisclosure>& disclosures,
                                               SourceCache* sources) {
  auto context = eval_context(ctx, claim, disclosures, sources);
  if (!context) return contracts::fail(std::move(context).error());
  apply(claim, rules::evaluate(claim, *context), *context);
  return save_if_changed(ctx, claim);
}

// Each call makes a new id, so callers check for an existing finding of this rule before adding
// one; otherwise findings would pile up run after run.
ce::ReviewFinding text_changed(const Claim& claim, std::string_view message, std::string_view suggestion) {
  ce::ReviewFinding f;
  f.id = contracts::ids::new_id();
  f.rule = "CLAIM_TEXT_CHANGED";
  f.severity = ce::FindingSeverity::Review;
  f.message = std::string(message);
  f.claim_id = claim.id;
  f.sentence = claim.text;
  f.suggestion = std::string(suggestion);
  f.detector = "rules";
  return f;
}

std::size_t scope_users(const std::string& scope) { return scopes().users(scope); }

// A run that has already copied the previous hook still calls that one. Passing an empty function
// turns the hook off.
void set_candidates_hook(std::function<void(const std::string& scope)> hook) {
  std::lock_guard guard(g_hook_mutex);
  g_hook = std::move(hook);
}

// Claims are saved one by one, so an error midway leaves the earlier ones stored; the next run
// finds them by key and carries them over.
Result<std::vector<Claim>> extract_for_script(const AppContext& ctx, const std::string& script_id) {
  const std::string scope = "script:" + script_id;
  // Taken before the script and its claims are read, so that a second run for this script lists
  // its candidates only after this one has stored its new claims.
  ScopeLock lock(scope);
  auto script = ctx.store->find<contracts::Script>(script_id);
  if (!script) return contracts::fail(std::move(script).error());
  if (!*script) return contracts::fail(contracts::AppError::not_found("script"));

  auto listed = ctx.store->list_by<Claim>("script_id", script_id);
  if (!listed) return contracts::fail(std::move(listed).error());
  // Claims made from a recording can carry the script_id of a similar script claim. They belong to
  // the piece run; left in here, they could be matched to script sentences or settled as gone.
  std::erase_if(*listed, [](const Claim& c) { return c.piece_id.has_value(); });
  Candidates candidates(std::move(*listed));
  candidates_listed(scope);
  auto withdrawn = withdrawn_keys(ctx, scope);
  if (!withdrawn) return contracts::fail(std::move(withdrawn).error());

  auto disclosures = conflicts(ctx);
  SourceCache run_sources;  // each source read once for the whole run
  if (!disclosures) return contracts::fail(std::move(disclosures).error());

  std::set<std::string> used;
  std::vector<Claim> result;
  for (const auto& scene : (*script)->scenes) {
    for (const auto& block : scene.blocks) {
      for (const auto& sentence : evidence::text::sentences(block.text)) {
        const auto kind = classify(sentence.text);
        if (!kind) continue;
        const std::string k = key(sentence.text);
        Claim claim;
        // A stored claim wins over a withdrawal of the same key; the withdrawn keys only stop a
        // new claim from being made.
        if (auto carried = candidates.take(k, used)) {
          claim = std::move(*carried);
        } else if (withdrawn->contains(k)) {
          continue;  // the user deleted this sentence's claim
        } else {
          claim = blank_claim(sentence.text, *kind);
          claim.script_id = script_id;
        }
        // Set on carried claims too, since the sentence may have moved to another block since the
        // last run.
        claim.script_block_id = block.id;
        // Linking comes before the evaluation, so that the rules see the newly cited sources in
        // the same run.
        if (auto st = auto_link(ctx, claim, block.source_ids); !st) return contracts::fail(std::move(st).error());
        // Recorded before the claim is moved into `result`, and before the next take, which relies
        // on it.
        used.insert(claim.id);
        if (auto st = evaluate_and_save_if_changed(ctx, claim, *disclosures, &run_sources); !st) {
          return contracts::fail(std::move(st).error());
        }
        result.push_back(std::move(claim));
      }
    }
  }

  // A script claim whose sentence is gone goes back to review with a text-changed finding (once).
  const auto mark_text_changed = [](Claim& kept) {
    kept.status = contracts::ReviewStatus::Revisar;
    // A finding of this rule counts whether open or resolved, so one that was resolved is not
    // raised again.
    const bool marked = std::any_of(kept.findings.begin(), kept.findings.end(),
                                    [](const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; });
    if (!marked) kept.findings.push_back(text_changed(kept, kScriptTextChangedMessage, kScriptTextChangedSuggestion));
  };
  if (auto st = settle_unmatched(ctx, candidates, used, mark_text_changed, result); !st) {
    return contracts::fail(std::move(st).error());
  }
  return result;
}

// Holds the piece's lock throughout and takes the script's lock inside it, for the length of the
// script run only. Code that needs both must keep this order, or two runs could wait for each
// other.
Result<std::vector<Claim>> extract_for_piece(const AppContext& ctx, const std::string& piece_id) {
  const std::string scope = "piece:" + piece_id;
  ScopeLock lock(scope);
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return contracts::fail(std::move(piece).error());

  std::vector<Claim> script_claims;
  if (piece->script_id) {
    auto of_script = extract_for_script(ctx, *piece->script_id);
    if (!of_script) return of_script;
    script_claims = std::move(*of_script);
  }
  // Without a recording there are no spoken sentences to extract, and the script's claims are the
  // whole answer.
  if (!piece->session_id) return script_claims;
  // A text derived from a recording holds literal excerpts of its transcript: its words are its
  // script's, whose claims it already has. Extracting the spoken sentences again would store a
  // second copy of each; earlier copies are settled like any claim whose sentence is gone.
  if (piece->derived_from_piece_id && piece->script_id && !is_video(piece->kind)) {
    auto listed = ctx.store->list_by<Claim>("piece_id", piece_id);
    if (!listed) return contracts::fail(std::move(listed).error());
    auto deck_claims = decks::claim_ids(ctx, piece_id);
    if (!deck_claims) return contracts::fail(std::move(deck_claims).error());
    // Deck claims are stored under the same piece_id but are not made from its transcript. Without
    // this filter they would look unmatched and be removed or flagged.
    std::erase_if(*listed, [&](const Claim& c) { return deck_claims->contains(c.id); });
    Candidates leftovers(std::move(*listed));
    // The empty `used` set makes each leftover count as unmatched: those nobody worked on are
    // removed, the others are flagged and appended to the script's claims.
    if (auto st = settle_unmatched(ctx, leftovers, {}, [](Claim&) {}, script_claims); !st) {
      return contracts::fail(std::move(st).error());
    }
    return script_claims;
  }
  auto transcripts = ctx.store->list_by<contracts::media::TimecodedTranscript>("session_id", *piece->session_id);
  if (!transcripts) return contracts::fail(std::move(transcripts).error());
  if (transcripts->empty()) return script_claims;
  // Relies on the store listing the newest transcript first.
  const auto& transcript = transcripts->front();

  // Stays empty when the piece has no edit list or the list is not found, and then the segments
  // are not filtered.
  std::vector<TimeRange> ranges;
  if (piece->edl_id) {
    auto edl = ctx.store->find<contracts::media::EditDecisionList>(*piece->edl_id);
    if (!edl) return contracts::fail(std::move(edl).error());
    if (*edl) ranges = source_ranges(**edl);
  }

  auto deck_claims = decks::claim_ids(ctx, piece_id);
  if (!deck_claims) return contracts::fail(std::move(deck_claims).error());
  auto listed = ctx.store->list_by<Claim>("piece_id", piece_id);
  if (!listed) return contracts::fail(std::move(listed).error());
  std::erase_if(*listed, [&](const Claim& c) { return deck_claims->contains(c.id); });
  Candidates candidates(std::move(*listed));
  candidates_listed(scope);
  auto withdrawn = withdrawn_keys(ctx, scope);
  if (!withdrawn) return contracts::fail(std::move(withdrawn).error());

  auto disclosures = conflicts(ctx);
  SourceCache run_sources;  // each source read once for the whole run
  if (!disclosures) return contracts::fail(std::move(disclosures).error());

  std::set<std::string> used;
  std::vector<Claim> result;
  // Holds pointers into `script_claims`, which must not be changed or moved from here on. A null
  // entry records that a sentence was compared and nothing similar was found, so the search is not
  // repeated.
  std::unordered_map<std::string, const Claim*> similar_script_claim;
  for (const auto& segment : transcript.segments) {
    if (!ranges.empty() &&
        std::none_of(ranges.begin(), ranges.end(), [&](const TimeRange& r) { return overlaps(r, segment); })) {
      continue;
    }
    for (const auto& sentence : evidence::text::sentences(segment.text)) {
      const auto kind = classify(sentence.text);
      if (!kind) continue;
      const std::string k = key(sentence.text);
      Claim claim;
      if (auto carried = candidates.take(k, used)) {
        claim = std::move(*carried);
      } else if (withdrawn->contains(k)) {
        continue;  // the user deleted this sentence's claim
      } else {
        claim = blank_claim(sentence.text, *kind);
        claim.piece_id = piece_id;
        // The first similar script claim, looked for once per distinct sentence of the run.
        auto [like, fresh] = similar_script_claim.try_emplace(sentence.text, nullptr);
        if (fresh) {
          for (const auto& sc : script_claims) {
            // The first claim that reaches the threshold is taken, even if a later one is closer.
            if (evidence::text::title_similarity(sc.text, sentence.text) >= kScriptSimilarity) {
              like->second = &sc;
              break;
            }
          }
        }
        // Only a new claim takes over the links and kind of the script claim. A carried claim
        // keeps its own, so changes made to it since are not overwritten.
        if (const Claim* sc = like->second) {
          claim.script_id = sc->script_id;
          claim.script_block_id = sc->script_block_id;
          claim.links = sc->links;
          claim.kind = sc->kind;
        }
      }
      claim.session_id = piece->session_id;
      // The range is that of the whole segment: two sentences in a segment from 12 s to 18 s both
      // get 12 s to 18 s. It is refreshed on carried claims as well, as is the session.
      claim.media_time_range = TimeRange{segment.start_ns, segment.end_ns};
      used.insert(claim.id);
      if (auto st = evaluate_and_save_if_changed(ctx, claim, *disclosures, &run_sources); !st) {
        return contracts::fail(std::move(st).error());
      }
      result.push_back(std::move(claim));
    }
  }

  // Nothing extra is marked here: a kept claim gets the re-review flag, while its status and
  // findings stay as they were.
  if (auto st = settle_unmatched(ctx, candidates, used, [](Claim&) {}, result); !st) {
    return contracts::fail(std::move(st).error());
  }
  // Holds the claims of the recording alone; those of the script were stored by the script run but
  // are not repeated here.
  return result;
}

}  // namespace evidence::claims
