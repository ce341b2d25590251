// Projects with their folder trees: creation, reading, listing, row decoding and patches.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/projects/identity.hpp"
#include "core/projects/projects.hpp"
#include "projects_fixture.hpp"

namespace projects_folders_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using contracts::WorkflowStatus;
using core::projects::ProjectPatch;

// Adds shortcuts for creating projects and for the folder suffix to the database fixture.
class ProjectsTest : public projects_test::ProjectsDb {
 protected:
  // A failed creation is recorded but does not stop the test; the caller then gets a default
  // Project, whose id is empty. Tests that go on to use the id can check it first.
  contracts::Project make(const std::string& name, const std::string& description = "") {
    auto p = core::projects::create(*pool, *paths, name, description, std::nullopt, std::nullopt);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().display() + " " + p.error().detail.value_or(""));
    return p ? *p : contracts::Project{};
  }
  // Takes the last 8 characters of the id, as the folder name does. An id shorter than that would
  // make substr throw.
  std::string suffix(const std::string& id) { return " [" + id.substr(id.size() - 8) + "]"; }
};

TEST(ProjectFolderName, AwkwardTitles) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string end = " [2e3f4a5b]";
  struct Case {
    std::string name;
    std::string expected;
  };
  // Slashes, backslashes and colons become dashes, runs of white space become one blank, and dots
  // and blanks at the ends go. In "../../etc/passwd" the slashes are replaced first, giving
  // "..-..-etc-passwd"; then the leading dots go. If nothing is left, the name is "sin-titulo".
  const std::vector<Case> cases = {
      {"  Charla  ", "Charla"},
      {"...", "sin-titulo"},
      {". . .", "sin-titulo"},
      {"..oculto..", "oculto"},
      {"a/b\\c:d", "a-b-c-d"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"Tab\there  and   runs", "Tab here and runs"},
      {"Cardiología infantil", "Cardiología infantil"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::projects::project_folder_name(c.name, id), c.expected + end) << c.name;
}

TEST(ProjectFolderName, LongMultiByteNamesFitTheFileSystemLimit) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  std::string two_byte, four_byte, mixed;
  // 130 characters each, above the limit of 120 characters, so the cut by characters applies first
  // and the cut by bytes after it.
  for (int i = 0; i < 130; ++i) {
    two_byte += "ñ";
    four_byte += "\xF0\x9F\xAB\x80";  // U+1FAC0, four bytes
    mixed += (i % 2 ? "a" : "\xE2\x9D\xA4");
  }
  // 120 two-byte characters and the suffix fit: nothing more is cut.
  auto name = core::projects::project_folder_name(two_byte, id);
  // The suffix is 11 bytes: a blank, two brackets and 8 characters of the id. 120 * 2 + 11 = 251,
  // which is within 255.
  EXPECT_EQ(name.size(), 240u + 11u);
  // 120 four-byte characters do not: cut at a character boundary within 255 bytes.
  name = core::projects::project_folder_name(four_byte, id);
  EXPECT_LE(name.size(), 255u);
  // 255 - 11 leaves 244 bytes for the title, which is exactly 61 characters of four bytes. The
  // suffix itself is never shortened, as it keeps folders with equal titles apart.
  EXPECT_EQ(name.size(), 61u * 4u + 11u);
  EXPECT_EQ(name.substr(name.size() - 11), " [2e3f4a5b]");
  // Three-byte and one-byte characters take turns, so 120 of them are 60 * 3 + 60 = 240 bytes and
  // fit with the suffix.
  name = core::projects::project_folder_name(mixed, id);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 11), " [2e3f4a5b]");
}

TEST_F(ProjectsTest, CreateMakesTrimmedRowFolderTreeAndSearchEntry) {
  // The name ends in a blank and a no-break space, and both must go. The description is stored as
  // typed, with its double blank and the one at its end.
  auto p = make("  Charla \u00A0", "Descripción  tal cual ");
  ASSERT_FALSE(p.id.empty());
  EXPECT_EQ(p.name, "Charla");
  EXPECT_EQ(p.description, "Descripción  tal cual ");
  EXPECT_EQ(p.status, WorkflowStatus::Proposal);
  EXPECT_TRUE(p.tags.empty());
  EXPECT_FALSE(p.archived);
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_FALSE(p.line_id.has_value());
  EXPECT_FALSE(p.series_id.has_value());

  const fs::path root = paths->projects_dir / ("Charla" + suffix(p.id));
  EXPECT_EQ(p.root_dir, root.string());
  for (const char* sub : {"originales", "proxies", "derivados", "exportaciones", "documentos"})
    EXPECT_TRUE(fs::is_directory(root / sub)) << sub;

  // No identity existed before: creating the first project makes one, and ensure_identity then
  // returns that same one instead of adding another.
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 1);
  EXPECT_EQ(p.identity_id, core::projects::ensure_identity(*pool)->id);
  // The search entry carries the trimmed name and points to the project both as the entity and as
  // its owner.
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_type = 'project' AND entity_id = '" + p.id +
                  "' AND project_id = '" + p.id + "' AND title = 'Charla'"),
            1);
}

