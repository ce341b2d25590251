// Search entries and the full-text query: the safe query builder, ranking, accents, prefixes,
// filters, limits and hostile text.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/commands/search.hpp"
#include "core/projects/search_entries.hpp"
#include "core/store/migrate.hpp"
#include "core/store/search_index.hpp"
#include "projects_fixture.hpp"

namespace projects_search_test {

namespace {

using core::commands::fts_query;
using core::commands::SearchArgs;
using core::commands::SearchHit;

// fts_query keeps runs of letters and digits, treats everything else as a separator, and turns
// each run into a quoted prefix term. Quoting is what makes OR, NOT and NEAR ordinary words: `a
// "b" OR c` becomes four terms, "a"* "b"* "OR"* "c"*, which FTS5 joins with an implicit AND.
TEST(FtsQuery, Terms) {
  struct Case {
    std::string text;
    // nullopt means the text held no word at all, which is different from an empty query string.
    std::optional<std::string> expected;
  };
  // Underscore, hyphen, apostrophe, caret and colon all split words, so "café_2024" gives two
  // terms. In the last case the literal is written in two pieces because a hex escape takes every
  // hex digit that follows, and d, e and f are hex digits.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"  ,.;-- \"\" *** ", std::nullopt},
      {"dolor-torácico", R"("dolor"* "torácico"*)"},
      {R"(a "b" OR c)", R"("a"* "b"* "OR"* "c"*)"},
      {"niño's", R"("niño"* "s"*)"},
      {"café_2024", R"("café"* "2024"*)"},
      {"NEAR(x y) AND NOT z", R"("NEAR"* "x"* "y"* "AND"* "NOT"* "z"*)"},
      {"title:corazón^2 -x +y", R"("title"* "corazón"* "2"* "x"* "y"*)"},
      {"Ⅻ ½ ٣", R"("Ⅻ"* "½"* "٣"*)"},  // Nl, No, Nd
      // A letter typed as base plus combining accent is one word after normalisation.
      {"corazo\xCC\x81n", "\"coraz\xC3\xB3n\"*"},
      // Ill-formed bytes separate words.
      {"abc\xFF" "def", R"("abc"* "def"*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query(c.text), c.expected) << c.text;
}

TEST(FtsQuery, AtMostTwelveTerms) {
  std::string text;
  // Fifteen words with punctuation between them: the limit must count words, not separators or
  // characters.
  for (int i = 1; i <= 15; ++i) text += "w" + std::to_string(i) + " ,, ";
  auto q = fts_query(text);
  ASSERT_TRUE(q.has_value());
  std::string expected;
  // The first twelve are kept in their original order and the rest are dropped without an error.
  // The space goes before each term but the first, so the result has none at its end.
  for (int i = 1; i <= 12; ++i) expected += (i > 1 ? " " : "") + std::string("\"w") + std::to_string(i) + "\"*";
  EXPECT_EQ(*q, expected);
}

// Helpers for writing entries through the production code and searching them. The inherited pool
// is the database under test; tests that need a second database open their own.
class SearchTest : public projects_test::ProjectsDb {
 protected:
  void put(const std::string& entity, const std::string& id, std::optional<std::string> project,
           const std::string& title, const std::string& body) {
    // The ASSERT below leaves only this helper, not the calling test. The failure is still
    // recorded, but the test goes on to its next statement.
    auto st = core::projects::reindex(*pool, entity, id, project, title, body);
    ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");
  }
  std::vector<SearchHit> find(SearchArgs args) {
    auto hits = core::commands::search(*pool, args);
    EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().detail.value_or(""));
    // A failed search is reported above and then read as no hits, so callers can index or count
    // the result without checking for an error first.
    return hits ? *hits : std::vector<SearchHit>{};
  }
  // The braces follow the order of SearchArgs: query, entity types, project, limit. Empty ones
  // leave the filter unset and the limit at its default.
  std::vector<SearchHit> find(const std::string& text) { return find(SearchArgs{text, {}, {}, {}}); }
};

TEST_F(SearchTest, EntriesAreReplacedPerEntityWord) {
  put("script", "s1", "p1", "Primero", "uno");
  put("script", "s1", std::nullopt, "Segundo", "dos");
  put("piece", "s1", "p1", "Otra palabra", "tres");
  // The pair of entity word and id identifies an entry. The second "script" write replaced the
  // first, although its project changed to none, while "piece" with the same id stands beside it.
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = 's1'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_type = 'script' AND title = 'Segundo' "
                  "AND project_id IS NULL"),
            1);
  ASSERT_TRUE(core::projects::unindex(*pool, "script", "s1").has_value());
  // Removing an id that was never indexed counts as success, so callers need not check for an
  // entry first.
  ASSERT_TRUE(core::projects::unindex(*pool, "script", "nunca").has_value());
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 1);

  // index() is the shorthand for projects: it files the entry under the word 'project' and uses
  // the id as the entry's own project, so a search limited to p9 also finds the project itself.
  ASSERT_TRUE(core::projects::index(*pool, "p9", "Charla", "Sobre el corazón").has_value());
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_type = 'project' AND entity_id = 'p9' "
                  "AND project_id = 'p9'"),
            1);
}

