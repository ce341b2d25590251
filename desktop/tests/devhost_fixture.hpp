// The development host as a user runs it: a separate process on a temporary data directory,
// driven over its loopback HTTP server with a plain client.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/tests/server_client.hpp"
#include "contracts/testing/dirs.hpp"

extern char** environ;

namespace devhost_test {

namespace fs = std::filesystem;
using nlohmann::json;

class DevHost : public ::testing::Test {
 protected:
  // Further "NAME=value" entries of the host's environment.
  virtual std::vector<std::string> extra_env() const { return {}; }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumivale-devhost-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    launch();
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    fs::remove_all(dir_);
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  // Starts the host on the data directory and reads its address and token.
  void launch() {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.rfind("LUMIVALE_DATA_DIR=", 0) != 0 && v.rfind("LUMIVALE_DEV_TOKEN=", 0) != 0) env_text.emplace_back(v);
    }
    env_text.push_back("LUMIVALE_DATA_DIR=" + dir_.string());
    for (auto& extra : extra_env()) env_text.push_back(std::move(extra));
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = test_paths::binary_dir() + "/bin/lumivale-dev";
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0) << exe;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line holding an address names it and the token; earlier lines are log lines.
    // The pipe stays open so later log lines never meet a closed reader.
    out_fd_ = out[0];
    std::smatch m;
    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=(\S+))");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool found = false;
    std::string line;
    while (!found && std::chrono::steady_clock::now() < end) {
      line.clear();
      char c;
      while (::read(out_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
      found = std::regex_search(line, m, address);
      if (line.empty()) break;
    }
    ASSERT_TRUE(found) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    token_ = m[2];
  }
  // Ends the host with `sig` and waits for it; launch() starts it again on the same data.
  void stop_host(int sig) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // POST /rpc/{token}; returns the envelope.
  json rpc(const std::string& cmd, const json& args = nullptr) {
    json body{{"cmd", cmd}, {"args", args}};
    auto reply = test_http::roundtrip(
        port_, test_http::request_text("POST", "/rpc/" + token_, host(), {{"Content-Type", "application/json"}},
                                       body.dump()));
    EXPECT_EQ(reply.status, 200) << cmd << " " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }
  json data(const std::string& cmd, const json& args = nullptr) {
    json env = rpc(cmd, args);
    EXPECT_EQ(env["ok"], true) << cmd << " " << env.dump();
    return env["data"];
  }

  // Polls "jobs.get" until the job leaves QUEUED and RUNNING (at most two minutes); the job's last
  // record.
  json finished_job(const json& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    json job;
    while (std::chrono::steady_clock::now() < end) {
      job = data("jobs.get", {{"id", id}});
      if (job["state"] != "QUEUED" && job["state"] != "RUNNING") return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job did not finish: " << job.dump();
    return job;
  }

  // The first column of every row of `sql`, read from the host's database file (read-only, so
  // the running host keeps writing).
  std::vector<std::string> query_texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "lumivale.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace devhost_test
