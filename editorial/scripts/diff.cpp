/*
 * Compares two versions of a script block by block, and word by word inside blocks whose text
 * differs. Blocks are paired by id, not by position; the texts of a pair are split into tokens,
 * the tokens are numbered, and a shortest edit script over those numbers becomes runs of equal,
 * deleted and inserted text. The same edit script function works on any two number sequences. The
 * results copy their text, but the steps in between hold views and pointers into the two scripts,
 * which must stay alive and unchanged until the comparison ends.
 */
#include "editorial/scripts/diff.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/store/stored_script.hpp"
#include "editorial/text/chars.hpp"

namespace editorial::scripts {

namespace {

using contracts::Script;
using contracts::ScriptBlock;
using Op = ScriptDiffOp;

// Myers' linear-space algorithm: strip the common ends, find the middle snake of what is left,
// recurse on both sides. Each side holds at most half the edits, so the recursion is shallow.
class Myers {
 public:
  // Keeps views of both sequences and a reference to the output, so all three must outlive the
  // object.
  Myers(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::vector<Op>& out)
      : a_(a), b_(b), out_(out) {}

  // Takes half-open ranges in absolute positions and appends their operations to the output from
  // left to right, so the order of the calls below is the order of the result.
  void run(std::int64_t al, std::int64_t ar, std::int64_t bl, std::int64_t br) {
    while (al < ar && bl < br && a_[al] == b_[bl]) {
      out_.push_back(Op::Equal);
      ++al;
      ++bl;
    }
    std::int64_t suffix = 0;
    while (al < ar && bl < br && a_[ar - 1] == b_[br - 1]) {
      --ar;
      --br;
      ++suffix;
    }
    // With one side used up, whatever remains on the other is purely inserted or purely deleted.
    if (al == ar) {
      out_.insert(out_.end(), static_cast<std::size_t>(br - bl), Op::Insert);
    } else if (bl == br) {
      out_.insert(out_.end(), static_cast<std::size_t>(ar - al), Op::Delete);
    } else {
      // For a = 1 2 and b = 2 3 no ends match and the snake runs from (1, 0) to (2, 1), the shared
      // 2. The left call then gives a deletion, the snake one Equal, and the right call an
      // insertion.
      const Snake s = middle_snake(al, ar, bl, br);
      run(al, s.x, bl, s.y);
      out_.insert(out_.end(), static_cast<std::size_t>(s.u - s.x), Op::Equal);
      run(s.u, ar, s.v, br);
    }
    // Matched before the middle was worked out, but written after it because it comes last in the
    // text.
    out_.insert(out_.end(), static_cast<std::size_t>(suffix), Op::Equal);
  }

 private:
  struct Snake {
    std::int64_t x, y, u, v;  // from (x, y) to (u, v) along one diagonal, in absolute positions
  };