// Every entry of the index as "rowid|word|id|project|title|body", in rowid order.
std::vector<std::string> index_rows(core::store::Pool& pool) {
  // Rowids are part of each line, so comparing two lists also compares where each entry sits, not
  // just its content.
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  auto st = core::store::Statement::prepare(
      **lease, "SELECT rowid, entity_type, entity_id, project_id, title, body FROM search_index ORDER BY rowid");
  EXPECT_TRUE(st.has_value());
  std::vector<std::string> out;
  while (st->step().value_or(false)) {
    std::string row = std::to_string(st->column_int64(0));
    // Columns 1 to 5 follow the rowid. A null prints as "<null>", which keeps an entry without a
    // project distinct from one whose project is an empty string.
    for (int c = 1; c < 6; ++c) row += "|" + st->column_text(c).value_or("<null>");
    out.push_back(std::move(row));
  }
  return out;
}

// Each key names one entry of its own word and id, and each entry has its key.
void expect_keys_match_entries(core::store::Pool& pool) {
  using store_test::scalar;
  // Equal totals alone could hide a key pointing at the wrong row. The join below drops a key
  // whose rowid is gone or belongs to another word or id, so its count would fall below the number
  // of keys.
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM search_keys"), scalar(pool, "SELECT count(*) FROM search_index"));
  EXPECT_EQ(scalar(pool,
                   "SELECT count(*) FROM search_keys k JOIN search_index s ON s.rowid = k.entry "
                   "WHERE s.entity_type = k.entity_type AND s.entity_id = k.entity_id"),
            scalar(pool, "SELECT count(*) FROM search_keys"));
}

// One write of an entry, applied both through the keyed writers and, on a database without keys,
// as the full scan for the (word, id) pair followed by the insert.
struct EntryWrite {
  // True writes the entry, false removes it. For a removal only the entity word and id are used.
  bool put;
  std::string entity;
  std::string id;
  std::optional<std::string> project;
  std::string title;
  std::string body;
};

