// Titles and tags of ideas and pieces are stored without NUL, ESC, the other control characters
// and direction overrides, on creation and on an edit; a title made only of them is no title.
#include <gtest/gtest.h>

#include <string>

#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace names_test {

using namespace std::string_literals;

class Names : public LibraryTest {};

const std::string kHostileTitle = " Vacu\0nas\x1b[2J y \u202Emitos\u2066 "s;
const json kHostileTags = json::array({"#pi\0el"s, "\x1b"s, "\u202Ealergia", "a\u200Fsma"});
const json kCleanTags = json::array({"piel", "alergia", "asma"});

TEST_F(Names, IdeaTitlesAndTags) {
  auto made = ok("library.idea_create", {{"title", kHostileTitle}, {"origin", "MANUAL"}, {"tags", kHostileTags}});
  EXPECT_EQ(made["idea"]["title"], "Vacunas[2J y mitos");
  EXPECT_EQ(made["idea"]["tags"], kCleanTags);
  const std::string id = made["idea"]["id"];
  auto edited = ok("library.idea_update",
                   {{"id", id}, {"patch", {{"title", "Otra\r\nidea\u202D"}, {"tags", json::array({"\u2069x\0"s})}}}});
  EXPECT_EQ(edited["idea"]["title"], "Otra  idea");
  EXPECT_EQ(edited["idea"]["tags"], json::array({"x"}));
  EXPECT_EQ(err("library.idea_create", {{"title", "\0\x1b\u202E"s}, {"origin", "MANUAL"}}).message,
            "La idea necesita un título.");
  EXPECT_EQ(count("ideas"), 1);
}

TEST_F(Names, PieceTitlesAndTags) {
  const Project p = project("P");
  auto made = ok("library.piece_create",
                 {{"project_id", p.id}, {"kind", "POST_X"}, {"title", kHostileTitle}, {"tags", kHostileTags}});
  EXPECT_EQ(made["title"], "Vacunas[2J y mitos");
  EXPECT_EQ(made["tags"], kCleanTags);
  auto edited = ok("library.piece_update", {{"id", made["id"]}, {"patch", {{"title", "\u202Bnuevo\0"s}}}});
  EXPECT_EQ(edited["title"], "nuevo");
  EXPECT_EQ(err("library.piece_create", {{"project_id", p.id}, {"kind", "POST_X"}, {"title", "\x1b\x07"}}).message,
            "La pieza necesita un título.");
}

}  // namespace names_test
}  // namespace library_test