  // Both ends differ and neither side is empty, so at least two edits are needed.
  Snake middle_snake(std::int64_t al, std::int64_t ar, std::int64_t bl, std::int64_t br) {
    const std::int64_t n = ar - al;
    const std::int64_t m = br - bl;
    const std::int64_t delta = n - m;
    const bool odd = (delta & 1) != 0;
    // Each search needs at most half of the n + m possible edits, rounded up. Diagonals run from
    // -(max + 1) to max + 1 including the neighbours read, and off shifts them to start at 0: n =
    // 3 and m = 2 give max 3, off 4 and size 9.
    const std::int64_t max = (n + m + 1) / 2;
    const std::int64_t off = max + 1;
    const std::size_t size = static_cast<std::size_t>(2 * max + 3);
    // -1 marks a diagonal not reached yet; the meeting tests below check for it.
    vf_.assign(size, -1);
    vb_.assign(size, -1);
    // Seeds an imaginary step so that round 0 on diagonal 0 starts at x = 0 without a special
    // case.
    vf_[off + 1] = 0;
    vb_[off + 1] = 0;
    auto A = [&](std::int64_t i) { return a_[al + i]; };
    auto B = [&](std::int64_t j) { return b_[bl + j]; };
    for (std::int64_t d = 0; d <= max; ++d) {
      for (std::int64_t k = -d; k <= d; k += 2) {
        // Each entry is the furthest x reached on diagonal k = x - y. Coming from k + 1 keeps x
        // and takes one element of b (an insertion); coming from k - 1 adds one to x and skips an
        // element of a (a deletion). The further of the two wins, and the edge diagonals have only
        // one neighbour to come from.
        std::int64_t x = (k == -d || (k != d && vf_[off + k - 1] < vf_[off + k + 1])) ? vf_[off + k + 1]
                                                                                         : vf_[off + k - 1] + 1;
        std::int64_t y = x - k;
        const std::int64_t x0 = x, y0 = y;
        while (x < n && y < m && A(x) == B(y)) {
          ++x;
          ++y;
        }
        vf_[off + k] = x;
        // An odd difference in length means an odd number of edits, so the searches can only meet
        // while the forward one is a step ahead. It is therefore compared with the backward
        // diagonals of round d - 1.
        if (odd) {
          // The backward search counts from the far corner, so its diagonal for the same line is
          // delta - k.
          const std::int64_t k2 = delta - k;
          if (k2 >= -(d - 1) && k2 <= d - 1 && vb_[off + k2] >= 0 && x >= n - vb_[off + k2]) {
            return Snake{al + x0, bl + y0, al + x, bl + y};
          }
        }
      }
      for (std::int64_t k2 = -d; k2 <= d; k2 += 2) {
        std::int64_t x2 = (k2 == -d || (k2 != d && vb_[off + k2 - 1] < vb_[off + k2 + 1])) ? vb_[off + k2 + 1]
                                                                                             : vb_[off + k2 - 1] + 1;
        std::int64_t y2 = x2 - k2;
        const std::int64_t x20 = x2, y20 = y2;
        // The same walk as above, reading both sequences from their ends.
        while (x2 < n && y2 < m && A(n - 1 - x2) == B(m - 1 - y2)) {
          ++x2;
          ++y2;
        }
        vb_[off + k2] = x2;
        if (!odd) {
          const std::int64_t k1 = delta - k2;
          if (k1 >= -d && k1 <= d && vf_[off + k1] >= 0 && vf_[off + k1] >= n - x2) {
            // Turned back into forward positions: where the backward walk stopped is the snake's
            // start, and where it began is the end.
            return Snake{al + (n - x2), bl + (m - y2), al + (n - x20), bl + (m - y20)};
          }
        }
      }
    }
    // Not reached: the two searches always meet by d = max.
    return Snake{al, bl, al, bl};
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  std::vector<Op>& out_;
  // Shared by all levels of the recursion to save allocations. That works because a snake is
  // returned by value before the next search overwrites them.
  std::vector<std::int64_t> vf_;
  std::vector<std::int64_t> vb_;
};

// Length of the UTF-8 sequence at `i` and its code point; a malformed byte stands alone.
std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The leading bits of the first byte give the length; 0 stands for a byte that cannot start a
  // sequence.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  // Keeps the payload bits of the first byte; each following byte adds six. The bytes C3 B1 give
  // 3, then 3 * 64 + 49 = 241, which is ñ.
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t j = 1; j < len; ++j) {
    const auto cc = static_cast<unsigned char>(s[i + j]);
    if ((cc >> 6) != 0x2) {
      cp = 0xfffd;
      // Moves on by one byte only, so the next call starts afresh at the byte that broke the
      // sequence.
      return 1;
    }
    v = (v << 6) | (cc & 0x3f);
  }
  cp = v;
  return len;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Keeps order and repeats, and ignores where an entry stands in the other list, so merely
// reordering sources counts as no difference.
std::vector<std::string> missing_from(const std::vector<std::string>& list, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    if (!contains(other, s)) out.push_back(s);
  }
  return out;
}

// Flattens the scenes, so which scene a block belongs to plays no part in the comparison. The
// pointers refer into the script.
std::vector<const ScriptBlock*> reading_order(const Script& s) {
  std::vector<const ScriptBlock*> out;
  for (const auto& scene : s.scenes) {
    for (const auto& b : scene.blocks) out.push_back(&b);
  }
  return out;
}

}  // namespace

std::vector<ScriptDiffOp> edit_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::vector<Op> raw;
  // A lower bound: an edit script has at least as many operations as the longer side has elements.
  raw.reserve(std::max(a.size(), b.size()));
  Myers(a, b, raw).run(0, static_cast<std::int64_t>(a.size()), 0, static_cast<std::int64_t>(b.size()));
  // Within each run of edits, deletions first.
  std::vector<Op> out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] == Op::Equal) {
      out.push_back(Op::Equal);
      ++i;
      continue;
    }
    std::size_t dels = 0, ins = 0;
    // Counting is enough, since operations between two equal stretches can be reordered without
    // changing either side: insert, delete, insert becomes delete, insert, insert.
    for (; i < raw.size() && raw[i] != Op::Equal; ++i) (raw[i] == Op::Delete ? dels : ins)++;
    out.insert(out.end(), dels, Op::Delete);
    out.insert(out.end(), ins, Op::Insert);
  }
  return out;
}

