// Block pairing and the word edit script of script comparisons, with a property test of the edit
// script against a full table search on small inputs, and the comparison command over stored versions.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/scripts/diff.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial_fixture.hpp"

namespace script_diff_test {

namespace {

using editorial_test::json;
namespace sc = editorial::scripts;
using contracts::Script;
using contracts::ScriptBlock;
using K = contracts::ScriptBlockKind;
using Op = sc::ScriptDiffOp;
using Change = sc::ScriptBlockChange;

// Checks script comparison at three levels: how blocks pair up, how the words inside a paired
// block are compared, and what the command answers for stored versions. The pairing tests build
// small scripts in memory and flatten the result into short strings, so a whole expectation fits
// on one line. The word tests run the edit script on random input and judge it by replaying it and
// by a slower independent calculation. The last test goes through the database and needs an entry
// per version before it can compare them. This helper builds the blocks for the in-memory scripts.
ScriptBlock block(std::string id, std::string text = "", K kind = K::Free, std::vector<std::string> sources = {}) {
  ScriptBlock b;
  b.id = std::move(id);
  b.kind = kind;
  b.text = std::move(text);
  b.source_ids = std::move(sources);
  return b;
}

// Each inner list becomes one scene. Scenes get no id or title, so the expectations rest on the
// blocks alone.
Script script(std::vector<std::vector<ScriptBlock>> scenes) {
  Script s;
  s.title = "T";
  for (auto& blocks : scenes) {
    contracts::Scene sc;
    sc.blocks = std::move(blocks);
    s.scenes.push_back(std::move(sc));
  }
  return s;
}

// "REMOVED:b UNCHANGED:c ..."
std::string entries(const sc::ScriptDiff& d) {
  std::string out;
  for (const auto& b : d.blocks) {
    out += (out.empty() ? "" : " ") + contracts::json::to_value(b.change).get<std::string>() + ":" + b.block_id;
  }
  return out;
}

// Writes equal runs as =[..], deletions as -[..] and insertions as +[..], which keeps the order
// and exact white space of the segments visible in a failed comparison.
std::string segs(const std::vector<sc::ScriptDiffSegment>& v) {
  std::string out;
  for (const auto& s : v) {
    out += s.op == Op::Equal ? "=" : s.op == Op::Delete ? "-" : "+";
    out += "[" + s.text + "]";
  }
  return out;
}

// Entries follow the new script, and unpaired old blocks are slotted in before the next pair. In
// the first case c pairs with the third old block, so b, skipped on the way, is reported removed
// first; a was skipped too but still has a partner, so it waits for its own turn. A pair that lies
// behind the point already reached adds no removals.
TEST(ScriptDiffPairing, EntryOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<ScriptBlock>> from, to;
    const char* expected;
    std::uint32_t added, removed;
  };
  const std::vector<Case> cases = {
      {"removed before the next pair", {{block("a"), block("b"), block("c")}}, {{block("c"), block("a")}},
       "REMOVED:b UNCHANGED:c UNCHANGED:a", 0, 1},
      {"paired behind the cursor", {{block("a"), block("b")}}, {{block("b"), block("x"), block("a")}},
       "UNCHANGED:b ADDED:x UNCHANGED:a", 1, 0},
      {"moved to another scene", {{block("a")}, {block("b")}}, {{block("b"), block("a")}, {}},
       "UNCHANGED:b UNCHANGED:a", 0, 0},
      {"pairing by id only", {{block("a", "mismo")}}, {{block("z", "mismo")}}, "ADDED:z REMOVED:a", 1, 1},
      {"repeated old id absent from the new", {{block("d"), block("d"), block("k")}}, {{block("k")}},
       "REMOVED:d UNCHANGED:k", 0, 1},
      {"repeated old id present in the new", {{block("d", "uno"), block("d", "dos")}}, {{block("d", "uno")}},
       "UNCHANGED:d", 0, 0},
      {"empty old", {}, {{block("a"), block("b")}}, "ADDED:a ADDED:b", 2, 0},
      {"empty new", {{block("a"), block("b")}}, {}, "REMOVED:a REMOVED:b", 0, 2},
      {"removed at the end", {{block("a"), block("b")}, {block("c")}}, {{block("a")}},
       "UNCHANGED:a REMOVED:b REMOVED:c", 0, 2},
  };
  for (const auto& c : cases) {
    const auto d = sc::diff(script(c.from), script(c.to), "Entrada 1", "Actual");
    EXPECT_EQ(entries(d), c.expected) << c.name;
    EXPECT_EQ(d.added, c.added) << c.name;
    EXPECT_EQ(d.removed, c.removed) << c.name;
    // Blocks that only moved, even to another scene, are not counted as changed.
    EXPECT_EQ(d.changed, 0u) << c.name;
  }
}

// Kind, sources and text each make a block changed on their own: a differs in kind, b in sources,
// c and d in text. Block e exists only in the new script.
TEST(ScriptDiffPairing, WhatMakesABlockChanged) {
  Script from = script({{block("a", "Igual", K::Hook), block("b", "Igual", K::Free, {"s1", "s2"}),
                         block("c", "", K::Free), block("d", "La vacuna es segura.", K::Thesis, {"s1"})}});
  // Set by hand and different from the 6 words in the old texts, so the check below shows that the
  // count is taken from the record and not recomputed.
  from.word_count = 9;
  Script to = script({{block("a", "Igual", K::Thesis), block("b", "Igual", K::Free, {"s2", "s3"}),
                       block("c", "Nuevo texto", K::Free), block("d", "La vacuna es eficaz.", K::Thesis, {"s1"}),
                       block("e", "Otro", K::Note, {"s4", "s4"})}});
  to.title = "T2";
  to.word_count = 12;
  const auto d = sc::diff(from, to, "Entrada 2", "Actual");
  ASSERT_EQ(d.blocks.size(), 5u);
  EXPECT_EQ(d.blocks[0].change, Change::Changed);
  // A changed block reports the kind of the new side.
  EXPECT_EQ(d.blocks[0].kind, K::Thesis);
  EXPECT_EQ(segs(d.blocks[0].segments), "=[Igual]");
  EXPECT_EQ(d.blocks[1].change, Change::Changed);
  // The shared source s2 appears in neither list; only the differences are reported.
  EXPECT_EQ(d.blocks[1].sources_added, std::vector<std::string>{"s3"});
  EXPECT_EQ(d.blocks[1].sources_removed, std::vector<std::string>{"s1"});
  EXPECT_EQ(segs(d.blocks[2].segments), "+[Nuevo texto]");
  // White space runs are tokens of their own, so the common part keeps its trailing space and only
  // the last word is replaced, full stop included.
  EXPECT_EQ(segs(d.blocks[3].segments), "=[La vacuna es ]-[segura.]+[eficaz.]");
  EXPECT_EQ(d.blocks[4].change, Change::Added);
  // An added block lists its sources as they stand, repeats included.
  EXPECT_EQ(d.blocks[4].sources_added, (std::vector<std::string>{"s4", "s4"}));
  EXPECT_EQ(segs(d.blocks[4].segments), "+[Otro]");
  EXPECT_EQ(d.changed, 4u);
  EXPECT_EQ(d.added, 1u);
  EXPECT_EQ(d.title_from, "T");
  EXPECT_EQ(d.title_to, "T2");
  EXPECT_EQ(d.words_from, 9u);
  EXPECT_EQ(d.words_to, 12u);

  // Comparing a script with itself must give one equal segment per block, also for block e with
  // its repeated source.
  const auto self = sc::diff(to, to, "Entrada 1", "Entrada 1");
  for (const auto& b : self.blocks) {
    EXPECT_EQ(b.change, Change::Unchanged);
    ASSERT_EQ(b.segments.size(), 1u);
    EXPECT_EQ(b.segments[0].op, Op::Equal);
  }
  EXPECT_EQ(self.changed + self.added + self.removed, 0u);
}

// A token is either a run of white space or a run of anything else, and the no-break space counts
// as white space. Punctuation sticks to its word, so "segura," and "segura" are different tokens
// and the whole word is replaced.
TEST(ScriptWordDiff, Tokens) {
  EXPECT_EQ(sc::word_tokens("  Hola,\u00a0mundo\n"),
            (std::vector<std::string_view>{"  ", "Hola,", "\u00a0", "mundo", "\n"}));
  EXPECT_TRUE(sc::word_tokens("").empty());
  EXPECT_EQ(segs(sc::word_diff("uno dos", "uno  dos")), "=[uno]-[ ]+[  ]=[dos]");
  EXPECT_EQ(segs(sc::word_diff("segura, y", "segura y")), "-[segura,]+[segura]=[ y]");
  // The spaces match even though no word does, so the replacements stay word by word instead of
  // becoming one large block.
  EXPECT_EQ(segs(sc::word_diff("a b c", "x y z")), "-[a]+[x]=[ ]-[b]+[y]=[ ]-[c]+[z]");
  EXPECT_EQ(segs(sc::word_diff("", "nuevo")), "+[nuevo]");
}

// The fewest insertions and deletions, by a full table of prefixes.
std::size_t table_distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // Cell i, j holds the fewest edits that turn the first i values of a into the first j values of
  // b.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    for (std::size_t j = 0; j <= b.size(); ++j) {
      if (i == 0 || j == 0) {
        // With one side empty, every value of the other is an edit, so the sum is simply the
        // length of the other side.
        t[i][j] = i + j;
      } else if (a[i - 1] == b[j - 1]) {
        // A match at the end costs nothing, and taking it is never worse than leaving it.
        t[i][j] = t[i - 1][j - 1];
      } else {
        // There is no substitution step: replacing one value costs a deletion and an insertion.
        // For {1} against {2} the cell is 1 + min(1, 1) = 2.
        t[i][j] = 1 + std::min(t[i - 1][j], t[i][j - 1]);
      }
    }
  }
  return t[a.size()][b.size()];
}

