// Argument tables of the catalogue commands: what the router decodes and what it refuses, on a
// real database. A call that decodes may still fail for its own reasons (NOT_FOUND, a date).
#include <gtest/gtest.h>

#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace catalogue_args_test {

// Turns a router call into a yes or no on decoding alone, so a test needs no valid ids, stored
// rows or sensible dates to check how a command reads its arguments.
class CatalogueArgs : public LibraryTest {
 protected:
  // True when the router decoded the arguments (whatever the command then answered).
  bool decodes(std::string_view name, const json& args) {
    auto r = call(name, args);
    if (r) return true;
    // Code and message must both match. A command can answer InvalidInput for reasons of its own,
    // and with any other message that still counts as decoded.
    const bool refused = r.error().code == contracts::ErrorCode::InvalidInput &&
                         r.error().message == core::router::kInvalidArguments;
    if (refused) {
      // rfind with start 0 tests a prefix: a refused library.tags call must carry a detail that
      // begins "library.tags: ". It is an EXPECT, so a wrong detail is reported while the row's
      // verdict is still returned.
      EXPECT_EQ(r.error().detail.value_or("").rfind(std::string(name) + ": ", 0), 0u) << r.error().detail.value_or("");
    }
    return !refused;
  }
};

// One row of the table: the call to make and whether its arguments are expected to decode. The
// member decodes is the expected value, compared with the result of the fixture method of the same
// name.
struct Case {
  std::string command;
  json args;
  bool decodes;
};

