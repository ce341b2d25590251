// The development host's context: loopback egress follows LUMIVALE_EGRESS_ALLOW_LOOPBACK.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/dev_host.hpp"
#include "core/egress/request.hpp"

namespace dev_host_test {

namespace fs = std::filesystem;
using contracts::privacy::EgressVerdict;
using core::egress::EgressCategory;
using core::egress::EgressRequest;

namespace {

// Clears the folder on the way in and on the way out, so a check starts empty and cleans up on an
// early return too. The name depends on the process id alone: two of these must not be alive at
// once.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("lumivale-devhost-" + std::to_string(::getpid()));
  TempDir() { fs::remove_all(path); }
  ~TempDir() { fs::remove_all(path); }
};

EgressVerdict verdict_for(bool variable_present, const std::string& url) {
  // Declared ahead of the context, so it is destroyed after it and the folder is not removed under
  // an open database.
  TempDir dir;
  std::string asked;
  // Stands in for the real environment, and notes the name it is asked for.
  auto options = app::dev_host_options(dir.path, false, [&](std::string_view name) {
    asked = std::string(name);
    return variable_present;
  });
  EXPECT_EQ(asked, "LUMIVALE_EGRESS_ALLOW_LOOPBACK");
  EXPECT_TRUE(options.env_overrides);
  auto ctx = core::context::AppContext::init(options);
  EXPECT_TRUE(ctx) << ctx.error().log_text();
  // The expectation above has already failed the test; this value just ends the function.
  if (!ctx) return EgressVerdict::Allowed;
  return (*ctx)->egress->decide(EgressRequest::get(EgressCategory::Bibliography, "evidence.crossref", url)).verdict;
}

}  // namespace

// Without the variable, http to loopback stops at the scheme, while https passes that check and
// stops at the host.
TEST(DevHostOptions, LoopbackEgressOnlyWithTheVariable) {
  EXPECT_EQ(verdict_for(true, "http://127.0.0.1:8080/works/10.1/x"), EgressVerdict::Allowed);
  EXPECT_EQ(verdict_for(false, "http://127.0.0.1:8080/works/10.1/x"), EgressVerdict::BlockedScheme);
  EXPECT_EQ(verdict_for(false, "https://127.0.0.1:8080/works/10.1/x"), EgressVerdict::BlockedHost);
  // Other hosts are judged as ever.
  EXPECT_EQ(verdict_for(true, "https://api.crossref.org/works"), EgressVerdict::Allowed);
  EXPECT_EQ(verdict_for(true, "https://example.com/works"), EgressVerdict::BlockedHost);
}

}  // namespace dev_host_test