// Replays each edit script over its inputs. Rebuilding both sides shows that it is valid, and
// matching the table's count shows that it is as short as possible. For {0, 1} against {1} a
// deletion and a match give 1 edit, as does the table.
TEST(ScriptWordDiff, ShortestEditScriptProperty) {
  // A fixed seed makes every run produce the same inputs, so the round number printed on failure
  // is enough to repeat it.
  std::mt19937 rng(20251217);
  for (int round = 0; round < 3000; ++round) {
    // One to four distinct values over at most eleven positions force many repeats, where several
    // alignments compete.
    const std::uint32_t alphabet = 1 + rng() % 4;
    std::vector<std::uint32_t> a(rng() % 12), b(rng() % 12);
    for (auto& x : a) x = rng() % alphabet;
    if (round % 3 == 0) {  // a near copy
      b = a;
      // Up to three values are overwritten. The emptiness check guards the remainder, which would
      // otherwise divide by zero.
      for (int e = rng() % 4; e > 0 && !b.empty(); --e) b[rng() % b.size()] = rng() % alphabet;
      // The position may equal the size, which appends and also works when the list is empty.
      if (rng() % 2) b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), rng() % alphabet);
    } else {
      for (auto& x : b) x = rng() % alphabet;
    }
    const auto ops = sc::edit_script(a, b);
    std::vector<std::uint32_t> old_back, new_back;
    std::size_t i = 0, j = 0, edits = 0;
    // Set by an insertion and cleared only by a match, so within one run of edits all deletions
    // must come before the insertions.
    bool inserted_in_run = false;
    for (Op op : ops) {
      if (op == Op::Equal) {
        // The bounds are tested first, so a faulty script fails the assertion instead of reading
        // past the end.
        ASSERT_TRUE(i < a.size() && j < b.size() && a[i] == b[j]);
        old_back.push_back(a[i++]);
        new_back.push_back(b[j++]);
        inserted_in_run = false;
      } else if (op == Op::Delete) {
        ASSERT_FALSE(inserted_in_run) << "a deletion after an insertion in one run";
        ASSERT_LT(i, a.size());
        old_back.push_back(a[i++]);
        ++edits;
      } else {
        ASSERT_LT(j, b.size());
        new_back.push_back(b[j++]);
        inserted_in_run = true;
        ++edits;
      }
    }
    ASSERT_EQ(old_back, a) << round;
    ASSERT_EQ(new_back, b) << round;
    ASSERT_EQ(edits, table_distance(a, b)) << round;
  }
}

