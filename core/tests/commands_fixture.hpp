// A real application context on a temporary data directory with every core command registered,
// called in process through the router.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/commands/register.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/db.hpp"

namespace commands_test {

namespace fs = std::filesystem;

// Each test gets its own context, database and router. SetUp opens them and TearDown deletes the
// directory, so no data passes from one test to another.
class CommandsTest : public ::testing::Test {
 protected:
  // Browser development host unless a test asks for the desktop one.
  void open(bool browser_dev = true) {
    // The process id keeps parallel runs apart, and the counter separates contexts opened within
    // one process.
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("lumivale-commands-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // Process ids are reused, so a directory left by an earlier run could have this name.
    fs::remove_all(dir_);
    auto ctx = core::context::AppContext::init(
        {dir_, std::make_shared<core::secrets::MemorySecretStore>(), browser_dev, false});
    ASSERT_TRUE(ctx) << ctx.error().display() << " " << ctx.error().detail.value_or("");
    ctx_ = *ctx;
    // A new router is needed when a test opens a second context; otherwise every command would be
    // registered twice.
    router_ = core::router::CommandRouter{};
    core::commands::register_all(router_);
  }
  void SetUp() override { open(); }
  void TearDown() override {
    // The context is released before its directory is deleted.
    ctx_.reset();
    std::error_code ec;
    // The error code form keeps a failed cleanup from throwing.
    fs::remove_all(dir_, ec);
  }

  contracts::Result<nlohmann::json> call(std::string_view name, const nlohmann::json& args = nullptr) {
    return router_.dispatch_value(ctx_, name, args);
  }
  // A failure here is recorded but does not stop the test; the caller then gets null.
  nlohmann::json ok(std::string_view name, const nlohmann::json& args = nullptr) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : nlohmann::json();
  }
  contracts::AppError err(std::string_view name, const nlohmann::json& args = nullptr) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " succeeded with " << (r ? r->dump() : "");
    return r ? contracts::AppError{} : r.error();
  }
  // Runs one statement on the application database.
  void sql(const std::string& text) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((**lease).exec_script(text)) << text;
  }
  void expect_invalid_args(std::string_view name, const nlohmann::json& args) {
    auto e = err(name, args);
    EXPECT_EQ(e.code, contracts::ErrorCode::InvalidInput) << name << " " << args.dump();
    EXPECT_EQ(e.message, core::router::kInvalidArguments) << name << " " << args.dump();
    // The detail must begin with the command's name and a colon.
    EXPECT_EQ(e.detail.value_or("").rfind(std::string(name) + ": ", 0), 0u) << e.detail.value_or("");
  }

  fs::path dir_;
  std::shared_ptr<core::context::AppContext> ctx_;
  core::router::CommandRouter router_;
};

}  // namespace commands_test
