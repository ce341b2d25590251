// The local identity and the default project: made once, even under concurrent first calls.
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/args.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/identity.hpp"
#include "core/projects/projects.hpp"
#include "core/settings/settings.hpp"
#include "projects_fixture.hpp"

namespace projects_identity_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;

// Adds nothing to ProjectsDb. The separate name only groups the identity tests, and GoogleTest
// builds a new fixture object for each TEST_F.
class IdentityTest : public projects_test::ProjectsDb {};

// Runs `f` on `n` threads released together and collects the results.
template <class F>
auto together(int n, F f) {
  using R = decltype(f());
  // One default-constructed slot per thread, so R needs a default constructor. Each thread writes
  // only its own slot, which is why no lock is needed. R must not be bool, since neighbouring
  // elements of std::vector<bool> share storage.
  std::vector<R> results(n);
  // Threads spin on this flag until the last one has been started. Without it the first thread
  // could finish its call before the others exist, and the calls would not overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // `f` is shared by reference and runs on n threads at once, so it must tolerate concurrent
      // calls. `i` is captured by value because the loop goes on changing its own copy.
      results[i] = f();
    });
  go = true;
  // The joins must come before the return: they make the slot writes visible here and end the
  // threads' use of the local variables they hold by reference.
  for (auto& t : threads) t.join();
  return results;
}

TEST_F(IdentityTest, MadeOnceWithEmptyName) {
  auto first = core::projects::ensure_identity(*pool);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->display_name, "");
  EXPECT_FALSE(first->orcid_id.has_value());
  EXPECT_EQ(first->created_at, first->updated_at);
  // 36 characters is the length of a hyphenated UUID. The default project's folder name relies on
  // this length when it cuts the id at position 28.
  EXPECT_EQ(first->id.size(), 36u);
  auto second = core::projects::ensure_identity(*pool);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);
}

TEST_F(IdentityTest, ConcurrentFirstCallsMakeOneIdentity) {
  auto results = together(8, [&] { return core::projects::ensure_identity(*pool); });
  std::set<std::string> ids;
  for (const auto& r : results) {
    // A call that loses the race must still succeed and return the winner's row; an error such as
    // "already exists" would fail here.
    ASSERT_TRUE(r.has_value()) << r.error().detail.value_or("");
    ids.insert(r->id);
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);
}

TEST_F(IdentityTest, OldestIdentityIsTheLocalOne) {
  // The newer row goes in first and its id also sorts first ('nueva' before 'vieja'), so neither
  // insertion order nor id order can yield the expected answer. Only the creation time, 2023
  // against 2024, can.
  exec("INSERT INTO identities VALUES ('nueva', 'B', NULL, '2024-05-01T00:00:00Z', '2024-05-01T00:00:00Z')");
  exec("INSERT INTO identities VALUES ('vieja', 'A', '0000-0001', '2023-01-01T00:00:00Z', '2023-01-01T00:00:00Z')");
  auto id = core::projects::ensure_identity(*pool);
  EXPECT_EQ(id->id, "vieja");
  EXPECT_EQ(id->orcid_id, "0000-0001");
}

// Needs no fixture because identity_values works on plain values, without a pool.
TEST(IdentityValues, TrimmingRules) {
  struct Case {
    std::string name;
    std::optional<std::string> orcid;
    std::string want_name;
    std::optional<std::string> want_orcid;
  };
  // Trimming covers Unicode white space such as U+00A0 and U+2003, not just ASCII blanks. A name
  // trimmed to nothing stays an empty string, while an ORCID trimmed to nothing becomes nullopt.
  // The ORCID's form is not checked here: "\t0000\t" gives "0000".
  const std::vector<Case> cases = {
      {"  Ana  ", std::nullopt, "Ana", std::nullopt},
      {"\u00A0Ana Mar\u00EDa\u2003\n", " 0000-0002-1825-0097 ", "Ana María", "0000-0002-1825-0097"},
      {"Ana   López", "   ", "Ana   López", std::nullopt},  // inside blanks stay; blank ORCID is none
      {"\u200BAna", "", "\u200BAna", std::nullopt},          // a zero-width space is not white space
      {"   ", "\t0000\t", "", "0000"},
  };
  for (const auto& c : cases) {
    auto v = core::commands::identity_values({c.name, c.orcid});
    EXPECT_EQ(v.display_name, c.want_name) << c.name;
    EXPECT_EQ(v.orcid_id, c.want_orcid) << c.name;
  }
}