// Plays the reference role: it finds the old entry by its columns and never touches search_keys,
// so it also works on a schema without that table.
void scan_and_replace(core::store::Pool& pool, const EntryWrite& w) {
  using core::store::Statement;
  auto st = core::store::with_write_transaction(pool, [&](core::store::Connection& conn) -> contracts::Status {
    // The delete must run before the insert. Otherwise it would remove the new entry as well,
    // since both have the same word and id; the order also affects which rowid the insert
    // receives.
    auto del = Statement::prepare(conn, "DELETE FROM search_index WHERE entity_type = ? AND entity_id = ?");
    if (!del) return contracts::fail(del.error());
    if (auto b = del->bind_all(w.entity, w.id); !b) return b;
    if (auto r = del->run(); !r) return contracts::fail(r.error());
    // A removal ends here, after the delete. Deleting no row is not an error.
    if (!w.put) return {};
    auto ins = Statement::prepare(
        conn, "INSERT INTO search_index(entity_type, entity_id, project_id, title, body) VALUES (?,?,?,?,?)");
    if (!ins) return contracts::fail(ins.error());
    if (auto b = ins->bind_all(w.entity, w.id, w.project, w.title, w.body); !b) return b;
    if (auto r = ins->run(); !r) return contracts::fail(r.error());
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");
}

TEST_F(SearchTest, KeyedReplacementGivesTheSameIndexAndHitsAsTheFullScan) {
  // The reference: a database at the schema before the keys, written by scanning for the pair.
  std::vector<core::store::Migration> before_keys;
  // Migrations below version 91 stop short of the key table, so the reference can only be
  // maintained by scanning.
  for (const auto& m : core::store::migrations())
    if (m.version < 91) before_keys.push_back(m);
  auto reference = store_test::open_pool(dir.path() / "reference.sqlite");
  ASSERT_TRUE(reference);
  ASSERT_TRUE(core::store::migrate(*reference, before_keys).has_value());

  const std::vector<std::string> vocabulary{"corazón", "dolor",    "torácico", "ictus",  "agudo",   "vacuna",
                                            "gripe",   "niño",     "sueño",    "dieta",  "cáncer",  "cardiología",
                                            "ejercicio", "pacientes", "tema",   "comun"};
  // Makes repeatable text: `seed` is a by-value parameter, so the same seed and length give the
  // same words on each run. Unsigned overflow wraps by definition. The shift by 16 skips the low
  // bits, which repeat quickly in this kind of generator; with 16 words, the lowest four bits
  // alone would cycle within 16 draws.
  auto text = [&](unsigned seed, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      if (i) out += ' ';
      out += vocabulary[(seed >> 16) % vocabulary.size()];
    }
    return out;
  };
  const std::vector<std::string> words{"piece", "script", "idea", "project"};
  std::vector<EntryWrite> writes;
  // Forty entries spread over the four words, with every third one lacking a project. For example,
  // i = 7 gives word "project", id e7, project p1 and a body of 12 + 7 = 19 words.
  for (unsigned i = 0; i < 40; ++i) {
    std::optional<std::string> project;
    if (i % 3 != 0) project = "p" + std::to_string(i % 2);
    writes.push_back({true, words[i % 4], "e" + std::to_string(i), project, text(i, 3), text(i * 7 + 1, 12 + i % 9)});
  }
  // Index of the first write that hits an existing entry. The loop below uses it to give that one
  // write a closer check, so the replacement of e2 must stay first after the fill.
  const auto first_fill = writes.size();
  writes.push_back({true, "idea", "e2", std::string("p1"), "Corazón nuevo", text(99, 30)});  // replaced
  // The reference deletes and inserts even when nothing changed, which can move the rowid. The
  // keyed writer must therefore not skip identical content, or the final row lists would differ.
  writes.push_back({true, writes[12].entity, "e12", writes[12].project, writes[12].title, writes[12].body});  // same
  writes.push_back({true, "script", "e1", std::nullopt, "Otra palabra", "ictus"});  // e1 is a piece: a second entry
  writes.push_back({false, "piece", "e1", {}, "", ""});                             // only the piece goes
  writes.push_back({false, "idea", "nunca", {}, "", ""});                           // nothing to remove
  writes.push_back({false, "piece", "e5", {}, "", ""});
  writes.push_back({true, "piece", "e5", std::string("p0"), "De vuelta", "dolor torácico agudo"});
  writes.push_back({true, "piece", "e0", std::string("p0"), "Primera vez", text(5, 8)});
  // Replaces the entry written just before. This only works if the previous write updated the key
  // to the new rowid; a stale key would leave "Primera vez" in the index.
  writes.push_back({true, "piece", "e0", std::string("p0"), "Segunda vez", text(6, 8)});
  writes.push_back({false, "project", "e39", {}, "", ""});  // the last rowid: the next insert may reuse it
  writes.push_back({true, "project", "e39", std::string("e39"), "Tema comun", "gripe"});

  // Both databases receive the same writes in the same order, which the rowid comparison at the
  // end depends on.
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto& w = writes[i];
    SCOPED_TRACE(i);
    if (i == first_fill) {
      // One replacement leaves every other entry exactly as it was, rowid included.
      auto before = index_rows(*pool);
      put(w.entity, w.id, w.project, w.title, w.body);
      scan_and_replace(*reference, w);
      auto after = index_rows(*pool);
      ASSERT_EQ(after.size(), before.size());
      std::vector<std::string> others_before, others_after;
      for (const auto& r : before)
        if (r.find("|idea|e2|") == std::string::npos) others_before.push_back(r);
      for (const auto& r : after)
        if (r.find("|idea|e2|") == std::string::npos) others_after.push_back(r);
      // The replaced entry is filtered out by its "|idea|e2|" marker, since its text and perhaps
      // its rowid have changed. What remains must match line for line.
      EXPECT_EQ(others_after, others_before);
      // Exactly one line was filtered out, so the replacement left neither a duplicate nor a gap.
      EXPECT_EQ(others_after.size(), after.size() - 1);
      // This branch has already applied the write to both databases, so the common path below must
      // not do it again.
      continue;
    }
    if (w.put) {
      put(w.entity, w.id, w.project, w.title, w.body);
    } else {
      ASSERT_TRUE(core::projects::unindex(*pool, w.entity, w.id).has_value());
    }
    scan_and_replace(*reference, w);
  }

  EXPECT_EQ(index_rows(*pool), index_rows(*reference));
  expect_keys_match_entries(*pool);

  std::vector<SearchArgs> queries;
  // The limit of 200 exceeds the number of entries, so whole result sets are compared, not just
  // the best thirty.
  for (const auto& word : vocabulary) queries.push_back(SearchArgs{word, {}, {}, 200});
  for (const char* q : {"car", "dolor torácico", "ictus agudo", "tema comun", "corazon", "vez", "otra"})
    queries.push_back(SearchArgs{q, {}, {}, {}});
  queries.push_back(SearchArgs{"dolor", std::vector<std::string>{"piece"}, {}, {}});
  queries.push_back(SearchArgs{"dolor", std::vector<std::string>{"script", "idea"}, std::string("p1"), {}});
  queries.push_back(SearchArgs{"gripe", {}, std::string("p0"), 3});
  for (const auto& q : queries) {
    SCOPED_TRACE(q.query);
    auto keyed = find(q);
    auto scanned = core::commands::search(*reference, q);
    ASSERT_TRUE(scanned.has_value());
    // Vector equality covers the order of hits and their snippets too, so ranking must agree as
    // well as membership.
    EXPECT_EQ(keyed, *scanned);
  }
  // Guards against an empty success: if both searches found nothing, all the comparisons above
  // would still pass.
  EXPECT_FALSE(find("dolor").empty());
}

