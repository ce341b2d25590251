/*
 * Starts programs with fork and execve and gives back a handle that owns the running process.
 * Child::spawn prepares arguments, environment and pipes in the calling thread, points a SpawnJob
 * at them and blocks in Spawner::submit. The spawner thread forks, and the new process sets itself
 * up in child_main, reporting a failed step through a close-on-exec pipe. A successful exec just
 * closes that pipe, which do_spawn reads as success. The Child then owns the pid and our pipe
 * ends; once it has stored a wait status, it sends that pid no more signals.
 */
#include "core/proc/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace core::proc {
namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Everything the forked child needs, prepared before the fork: the child itself only calls
// async-signal-safe functions.
struct SpawnJob {
  // These pointers borrow from the submitting thread's locals, which stay alive because submit
  // returns only after the job is done.
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int stdin_src = -1;
  int stdout_src = -1;
  int stderr_src = -1;
  bool limit_address_space = false;
  rlim_t address_space = RLIM_INFINITY;
  // Result.
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

// Marks descriptors instead of closing them, so the report pipe stays usable until execve
// succeeds. Where the system call is absent or fails, the loop sets the flag number by number;
// numbers that are not open give an error that is ignored.
void set_cloexec_from(int first) noexcept {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  struct rlimit rl {};
  long limit = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = static_cast<long>(rl.rlim_cur);
  if (limit > 65536) limit = 65536;
  for (int fd = first; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void report_and_exit(int report_fd, int err) noexcept {
  // An int is far below PIPE_BUF, so it is written in one piece. _exit skips the exit handlers and
  // buffered output copied from the parent.
  const ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void child_main(const SpawnJob& job, int report_fd, pid_t parent) noexcept {
  // Dispositions: an ignored signal stays ignored across exec, so restore every default
  // (SIGPIPE above all: the program ignores it for its own pipes and sockets).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The mask inherited from the spawner thread still blocks signals here; unblocking first could
  // run one of the program's handlers inside the child.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Die with the program; the spawning thread lives as long as the process.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, errno);
  // If the program died between the fork and prctl, the death signal would no longer come, so a
  // changed parent ends the child here.
  if (::getppid() != parent) ::_exit(127);
  // Own process group, so that a kill reaches the helpers the program starts too.
  ::setpgid(0, 0);
  if (job.limit_address_space) {
    // Only ever lowered: a hard limit already below the wanted one stays.
    struct rlimit current {};
    if (::getrlimit(RLIMIT_AS, &current) != 0) report_and_exit(report_fd, errno);
    // With 4 GiB wanted and a hard limit of 2 GiB, the child gets 2 GiB. Both limits are set
    // alike, so an unprivileged child cannot raise its own again.
    rlim_t wanted = job.address_space;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < wanted) wanted = current.rlim_max;
    const struct rlimit limit { wanted, wanted };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) report_and_exit(report_fd, errno);
  }

  // Move the sources out of the way before placing them, so no dup2 can clobber another.
  const int in = ::fcntl(job.stdin_src, F_DUPFD_CLOEXEC, 3);
  const int out = ::fcntl(job.stdout_src, F_DUPFD_CLOEXEC, 3);
  const int err = ::fcntl(job.stderr_src, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0 || err < 0) report_and_exit(report_fd, errno);
  // The copies are numbered 3 or higher, so source and target differ in each dup2, which leaves 0,
  // 1 and 2 without close-on-exec.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) report_and_exit(report_fd, errno);
  // No descriptor of ours crosses the exec, whoever opened it and however.
  set_cloexec_from(3);

  // Comes before execve, so a relative program path is resolved from the new working folder.
  if (job.cwd != nullptr && ::chdir(job.cwd) != 0) report_and_exit(report_fd, errno);
  ::execve(job.program, job.argv, job.envp);
  report_and_exit(report_fd, errno);
}

// Leaves either a pid or an error in the job. The read gives zero bytes once exec has closed the
// write end, so by then the child's process group exists and kill can address it.
void do_spawn(SpawnJob& job) noexcept {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    job.error = errno;
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) child_main(job, report[1], parent);
  // Saved first, since close may overwrite errno. Our write end must be closed before the read, or
  // end of file would not arrive.
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    job.error = fork_error;
    return;
  }
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    // No Child will own this pid, so it is reaped here and leaves no zombie. A zero code becomes
    // EIO, so the failure still carries an error.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    job.error = child_error != 0 ? child_error : EIO;
    return;
  }
  job.pid = pid;
}

// The one thread that forks every child. It never ends, so the children's parent-death signal
// fires only when the whole process goes away.
class Spawner {
 public:
  static Spawner& instance() {
    static std::mutex m;
    static Spawner* current = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(m);
    // After a fork the thread does not exist in the new process: start another one there.
    if (current == nullptr || owner != ::getpid()) {
      current = new Spawner();  // lives for the whole process
      owner = ::getpid();
    }
    return *current;
  }

