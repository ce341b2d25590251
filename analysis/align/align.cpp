/*
 * Follows a reader through a script by matching the latest heard words against the script words
 * near a cursor. The constructor splits the script once into normalised words with token numbers;
 * update() then scores a window around the cursor, picks the best end point, and either leaves the
 * state alone or moves the place and records the time. The cursor is a position in words_, while
 * the reported index is a token number. The speaking rate learned while following sets how far
 * ahead still counts as following.
 */
#include "analysis/align/align.hpp"

#include <algorithm>
#include <cstdlib>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace analysis::align {
namespace {

constexpr std::size_t kMaxHeard = 14;
constexpr std::ptrdiff_t kBehind = 25;
constexpr std::size_t kAhead = 90;
constexpr std::size_t kJumpBackSlack = 3;
constexpr std::int32_t kMatch = 2;
constexpr std::int32_t kPenalty = 1;
// 0.3 seconds as the single-precision value it was measured in, compared in double precision:
// a gap of exactly 10.3 - 10.0 s lies below it and does not re-estimate the rate.
constexpr double kMinRateGap = static_cast<double>(0.3F);
constexpr float kMinRate = 1.0F;
constexpr float kMaxRate = 5.0F;

}  // namespace

ScriptAligner::ScriptAligner(std::string_view script) {
  std::uint32_t token = 0;
  auto take = [&](std::string_view piece) {
    std::string w = text::norm(piece);
    if (!w.empty()) words_.push_back(ScriptWord{std::move(w), token});
    // Counted even when the word was empty: if the second of three tokens normalises to nothing,
    // words_ holds tokens 0 and 2 and total_ is 3.
    ++token;
  };
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < script.size()) {
    const std::size_t at = i;
    if (text::is_ws(text::next_cp(script, i))) {
      if (start != std::string_view::npos) take(script.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) take(script.substr(start));
  total_ = token;
}

std::uint32_t ScriptAligner::word_index_at(std::size_t p) const {
  return p < words_.size() ? words_[p].token : total_;
}

void ScriptAligner::seek(std::uint32_t n) {
  const auto it = std::find_if(words_.begin(), words_.end(), [n](const ScriptWord& w) { return w.token >= n; });
  cursor_ = static_cast<std::size_t>(it - words_.begin());
  // Without this the next update could measure a rate across the jump. rate_ itself is kept.
  last_accept_.reset();
}

AlignUpdate ScriptAligner::update(const std::vector<std::string>& heard, double now_s) {
  std::vector<std::string> said;
  said.reserve(heard.size());
  for (const auto& h : heard) {
    std::string w = text::norm(h);
    if (!w.empty()) said.push_back(std::move(w));
  }
  if (said.size() > kMaxHeard) said.erase(said.begin(), said.end() - kMaxHeard);
  const std::size_t m = said.size();
  const std::uint32_t here = word_index_at(cursor_);
  if (m == 0 || words_.empty()) return {here, 0.0F, AlignStep::NoInput};

  // Signed arithmetic keeps a cursor below 25 from wrapping: cursor 10 gives lo 0 and, in a long
  // script, hi 100.
  const std::size_t lo = static_cast<std::size_t>(std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(cursor_) - kBehind, 0));
  const std::size_t hi = std::min(cursor_ + kAhead, words_.size());
  const std::size_t c = hi - lo;

  // Local alignment: H holds scores, L the number of matched words along the best path.
  const std::size_t cols = c + 1;
  // Row 0 and column 0 stay zero, so a path can start at any heard word and any window word.
  std::vector<std::int32_t> H((m + 1) * cols, 0);
  std::vector<std::uint16_t> L((m + 1) * cols, 0);
  auto at = [cols](std::size_t i, std::size_t j) { return i * cols + j; };
  // The last three rows hold the end candidates; for one or two words every row does.
  const std::ptrdiff_t first_end_row = static_cast<std::ptrdiff_t>(m) - 2;
  bool found = false;
  std::size_t bi = 0;
  std::size_t bj = 0;
  std::ptrdiff_t best_dist = 0;
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= c; ++j) {
      const bool match = text::similar(said[i - 1], words_[lo + j - 1].text);
      const std::int32_t diag = H[at(i - 1, j - 1)] + (match ? kMatch : -kPenalty);
      const std::int32_t up = H[at(i - 1, j)] - kPenalty;
      const std::int32_t left = H[at(i, j - 1)] - kPenalty;
      std::int32_t best = diag;
      if (up > best) best = up;
      if (left > best) best = left;
      if (best <= 0) continue;  // H and L stay 0
      H[at(i, j)] = best;
      // On equal scores the diagonal wins, then skipping a heard word, then skipping a script
      // word.
      if (diag == best) {
        L[at(i, j)] = static_cast<std::uint16_t>(L[at(i - 1, j - 1)] + (match ? 1 : 0));
      } else if (up == best) {
        L[at(i, j)] = L[at(i - 1, j)];
      } else {
        L[at(i, j)] = L[at(i, j - 1)];
      }
      if (static_cast<std::ptrdiff_t>(i) < first_end_row) continue;
      const std::ptrdiff_t dist = std::abs(static_cast<std::ptrdiff_t>(lo + j) - static_cast<std::ptrdiff_t>(cursor_));
      // Equal scores go to the end nearer the cursor, which helps when a phrase occurs twice in
      // the window.
      if (!found || best > H[at(bi, bj)] || (best == H[at(bi, bj)] && dist < best_dist)) {
        found = true;
        bi = i;
        bj = j;
        best_dist = dist;
      }
    }
  }
  if (!found) return {here, 0.0F, AlignStep::NoMatch};

  const std::size_t matched = L[at(bi, bj)];
  const float confidence = static_cast<float>(matched) / static_cast<float>(m);
  // At least three matches, or all of them when fewer were heard, and at least half: 4 heard need
  // 3, 14 need 7. A single word is accepted only while the cursor is at 0. A refusal changes no
  // state.
  if (matched < std::min<std::size_t>(m, 3) || confidence < 0.5F || (m == 1 && (cursor_ != 0 || matched == 0))) {
    return {here, confidence, AlignStep::NoMatch};
  }

  // Heard words after the match are counted as read too: with lo 0, bj 12, bi 4 and m 5 the target
  // is 13.
  const std::size_t target = std::min(lo + bj + (m - bi), words_.size());
  AlignStep step = AlignStep::Follow;
  if (target + kJumpBackSlack < cursor_) {
    step = AlignStep::JumpBack;
    cursor_ = target;
  } else if (target > cursor_ + static_cast<std::size_t>(4.0F * rate_) + 12) {
    // At the starting rate of 2.5 the limit is 10 + 12, so 22 words ahead still follows and 23
    // jumps.
    step = AlignStep::JumpForward;
    cursor_ = target;
  } else {
    if (last_accept_ && target > cursor_ && now_s - *last_accept_ > kMinRateGap) {
      const float measured =
          0.4F * static_cast<float>(target - cursor_) / static_cast<float>(now_s - *last_accept_);
      // Six words in 2 s measure 3 per second, and 0.4 * 3 + 0.6 * 2.5 moves the rate from 2.5 to
      // 2.7.
      rate_ = std::clamp(measured + 0.6F * rate_, kMinRate, kMaxRate);
    }
    // A target up to three words behind does not pull the cursor back.
    cursor_ = std::max(cursor_, target);
  }
  last_accept_ = now_s;
  return {word_index_at(cursor_), std::min(confidence, 1.0F), step};
}

}  // namespace analysis::align