// Pieces are joined without separators, so "la" and "vacuna" can fuse into one word and several
// spaces into one run. Segments must still rebuild both texts exactly.
TEST(ScriptWordDiff, SegmentsRebuildBothTexts) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"la", "vacuna", "es", "segura.", "eficaz,", " ", "  ", "\n", "\u00a0", "ñ"};
  for (int round = 0; round < 500; ++round) {
    std::string from, to;
    for (int n = rng() % 15; n > 0; --n) from += words[rng() % words.size()];
    for (int n = rng() % 15; n > 0; --n) to += words[rng() % words.size()];
    const auto s = sc::word_diff(from, to);
    std::string old_back, new_back;
    for (std::size_t k = 0; k < s.size(); ++k) {
      // Neighbours with the same operation must already have been merged.
      if (k) {
        ASSERT_NE(s[k].op, s[k - 1].op);
      }
      ASSERT_FALSE(s[k].text.empty());
      // Equal and deleted text together make up the old side; equal and inserted text make up the
      // new one.
      if (s[k].op != Op::Insert) old_back += s[k].text;
      if (s[k].op != Op::Delete) new_back += s[k].text;
      if (k && s[k].op == Op::Delete) {
        ASSERT_NE(s[k - 1].op, Op::Insert) << from << " | " << to;
      }
    }
    ASSERT_EQ(old_back, from);
    ASSERT_EQ(new_back, to);
  }
}