// Runs the whole table in one test, so the rows share one database and run in the order written.
// Only decoding is compared, so a delete of an id that does not exist is a good row for "decodes".
TEST_F(CatalogueArgs, EveryCommandDecodesAsDeclared) {
  // A default-constructed json is null, which stands for a call made with no arguments. It differs
  // from the empty object and the empty array: library.series_list takes null but refuses an empty
  // array.
  const json null;
  const json arr = json::array();
  // Braces holding pairs that start with a string build an object, so positional calls need
  // json::array: {{"l", "n"}} would be the object {"l": "n"}, not a list of two strings. Unknown
  // keys are ignored in objects, as with "otra", but surplus array items are refused. Optional ids
  // may be null, while flags such as include_archived may be left out but not null. Arrays may
  // drop only some trailing items: library.piece_create decodes with seven or eight and refuses
  // six. A limit of 1e3 is a floating-point number and is refused, while the integer 1000 decodes.
  const std::vector<Case> cases = {
      {"library.home", null, false},
      {"library.home", json::object(), false},
      {"library.home", {{"today", "2025-03-05"}, {"otra", 1}}, true},
      {"library.home", json::array({"2025-03-05"}), true},
      {"library.home", json::array({"2025-03-05", 1}), false},
      {"library.home", {{"today", 20250305}}, false},
      {"library.quick_script", {{"notes", "uno"}}, true},
      {"library.quick_script", {{"notes", nullptr}}, false},
      {"library.quick_script", {{"notes", "uno"}, {"title", nullptr}, {"project_id", nullptr}}, true},
      {"library.quick_script", json::array({nullptr, "uno", nullptr}), true},
      {"library.quick_script", json::array({nullptr, "uno"}), false},
      {"library.tree", null, true},
      {"library.tree", json::object(), true},
      {"library.tree", arr, true},
      {"library.tree", json::array({true}), true},
      {"library.tree", json::array({true, 1}), false},
      {"library.tree", {{"include_archived", nullptr}}, false},
      {"library.tree", {{"include_archived", "true"}}, false},
      {"library.project_detail", json::object(), false},
      {"library.project_detail", json::array({"x"}), true},
      {"library.series_list", null, true},
      {"library.series_list", {{"line_id", nullptr}}, true},
      {"library.series_list", arr, false},
      {"library.series_list", json::array({nullptr}), true},
      {"library.series_create", {{"line_id", "l"}, {"name", "n"}, {"description", nullptr}}, false},
      {"library.series_create", json::array({"l", "n"}), true},
      {"library.series_create", json::array({"l"}), false},
      {"library.series_create", json::array({"l", "n", "d", "x"}), false},
      {"library.series_update", {{"id", "s"}, {"name", "n"}, {"description", nullptr}}, false},
      {"library.series_update", {{"id", "s"}, {"name", "n"}, {"line_id", "otra"}}, true},
      {"library.series_delete", json::array({"s"}), true},
      {"library.piece_create", {{"project_id", "p"}, {"kind", "POST_X"}, {"title", "t"}, {"tags", nullptr}}, false},
      {"library.piece_create", {{"project_id", "p"}, {"kind", "post_x"}, {"title", "t"}}, false},
      {"library.piece_create", {{"project_id", "p"}, {"kind", "POST_X"}, {"title", "t"}, {"audience", nullptr}}, true},
      {"library.piece_create", json::array({"p", "POST_X", "t", nullptr, nullptr, nullptr, nullptr}), true},
      {"library.piece_create", json::array({"p", "POST_X", "t", nullptr, nullptr, nullptr, nullptr, arr}), true},
      {"library.piece_create", json::array({"p", "POST_X", "t", nullptr, nullptr, nullptr}), false},
      {"library.piece_update", {{"id", "x"}, {"patch", json::object()}}, true},
      {"library.piece_update", {{"id", "x"}}, false},
      {"library.piece_update", {{"id", "x"}, {"patch", {{"status", "editing"}}}}, false},
      {"library.piece_update", {{"id", "x"}, {"patch", {{"status", nullptr}, {"tags", nullptr}}}}, true},
      {"library.piece_duplicate", {{"id", 3}}, false},
      {"library.piece_delete", {{"id", "x"}, {"confirm", "si"}}, true},
      {"library.script_duplicate", json::array({"x", "y"}), false},
      {"library.batch", {{"entity", "piece"}, {"ids", arr}, {"action", "ARCHIVE"}}, true},
      {"library.batch", {{"entity", "piece"}, {"ids", arr}, {"action", "archive"}}, false},
      {"library.batch", json::array({"piece", arr, "ARCHIVE", nullptr, nullptr}), true},
      {"library.batch", json::array({"piece", arr, "ARCHIVE", nullptr}), false},
      {"library.batch", {{"entity", "piece"}, {"ids", arr}, {"action", "SET_STATUS"}, {"status", "editing"}}, false},
      {"library.tags", null, true},
      {"library.tags", {{"x", 1}}, true},
      {"library.tags", arr, true},
      {"library.tags", json::array({1}), false},
      {"library.kanban", null, true},
      {"library.kanban", {{"include_archived", nullptr}}, false},
      {"library.kanban", {{"project_id", nullptr}, {"line_id", nullptr}}, true},
      {"library.kanban", json::array({nullptr, nullptr}), true},
      {"library.kanban", json::array({nullptr}), false},
      {"library.kanban", json::array({nullptr, nullptr, true, 1}), false},
      {"library.calendar", {{"from", "2025-01-01"}}, false},
      {"library.calendar", json::array({"2025-01-01", "2025-01-31"}), true},
      {"library.calendar", {{"from", "2025-01-01"}, {"to", 20250131}}, false},
      {"library.search", {{"query", "x"}}, true},
      {"library.search", {{"query", "x"}, {"limit", 1e3}}, false},
      {"library.search", {{"query", "x"}, {"limit", 1000}}, true},
      {"library.search", {{"query", "x"}, {"status", "editing"}}, false},
      {"library.search", json::array({"x", nullptr, nullptr, nullptr, nullptr, nullptr}), true},
      {"library.search", json::array({"x"}), false},
      {"library.dependencies", json::array({"piece", "x"}), true},
      {"library.dependencies", json::array({"piece"}), false},
      {"library.dependencies", {{"entity_type", "piece"}}, false},
  };
  // EXPECT lets the remaining rows run after a mismatch. The command and the dumped arguments are
  // printed because rows have no names, and several differ only in one null or one array item.
  for (const auto& c : cases) EXPECT_EQ(decodes(c.command, c.args), c.decodes) << c.command << " " << c.args.dump();
}

// Looks names up in the router without calling them, so it tells a missing registration apart from
// a decoding error. It proves that each listed name is present, not that there are no others; a
// new command has to be added to this list by hand.
TEST_F(CatalogueArgs, TwentyCommandsAreRegistered) {
  // library.health_days is checked for presence here and has no row in the decoding table above.
  for (const char* name : {"library.home", "library.quick_script", "library.tree", "library.project_detail",
                           "library.series_list", "library.series_create", "library.series_update",
                           "library.series_delete", "library.piece_create", "library.piece_update",
                           "library.piece_duplicate", "library.piece_delete", "library.script_duplicate",
                           "library.batch", "library.tags", "library.kanban", "library.calendar", "library.search",
                           "library.dependencies", "library.health_days"}) {
    // Naming the command in the failure matters because the loop goes on and may report several
    // missing ones.
    EXPECT_TRUE(router_.contains(name)) << name;
  }
}

}  // namespace catalogue_args_test
}  // namespace library_test
