// The desktop program's command line: its help, and a clear Spanish line when there is no display.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/testing/dirs.hpp"

// POSIX has programs declare this themselves; no header is sure to do it.
extern char** environ;

namespace desktop_command_line_test {

namespace {

struct Outcome {
  // Stays -1 when the program could not be started or was ended by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

// Reads to the end of the pipe, which comes only once each write end is closed; run_lumivale
// closes its own copies first for that reason.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Runs the desktop program with `args`, without any display variable; it must end on its own.
Outcome run_lumivale(const std::vector<std::string>& args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // rfind at position 0 tests for a prefix: DISPLAY=:0 is left out, while a name such as
    // DISPLAY_X stays because of the equals sign.
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  // Pointers are taken only after env_text is full, since its growth would move the strings.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = test_paths::program("lumivale");
  std::vector<std::string> arg_text{exe};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  // Of these pipes the child keeps only descriptors 1 and 2, as the copies made by adddup2 lose
  // the close-on-exec flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  o.out = drain(out[0]);
  o.err = drain(err[0]);
  if (spawned != 0) return o;
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(DesktopCommandLine, HelpInSpanishForEachSpelling) {
  for (const char* flag : {"--help", "-h", "--ayuda"}) {
    SCOPED_TRACE(flag);
    const auto o = run_lumivale({flag});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Uso: lumivale [opción]\n", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("--comprobar-instalacion"), std::string::npos);
    EXPECT_TRUE(o.err.empty()) << o.err;
  }
}

TEST(DesktopCommandLine, WithoutADisplayOneClearSpanishLine) {
  const auto o = run_lumivale({});
  EXPECT_EQ(o.status, 1);
  const std::string expected =
      "Lumivale no ha podido arrancar: No se ha podido abrir la pantalla (no hay servidor gráfico).\n"
      "Ábrelo desde el escritorio de tu sesión gráfica (X11 o Wayland).\n";
  ASSERT_GE(o.err.size(), expected.size()) << o.err;
  // Only the end is compared, so lines printed earlier on standard error are accepted; the size
  // check above keeps the subtraction from wrapping below zero.
  EXPECT_EQ(o.err.substr(o.err.size() - expected.size()), expected) << o.err;
  EXPECT_EQ(o.err.find("Internal"), std::string::npos);
}

}  // namespace

}  // namespace desktop_command_line_test