// Adds nothing to the fixture; it only gives the command test its own suite name.
class ScriptDiffCommandTest : public editorial_test::EditorialTest {};

// Entry 1 holds the script as created and entry 2 the edited one. Leaving out the second version,
// or passing null for it, compares with the current script.
TEST_F(ScriptDiffCommandTest, ComparesStoredVersions) {
  auto created = ok("editorial.script_create", {{"title", "Primera"}, {"template_id", "en_blanco"}});
  auto s = contracts::json::from_value<Script>(created);
  ASSERT_TRUE(s);
  s->scenes[0].blocks[0].text = "La vacuna es segura.";
  s->title = "Segunda";
  ASSERT_TRUE(editorial::scripts::save(*ctx_, *s));  // the entry of creation is recent: no new entry
  // Writes the second history entry, which the comparisons between versions 2 and 1 rely on.
  ASSERT_TRUE(editorial::scripts::snapshot(*ctx_, s->id, ""));

  auto current = ok("editorial.script_diff", {{"id", s->id}, {"from_version", 1}});
  EXPECT_EQ(current["from_label"], "Entrada 1");
  EXPECT_EQ(current["to_label"], "Actual");
  EXPECT_EQ(current["title_from"], "Primera");
  EXPECT_EQ(current["title_to"], "Segunda");
  EXPECT_EQ(current["words_to"], 4);
  EXPECT_EQ(current["changed"], 1);
  // The array order is id, from, to. Going backwards from 2 to 1 turns the text written in version
  // 2 into a deletion.
  auto between = ok("editorial.script_diff", json::array({s->id, 2, 1}));
  EXPECT_EQ(between["from_label"], "Entrada 2");
  EXPECT_EQ(between["to_label"], "Entrada 1");
  EXPECT_EQ(between["blocks"][0]["segments"][0]["op"], "DELETE");
  EXPECT_EQ(ok("editorial.script_diff", json::array({s->id, 1, nullptr}))["to_label"], "Actual");

  auto e = err("editorial.script_diff", {{"id", s->id}, {"from_version", 3}});
  EXPECT_EQ(e.message, "No se ha encontrado: versión");
  e = err("editorial.script_diff", {{"id", s->id}, {"from_version", 1}, {"to_version", 5}});
  EXPECT_EQ(e.message, "No se ha encontrado: versión");
  // The array form needs its third place even when it is null, so two members are refused, as are
  // a missing id, a missing first version and a negative one.
  for (json bad : {json{{"id", s->id}}, json{{"id", s->id}, {"from_version", -1}}, json::array({s->id, 1}),
                   json{{"from_version", 1}}}) {
    expect_invalid_args("editorial.script_diff", bad);
  }
  ASSERT_TRUE(editorial::scripts::set_status(*ctx_, s->id, contracts::ScriptStatus::Archived));
  ASSERT_TRUE(editorial::scripts::remove(*ctx_, s->id));
  // With no second version the current script is needed, and it is gone. The last check names two
  // stored entries, which outlive the script, so it still works.
  e = err("editorial.script_diff", {{"id", s->id}, {"from_version", 1}});
  EXPECT_EQ(e.message, "No se ha encontrado: script");
  EXPECT_EQ(ok("editorial.script_diff", {{"id", s->id}, {"from_version", 1}, {"to_version", 2}})["changed"], 1);
}

}  // namespace

}  // namespace script_diff_test
