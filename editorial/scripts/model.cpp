/*
 * Repairs a script's structure, works out its speaking time and hashes its content. The functions
 * share no state: `normalize` and `recompute` edit the script in place, while
 * `content_fingerprint` just reads it. The digest covers block ids and titles, which `normalize`
 * may replace, so a digest taken before the repair can differ from one taken after it. `pace_wpm`
 * supplies a words-per-minute figure of the kind `recompute` takes.
 */
#include "editorial/scripts/model.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <openssl/evp.h>

#include "contracts/ids.hpp"
#include "core/proc/text.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_brand.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::scripts {

namespace {

using contracts::ScriptBlockKind;

bool blank(std::string_view s) { return core::store::trim_unicode(s).empty(); }

// Keeps `id` when it is not blank and not used yet; otherwise gives a new one. True when replaced.
bool claim_id(std::string& id, std::unordered_set<std::string>& used) {
  // The first holder of an id keeps it. As `normalize` claims a scene's id before those of its
  // blocks, a block repeating its scene's id is the one that changes.
  if (!blank(id) && !used.contains(id)) {
    used.insert(id);
    return false;
  }
  id = contracts::ids::new_id();
  used.insert(id);
  return true;
}

}  // namespace

void normalize(contracts::Script& script) {
  if (script.scenes.empty()) {
    contracts::Scene scene;
    scene.id = contracts::ids::new_id();
    scene.title = std::string(kFirstSceneTitle);
    script.scenes.push_back(std::move(scene));
  }
  std::unordered_set<std::string> used;
  for (auto& scene : script.scenes) {
    claim_id(scene.id, used);
    scene.title = core::proc::clean_name(scene.title);
    for (auto& block : scene.blocks) {
      if (claim_id(block.id, used)) block.claim_ids.clear();
      auto& src = block.source_ids;
      // `std::unique` compares neighbours, so A, A, B, A becomes A, B, A and the order of the
      // sources is kept.
      src.erase(std::unique(src.begin(), src.end()), src.end());
      std::erase_if(block.pronunciation, [](const contracts::PronunciationHint& h) { return blank(h.term); });
    }
  }
  script.title = core::proc::clean_name(script.title);
  if (script.title.empty()) script.title = std::string(kDefaultTitle);
}

void recompute(contracts::Script& script, std::uint16_t pace) {
  const float wpm = static_cast<float>(std::clamp<std::uint16_t>(pace, kMinPace, kMaxPace));
  std::uint32_t total_words = 0;
  float total_seconds = 0.0f;
  for (auto& scene : script.scenes) {
    std::uint32_t words = 0;
    std::uint64_t pause_ms = 0;
    for (const auto& block : scene.blocks) {
      if (!contracts::is_spoken(block.kind)) continue;
      words += static_cast<std::uint32_t>(text::tokenize::words(block.text).size());
      pause_ms += block.pause_ms.value_or(0);
    }
    // For example, 300 words at a pace of 150 with 1500 ms of pauses give 1.5 + 300 * 60 / 150 =
    // 121.5 seconds.
    scene.estimated_seconds = static_cast<float>(pause_ms) / 1000.0f + static_cast<float>(words) * 60.0f / wpm;
    total_words += words;
    total_seconds += scene.estimated_seconds;
  }
  script.word_count = total_words;
  script.estimated_seconds = total_seconds;
}

std::uint16_t pace_wpm(core::context::AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return kDefaultPace;
  auto profile = ctx.store->find<contracts::BrandProfile>(identity->id);
  if (!profile || !*profile) return kDefaultPace;
  const std::uint16_t pace = (*profile)->voice.pace_wpm;
  // A pace above `kMaxPace` is returned as stored; `recompute` does the upper clamping itself.
  return pace >= kMinPace ? pace : kDefaultPace;
}

// Pauses, pronunciation hints, claims and scene ids are not fed in, so a change to those alone
// leaves the digest as it was. The feeding order is part of the result: reordering these calls
// changes the digest of an unchanged script.
std::string content_fingerprint(const contracts::Script& script) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  auto feed = [&](std::string_view s) {
    if (!s.empty()) EVP_DigestUpdate(md.get(), s.data(), s.size());
  };
  feed(script.title);
  for (const auto& scene : script.scenes) {
    feed(scene.title);
    feed(scene.notes);
    for (const auto& block : scene.blocks) {
      feed(block.id);
      feed("\"");
      feed(contracts::script_block_kind_text(block.kind));
      feed("\"");
      feed(block.text);
      for (std::size_t i = 0; i < block.source_ids.size(); ++i) {
        if (i) feed(",");
        feed(block.source_ids[i]);
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace editorial::scripts