TEST_F(SearchTest, RemovingAnEntryLeavesTheSameIdUnderAnotherWord) {
  put("script", "x1", "p1", "Guion del ictus", "");
  put("piece", "x1", "p1", "Pieza del ictus", "");
  put("piece", "x2", "p1", "Otra pieza del ictus", "");
  ASSERT_TRUE(core::projects::unindex(*pool, "piece", "x1").has_value());
  auto hits = find("ictus");
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) EXPECT_NE(h.entity_type + ":" + h.entity_id, "piece:x1");
  EXPECT_EQ(count("SELECT count(*) FROM search_keys WHERE entity_id = 'x1'"), 1);
  // Removing again, or an id never indexed, changes nothing; the entry can come back.
  ASSERT_TRUE(core::projects::unindex(*pool, "piece", "x1").has_value());
  // Entity words are case-sensitive: "Piece" names no entry, so x2 stays and the count below is
  // still 2.
  ASSERT_TRUE(core::projects::unindex(*pool, "Piece", "x2").has_value());
  EXPECT_EQ(find("ictus").size(), 2u);
  put("piece", "x1", std::nullopt, "Pieza vuelta", "ictus");
  EXPECT_EQ(find("ictus").size(), 3u);
  expect_keys_match_entries(*pool);
}

TEST_F(SearchTest, FailedReplacementKeepsTheOldEntryAndItsKey) {
  put("idea", "i1", std::nullopt, "Título viejo", "cuerpo viejo");
  put("idea", "i2", std::nullopt, "Vecina", "viejo también");
  // Taken before the failing write, rowids included, so the later comparison shows that the old
  // row was restored in place and not written anew.
  const auto rows_before = index_rows(*pool);
  // The key of i1 cannot be written again: the replacement fails after its delete and insert.
  exec("CREATE TRIGGER refuse_i1 BEFORE INSERT ON search_keys WHEN NEW.entity_id = 'i1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // By the time the trigger aborts the key insert, the old entry is deleted and the new one is in.
  // Only undoing the whole transaction brings "Título viejo" back.
  auto st = core::projects::reindex(*pool, "idea", "i1", std::nullopt, "Título nuevo", "cuerpo nuevo");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
  EXPECT_EQ(index_rows(*pool), rows_before);
  EXPECT_EQ(find("viejo").size(), 2u);
  EXPECT_TRUE(find("nuevo").empty());
  expect_keys_match_entries(*pool);
  exec("DROP TRIGGER refuse_i1");
  put("idea", "i1", std::nullopt, "Título nuevo", "cuerpo nuevo");
  // One hit is left because the neighbour i2 still has "viejo" in its body; the replaced i1 no
  // longer matches.
  EXPECT_EQ(find("viejo").size(), 1u);
  EXPECT_EQ(find("nuevo").size(), 1u);
}

TEST_F(SearchTest, ConcurrentReplacementsLeaveOneEntryPerEntity) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::atomic<int> failures{0};
  {
    // std::jthread joins in its destructor, so the enclosing block ends only when all writers are
    // done. The counts after it depend on that.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Even rounds write one id that all threads compete for; odd rounds write an id private
          // to the thread. The first tests racing replacements, the second tests writers that must
          // not disturb each other.
          const std::string id = (i % 2 == 0) ? "shared" : "own" + std::to_string(t);
          const std::string title = "escrito " + std::to_string(t) + " " + std::to_string(i);
          if (!core::projects::reindex(*pool, "piece", id, std::nullopt, title, "tema")) ++failures;
          // Runs at i = 0, 4, 8 and 12, while own ids are written at odd i, the last time at 13.
          // Each own entry therefore exists at the end. With kEach at 13 the removal would come
          // last and the totals below would be wrong.
          if (i % 4 == 0 && !core::projects::unindex(*pool, "piece", "own" + std::to_string(t))) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = 'shared'"), 1);
  // Six own entries plus the shared one make 7.
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), kThreads + 1);  // each own entry was written last
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, 200}).size(), static_cast<std::size_t>(kThreads + 1));
  expect_keys_match_entries(*pool);
}

