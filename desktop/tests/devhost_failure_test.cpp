// The development host's start-up failures as a user sees them: one line on standard error with
// the message, and the detail in parentheses only when there is one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "core/tests/temp_dir.hpp"
#include "contracts/testing/dirs.hpp"

extern char** environ;

namespace devhost_failure_test {

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs lumivale-dev with the test's environment less the variables that choose the data
// directory, plus `extra`; it must end on its own.
Outcome run_dev_host(const std::vector<std::string>& extra) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("LUMIVALE_DATA_DIR=", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) {
      continue;
    }
    env_text.emplace_back(v);
  }
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string exe = test_paths::binary_dir() + "/bin/lumivale-dev";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  Outcome out;
  if (spawned != 0) {
    ::close(err[0]);
    return out;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(DevHostFailure, OneCleanSpanishLine) {
  test_support::TempDir tmp("lumivale-devhost-fallo");
  const fs::path file = tmp / "archivo";
  std::ofstream(file) << "no soy una carpeta";
  const fs::path locked = tmp / "ocupada";
  std::optional<app::InstanceLock> lock;

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> env;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      // An error with a detail: the detail in parentheses.
      {"data directory below a file", [] {}, {"LUMIVALE_DATA_DIR=" + (file / "datos").string()}, 101,
       "Error de lectura o escritura en disco. (" + (file / "datos").string() + ": Not a directory (os error 20))"},
      // An error without a detail: no empty parentheses.
      {"data directory in use",
       [&] {
         auto held = app::InstanceLock::acquire(locked);
         ASSERT_TRUE(held) << held.error().log_text();
         lock.emplace(std::move(*held));
       },
       {"LUMIVALE_DATA_DIR=" + locked.string()}, 1, app::kAlreadyRunning},
      // An internal error: its message, not the code's display name.
      {"no user folder to put the data in", [] {}, {}, 101,
       "Se ha producido un error interno. (no se conoce la carpeta de datos del usuario: HOME no está definido)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const Outcome out = run_dev_host(c.env);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.err, c.line + "\n");
  }
}

}  // namespace

}  // namespace devhost_failure_test