TEST_F(IdentityTest, UpdateSetsAndClears) {
  auto base = core::projects::ensure_identity(*pool);
  auto v = core::commands::identity_values({"  Dra. Ruiz ", std::string(" 0000-0001-2345-6789 ")});
  auto up = core::projects::update_identity(*pool, v.display_name, v.orcid_id);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->id, base->id);
  EXPECT_EQ(up->display_name, "Dra. Ruiz");
  EXPECT_EQ(up->orcid_id, "0000-0001-2345-6789");
  EXPECT_EQ(up->created_at, base->created_at);
  // A nullopt ORCID means "clear it", not "leave it as it was", so a caller changing only the name
  // has to pass the current ORCID again.
  up = core::projects::update_identity(*pool, "Dra. Ruiz", std::nullopt);
  EXPECT_FALSE(up->orcid_id.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);
}

class DefaultProjectTest : public projects_test::ProjectsDb {
 protected:
  contracts::Result<contracts::Project> ensure() { return core::projects::ensure_default(*pool, *paths); }
  // Returns the stored default project id. A failed read and a missing setting both come back as
  // nullopt, so comparing the result with an id fails in either case.
  std::optional<std::string> setting() {
    auto v = core::settings::get<std::string>(*pool, core::projects::kDefaultProjectSetting);
    return v ? *v : std::nullopt;
  }
};

TEST_F(DefaultProjectTest, CreatedOnceOnEmptyDatabase) {
  auto p = ensure();
  ASSERT_TRUE(p.has_value()) << p.error().detail.value_or("");
  EXPECT_EQ(p->name, "Sesiones rápidas");
  EXPECT_EQ(p->description, "Proyecto por defecto para grabaciones Vud Arez.");
  EXPECT_EQ(p->status, contracts::WorkflowStatus::Proposal);
  // The folder is named after the project plus the end of its id in brackets: substr(28) of a
  // 36-character id leaves the last 8 characters.
  EXPECT_EQ(fs::path(p->root_dir).filename().string(), "Sesiones rápidas [" + p->id.substr(28) + "]");
  EXPECT_TRUE(fs::is_directory(fs::path(p->root_dir) / "originales"));
  EXPECT_EQ(setting(), p->id);
  // ensure_default was the only call made, so the identity was created along the way.
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);

  auto again = ensure();
  EXPECT_EQ(*again, *p);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(DefaultProjectTest, ConcurrentFirstCallsMakeOneProject) {
  auto results = together(8, [&] { return ensure(); });
  std::set<std::string> ids;
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().detail.value_or("");
    ids.insert(r->id);
  }
  EXPECT_EQ(ids.size(), 1u);
  // Counting rows catches what the ids alone would miss: a losing thread that inserted a second
  // project but returned the first one's id.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);
  EXPECT_EQ(setting(), *ids.begin());
}

TEST_F(DefaultProjectTest, TrashedDefaultIsReplacedArchivedIsKept) {
  auto first = ensure();
  // Archiving is set directly in the table, so the setting still names this project when ensure()
  // runs again.
  exec("UPDATE projects SET archived = 1 WHERE id = '" + first->id + "'");
  auto archived = ensure();
  EXPECT_EQ(archived->id, first->id);
  EXPECT_TRUE(archived->archived);

  // The row is now both archived and trashed. The deletion mark decides, and a new project is
  // made.
  exec("UPDATE projects SET deleted_at = '2024-01-01T00:00:00Z' WHERE id = '" + first->id + "'");
  auto replaced = ensure();
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->id, first->id);
  EXPECT_EQ(setting(), replaced->id);
  // Replacement moves the setting to the new project but leaves the trashed row in the table,
  // still marked as deleted.
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE id = '" + first->id + "' AND deleted_at IS NOT NULL"), 1);

  // A setting naming a purged project is replaced too.
  exec("DELETE FROM projects WHERE id = '" + replaced->id + "'");
  auto third = ensure();
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third->id, replaced->id);
}

TEST_F(DefaultProjectTest, OtherFailuresCreateNothing) {
  // A setting that is not a JSON string.
  exec("INSERT INTO settings(key, value, updated_at) VALUES ('core.default_project_id', '42', 'x')");
  // 42 is valid JSON but not a string, so reading the setting fails. That failure must not be
  // treated like a missing setting, or a new project would be created over it.
  auto number = ensure();
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);

  // The stored project exists but cannot be read: the failure is passed on, not replaced.
  auto p = core::projects::create(*pool, *paths, "Rota", "", std::nullopt, std::nullopt);
  ASSERT_TRUE(p.has_value());
  // An UPDATE is enough because the settings row from the first half is still there. The id is
  // wrapped in double quotes since values are stored as JSON text.
  exec("UPDATE settings SET value = '\"" + p->id + "\"' WHERE key = 'core.default_project_id'");
  // The row still exists under the right id, but its status word maps to no known status, so
  // reading the project fails with InvalidInput rather than finding nothing.
  exec("UPDATE projects SET status = 'DESCONOCIDO' WHERE id = '" + p->id + "'");
  auto unreadable = ensure();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
  EXPECT_EQ(setting(), p->id);
}

}  // namespace

}  // namespace projects_identity_test