// Cuts wherever white space begins or ends and drops nothing, so the tokens joined together give
// the text back exactly: "hola  mundo" yields "hola", two spaces, "mundo". They are views into the
// given text.
std::vector<std::string_view> word_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int kind = -1;  // 1 white space, 0 other
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = next_cp(text, i, cp);
    const int k = text::chars::space(cp) ? 1 : 0;
    if (k != kind && kind != -1) {
      out.push_back(text.substr(start, i - start));
      start = i;
    }
    kind = k;
    i += len;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<ScriptDiffSegment> word_diff(std::string_view from, std::string_view to) {
  const auto ta = word_tokens(from);
  const auto tb = word_tokens(to);
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(ta.size() + tb.size());
  auto number = [&](const std::vector<std::string_view>& toks) {
    std::vector<std::uint32_t> out;
    out.reserve(toks.size());
    // The map's size is read before the insertion, so a new token gets the next free number and a
    // known one keeps its own. Both texts share the map, which is what makes equal numbers mean
    // equal tokens.
    for (auto t : toks) out.push_back(ids.try_emplace(t, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  const auto a = number(ta);
  const auto b = number(tb);
  const auto ops = edit_script(a, b);
  std::vector<ScriptDiffSegment> out;
  std::size_t i = 0, j = 0;
  for (Op op : ops) {
    // An equal token uses up one from each side, hence the extra step on j below.
    std::string_view tok = op == Op::Insert ? tb[j++] : ta[i++];
    if (op == Op::Equal) ++j;
    // Joins neighbours of the same kind: "el gato negro" against "el perro negro" gives equal "el
    // ", deleted "gato", inserted "perro", equal " negro".
    if (!out.empty() && out.back().op == op) {
      out.back().text.append(tok);
    } else {
      out.push_back(ScriptDiffSegment{op, std::string(tok)});
    }
  }
  return out;
}

ScriptDiff diff(const Script& from, const Script& to, std::string from_label, std::string to_label) {
  ScriptDiff out;
  out.from_label = std::move(from_label);
  out.to_label = std::move(to_label);
  out.title_from = from.title;
  out.title_to = to.title;
  out.words_from = from.word_count;
  out.words_to = to.word_count;
  const auto olds = reading_order(from);
  const auto news = reading_order(to);
  std::unordered_set<std::string_view> new_ids;
  for (const auto* b : news) new_ids.insert(b->id);
  std::unordered_set<std::string_view> reported;

  auto removed = [&](const ScriptBlock& b) {
    // Safe to call on any old block any number of times: those still present in the new script and
    // those already listed are passed over.
    if (new_ids.contains(b.id) || reported.contains(b.id)) return;
    reported.insert(b.id);
    ScriptBlockDiff e;
    e.block_id = b.id;
    e.kind = b.kind;
    e.change = ScriptBlockChange::Removed;
    e.segments.push_back({Op::Delete, b.text});
    e.sources_removed = b.source_ids;
    out.blocks.push_back(std::move(e));
    ++out.removed;
  };

  // Old blocks before this position have already been considered for removal.
  std::size_t cursor = 0;
  for (const auto* nb : news) {
    std::size_t j = 0;
    while (j < olds.size() && olds[j]->id != nb->id) ++j;
    if (j == olds.size()) {
      ScriptBlockDiff e;
      e.block_id = nb->id;
      e.kind = nb->kind;
      e.change = ScriptBlockChange::Added;
      e.segments.push_back({Op::Insert, nb->text});
      e.sources_added = nb->source_ids;
      out.blocks.push_back(std::move(e));
      ++out.added;
      continue;
    }
    // Lists removed blocks ahead of the surviving one they preceded. From A B C to A C, reaching C
    // finds cursor 1 and j 2, so B is reported just before C.
    for (std::size_t i = cursor; i < j; ++i) removed(*olds[i]);
    // Never moves back: a block that moved up leaves the cursor where it was. A move alone is not
    // a change, so A B turned into B A gives two unchanged blocks.
    cursor = std::max(cursor, j + 1);
    const ScriptBlock& ob = *olds[j];
    ScriptBlockDiff e;
    e.block_id = nb->id;
    e.kind = nb->kind;
    e.sources_added = missing_from(nb->source_ids, ob.source_ids);
    e.sources_removed = missing_from(ob.source_ids, nb->source_ids);
    const bool same_text = ob.text == nb->text;
    // A new kind or a different set of sources marks the block as changed even when its text is
    // identical; it then shows a single equal segment.
    const bool changed = !same_text || ob.kind != nb->kind || !e.sources_added.empty() || !e.sources_removed.empty();
    e.change = changed ? ScriptBlockChange::Changed : ScriptBlockChange::Unchanged;
    if (same_text) {
      e.segments.push_back({Op::Equal, nb->text});
    } else {
      e.segments = word_diff(ob.text, nb->text);
    }
    if (changed) ++out.changed;
    out.blocks.push_back(std::move(e));
  }
  // Picks up the removed blocks that stood after the last matched one.
  for (const auto* ob : olds) removed(*ob);
  return out;
}

contracts::Result<ScriptDiff> diff_versions(core::context::AppContext& ctx, const ScriptDiffArgs& args) {
  constexpr std::string_view entity = contracts::kScriptEntity;
  auto older = ctx.store->history_snapshot<Script>(entity, args.id, args.from_version);
  if (!older) return contracts::fail(std::move(older.error()));
  // Without a target version the comparison is against the script as currently stored, not its
  // latest history entry.
  auto newer = args.to_version ? ctx.store->history_snapshot<Script>(entity, args.id, *args.to_version)
                               : ctx.store->get<Script>(args.id);
  if (!newer) return contracts::fail(std::move(newer.error()));
  return diff(*older, *newer, "Entrada " + std::to_string(args.from_version),
              args.to_version ? "Entrada " + std::to_string(*args.to_version) : std::string("Actual"));
}

}  // namespace editorial::scripts