TEST_F(SearchTest, TitleOutranksBodyAndSnippetMarksMatches) {
  // The body match is written first, so insertion order would put it on top. The expected order
  // can only come from ranking a title match higher.
  put("piece", "body", "p", "Otra cosa aqui", "habla del ictus agudo");
  put("piece", "title", "p", "Sobre el ictus", "texto sin nada mas");
  auto hits = find("ictus");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].entity_id, "title");
  EXPECT_EQ(hits[1].entity_id, "body");
  // The matched word is set between single angle quotes (U+2039 and U+203A), and the rest of the
  // body appears unchanged.
  EXPECT_EQ(hits[1].snippet, "habla del \u2039ictus\u203A agudo");
  EXPECT_EQ(hits[0].project_id, "p");
}

TEST_F(SearchTest, AccentsCaseAndPrefixes) {
  put("idea", "i1", std::nullopt, "Corazón sano", "Cardiología preventiva");
  // Case and accents are ignored on both sides, "car" matches as the start of "Cardiología" in the
  // body, and "sano corazón" shows that word order does not matter.
  for (const char* text : {"corazon", "CORAZÓN", "Corazón", "corazo\xCC\x81n", "car", "cardiologia", "sano corazón"})
    EXPECT_EQ(find(text).size(), 1u) << text;
  // Only word beginnings match, so "orazon" finds nothing. All terms are required, so "corazón
  // enfermo" fails on its second word.
  for (const char* text : {"orazon", "corazón enfermo"}) EXPECT_TRUE(find(text).empty()) << text;
}