  void submit(SpawnJob& job) {
    std::unique_lock lock(m_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
  }

 private:
  Spawner() { std::thread([this] { loop(); }).detach(); }

  // Blocking signals keeps the program's handlers off this thread. Children inherit the full mask,
  // which child_main clears.
  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      SpawnJob* job = nullptr;
      {
        std::unique_lock lock(m_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      do_spawn(*job);
      {
        std::lock_guard lock(m_);
        // Set under the lock, so the waiter cannot miss it between its check and its sleep. The
        // job must not be touched afterwards: its owner may already have returned.
        job->done = true;
      }
      // Submitters share this condition and each checks its own job, so waking just one could wake
      // the wrong one.
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<SpawnJob*> queue_;
};

// Owns one descriptor, so an early return in spawn closes what was opened; release hands it over
// without closing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// The environment of the child: ours, then each added pair (a name that exists takes the value).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : added) {
    // The equals sign keeps an added PATH from matching an entry that begins with PATHEXT.
    const std::string prefix = name + "=";
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), in_fd_(other.in_fd_), out_fd_(other.out_fd_), err_fd_(other.err_fd_), pid_fd_(other.pid_fd_),
      status_(other.status_) {
  other.pid_ = -1;
  other.in_fd_ = other.out_fd_ = other.err_fd_ = other.pid_fd_ = -1;
  other.status_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = other.pid_;
    in_fd_ = other.in_fd_;
    out_fd_ = other.out_fd_;
    err_fd_ = other.err_fd_;
    pid_fd_ = other.pid_fd_;
    status_ = other.status_;
    other.pid_ = -1;
    other.in_fd_ = other.out_fd_ = other.err_fd_ = other.pid_fd_ = -1;
    other.status_.reset();
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() noexcept {
  // The kill comes first, because waiting for a child that still runs could block without end.
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  close_stdin();
  close_stdout();
  close_stderr();
  if (pid_fd_ >= 0) ::close(pid_fd_);
  pid_fd_ = -1;
  pid_ = -1;
  status_.reset();
}

void Child::close_stdin() noexcept {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void Child::close_stdout() noexcept {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

void Child::close_stderr() noexcept {
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
}

// Empty while the child runs. When waitpid fails, 255 << 8 (65280) is stored, which decodes as a
// normal exit with code 255.
std::optional<int> Child::try_wait() noexcept {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = status;
  } else if (r < 0) {
    // Reaped elsewhere (or SIGCHLD ignored): nothing is left to wait for.
    status_ = 255 << 8;
  }
  return status_;
}

// A handle without a child gives 0 at once, and a repeated call gives the stored status.
int Child::wait() noexcept {
  if (status_ || pid_ <= 0) return status_.value_or(0);
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status : 255 << 8;
  return *status_;
}

void Child::kill() noexcept {
  // A reaped pid may already belong to another process, and kill with -1 would reach every process
  // we may signal.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

tl::expected<Child, std::error_code> Child::spawn(const Command& cmd) { return spawn(cmd, ChildStdio{}); }

tl::expected<Child, std::error_code> Child::spawn(const Command& cmd, ChildStdio stdio) {
  const std::string program = cmd.program.string();
  std::vector<std::string> arg_text;
  arg_text.reserve(cmd.args.size() + 1);
  arg_text.push_back(program);
  for (const auto& a : cmd.args) arg_text.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken once all the strings are in place, because growth of the vector could move
  // them.
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(cmd.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  int pipe_fds[2];
  Fd in_r, in_w, out_r, out_w;
  if (stdio.stdin_pipe) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(errno_code(errno));
    in_r.fd = pipe_fds[0];
    in_w.fd = pipe_fds[1];
  } else {
    in_r.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_r.fd < 0) return tl::unexpected(errno_code(errno));
  }
  if (stdio.stdout_pipe) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(errno_code(errno));
    out_r.fd = pipe_fds[0];
    out_w.fd = pipe_fds[1];
  } else {
    out_w.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out_w.fd < 0) return tl::unexpected(errno_code(errno));
  }
  Fd err_r, err_w;
  if (stdio.stderr_pipe) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(errno_code(errno));
    err_r.fd = pipe_fds[0];
    err_w.fd = pipe_fds[1];
  } else {
    err_w.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err_w.fd < 0) return tl::unexpected(errno_code(errno));
  }
  // The flag goes on our read ends; the child's write ends are separate and stay blocking, as
  // ordinary programs expect.
  for (int fd : {out_r.fd, err_r.fd}) {
    if (fd < 0) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return tl::unexpected(errno_code(errno));
  }

  SpawnJob job;
  job.program = program.c_str();
  job.argv = argv.data();
  job.envp = envp.data();
  job.cwd = cmd.cwd ? cwd.c_str() : nullptr;
  job.stdin_src = in_r.fd;
  job.stdout_src = out_w.fd;
  job.stderr_src = err_w.fd;
  if (cmd.address_space_limit) {
    job.limit_address_space = true;
    job.address_space = static_cast<rlim_t>(*cmd.address_space_limit);
  }
  Spawner::instance().submit(job);
  if (job.pid < 0) return tl::unexpected(errno_code(job.error));

  // The child's ends stay in their Fd guards and close on return; a write end kept open here would
  // hide end of file from our reader.
  Child child;
  child.pid_ = job.pid;
  child.in_fd_ = in_w.release();
  child.out_fd_ = out_r.release();
  child.err_fd_ = err_r.release();
#ifdef SYS_pidfd_open
  // The child is not reaped yet, so its pid still names it even if it has already exited.
  const long pfd = ::syscall(SYS_pidfd_open, job.pid, 0);
  child.pid_fd_ = pfd >= 0 ? static_cast<int>(pfd) : -1;
#endif
  return child;
}

}  // namespace core::proc