TEST_F(ProjectsTest, BlankNameCreatesNothing) {
  // The last name is made of a tab, a newline and an em space, so blank is meant in the Unicode
  // sense.
  for (const char* name : {"", "   ", "\t\n\u2003"}) {
    auto p = core::projects::create(*pool, *paths, name, "", std::nullopt, std::nullopt);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(p.error().message, "El proyecto necesita un nombre.");
  }
  // The name is checked before anything is written: no identity, no row and not even the projects
  // folder may be left behind.
  EXPECT_EQ(count("SELECT count(*) FROM identities"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
  EXPECT_FALSE(fs::exists(paths->projects_dir));
}

TEST_F(ProjectsTest, DotsOnlyAndLongNamesGetUsableFolders) {
  auto dots = make("....");
  EXPECT_EQ(dots.name, "....");
  EXPECT_EQ(fs::path(dots.root_dir).filename().string(), "sin-titulo" + suffix(dots.id));

  std::string long_name;
  // 150 characters of four bytes are 600 bytes, far more than a folder name can hold.
  for (int i = 0; i < 150; ++i) long_name += "\xF0\x9F\xAB\x80";
  auto wide = make(long_name);
  EXPECT_EQ(wide.name, long_name);  // the name itself is kept whole
  EXPECT_LE(fs::path(wide.root_dir).filename().string().size(), 255u);
  EXPECT_TRUE(fs::is_directory(fs::path(wide.root_dir) / "documentos"));

  // Same title, different id: the suffix must give the second project a folder of its own.
  auto twin = make("....");
  EXPECT_NE(twin.root_dir, dots.root_dir);
}

TEST_F(ProjectsTest, FolderBlockedByAFileFailsWithoutRow) {
  // The data folder has to exist first, or the blocking file could not be written. That file then
  // takes the place of the projects folder, so no project folder can be made below it.
  fs::create_directories(paths->data_dir);
  { std::ofstream(paths->projects_dir.string()) << "x"; }
  auto p = core::projects::create(*pool, *paths, "Charla", "", std::nullopt, std::nullopt);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().code, ErrorCode::Io);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

TEST_F(ProjectsTest, GetAndListSkipTrashAndHonourArchived) {
  auto live = make("Viva");
  auto archived = make("Archivada");
  auto trashed = make("Papelera");
  exec("UPDATE projects SET archived = 1 WHERE id = '" + archived.id + "'");
  exec("UPDATE projects SET deleted_at = '2024-01-01T00:00:00Z' WHERE id = '" + trashed.id + "'");

  auto gone = core::projects::get(*pool, trashed.id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, ErrorCode::NotFound);
  EXPECT_EQ(gone.error().message, "No se ha encontrado: proyecto");
  EXPECT_EQ(core::projects::get(*pool, "no-existe").error().code, ErrorCode::NotFound);
  // Archiving only hides a project from the default list; it can still be read by its id. A
  // project in the trash is reported exactly like one that does not exist.
  EXPECT_TRUE(core::projects::get(*pool, archived.id)->archived);

  auto ids = [](const std::vector<contracts::Project>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(*core::projects::list(*pool, false)), std::vector<std::string>{live.id});
  auto all = ids(*core::projects::list(*pool, true));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_NE(std::find(all.begin(), all.end(), archived.id), all.end());
}

TEST_F(ProjectsTest, RowDecodingRules) {
  auto p = make("Filas");
  // Reading is lenient for these two columns: tags that are no JSON give an empty list, and any
  // number but 0 counts as archived, here 2.
  exec("UPDATE projects SET tags = 'no es json', archived = 2 WHERE id = '" + p.id + "'");
  auto read = core::projects::get(*pool, p.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->tags.empty());
  EXPECT_TRUE(read->archived);

  exec("UPDATE projects SET tags = '[\"a\",\"b\"]', status = 'EDITING' WHERE id = '" + p.id + "'");
  read = core::projects::get(*pool, p.id);
  EXPECT_EQ(read->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read->status, WorkflowStatus::Editing);

  // The status is strict, and case matters: "editing" is no known value, so the read fails instead
  // of falling back to a default.
  exec("UPDATE projects SET status = 'editing' WHERE id = '" + p.id + "'");
  read = core::projects::get(*pool, p.id);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(read.error().message, "Los datos no tienen el formato esperado.");
  // One bad row fails the whole list.
  EXPECT_FALSE(core::projects::list(*pool, true).has_value());
}

TEST_F(ProjectsTest, PatchRules) {
  auto p = make("Original", "desc");
  // The patch below refers to these rows. The line comes first because the series names it.
  exec("INSERT INTO editorial_lines(id, identity_id, data, created_at, updated_at) VALUES ('l1', NULL, '{}', 'x', 'x')");
  exec("INSERT INTO series(id, line_id, name, created_at) VALUES ('s1', 'l1', 'Serie', 'x')");

  ProjectPatch set;
  set.name = "  Nuevo nombre ";
  set.status = WorkflowStatus::Review;
  set.tags = std::vector<std::string>{"x", "y"};
  set.archived = true;
  set.line_id = "l1";
  set.series_id = "s1";
  auto up = core::projects::update(*pool, p.id, set);
  ASSERT_TRUE(up.has_value()) << up.error().detail.value_or("");
  EXPECT_EQ(up->name, "Nuevo nombre");
  EXPECT_EQ(up->description, "desc");
  EXPECT_EQ(up->status, WorkflowStatus::Review);
  EXPECT_EQ(up->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(up->archived);
  EXPECT_EQ(up->line_id, "l1");
  EXPECT_EQ(up->series_id, "s1");
  EXPECT_EQ(up->root_dir, p.root_dir);  // the folder does not follow a rename
  // One entry in total and one with the new title: the rename replaced the search entry and did
  // not add a second.
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = '" + p.id + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = '" + p.id + "' AND title = 'Nuevo nombre'"), 1);

  // Absent or null keeps; the empty string removes.
  ProjectPatch keep;
  keep.series_id = "";
  up = core::projects::update(*pool, p.id, keep);
  EXPECT_EQ(up->line_id, "l1");
  EXPECT_FALSE(up->series_id.has_value());

  // A blank name fails and changes nothing.
  ProjectPatch blank;
  // The valid description travels with the blank name to show that a patch is applied as a whole
  // or not at all.
  blank.name = " ";
  blank.description = "cambiada";
  auto before = core::projects::get(*pool, p.id);
  auto bad = core::projects::update(*pool, p.id, blank);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "El proyecto necesita un nombre.");
  EXPECT_EQ(*core::projects::get(*pool, p.id), *before);

  // An empty patch renews only the update time.
  auto empty = core::projects::update(*pool, p.id, ProjectPatch{});
  ASSERT_TRUE(empty.has_value());
  // Needs time stamps fine enough to tell two updates in quick succession apart.
  EXPECT_NE(empty->updated_at, before->updated_at);
  auto same = *empty;
  // With the update time set back, the whole record can be compared at once, so a change to any
  // other field would show.
  same.updated_at = before->updated_at;
  EXPECT_EQ(same, *before);

  exec("UPDATE projects SET deleted_at = 'x' WHERE id = '" + p.id + "'");
  EXPECT_EQ(core::projects::update(*pool, p.id, ProjectPatch{}).error().code, ErrorCode::NotFound);
}

// NUL, ESC and direction overrides never reach a stored name or tag, on creation or on a rename.
TEST_F(ProjectsTest, NamesAndTagsAreStoredWithoutControls) {
  using namespace std::string_literals;
  // The s suffix makes a string with a length; as a plain literal the text would end at the NUL.
  // Just the control characters go: ESC is removed but the "[2J" behind it stays, and the blanks
  // at both ends are trimmed.
  auto p = core::projects::create(*pool, *paths, " Char\0la\x1b[2J \u202Efdp.exe "s, "", std::nullopt, std::nullopt);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->name, "Charla[2J fdp.exe");
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE instr(name, char(0)) > 0 OR instr(name, char(27)) > 0"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = '" + p->id + "' AND title = 'Charla[2J fdp.exe'"), 1);

  ProjectPatch patch;
  patch.name = "Nueva\u2066 charla\r\n";
  // The second tag is nothing but ESC. Once that is removed the tag is empty and is dropped, so
  // three tags become two.
  patch.tags = std::vector<std::string>{"va\0cunas"s, "\x1b", "\u202Epiel"};
  auto up = core::projects::update(*pool, p->id, patch);
  ASSERT_TRUE(up.has_value()) << up.error().message;
  EXPECT_EQ(up->name, "Nueva charla");
  EXPECT_EQ(up->tags, (std::vector<std::string>{"vacunas", "piel"}));
  // The record that update returns must equal what a fresh read gives, so the cleaned text is what
  // was stored.
  EXPECT_EQ(*core::projects::get(*pool, p->id), *up);

  ProjectPatch only_controls;
  // Nothing is left after the cleaning, so the blank check has to come after it, not before.
  only_controls.name = "\0\x1b\u202E"s;
  auto bad = core::projects::update(*pool, p->id, only_controls);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "El proyecto necesita un nombre.");
}