TEST_F(SearchTest, HostileTextIsOnlyEverPlainTerms) {
  put("idea", "i1", std::nullopt, "dolor OR NOT", "near and title");
  for (const char* text : {"\"", "dolor\" OR \"x", "NEAR(dolor", "title:dolor", "dolor*", "^dolor", "(dolor)",
                           "dolor AND", "OR", "{title body}: dolor", "dolor'); DROP TABLE projects; --"}) {
    // Calls search directly rather than through find, so that a failure message can name the
    // offending text. Only the absence of a syntax error is checked, not the number of hits.
    auto hits = core::commands::search(*pool, SearchArgs{text, {}, {}, {}});
    EXPECT_TRUE(hits.has_value()) << text << ": " << (hits ? "" : hits.error().detail.value_or(""));
  }
  EXPECT_EQ(find("dolor OR nada").size(), 0u);  // OR is a word that must match, not an operator
  // The title contains "OR" as a word, so both terms match. As an operator with nothing to its
  // right it would have been a syntax error.
  EXPECT_EQ(find("dolor OR").size(), 1u);
  // "NOT" stands in the title and "near" in the body: the terms of one query may match in
  // different columns of the same entry.
  EXPECT_EQ(find("NOT near").size(), 1u);
  // The query itself would fail if the text with DROP TABLE had been executed; the table is still
  // there and empty.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

TEST_F(SearchTest, FiltersAndLimits) {
  // 205 pieces, five more than the upper limit of 200, so the cap is visible. With the idea and
  // the script, 207 entries match "tema".
  for (int i = 0; i < 205; ++i) put("piece", "pc" + std::to_string(i), "p1", "tema comun", "");
  put("idea", "id1", std::nullopt, "tema comun", "");
  put("script", "sc1", "p2", "tema comun", "");

  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, {}}).size(), 30u);
  // The limit is forced into the range 1 to 200 instead of being rejected: 0 and -5 become 1, and
  // 1000 becomes 200. Leaving it out gives 30.
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, 0}).size(), 1u);
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, -5}).size(), 1u);
  EXPECT_EQ(find(SearchArgs{"tema", {}, {}, 1000}).size(), 200u);
  // An empty list of entity types means no filter, the same as leaving it out. It does not mean
  // "match no type".
  EXPECT_EQ(find(SearchArgs{"tema", std::vector<std::string>{}, {}, 1000}).size(), 200u);

  auto ideas = find(SearchArgs{"tema", std::vector<std::string>{"idea"}, {}, {}});
  ASSERT_EQ(ideas.size(), 1u);
  EXPECT_EQ(ideas[0].entity_id, "id1");
  EXPECT_FALSE(ideas[0].project_id.has_value());
  EXPECT_EQ(find(SearchArgs{"tema", std::vector<std::string>{"idea", "script"}, {}, {}}).size(), 2u);
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"ninguna"}, {}, {}}).empty());
  // A hostile entity word is a value, never SQL.
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"idea') OR 1=1 --"}, {}, {}}).empty());

  auto p2 = find(SearchArgs{"tema", {}, std::string("p2"), {}});
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(p2[0].entity_id, "sc1");
  // Entries without a project are left out once a project is named.
  EXPECT_TRUE(find(SearchArgs{"tema", std::vector<std::string>{"idea"}, std::string("p1"), {}}).empty());
}

TEST_F(SearchTest, NoWordMeansNoDatabaseWork) {
  // Even with a pool that could not serve, a text without words answers at once.
  store_test::exec(*pool, "DROP TABLE search_index");
  // With the table gone, a query against it would fail, so success here shows that the empty
  // answer came before the database was asked.
  auto hits = core::commands::search(*pool, SearchArgs{" -- ", {}, {}, {}});
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
  // The counterpart: a text with a word does reach the missing table, which proves that dropping
  // it has the intended effect.
  auto broken = core::commands::search(*pool, SearchArgs{"algo", {}, {}, {}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::Database);
}

TEST(SearchArgsJson, Decoding) {
  // Unknown members such as "otra" are ignored. Of the known ones only the query is required, and
  // a null does not satisfy it.
  auto ok = contracts::json::from_text<SearchArgs>(R"({"query":"x","otra":[1,2]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->query, "x");
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"limit":5})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>("{}").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":null})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":"x","limit":1.5})").has_value());
  EXPECT_FALSE(contracts::json::from_text<SearchArgs>(R"({"query":"x","entity_types":[1]})").has_value());
  // The same arguments may come as an array, matched by position: query, entity types, project,
  // limit. The null in second place leaves the types unset.
  auto arr = contracts::json::from_text<SearchArgs>(R"(["x",null,"p",7])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->project_id, "p");
  EXPECT_EQ(arr->limit, 7);
  // When written out, a missing project appears as an explicit null rather than being left out,
  // and the members keep the order shown.
  SearchHit hit{"piece", "1", std::nullopt, "t", "s"};
  EXPECT_EQ(contracts::json::to_text(hit),
            R"({"entity_type":"piece","entity_id":"1","project_id":null,"title":"t","snippet":"s"})");
}

}  // namespace

}  // namespace projects_search_test
