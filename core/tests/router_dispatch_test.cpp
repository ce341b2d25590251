/*
 * Drives a command router from JSON arguments to a JSON answer or an AppError. The fixture
 * registers a few small handlers before each test, and its call helper dispatches by name with the
 * arguments as text. The tests follow a command in order: finding the name, reading the arguments
 * into the handler's type, running the handler and turning its result into a value. Failures at
 * each of these steps are told apart by code, message and detail. Registering a name twice ends
 * the process, so that case runs as a death test.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/router/router.hpp"

using contracts::AppError;
using contracts::ErrorCode;
using core::router::CommandRouter;
using core::router::Context;
using core::router::IdArg;
using core::router::NoArgs;

namespace routertest {

struct SaveArgs {
  std::string title;
  // Holds nothing when the argument is null, which the handler tells apart from a number by
  // value_or.
  std::optional<std::uint32_t> limit;
};
LUMI_JSON_RECORD(SaveArgs, title, limit)

struct Answer {
  // Declared before alfa but written after it, which shows that the order of the answer does not
  // come from the declaration.
  std::string zeta;
  std::string alfa;
  float ratio = 0.1f;
};
LUMI_JSON_RECORD(Answer, zeta, alfa, ratio)

}  // namespace routertest

namespace router_dispatch_test {

namespace {

class RouterTest : public ::testing::Test {
 protected:
  // The handlers differ in what they take and return: plain text, a record, a failure with every
  // optional part filled in, a Status without a value, and an exception.
  void SetUp() override {
    router.add<NoArgs>("jobs.list", [](Context, NoArgs) -> contracts::Result<std::string> { return "ok"; });
    router.add<IdArg>("store.piece", [](Context, IdArg a) -> contracts::Result<std::string> { return a.id; });
    router.add<routertest::SaveArgs>("editorial.save", [](Context, routertest::SaveArgs a) -> contracts::Result<routertest::Answer> {
      return routertest::Answer{a.title, std::to_string(a.limit.value_or(0)), 0.1f};
    });
    router.add<NoArgs>("core.falla", [](Context, NoArgs) -> contracts::Result<int> {
      return contracts::fail(AppError::make(ErrorCode::DiskFull, "Sin espacio.")
                                 .with_detail("detalle")
                                 .with_recovery("Libera espacio.")
                                 .with_retryable(true));
    });
    router.add<NoArgs>("core.nada", [](Context, NoArgs) -> contracts::Status { return {}; });
    router.add<NoArgs>("core.lanza", [](Context, NoArgs) -> contracts::Status { throw std::runtime_error("x"); });
  }

  // The context is null, which works because none of the fixture's handlers looks at it.
  contracts::Result<nlohmann::json> call(std::string_view name, std::string_view args) {
    return router.dispatch(nullptr, name, args);
  }

  CommandRouter router;
};

}  // namespace

TEST_F(RouterTest, UnknownNamesAreComparedByteForByte) {
  // Each name is a near miss of "jobs.list": a trailing space, another case, nothing, or only its
  // beginning. The arguments would be valid for that command, so only the name can cause the
  // failure.
  for (std::string_view name : {"jobs.list ", "Jobs.list", "jobs.List", "", "jobs"}) {
    auto r = call(name, "null");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, ErrorCode::NotFound);
    EXPECT_EQ(r.error().message, "Comando desconocido.");
    EXPECT_EQ(r.error().detail, std::string(name));
    EXPECT_FALSE(r.error().recovery);
    EXPECT_FALSE(r.error().retryable);
  }
  EXPECT_TRUE(router.contains("jobs.list"));
  EXPECT_FALSE(router.contains("jobs.list "));
}

TEST_F(RouterTest, NoArgsAcceptsNullObjectsAndEmptyArrays) {
  // Empty text counts as no arguments, and the keys of an object are ignored however deep they
  // nest.
  for (std::string_view args : {"", "null", " null\n", "{}", R"({"a":1,"b":[null,{"c":true}]})", "[]"}) {
    auto r = call("jobs.list", args);
    ASSERT_TRUE(r) << args << ": " << r.error().detail.value_or("");
    EXPECT_EQ(*r, nlohmann::json("ok"));
  }
}

TEST_F(RouterTest, ArgumentsThatDoNotFitAreInvalidInputNamingTheCommand) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view mentions;  // part of the reader's description
  } cases[] = {
      {"jobs.list", "[1]", ""},  // the reader rejects the extra element
      {"jobs.list", R"("texto")", "struct NoArgs"},
      {"jobs.list", "5", "struct NoArgs"},
      {"store.piece", "null", "missing field `id`"},
      {"store.piece", "{}", "missing field `id`"},
      {"store.piece", R"({"id":7})", "expected a string"},
      // A repeated key is refused, never "last one wins", whatever the transport.
      {"store.piece", R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {"jobs.list", R"({"x":1,"x":2})", "duplicate field `x`"},
      {"editorial.save", R"({"title":"t","limit":-1})", "expected u32"},
      {"editorial.save", R"({"title":"t"} x)", "trailing characters"},
      {"editorial.save", "{", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.");
    ASSERT_TRUE(r.error().detail);
    // rfind with position 0 can match only at the start, so this checks that the detail begins
    // with the command's name.
    EXPECT_EQ(r.error().detail->rfind(std::string(c.name) + ": ", 0), 0u) << *r.error().detail;
    // An empty `mentions` is found in any text, so for "[1]" only the prefix above is really
    // checked.
    EXPECT_NE(r.error().detail->find(c.mentions), std::string::npos) << *r.error().detail;
    EXPECT_FALSE(r.error().recovery);
    EXPECT_FALSE(r.error().retryable);
  }
}

TEST_F(RouterTest, TypedArgumentsAndResultsGoThroughTheDialect) {
  // The unknown key "extra" is skipped, and limit 3 comes back as the text "3" in alfa.
  auto r = call("editorial.save", R"({"title":"Guion","limit":3,"extra":"ignorada"})");
  ASSERT_TRUE(r) << r.error().detail.value_or("");
  // The answer is a value: keys in byte order, f32 widened.
  EXPECT_EQ(contracts::json::write_value(*r), R"({"alfa":"3","ratio":0.10000000149011612,"zeta":"Guion"})");
  // An array fills the fields by position: title is "Guion", and the null limit becomes "0"
  // through value_or.
  auto positional = call("editorial.save", R"(["Guion",null])");
  ASSERT_TRUE(positional);
  EXPECT_EQ((*positional)["alfa"], "0");
  // Takes arguments that are already parsed, and reaches the same handler as the text form.
  auto by_value = router.dispatch_value(nullptr, "store.piece", nlohmann::json{{"id", "abc"}});
  ASSERT_TRUE(by_value);
  EXPECT_EQ(*by_value, nlohmann::json("abc"));
  auto status = call("core.nada", "{}");
  ASSERT_TRUE(status);
  // A Status that succeeds has no value to give, so the answer is JSON null.
  EXPECT_TRUE(status->is_null());
}

TEST_F(RouterTest, HandlerErrorsReachTheCallerUnchanged) {
  auto r = call("core.falla", "{}");
  ASSERT_FALSE(r);
  // Compares the whole error: unlike a failure to read arguments, a handler's own detail gets no
  // command name in front.
  EXPECT_EQ(r.error(), AppError::make(ErrorCode::DiskFull, "Sin espacio.")
                           .with_detail("detalle")
                           .with_recovery("Libera espacio.")
                           .with_retryable(true));
  auto thrown = call("core.lanza", "{}");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code, ErrorCode::Internal);
  // The exception does not escape dispatch. The detail names the command but leaves out the
  // exception's own text, "x".
  EXPECT_EQ(thrown.error().detail, "core.lanza: excepción no controlada");
  // The table is unchanged by failures.
  EXPECT_TRUE(call("jobs.list", "{}"));
}

TEST(RouterDeathTest, DuplicateNameStopsStartUp) {
  CommandRouter router;
  router.add<NoArgs>("jobs.list", [](Context, NoArgs) -> contracts::Status { return {}; });
  // The second handler takes another argument type and still clashes, since the name alone
  // decides. The statement runs in a child process, and the pattern is a regular expression, hence
  // the escaped dot and parenthesis.
  EXPECT_DEATH(router.add<IdArg>("jobs.list", [](Context, IdArg) -> contracts::Status { return {}; }),
               "comando duplicado: jobs\\.list \\(");
}

}  // namespace router_dispatch_test