TEST(ProjectPatchJson, Decoding) {
  auto ok = contracts::json::from_text<ProjectPatch>(R"({"archived":true,"otra":1,"line_id":null})");
  ASSERT_TRUE(ok.has_value());
  // The unknown key is ignored, and a null line counts as not given, so the patch would keep the
  // project's line.
  EXPECT_EQ(ok->archived, true);
  EXPECT_FALSE(ok->line_id.has_value());
  EXPECT_FALSE(contracts::json::from_text<ProjectPatch>(R"({"archived":"sí"})").has_value());
  EXPECT_FALSE(contracts::json::from_text<ProjectPatch>(R"({"status":"editing"})").has_value());
  // A patch can also come as an array in field order, with the status in third place. Null again
  // means that the field is left alone.
  auto array = contracts::json::from_text<ProjectPatch>(R"(["n",null,"EDITING",["t"],false,"",null])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->status, WorkflowStatus::Editing);
  auto wrong = contracts::json::from_text<ProjectPatch>("3");
  ASSERT_FALSE(wrong.has_value());
  // The error for a value of the wrong kind names the record that was expected.
  EXPECT_NE(wrong.error().text().find("struct ProjectPatch"), std::string::npos);
}

TEST(ProjectJson, KeysAndOrder) {
  contracts::Project p;
  p.id = "p";
  p.identity_id = "i";
  p.name = "n";
  p.root_dir = "/r";
  p.created_at = p.updated_at = "t";
  // Direct writing keeps the order of the fields and writes empty ones as null. Going through a
  // value sorts the keys instead, so "archived" comes first and "created_at" after it.
  EXPECT_EQ(contracts::json::to_text(p),
            R"({"id":"p","identity_id":"i","line_id":null,"series_id":null,"name":"n","description":"","root_dir":"/r",)"
            R"("status":"PROPOSAL","tags":[],"archived":false,"created_at":"t","updated_at":"t"})");
  EXPECT_EQ(contracts::json::write_value(contracts::json::to_value(p)).substr(0, 20), R"({"archived":false,"c)");
}

// Concurrent patches of different fields of one project: none is lost.
TEST_F(ProjectsTest, ConcurrentUpdatesLoseNothing) {
  // Whether the updates really overlap depends on timing, so several rounds raise the chance to
  // catch a lost one.
  for (int round = 0; round < 5; ++round) {
    auto p = make("Ronda");
    // Each patch sets a different field. An update that read the row, waited and then wrote back
    // old values would undo another thread's change, so reading and writing must form one step.
    std::vector<ProjectPatch> patches(5);
    patches[0].name = "Renombrado";
    patches[1].description = "Descrita";
    patches[2].status = WorkflowStatus::Editing;
    patches[3].tags = std::vector<std::string>{"t"};
    patches[4].archived = true;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const auto& patch : patches)
      threads.emplace_back([&, patch] {
        // The threads only count failures, in an atomic; the checks run in the test's own thread
        // after all have been joined.
        if (!core::projects::update(*pool, p.id, patch)) ++failures;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto final = core::projects::get(*pool, p.id);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->name, "Renombrado");
    EXPECT_EQ(final->description, "Descrita");
    EXPECT_EQ(final->status, WorkflowStatus::Editing);
    EXPECT_EQ(final->tags, std::vector<std::string>{"t"});
    EXPECT_TRUE(final->archived);
    // Title and body come from two different patches, so whichever ran last must have built the
    // search entry from the current row and not from its own patch alone.
    EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE entity_id = '" + p.id +
                    "' AND title = 'Renombrado' AND body = 'Descrita'"),
              1);
  }
}

}  // namespace

}  // namespace projects_folders_test
